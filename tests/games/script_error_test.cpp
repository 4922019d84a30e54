// Script errors as a game meets them, in both engines (the bytecode machine and -oldexec): the
// option that makes reading a never-set variable an error, and fatal reports from built-ins.
#include <gtest/gtest.h>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;

namespace {

constexpr int kFatalExit = 255;

ScenarioRun RunReads(bool strict, bool oldExec, const std::string& read) {
    GameWriter game;
    if (strict) game.options.flags |= gamepack::opt::kUnsetIsError;
    game.objects = {Obj("Reader", {On(kCreate, 0,
                                      Say("\"exists \" + string(variable_global_exists(\"gq\")) + \" \" + "
                                          "string(variable_local_exists(\"iq\"))") +
                                          "var lq; v = " + read + ";" + Say("\"read \" + string(v)") +
                                          "game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    return RunGame(dir, game, oldExec ? std::vector<std::string>{"-oldexec"} : std::vector<std::string>{});
}

} // namespace

// With the option each kind of read reports and the exists forms say 0; without it the reads give 0
// without a report and the exists forms say 1.
TEST(UnsetVariableOption, ReadsFailOnlyWithTheOption) {
    using Lines = std::vector<std::string>;
    for (bool oldExec : {false, true}) {
        SCOPED_TRACE(oldExec ? "-oldexec" : "vm");
        ScenarioRun clear = RunReads(false, oldExec, "iq + global.gq + lq");
        ASSERT_FALSE(clear.timedOut);
        EXPECT_EQ(clear.exitCode, 0) << clear.err << clear.out;
        EXPECT_EQ(ChosenLines(clear.out, {"exists ", "read "}), (Lines{"exists 1 1", "read 0"}));
        EXPECT_EQ((clear.out + clear.err).find("ERROR"), std::string::npos) << clear.out << clear.err;

        for (std::string read : {"iq", "global.gq", "lq"}) {
            SCOPED_TRACE(read);
            ScenarioRun strict = RunReads(true, oldExec, read);
            ASSERT_FALSE(strict.timedOut);
            EXPECT_NE(strict.exitCode, 0);
            EXPECT_EQ(ChosenLines(strict.out, {"exists ", "read "}), (Lines{"exists 0 0"})) << strict.out;
            const std::string all = strict.out + strict.err;
            const std::string name = read.substr(read.find('.') + 1);
            EXPECT_NE(all.find(oldExec ? "Unknown variable " + name : "Variable Get"), std::string::npos) << all;
            EXPECT_NE(all.find(name), std::string::npos) << all;
        }
    }
}

// A fatal report inside a built-in ends the event there, in both engines; a game constant whose text
// fails fatally prints its report and ends the game with the fatal exit code.
TEST(FatalReports, ABuiltinsFatalReportEndsTheCodeAndTheGame) {
    for (bool oldExec : {false, true}) {
        SCOPED_TRACE(oldExec ? "-oldexec" : "vm");
        GameWriter game;
        game.objects = {Obj("Grid", {On(kCreate, 0,
                                        Say("\"before\"") + "g = ds_grid_create(2, 2); ds_grid_resize(g, 0, 2);" +
                                            Say("\"after\"")),
                                     On(kStep, 0, Say("\"stepped\"") + "game_end();")})};
        game.rooms = {MakeRoom("room", {Put(0, 0)})};
        ScratchDir dir;
        ScenarioRun run = RunGame(dir, game, oldExec ? std::vector<std::string>{"-oldexec"} : std::vector<std::string>{});
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, kFatalExit) << run.out << run.err;
        EXPECT_EQ(ChosenLines(run.out, {"before", "after", "stepped"}), (std::vector<std::string>{"before"}));
        EXPECT_NE((run.out + run.err).find("Can not resize a grid with a dimension of 0"), std::string::npos)
            << run.out << run.err;
    }
}

TEST(FatalReports, AGameConstantThatFailsFatallyEndsTheGameWithItsReport) {
    GameWriter game;
    game.options.constants = {{"SIDE", "ds_grid_resize(ds_grid_create(1, 1), 0, 1)"}};
    game.objects = {Obj("Probe", {On(kCreate, 0, Say("\"started \" + string(SIDE)") + "game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, kFatalExit) << run.out << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"started"}), std::vector<std::string>{});
    const std::string all = run.out + run.err;
    EXPECT_NE(all.find("FATAL ERROR"), std::string::npos) << all;
    EXPECT_NE(all.find("Can not resize a grid with a dimension of 0"), std::string::npos) << all;
}
