/*
 * Checks how errors are worded, shown and acted on, from compile errors with a line and position
 * to runtime reports with a call stack and variable dumps. Tests replace the outside world through
 * g_ErrorHooks, the command line's errorDisplay or the QV_ERROR_ANSWER variable, then raise an
 * error and compare the captured output and the global flags. That state is shared by the whole
 * process, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "script/code.h"
#include "script/error.h"
#include "test_support.h"

namespace {

class ErrorTest : public testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        Error_Reset();
        g_CommandLine.errorDisplay = 1;
    }
};

std::string Rule(char c) { return std::string(92, c) + "\n"; }

// The dialog's last call, for tests that answer it.
struct DialogSpy {
    // The calls outlive a test, so one that counts them has to clear the list first.
    static inline std::vector<std::pair<std::string, bool>> calls;
    static inline int answer = eErrorIgnore;
    static int Show(const char* text, bool showIgnore) {
        calls.emplace_back(text, showIgnore);
        return answer;
    }
};

} // namespace

TEST_F(ErrorTest, CompileErrorTexts) {
    struct Case {
        const char* source;
        bool expression;
        int position;
        const char* expected;
    };
    const Case cases[] = {
        {"x = ;", false, 0, "Error in code at line 1:\n   x = ;\n\nat position 1: Bad"},
        {"a = 1;\r\nb = ;\r\nc = 2;", false, 12,
         "Error in code at line 2:\n   b = ;\r\n\nat position 5: Bad"},
        {"a = 1;", false, 99, "Error in code at line 1:\n   a = 1;\n\nat position 7: Bad"},
        {"3 + * 2", true, 4, "Error in expression: 3 + * 2\n position 5: Bad"},
    };
    for (const Case& c : cases) {
        CCode* code = CCode::FromSource(c.source, c.expression);
        // Only the first compile error is kept, so the flag is lowered to let each case count as a
        // first one.
        g_ErrorRaised = false;
        CompileError(code, c.position, "Bad");
        EXPECT_STREQ(Code_ErrorText, c.expected) << c.source;
        delete code;
    }
}

TEST_F(ErrorTest, FirstCompileErrorWins) {
    CCode* code = CCode::FromSource("a = 1;\nb = ;", false);
    CompileError(code, 11, "first");
    CompileError(code, 0, "second");
    EXPECT_STREQ(Code_ErrorText, "Error in code at line 2:\n   b = ;\n\nat position 5: first");
    EXPECT_TRUE(g_ErrorRaised);
    delete code;
}

TEST_F(ErrorTest, DialogText) {
    std::string head = "\r\n" + std::string(43, '_') + "\r\n";
    // A run of bare newlines shrinks to one line break and the tab becomes spaces; in the next
    // check a blank line written with \r\n is kept.
    EXPECT_EQ(BuildErrorDialogText("one\n\ntwo\tend"), head + "one\r\ntwo       end");
    EXPECT_EQ(BuildErrorDialogText("a\r\n\r\nb"), head + "a\r\n\r\nb");
}

TEST_F(ErrorTest, NoErrorsStillLogsTheErrorLine) {
    g_CommandLine.errorDisplay = 0;
    std::string err;
    // The captures are nested because one call has to be checked on both streams: the log line
    // goes to stdout, the dialog's text to stderr.
    std::string out = CaptureStdout([&] { err = CaptureStderr([] { ShowError("boom", false); }); });
    EXPECT_EQ(out, "ERROR!!! :: boom\n");
    EXPECT_EQ(err, ""); // no dialog
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_STREQ(g_LastError, "boom");
    EXPECT_EQ(Error_PendingRoomCode(), -1);

    // With the dialog off a fatal error still asks for the stop, where the non-fatal one above
    // left the room code at -1.
    CaptureStdout([] { ShowError("worse", true); });
    EXPECT_EQ(Error_PendingRoomCode(), kErrorStopRoomCode);
}

TEST_F(ErrorTest, HeadlessDialogAnswersFromTheEnvironment) {
    setenv("QV_ERROR_ANSWER", "ignore", 1);
    std::string err;
    CaptureStdout([&] { err = CaptureStderr([] { ShowError("first", false); }); });
    EXPECT_EQ(err, "Code Error: first\n");
    EXPECT_FALSE(g_ErrorsStopped);

    setenv("QV_ERROR_ANSWER", "abort", 1); // Abort makes a non-fatal error fatal
    CaptureStdout([&] { err = CaptureStderr([] { ShowError("second", false); }); });
    // The fixture does not touch the environment, so the variable is removed here, before the
    // checks, or later tests would be answered by it.
    unsetenv("QV_ERROR_ANSWER");
    EXPECT_TRUE(g_ErrorsStopped);
    EXPECT_EQ(Error_PendingRoomCode(), kErrorStopRoomCode);
}

TEST_F(ErrorTest, CopyAndClearKeepTheDialogOpen) {
    // Static so that the hooks, lambdas without captures, can reach them; they are therefore
    // refilled by hand on each run.
    static std::vector<int> answers;
    static std::vector<std::string> shown, copied;
    // One answer is used up per showing, so the list must end with one that closes the dialog: a
    // further showing would read the front of an empty vector.
    answers = {eErrorCopy, eErrorClear, eErrorCopy, eErrorIgnore};
    shown.clear();
    copied.clear();
    g_ErrorHooks.dialog = [](const char* text, bool) {
        shown.push_back(text);
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    g_ErrorHooks.copyText = [](const char* text) { copied.push_back(text); };
    CaptureStdout([] { ShowError("boom", false); });
    // Copy takes the text; after Clear the box shows one space and Copy takes nothing.
    std::string text = BuildErrorDialogText("boom");
    EXPECT_EQ(shown, (std::vector<std::string>{text, text, " ", " "}));
    EXPECT_EQ(copied, (std::vector<std::string>{text}));
    EXPECT_FALSE(g_ErrorsStopped); // Ignore went on
}

TEST_F(ErrorTest, HeadlessAnswersAreTakenInTurnTheLastRepeating) {
    setenv("QV_ERROR_ANSWER", "copy, ignore", 1);
    std::string err;
    CaptureStdout([&] { err = CaptureStderr([] { ShowError("one", false); ShowError("two", false); }); });
    unsetenv("QV_ERROR_ANSWER");
    // The first error takes copy, which shows it again, and then ignore; the second finds the list
    // at its end and reuses ignore. That makes three showings for two errors.
    EXPECT_EQ(err, "Code Error: one\nCode Error: one\nCode Error: two\n");
    EXPECT_FALSE(g_ErrorsStopped);
}

TEST_F(ErrorTest, IgnoreOfferedOnlyForNonFatalErrors) {
    DialogSpy::calls.clear();
    DialogSpy::answer = eErrorIgnore;
    g_ErrorHooks.dialog = DialogSpy::Show;
    CaptureStdout([] {
        ShowError("soft", false);
        g_EveryErrorFatal = true; // option: every error is fatal
        // Passed as non-fatal, but the option overrides that: Ignore is not offered, and the spy's
        // answer of Ignore does not keep the game going.
        ShowError("hard", false);
    });
    ASSERT_EQ(DialogSpy::calls.size(), 2u);
    EXPECT_TRUE(DialogSpy::calls[0].second);
    EXPECT_EQ(DialogSpy::calls[0].first, BuildErrorDialogText("soft"));
    EXPECT_FALSE(DialogSpy::calls[1].second);
    EXPECT_TRUE(g_ErrorsStopped);
}

TEST_F(ErrorTest, FatalErrorStopsTheGameAndSilencesLaterReports) {
    static int stopCode = 0;
    // The initializer above runs only once per process, so a repeated run needs this assignment.
    stopCode = 0;
    g_CommandLine.errorDisplay = 0;
    g_ErrorHooks.stopGame = [](int code) { stopCode = code; };
    CaptureStdout([] { ShowError("fatal one", true); });
    EXPECT_EQ(stopCode, -400);
    // Once a fatal error has been reported, later ones print nothing and leave the last error's
    // text alone, whichever function raises them.
    std::string out = CaptureStdout([] {
        ShowError("later", false);
        ReportRuntimeError("later still", true);
    });
    EXPECT_EQ(out, "");
    EXPECT_STREQ(g_LastError, "fatal one");
}

namespace {

// Debug block of one entry at offset 0 with the given source position.
struct OneEntry {
    // The position fills bytes 4 to 7 and the first four stay 0. The block points into this
    // object's own array, so a copy would still refer to the original's bytes.
    explicit OneEntry(int position) {
        WriteU32(raw + 4, static_cast<uint32_t>(position));
        block.data = raw;
        block.size = 8;
    }
    // Zeroed before the constructor's body runs, although declared after it, so the position
    // written there survives.
    uint8_t raw[8] = {};
    VMBuffer block;
};

OneEntry g_scriptDebug(10); // inside line 2 of the script source
OneEntry g_objectDebug(0);

void FillEvent(ErrorEventContext* e) {
    e->eventType = 3;
    // Counted from 0: it would print as action number 3 if no object frame on the stack supplied a
    // number.
    e->actionIndex = 2;
    e->eventName = "Step Event";
    e->objectName = "obj_player";
}

void FillStack(ErrorCallStack* s) {
    s->running = true;
    s->current = {"qvl_Script_scr_move", &g_scriptDebug.block, "x = 1;\r\ny = z;\r\n", 8};
    // The last caller has neither debug block nor source, so the report prints its bare name,
    // without a line number or text.
    s->callers = {{"qvl_Object_obj_player_Step_12", &g_objectDebug.block, "scr_move();", 4},
                  {"qvl_Room_start", nullptr, nullptr, 0}};
}

} // namespace

TEST_F(ErrorTest, RuntimeReportWithCallStackAndVariableDumps) {
    g_ErrorHooks.dialog = DialogSpy::Show;
    g_ErrorHooks.eventContext = FillEvent;
    g_ErrorHooks.callStack = FillStack;
    // The self list is empty and its heading is left out of the output; the local and global lists
    // each report one variable.
    g_ErrorHooks.variableCount = [](ErrorVariableList which) { return which == eErrVarsSelf ? 0 : 1; };
    g_ErrorHooks.dumpVariables = [](ErrorVariableList which, tagIConsole* c) {
        c->Output("%s(100000) = 1\n", which == eErrVarsLocal ? "i" : "lives");
    };
    std::string out = CaptureStdout([] { ReportRuntimeError("Variable not set", true); });

    // The object's code name ends in 12: that is the action number, not the context's 3.
    std::string report = Rule('#') +
                         "FATAL ERROR in\naction number 12\nof Step Event\nfor object obj_player:\n\n\n"
                         "Variable not set\n"
                         " at qvl_Script_scr_move (line 2) - y = z;\n" +
                         Rule('#') + Rule('-') +
                         "stack frame is\nqvl_Script_scr_move (line 2)\n"
                         "called from - qvl_Object_obj_player_Step_12 (line 1) - scr_move();\n"
                         "qvl_Room_start\n";
    EXPECT_EQ(out, "ERROR!!! :: " + report + "\n" + Rule('-') + "Local Variables : \ni(100000) = 1\n" +
                       Rule('-') + "Global Variables : \nlives(100000) = 1\n");
    // The kept text is the report alone, without the variable dumps that follow it on stdout.
    EXPECT_STREQ(g_LastError, report.c_str());
}

TEST_F(ErrorTest, RuntimeReportHeads) {
    struct Case {
        ErrorEventContext event;
        bool fatal;
        std::string head;
    };
    // Its actionIndex is left at the default, which prints as action number 1.
    ErrorEventContext timeline;
    timeline.eventType = 100000;
    timeline.eventNumber = 30;
    timeline.timelineName = "tl_intro";
    ErrorEventContext shader;
    shader.shaderCompilation = true;
    shader.fragmentShader = true;
    shader.shaderName = "sh_glow";
    // Room creation code runs outside any event (type -1): its head names the room, not a shader.
    ErrorEventContext roomCode;
    roomCode.eventType = -1;
    roomCode.roomName = "rm_start";
    ErrorEventContext instanceCode = roomCode;
    instanceCode.instanceId = 100004;
    // The fatal case has to stay last, since a fatal error silences the reports after it.
    const Case cases[] = {
        {timeline, false, "ERROR in\naction number 1\nat time step30\nof time line tl_intro:\n\n\nmsg"},
        {roomCode, false, "ERROR in\nthe creation code\nof room rm_start:\n\n\nmsg"},
        {instanceCode, false, "ERROR in\nthe creation code\nof instance 100004\nin room rm_start:\n\n\nmsg"},
        {shader, true, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nmsg\n"},
    };
    g_CommandLine.errorDisplay = 0;
    // Static so that the hook, which captures nothing, can hand out the case being run.
    static ErrorEventContext current;
    g_ErrorHooks.eventContext = [](ErrorEventContext* e) { *e = current; };
    for (const Case& c : cases) {
        current = c.event;
        std::string out = CaptureStdout([&] { ReportRuntimeError("msg", c.fatal); });
        EXPECT_EQ(out, "ERROR!!! :: " + Rule('#') + c.head + "\n" + Rule('#') + "\n");
    }
}

TEST_F(ErrorTest, FatalRuntimeErrorEndsTheProcessWithAFailureCode) {
    // The block runs in a child process, so ending it leaves this one alive, with its error flags
    // untouched for the checks below. The pattern is matched against the child's stderr.
    EXPECT_EXIT(
        {
            Code_Error_Init();
            Script_Fatal("trying to index variable that is not an array");
        },
        testing::ExitedWithCode(kFatalErrorExitCode), "Code Error: #+\nFATAL ERROR in");
    // While the debugger evaluates a watch expression the error only raises the flag.
    g_WatchEvaluation = true;
    Code_Error_Fatal("watch");
    EXPECT_TRUE(g_ErrorRaised);
    // No text was recorded, neither by the watch error nor by the child's fatal one.
    EXPECT_EQ(g_LastError, nullptr);
}
