/* A helper library of our own that the native-call tests load, as a game would load its own. Every
   function but qv_calls counts its calls; init and final print a mark on standard output. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int g_calls;
static char g_text[512];

static void Mark(const char* text) {
    ssize_t written = write(1, text, strlen(text));
    (void)written;
}

double qv_calls(void) { return g_calls; }

double add(double a, double b) {
    ++g_calls;
    return a + b;
}

/* Answers from one buffer, so a caller must copy before the next call. */
const char* echo(const char* text) {
    ++g_calls;
    snprintf(g_text, sizeof g_text, "%s", text ? text : "(null)");
    return g_text;
}

/* Weighted, so that arguments out of order show. */
double sum16(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8,
             double a9, double a10, double a11, double a12, double a13, double a14, double a15, double a16) {
    ++g_calls;
    return 1 * a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10 +
           11 * a11 + 12 * a12 + 13 * a13 + 14 * a14 + 15 * a15 + 16 * a16;
}

const char* mix4(double a, const char* b, double c, const char* d) {
    ++g_calls;
    snprintf(g_text, sizeof g_text, "%g|%s|%g|%s", a, b ? b : "(null)", c, d ? d : "(null)");
    return g_text;
}

const char* nothing(void) {
    ++g_calls;
    return NULL;
}

/* Renamed "_Add@16" after linking (see the build): exported only under the decorated name. */
double _Adalmv(double a, double b) {
    ++g_calls;
    return a + b + 1000;
}

/* Returns once the file exists: a call that keeps the game's main thread busy, deaf to the engine. */
double qv_wait_for_file(const char* path) {
    ++g_calls;
    while (path && access(path, F_OK) != 0) usleep(10000);
    return 1;
}

double qv_init(void) {
    Mark("qvtest: init\n");
    return 0;
}

double qv_final(void) {
    char text[64];
    snprintf(text, sizeof text, "qvtest: final calls=%d\n", g_calls);
    Mark(text);
    return 0;
}
