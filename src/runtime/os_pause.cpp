#include "runtime/os_pause.h"

#include "foundation/console.h"

namespace {
bool g_pending = false;
bool g_thisStep = false;
} // namespace

void OSPause_Post() { g_pending = true; }

void OSPause_Update() {
    if (g_pending) {
        g_MainConsole->Output("Pause event has been registered for this frame\n");
        g_thisStep = true;
        g_pending = false;
    } else if (g_thisStep) {
        g_MainConsole->Output("Pause event has been unregistered\n");
        g_thisStep = false;
    }
}

bool OSPause_ThisStep() { return g_thisStep; }

void OSPause_ClearState() { g_pending = g_thisStep = false; }
