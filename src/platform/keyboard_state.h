// The system's own view of the keyboard and mouse, outside the engine's per-step input state: the
// keys and buttons held at this moment and the Num Lock toggle, as SDL last heard of them.
#pragma once

// A Windows virtual-key code held right now (mouse buttons 1, 2, 4, 5, 6 included; the generic
// Shift, Control and Alt codes match either side).
bool Keyboard_KeyHeldNow(int virtualKey);
bool Keyboard_NumLockOn();
// Sets the toggle SDL reports; the key lights of the system are not touched.
void Keyboard_SetNumLock(bool on);
