/*
 * Times nested pieces of work and keeps them as a tree of call paths, for a debugger or a text
 * report. FrameBegin decides whether sampling runs; while it does, Enter walks down the tree and
 * pushes a sample, and Leave pops it and adds the elapsed time to its node. FrameEnd closes the
 * frame's sums, then appends a stream record or dumps on an interval. All of it shares g_prof,
 * whose overhead field is subtracted from clock readings so that the profiler's own cost stays out
 * of the results.
 */
#include "services/profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "data/buffer.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/file_write.h"
#include "foundation/load_save.h"
#include "foundation/profile.h"
#include "foundation/timing.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/vm.h"

// The position is the stage's index: kStageDoAStep is 21 and finds "DoAStep" here, so reordering
// the names mislabels the report.
const char* const kProfileStageNames[kProfileStageCount] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame"};

namespace {

const char* const kPlatformNames[16] = {"Win32",   "MacOSX", "PSP",           "iOS",  "Android", "Symbian",
                                        "Linux",   "WindowsPhone", "Tizen", "Windows8Native", "WiiU",
                                        "3DS",     "PSVita", "BB10",          "PS4",  "XboxOne"};
// The platform number the engine reports to games (os_type): the one its games were made for.
constexpr int kPlatformType = 0;

constexpr size_t kStackStart = 10, kNodesStart = 128, kStreamStart = 32768;

struct Sample {
    uint64_t kindIndex; // index in the high half, kind in the low half
    uint64_t node;
    uint64_t start; // on the overhead-corrected clock
};

// The fields are reset together by assigning a fresh Profiler. active lasts from Init to Shutdown,
// while enabled and paused are switches that FrameBegin turns into g_ProfilerSampling, the flag
// that the frame and step routines test.
struct Profiler {
    uint64_t overhead = 0;
    std::vector<Sample> stack;
    std::vector<ProfileNode> nodes;
    bool active = false, enabled = false, paused = false, inFrame = false, stream = false, dumpRequested = false;
    std::string dumpFile;
    uint64_t lastDump = 0;
    std::unordered_map<int, std::string> codeNames;
    bool codeNamesBuilt = false;
    int interval = 0;
    uint32_t frameCount = 0;
    int builtinCount = 0, codeCount = 0;
    // Microseconds. A frameStart of 0 means that no measured frame came directly before, so no gap
    // is added for it.
    uint64_t frameStart = 0, frameTotal = 0, betweenFrames = 0;
    uint64_t stepStart = 0, stepTotal = 0;
    uint32_t lastStep = 0;
    uint64_t dialogOpened = 0; // when the modal dialog now open opened (0: none)
    bool stepOpen = false;
    size_t stepDepth = 0; // the stack's size with the step entered
    // Index of the node on top of the stack, or 0, the root, when the stack is empty.
    int32_t current = 0;
    std::vector<uint32_t> streamWords;
};

Profiler g_prof;
uint64_t (*g_clock)() = nullptr;

uint64_t ProfilerNow() { return g_clock ? g_clock() : Timing_Time(); }

// Kind 6 with index 21 gives 0x60000015. Index bits above the low 28 are cut off so that they
// cannot change the kind.
uint32_t Key(int kind, int index) {
    return (static_cast<uint32_t>(kind) << 28) | (static_cast<uint32_t>(index) & 0x0FFFFFFF);
}
int KindOf(uint32_t key) { return static_cast<int>(key >> 28); }
int IndexOf(uint32_t key) { return static_cast<int>(key & 0x0FFFFFFF); }
// Decimal form for the debugger: kind 6, index 21 becomes 600021.
uint32_t StreamKey(uint32_t key) { return static_cast<uint32_t>(KindOf(key)) * 100000u + static_cast<uint32_t>(IndexOf(key)); }

void AddRoot() {
    g_prof.nodes.clear();
    g_prof.nodes.push_back(ProfileNode{});
    g_prof.current = 0;
}

// Walks the parent's child list, so the cost grows with the number of different children. A new
// node goes to the end, which keeps siblings in the order they were first entered. Links are
// indices because push_back may move the nodes; a reference held across this call could dangle.
int32_t FindOrAddChild(int32_t parent, uint32_t key) {
    int32_t last = -1;
    for (int32_t i = g_prof.nodes[parent].firstChild; i >= 0; i = g_prof.nodes[i].nextSibling) {
        if (g_prof.nodes[i].key == key) return i;
        last = i;
    }
    auto added = static_cast<int32_t>(g_prof.nodes.size());
    ProfileNode node;
    node.key = key;
    g_prof.nodes.push_back(node);
    if (last < 0)
        g_prof.nodes[parent].firstChild = added;
    else
        g_prof.nodes[last].nextSibling = added;
    return added;
}

void SetSampling(bool on) { g_ProfilerSampling = on ? 1 : 0; }

template <typename T> void Put(IBuffer* buffer, T value) { buffer->WriteBytes(&value, 1, sizeof value); }

const std::string& CodeName(int index) {
    static const std::string none;
    auto it = g_prof.codeNames.find(index);
    return it == g_prof.codeNames.end() ? none : it->second;
}

// Stages are bracketed to set them apart from functions and code. A key without a known name still
// gets a row, as "<?>".
std::string EntryName(uint32_t key) {
    int kind = KindOf(key), index = IndexOf(key);
    if (kind == kProfileStage && index < kProfileStageCount) return std::string("[") + kProfileStageNames[index] + "]";
    if (kind == kProfileCode && !CodeName(index).empty()) return CodeName(index);
    if (kind == kProfileBuiltin)
        if (BuiltinFunctionRow* row = Builtin_Row(index)) return row->name;
    return "<?>";
}

// Adds one line and its newline to the text; anything past 1022 characters is cut off.
void Line(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(std::string* out, const char* format, ...) {
    char text[1023];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *out += text;
    *out += '\n';
}

} // namespace

void Profiler_SetClockForTest(uint64_t (*now)()) { g_clock = now; }

// The pointers lead into the live state, so what they show changes with the next profiler call.
ProfilerView Profiler_View() {
    const Profiler& p = g_prof;
    return ProfilerView{p.active, p.enabled,    p.paused,      p.inFrame,     p.stream,
                        p.dumpRequested, p.frameCount, &p.nodes, &p.streamWords, &p.dumpFile};
}

// Starts from a clean state, dropping an earlier run's data. Sampling itself begins at the next
// FrameBegin, and in stream mode only after Profiler_SetEnabled(true).
void Profiler_Init(const char* fileName, int interval) {
    Profiler_Shutdown();
    Profiler& p = g_prof;
    p.dumpRequested = fileName != nullptr;
    p.active = true;
    p.stream = fileName == nullptr;
    p.interval = interval;
    p.builtinCount = Builtin_Count();
    p.codeCount = Code_Count();
    p.stack.reserve(kStackStart);
    p.nodes.reserve(kNodesStart);
    AddRoot();
    // The call sites reach the profiler only through these, and only once sampling is set.
    g_ProfilerHooks.enter = Profiler_Enter;
    g_ProfilerHooks.leave = Profiler_Leave;
    g_VMProfiler.enter = Profiler_Enter;
    g_VMProfiler.leave = Profiler_Leave;
    g_VMProfiler.setPaused = Profiler_SetPaused;
    if (p.stream) p.streamWords.reserve(kStreamStart);
    if (p.dumpRequested) {
        p.enabled = true;
        // A name with a folder part is used as given and its folders are not created; a bare name
        // is mapped and gets its parent folders.
        if (std::strchr(fileName, '/') || std::strchr(fileName, '\\')) {
            p.dumpFile = fileName;
        } else {
            char mapped[1024];
            LoadSave_MapWritePath(mapped, sizeof mapped, fileName);
            p.dumpFile = mapped;
            if (*mapped) LoadSave_CreateParentFolders(mapped);
        }
    }
}

// The time spent in here is added to overhead before start is taken, so neither this piece nor the
// ones around it pay for it. Entered from 100 to 103 with overhead 0, the piece starts at 100 with
// overhead 3. A child entered from 110 to 112 raises overhead to 5 and starts at 107; left at 120
// it took 120 - 5 - 107 = 8. The outer piece, left at 130, took 130 - 5 - 100 = 25.
void Profiler_Enter(int kind, int index) {
    Profiler& p = g_prof;
    uint64_t begin = ProfilerNow();
    int32_t node = FindOrAddChild(p.current, Key(kind, index));
    p.current = node;
    uint64_t kindIndex = (static_cast<uint64_t>(static_cast<uint32_t>(index)) << 32) | static_cast<uint32_t>(kind);
    p.stack.push_back(Sample{kindIndex, static_cast<uint64_t>(node), 0});
    uint64_t end = ProfilerNow();
    p.overhead += end - begin;
    p.stack.back().start = end - p.overhead;
}

void Profiler_Leave() {
    Profiler& p = g_prof;
    // Unpaired (sampling turned on inside an open piece): nothing to close.
    if (p.stack.empty()) return;
    uint64_t now = ProfilerNow();
    Sample s = p.stack.back();
    p.stack.pop_back();
    auto elapsed = static_cast<uint32_t>(now - p.overhead - s.start);
    ProfileNode& node = p.nodes[static_cast<size_t>(s.node)];
    // The time includes the children's, since they ran between this piece's Enter and Leave.
    node.calls++;
    node.total += elapsed;
    node.frameUs += elapsed;
    p.current = p.stack.empty() ? 0 : static_cast<int32_t>(p.stack.back().node);
}

void Profiler_FrameBegin() {
    Profiler& p = g_prof;
    if (!p.active) return;
    // The switches take effect for a whole frame here. Clearing frameStart keeps the pause out of
    // betweenFrames when measuring resumes.
    if (!p.enabled || p.paused) {
        SetSampling(false);
        p.frameStart = 0;
        return;
    }
    SetSampling(true);
    p.inFrame = true;
    // Samples left open by the previous frame are dropped uncounted, and overhead restarts with
    // them because their start times depended on it.
    p.overhead = 0;
    p.stack.clear();
    p.current = 0;
    uint64_t now = ProfilerNow();
    // Runs from one frame's begin to the next one's, so the frame itself is part of it.
    if (p.frameStart != 0) p.betweenFrames += now - p.frameStart;
    p.frameStart = now;
}

void Profiler_FrameEnd() {
    Profiler& p = g_prof;
    p.inFrame = false;
    // A frame whose sampling was switched off midway is not counted at all.
    if (!g_ProfilerSampling) return;
    p.frameCount++;
    uint64_t now = ProfilerNow();
    uint64_t frame = now - p.frameStart - p.overhead;
    p.frameTotal += frame;
    // One record per frame: frame time, step time, node count, then three words for each node,
    // root included. With only the root there are no node words.
    if (p.stream) {
        uint32_t n = static_cast<uint32_t>(p.nodes.size());
        p.streamWords.push_back(static_cast<uint32_t>(frame));
        p.streamWords.push_back(p.lastStep);
        p.streamWords.push_back(n);
        if (n > 1)
            for (ProfileNode& node : p.nodes) {
                p.streamWords.push_back(StreamKey(node.key));
                p.streamWords.push_back(node.frameUs);
                node.frameUs = 0;
                // Both links share a word, first child in the low half. First child 5 with no
                // sibling (-1) gives 0xFFFF0005.
                p.streamWords.push_back((static_cast<uint32_t>(node.firstChild) & 0xFFFF) |
                                        (static_cast<uint32_t>(node.nextSibling) << 16));
            }
    }
    if (p.dumpRequested && p.interval > 0) {
        // The first counted frame only sets the reference time. With an interval of 5, a dump
        // follows at the first frame end more than 5000000 microseconds later.
        if (p.frameCount == 1 || p.lastDump == 0) {
            p.lastDump = now;
        } else if (now - p.lastDump > static_cast<uint64_t>(p.interval) * 1000000u) {
            Profiler_Dump();
            p.lastDump = now;
        }
    }
}

void Profiler_StepBegin() {
    Profiler& p = g_prof;
    if (!g_ProfilerSampling) return;
    p.stepStart = ProfilerNow() - p.overhead;
    p.lastStep = 0;
    Profiler_Enter(kProfileStage, kStageDoAStep);
    p.stepOpen = true;
    // Taken after Enter, so the step's own sample is included; DumpAtExit unwinds down to this
    // size.
    p.stepDepth = p.stack.size();
}

void Profiler_StepEnd() {
    Profiler& p = g_prof;
    if (!g_ProfilerSampling) return;
    Profiler_Leave();
    p.stepOpen = false;
    uint64_t step = ProfilerNow() - p.overhead - p.stepStart;
    p.stepTotal += step;
    p.lastStep = static_cast<uint32_t>(step);
}

// Resuming does not restart sampling at once; the next FrameBegin does, so a frame is never
// measured from its middle.
void Profiler_SetPaused(bool paused) {
    g_prof.paused = paused;
    if (paused) SetSampling(false);
}

void Profiler_DialogOpened() { g_prof.dialogOpened = ProfilerNow(); }

// The dialog's time counts as the profiler's own: left out of the frame, the step and every open piece.
void Profiler_DialogClosed() {
    Profiler& p = g_prof;
    if (!p.dialogOpened) return;
    // One addition is enough, because each open piece, the step and the frame subtract overhead
    // when they end.
    p.overhead += ProfilerNow() - p.dialogOpened;
    p.dialogOpened = 0;
}

void Profiler_SetEnabled(bool enabled) {
    g_prof.enabled = enabled;
    if (!enabled) SetSampling(false);
}

// Keeps the mode, the switches and the stream words. A Leave for a piece that was open finds the
// stack empty and does nothing.
void Profiler_Reset() {
    Profiler& p = g_prof;
    p.frameCount = 0;
    p.frameTotal = p.stepTotal = p.betweenFrames = 0;
    p.stack.clear();
    AddRoot();
}

// A lone 0 means nothing to collect yet, and the data is kept for a later call. Otherwise times go
// out in milliseconds, followed by the tree, a stream flag and the raw stream words, and the
// collected data is then cleared.
void Profiler_WriteToBuffer(IBuffer* buffer) {
    Profiler& p = g_prof;
    if (p.inFrame || p.frameCount == 0) {
        Put<int32_t>(buffer, 0);
        return;
    }
    Put<int32_t>(buffer, static_cast<int32_t>(p.frameCount));
    Put<float>(buffer, static_cast<float>(static_cast<double>(p.frameTotal) / 1000.0));
    Put<float>(buffer, static_cast<float>(static_cast<double>(p.stepTotal) / 1000.0));
    Put<float>(buffer, static_cast<float>(static_cast<double>(p.betweenFrames) / 1000.0));
    auto n = static_cast<int32_t>(p.nodes.size());
    Put<int32_t>(buffer, n);
    if (n > 1)
        for (const ProfileNode& node : p.nodes) {
            Put<uint32_t>(buffer, StreamKey(node.key));
            Put<uint32_t>(buffer, static_cast<uint32_t>(node.calls));
            Put<uint32_t>(buffer, static_cast<uint32_t>(node.total));
            Put<int32_t>(buffer, node.firstChild);
            Put<int32_t>(buffer, node.nextSibling);
        }
    if (p.stream) {
        Put<uint32_t>(buffer, 1);
        if (!p.streamWords.empty())
            buffer->WriteBytes(p.streamWords.data(), static_cast<int>(p.streamWords.size()), 4);
        p.streamWords.clear();
    } else {
        Put<uint32_t>(buffer, 0);
    }
    Profiler_Reset();
}

void Profiler_Dump() {
    Profiler& p = g_prof;
    // The dump replaces an older one only whole: a full disk keeps the older dump.
    g_MainConsole->Output("Dumping profile data to %s\n", p.dumpFile.c_str());
    WholeFile file;
    if (!file.Open(p.dumpFile, false)) {
        g_MainConsole->Output("...FAILED to open file\n");
        return;
    }
    std::string text;
    std::string* f = &text;
    // Names are copied once, at the first dump, and the first name listed for an index wins.
    if (!p.codeNamesBuilt) {
        for (CCode* code = Code_ListHead(); code; code = code->m_pNext)
            if (code->m_codeIndex >= 0 && code->m_pName) p.codeNames.emplace(code->m_codeIndex, code->m_pName);
        p.codeNamesBuilt = true;
    }
    // One entry per piece, however many call paths reached it.
    struct Entry {
        uint32_t key;
        uint64_t calls, total;
    };
    std::vector<Entry> entries;
    std::unordered_map<uint32_t, size_t> byKey;
    // Starts at 1 to skip the root, whose key 0 would otherwise read as built-in 0.
    for (size_t i = 1; i < p.nodes.size(); ++i) {
        const ProfileNode& node = p.nodes[i];
        // entries.size() is the position a new entry is about to take; for a key already seen,
        // emplace leaves the stored position alone.
        auto [it, added] = byKey.emplace(node.key, entries.size());
        if (added)
            entries.push_back(Entry{node.key, node.calls, node.total});
        else {
            entries[it->second].calls += node.calls;
            entries[it->second].total += node.total;
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.total > b.total; });

    double frames = p.frameCount;
    double frameMs = static_cast<double>(p.frameTotal) * 0.001, stepMs = static_cast<double>(p.stepTotal) * 0.001;
    auto perFrame = [&](double v) { return frames > 0 ? v / frames : 0.0; };
    const char* platform = kPlatformType >= 0 && kPlatformType < 16 ? kPlatformNames[kPlatformType] : "?";
    Line(f, "%s (%s)\n", g_GamePath ? g_GamePath : "", platform);
    Line(f, "%-30s %d", "Frame Count:", static_cast<int>(p.frameCount));
    Line(f, "%-30s %d", "Frame total ms:", static_cast<int>(frameMs));
    Line(f, "%-30s %.2f", "Average frame time(ms):", perFrame(frameMs));
    Line(f, "%-30s %.2f", "Average step time(ms):", perFrame(stepMs));
    Line(f, "%s", "");
    Line(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Entry& e : entries) {
        auto total = static_cast<float>(e.total), calls = static_cast<float>(e.calls);
        // With 20 frames, 30000 microseconds and 60 calls, the row shows 1.500 ms per frame, 0.500
        // ms per call and 3.000 calls per frame.
        Line(f, "%-50s %-12.3f %-12.3f %.3f", EntryName(e.key).c_str(),
             static_cast<double>(static_cast<float>(perFrame(total)) * 0.001f),
             static_cast<double>(calls > 0 ? total / calls * 0.001f : 0.0f),
             static_cast<double>(static_cast<float>(perFrame(calls))));
    }
    file.Write(text.data(), text.size());
    file.Commit();
}

void Profiler_DumpAtExit() {
    Profiler& p = g_prof;
    if (!p.active || !p.dumpRequested || p.dumpFile.empty()) return;
    // A run that ends inside a frame (game_end in the step) has that frame counted too.
    if (p.inFrame && g_ProfilerSampling) {
        // Inner pieces close first, leaving the step's sample on top for StepEnd to pop. With the
        // step, a code run and a built-in open and stepDepth 1, two Leaves come before StepEnd.
        if (p.stepOpen) {
            while (p.stack.size() > p.stepDepth) Profiler_Leave();
            Profiler_StepEnd();
        }
        while (!p.stack.empty()) Profiler_Leave();
        Profiler_FrameEnd();
    }
    Profiler_Dump();
}

// Sampling goes off before the hooks are cleared, so that call sites stop using them first.
void Profiler_Shutdown() {
    SetSampling(false);
    g_prof = Profiler{};
    g_ProfilerHooks = ProfilerHooks{};
    g_VMProfiler = VMProfilerHooks{};
}
