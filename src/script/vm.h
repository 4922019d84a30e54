// The bytecode virtual machine: runs one piece of code to its end, with script calls kept as frames
// on its value stack.
//
// The value stack is one heap block reserved once and shared by nested runs (a built-in that runs
// script code starts the inner run below the outer run's stack pointer). Slots keep the widths the
// bytecode addresses them by: 8 bytes for reals and 64-bit integers, 4 for 32-bit integers, booleans
// and strings, 16 for values. A string slot holds a 32-bit handle into the string-slot table below.
// Slots need not be aligned: read and write them through the helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/profile.h"
#include "script/bytecode.h"
#include "script/code.h"
#include "script/value.h"

class CInstance;
class CVariableList;
class CCode;
class LocalFrame;
struct PreparedCode;
struct PreparedRecord;

struct VMContext {
    uint8_t* stackBase;
    uint8_t* codeBytes;
    uint8_t* framePointer;
    // What a script frame keeps of its caller, in the frame record's order: saved and restored as one
    // block.
    CInstance* self;
    CInstance* other;
    VMBuffer* code;
    // The script whose code runs (null for the run's own code): its name, source and line table are
    // read from it when a report, a trace, a step or the debugger asks (see VM_CodeInfo).
    CCode* record;
    LocalFrame* locals;
    int stackSize;
    int pc;
    int callDepth;
    int codeSize;

    // Kept by the loop: the stack pointer when the current instruction started (nested runs start
    // below it), the run's top mark, and frames really open (callDepth drops to 0 on a stopped run).
    uint8_t* sp;
    uint8_t* topMark;
    int framesOpen;
    int localsDepthAtStart;
    // The run's own code's name, source and line table.
    const char* runName;
    const char* runSource;
    VMBuffer* runDebugInfo;
    bool stopped;  // an error or an overflow ended the run early
    bool overflow; // the value stack or the nesting of runs ran out
    // A run stopped between instructions (a quit or a time limit seen at a branch, an overflow) keeps
    // where, so that the values its frames still hold on the stack can be given back.
    bool stoppedBetween;
    int stopPc;
};

// (instruction word, stack pointer, operand words, context) -> new stack pointer
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);

// The context of the innermost running code; null when none runs.
extern VMContext* g_CurrentContext;

void VM_Init();
void VM_Free();

void RunBytecode(const char* name, CInstance* self, CInstance* other, VMBuffer* code, VMValue* result,
                 VMBuffer* debugInfo, const char* source);
// RunBytecode of a code block's bytecode (under its name, with its debug information and source), the
// profiler told of it: false when the run raised an error, the result then failedText when one is given.
// The runners' whole work on the common path, in one call (one per script_execute).
bool RunCodeBytecode(CCode* code, CInstance* self, CInstance* other, VMValue* result,
                     const char* failedText = nullptr);
// As RunBytecode, with the locals of a frame that is paused inside code (a debugger's watch): the code
// reads and writes them, and they stay open.
void RunBytecodeWithLocals(const char* name, CInstance* self, CInstance* other, VMBuffer* code, VMValue* result,
                           LocalFrame* locals);
void InterpretLoop(VMContext* ctx, VMValue* result);
// The locals of code about to run (its cells taken for the block's layout); null when the cells ran out.
LocalFrame* VM_NewLocals(VMBuffer* code);
int VM_LocalsDepth();

// Run-time errors: reported as fatal and the process ends with a non-zero code; while the debugger
// evaluates a watch expression the run stops instead and the caller returns normally.
void VM_ErrorAt(VMContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VM_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

char* VM_StrDup(const char* text);

// The value stack or the nesting of runs ran out: shows the "Stack overflow..." box and stops the
// run; once the loop has ended the error is reported as fatal (outside watch evaluation).
void VM_StackOverflow(VMContext* ctx);
// Stops the run before the instruction at pc, with the stack as that instruction found it.
void VM_StopBetween(VMContext* ctx, int pc);
// A run stopped by an error in a watch (where the error returns) gives back the values on its stack as
// the failing instruction left them, by the widths the next instruction finds. An instruction that
// fails before it takes anything from the stack (one the verifier knows always fails has no next
// instruction) says so: VM_ErrorBefore in place of VM_ErrorAt for the word just fetched (ctx->pc past
// it), or VM_StoppedBefore with where it starts after VM_ErrorAt.
void VM_ErrorBefore(VMContext* ctx, uint32_t word, const char* message);
void VM_StoppedBefore(VMContext* ctx, int start);
// Ends the run when a report that stops code (g_CodeStopReports) came since stopsBefore was read.
void VM_StopAfterReport(VMContext* ctx, unsigned stopsBefore);

// The instruction handlers by opcode & 0x1F (the prepared code hands them what it does not do itself).
const VMHandler* VM_Handlers();

// A script call (script index, arguments on the stack) and a script's return, as their instructions
// run them with ctx->pc already past the instruction.
uint8_t* VM_CallScript(int index, int argc, uint8_t* sp, VMContext* ctx);
// A built-in call (id in the table's range, its arguments on the stack) as the call instruction makes it.
uint8_t* VM_CallBuiltin(int id, int argc, uint8_t* sp, VMContext* ctx);
uint8_t* VM_ReturnFromScript(uint32_t word, uint8_t* sp, VMContext* ctx);

// Fetches the instruction at the program counter, steps over it and its operand, and runs it.
uint8_t* VM_ExecuteAt(VMContext* ctx, uint8_t* sp);

// The name, source and line table of code running in ctx: the script record's (its current ones), or
// the run's own for null.
struct VMCodeInfo {
    VMBuffer* debugInfo;
    const char* source;
    const char* name;
};
VMCodeInfo VM_CodeInfo(const VMContext* ctx, const CCode* record);
inline VMCodeInfo VM_CodeInfo(const VMContext* ctx) { return VM_CodeInfo(ctx, ctx->record); }

// The script call stack of the running code, innermost first (error reports, debugger).
struct VMFrameView {
    int pc;
    int argCount;
    CInstance* self;
    CInstance* other;
    VMBuffer* code;
    VMBuffer* debugInfo;
    const char* source;
    const char* name;
    CVariableList* locals; // a view built for the visit (see Locals_View)
    const VMValue* args; // the caller's argument cells (at least argCount of them)
};
// Visits the frames of ctx from the innermost outwards, for at most its call depth; stops when the
// visitor answers false or at a frame without code.
template <typename Fn> void VM_ForEachFrame(const VMContext* ctx, Fn&& fn);

// --- limits ------------------------------------------------------------------------------------------

constexpr int kVMStackBytes = 4 << 20; // the whole value stack
// The bottom of the value stack is kept for a debugger's watch: a watch's outermost run starts at the
// top of this region and the game's runs never reach below it, so a watch evaluated while code is
// paused never writes over that code's values (and with-blocks, dropped by stack position, never mix).
constexpr int kVMWatchStackBytes = 16 << 10;
constexpr int kVMStackMargin = 1024;   // an instruction never starts closer than this to the base
constexpr int kVMMaxNestedRuns = 128;  // RunBytecode inside built-ins inside RunBytecode ...
constexpr int kVMPumpMask = 0xFFF;     // window messages every 4,096 branches
constexpr int kVMDebugInstructions = 20000;
constexpr uint64_t kVMDebugIntervalUs = 500000;
int VM_NestedRuns();

// --- hooks of neighbouring parts --------------------------------------------------------------------

// The remote debugger. Null entries mean no debugger.
struct VMDebuggerHooks {
    bool (*isConnected)() = nullptr;
    uint64_t (*lastUpdateTime)() = nullptr; // Timing_Time of its last update
    void (*update)() = nullptr;
    void (*pausedLoop)(VMContext* ctx) = nullptr; // runs until the debugger lets the game go on
};
extern VMDebuggerHooks g_VMDebugger;

// The profiler. enter and leave are called only while g_ProfilerSampling is set, and the profiler
// installs them before it ever sets it. Kinds: 0 a built-in (by id), 1 a script (by code index).
struct VMProfilerHooks {
    void (*enter)(int kind, int id) = nullptr;
    void (*leave)() = nullptr;
    void (*setPaused)(bool paused) = nullptr;
};
extern VMProfilerHooks g_VMProfiler;

// Extension functions (id counted from 0); null: calls report that extensions are not available yet.
using VMExtensionCall = bool (*)(int id, int argc, VMValue* args, VMValue* result);
void VM_SetExtensionCaller(VMExtensionCall call);
VMExtensionCall VM_ExtensionCaller();

// The with-block handlers; until they are installed pushenv and popenv report that with is not
// available yet. discardBelow forgets the with statements left open on stack space the machine
// discards (below the given address).
void VM_SetWithHandlers(VMHandler pushEnv, VMHandler popEnv, void (*discardBelow)(const uint8_t* sp) = nullptr);
// Kept by the with handlers: the stack position of the innermost open with statement (null: none). A
// return discards with statements only when this lies inside the frame it leaves.
extern const uint8_t* g_VMWithInnermost;

// Texts of the run-time string table a debugger watch expression pushes with type 7.
void VM_SetWatchStrings(const char* const* texts, int count);
const char* VM_WatchString(int index); // null outside the table

// Counters the loop keeps.
extern uint32_t g_VMBranchCount;
extern int g_VMInstructionCount;

// Debugger step state.
extern int g_VMStepMode; // -1 none, 0 next line, 1 over calls, 2 out of the code
extern const char* g_VMPausedSource;
extern int g_VMPausedLine;
extern int g_VMStepDepth;
extern bool g_VMBreakPending;

// --- string slots -----------------------------------------------------------------------------------

// A stack string slot holds a handle; 0 is the null string. Put takes ownership of a tracked block.
uint32_t VM_StringSlotPut(char* text);
// Gives the block back to the caller and frees the handle (null for 0 or a stale handle).
char* VM_StringSlotTake(uint32_t handle);
const char* VM_StringSlotPeek(uint32_t handle);
int VM_StringSlotsInUse();

// --- unaligned stack slots --------------------------------------------------------------------------

inline int32_t VM_LoadI32(const uint8_t* p) { return ReadI32(p); }
inline int64_t VM_LoadI64(const uint8_t* p) { return ReadI64(p); }
inline double VM_LoadF64(const uint8_t* p) { return ReadF64(p); }
inline VMValue VM_LoadValue(const uint8_t* p) {
    VMValue v;
    std::memcpy(static_cast<void*>(&v), p, sizeof v);
    return v;
}
inline void VM_StoreI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void VM_StoreI64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }
inline void VM_StoreF64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }
inline void VM_StoreValue(uint8_t* p, const VMValue& v) {
    std::memcpy(p, static_cast<const void*>(&v), sizeof v);
}

// Width of a stack slot of a type as the handlers pop it: 8, 4, 16, or 0 for types above 6.
inline int VM_SlotSize(int type) {
    // A table, not a switch: the hot loops ask on every operator. Types are 4-bit fields.
    static constexpr uint8_t kBytes[16] = {8, 4, 4, 8, 4, 16, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return kBytes[type & 15];
}

// Releases what a slot of the type owns (a value's string or array, a string slot's block).
void VM_ReleaseSlot(int type, uint8_t* p);

// --- internals shared with the frame walkers ----------------------------------------------------------

CVariableList* Locals_View(LocalFrame* frame);

struct VMScriptFrame {
    int pc;
    int32_t spare;
    ArgumentState args; // the caller's
    uint8_t* callerFrame; // the caller's frame pointer (the stack never moves)
    CInstance* self;
    CInstance* other;
    VMBuffer* code;
    CCode* record;
    LocalFrame* locals;
    // Where the fast loop takes the caller up again: its prepared form and the record after the call
    // (null when the reference loop made the call).
    PreparedCode* resumeCode;
    const PreparedRecord* resume;
    uint64_t preparedStamp; // g_PreparedStamp at the call (0 when resume is null)
    // The record keeps the size it had when it held the caller's slots, so the value stack holds as
    // many nested calls as before (the depth at which recursion overflows is unchanged).
    uint8_t unused[16 * 16 - 2 * sizeof(void*) - sizeof(uint64_t)];
};
static_assert(sizeof(VMScriptFrame) == 16 + 7 * sizeof(void*) + 16 * 16, "the frame record keeps its size");
static_assert(offsetof(VMScriptFrame, preparedStamp) + sizeof(uint64_t) <= sizeof(VMScriptFrame) - 16,
              "a return's value, in the record's last slot, leaves where the caller goes on intact");
// The caller's state in a frame record and in the context: the same fields in the same order.
constexpr size_t kVMSavedBytes = offsetof(VMContext, locals) + sizeof(LocalFrame*) - offsetof(VMContext, self);
#define QV_SAVED_AT(field)                                                                                   \
    (offsetof(VMContext, field) - offsetof(VMContext, self) == offsetof(VMScriptFrame, field) - offsetof(VMScriptFrame, self))
static_assert(QV_SAVED_AT(other) && QV_SAVED_AT(code) && QV_SAVED_AT(record) && QV_SAVED_AT(locals) &&
                  kVMSavedBytes == 5 * sizeof(void*),
              "a frame record saves the context's fields as one block");
#undef QV_SAVED_AT

inline VMScriptFrame VM_ReadFrame(const uint8_t* at) {
    VMScriptFrame f;
    std::memcpy(static_cast<void*>(&f), at, sizeof f);
    return f;
}

template <typename Fn> void VM_ForEachFrame(const VMContext* ctx, Fn&& fn) {
    const uint8_t* fp = ctx->framePointer;
    for (int i = 0; i < ctx->framesOpen && i < ctx->callDepth; ++i) {
        VMScriptFrame f = VM_ReadFrame(fp);
        if (!f.code) return;
        VMCodeInfo info = VM_CodeInfo(ctx, f.record);
        VMFrameView view{f.pc,        f.args.count, f.self,    f.other,  f.code,
                         info.debugInfo, info.source, info.name, Locals_View(f.locals), *f.args.cells};
        if (!fn(view)) return;
        fp = f.callerFrame;
    }
}

// Runs compiled code in the machine (the code runner of ExecuteCode).
bool VM_RunCode(CCode* code, CInstance* self, CInstance* other, VMValue* result);
