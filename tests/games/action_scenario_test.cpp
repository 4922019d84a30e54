// A game made only of drag-and-drop action calls, each with its relative flag as the editor writes
// them: what it shows through the scripted message dialogs, and the page it hands to a fake opener.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::ActionCall;
using gamepack::ActionEvent;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

// The texts of the message dialogs, in order.
Lines Messages(const std::string& out) {
    Lines texts;
    const std::string head = "Dialog: message, caption \"";
    for (const std::string& line : ChosenLines(out, {head})) {
        size_t at = line.find("text \"");
        size_t end = line.find("\", default");
        if (at != std::string::npos && end != std::string::npos) texts.push_back(line.substr(at + 6, end - at - 6));
    }
    return texts;
}

ActionCall Message(const std::string& what) { return {"action_message", {what}}; }

} // namespace

TEST(ActionScenario, RelativeFlagAlarmsCreationScriptsAndWebPages) {
    ScratchDir dir;
    {
        std::ofstream answers(dir.file("answers.txt"), std::ios::binary);
        for (int i = 0; i < 20; ++i) answers << "ok\n";
    }
    const std::string bin = dir.file("bin"), opened = dir.file("opened.txt");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    WriteRecordingOpener(bin + "/xdg-open", opened);

    GameWriter game;
    game.scripts = {{"scr", "action_message(argument_count); action_message(argument4);"}};
    std::vector<ActionCall> create = {
        {"action_move_to", {"10", "0"}, true},
        Message("x"),
        {"action_set_alarm", {"5", "1"}, true}, // a stopped alarm is set
        {"action_set_alarm", {"10", "2"}},
        {"action_set_alarm", {"5", "2"}, true}, // a running one is added to
        Message("alarm[1]"),
        Message("alarm[2]"),
        {"action_create_object", {"1.9", "0", "0"}},
        Message("\"after\""),
        {"action_set_hspeed", {"0"}, true}, // the handler ends with the flag set
    };
    std::vector<ActionCall> step = {
        Message("argument_relative"),
        {"action_execute_script", {"scr", "1", "2", "3", "4", "\"five\""}},
        Message("argument_count"),
        {"action_webpage", {"\"https://x.test/\""}},
        {"action_end_game", {}},
    };
    game.objects = {Obj("Actor", {ActionEvent(kCreate, 0, create), ActionEvent(kStep, 0, step)}),
                    Obj("Child", {ActionEvent(kCreate, 0, {Message("\"child\"")})})};
    game.rooms = {MakeRoom("room", {Put(0, 100)})};

    setenv("QV_DIALOG_ANSWERS", dir.file("answers.txt").c_str(), 1);
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    ScenarioRun run = RunGame(dir, game);
    setenv("PATH", path.c_str(), 1);
    unsetenv("QV_DIALOG_ANSWERS");

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(Messages(run.out), (Lines{"1.100000e+002", "5.000000e+000", "1.500000e+001", "child", "after",
                                        "0.000000e+000", "5.000000e+000", "five", "0.000000e+000"}))
        << run.out;
    // The opener runs on its own; give it a moment to write.
    for (int i = 0; i < 100 && ReadFileText(opened).empty(); ++i) usleep(50000);
    EXPECT_EQ(ReadFileText(opened), "https://x.test/\n");
}
