// Modal message boxes. Until a window layer installs its own box, text goes to standard error as
// "caption: text" and the box answers at once.
#pragma once

// Returns the box's answer (1 for OK).
int Platform_MessageBox(const char* caption, const char* text);

// The window layer replaces the headless form with a real box.
using MessageBoxHook = int (*)(const char* caption, const char* text);
void Platform_SetMessageBoxHook(MessageBoxHook hook);
