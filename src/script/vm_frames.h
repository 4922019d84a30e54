// Opening and closing script frames, inline in both the reference loop and the prepared loop: a call
// and a return are the hottest paths after the records themselves, and a call between files costs
// each a prologue and the caller's registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "script/code.h"
#include "script/locals.h"
#include "script/prepared.h"
#include "script/vm.h"

namespace vm_frames {

// --- locals pool ---

// A plain array (a vector's size is two loads and a subtraction on every call), kept for the process.
extern LocalFrame** g_localsPool;
extern int g_localsPoolSize;
extern int g_localsDepth;

// A depth reached for the first time: the pool doubles, with new locals for the new places.
void GrowLocalsPool();

// The next free locals, opened on the cells of the code's layout (inline: every script call takes
// one). When the cell stack is full the locals live in the frame's own list, slower but the same.
// opened, when given, tells whether they have the layout's cells.
__attribute__((always_inline)) inline LocalFrame* NextLocals(const LocalLayout* layout, bool* opened = nullptr) {
    if (g_localsDepth >= g_localsPoolSize) [[unlikely]]
        GrowLocalsPool();
    LocalFrame* frame = g_localsPool[g_localsDepth];
    bool ok = frame->Open(layout);
    if (!ok) [[unlikely]]
        frame->Open(nullptr);
    if (opened) *opened = ok;
    ++g_localsDepth;
    return frame;
}

// --- with statements ---

extern void (*g_withDiscard)(const uint8_t* sp);

// --- frames ---

// Copies n 16-byte slots, reading each in 8-byte halves. Pushes and calls write a value or the argument
// state as two 8-byte halves, and a 16-byte load of two fresh stores waits for them to reach the cache
// (the stores are not forwarded to it): a call copying what was just pushed paid that wait.
__attribute__((always_inline)) inline void CopyByHalves(void* to, const void* from, int n) {
    auto* d = static_cast<uint8_t*>(to);
    const auto* s = static_cast<const uint8_t*>(from);
    for (int i = 0; i < n; ++i) {
        uint64_t low, high;
        __builtin_memcpy(&low, s + 16 * i, 8);
        __builtin_memcpy(&high, s + 16 * i + 8, 8);
        // In general registers: the compiler would otherwise read the two halves as one 16-byte load.
        asm("" : "+r"(low), "+r"(high));
        __builtin_memcpy(d + 16 * i, &low, 8);
        __builtin_memcpy(d + 16 * i + 8, &high, 8);
        asm("" ::: "memory"); // keeps the loop from being turned back into a memcpy call
    }
}

// The caller's saved fields (kVMSavedBytes) between context and frame record: fixed moves, where the
// compiler otherwise picks a string-move instruction on the call path. In 8-byte halves: the fields
// are written one by one, and a wider load of fresh stores waits for them.
__attribute__((always_inline)) inline void CopySaved(void* to, const void* from) {
    static_assert(kVMSavedBytes == 2 * 16 + 8, "the saved fields are two 16-byte moves and one 8-byte move");
    CopyByHalves(to, from, 2);
    uint8_t last[8];
    __builtin_memcpy(last, static_cast<const uint8_t*>(from) + 32, 8);
    __builtin_memcpy(static_cast<uint8_t*>(to) + 32, last, 8);
}

// Fields of a frame record, read and written in place (records sit unaligned on the value stack).
template <typename T> __attribute__((always_inline)) inline T FrameLoad(const uint8_t* at, size_t offset) {
    T v;
    std::memcpy(static_cast<void*>(&v), at + offset, sizeof v);
    return v;
}
template <typename T> __attribute__((always_inline)) inline void FrameStore(uint8_t* at, size_t offset, T v) {
    std::memcpy(at + offset, static_cast<const void*>(&v), sizeof v);
}
#define QV_FRAME_GET(at, field) FrameLoad<decltype(VMScriptFrame::field)>(at, offsetof(VMScriptFrame, field))
#define QV_FRAME_PUT(at, field, v)                                                                           \
    FrameStore<decltype(VMScriptFrame::field)>(at, offsetof(VMScriptFrame, field), v)

// Pops the current script frame and restores the caller; answers the address just above the frame.
// A return or an exit leaves a frame of a running call (call depth above 0, the caller's code at hand,
// its locals counted); a stopped run unwinding its frames may have none of these.
__attribute__((always_inline)) inline uint8_t* LeaveFrame(VMContext* ctx, bool unwinding = false) {
    uint8_t* at = ctx->framePointer;
    if (g_ProfilerSampling) g_VMProfiler.leave();
    if (!unwinding)
        --ctx->callDepth;
    else if (ctx->callDepth > 0)
        --ctx->callDepth;
    --ctx->framesOpen;
    // A frame a call opened always has locals; only an unwinding run may meet none.
    if (!unwinding || ctx->locals) ctx->locals->Close();
    CopySaved(&ctx->self, at + offsetof(VMScriptFrame, self));
    // From the record, not the context just written: the load need not wait for that store.
    auto code = QV_FRAME_GET(at, code);
    ctx->pc = QV_FRAME_GET(at, pc);
    ctx->framePointer = QV_FRAME_GET(at, callerFrame);
    if (!unwinding) {
        ctx->codeBytes = code->data;
        ctx->codeSize = code->size;
        --g_localsDepth;
    } else {
        ctx->codeBytes = code ? code->data : nullptr;
        ctx->codeSize = code ? code->size : 0;
        if (g_localsDepth > 0) --g_localsDepth;
    }
    Argument_GiveBackCells(ArgumentSlots, g_ArgumentsInUse);
    CopyByHalves(&g_Arguments, at + offsetof(VMScriptFrame, args), 1);
    // with statements still open inside the script end with it (records below its frame's end).
    uint8_t* end = at + sizeof(VMScriptFrame);
    if (g_VMWithInnermost && g_VMWithInnermost < end && g_withDiscard) [[unlikely]]
        g_withDiscard(end);
    return end;
}

// Opens the frame of a call of code whose argc arguments lie at args on the stack (or would, for a
// caller that filled the callee's cells itself), with the first kept of them in the callee's cells.
// The fast loop names where it takes the caller up again on the return, and may give the layout of
// the code's locals when it knows it to be the current one (opened then tells whether the locals
// have its cells).
__attribute__((always_inline)) inline uint8_t* OpenFrame(CCode* code, VMValue* cells, int argc, int kept,
                                                         uint8_t* args, VMContext* ctx, PreparedCode* resumeCode,
                                                         const PreparedRecord* resume,
                                                         const LocalLayout* layout = nullptr,
                                                         bool* opened = nullptr) {
    // The frame record overlaps the arguments on the stack, which are in the cells by now.
    uint8_t* frame = args + 16 * argc - sizeof(VMScriptFrame);
    QV_FRAME_PUT(frame, pc, ctx->pc);
    CopyByHalves(frame + offsetof(VMScriptFrame, args), &g_Arguments, 1);
    QV_FRAME_PUT(frame, callerFrame, ctx->framePointer);
    CopySaved(frame + offsetof(VMScriptFrame, self), &ctx->self);
    QV_FRAME_PUT(frame, resumeCode, resumeCode);
    QV_FRAME_PUT(frame, resume, resume);
    // Stamps start at 1: a frame the fast loop did not open never matches.
    QV_FRAME_PUT(frame, preparedStamp, resume ? g_PreparedStamp : uint64_t{0});
    g_Arguments = ArgumentState{Argument_AsArray(cells), argc, kept};

    ctx->pc = 0;
    ctx->code = code->m_pVM;
    ctx->codeBytes = code->m_pVM->data;
    ctx->codeSize = code->m_pVM->size;
    ctx->record = code;
    ctx->framePointer = frame;
    ctx->locals = layout ? NextLocals(layout, opened) : NextLocals(Locals_LayoutFor(code->m_pVM));
    ++ctx->callDepth;
    ++ctx->framesOpen;
    if (g_ProfilerSampling) g_VMProfiler.enter(1, code->m_codeIndex);
    return frame;
}

// The code of a script that a call opens a frame for with nothing to report or trace; null otherwise.
__attribute__((always_inline)) inline CCode* PlainCallee(int index) {
    CScript* script = Script_At(index);
    CCode* code = script ? script->GetCode() : nullptr;
    return code && code->m_pVM && !g_CommandLine.trace ? code : nullptr;
}

// A script call (script index, arguments on the stack), run with ctx->pc already past its instruction.
__attribute__((always_inline)) inline uint8_t* CallScript(int index, int argc, uint8_t* sp, VMContext* ctx,
                                                          PreparedCode* resumeCode = nullptr,
                                                          const PreparedRecord* resume = nullptr) {
    CScript* script = Script_At(index);
    if (!script) {
        VM_ErrorAt(ctx, "call to non-existent script\n");
        VM_StoppedBefore(ctx, ctx->pc - 8); // the call's word and its function's
        return sp;
    }
    CCode* code = script->GetCode();
    if (!code || !code->m_pVM) {
        for (int i = 0; i < argc; ++i) VM_ReleaseSlot(eVMT_Variable, sp + 16 * i);
        sp += 16 * argc - 16;
        VM_StoreValue(sp, MakeReal(0));
        return sp;
    }
    if (g_CommandLine.trace) g_MainConsole->Output("script call = %s\n", Script_GetName(index));

    // The callee's own cells take the arguments given; those past them are clear already.
    VMValue* cells = Argument_TakeCells();
    if (!cells) [[unlikely]] {
        VM_StackOverflow(ctx);
        return sp;
    }
    int kept = argc < kArgumentSlotCount ? argc : kArgumentSlotCount;
    for (int i = kept; i < argc; ++i) VM_ReleaseSlot(eVMT_Variable, sp + 16 * i);
    CopyByHalves(cells, sp, kept);
    return OpenFrame(code, cells, argc, kept, sp, ctx, resumeCode, resume);
}

// A script's return of the value slot at sp from an open frame.
__attribute__((always_inline)) inline uint8_t* ReturnSlot(uint8_t* sp, VMContext* ctx) {
    // Leaving writes nothing on the value stack: the value moves up once the frame is gone.
    uint8_t* end = LeaveFrame(ctx);
    CopyByHalves(end - 16, sp, 1);
    return end - 16;
}

// A script's return from an open frame: its value (the slot at sp, typed by the instruction word)
// takes the frame's place.
__attribute__((always_inline)) inline uint8_t* ReturnValue(uint32_t word, uint8_t* sp, VMContext* ctx) {
    // Fixed-size copies: a variable-length one is a library call on every return.
    int type = InstrType1(word);
    if (type == eVMT_Variable) [[likely]]
        return ReturnSlot(sp, ctx);
    uint8_t value[16] = {};
    switch (VM_SlotSize(type)) {
    case 16:
        std::memcpy(value, sp, 16);
        break;
    case 8:
        std::memcpy(value, sp, 8);
        break;
    case 4:
        std::memcpy(value, sp, 4);
        break;
    default:
        break;
    }
    uint8_t* end = LeaveFrame(ctx);
    std::memcpy(end - 16, value, 16);
    return end - 16;
}

// A script's return, run with ctx->pc already past its instruction.
__attribute__((always_inline)) inline uint8_t* ReturnFromScript(uint32_t word, uint8_t* sp, VMContext* ctx) {
    if (ctx->callDepth == 0) {
        ctx->pc = ctx->codeSize;
        return sp;
    }
    return ReturnValue(word, sp, ctx);
}

} // namespace vm_frames
