// Dialogs answered from a scripted file: modal messages, questions and input, the asynchronous queue
// with its dialog events, the login map, file pickers and their allow-list, and the high-score table
// written at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

// Runs one scripted game and then checks three things: the lines it printed, the dialog log and
// the files left on disk. The answers file has twelve lines, taken one per dialog in call order,
// so adding or moving a dialog call in the script shifts every answer after it.
TEST(DialogScenario, ScriptedAnswersReachTheGameInOrder) {
    ScratchDir dir, elsewhere; // a picked path outside the game's folder and its save area
    std::string out = elsewhere.file("out");
    ASSERT_EQ(system(("mkdir -p '" + out + "'").c_str()), 0);
    {
        // The inner block closes the stream, so the answers are flushed to disk before the game
        // starts.
        std::ofstream answers(dir.file("answers.txt"), std::ios::binary);
        // Two messages take "ok", the integers take 2.5 and cancel, and the string takes the empty
        // line. The pickers take a path without extension and cancel. The last five lines go to
        // the asynchronous calls: empty, ok, ok, a tab-separated name and password, and 10000
        // letters.
        answers << "ok\nok\n2.5\ncancel\n\n"
                << out << "/pic\ncancel\n\nok\nok\nbob\tsecret\n"
                << std::string(10000, 'y') << "\n";
    }
    GameWriter game;
    std::string create =
        Say("\"msg \" + string(show_message(2.5))") + "show_message(\"a#b\");" +
        Say("\"int \" + string(get_integer(\"n\", 7)) + \" \" + string(get_integer(\"n\", 7))") +
        Say("\"str [\" + get_string(\"s\", 3) + \"]\"") +
        "p = get_save_filename(\"Images|*.png\", \"\");" + Say("\"picked \" + p") +
        "f = file_text_open_write(p); file_text_write_string(f, \"kept\"); file_text_close(f);" +
        Say("\"cancel [\" + get_save_filename(\"Images|*.png\", \"\") + \"]\"") +
        "f = file_text_open_write(\"" + out + "/other.txt\"); if (f >= 0) { file_text_write_string(f, \"no\"); "
        "file_text_close(f); }" +
        Say("\"ids \" + string(get_string_async(\"s\", 3)) + \" \" + string(show_message_async(\"first\")) + \" \" + "
            "string(show_message_async(\"second\")) + \" \" + string(get_login_async(\"u\", \"p\")) + \" \" + "
            "string(get_string_async(\"big\", \"\")) + \" \" + string(get_login_async(\"u\", 3))") +
        Say("\"ext \" + string(show_message_ext(\"a\", \"b\", \"c\", \"d\"))") +
        "highscore_add(\"ann\", 100); highscore_add(\"bo\", 200); highscore_add(\"cy\", 150);" +
        Say("\"scores \" + highscore_name(1) + string(highscore_value(1)) + \" \" + highscore_name(3) + "
            "string(highscore_value(3)) + \" \" + highscore_name(4) + \" \" + string(highscore_value(11))") +
        "global.events = 0;";
    // Prints one line per dialog event. A result that is not a string becomes "-", and one over
    // 100 characters is cut to its length, so the big answer prints as len10000. The fifth event
    // ends the game; with fewer, this script never calls game_end.
    std::string onDialog =
        "var r, who; r = ds_map_find_value(async_load, \"result\");"
        "if (is_string(r)) { if (string_length(r) > 100) r = \"len\" + string(string_length(r)); } else r = \"-\";"
        "who = \"\"; if (ds_map_exists(async_load, \"username\")) who = \" \" + ds_map_find_value(async_load, "
        "\"username\") + \" \" + ds_map_find_value(async_load, \"password\");" +
        Say("\"dialog \" + string(ds_map_find_value(async_load, \"id\")) + \" \" + "
            "string(ds_map_find_value(async_load, \"status\")) + \" \" + r + who") +
        "global.events += 1; if (global.events == 5) game_end();";
    game.objects = {Obj("Asker", {On(kCreate, 0, create), On(kOther, 63, onDialog)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};

    setenv("QV_DIALOG_ANSWERS", dir.file("answers.txt").c_str(), 1);
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Copied because the later setenv may invalidate the pointer from getenv, which is null when
    // the variable is unset.
    std::string oldHome = dataHome ? dataHome : "";
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ScenarioRun run = RunGame(dir, game);
    dataHome ? setenv("XDG_DATA_HOME", oldHome.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    unsetenv("QV_DIALOG_ANSWERS");

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    // A cancelled integer gives its default 7, and a cancelled picker an empty string. The login
    // with a number as password returns 0 instead of an id. Scores rank 200, 150, 100, so ann is
    // third and place 4 is still <nobody>.
    EXPECT_EQ(ChosenLines(run.out, {"msg ", "int ", "str ", "picked ", "cancel ", "ids ", "ext ", "scores "}),
              (Lines{"msg 1", "int 2.50 7", "str [3.00]", "picked " + out + "/pic.png", "cancel []",
                     "ids 0 1 2 3 4 0", "ext 1", "scores bo200 ann100 <nobody> 0"}))
        << run.out;
    // Five events for six calls: the login that returned 0 raises none.
    EXPECT_EQ(ChosenLines(run.out, {"dialog "}), (Lines{"dialog 0 1 3", "dialog 1 1 -", "dialog 2 1 -",
                                                        "dialog 3 4 - bob secret", "dialog 4 1 len10000"}))
        << run.out;
    // An input's default (answered by an empty line) and a login's name and password stay out of the log.
    for (const char* shown : {"text \"2.50\"", "text \"a\nb\"", "text \"n\", default \"(hidden)\"",
                              "default \"png\"", "show_message_ext(str,but1,but2,but3) not impleneted\n",
                              "login, caption \"Login\", text \"(hidden)\", default \"(hidden)\""})
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown;
    // These are the values the script passes in: 7 to get_integer, 3 to both string inputs, "u"
    // and "p" to the login.
    for (const char* hidden :
         {"default \"7\"", "default \"3.00\"", "default \"3\"", "text \"u\"", "default \"p\""})
        EXPECT_EQ(run.out.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(ReadFileText(out + "/pic.png"), "kept");
    // Same folder as pic.png, but no dialog picked this path, so the text "no" must not land
    // there.
    EXPECT_EQ(ReadFileText(out + "/other.txt"), "");
    EXPECT_EQ(ReadFileText(dir.file("data/Game/hiscore.dat")).substr(0, 4), "HISC");
}
