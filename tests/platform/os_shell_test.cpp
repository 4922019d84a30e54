/*
 * Runs real programs through the shell functions and judges them by the files they leave in a
 * scratch directory, so a name that appears or stays absent shows how the argument text was taken
 * apart. Waiting calls are checked at once, while programs started without waiting are polled for.
 * The message pump and the opener outlast the call that sets them, so the tests that replace them
 * clear them with a null afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "platform/os_shell.h"
#include "test_support.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Polls for a file that a program started without waiting will make.
bool AppearsSoon(const std::string& path) {
    // 200 sleeps of 25 ms allow about five seconds; the last look decides, so a file made during
    // the final sleep still counts.
    for (int i = 0; i < 200 && !Exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return Exists(path);
}

// At file scope so that the pump's lambda can count without capturing anything.
int g_pumps = 0;

} // namespace

TEST(ShellArguments, SplitsOnBlanksAndKeepsQuotedText) {
    // Quotes join the text around them, so a"b c"d is the one argument ab cd, and an empty pair
    // still gives an empty argument. A backslash stays before a letter but goes before a quote,
    // and an unclosed quote runs to the end of the text.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"-c 'sleep 0.2'", {"-c", "sleep 0.2"}},
        {"\"C:\\Program Files\\x.txt\" next", {"C:\\Program Files\\x.txt", "next"}},
        {"a\"b c\"d \"\" ''", {"ab cd", "", ""}},
        {"say \\\"hi\\\" it's", {"say", "\"hi\"", "its"}},
        {"x; touch pwned", {"x;", "touch", "pwned"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Shell_SplitArguments(text), expected) << text;
}

TEST(Shell, ArgumentTextNeverRunsASecondCommand) {
    ScratchDir dir;
    ASSERT_TRUE(
        Shell_ExecuteProgram("touch", "\"x; touch pwned\" 'y z' plain $(id) `id`", dir.path().c_str(), true));
    EXPECT_TRUE(Exists(dir.file("x; touch pwned")));
    EXPECT_TRUE(Exists(dir.file("y z")));
    EXPECT_TRUE(Exists(dir.file("plain")));
    EXPECT_TRUE(Exists(dir.file("$(id)")));
    EXPECT_FALSE(Exists(dir.file("pwned")));

    // The program named here makes no files itself, so p1 to p4 could only come from a shell
    // acting on the separators, the pipe or the redirection.
    ASSERT_TRUE(Shell_ExecuteProgram("/bin/true", "x; touch p1 && touch p2 | touch p3 > p4",
                                     dir.path().c_str(), true));
    for (const char* name : {"p1", "p2", "p3", "p4"}) EXPECT_FALSE(Exists(dir.file(name))) << name;
}

TEST(Shell, WaitReturnsAfterTheProgramEndsAndPumps) {
    ScratchDir dir;
    g_pumps = 0;
    Entry_SetMessagePump([] { ++g_pumps; });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        Shell_ExecuteProgram("/bin/sh", "-c 'sleep 0.2; echo done > out.txt'", dir.path().c_str(), true));
    auto elapsed = std::chrono::steady_clock::now() - start;
    Entry_SetMessagePump(nullptr);
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFileText(dir.file("out.txt")), "done\n");
    EXPECT_GE(g_pumps, 1);
}

TEST(Shell, MissingProgramsFail) {
    EXPECT_FALSE(Shell_ExecuteProgram(nullptr, "x", nullptr, true));
    EXPECT_FALSE(Shell_ExecuteProgram("qv-no-such-program", "", nullptr, true));
    // The program exists this time, so only the missing directory can make the call fail.
    EXPECT_FALSE(Shell_ExecuteProgram("true", "", "/qv-no-such-directory", true));
}

TEST(Shell, ProgramWithoutWaitRunsInTheGivenDirectory) {
    ScratchDir dir;
    EXPECT_TRUE(Shell_ExecuteProgram("touch", "started", dir.path().c_str(), false));
    EXPECT_TRUE(AppearsSoon(dir.file("started")));
}

TEST(Shell, ExecuteHandsTheFileToTheOpenerAsOneArgument) {
    ScratchDir dir;
    // The opener here is touch: it makes the file it is handed, name and all.
    Shell_SetOpener("touch");
    EXPECT_TRUE(Shell_Execute("doc; touch pwned.txt", "-ignored", dir.path().c_str()));
    // An option-like name is still a document: touch makes the file instead of taking "-d" as its flag.
    EXPECT_TRUE(Shell_Execute("-d 2000-01-01 x", nullptr, dir.path().c_str()));
    Shell_SetOpener(nullptr);
    EXPECT_TRUE(AppearsSoon(dir.file("doc; touch pwned.txt")));
    EXPECT_TRUE(AppearsSoon(dir.file("-d 2000-01-01 x")));
    EXPECT_FALSE(Exists(dir.file("pwned.txt")));
    // The opener would have made this file too if the second parameter had been passed on to it.
    EXPECT_FALSE(Exists(dir.file("-ignored")));
    EXPECT_FALSE(Shell_Execute(nullptr, nullptr, dir.path().c_str()));
}
