#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "foundation/console.h"
#include "foundation/memory.h"
#include "platform/signals.h"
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

// Processor seconds a process has used so far.
double ProcessorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    long ticks = 0;
    // After the name: state is the 3rd field of the line, utime the 14th and stime the 15th.
    for (int k = 3; k <= 15 && fields >> field; ++k)
        if (k >= 14) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An output that hung up (a terminal whose window closed, a pipe whose reader left, seen with or
// without /proc) takes no more lines, before a quit request or after it: each line is dropped at once,
// and the console never spins waiting for room that will not come.
TEST(Console, AnOutputThatHungUpCostsNoProcessorTime) {
    enum class Output { Terminal, Pipe, PipeWithoutProc };
    for (Output kind : {Output::Terminal, Output::Pipe, Output::PipeWithoutProc}) {
        SCOPED_TRACE(static_cast<int>(kind));
        int out = -1;
        if (kind == Output::Terminal) {
            int master = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(master, 0);
            ASSERT_EQ(grantpt(master), 0);
            ASSERT_EQ(unlockpt(master), 0);
            out = open(ptsname(master), O_RDWR | O_NOCTTY);
            close(master); // the window closes
        } else {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            close(p[0]);
            out = p[1];
        }
        ASSERT_GE(out, 0);
        int done[2];
        ASSERT_EQ(pipe(done), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (kind == Output::PipeWithoutProc &&
                (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 umount2("/proc", MNT_DETACH) != 0))
                _exit(3); // no mount namespace here
            __fpurge(stdout); // the test program's own output is not the child's to write
            signal(SIGPIPE, SIG_IGN); // as the engine does
            dup2(out, 1);
            g_MainConsole->Output("a line for an output that hung up\n");
            g_QuitSignal = SIGTERM; // a quit request changes the console's waits
            g_MainConsole->Output("a line after the quit request\n");
            [[maybe_unused]] ssize_t n = write(done[1], "x", 1);
            for (;;) pause();
        }
        close(out);
        close(done[1]);
        pollfd p{done[0], POLLIN, 0};
        char said = 0;
        bool returned = poll(&p, 1, 1000) == 1 && read(done[0], &said, 1) == 1;
        const double used = ProcessorSeconds(pid);
        int status = 0;
        if (!returned && waitpid(pid, &status, WNOHANG) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            std::printf("not run here (no mount namespaces): a pipe whose reader left, without /proc\n");
            close(done[0]);
            continue;
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(done[0]);
        EXPECT_TRUE(returned) << "the console still writes a second after its output hung up";
        EXPECT_LT(used, 0.2) << "processor seconds in the second after the output hung up";
    }
}
