// Games played in-process with input devices: SDL virtual pads and joysticks, -record and -playback,
// and the virtual buttons of options.ini.
#include <gtest/gtest.h>

#include <filesystem>

#include <SDL.h>

#include <algorithm>
#include <iterator>

#include "foundation/process.h"
#include "in_process.h"
#include "platform/gamepad.h"
#include "platform/joystick.h"
#include "platform/window.h"
#include "render/readback.h"
#include "runtime/input.h"
#include "runtime/input_record.h"
#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;

namespace {

constexpr int kMouse = 6;

std::vector<std::string> PrefixedLines(const std::string& text, const std::string& prefix) {
    return ChosenLines(text, {prefix});
}

int Count(const std::string& text, const std::string& line) {
    int n = 0;
    for (const std::string& l : ChosenLines(text, {line}))
        if (l == line) ++n;
    return n;
}

// One object saying "j<n>" for each joystick event it has.
GameWriter JoystickGame(uint64_t features) {
    GameWriter game;
    game.header.featureFlags = features;
    std::vector<gamepack::ObjectEvent> events;
    for (int n : {16, 17, 18, 19, 21, 22, 23, 31}) events.push_back(On(kMouse, n, Say("\"j" + std::to_string(n) + "\"")));
    events.push_back(On(kStep, kEndStep, Say("\"step\"")));
    game.objects = {Obj("Stick", events)};
    game.rooms = {MakeRoom("r", {Put(0, 0)})};
    return game;
}

// Frames 0-2: joystick 1 pushed left; 3-4 button 3 alone; 5-6 buttons 1 and 2; from 7 a second
// joystick pushed left.
InProcessRun PlayJoysticks(const GameWriter& game) {
    ScratchDir dir;
    int first = -1, second = -1;
    InProcessRun run = PlayInProcess(
        dir, game,
        [&](int frame) {
            if (frame == 0) {
                first = Joystick_AttachVirtual("stick one", 2, 8, 0);
                Joystick_Exists(0); // opened before its state is set, as a plugged-in stick is
                Joystick_SetVirtualAxis(first, 0, 10000 - 32768);
            } else if (frame == 3) {
                Joystick_SetVirtualAxis(first, 0, 0);
                Joystick_SetVirtualButton(first, 2, true);
            } else if (frame == 5) {
                Joystick_SetVirtualButton(first, 2, false);
                Joystick_SetVirtualButton(first, 0, true);
                Joystick_SetVirtualButton(first, 1, true);
            } else if (frame == 7) {
                Joystick_SetVirtualButton(first, 0, false);
                Joystick_SetVirtualButton(first, 1, false);
                second = Joystick_AttachVirtual("stick two", 2, 2, 0);
                Joystick_Exists(1);
                Joystick_SetVirtualAxis(second, 0, -32768);
            }
            return frame < 9;
        },
        20);
    if (second >= 0) Joystick_DetachVirtual(second);
    if (first >= 0) Joystick_DetachVirtual(first);
    Joystick_Shutdown();
    return run;
}

TEST(InputScenario, JoystickDirectionsAndButtonsRaiseTheirEventsEveryStep) {
    InProcessRun run = PlayJoysticks(JoystickGame(~0ull));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> said = ChosenLines(run.out, {"j", "step"});
    std::vector<std::string> expected;
    auto steps = [&](int n, std::vector<std::string> events) {
        for (int i = 0; i < n; ++i) {
            expected.insert(expected.end(), events.begin(), events.end());
            expected.push_back("step");
        }
    };
    steps(3, {"j16"});
    steps(2, {"j23"});
    steps(2, {"j21", "j22"});
    steps(1, {});      // the second joystick is found when its arrival is pumped, after the step
    steps(1, {"j31"});
    EXPECT_EQ(said, expected) << run.out;
}

TEST(InputScenario, WithoutTheFeatureBitNothingIsPolled) {
    InProcessRun run = PlayJoysticks(JoystickGame(~0ull & ~gamepack::kFeatureGamepads));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(PrefixedLines(run.out, "j").empty()) << run.out;
    EXPECT_EQ(Count(run.out, "step"), 9);
}

TEST(InputScenario, APadPluggedInAndPulledOutRaisesTheSystemEvent) {
    GameWriter game;
    game.objects = {Obj("Pads", {On(kOther, 75,
                                    Say("ds_map_find_value(async_load, \"event_type\") + \" \" + "
                                        "string(ds_map_find_value(async_load, \"pad_index\")) + \" \" + "
                                        "string(gamepad_is_connected(0))")),
                                 On(kStep, 0,
                                    "if (gamepad_button_check(0, gp_face1)) show_debug_message(\"face1\");")})};
    game.rooms = {MakeRoom("r", {Put(0, 0)})};
    ScratchDir dir;
    int pad = -1;
    InProcessRun run = PlayInProcess(
        dir, game,
        [&](int frame) {
            if (frame == 2) pad = Pad_AttachVirtual();
            if (frame == 4) Pad_SetVirtualButton(pad, 0, true); // A
            if (frame == 6) {
                Pad_DetachVirtual(pad);
                pad = -1;
            }
            return frame < 9;
        },
        20);
    if (pad >= 0) Pad_DetachVirtual(pad);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> said = ChosenLines(run.out, {"gamepad ", "face1"});
    EXPECT_EQ(said, (std::vector<std::string>{"gamepad discovered 0 1", "face1", "face1", "gamepad lost 0 0"}))
        << run.out;
}

// Space held in steps 1 and 2, A from step 3 on; each step says what it sees of both keys.
GameWriter KeyGame() {
    GameWriter game;
    game.objects = {Obj("Keys", {On(kStep, 0,
                                    Say("\"k \" + string(keyboard_check(vk_space)) + "
                                        "string(keyboard_check_pressed(vk_space)) + "
                                        "string(keyboard_check_released(vk_space)) + \" \" + "
                                        "string(keyboard_check(ord(\"A\"))) + "
                                        "string(keyboard_check_pressed(ord(\"A\")))"))})};
    game.rooms = {MakeRoom("r", {Put(0, 0)})};
    return game;
}

TEST(InputScenario, ARecordingReplaysStepForStep) {
    ScratchDir dir;
    std::string record = dir.file("r.bin");
    InProcessRun recorded = PlayInProcess(
        dir, KeyGame(),
        [](int frame) {
            if (frame == 1) IO_OnKeyDown(32, false);
            if (frame == 3) {
                IO_OnKeyUp(32);
                IO_OnKeyDown('A', false);
            }
            return frame < 6;
        },
        20, {"-record", record});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    std::vector<std::string> steps = PrefixedLines(recorded.out, "k ");
    ASSERT_EQ(steps.size(), 6u) << recorded.out;
    EXPECT_EQ(steps[1], "k 110 00");
    EXPECT_EQ(std::filesystem::file_size(record), steps.size() * kInputRecordSize);

    // Replayed with no window input and for longer: the same steps, then A stays held.
    InProcessRun replayed = PlayInProcess(dir, KeyGame(), [](int frame) { return frame < 9; }, 20,
                                          {"-playback", record});
    ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
    std::vector<std::string> again = PrefixedLines(replayed.out, "k ");
    ASSERT_EQ(again.size(), 9u) << replayed.out;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(again[i], steps[i]) << "step " << i;
    for (size_t i = steps.size(); i < again.size(); ++i) EXPECT_EQ(again[i], "k 000 10") << "step " << i;

    // Both options: playback wins, and neither file is written.
    std::string other = dir.file("other.bin");
    InProcessRun both = PlayInProcess(dir, KeyGame(), [](int frame) { return frame < 3; }, 20,
                                      {"-record", other, "-playback", record});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(std::filesystem::file_size(record), steps.size() * kInputRecordSize);
    EXPECT_EQ(PrefixedLines(both.out, "k ")[1], steps[1]);
}

TEST(InputScenario, OptionsFileButtonsActAsKeysAndAreDrawnOnceShown) {
    GameWriter game;
    game.header.windowWidth = 320;
    game.header.windowHeight = 240;
    std::string ini = gamepack::OptionsIniWithButtons(
        {{0, 0, 64, 64, 0, 0, "VK_SPACE", ""}, {100, 100, 40, 40, 0, 0, "300", ""}});
    game.sideFiles = {{"options.ini", std::vector<uint8_t>(ini.begin(), ini.end())}};
    game.objects = {
        Obj("Keys",
            {On(kStep, 0,
                Say("\"k \" + string(keyboard_check_pressed(vk_space)) + string(keyboard_check(vk_space)) + "
                    "string(keyboard_check_released(vk_space))") +
                    "global.n += 1; if (global.n == 7) virtual_key_show(1);"
                    "if (global.n == 9) room_goto_next();"),
             On(kOther, kRoomStart, "if (room == 1) show_debug_message(\"free \" + string(virtual_key_add(0, 0, 8, 8, 65)));")})};
    game.rooms = {MakeRoom("a", {Put(0, 0)}, "global.n = 0;"), MakeRoom("b", {Put(0, 0)})};
    ScratchDir dir;
    long before = -2, after = -2;
    InProcessRun run = PlayInProcess(
        dir, game,
        [&](int frame) {
            if (frame == 2) {
                IO_OnMouseMove(10, 10);
                IO_OnMouseDown(1, 10, 10);
            }
            if (frame == 5) IO_OnMouseUp(1, 10, 10);
            // The back buffer still holds the previous frame's picture.
            if (frame == 6) before = GR_Draw_GetPixel(32, 32);
            if (frame == 8) after = GR_Draw_GetPixel(32, 32);
            return frame < 11;
        },
        20);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> steps = PrefixedLines(run.out, "k ");
    ASSERT_GE(steps.size(), 7u) << run.out;
    EXPECT_EQ(std::vector<std::string>(steps.begin() + 1, steps.begin() + 7),
              (std::vector<std::string>{"k 000", "k 100", "k 010", "k 010", "k 001", "k 000"}))
        << run.out;
    EXPECT_EQ(before & 0xFFFFFF, 0xC0C0C0); // the room's own background colour
    EXPECT_EQ(after & 0xFFFFFF, 0xFFFFFF);
    // The next room starts with an empty table: the first record is free again.
    EXPECT_EQ(PrefixedLines(run.out, "free "), (std::vector<std::string>{"free 1"})) << run.out;
}

// Each step says the last key, the keys keyboard_check and keyboard_check_direct find held, and the
// left button as mouse_check_button and keyboard_check_direct(1) see it.
GameWriter HeldKeysGame() {
    GameWriter game;
    game.objects = {Obj(
        "Keys", {On(kStep, 0,
                    "s = \"s \" + string(keyboard_lastkey) + \" c\";"
                    "for (k = 8; k < 256; k += 1) if (keyboard_check(k)) s += \" \" + string(k);"
                    "s += \" d\";"
                    "for (k = 8; k < 256; k += 1) if (keyboard_check_direct(k)) s += \" \" + string(k);"
                    "s += \" m \" + string(mouse_check_button(mb_left)) + string(keyboard_check_direct(1));" +
                        Say("s"))})};
    game.rooms = {MakeRoom("r", {Put(0, 0)})};
    return game;
}

Uint32 GameWindowId() { return SDL_GetWindowID(static_cast<SDL_Window*>(Window_Handle())); }

void PushKey(Uint32 type, SDL_Scancode sc, SDL_Keycode key) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = GameWindowId();
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

void PushWindowEvent(Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = GameWindowId();
    e.window.event = event;
    SDL_PushEvent(&e);
}

// Keys whose label and place differ, as a German and a French layout report them: a letter reads as
// its label, a digit as its place, in keyboard_check, keyboard_lastkey and keyboard_check_direct.
TEST(InputScenario, LetterKeysReadAsTheirLabelDigitsAsTheirPlace) {
    struct Row {
        const char* name;
        SDL_Scancode sc;
        SDL_Keycode key;
        int code;
    };
    static const Row rows[] = {{"German Z", SDL_SCANCODE_Y, 'z', 'Z'},
                               {"German Y", SDL_SCANCODE_Z, 'y', 'Y'},
                               {"French A", SDL_SCANCODE_Q, 'a', 'A'},
                               {"French Q", SDL_SCANCODE_A, 'q', 'Q'},
                               {"French M", SDL_SCANCODE_SEMICOLON, 'm', 'M'},
                               {"French 1 (&)", SDL_SCANCODE_1, '&', '1'},
                               {"French 2 (\xC3\xA9)", SDL_SCANCODE_2, 0xE9, '2'}};
    ScratchDir dir;
    InProcessRun run = PlayInProcess(
        dir, HeldKeysGame(),
        [](int frame) {
            // Row i goes down before frame 2i + 1 and up before frame 2i + 2, pumped before the step
            // (keyboard_check_direct says what holds now, keyboard_check what held when the step began).
            int i = (frame - 1) / 2;
            if (frame >= 1 && i < static_cast<int>(std::size(rows))) {
                PushKey(frame % 2 ? SDL_KEYDOWN : SDL_KEYUP, rows[i].sc, rows[i].key);
                PumpMessages();
            }
            return frame <= 2 * static_cast<int>(std::size(rows));
        },
        40);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> steps = PrefixedLines(run.out, "s ");
    ASSERT_EQ(steps.size(), 2 * std::size(rows) + 1) << run.out;
    for (size_t i = 0; i < std::size(rows); ++i) {
        std::string code = std::to_string(rows[i].code);
        EXPECT_EQ(steps[2 * i + 1], "s " + code + " c " + code + " d " + code + " m 00") << rows[i].name;
        EXPECT_EQ(steps[2 * i + 2], "s " + code + " c d m 00") << rows[i].name;
    }
}

// The left button goes down; the window loses the focus and the button is let go where the window
// hears nothing of it (the window manager holds the pointer); when the focus comes back, or the pointer
// comes back in, the display says the button is up and so is it for the game.
TEST(InputScenario, AButtonLetGoElsewhereIsReleasedWhenTheWindowIsBack) {
    for (Uint8 back : {SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_ENTER}) {
        SCOPED_TRACE(back == SDL_WINDOWEVENT_ENTER ? "pointer enters" : "focus gained");
        static Uint8 comeBack;
        comeBack = back;
        ScratchDir dir;
        InProcessRun run = PlayInProcess(
            dir, HeldKeysGame(),
            [](int frame) {
                if (frame == 1) {
                    SDL_Event e{};
                    e.type = SDL_MOUSEBUTTONDOWN;
                    e.button.windowID = GameWindowId();
                    e.button.button = SDL_BUTTON_LEFT;
                    e.button.state = SDL_PRESSED;
                    SDL_PushEvent(&e);
                }
                if (frame == 2) PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
                if (frame == 3) PushWindowEvent(comeBack);
                PumpMessages(); // before the step
                return frame < 5;
            },
            20);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> steps = PrefixedLines(run.out, "s ");
        ASSERT_EQ(steps.size(), 5u) << run.out;
        EXPECT_EQ(steps[1].substr(steps[1].size() - 3), " 11") << steps[1];
        EXPECT_EQ(steps[2].substr(steps[2].size() - 3), " 11") << steps[2]; // held while away
        EXPECT_EQ(steps[3].substr(steps[3].size() - 3), " 00") << steps[3];
        EXPECT_EQ(steps[4].substr(steps[4].size() - 3), " 00") << steps[4];
    }
}

// With five pads the fifth waits; when the pad in slot 0 is pulled out the fifth takes the slot, and
// the game hears of both, in that order: slot 0 lost, then slot 0 discovered. The same when a pad is
// pulled out and another plugged in between two frames (both reach the window before the step).
TEST(InputScenario, APadThatTakesASlotIsAnnounced) {
    GameWriter game;
    game.objects = {
        Obj("Pads", {On(kOther, 75,
                        Say("ds_map_find_value(async_load, \"event_type\") + \" \" + "
                            "string(ds_map_find_value(async_load, \"pad_index\"))")),
                     On(kStep, 0, "if (gamepad_button_check(0, gp_face1)) show_debug_message(\"face1\");")})};
    game.rooms = {MakeRoom("r", {Put(0, 0)})};
    struct Row {
        const char* name;
        int pads;                       // plugged in before frame 1
        bool swapped;                   // before frame 4 slot 0's pad goes out; swapped: a new one comes in
        std::vector<std::string> first; // what the game hears first, in any order
    } rows[] = {
        {"five pads",
         5,
         false,
         {"gamepad discovered 0", "gamepad discovered 1", "gamepad discovered 2", "gamepad discovered 3"}},
        {"swapped within a frame", 1, true, {"gamepad discovered 0"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int> pads;
        ScratchDir dir;
        InProcessRun run = PlayInProcess(
            dir, game,
            [&](int frame) {
                if (frame == 1)
                    for (int i = 0; i < row.pads; ++i) pads.push_back(Pad_AttachVirtual());
                if (frame == 4) {
                    Pad_DetachVirtual(pads.front());
                    pads.erase(pads.begin());
                    if (row.swapped) pads.push_back(Pad_AttachVirtual());
                    PumpMessages(); // the window hears of it before the step, as in the frame's wait
                }
                // The pad now in slot 0 presses A: it reads as slot 0's.
                if (frame == 9) Pad_SetVirtualButton(pads.back(), SDL_CONTROLLER_BUTTON_A, true);
                return frame < 11;
            },
            20);
        for (int pad : pads) Pad_DetachVirtual(pad);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> said = ChosenLines(run.out, {"gamepad ", "face1"});
        ASSERT_GT(said.size(), row.first.size()) << run.out;
        std::vector<std::string> first(said.begin(), said.begin() + static_cast<long>(row.first.size()));
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, row.first) << run.out;
        said.erase(said.begin(), said.begin() + static_cast<long>(row.first.size()));
        while (said.size() > 1 && said.back() == "face1" && said[said.size() - 2] == "face1") said.pop_back();
        EXPECT_EQ(said, (std::vector<std::string>{"gamepad lost 0", "gamepad discovered 0", "face1"}))
            << run.out;
    }
}

} // namespace
