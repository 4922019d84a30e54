#include "platform/message_box.h"

#include <cstdio>

namespace {
MessageBoxHook g_hook = nullptr;
}

int Platform_MessageBox(const char* caption, const char* text) {
    if (g_hook) return g_hook(caption, text);
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    return 1;
}

void Platform_SetMessageBoxHook(MessageBoxHook hook) { g_hook = hook; }
