/* A slow disk under the engine, loaded before it with LD_PRELOAD by the quit tests: an fsync of a
   regular file below the folder QVTEST_SLOW_FOLDER takes QVTEST_SLOW_MS milliseconds, and the file
   QVTEST_SLOW_MARK is made when the first such call begins. Any other call is the system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int Slowed(int fd) {
    const char* folder = getenv("QVTEST_SLOW_FOLDER");
    struct stat st;
    if (!folder || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return strncmp(path, folder, strlen(folder)) == 0;
}

int fsync(int fd) {
    static int (*real)(int) = NULL;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (Slowed(fd)) {
        const char* mark = getenv("QVTEST_SLOW_MARK");
        if (mark) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const char* ms = getenv("QVTEST_SLOW_MS");
        long left = ms ? atol(ms) : 0;
        struct timespec t = {left / 1000, (left % 1000) * 1000000};
        while (nanosleep(&t, &t) != 0) {
        }
    }
    return real(fd);
}
