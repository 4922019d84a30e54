// Pause events: the game window losing the focus to another program marks one (PostOSPauseEvent),
// and the platform services' step pump turns it into one step during which os_is_paused answers 1.
#pragma once

// Once per step: registers a pending event for this step, or ends the previous step's.
void OSPause_Update();
bool OSPause_ThisStep();
// Back to the start of a run (tests).
void OSPause_ClearState();
