/*
 * Feeds whole command lines to the parser and reads back what it leaves in global state: the kept
 * tokens, the game path, the option record and the console log settings. Parsing does not reset
 * all of that state, so the fixture clears it around each test. The cases cover token splitting,
 * the effect of options and of their order, the fixed size limits, and the trip from process
 * arguments through CommandLineBuffer back to tokens.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "platform/os_process.h"

namespace {

class CommandLine : public testing::Test {
protected:
    // Clearing on both sides keeps options set elsewhere out of these tests, and options set here
    // out of later ones.
    void SetUp() override { CommandLine_Clear(); }
    void TearDown() override { CommandLine_Clear(); }
};

std::vector<std::string> Kept() {
    std::vector<std::string> tokens;
    for (int i = 0; i < Parameter_Count(); ++i) tokens.emplace_back(Parameter_String(i));
    return tokens;
}

} // namespace

TEST_F(CommandLine, TokensFollowTheQuoteAndSeparatorRules) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    };
    // Quotes group characters without ending a token, so a"b c"d is one token, and an empty pair
    // of quotes still yields an empty token.
    const Case cases[] = {
        {"prog -game \"/home/me/My Games/g.win\"", {"prog", "-game", "/home/me/My Games/g.win"}},
        {"a\"b c\"d", {"ab cd"}},
        {"  x\t\ty\r\n", {"x", "y"}},
        {"\"\" z", {"", "z"}},
        // Bytes from 128 up separate tokens unless quoted.
        {"caf\xc3\xa9 \"caf\xc3\xa9\"", {"caf", "caf\xc3\xa9"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        ParseCommandLine(c.line);
        EXPECT_EQ(Kept(), c.tokens) << c.line;
    }
    // The last case in the loop was an empty line, so the line with the path is parsed again
    // before the path is checked.
    ParseCommandLine("prog -game \"/home/me/My Games/g.win\"");
    EXPECT_STREQ(g_GamePath, "/home/me/My Games/g.win");
}

TEST_F(CommandLine, OptionsSetTheirState) {
    struct Case {
        const char* token;
        const char* launchArgs;
    };
    // The slashes after the colon are dropped and just one slash is dropped at the end: //a/b//
    // becomes a/b/.
    for (const Case& c : {Case{"qvplayer://start/", "start"}, Case{"qvplayer:level", "level"},
                          Case{"qvplayer://a/b//", "a/b/"}, Case{"qvplayer:", ""}}) {
        ParseCommandLine(c.token);
        EXPECT_STREQ(g_CommandLine.launchArgs, c.launchArgs) << c.token;
    }

    // Options given twice show that the last one wins: -output keeps second.log, and -record and
    // -playback share one file name, which ends as p.bin.
    ParseCommandLine(
        "p -output first.log -output second.log -debugoutput d.log -trace -noerrors -oldexec "
        "-noaudio -inawindow -ext -steam -software -intel -audiodebug -networkdebug -vanillaGFX "
        "-record r.bin -playback p.bin -profiledump prof.txt 12 -dir D -exit \"e x.win\" -unknown");
    EXPECT_TRUE(g_ConsoleLog.output);
    EXPECT_STREQ(g_ConsoleLog.outputFile, "second.log");
    EXPECT_STREQ(g_ConsoleLog.debugOutputFile, "d.log");
    // A reference, so the checks after the second parse below see the new state through the same
    // name.
    const CommandLineOptions& o = g_CommandLine;
    EXPECT_TRUE(o.trace && o.audioOff && o.inAWindow && o.extensionCallsOff && o.steamMode);
    EXPECT_TRUE(o.softwareVertexProcessing && o.intelAdapter && o.intelManualClears && o.networkDebug);
    EXPECT_TRUE(o.vanillaGfx && o.recording && o.playback);
    EXPECT_EQ(o.errorDisplay, 0);
    EXPECT_EQ(o.bytecodeMachine, 0);
    EXPECT_EQ(o.debugOverlayFlags, 0x10u);
    EXPECT_STREQ(o.recordFile, "p.bin");
    EXPECT_STREQ(o.profileDumpFile, "prof.txt");
    EXPECT_EQ(o.profileDumpCount, 12);
    EXPECT_STREQ(o.dirText, "D");
    EXPECT_STREQ(o.exitPath, "e x.win");
    EXPECT_EQ(Kept().back(), "-unknown");
    // Options and their values stay in the token list as well as taking effect, so the count
    // covers all 31 tokens of the line.
    EXPECT_EQ(Parameter_Count(), 31);

    // A new line resets only some options; the rest survive as across a restart.
    ParseCommandLine("p");
    EXPECT_FALSE(o.audioOff || o.inAWindow || o.extensionCallsOff || o.recording || o.playback);
    EXPECT_EQ(o.bytecodeMachine, 1);
    EXPECT_EQ(o.debugOverlayFlags, 0u);
    EXPECT_TRUE(o.trace && o.steamMode && g_ConsoleLog.output);
    // errorDisplay still holds the 0 from -noerrors, while bytecodeMachine went back to 1 although
    // -oldexec had set it to 0.
    EXPECT_EQ(o.errorDisplay, 0);
    EXPECT_EQ(Kept(), std::vector<std::string>{"p"});
}

TEST_F(CommandLine, DebugOnlyWithoutAGamePath) {
    // The parser acts on tokens from left to right: -debug has no effect once a game path was
    // read, but counts when it comes before one.
    ParseCommandLine("p -game g.win -debug");
    EXPECT_FALSE(g_CommandLine.debugMode);
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0u);
    // Without this the second line would start from the state of the first, and the order of the
    // tokens would not be the sole difference.
    CommandLine_Clear();
    ParseCommandLine("p -debug -game g.win");
    EXPECT_TRUE(g_CommandLine.debugMode);
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 2u);
}

TEST_F(CommandLine, FixedStoresCutLongInputAndKeepParsing) {
    CommandLine_Set(std::string(9000, 'x').c_str());
    // Of 9000 characters 8191 stay, which with the terminator makes 8192 bytes.
    EXPECT_EQ(std::string(CommandLineBuffer), std::string(8191, 'x'));

    // An over-long token is cut, and its rest does not become a token of its own.
    std::string longToken(5000, 'y');
    ParseCommandLine(("p " + longToken + " next").c_str());
    EXPECT_EQ(Kept(), (std::vector<std::string>{"p", std::string(4095, 'y'), "next"}));

    std::string many;
    for (int i = 0; i < 150; ++i) many += "t" + std::to_string(i) + " ";
    ParseCommandLine((many + "-trace -output late.log").c_str());
    // Tokens t0 to t99 fill the store. Later tokens are not kept, yet the options among them still
    // take effect, as the next checks show. The assertion also guards the back() call, which needs
    // a non-empty list.
    ASSERT_EQ(Parameter_Count(), 100);
    EXPECT_EQ(Kept().back(), "t99");
    EXPECT_TRUE(g_CommandLine.trace);
    EXPECT_STREQ(g_ConsoleLog.outputFile, "late.log");
    // An index outside the kept tokens answers an empty string rather than null, on either side of
    // the range.
    EXPECT_STREQ(Parameter_String(100), "");
    EXPECT_STREQ(Parameter_String(-1), "");
}

TEST_F(CommandLine, EveryProcessArgumentIsKept) {
    // Each argument would be split or lost if joined with plain spaces: a blank, a high byte, an
    // empty text and a tab all need quoting to survive the parse. The first entry is replaced by
    // the path of the running executable.
    std::vector<std::string> args = {"ignored-argv0", "two words", "caf\xc3\xa9", "",
                                     "tab\there",     "-game",     "x\"y.win"};
    // The pointers refer to the strings in args, so args must not change until
    // CommandLine_SetFromArguments has returned.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CommandLine_SetFromArguments(static_cast<int>(argv.size()), argv.data());
    ParseCommandLine(CommandLineBuffer);
    // A double quote cannot travel inside a token: it is dropped.
    std::vector<std::string> expected = {
        Process_ExecutablePath(), "two words", "caf\xc3\xa9", "", "tab\there", "-game", "xy.win"};
    EXPECT_EQ(Kept(), expected);
    EXPECT_STREQ(g_GamePath, "xy.win");
}
