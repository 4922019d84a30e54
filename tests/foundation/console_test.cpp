#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "foundation/console.h"
#include "foundation/memory.h"
#include "test_support.h"

namespace {

// Points the console log options at files for the life of one test.
struct LogFiles {
    explicit LogFiles(const std::string& output, const std::string& debugOutput) {
        g_ConsoleLog.output = !output.empty();
        g_ConsoleLog.outputFile = QV_STRDUP(output.c_str());
        g_ConsoleLog.debugOutput = !debugOutput.empty();
        g_ConsoleLog.debugOutputFile = QV_STRDUP(debugOutput.c_str());
    }
    ~LogFiles() {
        MemoryManager::Free(g_ConsoleLog.outputFile);
        MemoryManager::Free(g_ConsoleLog.debugOutputFile);
        g_ConsoleLog = ConsoleLogOptions{};
    }
};

} // namespace

TEST(Console, NullFormatPrintsNothing) {
    EXPECT_EQ(CaptureStdout([] { g_MainConsole->Output(nullptr); }), "");
}

TEST(Console, EachConsoleAppendsToItsOwnLogFile) {
    ScratchDir dir;
    std::string out = dir.file("out.log"), dbg = dir.file("debug.log");
    WriteFileText(out, "earlier\n");
    LogFiles logs(out, dbg);
    std::string printed = CaptureStdout([] {
        g_MainConsole->Output("main %d\n", 1);
        g_SecondConsole->Output("second %s\n", "two");
    });
    EXPECT_EQ(printed, "main 1\nsecond two\n");
    EXPECT_EQ(ReadFileText(out), "earlier\nsecond two\n");
    EXPECT_EQ(ReadFileText(dbg), "main 1\n");
}

TEST(Console, LongLinesReachStdoutWholeAndTheLogCut) {
    ScratchDir dir;
    LogFiles logs("", dir.file("debug.log"));
    std::string line(5000, 'x');
    std::string printed = CaptureStdout([&] { g_MainConsole->Output("%s", line.c_str()); });
    EXPECT_EQ(printed.size(), 5000u);
    EXPECT_EQ(ReadFileText(dir.file("debug.log")).size(), 4095u);
}

TEST(Console, UnopenableLogFileStillPrints) {
    LogFiles logs("/nonexistent-dir/x.log", "");
    EXPECT_EQ(CaptureStdout([] { g_SecondConsole->Output("still\n"); }), "still\n");
}

TEST(Console, HeldLinesLeaveTogetherUntilAnErrorEndsTheHold) {
    // What has reached standard output's file, without flushing anything. The lines have no line
    // ends, so that a terminal's line buffering cannot flush them either.
    auto written = [] {
        struct stat st{};
        fstat(1, &st);
        return static_cast<long>(st.st_size);
    };
    long early = -1, heldAfterEnd = -1, afterEnd = -1, afterSecondHold = -1;
    std::string printed = CaptureStdout([&] {
        {
            ConsoleFlushHold hold;
            g_MainConsole->Output("one");
            early = written(); // held
            Console_EndHolds();
            heldAfterEnd = written(); // the held line left with the end
            g_MainConsole->Output("two");
            afterEnd = written(); // and every line after it leaves at once
        }
        ConsoleFlushHold again; // a new hold holds again
        g_MainConsole->Output("three");
        afterSecondHold = written();
    });
    EXPECT_EQ(printed, "onetwothree");
    EXPECT_EQ(early, 0);
    EXPECT_EQ(heldAfterEnd, 3);
    EXPECT_EQ(afterEnd, 6);
    EXPECT_EQ(afterSecondHold, 6);

    // Without a hold, Console_EndHolds changes nothing and each line leaves at once.
    long plain = -1;
    EXPECT_EQ(CaptureStdout([&] {
                  Console_EndHolds();
                  g_MainConsole->Output("four");
                  plain = written();
              }),
              "four");
    EXPECT_EQ(plain, 4);
}

TEST(ErrStreamConsole, CollectsLargeOutputInOrder) {
    TErrStreamConsole console;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        std::string piece(999, static_cast<char>('a' + i % 26));
        piece += '\n';
        console.Output("%s", piece.c_str());
        expected += piece;
    }
    EXPECT_EQ(std::string(console.Text()), expected);
}
