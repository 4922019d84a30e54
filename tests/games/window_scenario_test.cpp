// Games played in-process on the headless window: views and backgrounds moved by script, far depths,
// mouse events through a scaled view, a resize by the player, and the game options that act on the
// window and the errors; and, run as programs under the sanitizers, views at the ends of the int range.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include "app/entry.h"
#include "in_process.h"
#include "platform/window.h"
#include "render/d3d_device.h"
#include "render/readback.h"
#include "runtime/input.h"
#include "runtime/run_state.h"
#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using gamepack::Image;

namespace {

constexpr int kWindowMouse = 6, kLeftPress = 4;
constexpr long kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

gamepack::Sprite Box(const std::string& name, int size, uint32_t rgba) {
    gamepack::Sprite s;
    s.name = name;
    s.frames = {Image::Filled(size, size, rgba)};
    s.precise = false;
    return s;
}

void PushWindowEvent(uint8_t event, int data1 = 0, int data2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(Window_Handle()));
    e.window.event = event;
    e.window.data1 = data1;
    e.window.data2 = data2;
    SDL_PushEvent(&e);
}

int Occurrences(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

} // namespace

// The camera object scrolls view 0 and changes background slot 0 by script; a floor at depth 100000
// and a HUD at depth -100000 both show; each frame is saved by the last object drawn.
TEST(WindowScenario, ScriptsMoveTheViewAndTheBackgroundAndFarDepthsAreDrawn) {
    GameWriter game;
    game.sprites = {Box("spr_floor", 32, 0xFF0000FF), Box("spr_hud", 16, 0xFFFFFFFF)};
    Image stripes = Image::Filled(16, 16, 0x000000FF); // green left half, black right half
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) stripes.Set(x, y, 0x00FF00FF);
    gamepack::Background b0, b1;
    b0.name = "bg_stripes";
    b0.image = stripes;
    b1.name = "bg_blue";
    b1.image = Image::Filled(16, 16, 0x0000FFFF);
    game.backgrounds = {b0, b1};
    gamepack::Object floor = Obj("Floor", {}, 100000);
    floor.sprite = 0;
    gamepack::Object hud =
        Obj("Hud", {On(kDraw, 0, "draw_sprite(spr_hud, 0, view_xview[0] + 10, view_yview[0] + 10);")}, -100000);
    gamepack::Object cam = Obj("Cam",
                               {On(kStep, 0,
                                   "if (global.n == 1) { view_xview[0] = 100; background_x[0] = 8; }"
                                   "if (global.n == 2) background_index[0] = 1;"),
                                On(kDraw, 0,
                                   "screen_save(\"f\" + string(global.n) + \".png\"); global.n += 1;"
                                   "if (global.n == 3) game_end();")},
                               -1000000);
    game.objects = {floor, hud, cam};
    gamepack::Room room = MakeRoom("rm", {Put(0, 200, "", 100), Put(1, 0), Put(2, 0)}, "global.n = 0;");
    room.width = 1280;
    room.viewsEnabled = true;
    room.views[0].visible = true;
    room.backgrounds[0].visible = true;
    room.backgrounds[0].index = 0;
    game.rooms = {room};

    ScratchDir dir;
    InProcessRun run = PlayInProcess(dir, game, [](int) { return true; });
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    SavedPicture f[3];
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f[i].Load(dir.file("data/Game/f" + std::to_string(i) + ".png"))) << i;

    EXPECT_EQ(f[0].Rgb(210, 110), kRed);   // the floor at room x 200
    EXPECT_EQ(f[0].Rgb(12, 12), kWhite);   // the HUD
    EXPECT_EQ(f[0].Rgb(2, 300), kGreen);   // stripes from room x 0
    EXPECT_EQ(f[0].Rgb(10, 300), 0);
    // The view moved 100 to the right and the stripes 8: the floor shows at 100, the stripes swap.
    EXPECT_EQ(f[1].Rgb(110, 110), kRed);
    EXPECT_NE(f[1].Rgb(210, 110), kRed);
    EXPECT_EQ(f[1].Rgb(12, 12), kWhite);
    EXPECT_EQ(f[1].Rgb(2, 300), 0);
    EXPECT_EQ(f[1].Rgb(10, 300), kGreen);
    // Then the slot shows the other background.
    EXPECT_EQ(f[2].Rgb(2, 300), kBlue);
    EXPECT_EQ(f[2].Rgb(10, 300), kBlue);
}

// A view shows 320 x 240 of the room in a port of 640 x 480: the mouse at window (220, 220) is at room
// (110, 110), over the button; the decoy under the raw position gets nothing.
TEST(WindowScenario, MouseEventsHitTheViewMappedPosition) {
    GameWriter game;
    game.sprites = {Box("spr_button", 20, 0xFFFFFFFF)};
    gamepack::Object button =
        Obj("Button", {On(kWindowMouse, kLeftPress, Say("\"pressed \" + string(mouse_x)"))});
    gamepack::Object decoy = Obj("Decoy", {On(kWindowMouse, kLeftPress, Say("\"wrong\""))});
    button.sprite = decoy.sprite = 0;
    game.objects = {button, decoy};
    gamepack::Room room = MakeRoom("rm", {Put(0, 100, "", 100), Put(1, 210, "", 210)});
    room.viewsEnabled = true;
    room.views[0].visible = true;
    room.views[0].wview = 320;
    room.views[0].hview = 240;
    game.rooms = {room};

    ScratchDir dir;
    InProcessRun run = PlayInProcess(dir, game, [](int frame) {
        if (frame == 3) {
            IO_OnMouseMove(220, 220);
            IO_OnMouseDown(1, 220, 220);
        }
        if (frame == 4) IO_OnMouseUp(1, 220, 220);
        return frame < 6;
    });
    EXPECT_EQ(Occurrences(run.out, "pressed 110\n"), 1) << run.out;
    EXPECT_EQ(Occurrences(run.out, "wrong"), 0) << run.out;
}

// The player makes the window 800 x 600: the next frame's reset gives the back buffer that size and
// the room, drawn through the application surface, fills it.
TEST(WindowScenario, AResizeByThePlayerResizesTheBackBuffer) {
    GameWriter game;
    game.sprites = {Box("spr_red", 32, 0xFF0000FF)};
    gamepack::Object box = Obj("Box", {});
    box.sprite = 0;
    game.objects = {box};
    game.rooms = {MakeRoom("rm", {Put(0, 0)})};

    ScratchDir dir;
    static int width = 0, height = 0;
    width = height = 0;
    InProcessRun run = PlayInProcess(dir, game, [](int frame) {
        if (frame == 2) PushWindowEvent(SDL_WINDOWEVENT_RESIZED, 800, 600);
        if (frame == 5) {
            width = g_Display.backBufferWidth;
            height = g_Display.backBufferHeight;
            GR_Screen_Save("after.png"); // the last frame presented
            return false;
        }
        return true;
    });
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    SavedPicture shot;
    ASSERT_TRUE(shot.Load(dir.file("data/Game/after.png"))) << run.out << run.err;
    EXPECT_EQ(shot.image.width, 800);
    EXPECT_EQ(shot.image.height, 600);
    // 32 room pixels are 40 window pixels now.
    EXPECT_EQ(shot.Rgb(37, 37), kRed);
    EXPECT_NE(shot.Rgb(43, 43), kRed);
}

// With the freeze option, the steps stop while another window has the focus; losing it posts a pause
// event. Without the option the game goes on.
TEST(WindowScenario, FreezeWhileInactiveStopsTheStepsUntilTheFocusComesBack) {
    for (bool freeze : {true, false}) {
        GameWriter game;
        if (freeze) game.options.flags |= gamepack::opt::kFreezeInactive;
        game.objects = {Obj("Ticker", {On(kStep, 0, Say("\"tick\""))})};
        game.rooms = {MakeRoom("rm", {Put(0, 0)})};
        ScratchDir dir;
        InProcessRun run = PlayInProcess(dir, game, [](int frame) {
            if (frame == 3) PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
            if (frame == 6) PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
            return frame < 9;
        });
        // The events reach the game after the frame they were pushed before: frames 4 to 6 freeze.
        EXPECT_EQ(Occurrences(run.out, "tick\n"), freeze ? 6 : 9) << freeze;
        EXPECT_EQ(Occurrences(run.out, "Pause event has been registered for this frame\n"), 1)
            << freeze << run.out;
    }
}

// Game constants take the values of their texts; a text that does not compile leaves 0. The display
// mode the options ask for is applied once they are read (here one the headless display lacks).
TEST(WindowScenario, GameConstantsAndTheDisplayModeFromTheOptions) {
    GameWriter game;
    game.options.constants = {{"GREETING", "\"hello\""}, {"DOZEN", "3*4"}, {"BROKEN", "3 +"}};
    game.options.flags |= gamepack::opt::kSetDisplayMode;
    game.options.resolution = 6;
    game.objects = {Obj("Show", {On(kCreate, 0,
                                    Say("GREETING + \" \" + string(DOZEN) + \" \" + string(BROKEN)") +
                                        "game_end();")})};
    game.rooms = {MakeRoom("rm", {Put(0, 0)})};
    ScratchDir dir;
    InProcessRun run = PlayInProcess(dir, game, [](int) { return true; });
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"hello"}), (std::vector<std::string>{"hello 12 0"})) << run.out;
    EXPECT_NE(run.out.find("Display mode 1600x1200 -1Hz -1 bits is not available"), std::string::npos) << run.out;
}

// With the option that makes every error fatal, an error the game could go on from stops it; without
// it, Ignore goes on.
TEST(WindowScenario, EveryErrorFatalStopsAtTheFirstError) {
    for (bool fatal : {true, false}) {
        GameWriter game;
        if (fatal) game.options.flags |= gamepack::opt::kFatalErrors;
        game.objects = {Obj("Bad", {On(kStep, 0, "sqrt(-1); global.n += 1; if (global.n == 3) game_end();")})};
        game.rooms = {MakeRoom("rm", {Put(0, 0)}, "global.n = 0;")};
        ScratchDir dir;
        setenv("QV_ERROR_ANSWER", "ignore", 1);
        InProcessRun run = PlayInProcess(dir, game, [](int) { return true; });
        unsetenv("QV_ERROR_ANSWER");
        EXPECT_EQ(run.exitCode, fatal ? 255 : 0) << run.err;
        EXPECT_EQ(Occurrences(run.err, "Cannot apply sqrt to negative number."), fatal ? 1 : 3) << run.err;
    }
}

// Alt+F4 ends a game started by a game switch, and nothing else.
TEST(WindowScenario, AltF4EndsOnlyAChainedGame) {
    for (bool chained : {true, false}) {
        GameWriter game;
        game.rooms = {MakeRoom("rm", {})};
        ScratchDir dir;
        ChainedGameFlag = chained;
        InProcessRun run = PlayInProcess(dir, game, [](int frame) {
            if (frame == 2) {
                SDL_Event e{};
                e.type = SDL_KEYDOWN;
                e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(Window_Handle()));
                e.key.keysym.scancode = SDL_SCANCODE_F4;
                e.key.keysym.mod = KMOD_LALT;
                SDL_PushEvent(&e);
            }
            return frame < 6;
        });
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.frames, chained ? 4 : 6) << chained;
    }
}

// Views at the ends of the 32-bit range: edges further apart than an int holds, and a view two
// thousand million wide over 8 x 8 tiles, the background drawn from a texture-page entry or from a
// texture of its own (grabbed from the screen). Each game draws its frames, grabs the screen under the
// view and reaches game_end, with nothing reported by the sanitizers.
TEST(WindowScenario, ViewsAtTheEndsOfTheIntRangeDrawTheirFramesAndEnd) {
    struct Case {
        const char* name;
        int32_t xview, wview;
        bool ownTexture;
    };
    const Case cases[] = {
        {"edges 2^32 apart", INT32_MIN, INT32_MAX, false},
        {"wide view, page entry", 0, 2000000000, false},
        {"wide view, own texture", 0, 2000000000, true},
    };
    for (const Case& c : cases) {
        GameWriter game;
        gamepack::Background tile;
        tile.name = "bg_tile";
        tile.image = Image::Filled(8, 8, 0x00FF00FF);
        game.backgrounds = {tile};
        // The own texture is grabbed on the first frame and shown from the second on.
        std::string draw = "global.n += 1;"
                           "if (global.n == 1) {"
                           "  s = sprite_create_from_screen(0, 0, 16, 16, false, false, 0, 0);"
                           "  show_debug_message(\"grabbed \" + string(sprite_get_width(s)));";
        if (c.ownTexture)
            draw += "background_index[0] = background_create_from_screen(0, 0, 8, 8, false, false);"
                    "background_visible[0] = true;";
        draw += "}"
                "if (global.n == 3) { show_debug_message(\"ending\"); game_end(); }";
        game.objects = {Obj("Shot", {On(kDraw, 0, draw)})};
        gamepack::Room room = MakeRoom("rm", {Put(0, 0)}, "global.n = 0;");
        room.viewsEnabled = true;
        room.views[0].visible = true;
        room.views[0].xview = c.xview;
        room.views[0].wview = c.wview;
        room.backgrounds[0].visible = !c.ownTexture;
        room.backgrounds[0].index = 0;
        game.rooms = {room};

        ScratchDir dir;
        ScenarioRun run = RunGame(dir, game);
        EXPECT_FALSE(run.timedOut) << c.name;
        EXPECT_EQ(run.exitCode, 0) << c.name << run.err;
        EXPECT_EQ(run.err.find("runtime error:"), std::string::npos) << c.name << run.err;
        EXPECT_EQ(ChosenLines(run.out, {"grabbed ", "ending"}), (std::vector<std::string>{"grabbed 16", "ending"}))
            << c.name << run.out;
    }
}
