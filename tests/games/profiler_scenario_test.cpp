// The profiler's report and the timing overlay in whole games: -profiledump and -debug.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bytecode_game.h"
#include "in_process.h"
#include "render/d3d_device.h"
#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;

namespace {

// A worker calls one script from its step and from its draw event, and ends the game at step 5.
GameWriter WorkerGame() {
    GameWriter game;
    game.scripts = {{"scr_work", "return 1;"}};
    game.objects = {Obj("Worker", {On(kCreate, 0, "steps = 0;"),
                                   On(kStep, 0, "steps += 1; scr_work(); if (steps == 5) game_end();"),
                                   On(kDraw, 0, "scr_work();")})};
    game.rooms = {MakeRoom("rm", {Put(0, 0)})};
    return game;
}

// Runs `quillvane leading... -game dir/data.win trailing...` in dir, with the save area under
// dir/data. -debug counts only before -game.
ScenarioRun RunProfiledWithSaveArea(const ScratchDir& dir, const GameWriter& game,
                                    const std::vector<std::string>& leading,
                                    const std::vector<std::string>& trailing) {
    std::string path = dir.file("data.win");
    game.WriteFile(path);
    std::vector<std::string> args = leading;
    args.insert(args.end(), {"-game", path});
    args.insert(args.end(), trailing.begin(), trailing.end());
    return RunProgram(QV_ENGINE_BINARY, args, dir.path(), 120000, {"XDG_DATA_HOME=" + dir.file("data")});
}

std::vector<std::string> ProfileLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

} // namespace

// Interval 0: one report, at the end; the name without a folder lands in the save area; the script
// reached from two events is one line.
TEST(ProfilerScenario, ProfileDumpWritesTheReportAtExit) {
    ScratchDir dir;
    ScenarioRun run = RunProfiledWithSaveArea(dir, WorkerGame(), {}, {"-profiledump", "prof.txt", "0"});
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    std::vector<std::string> dumping = ChosenLines(run.out, {"Dumping profile data to "});
    ASSERT_EQ(dumping.size(), 1u) << run.out;
    std::string path = dumping[0].substr(std::string("Dumping profile data to ").size());
    EXPECT_TRUE(StartsWith(path, dir.file("data/"))) << path;
    EXPECT_FALSE(std::filesystem::exists(dir.file("prof.txt")));

    std::vector<std::string> lines = ProfileLines(ReadFileText(path));
    ASSERT_GE(lines.size(), 9u) << path;
    EXPECT_EQ(lines[0], dir.file("data.win") + " (Win32)");
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(StartsWith(lines[2], "Frame Count:                   ")) << lines[2];
    EXPECT_GT(std::atoi(lines[2].c_str() + 31), 3) << lines[2];
    EXPECT_TRUE(StartsWith(lines[3], "Frame total ms:                ")) << lines[3];
    EXPECT_TRUE(StartsWith(lines[4], "Average frame time(ms):        ")) << lines[4];
    EXPECT_TRUE(StartsWith(lines[5], "Average step time(ms):         ")) << lines[5];
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME");
    int step = 0;
    for (const std::string& l : lines) step += StartsWith(l, "[DoAStep] ");
    EXPECT_EQ(step, 1);
}

// A compiled game: one code entry run by a step event and by a draw event (two call paths) is one
// line with the code's name; the game ends in the first frame's drawing.
TEST(ProfilerScenario, ProfileDumpMergesOneCodeReachedTwoWays) {
    BytecodeGame code;
    BytecodeWriter work, end;
    PrintNumber(work, 7);
    CallBuiltin(end, "game_end");
    int workIndex = code.Add("scr_work", std::move(work));
    int endIndex = code.Add("ender", std::move(end));
    auto event = [](int type, int index) {
        gamepack::ObjectEvent e;
        e.type = type;
        e.codeIndex = index;
        return e;
    };
    GameWriter game;
    gamepack::Object worker{"Worker"}, ender{"Ender"};
    worker.events = {event(kStep, workIndex), event(kDraw, workIndex)};
    ender.events = {event(kDraw, endIndex)};
    ender.depth = -10;
    game.objects = {worker, ender};
    gamepack::RoomInstance a, b;
    a.object = 0;
    b.object = 1;
    a.codeIndex = b.codeIndex = -1;
    game.rooms = {MakeRoom("rm", {a, b})};
    code.WriteInto(game);
    ScratchDir dir;
    ScenarioRun run = RunProfiledWithSaveArea(dir, game, {}, {"-profiledump", dir.file("prof.txt"), "0"});
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    // Whole lines: a start-up or timing line may begin with a 7.
    std::vector<std::string> printed = ProfileLines(run.out);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "7"), 2) << run.out; // both events ran it
    std::string text = ReadFileText(dir.file("prof.txt")); // a folder part: used as given
    int named = 0;
    for (const std::string& l : ProfileLines(text)) named += StartsWith(l, "scr_work ");
    EXPECT_EQ(named, 1) << text;
}

// -debug: the frame statistics at shutdown; a run too short for them gives the figures of the frames
// it ran, never the statistics' start values.
TEST(ProfilerScenario, DebugPrintsTheFrameStatisticsAtShutdown) {
    ScratchDir dir;
    ScenarioRun run = RunProfiledWithSaveArea(dir, WorkerGame(), {"-debug"}, {});
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const std::string head = "minFPS, maxFPS, avgFPS\n";
    size_t at = run.out.find(head);
    ASSERT_NE(at, std::string::npos) << run.out;
    long low = 0, high = 0, average = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str() + at + head.size(), "%ld, %ld, %ld", &low, &high, &average), 3) << run.out;
    EXPECT_GE(low, 0); // a frame over a second (a loaded machine) rounds to 0
    EXPECT_LE(low, average);
    EXPECT_LE(average, high);
    EXPECT_LT(high, 2147483647L);
}

// The overlay switched on by the options file (as -debug does) in a played game: the bar from x 0 between y 10 and 20 in a marker's colour, the white
// quarter ticks of the 640-pixel room, and the frame-rate line above them.
TEST(ProfilerScenario, DebugDrawsTheTimingBarOverTheGame) {
    GameWriter game;
    // Each step takes at least 5 ms, so the bar is some 48 pixels long however fast the build runs.
    game.objects = {Obj("Idle", {On(kStep, 0, "var t; t = current_time; while (current_time - t < 5) {}")})};
    game.rooms = {MakeRoom("rm", {Put(0, 0)})};
    ScratchDir dir;
    WriteFileText(dir.file("options.ini"), "[DEFAULT]\nDebug=1\n");
    static uint32_t bar = 0, tick = 0;
    static bool text = false;
    InProcessRun run = PlayInProcess(
        dir, game,
        [](int frame) {
            if (frame < 3) return true;
            gfx::Device* d = GR_D3D_Device();
            d->ReadBackBuffer(1, 15, 1, 1, &bar);
            for (int x = 479; x <= 481; ++x) {
                uint32_t p = 0;
                d->ReadBackBuffer(x, 9, 1, 1, &p);
                tick |= p & 0xFFFFFF;
            }
            for (int y = 0; y < 8; ++y)
                for (int x = 3; x < 40; ++x) {
                    uint32_t p = 0;
                    d->ReadBackBuffer(x, y, 1, 1, &p);
                    text |= (p & 0xFFFFFF) == 0xFFFFFF;
                }
            return false;
        },
        10);
    ASSERT_GE(run.frames, 3) << run.out << run.err;
    // Total, IO&Nubo, Update, Draw or Scroll after the red-blue swap.
    const std::vector<uint32_t> colours{0x800000, 0x00FF00, 0xFF0000, 0xFFFF00, 0x808000};
    EXPECT_NE(std::find(colours.begin(), colours.end(), bar & 0xFFFFFF), colours.end()) << std::hex << bar;
    EXPECT_EQ(tick, 0xFFFFFFu);
    EXPECT_TRUE(text);
}
