#include "platform/process_end.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

namespace {

// What the middle process found, as its exit code.
enum Finding {
    kAllWell = 0,
    kNoHelper = 10,
    kHelperHoldsFiles,
    kHelperTakesSignals,
    kWrongCode,
    kOutputLost,
    kHelperFailed,
    kHelperStayed,
};

// The helper's open files: only the handle on the process it waits for may remain.
bool HoldsOnlyItsWaitHandle(int helper) {
    std::string folder = "/proc/" + std::to_string(helper) + "/fd";
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    bool clean = true;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[256] = {};
        ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target) != "anon_inode:[pidfd]") clean = false;
    }
    closedir(d);
    return clean;
}

// Interrupt, termination and a crash signal all stay blocked in the helper.
bool BlocksSignals(int helper) {
    std::ifstream status("/proc/" + std::to_string(helper) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        for (int signal : {SIGINT, SIGTERM, SIGSEGV, SIGPIPE})
            if (!(mask & (1ull << (signal - 1)))) return false;
        return true;
    }
    return false;
}

int Check() {
    // The ending process and its helper come back here: this process adopts orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L);
    int output[2], helperId[2], go[2];
    if (pipe(output) != 0 || pipe(helperId) != 0 || pipe(go) != 0) return kNoHelper;
    pid_t game = fork();
    if (game == 0) {
        close(output[0]);
        close(helperId[0]);
        close(go[1]);
        if (write(output[1], "last words", 10) != 10) _exit(1);
        int helper = Process_HoldMemoryPastEnd();
        if (write(helperId[1], &helper, sizeof helper) != sizeof helper) _exit(1);
        char c;
        (void)!read(go[0], &c, 1); // until the checks below are done
        _exit(7);
    }
    close(output[1]);
    close(helperId[1]);
    close(go[0]);
    int helper = -1;
    if (read(helperId[0], &helper, sizeof helper) != sizeof helper || helper <= 0) return kNoHelper;
    // While the process still runs, its helper already holds none of its files.
    if (!HoldsOnlyItsWaitHandle(helper)) return kHelperHoldsFiles;
    if (!BlocksSignals(helper)) return kHelperTakesSignals;
    close(go[1]);
    int status = 0;
    if (waitpid(game, &status, 0) != game || !WIFEXITED(status) || WEXITSTATUS(status) != 7) return kWrongCode;
    // The reader gets everything, then the end of file.
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    if (got != "last words") return kOutputLost;
    // The helper ends by itself once the process has, and cleanly.
    if (waitpid(helper, &status, 0) != helper || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return kHelperFailed;
    if (waitpid(-1, &status, WNOHANG) != -1) return kHelperStayed;
    return kAllWell;
}

// The helper that holds an ending process's memory holds nothing else (no file, no signal handler), and
// the process is seen ending with its code and its whole output, the helper going right after it.
TEST(ProcessEnd, HelperHoldsOnlyTheMemoryAndFollowsTheProcess) {
    pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        alarm(30); // a hang fails the test instead of stopping the run
        _exit(Check());
    }
    int status = 0;
    ASSERT_EQ(waitpid(middle, &status, 0), middle);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kAllWell);
}

// The whole end: code and output as with _exit.
TEST(ProcessEnd, EndNowEndsWithTheCode) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    pid_t game = fork();
    ASSERT_GE(game, 0);
    if (game == 0) {
        close(output[0]);
        if (write(output[1], "bye", 3) != 3) _exit(1);
        Process_EndNow(3);
    }
    close(output[1]);
    int status = 0;
    ASSERT_EQ(waitpid(game, &status, 0), game);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    char buffer[8] = {};
    EXPECT_EQ(read(output[0], buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "bye");
    EXPECT_EQ(read(output[0], buffer, sizeof buffer), 0);
    close(output[0]);
}

} // namespace
