// The end of a process that leaves its memory to the system.
#pragma once

// Ends the process at once with code, as _exit does. Whoever waits for it (a shell, a launcher) sees it
// gone before the kernel has released its address space: with the graphics driver and its compiler
// mapped, that release is several milliseconds of page-table work. A helper that shares the address
// space and nothing else (no open files, every signal blocked) holds it, and the release happens when
// the helper ends, right after this process. Without the helper (the system refuses it) this is a
// plain _exit. Only for a process whose memory is not freed by hand first: nothing may run after it.
[[noreturn]] void Process_EndNow(int code);

// The first half of Process_EndNow: starts the helper and returns its process id once it holds no file,
// or -1 when the system refuses it. Every signal stays blocked in the calling thread; nothing but the
// end of the process should follow.
int Process_HoldMemoryPastEnd();
