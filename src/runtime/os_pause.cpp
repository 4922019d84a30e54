/*
 * A pause mark in the run state raises a flag at the next update; the update after that lowers it,
 * unless a new mark has arrived and renews it.
 */
#include "runtime/os_pause.h"

#include "foundation/console.h"
#include "runtime/run_state.h"

namespace {
bool g_thisStep = false;
} // namespace

void OSPause_Update() {
    if (g_Run.osPausePending) {
        g_MainConsole->Output("Pause event has been registered for this frame\n");
        g_thisStep = true;
        g_Run.osPausePending = 0;
    } else if (g_thisStep) {
        g_MainConsole->Output("Pause event has been unregistered\n");
        g_thisStep = false;
    }
}

bool OSPause_ThisStep() { return g_thisStep; }

void OSPause_ClearState() {
    g_thisStep = false;
    g_Run.osPausePending = 0;
}
