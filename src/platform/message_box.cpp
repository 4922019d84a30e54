#include "platform/message_box.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "platform/signals.h"

namespace {
MessageBoxHook g_hook = nullptr;

// The thread whose box is opening, while g_boxesOpening is above 0.
std::atomic<int> g_boxesOpening{0};
pthread_t g_boxThread;

// In the child, fork's only thread is the one that called it.
void OnForkChild() {
    if (g_boxesOpening.load() > 0 && pthread_equal(pthread_self(), g_boxThread)) Signals_LeaveEngine();
}
} // namespace

int Platform_MessageBox(const char* caption, const char* text) {
    if (g_hook) return g_hook(caption, text);
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    return 1;
}

void Platform_SetMessageBoxHook(MessageBoxHook hook) { g_hook = hook; }

BoxProcessScope::BoxProcessScope() {
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, OnForkChild);
    if (g_boxesOpening.load() == 0) g_boxThread = pthread_self();
    g_boxesOpening.fetch_add(1);
}

BoxProcessScope::~BoxProcessScope() { g_boxesOpening.fetch_sub(1); }
