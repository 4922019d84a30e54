// The example game, packed by the build, played headless in-process through the engine's own entry:
// scripted keys go in through the input layer the window feeds, a small pilot steers the ship from
// the title through a round to the ending and back, and one saved frame is checked pixel by pixel.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/entry.h"
#include "foundation/command_line.h"
#include "foundation/load_save.h"
#include "platform/audio_device.h"
#include "render/image_decode.h"
#include "render/readback.h"
#include "runtime/frame.h"
#include "runtime/input.h"
#include "runtime/instance.h"
#include "runtime/run_state.h"
#include "script/error.h"
#include "test_support.h"

namespace {

// Rooms and objects of examples/starcatch/game.json, by index.
constexpr int kTitle = 0, kPlay = 1, kOver = 2;
constexpr int kRock = 3, kComet = 4, kStar = 5, kShip = 6;
constexpr int kEnter = 13, kLeft = 37, kUp = 38, kRight = 39, kDown = 40;
constexpr int kFrameLimit = 3000;
constexpr const char* kShotName = "example_frame.png";

struct Pixel {
    int r, g, b;
};

// What the pilot did and saw; the hooks are plain functions, so it lives here.
struct Pilot {
    RunHooks engine;
    int frames = 0;
    int lastRoom = -1;
    std::vector<int> rooms; // each room entered, in order
    int bestScore = 0;
    int scoreAfterRestart = -1;
    std::vector<int> catchFrames; // frames whose step caught a star
    int playStart = -1;           // the frame that entered the play room
    int roomFrames = 0; // frames since the room was entered
    std::set<int> held;
    std::string shotPath;
    bool shot = false;
    float shipX = 0, shipY = 0;
    bool done = false;

    void Hold(const std::set<int>& keys) {
        for (int k : held)
            if (!keys.count(k)) IO_OnKeyUp(k);
        for (int k : keys)
            if (!held.count(k)) IO_OnKeyDown(k, false);
        held = keys;
    }

    // Keys that fly the ship towards the nearest instance of one of the objects.
    std::set<int> Towards(std::initializer_list<int> objects) {
        CInstance* ship = nullptr;
        for (CInstance* i = InstanceRoom_Current()->Active()->first; i; i = i->next)
            if (i->i_objindex == kShip) ship = i;
        if (!ship) return {};
        CInstance* target = nullptr;
        float best = 1e9f;
        for (CInstance* i = InstanceRoom_Current()->Active()->first; i; i = i->next) {
            for (int o : objects) {
                float d = std::hypot(i->i_x - ship->i_x, i->i_y - ship->i_y);
                if (i->i_objindex == o && d < best) best = d, target = i;
            }
        }
        if (!target) return {};
        std::set<int> keys;
        if (target->i_x < ship->i_x - 3) keys.insert(kLeft);
        if (target->i_x > ship->i_x + 3) keys.insert(kRight);
        if (target->i_y < ship->i_y - 3) keys.insert(kUp);
        if (target->i_y > ship->i_y + 3) keys.insert(kDown);
        return keys;
    }

    // Before each frame: the keys for what the game shows now.
    void Steer() {
        int room = g_Run.currentRoomIndex;
        if (room == kTitle || room == kOver) {
            // ENTER once the room has settled (the ending ignores keys for its first half second).
            Hold(roomFrames == 40 ? std::set<int>{kEnter} : std::set<int>{});
        } else if (room == kPlay) {
            // Two stars first, then straight into the rocks and the comet until the lives run out.
            if (g_Run.score < 20)
                Hold(Towards({kStar}));
            else
                Hold(Towards({kRock, kComet}));
        }
    }

    // After each frame: the room, the score and, once the first star is caught and the ship shows
    // whole, one saved frame.
    void Watch() {
        int room = g_Run.currentRoomIndex;
        if (room != lastRoom) {
            rooms.push_back(room);
            lastRoom = room;
            roomFrames = 0;
            if (rooms.size() == 4) scoreAfterRestart = g_Run.score;
        } else {
            ++roomFrames;
        }
        if (room == kPlay && playStart < 0) playStart = frames;
        if (room == kPlay && g_Run.score > bestScore && g_Run.score % 10 == 0) catchFrames.push_back(frames);
        bestScore = std::max(bestScore, static_cast<int>(g_Run.score));
        if (!shot && room == kPlay && g_Run.score > 0) {
            for (CInstance* i = InstanceRoom_Current()->Active()->first; i; i = i->next) {
                if (i->i_objindex == kShip && i->i_imagealpha == 1.0f) {
                    shipX = i->i_x, shipY = i->i_y;
                    // Saved as a game saves it, into the save area; the mapped path is where it went.
                    shot = GR_Screen_Save(kShotName);
                    char mapped[2048];
                    LoadSave_MapWritePath(mapped, sizeof mapped, kShotName);
                    shotPath = mapped;
                }
            }
        }
        // Back on the title after the restart: enough seen.
        if (rooms.size() >= 4 && roomFrames >= 10) done = true;
    }
};

Pilot* g_pilot = nullptr;
uint64_t g_now = 0;

void PilotFrame() {
    g_pilot->Steer();
    g_pilot->engine.frame();
    g_pilot->Watch();
    ++g_pilot->frames;
}

bool PilotRunning() { return g_pilot->engine.running() && !g_pilot->done && g_pilot->frames < kFrameLimit; }

class ExampleGame : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        g_pilot = &pilot;
        pilot.engine = Entry_DefaultRunHooks();
        // The game's save area goes into the scratch folder.
        if (const char* home = std::getenv("XDG_DATA_HOME")) dataHome = home;
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        RunHooks hooks = pilot.engine;
        hooks.frame = PilotFrame;
        hooks.running = PilotRunning;
        previous = Entry_SetRunHooks(hooks);
        // Unpaced frames: the clock moves on a frame's length at every look.
        Frame_SetClock({[] { return g_now += 16667; }, [](int64_t) {}});
    }
    void TearDown() override {
        Entry_SetRunHooks(previous);
        Frame_SetClock({});
        Entry_ClearState();
        CommandLine_Clear();
        g_pilot = nullptr;
        if (dataHome)
            setenv("XDG_DATA_HOME", dataHome->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    // Plays the packed example through the engine's entry; its exit code.
    int PlayExample(std::string* out, std::string* err) {
        std::string game = std::string(QV_EXAMPLES_DIR) + "/starcatch/data.win";
        if (ReadFileText(game).empty()) {
            ADD_FAILURE() << game << " was not packed by the build";
            return -1;
        }
        std::vector<std::string> args = {"quillvane", "-game", game};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        int exitCode = -1;
        *out = CaptureStdout([&] {
            *err = CaptureStderr([&] { exitCode = QuillvaneMain(static_cast<int>(argv.size()), argv.data()); });
        });
        return exitCode;
    }

    // The saved frame's pixel at (x, y).
    Pixel At(int x, int y) {
        uint32_t p = pixels[static_cast<size_t>(y) * width + x];
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                static_cast<int>(p & 0xFF)};
    }

    Pilot pilot;
    RunHooks previous;
    ScratchDir dir;
    std::optional<std::string> dataHome;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
};

} // namespace

TEST_F(ExampleGame, APilotPlaysFromTheTitleToTheEndingAndBack) {
    std::string out, err;
    int exitCode = PlayExample(&out, &err);

    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out.substr(out.find("ERROR"), 800);
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    EXPECT_EQ(out.find("not available yet"), std::string::npos);
    ASSERT_TRUE(pilot.done) << "stopped after " << pilot.frames << " frames";
    // Title, play, the ending, and the title again after game_restart with a fresh score.
    EXPECT_EQ(pilot.rooms, (std::vector<int>{kTitle, kPlay, kOver, kTitle}));
    EXPECT_GE(pilot.bestScore, 10);
    EXPECT_EQ(pilot.scoreAfterRestart, 0);

    ASSERT_TRUE(pilot.shot);
    std::string png = ReadFileText(pilot.shotPath);
    const uint32_t* decoded = Image_DecodePNG(reinterpret_cast<const uint8_t*>(png.data()),
                                              static_cast<int>(png.size()), &width, &height);
    ASSERT_NE(decoded, nullptr);
    pixels.assign(decoded, decoded + static_cast<size_t>(width) * height);
    Image_FreePNG();
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);

    // The score line: white letters on the dark band at the top.
    int white = 0;
    for (int y = 6; y < 30; ++y)
        for (int x = 8; x < 120; ++x)
            if (Pixel p = At(x, y); p.r > 200 && p.g > 200 && p.b > 200) ++white;
    EXPECT_GT(white, 40);
    Pixel band = At(250, 3);
    EXPECT_NEAR(band.r, 0, 1);
    EXPECT_NEAR(band.g, 0, 1);
    EXPECT_NEAR(band.b, 30, 1);
    // The ship's cyan middle where the ship is.
    Pixel ship = At(static_cast<int>(std::lround(pilot.shipX)), static_cast<int>(std::lround(pilot.shipY)));
    EXPECT_LT(ship.r, 60);
    EXPECT_GT(ship.g, 190);
    EXPECT_GT(ship.b, 240);
    // The night sky beneath the play field, away from everything drawn on it.
    Pixel sky = At(1, 478);
    EXPECT_LT(sky.r + sky.g, 100);
}

// What a player hears, from the mix the headless run writes (16-bit stereo at 44.1 kHz, a room step
// of 1/60 s each frame), as RMS over 100 ms: the music from the first frames on, each caught star's
// chirp on top of it, and nothing past the game's last frame.
TEST_F(ExampleGame, ItsMusicPlaysFromTheStartACatchAddsItsChirpAndTheSoundEndsWithTheGame) {
    std::string capture = dir.file("mix.wav");
    setenv(kAudioCaptureVariable, capture.c_str(), 1);
    std::string out, err;
    int exitCode = PlayExample(&out, &err);
    unsetenv(kAudioCaptureVariable);
    ASSERT_EQ(exitCode, 0);
    ASSERT_TRUE(pilot.done) << "stopped after " << pilot.frames << " frames";
    ASSERT_FALSE(pilot.catchFrames.empty());

    std::string wav = ReadFileText(capture);
    ASSERT_GT(wav.size(), 44u);
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 | uint32_t(uint8_t(wav[at + 2])) << 16 |
               uint32_t(uint8_t(wav[at + 3])) << 24;
    };
    // The sizes are written when the run closes the device.
    ASSERT_EQ(u32(40), wav.size() - 44);
    std::vector<int16_t> mix((wav.size() - 44) / 2);
    std::memcpy(mix.data(), wav.data() + 44, mix.size() * 2);
    constexpr int kTick = 44100 / 60, kWindow = 4410;
    size_t frames = mix.size() / 2;
    // One tick of mix per frame and no more: the sound ends with the game.
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(pilot.frames) * kTick, kTick);
    auto rms = [&](size_t from) {
        double sum = 0;
        for (size_t i = from; i < from + kWindow && i < frames; ++i) sum += double(mix[2 * i]) * mix[2 * i];
        return std::sqrt(sum / kWindow);
    };

    // The music (at half volume) is never silent for a tenth of a second, from the first window to the
    // last; the chirp of a catch lifts the tenth of a second after it well above the music's level.
    constexpr double kMusic = 300, kChirpOverMusic = 1.5;
    std::vector<double> levels;
    for (size_t at = 0; at + kWindow <= frames; at += kWindow) levels.push_back(rms(at));
    ASSERT_GT(levels.size(), 20u);
    for (size_t w = 0; w < levels.size(); ++w) EXPECT_GT(levels[w], kMusic) << "window " << w << " of " << levels.size();
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    double musicLevel = sorted[sorted.size() / 2];
    for (int frame : pilot.catchFrames) {
        double chirp = rms(static_cast<size_t>(frame + 1) * kTick);
        EXPECT_GT(chirp, musicLevel * kChirpOverMusic) << "catch at frame " << frame << ", music " << musicLevel;
    }
}
