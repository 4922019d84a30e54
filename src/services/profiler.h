// The profiler: a tree of call paths (built-in calls, code runs, engine stages) with call counts and
// microseconds, measured per frame. Two modes, chosen at the run's start: a record stream the
// debugger collects, or a text report written to a file (-profiledump <file> <seconds>).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IBuffer;

// Kinds of samples.
constexpr int kProfileBuiltin = 0, kProfileCode = 1, kProfileStage = 6;
constexpr int kProfileStageCount = 27;
// Engine stages (kind 6) opened by the profiler itself.
constexpr int kStageDoAStep = 21;
extern const char* const kProfileStageNames[kProfileStageCount];

struct ProfileNode {
    uint32_t key = 0; // kind in the top 4 bits, index in the low 28
    uint64_t calls = 0;
    uint64_t total = 0; // microseconds
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
    uint32_t frameUs = 0; // cleared each time the frame is streamed
};

// What tests read of the profiler's state.
struct ProfilerView {
    bool active, enabled, paused, inFrame, stream, dumpRequested;
    uint32_t frameCount;
    const std::vector<ProfileNode>* nodes;
    const std::vector<uint32_t>* streamWords;
    const std::string* dumpFile;
};
ProfilerView Profiler_View();

// fileName null: record-stream mode (the debugger's server runs). Else dump mode: the name is mapped
// into the save area unless it has a folder part; interval 0 dumps only at the end of the run.
void Profiler_Init(const char* fileName, int interval);
void Profiler_FrameBegin();
void Profiler_FrameEnd();
void Profiler_StepBegin();
void Profiler_StepEnd();
void Profiler_Enter(int kind, int index);
void Profiler_Leave();
void Profiler_SetPaused(bool paused);
void Profiler_SetEnabled(bool enabled);
// Around a modal dialog: the time it is open is not the game's.
void Profiler_DialogOpened();
void Profiler_DialogClosed();
// The debugger's profile data, then Profiler_Reset.
void Profiler_WriteToBuffer(IBuffer* buffer);
void Profiler_Reset();
void Profiler_Dump();
void Profiler_DumpAtExit();
void Profiler_Shutdown();

// The microsecond clock (null: Timing_Time).
void Profiler_SetClockForTest(uint64_t (*now)());
