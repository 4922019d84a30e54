// What every layer uses to feed the profiler and the timing overlay, which live in services: the
// one-byte sampling flag, the sample hooks and the overlay's marker hooks. Each call site tests the
// flag (or the hook) first, so a profiler that is off costs one predictable branch and no call.
#pragma once

#include <cstdint>

// Set only inside a profiled frame (profiler enabled and not paused).
extern uint8_t g_ProfilerSampling;

// Kinds: 0 a built-in call (by row), 1 a code run (by code index), 6 an engine stage.
struct ProfilerHooks {
    void (*enter)(int kind, int index) = nullptr;
    void (*leave)() = nullptr;
};
extern ProfilerHooks g_ProfilerHooks;

inline void Profile_Enter(int kind, int index) {
    if (g_ProfilerSampling && g_ProfilerHooks.enter) g_ProfilerHooks.enter(kind, index);
}
inline void Profile_Leave() {
    if (g_ProfilerSampling && g_ProfilerHooks.leave) g_ProfilerHooks.leave();
}

// Brackets an engine stage (kind 6) with a sample while profiling is on.
class ProfileScope {
public:
    explicit ProfileScope(int index) : m_open(g_ProfilerSampling != 0) {
        if (m_open) Profile_Enter(6, index);
    }
    ~ProfileScope() {
        if (m_open) Profile_Leave();
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    bool m_open;
};

// The timing overlay's bars: a named, coloured stretch of the frame (0xAARRGGBB). Null hooks: no
// overlay.
struct TimingMarkHooks {
    void (*mark)(uint32_t colour, const char* name) = nullptr;
    void (*endMark)() = nullptr;
};
extern TimingMarkHooks g_TimingMarks;

inline void Timing_Mark(uint32_t colour, const char* name) {
    if (g_TimingMarks.mark) g_TimingMarks.mark(colour, name);
}
inline void Timing_EndMark() {
    if (g_TimingMarks.endMark) g_TimingMarks.endMark();
}

// The engine's marker names and colours.
constexpr uint32_t kMarkIOColour = 0xFF00FF00, kMarkUpdateColour = 0xFF0000FF, kMarkDrawColour = 0xFF00FFFF,
                   kMarkScrollColour = 0xFF008080, kMarkTextColour = 0x00FFFF00;

// Marks a stretch of the frame until the scope ends.
class TimingMarkScope {
public:
    TimingMarkScope(uint32_t colour, const char* name) { Timing_Mark(colour, name); }
    ~TimingMarkScope() { Timing_EndMark(); }
    TimingMarkScope(const TimingMarkScope&) = delete;
    TimingMarkScope& operator=(const TimingMarkScope&) = delete;
};
