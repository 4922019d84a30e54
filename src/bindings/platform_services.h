// The platform-service family's life outside its built-ins: what platforms post back to the game (push
// notifications, script callbacks), the per-step pump and the shutdown hook, and the player switch's
// launch state.
#pragma once

#include <cstdint>

#include "script/value.h"

// Push notifications a platform received. Nothing turns them into game events on this platform.
void QueuePushEvent(int flag, uint32_t data, const char* text);
int PushEvents_Count();
void Push_Process();
void PushEvents_Clear();

// Asks for script `script` to run with the arguments at the next step (any thread).
void PostScriptCallback(int script, int argc, const VMValue* args);
// Appends raw queue values, as a platform that posts them one at a time does.
void PostScriptCallbackValues(int count, const VMValue* values);
// Runs every queued request on the main thread; values that do not start a request are dropped.
void ProcessScriptCallbacks();

// Once per step before the begin-step events: the achievement cache, then the pause-event update.
void UpdateNuboFunctions();
// First of the subsystem shutdown: writes the achievement cache; drops what platforms posted.
void ShutdownNuboFunctions();

// The platform number this build reports (0, the desktop path games expect).
int Platform_GetType();
