#include "platform/process_end.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// What the middle process found, as its exit code.
enum Finding { kAllWell = 0, kWrongCode = 10, kOutputLost, kHelperStayed, kHelperFailed, kNoHelper };

int Check() {
    // The ending process and its helper come back here: this process adopts orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L);
    int output[2];
    if (pipe(output) != 0) return kNoHelper;
    pid_t game = fork();
    if (game == 0) {
        close(output[0]);
        if (write(output[1], "last words", 10) != 10) _exit(1);
        Process_EndNow(7);
    }
    close(output[1]);
    int status = 0;
    if (waitpid(game, &status, 0) != game || !WIFEXITED(status) || WEXITSTATUS(status) != 7) return kWrongCode;
    // The helper held no copy of the output: the reader gets everything, then the end of file.
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    if (got != "last words") return kOutputLost;
    // The helper ends by itself once the process has, and cleanly.
    pid_t helper = waitpid(-1, &status, 0);
    if (helper <= 0) return kNoHelper;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kHelperFailed;
    if (waitpid(-1, &status, WNOHANG) != -1) return kHelperStayed;
    return kAllWell;
}

// A process ended through the helper is seen ending with its code, its output complete, and the helper
// that held its memory goes right after it without anyone's help.
TEST(ProcessEnd, EndsWithItsCodeAndOutputAndTheHelperFollows) {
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

} // namespace
