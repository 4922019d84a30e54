// Modal message boxes. Until a window layer installs its own box, text goes to standard error as
// "caption: text" and the box answers at once.
#pragma once

// Returns the box's answer (1 for OK).
int Platform_MessageBox(const char* caption, const char* text);

// The window layer replaces the headless form with a real box.
using MessageBoxHook = int (*)(const char* caption, const char* text);
void Platform_SetMessageBoxHook(MessageBoxHook hook);

// SDL shows a message box under X from a process it forks from the calling thread, which runs on
// without exec. While this lives around an SDL box call, that process gives up the engine's part as
// it starts (Signals_LeaveEngine): it is the engine's child and nothing more. Forks of other threads,
// and outside the scope, are left as they are.
class BoxProcessScope {
public:
    BoxProcessScope();
    ~BoxProcessScope();
    BoxProcessScope(const BoxProcessScope&) = delete;
    BoxProcessScope& operator=(const BoxProcessScope&) = delete;
};
