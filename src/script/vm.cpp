#include "script/vm.h"
#include "platform/leak_report.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "foundation/timing.h"
#include "platform/message_box.h"
#include "platform/signals.h"
#include "script/breakpoints.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/error.h"
#include "script/instance_world.h"
#include "script/line_info.h"
#include "script/locals.h"
#include "script/operators.h"
#include "script/prepared.h"
#include "script/variable_access.h"
#include "script/variables.h"
#include "script/verifier.h"
#include "script/vm_frames.h"

VMContext* g_CurrentContext = nullptr;
VMDebuggerHooks g_VMDebugger;
VMProfilerHooks g_VMProfiler;
uint32_t g_VMBranchCount = 0;
int g_VMInstructionCount = 0;
int g_VMStepMode = -1;
const char* g_VMPausedSource = nullptr;
int g_VMPausedLine = -1;
int g_VMStepDepth = 0;
bool g_VMBreakPending = false;
const uint8_t* g_VMWithInnermost = nullptr;

namespace vm_frames {
LocalFrame** g_localsPool = nullptr;
int g_localsPoolSize = 0;
int g_localsDepth = 0;

__attribute__((noinline)) void GrowLocalsPool() {
    int size = g_localsPoolSize ? 2 * g_localsPoolSize : 64;
    auto** pool = static_cast<LocalFrame**>(std::realloc(static_cast<void*>(g_localsPool), sizeof(LocalFrame*) * size));
    if (!pool) OutOfMemory_Handler();
    for (int i = g_localsPoolSize; i < size; ++i) pool[i] = new LocalFrame();
    g_localsPool = pool;
    g_localsPoolSize = size;
}
void (*g_withDiscard)(const uint8_t* sp) = nullptr;
} // namespace vm_frames
using namespace vm_frames;

namespace {

// --- the value stack ----------------------------------------------------------------------------------

constexpr size_t kStackGuard = 4096; // zero bytes above the top: stray reads past it stay inside

uint8_t* g_stackBase = nullptr;
int g_nestedRuns = 0;

// The value stack the runs in progress use: from the innermost run's stack pointer to the top of its
// region (a watch's runs have the bottom of the stack, the game's the rest).
bool LiveStack(const void** begin, size_t* size) {
    const VMContext* ctx = g_CurrentContext;
    if (!ctx || !g_stackBase || !ctx->sp) return false;
    const uint8_t* top = g_stackBase + (ctx->stackBase == g_stackBase ? kVMWatchStackBytes : kVMStackBytes);
    if (ctx->sp < g_stackBase || ctx->sp >= top) return false;
    *begin = ctx->sp;
    *size = static_cast<size_t>(top - ctx->sp);
    return true;
}

uint8_t* StackBase() {
    if (!g_stackBase) {
        // Reserved once and never moved: pages are only committed as the stack reaches them.
        void* p = mmap(nullptr, kVMStackBytes + kStackGuard, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) OutOfMemory_Handler();
        g_stackBase = static_cast<uint8_t*>(p);
        // The checker reads heap, globals and thread stacks, not this mapping: a fatal stop's leak
        // check would report the values a run still holds here.
        Platform_SetLeakCheckRoots(LiveStack);
    }
    return g_stackBase;
}

// --- string slots -------------------------------------------------------------------------------------

// Kept for the whole process (never destroyed, so leak checks at exit still see what they hold).
std::vector<char*>& g_strings = *new std::vector<char*>(1, nullptr); // handle 0 is the null string
std::vector<uint32_t>& g_freeHandles = *new std::vector<uint32_t>();

// --- seams --------------------------------------------------------------------------------------------

VMExtensionCall g_extensionCall = nullptr;
std::vector<const char*> g_watchStrings;

uint8_t* WithUnavailable(uint32_t, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    VM_ErrorAt(ctx, "with statement is not available yet");
    return sp;
}
VMHandler g_pushEnv = WithUnavailable;
VMHandler g_popEnv = WithUnavailable;

bool Tracing() { return g_CommandLine.trace; }

// --- frames -------------------------------------------------------------------------------------------

// exit inside a script, or code falling off its end: the caller receives real 0.
uint8_t* ExitScript(VMContext* ctx) {
    uint8_t* end = LeaveFrame(ctx);
    VM_StoreValue(end - 16, MakeReal(0));
    return end - 16;
}

// --- handlers -----------------------------------------------------------------------------------------

// The engine is asked to end while code runs: the run stops where it is, without an error.
__attribute__((noinline)) void PumpAndCheckQuit(VMContext* ctx, int pc) {
    PumpMessages();
    if (Entry_StopRunningCode()) VM_StopBetween(ctx, pc);
}

uint8_t* Branch(uint32_t word, uint8_t* sp, VMContext* ctx) {
    // A quit request is looked at on every branch: one branch may take long (code creating instances).
    if ((++g_VMBranchCount & kVMPumpMask) == 0 || Signals_QuitPending()) {
        PumpAndCheckQuit(ctx, ctx->pc - 4); // a branch has no operand
        if (ctx->stopped) return sp;
    }
    bool jump = true;
    uint8_t op = InstrOpcode(word) & kOpHandlerMask;
    if (op != (eOp_B & kOpHandlerMask)) {
        int32_t v = VM_LoadI32(sp);
        sp += 4;
        jump = (op == (eOp_Bt & kOpHandlerMask)) ? v != 0 : v == 0;
    }
    if (jump) {
        int64_t target =
            static_cast<int64_t>(ctx->pc) - 4 + 4 * static_cast<int64_t>(InstrBranchOffset(word));
        if (target < 0 || target > ctx->codeSize || (target & 3)) {
            VM_ErrorAt(ctx, "Execution Error - branch target %lld outside the code (size %d)",
                       static_cast<long long>(target), ctx->codeSize);
            return sp;
        }
        ctx->pc = static_cast<int>(target);
    }
    return sp;
}

uint8_t* DoB(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Branch(w, sp, c); }

uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t* o, VMContext* c) { return g_pushEnv(w, sp, o, c); }
uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t* o, VMContext* c) { return g_popEnv(w, sp, o, c); }

// A call is its word and the function's: the instruction began this far before ctx->pc.
constexpr int kCallBytes = 8;

// Where the instruction just fetched began (ctx->pc is past it and its operand).
int InstructionStart(const VMContext* ctx, uint32_t word) {
    return ctx->pc - InstructionLength(word);
}

// The copies end with the call: what they own is freed, nothing else is written.
void ReleaseArgs(VMValue* args, int argc) {
    for (int i = 0; i < argc; ++i) {
        int kind = VMValue_Kind(args[i]);
        if (kind == VALUE_STRING || kind == VALUE_ARRAY) FreeValue(&args[i]);
    }
}

// Runs the row's routine on aligned copies of the arguments at sp, whose place its result takes.
__attribute__((always_inline)) inline uint8_t* RunBuiltin(BuiltinFunctionRow* row, int id, int argc, VMValue* args,
                                                          uint8_t* sp, VMContext* ctx) {
    VMValue result{};
    unsigned stops = g_CodeStopReports;
    if (g_ProfilerSampling) g_VMProfiler.enter(0, id);
    if (row->fn) row->fn(result, ctx->self, ctx->other, argc, args);
    if (g_ProfilerSampling) g_VMProfiler.leave();
    ReleaseArgs(args, argc);
    sp += 16 * argc - 16;
    VM_StoreValue(sp, result);
    VM_StopAfterReport(ctx, stops);
    return sp;
}

// More arguments than the slots hold: their copies on the heap, kept off the common path's frame.
__attribute__((noinline)) uint8_t* CallBuiltinWithMany(BuiltinFunctionRow* row, int id, int argc, uint8_t* sp,
                                                       VMContext* ctx) {
    std::vector<VMValue> args(static_cast<size_t>(argc));
    std::memcpy(static_cast<void*>(args.data()), sp, 16 * static_cast<size_t>(argc));
    return RunBuiltin(row, id, argc, args.data(), sp, ctx);
}

uint8_t* CallBuiltin(int id, int argc, uint8_t* sp, VMContext* ctx) {
    BuiltinFunctionRow* row = Builtin_Row(id);
    if (!row) {
        int start = ctx->pc - kCallBytes;
        VM_ErrorAt(ctx, "DoCall :: Execution Error - function %d does not exist", id);
        VM_StoppedBefore(ctx, start);
        return sp;
    }
    g_CurrentBuiltinName = row->name;
    if (Tracing()) g_MainConsole->Output("func call = %s\n", row->name);
    if (argc > kArgumentSlotCount) [[unlikely]]
        return CallBuiltinWithMany(row, id, argc, sp, ctx);
    // Fixed moves for the common counts: a variable-length copy is a library call on every call.
    VMValue args[kArgumentSlotCount];
    CopyByHalves(args, sp, argc);
    // Bytecode may pass fewer arguments than the row declares, and routines read what they declare:
    // the slots past the pushed ones read as real 0, as the tree interpreter gives them, never as what
    // an earlier call left there (a freed string among it).
    if (argc < row->argCount) [[unlikely]]
        for (int i = argc; i < row->argCount && i < kArgumentSlotCount; ++i) args[i] = MakeReal(0);
    return RunBuiltin(row, id, argc, args, sp, ctx);
}

uint8_t* CallExtension(int id, int argc, uint8_t* sp, VMContext* ctx) {
    if (!g_extensionCall) {
        int start = ctx->pc - kCallBytes;
        VM_ErrorAt(ctx, "DoCall :: extension function %d: extension functions are not available yet", id);
        VM_StoppedBefore(ctx, start);
        return sp;
    }
    std::vector<VMValue> args(argc);
    if (argc > 0) std::memcpy(static_cast<void*>(args.data()), sp, 16 * static_cast<size_t>(argc));
    VMValue result{};
    g_extensionCall(id, argc, args.data(), &result);
    ReleaseArgs(args.data(), argc);
    sp += 16 * argc - 16;
    VM_StoreValue(sp, result);
    return sp;
}

uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx) {
    if (InstrType1(word) != eVMT_Int) {
        int start = InstructionStart(ctx, word);
        VM_ErrorAt(ctx, "DoCall :: Execution Engine type error");
        VM_StoppedBefore(ctx, start);
        return sp;
    }
    int id = ReadI32(operand);
    int argc = InstrField(word);
    if (sp + 16 * argc > ctx->framePointer) {
        VM_ErrorAt(ctx, "DoCall :: Execution Error - %d arguments are not on the stack", argc);
        return sp;
    }
    if (id < 0) {
        int start = ctx->pc - kCallBytes;
        VM_ErrorAt(ctx, "DoCall :: Execution Error - function %d does not exist", id);
        VM_StoppedBefore(ctx, start);
        return sp;
    }
    if (id < kScriptIdBase) return CallBuiltin(id, argc, sp, ctx);
    if (id < kExtensionIdBase) return CallScript(id - kScriptIdBase, argc, sp, ctx);
    return CallExtension(id - kExtensionIdBase, argc, sp, ctx);
}

uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) { return ReturnFromScript(word, sp, ctx); }

uint8_t* DoExit(uint32_t, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    if (ctx->callDepth == 0) {
        ctx->pc = ctx->codeSize;
        return sp;
    }
    return ExitScript(ctx);
}

uint8_t* DoBreak(uint32_t word, uint8_t* sp, VMContext* ctx) {
    uint16_t code = InstrField(word);
    if (code == 0) return VM_BreakStop(word, sp, ctx);
    if (code == kBreakCheckIndex) {
        int32_t index = VM_LoadI32(sp);
        if (index < 0)
            VM_ErrorAt(ctx, "Array index must be +'ve");
        else if (index > kArrayRowStride - 1)
            VM_ErrorAt(ctx, "Array index must be < %d", kArrayRowStride);
    }
    return sp;
}

uint8_t* DoPopz(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    if (word >= 0xFF000000u) return DoBreak(word, sp, ctx);
    int type = InstrType1(word);
    VM_ReleaseSlot(type, sp);
    return sp + VM_SlotSize(type);
}

const VMHandler kHandlers[32] = {
    VM_Push, VM_Pop, VM_Dup, DoConv, DoMul,  DoDiv,     DoRem,    DoMod, DoAdd,  DoSub,  DoAnd,
    DoOr,    DoXor,  DoNeg,  DoNot,  DoShl,  DoShr,     DoSet,    DoSet, DoSet,  DoSet,  DoSet,
    DoSet,   DoB,    DoB,    DoB,    DoCall, DoPushEnv, DoPopEnv, DoRet, DoExit, DoPopz,
};

// --- error-report hooks -------------------------------------------------------------------------------

void CollectCallStack(ErrorCallStack* out) {
    VMContext* ctx = g_CurrentContext;
    if (!ctx) return;
    out->running = true;
    VMCodeInfo here = VM_CodeInfo(ctx);
    out->current = ErrorCodeFrame{here.name, here.debugInfo, here.source, ctx->pc};
    VM_ForEachFrame(ctx, [&](const VMFrameView& f) {
        out->callers.push_back(ErrorCodeFrame{f.name, f.debugInfo, f.source, f.pc});
        return true;
    });
}

CVariableList* ReportedList(ErrorVariableList which) {
    VMContext* ctx = g_CurrentContext;
    switch (which) {
    case eErrVarsLocal:
        return ctx ? Locals_View(ctx->locals) : nullptr;
    case eErrVarsSelf: {
        InstanceWorld* world = InstanceWorld_Get();
        return (ctx && ctx->self && world) ? world->VariablesOf(ctx->self) : nullptr;
    }
    case eErrVarsGlobal:
        return Variable_Global_List();
    }
    return nullptr;
}

int ReportedCount(ErrorVariableList which) {
    CVariableList* list = ReportedList(which);
    return list ? list->Count() : 0;
}

void DumpReported(ErrorVariableList which, tagIConsole* console) {
    if (CVariableList* list = ReportedList(which)) list->Dump(console);
}

[[noreturn]] void FatalExit(const char* message) {
    ReportRuntimeError(message, true);
    Platform_LeakCheckBeforeFatalExit();
    std::exit(kFatalErrorExitCode);
}

} // namespace

// --- public -------------------------------------------------------------------------------------------

void VM_Init() {
    VM_ClearBreakpoints();
    // A step asked for in an earlier run (its debugger gone with it) must not stop this one.
    g_VMStepMode = -1;
    g_VMBreakPending = false;
    g_VMPausedSource = nullptr;
    g_VMPausedLine = -1;
    Prepared_ForgetAll();
    g_VMInstructionCount = 0;
    g_ErrorHooks.callStack = CollectCallStack;
    g_ErrorHooks.variableCount = ReportedCount;
    g_ErrorHooks.dumpVariables = DumpReported;
    Code_SetRunner(VM_RunCode);
}

void VM_Free() {}

const VMHandler* VM_Handlers() { return kHandlers; }

VMCodeInfo VM_CodeInfo(const VMContext* ctx, const CCode* record) {
    if (record) return {record->m_pDebugInfo, record->m_pSourceCopy, record->m_pName};
    return {ctx->runDebugInfo, ctx->runSource, ctx->runName};
}

uint8_t* VM_CallScript(int index, int argc, uint8_t* sp, VMContext* ctx) { return CallScript(index, argc, sp, ctx); }
uint8_t* VM_CallBuiltin(int id, int argc, uint8_t* sp, VMContext* ctx) { return CallBuiltin(id, argc, sp, ctx); }
uint8_t* VM_ReturnFromScript(uint32_t word, uint8_t* sp, VMContext* ctx) { return ReturnFromScript(word, sp, ctx); }


int VM_NestedRuns() { return g_nestedRuns; }
int VM_LocalsDepth() { return g_localsDepth; }

LocalFrame* VM_NewLocals(VMBuffer* code) { return NextLocals(Locals_LayoutFor(code)); }

char* VM_StrDup(const char* text) { return text ? QV_STRDUP(text) : nullptr; }

uint32_t VM_StringSlotPut(char* text) {
    if (!text) return 0;
    if (!g_freeHandles.empty()) {
        uint32_t h = g_freeHandles.back();
        g_freeHandles.pop_back();
        g_strings[h] = text;
        return h;
    }
    g_strings.push_back(text);
    return static_cast<uint32_t>(g_strings.size() - 1);
}

char* VM_StringSlotTake(uint32_t handle) {
    if (handle == 0 || handle >= g_strings.size()) return nullptr;
    char* text = g_strings[handle];
    if (!text) return nullptr;
    g_strings[handle] = nullptr;
    g_freeHandles.push_back(handle);
    return text;
}

const char* VM_StringSlotPeek(uint32_t handle) {
    return handle < g_strings.size() ? g_strings[handle] : nullptr;
}

int VM_StringSlotsInUse() { return static_cast<int>(g_strings.size() - 1 - g_freeHandles.size()); }

void VM_ReleaseSlot(int type, uint8_t* p) {
    if (type == eVMT_Variable) {
        VMValue v = VM_LoadValue(p);
        FreeValue(&v);
    } else if (type == eVMT_String) {
        char* text = VM_StringSlotTake(static_cast<uint32_t>(VM_LoadI32(p)));
        if (text) MemoryManager::Free(text);
    }
}

void VM_SetExtensionCaller(VMExtensionCall call) { g_extensionCall = call; }
VMExtensionCall VM_ExtensionCaller() { return g_extensionCall; }

void VM_SetWithHandlers(VMHandler pushEnv, VMHandler popEnv, void (*discardBelow)(const uint8_t* sp)) {
    g_pushEnv = pushEnv ? pushEnv : WithUnavailable;
    g_popEnv = popEnv ? popEnv : WithUnavailable;
    g_withDiscard = discardBelow;
}

void VM_SetWatchStrings(const char* const* texts, int count) {
    g_watchStrings.assign(texts, texts + (count > 0 ? count : 0));
}

const char* VM_WatchString(int index) {
    return (index >= 0 && index < static_cast<int>(g_watchStrings.size())) ? g_watchStrings[index] : nullptr;
}

void VM_ErrorAt(VMContext* ctx, const char* format, ...) {
    if (g_WatchEvaluation) {
        if (ctx) {
            // The run stops with the stack as the failing instruction left it (its operands taken,
            // perhaps no result in their place): what lies below is given back as at a stop between
            // instructions, by the widths the instruction after it finds. An instruction that failed
            // before it took anything says so with VM_StoppedBefore.
            if (!ctx->stopped) {
                ctx->stoppedBetween = true;
                ctx->stopPc = ctx->pc;
            }
            ctx->pc = ctx->codeSize;
            ctx->callDepth = 0;
            ctx->stopped = true;
        }
        g_ErrorRaised = true;
        return;
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    FatalExit(message);
}

void VM_Error(const char* format, ...) {
    if (g_WatchEvaluation) {
        g_ErrorRaised = true;
        return;
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    FatalExit(message);
}

void VM_ErrorBefore(VMContext* ctx, uint32_t word, const char* message) {
    int start = InstructionStart(ctx, word);
    VM_ErrorAt(ctx, "%s", message);
    VM_StoppedBefore(ctx, start);
}

void VM_StoppedBefore(VMContext* ctx, int start) {
    if (!ctx->stopped) return;
    ctx->stoppedBetween = true;
    ctx->stopPc = start;
}

void VM_StopAfterReport(VMContext* ctx, unsigned stopsBefore) {
    // Called once the built-in's result is in its place, with ctx->pc at the next instruction.
    if (g_CodeStopReports != stopsBefore) VM_StopBetween(ctx, ctx->pc);
}

void VM_StopBetween(VMContext* ctx, int pc) {
    ctx->stopped = true;
    ctx->stoppedBetween = true;
    ctx->stopPc = pc;
    ctx->pc = ctx->codeSize;
    ctx->callDepth = 0;
}

void VM_StackOverflow(VMContext* ctx) {
    // A debugger's watch fails quietly: its error display is muted.
    const char* name = VM_CodeInfo(ctx).name;
    if (!ctx->overflow && !g_WatchEvaluation) Platform_MessageBox("Stack overflow...", name ? name : "");
    ctx->overflow = true;
    ctx->stopped = true;
    ctx->pc = ctx->codeSize;
    ctx->callDepth = 0;
}

namespace {

__attribute__((always_inline)) inline uint8_t* ExecuteOne(VMContext* ctx, uint8_t* sp) {
    if (ctx->pc < 0 || ctx->pc > ctx->codeSize - 4) {
        VM_ErrorAt(ctx, "Execution Error - instruction at %d lies outside the code (size %d)", ctx->pc,
                   ctx->codeSize);
        return sp;
    }
    uint32_t word = ReadU32(ctx->codeBytes + ctx->pc);
    ctx->pc += 4;
    if (g_VMBreakPending) {
        g_VMBreakPending = false;
        g_VMStepMode = -1;
        word = kStepBreakWord;
    }
    g_CurrentContext = ctx;
    const uint8_t* operand = ctx->codeBytes + ctx->pc;
    if (int n = InstructionLength(word) - 4) {
        if (ctx->pc + n > ctx->codeSize) {
            VM_ErrorAt(ctx, "Execution Error - operand at %d lies outside the code (size %d)", ctx->pc,
                       ctx->codeSize);
            return sp;
        }
        ctx->pc += n;
    }
    ctx->sp = sp;
    return kHandlers[(word >> 24) & kOpHandlerMask](word, sp, operand, ctx);
}

// The remote debugger's update and line stepping, kept off the common path of the loop.
__attribute__((noinline)) void DebuggerChecks(VMContext* ctx, uint8_t* sp) {
    if (g_VMDebugger.isConnected && g_VMDebugger.isConnected()) {
        if (++g_VMInstructionCount > kVMDebugInstructions) {
            g_VMInstructionCount = 0;
            uint64_t last = g_VMDebugger.lastUpdateTime ? g_VMDebugger.lastUpdateTime() : 0;
            if (Timing_Time() - last > kVMDebugIntervalUs && g_VMDebugger.update) {
                ctx->sp = sp;
                g_VMDebugger.update();
            }
        }
    }
    VMCodeInfo here = g_VMStepMode >= 0 ? VM_CodeInfo(ctx) : VMCodeInfo{};
    if (here.source) {
        const DebugEntry* entry = VM_FindDebugEntry(here.debugInfo, ctx->pc);
        int line = entry ? VM_SourceLine(entry, here.source, nullptr) : -1;
        bool otherSource = here.source != g_VMPausedSource;
        if (otherSource || line != g_VMPausedLine) {
            if (g_VMStepMode == 0 || (g_VMStepMode == 1 && ctx->callDepth <= g_VMStepDepth) ||
                (g_VMStepMode == 2 && ctx->callDepth <= g_VMStepDepth && otherSource))
                g_VMBreakPending = true;
        }
    }
}

// Frees the whole values among the slots [sp, bottom) of code standing at pc, by the slot widths the
// verifier proves there; slots the instruction at pc had already taken lie above sp and are skipped.
void ReleaseStackValues(const VMBuffer* code, int pc, uint8_t* sp, uint8_t* bottom) {
    std::vector<uint8_t> widths;
    if (!code || !Bytecode_StackAt(code->data, code->size, pc, &widths)) return;
    uint8_t* at = bottom;
    for (uint8_t width : widths) {
        at -= width;
        if (at < sp) break;
        if (width != 16) continue;
        VMValue value = VM_LoadValue(at);
        FreeValue(&value);
        VM_StoreValue(at, MakeReal(0));
    }
}

} // namespace

uint8_t* VM_ExecuteAt(VMContext* ctx, uint8_t* sp) { return ExecuteOne(ctx, sp); }

namespace {

// The run's end: with statements it left open close, the caller's argument count comes back, and the
// value on top of the stack is the result.
[[gnu::always_inline]] inline void EndRun(VMContext* ctx, uint8_t* sp, VMValue* result, int savedArgCount) {
    if (g_VMWithInnermost && g_VMWithInnermost < ctx->topMark + 16 && g_withDiscard) g_withDiscard(ctx->topMark + 16);
    g_ArgumentCount = savedArgCount;
    if (result && !ctx->stopped && sp < ctx->topMark) std::memcpy(static_cast<void*>(result), sp, 16);
}

// The loop from sp on; the prepared loop has just run from there when prepared is set.
[[gnu::noinline]] void InterpretFrom(VMContext* ctx, uint8_t* sp, VMValue* result, int savedArgCount, bool prepared) {
    for (;;) {
        if (!prepared && g_VMPreparedCode && ctx->pc < ctx->codeSize) sp = Prepared_Run(ctx, sp);
        prepared = false;
        while (ctx->pc < ctx->codeSize) {
            if (sp < ctx->stackBase + kVMStackMargin) {
                VM_StopBetween(ctx, ctx->pc);
                VM_StackOverflow(ctx);
                break;
            }
            if (__builtin_expect(g_VMDebugger.isConnected != nullptr || g_VMStepMode >= 0, 0))
                DebuggerChecks(ctx, sp);
            sp = ExecuteOne(ctx, sp);
            if (sp > ctx->framePointer && !ctx->stopped) {
                VM_ErrorAt(ctx, "Execution Error - value stack underflow");
                sp = ctx->framePointer;
            }
        }
        if (ctx->callDepth > 0 && !ctx->stopped) {
            sp = ExitScript(ctx);
            continue;
        }
        break;
    }
    // A stopped run leaves its frames behind: give back their locals and argument slots, and the values
    // they hold on the stack where the run stopped between instructions (and a caller's always: it
    // stands at its call).
    if (ctx->stopped && ctx->stoppedBetween) ReleaseStackValues(ctx->code, ctx->stopPc, sp, ctx->framePointer);
    while (ctx->framesOpen > 0) {
        sp = LeaveFrame(ctx, true);
        if (ctx->stopped) ReleaseStackValues(ctx->code, ctx->pc, sp, ctx->framePointer);
    }
    EndRun(ctx, sp, result, savedArgCount);
}

// InterpretLoop, inline in the runs: a run the prepared loop takes to its end (every script_execute of
// a plain script) needs none of the general loop.
[[gnu::always_inline]] inline void InterpretRun(VMContext* ctx, VMValue* result) {
    int savedArgCount = g_ArgumentCount;
    uint8_t* sp = ctx->framePointer;
    ctx->topMark = sp;
    bool prepared = g_VMPreparedCode && ctx->pc < ctx->codeSize;
    if (prepared) {
        sp = Prepared_Run(ctx, sp);
        if (ctx->pc >= ctx->codeSize && ctx->callDepth == 0 && ctx->framesOpen == 0 && !ctx->stopped) [[likely]] {
            EndRun(ctx, sp, result, savedArgCount);
            return;
        }
    }
    InterpretFrom(ctx, sp, result, savedArgCount, prepared);
}

} // namespace

void InterpretLoop(VMContext* ctx, VMValue* result) { InterpretRun(ctx, result); }

namespace {

// Zeroes a record by fixed 16- and 8-byte moves: a zeroing initialiser becomes a string-store
// instruction, whose start-up cost every run (one per script_execute) would pay.
template <typename T> [[gnu::always_inline]] inline void ClearRecord(T* at) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 8 == 0, "cleared in words");
    auto* d = reinterpret_cast<uint8_t*>(at);
    for (size_t i = 0; i + 16 <= sizeof(T); i += 16) {
        const uint8_t zero[16] = {};
        __builtin_memcpy(d + i, zero, 16);
        asm("" ::: "memory"); // keeps the moves from being turned back into one string store
    }
    if constexpr (sizeof(T) % 16 != 0) {
        const uint64_t zero = 0;
        __builtin_memcpy(d + sizeof(T) - 8, &zero, 8);
    }
}

// Inline in its two callers: script_execute and event code start a run per call.
__attribute__((always_inline)) inline void Run(const char* name, CInstance* self, CInstance* other, VMBuffer* code,
                                               VMValue* result, VMBuffer* debugInfo, const char* source,
                                               LocalFrame* borrowed) {
    if (Tracing()) g_MainConsole->Output("script = %s\n", name ? name : "");
    VMContext* outer = g_CurrentContext;
    // A watch's runs use the region at the bottom of the stack, the game's runs the rest; a run
    // continues below the one it is nested in when both belong to the same region.
    uint8_t* base = StackBase();
    uint8_t* limit = base + kVMStackBytes;
    if (g_WatchEvaluation)
        limit = base + kVMWatchStackBytes;
    else
        base += kVMWatchStackBytes;
    uint8_t* top = outer && outer->stackBase == base ? outer->sp : limit;

    VMContext ctx;
    ClearRecord(&ctx);
    ctx.stackBase = base;
    ctx.stackSize = static_cast<int>(top - base);
    ctx.framePointer = top - 16;
    ctx.self = self;
    ctx.other = other;
    ctx.code = code;
    ctx.codeBytes = code ? code->data : nullptr;
    ctx.codeSize = code ? code->size : 0;
    ctx.runDebugInfo = debugInfo;
    ctx.runSource = source;
    ctx.runName = name;
    ctx.sp = ctx.framePointer;

    if (g_nestedRuns >= kVMMaxNestedRuns || top - base < 2 * kVMStackMargin) {
        VM_StackOverflow(&ctx);
        if (g_WatchEvaluation) {
            g_ErrorRaised = true;
            return;
        }
        FatalExit("Stack overflow");
    }

    ++g_nestedRuns;
    g_CurrentContext = &ctx;
    ctx.localsDepthAtStart = g_localsDepth;
    // Borrowed locals are reached by id (their layout is another block's), so the reference loop runs.
    ctx.locals = borrowed ? borrowed : NextLocals(Locals_LayoutFor(code));
    InterpretRun(&ctx, result);
    if (ctx.locals && !borrowed) ctx.locals->Close();
    g_localsDepth = ctx.localsDepthAtStart;
    --g_nestedRuns;

    if (ctx.overflow) {
        if (g_WatchEvaluation) {
            g_ErrorRaised = true;
        } else {
            FatalExit("Stack overflow");
        }
    }
    g_CurrentContext = outer;
}

} // namespace

void RunBytecode(const char* name, CInstance* self, CInstance* other, VMBuffer* code, VMValue* result,
                 VMBuffer* debugInfo, const char* source) {
    Run(name, self, other, code, result, debugInfo, source, nullptr);
}

bool RunCodeBytecode(CCode* code, CInstance* self, CInstance* other, VMValue* result, const char* failedText) {
    g_ErrorRaised = false;
    if (g_ProfilerSampling) g_VMProfiler.enter(1, code->m_codeIndex);
    Run(code->m_pName, self, other, code->m_pVM, result, code->m_pDebugInfo, code->m_pSourceCopy, nullptr);
    if (g_ProfilerSampling) g_VMProfiler.leave();
    // The machine's errors end the process, except while a debugger watch runs: that one is kept.
    if (!g_ErrorRaised) [[likely]]
        return true;
    if (failedText) {
        FreeValue(result);
        *result = MakeString(failedText);
    }
    return false;
}

void RunBytecodeWithLocals(const char* name, CInstance* self, CInstance* other, VMBuffer* code, VMValue* result,
                           LocalFrame* locals) {
    Run(name, self, other, code, result, nullptr, nullptr, locals);
}

bool VM_RunCode(CCode* code, CInstance* self, CInstance* other, VMValue* result) {
    if (!code || !code->m_pVM) {
        Code_SetErrorText("Code without bytecode cannot run in the virtual machine.");
        return false;
    }
    g_ErrorRaised = false;
    RunBytecode(code->m_pName, self, other, code->m_pVM, result, code->m_pDebugInfo, code->m_pSourceCopy);
    return !g_ErrorRaised;
}
