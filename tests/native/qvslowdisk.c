/* A slow disk under the engine, loaded before it with LD_PRELOAD by the quit tests: a call on a path
   below the folder QVTEST_SLOW_FOLDER takes QVTEST_SLOW_MS milliseconds, and the file QVTEST_SLOW_MARK
   is made when the first such call begins. The call slowed is QVTEST_SLOW_CALL: "fsync" (the default,
   of a regular file) or "mkdir" (a folder made there: the work a saving built-in does before it
   writes). Any other call is the system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int CallSlowed(const char* call) {
    const char* slowed = getenv("QVTEST_SLOW_CALL");
    return strcmp(slowed && *slowed ? slowed : "fsync", call) == 0;
}

static int Below(const char* path) {
    const char* folder = getenv("QVTEST_SLOW_FOLDER");
    return folder && path && strncmp(path, folder, strlen(folder)) == 0;
}

static int Slowed(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return Below(path);
}

static void Slow(void) {
    const char* mark = getenv("QVTEST_SLOW_MARK");
    if (mark) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const char* ms = getenv("QVTEST_SLOW_MS");
    long left = ms ? atol(ms) : 0;
    struct timespec t = {left / 1000, (left % 1000) * 1000000};
    while (nanosleep(&t, &t) != 0) {
    }
}

int fsync(int fd) {
    static int (*real)(int) = NULL;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (CallSlowed("fsync") && Slowed(fd)) Slow();
    return real(fd);
}

int mkdir(const char* path, mode_t mode) {
    static int (*real)(const char*, mode_t) = NULL;
    if (!real) real = (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "mkdir");
    if (CallSlowed("mkdir") && Below(path)) Slow();
    return real(path, mode);
}
