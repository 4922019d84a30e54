// The fast loop over prepared code: one function, direct threading, pc and sp in locals. Numbers are
// answered inline; every other case goes to the reference handler with the context brought up to
// date, so results, error texts and program counters in reports stay those of the reference loop.
// The array error flag is not cleared here: every access that reports from it clears it first.
#include <cmath>
#include <cstring>
#include <iterator>

#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "foundation/memory_room.h"
#include "foundation/process.h"
#include "platform/signals.h"
#include "script/ascii_text.h"
#include "script/binding.h"
#include "script/breakpoints.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/error.h"
#include "script/locals.h"
#include "script/operators.h"
#include "script/prepared.h"
#include "script/prepared_forms.h"
#include "script/prepared_run_cases.h"
#include "script/read_only_builtins.h"
#include "script/variables.h"
#include "script/vm_frames.h"
#include "script/with.h"

namespace {
// The loop's label for each op, then for each threaded form, published by a call of Prepared_Run with
// no context.
void* const* g_preparedLabels = nullptr;
// The reference handlers, looked up with the labels: a fallback (every with statement's step) takes
// its handler with no call.
const VMHandler* g_preparedHandlers = nullptr;
} // namespace


void Prepared_Thread(PreparedCode* code) {
    if (!g_preparedLabels) Prepared_Run(nullptr, nullptr);
    for (PreparedRecord& r : code->records) r.go = g_preparedLabels[prepared_forms::ThreadedForm(&r, code->records.data())];
}

uint8_t* Prepared_Run(VMContext* ctx, uint8_t* sp) {
    static void* const kLabels[] = {
        &&L_Fallback,   &&L_Handover,   &&L_End,        &&L_Push8,     &&L_Push4,
        &&L_PushLocal,  &&L_PopLocal,   &&L_PushArg,    &&L_PushSelf,  &&L_PopSelf,
        &&L_PushLocalIndexed, &&L_PopLocalIndexed, &&L_Arith,      &&L_Compare,    &&L_B,          &&L_Bt,        &&L_Bf,
        &&L_PopzNumber, &&L_PopzValue,  &&L_Conv,       &&L_Dup,       &&L_Call,
        &&L_Ret,        &&L_Fallback,   &&L_Fallback,   &&L_VarArithVar, &&L_CompareBranch,
        &&L_VarCompareBranch, &&L_AppendString, &&L_StringCompareBranch, &&L_Index, &&L_Index,
        &&L_VarArith,   &&L_LocalAddLocal, &&L_LocalSubLocal, &&L_LocalMulLocal, &&L_LocalAddK, &&L_LocalSubK,
        &&L_LocalMulK,  &&L_LocalCompareLocal, &&L_LocalCompareK, &&L_ElementCompareK,
        &&L_CallReadOnly, &&L_IndexPush, &&L_IndexToLocal, &&L_IndexCompareK, &&L_IndexPop,
        &&L_LoopStep,   &&L_ArithK,      &&L_CompareK,  &&L_LocalArithElement,
        &&L_LocalCompareArith,
        &&L_ArgArith, &&L_ArgCompare, &&L_ArgArithCall, &&L_CallValues,
        &&L_StoreElement, &&L_StoreArithElement, &&L_LocalCompareCall,
        // Forms of an op that a record's other fields choose when it is threaded.
        &&L_RetValue,
        &&L_LocalCompareK_Slt, &&L_LocalCompareK_Sle, &&L_LocalCompareK_Seq, &&L_LocalCompareK_Sne,
        &&L_LocalCompareK_Sge, &&L_LocalCompareK_Sgt,
        &&L_LocalCompareArith_Slt, &&L_LocalCompareArith_Sle, &&L_LocalCompareArith_Seq, &&L_LocalCompareArith_Sne,
        &&L_LocalCompareArith_Sge, &&L_LocalCompareArith_Sgt,
        &&L_IndexCompareK_Slt, &&L_IndexCompareK_Sle, &&L_IndexCompareK_Seq, &&L_IndexCompareK_Sne,
        &&L_IndexCompareK_Sge, &&L_IndexCompareK_Sgt,
        &&L_LocalAddKSelf, &&L_LocalSubKSelf, &&L_LocalMulKSelf,
        &&L_LocalAddLocalSelf, &&L_LocalSubLocalSelf, &&L_LocalMulLocalSelf,
        &&L_LoopStep_Slt, &&L_LoopStep_Sle, &&L_LoopStep_Seq, &&L_LoopStep_Sne, &&L_LoopStep_Sge, &&L_LoopStep_Sgt,
        &&L_ArgCompare_Slt, &&L_ArgCompare_Sle, &&L_ArgCompare_Seq, &&L_ArgCompare_Sne, &&L_ArgCompare_Sge,
        &&L_ArgCompare_Sgt,
        &&L_PushArgRet, &&L_ArithRet,
        &&L_ArgAddCall, &&L_ArgSubCall, &&L_ArgMulCall,
        &&L_ArgAddRet, &&L_ArgSubRet, &&L_ArgMulRet,
        &&L_ValuesAdd, &&L_ValuesSub, &&L_ValuesMul,
        &&L_ValuesAddRet, &&L_ValuesSubRet, &&L_ValuesMulRet,
        &&L_WithNext, &&L_SelfArithSelf,
        &&L_SelfAddKSelf, &&L_SelfSubKSelf, &&L_SelfMulKSelf, &&L_SelfAddArgSelf, &&L_SelfSubArgSelf, &&L_SelfMulArgSelf,
    };
    static_assert(std::size(kLabels) == prepared_forms::kThreadedForms, "a label for every prepared op and form");
    if (!ctx) {
        g_preparedLabels = kLabels;
        g_preparedHandlers = VM_Handlers();
        return nullptr;
    }
    if (ReferenceOnly()) return sp;
    PreparedCode* code = Prepared_Current(ctx->code);
    // Records reach locals by the slots of the layout the frame's cells were taken for.
    if (!code || code->bytes != ctx->codeBytes || !ctx->locals || ctx->locals->Layout() != code->layout) return sp;
    int at = ctx->pc == 0 ? 0 : code->RecordAt(ctx->pc); // a run or a call starts at the first record
    if (at < 0) return sp;

    const PreparedRecord* records = code->records.data();
    const PreparedRecord* r = records + at;
    uint8_t* const limit = ctx->stackBase + kVMStackMargin;
    // The frame pointer and the locals are read from the context where used: registers are scarce here.
    LocalCell* cells = ctx->locals->Cells();
    // An index record whose use runs as its own record: the packed index and the use.
    int32_t indexPacked = 0;
    const PreparedRecord* indexUse = nullptr;
    g_CurrentContext = ctx;
    // The pump's branch count, kept in a register while the loop runs: written back before other code
    // that may count branches runs (handlers, calls, returns, built-ins, the pump), read again after,
    // and written back on every way out.
    uint32_t branches = g_VMBranchCount;
    int textOrder = 0; // strcmp's sign for L_TextBranch
    // A script call whose arguments are in the callee's cells already, and the callee.
    const CallSite* filledSite = nullptr;
    VMValue* filledCells = nullptr;
    // The return record L_Leave runs; null for a script falling off its end.
    const PreparedRecord* leaving = nullptr;
#define QV_OUT() (g_VMBranchCount = branches)
#define QV_IN() (branches = g_VMBranchCount)
#define QV_RETURN()                                                                                          \
    do {                                                                                                     \
        QV_OUT();                                                                                            \
        return sp;                                                                                           \
    } while (0)

// Control arrives other than in order: the straight run from r must have room and no underflow.
#define QV_ENTER()                                                                                           \
    do {                                                                                                     \
        if (reinterpret_cast<uintptr_t>(sp) - r->maxPush < reinterpret_cast<uintptr_t>(limit) ||             \
            reinterpret_cast<uintptr_t>(sp) + r->maxPop > reinterpret_cast<uintptr_t>(ctx->framePointer)) {   \
            ctx->pc = r->pc;                                                                                 \
            QV_RETURN();                                                                                     \
        }                                                                                                    \
    } while (0)
// The loop's registers for the form of the code the context now runs.
#define QV_TAKE_UP(form)                                                                                     \
    do {                                                                                                     \
        code = (form);                                                                                       \
        records = code->records.data();                                                                      \
        cells = ctx->locals->Cells();                                                                        \
    } while (0)
#define QV_DISPATCH() goto* r->go
#define QV_NEXT()                                                                                            \
    do {                                                                                                     \
        ++r;                                                                                                 \
        QV_DISPATCH();                                                                                       \
    } while (0)
#define QV_JUMP(index)                                                                                       \
    do {                                                                                                     \
        r = records + (index);                                                                               \
        QV_ENTER();                                                                                          \
        QV_DISPATCH();                                                                                       \
    } while (0)

    QV_ENTER();
    QV_DISPATCH();

L_Fallback : {
    ctx->pc = r->pcNext;
    ctx->sp = sp;
    g_CurrentContext = ctx;
    QV_OUT();
    sp = g_preparedHandlers[r->sub](r->word, sp, code->bytes + r->pc + 4, ctx);
    if (!ctx->stopped && sp > ctx->framePointer) {
        VM_ErrorAt(ctx, "Execution Error - value stack underflow");
        sp = ctx->framePointer;
    }
    QV_IN(); // after the report too: it may run an error handler's code
    if (ctx->stopped) QV_RETURN();
    if (ReferenceFlags()) QV_RETURN();
    // A with statement's next instance or its end runs no code: the form stays, only the record moves.
    if (r->sub == (eOp_PopEnv & kOpHandlerMask)) {
        int next = code->RecordAt(ctx->pc);
        if (next >= 0) QV_JUMP(next);
    }
    goto L_Transferred;
}

// A with statement's next instance: its handler's work where it runs no code, the block's record at hand.
L_WithNext : {
    CInstance* next = With_TakeNext(sp);
    if (!next) goto L_Fallback;
    ctx->self = next;
    QV_JUMP(r->a);
}

// A script call or return: the handler's work without the general handler's round trip. Neither
// can arm a break or start tracing, and neither can leave the stack short.
L_Call:
    if (r->a < kScriptIdBase || r->a >= kExtensionIdBase || sp + 16 * r->b > ctx->framePointer) {
        if (r->a < 0 || r->a >= kScriptIdBase || sp + 16 * r->b > ctx->framePointer) goto L_Fallback;
        goto L_CallBuiltin;
    }
    // The arguments move into the callee's cells; the frame takes their place on the stack.
    if (r->b <= kArgumentSlotCount && (filledSite = CalleeOf(code, r)) && (filledCells = Argument_TakeCells())) {
        vm_frames::CopyByHalves(filledCells, sp, r->b);
        sp += 16 * r->b;
        goto L_CallFilled;
    }
    ctx->pc = r->pcNext;
    ctx->sp = sp;
    QV_OUT();
    sp = vm_frames::CallScript(r->a - kScriptIdBase, r->b, sp, ctx, code, r + 1);
    QV_IN();
L_Opened:
    // A frame opened (the callee starts at 0): its first record, when its form is at hand and made
    // for the cells just taken.
    if (ctx->pc == 0 && !ctx->stopped) {
        PreparedCode* callee = ctx->code->prepared;
        if (Prepared_IsCurrent(callee, ctx->codeBytes, ctx->codeSize) && callee->layout == ctx->locals->Layout()) {
            QV_TAKE_UP(callee);
            QV_JUMP(0);
        }
    }
    goto L_Transferred;

// A built-in call as the general handler makes it. The code and its frame stay; while no form was
// dropped meanwhile (a nested run may drop one), the run goes on at the next record with no look-up.
L_CallBuiltin : {
    ctx->pc = r->pcNext;
    ctx->sp = sp;
    g_CurrentContext = ctx;
    uint64_t stamp = g_PreparedStamp;
    QV_OUT();
    sp = VM_CallBuiltin(r->a, r->b, sp, ctx);
    QV_IN(); // after the report too: it may run an error handler's code
    if (ctx->stopped || ReferenceFlags()) QV_RETURN();
    if (stamp != g_PreparedStamp) goto L_Transferred;
    ++r; // the check at the entry of the call's run covers the records after it
    QV_DISPATCH();
}

// The call record r, its arguments in filledCells (none on the stack), its callee at filledSite: the
// frame where the stack version would put it, and the callee's first record.
L_CallFilled : {
    // ctx->sp is left as it is: every record that may start a nested run, the only reader, sets it first.
    // Opening a frame runs no code, so the branch count stays in its register.
    ctx->pc = r->pcNext;
    PreparedCode* next = filledSite->form;
    bool opened;
    sp = vm_frames::OpenFrame(filledSite->code, filledCells, r->b, r->b, sp - 16 * r->b, ctx, code, r + 1,
                              next->layout, &opened);
    // Locals that found the cell stack full have no layout: the general look sends them on.
    if (!opened) [[unlikely]]
        goto L_Opened;
    QV_TAKE_UP(next);
    r = records;
    // QV_ENTER where sp is the frame pointer just opened: only a pop at the first record would underflow.
    if (reinterpret_cast<uintptr_t>(sp) - r->maxPush < reinterpret_cast<uintptr_t>(limit) || r->maxPop > 0) {
        ctx->pc = r->pc;
        QV_RETURN();
    }
    QV_DISPATCH();
}

L_Ret:
    // The run's own code returns: its value stays on the stack for the caller of the run.
    if (ctx->callDepth == 0) {
        ctx->pc = ctx->codeSize;
        QV_RETURN();
    }
    leaving = r; // leaving the frame sets the caller's pc
    goto L_Leave;

// A return whose value is a value slot: no question of its width.
L_RetValue:
    if (ctx->callDepth == 0) {
        ctx->pc = ctx->codeSize;
        QV_RETURN();
    }
    sp = vm_frames::ReturnSlot(sp, ctx);
    goto L_Left;

// The code's end: a script falling off it returns real 0 to its caller, as a return would.
L_End:
    ctx->pc = code->size;
    if (ctx->callDepth == 0 || ctx->stopped) QV_RETURN();
    leaving = nullptr;
L_Leave:
    // Leaving a frame runs no code (the branch count stays in its register) and writes only the value
    // in the record's last slot: the fields that say where the caller goes on are read after.
    if (leaving) {
        sp = vm_frames::ReturnValue(leaving->word, sp, ctx);
    } else {
        sp = vm_frames::LeaveFrame(ctx) - 16;
        VM_StoreValue(sp, MakeReal(0));
    }
L_Left : {
    uint8_t* frame = sp + 16 - sizeof(VMScriptFrame);
    // The caller's form and record, when this loop made the call: taken up again with no look-up.
    // The caller's locals keep the layout they were opened with, which its form was made for. While no
    // form was dropped since the call, the caller's form is still its current one; once one was, the
    // record is found anew (a new form may even sit where the freed one was, with other records). A
    // frame the reference loop opened holds stamp 0, which no form has.
    // The check at the entry of the call's run covers the record after it (see the translation).
    using vm_frames::FrameLoad;
    if (QV_FRAME_GET(frame, preparedStamp) == g_PreparedStamp) {
        QV_TAKE_UP(QV_FRAME_GET(frame, resumeCode));
        r = QV_FRAME_GET(frame, resume);
        QV_DISPATCH();
    }
}

// A call or a return changed the code; a nested run may have made its prepared form anew.
L_Transferred:
    if (ctx->stopped) QV_RETURN();
    code = Prepared_Current(ctx->code);
    if (!code || code->bytes != ctx->codeBytes || !ctx->locals || ctx->locals->Layout() != code->layout) QV_RETURN();
    QV_TAKE_UP(code);
    at = ctx->pc == 0 ? 0 : code->RecordAt(ctx->pc); // a call starts at the first record
    if (at < 0) QV_RETURN();
    QV_JUMP(at);

L_Handover:
    ctx->pc = r->pc;
    QV_RETURN();

L_Push8:
    sp -= 8;
    VM_StoreI64(sp, r->k.l);
    QV_NEXT();

L_Push4:
    sp -= 4;
    VM_StoreI32(sp, static_cast<int32_t>(r->k.l));
    QV_NEXT();

L_PushLocal : {
    LocalCell* node = SlotCell(ctx->locals, *r);
    if (!node || !PushNumber(sp, node->value)) goto L_Fallback;
    QV_NEXT();
}

L_PopLocal : {
    uint32_t kind;
    int64_t bits;
    if (!PoppedNumber(r->t2, sp, &kind, &bits)) goto L_Fallback;
    LocalCell* node = r->b == -7 ? ctx->locals->CellAt(r->slot) : SlotCell(ctx->locals, *r);
    if (!node) goto L_Fallback;
    StoreNumber(&node->value, kind, bits);
    sp += r->width;
    QV_NEXT();
}

L_PushArg:
    if (!PushNumber(sp, ArgumentSlots[r->a])) goto L_Fallback;
    QV_NEXT();

// A number returned by the return record r without a push: from a frame it goes to the caller's slot;
// the run's own code leaves it on the stack.
#define QV_RETURN_NUMBER(value)                                                                              \
    do {                                                                                                     \
        if (ctx->callDepth == 0) {                                                                           \
            sp -= 16;                                                                                        \
            VM_StoreValue(sp, (value));                                                                      \
            goto L_RetValue;                                                                                 \
        }                                                                                                    \
        sp = vm_frames::LeaveFrame(ctx) - 16;                                                                \
        VM_StoreValue(sp, (value));                                                                          \
        goto L_Left;                                                                                         \
    } while (0)

// return argumentN. The argument is copied out first: leaving the frame clears the cells.
L_PushArgRet : {
    VMValue value;
    if (!NumberCopy(ArgumentSlots[r->a], &value)) goto L_Fallback;
    ++r;
    QV_RETURN_NUMBER(value);
}

L_PushSelf : {
    if (r->b == -6 && Variable_Global_IsDeclared(r->a)) goto L_Fallback;
    CVariableList* list = Variable_ListOf(ctx->self);
    VariableNode* node = list ? list->Find(r->a) : nullptr;
    if (!node || !PushNumber(sp, node->value)) goto L_Fallback;
    QV_NEXT();
}

L_PopSelf : {
    uint32_t kind;
    int64_t bits;
    if (r->b == -6 && Variable_Global_IsDeclared(r->a)) goto L_Fallback;
    CVariableList* list = Variable_ListOf(ctx->self);
    if (!list || !PoppedNumber(r->t2, sp, &kind, &bits)) goto L_Fallback;
    StoreNumber(&list->FindOrAdd(r->a)->value, kind, bits);
    sp += r->width;
    QV_NEXT();
}

// An element that is there, of an array held in a local: the general read with no report, done here.
L_PushLocalIndexed : {
    int32_t index = VM_LoadI32(sp);
    LocalCell* node = VM_LoadI32(sp + 4) == -7 ? SlotCell(ctx->locals, *r) : nullptr;
    const VMValue* element = node ? ElementAt(node->value, index) : nullptr;
    if (!element) goto L_Fallback;
    ScriptArray* array = node->value.arr;
    if (!array->owner) array->owner = &node->value;
    VMValue out{};
    out.kind = VALUE_REAL;
    CopyValue(&out, element);
    sp -= 8;
    VM_StoreValue(sp, out);
    QV_NEXT();
}

// A number into an element of a local: the general store (a store into a local reports nothing).
L_PopLocalIndexed : {
    uint32_t kind;
    int64_t bits;
    if (VM_LoadI32(sp + 4) != -7 || !PoppedNumber(r->t2, sp + 8, &kind, &bits)) goto L_Fallback;
    int32_t index = VM_LoadI32(sp);
    LocalCell* node = SlotCell(ctx->locals, *r);
    VMValue* element = node && index != kNoArrayIndex
                           ? StoredElement(node->value, index / kArrayRowStride, index % kArrayRowStride)
                           : nullptr;
    if (element) {
        element->kind = kind;
        element->v64 = bits;
    } else {
        VMValue value{};
        value.kind = kind;
        value.v64 = bits;
        ctx->locals->Set(r->a, index, &value);
    }
    sp += 8 + r->width;
    QV_NEXT();
}

L_Arith:
    if (!Arith(r, sp)) goto L_Fallback;
    QV_NEXT();

L_ArithRet:
    if (!Arith(r, sp)) goto L_Fallback;
    ++r;
    goto L_RetValue;

// Two reals in value slots by the kind of arithmetic; any other pair as Arith takes it.
#define QV_VALUES_ARITH(op, general, then)                                                                   \
    {                                                                                                        \
        uint32_t kr, kl;                                                                                     \
        std::memcpy(&kr, sp + 12, 4);                                                                        \
        std::memcpy(&kl, sp + 28, 4);                                                                        \
        if (((kr | kl) & kValueKindMask) != VALUE_REAL) goto general;                                        \
        double d = VM_LoadF64(sp + 16) op VM_LoadF64(sp);                                                    \
        sp += 16;                                                                                            \
        VM_StoreValue(sp, MakeReal(d));                                                                      \
        then;                                                                                                \
    }
#define QV_ON_TO_RETURN() ++r; goto L_RetValue
L_ValuesAdd:
    QV_VALUES_ARITH(+, L_Arith, QV_NEXT())
L_ValuesSub:
    QV_VALUES_ARITH(-, L_Arith, QV_NEXT())
L_ValuesMul:
    QV_VALUES_ARITH(*, L_Arith, QV_NEXT())
L_ValuesAddRet:
    QV_VALUES_ARITH(+, L_ArithRet, QV_ON_TO_RETURN())
L_ValuesSubRet:
    QV_VALUES_ARITH(-, L_ArithRet, QV_ON_TO_RETURN())
L_ValuesMulRet:
    QV_VALUES_ARITH(*, L_ArithRet, QV_ON_TO_RETURN())
#undef QV_ON_TO_RETURN
#undef QV_VALUES_ARITH

L_Compare : {
    double x;
    if (!CompareDifference(r, sp, &x)) goto L_Fallback;
    sp += VM_SlotSize(r->t1) + VM_SlotSize(r->t2) - 4;
    VM_StoreI32(sp, CompareAnswer(r->sub, x));
    QV_NEXT();
}

// Branches count towards the message pump as in the reference loop. After a pump that wants the
// reference loop, the way out there at the record the branch goes on at (jump: whether it is taken).
// The common path then holds no flag of the pump's.
#define QV_BRANCH_COUNT(jump)                                                                                \
    do {                                                                                                     \
        if ((++branches & kVMPumpMask) == 0 || Signals_QuitPending()) {                                      \
            ctx->pc = r->pc;                                                                                 \
            ctx->sp = sp;                                                                                    \
            QV_OUT();                                                                                        \
            PumpMessages();                                                                                  \
            QV_IN();                                                                                         \
            if (Entry_StopRunningCode()) {                                                                   \
                VM_StopBetween(ctx, r->pc);                                                                  \
                QV_RETURN();                                                                                 \
            }                                                                                                \
            if (ReferenceOnly()) {                                                                           \
                ctx->pc = ((jump) ? records + r->a : r + 1)->pc;                                             \
                QV_RETURN();                                                                                 \
            }                                                                                                \
        }                                                                                                    \
    } while (0)

// QV_BRANCH_COUNT for a branch that a counted branch follows at once (a loop's jump back to its test):
// a quit is seen there, one record on.
#define QV_BRANCH_COUNT_AHEAD(jump)                                                                          \
    do {                                                                                                     \
        if ((++branches & kVMPumpMask) == 0) {                                                               \
            --branches;                                                                                      \
            QV_BRANCH_COUNT(jump);                                                                           \
        }                                                                                                    \
    } while (0)

// QV_TAKE for a branch reached only in order from a checked entry: a forward target is covered by
// that entry's check (see the translation's stack checks).
#define QV_TAKE_COVERED(jump)                                                                                \
    do {                                                                                                     \
        const PreparedRecord* next = (jump) ? records + r->a : r + 1;                                        \
        if (jump) {                                                                                          \
            if (next <= r) QV_JUMP(r->a);                                                                    \
            r = next;                                                                                        \
            QV_DISPATCH();                                                                                   \
        }                                                                                                    \
        QV_NEXT();                                                                                           \
    } while (0)

// A conditional branch at r taken on a compare's answer, counted as the reference loop counts it.
#define QV_BRANCH_ON(answer)                                                                                 \
    do {                                                                                                     \
        bool taken = r->op == ePrep_Bt ? (answer) : !(answer);                                               \
        QV_BRANCH_COUNT(taken);                                                                              \
        QV_TAKE_COVERED(taken);                                                                              \
    } while (0)

L_B:
    QV_BRANCH_COUNT(true);
    QV_JUMP(r->a);

L_Bt : {
    int32_t v = VM_LoadI32(sp);
    QV_BRANCH_COUNT(v != 0);
    sp += 4;
    QV_TAKE_COVERED(v != 0);
}

L_Bf : {
    int32_t v = VM_LoadI32(sp);
    QV_BRANCH_COUNT(v == 0);
    sp += 4;
    QV_TAKE_COVERED(v == 0);
}

L_PopzNumber:
    sp += r->width;
    QV_NEXT();

L_PopzValue : {
    uint32_t kind;
    std::memcpy(&kind, sp + 12, 4);
    if (HeapKind(kind)) VM_ReleaseSlot(eVMT_Variable, sp);
    sp += 16;
    QV_NEXT();
}

L_Conv : {
    int ts = r->t1, td = r->t2;
    double d = 0;
    int32_t i = 0;
    bool real = true;
    if (ts == eVMT_Variable) {
        uint32_t kind;
        std::memcpy(&kind, sp + 12, 4);
        if ((kind & kValueKindMask) == VALUE_REAL)
            d = VM_LoadF64(sp);
        else if ((kind & kValueKindMask) == VALUE_INT32)
            i = VM_LoadI32(sp), real = false;
        else
            goto L_Fallback;
    } else if (ts == eVMT_Double) {
        d = VM_LoadF64(sp);
    } else {
        i = VM_LoadI32(sp); // an integer or a boolean; a boolean word other than 0 counts as 1
        if (ts == eVMT_Bool) i = i != 0;
        real = false;
    }
    uint8_t* top = sp + VM_SlotSize(ts) - VM_SlotSize(td);
    switch (td) {
    case eVMT_Int:
        VM_StoreI32(top, real ? Value_TruncInt32(d) : i);
        break;
    case eVMT_Bool:
        VM_StoreI32(top, real ? Value_RealTruth(d) : i != 0);
        break;
    case eVMT_Double:
        VM_StoreF64(top, real ? d : i);
        break;
    default:
        VM_StoreValue(top, MakeReal(real ? d : i));
        break;
    }
    sp = top;
    QV_NEXT();
}

L_Dup : {
    if ((sp - ctx->stackBase) - r->a < kVMStackMargin) goto L_Fallback;
    std::memmove(sp - r->a, sp, static_cast<size_t>(r->a));
    sp -= r->a;
    QV_NEXT();
}

// push a variable, push a variable or constant, add/sub/mul, pop a variable: all numbers, one real.
L_VarArithVar : {
    double d;
    VMValue* node;
    if (!VarArithAnswer(r, ctx, ctx->locals, &d) || !(node = FusedTarget(r[3], ctx, ctx->locals))) {
        // s = s + t of two local strings into s itself: t joins s's own text.
        if (r[2].sub == (eOp_Add & kOpHandlerMask) && r->base == ePrep_PushLocal && r[1].op == ePrep_PushLocal &&
            r[3].op == ePrep_PopLocal && r[3].slot == r->slot) {
            LocalCell* head = SlotCell(ctx->locals, *r);
            const LocalCell* tail = SlotCell(ctx->locals, r[1]);
            if (head && tail && head->value.kind == VALUE_STRING && tail->value.kind == VALUE_STRING) {
                const char* text = tail->value.str ? tail->value.str : "";
                int known = String_KnownAsciiLength(text);
                size_t length = known >= 0 ? static_cast<size_t>(known) : std::strlen(text);
                AppendToLocal(&head->value, text, length, known >= 0 || String_IsAscii(text, length));
                r += 4;
                QV_DISPATCH();
            }
        }
        goto L_FusedBase;
    }
    int64_t bits;
    std::memcpy(&bits, &d, 8);
    StoreNumber(node, VALUE_REAL, bits);
    r += 4;
    QV_DISPATCH();
}

// The same from a variable of self into itself: the node the read finds is the one the store writes,
// and a plain real there (no mark bits, which a store clears) takes the answer in place. Any other case
// runs as above.
#define QV_SELF_ARITH_SELF(second, operation)                                                                \
    do {                                                                                                     \
        if (r->b == -6 && Variable_Global_IsDeclared(r->a)) goto L_VarArithVar;                              \
        CVariableList* list = Variable_ListOf(ctx->self);                                                    \
        VariableNode* node = list ? list->Find(r->a) : nullptr;                                              \
        if (!node || node->value.kind != VALUE_REAL) goto L_VarArithVar;                                     \
        node->value.val = node->value.val operation(second);                                                 \
        r += 4;                                                                                              \
        QV_DISPATCH();                                                                                       \
    } while (0)
L_SelfArithSelf : {
    double y;
    bool real;
    if (!FusedOperand(r[1], r[1].op, ctx, ctx->locals, &y, &real)) goto L_VarArithVar;
    if (r[2].sub == (eOp_Add & kOpHandlerMask)) QV_SELF_ARITH_SELF(y, +);
    if (r[2].sub == (eOp_Sub & kOpHandlerMask)) QV_SELF_ARITH_SELF(y, -);
    QV_SELF_ARITH_SELF(y, *);
}
L_SelfAddKSelf:
    QV_SELF_ARITH_SELF(r->k.d, +);
L_SelfSubKSelf:
    QV_SELF_ARITH_SELF(r->k.d, -);
L_SelfMulKSelf:
    QV_SELF_ARITH_SELF(r->k.d, *);
// An argument that holds a real (an integer or any other kind runs the general record).
L_SelfAddArgSelf:
    if (VMValue_Kind(ArgumentSlots[r[1].a]) != VALUE_REAL) goto L_VarArithVar;
    QV_SELF_ARITH_SELF(ArgumentSlots[r[1].a].val, +);
L_SelfSubArgSelf:
    if (VMValue_Kind(ArgumentSlots[r[1].a]) != VALUE_REAL) goto L_VarArithVar;
    QV_SELF_ARITH_SELF(ArgumentSlots[r[1].a].val, -);
L_SelfMulArgSelf:
    if (VMValue_Kind(ArgumentSlots[r[1].a]) != VALUE_REAL) goto L_VarArithVar;
    QV_SELF_ARITH_SELF(ArgumentSlots[r[1].a].val, *);

// The same with the value left on the stack.
L_VarArith : {
    double d;
    if (!LocalArithAnswer(r, cells, &d) && !VarArithAnswer(r, ctx, ctx->locals, &d)) goto L_FusedBase;
    PushReal(sp, d);
    r += 3;
    QV_DISPATCH();
}

L_CompareBranch : {
    double x;
    if (!CompareDifference(r, sp, &x)) goto L_FusedBase;
    sp += VM_SlotSize(r->t1) + VM_SlotSize(r->t2);
    bool answer = CompareAnswer(r->sub, x);
    ++r;
    QV_BRANCH_ON(answer);
}

L_VarCompareBranch : {
    double x, y;
    bool rx, ry, answer;
    if (FusedOperand(*r, r->base, ctx, ctx->locals, &x, &rx) &&
        FusedOperand(r[1], r[1].op, ctx, ctx->locals, &y, &ry)) {
        answer = CompareAnswer(r[2].sub, x - y);
    } else {
        // Two strings compare by their bytes, with no copies made.
        const char* a = FusedText(*r, r->base, ctx, ctx->locals);
        const char* b = a ? FusedText(r[1], r[1].op, ctx, ctx->locals) : nullptr;
        if (!b) goto L_FusedBase;
        answer = Op_OrderAnswer(r[2].sub, std::strcmp(a, b));
    }
    r += 3;
    QV_BRANCH_ON(answer);
}

// s += "text" on a local string, in place of the copies the parts make.
L_AppendString : {
    LocalCell* node = SlotCell(ctx->locals, *r);
    const PreparedCode::Text& tail = code->texts[static_cast<size_t>(r[1].b)];
    if (!node || !tail.text || node->value.kind != VALUE_STRING) goto L_FusedBase;
    AppendToLocal(&node->value, tail.text, static_cast<size_t>(tail.length), tail.ascii);
    QV_JUMP(r - records + 4); // the push of a string ended the straight run the entry check covered
}

// A value compared with a string of the table: a string value compares in place and is let go.
L_StringCompareBranch : {
    const char* text = TableString(code, *r);
    VMValue left = VM_LoadValue(sp);
    if (!text || sp + 16 > ctx->framePointer || left.kind != VALUE_STRING) goto L_FusedBase;
    textOrder = std::strcmp(left.str ? left.str : "", text);
    FreeValue(&left);
    sp += 16;
}
// r at the push of the table string: the compare answered by textOrder, then the branch.
L_TextBranch : {
    bool answer = Op_OrderAnswer(r[1].sub, textOrder);
    r += 2;
    bool jump = r->op == ePrep_Bt ? answer : !answer;
    QV_BRANCH_COUNT(jump);
    const PreparedRecord* next = jump ? records + r->a : r + 1;
    QV_JUMP(next - records); // as in AppendString, the run after it was not covered
}

// An array index from locals: the selector and the packed index as the parts leave them.
L_Index : {
    int32_t row, column, index;
    if (!IndexOf(r, cells, &index, &row, &column)) goto L_FusedBase;
    sp -= 8;
    VM_StoreI32(sp + 4, static_cast<int32_t>(r->k.l));
    VM_StoreI32(sp, static_cast<int32_t>(index));
    r += r->count;
    QV_DISPATCH();
}

// The local forms: two reals (or a real and the constant) answered here, the rest by the general form.
#define QV_LOCAL_ARITH(second, operation, general)                                                           \
    do {                                                                                                     \
        const LocalCell* a = cells + r->slot;                                                                \
        if (!RealCell(a)) goto general;                                                                      \
        double x = a->value.val, y = (second);                                                               \
        double d = x operation y;                                                                            \
        const PreparedRecord& pop = r[3];                                                                    \
        LocalCell* target = PopCell(pop, cells, ctx->locals);                                                \
        if (!target) goto general;                                                                           \
        StoreReal(&target->value, d);                                                                        \
        r += 4;                                                                                              \
        QV_DISPATCH();                                                                                       \
    } while (0)
#define QV_LOCAL_COMPARE(second, general, sub)                                                               \
    do {                                                                                                     \
        const LocalCell* a = cells + r->slot;                                                                \
        if (!RealCell(a)) goto general;                                                                      \
        double y = (second);                                                                                 \
        bool answer = CompareAnswer((sub), a->value.val - y);                                                \
        r += 3;                                                                                              \
        QV_BRANCH_ON(answer);                                                                                \
    } while (0)

L_LocalAddLocal:
    if (!RealCell(cells + r[1].slot)) goto L_VarArithVar;
    QV_LOCAL_ARITH(cells[r[1].slot].value.val, +, L_VarArithVar);
L_LocalSubLocal:
    if (!RealCell(cells + r[1].slot)) goto L_VarArithVar;
    QV_LOCAL_ARITH(cells[r[1].slot].value.val, -, L_VarArithVar);
L_LocalMulLocal:
    if (!RealCell(cells + r[1].slot)) goto L_VarArithVar;
    QV_LOCAL_ARITH(cells[r[1].slot].value.val, *, L_VarArithVar);
L_LocalAddK:
    QV_LOCAL_ARITH(r->k.d, +, L_VarArithVar);
L_LocalSubK:
    QV_LOCAL_ARITH(r->k.d, -, L_VarArithVar);
L_LocalMulK:
    QV_LOCAL_ARITH(r->k.d, *, L_VarArithVar);
// Into the first local itself: a plain real (no mark bits, which a store clears) is written in place.
#define QV_LOCAL_ARITH_SELF(second, operation)                                                               \
    do {                                                                                                     \
        LocalCell* a = cells + r->slot;                                                                      \
        if (a->value.kind != VALUE_REAL || !a->order) goto L_VarArithVar;                                    \
        a->value.val = a->value.val operation(second);                                                       \
        r += 4;                                                                                              \
        QV_DISPATCH();                                                                                       \
    } while (0)
L_LocalAddKSelf:
    QV_LOCAL_ARITH_SELF(r->k.d, +);
L_LocalSubKSelf:
    QV_LOCAL_ARITH_SELF(r->k.d, -);
L_LocalMulKSelf:
    QV_LOCAL_ARITH_SELF(r->k.d, *);
L_LocalAddLocalSelf:
    if (!RealCell(cells + r[1].slot)) goto L_VarArithVar;
    QV_LOCAL_ARITH_SELF(cells[r[1].slot].value.val, +);
L_LocalSubLocalSelf:
    if (!RealCell(cells + r[1].slot)) goto L_VarArithVar;
    QV_LOCAL_ARITH_SELF(cells[r[1].slot].value.val, -);
L_LocalMulLocalSelf:
    if (!RealCell(cells + r[1].slot)) goto L_VarArithVar;
    QV_LOCAL_ARITH_SELF(cells[r[1].slot].value.val, *);

L_LocalCompareLocal:
    if (!RealCell(cells + r[1].slot)) goto L_VarCompareBranch;
    QV_LOCAL_COMPARE(cells[r[1].slot].value.val, L_VarCompareBranch, r[2].sub);

L_LocalCompareK:
    QV_LOCAL_COMPARE(r->k.d, L_VarCompareBranch, r[2].sub);
// The forms of a compare record by kind: handler(kind) after each label.
#define QV_BY_COMPARE_KIND(label, handler)                                                                   \
    label##_Slt : handler(eOp_Slt & kOpHandlerMask);                                                         \
    label##_Sle : handler(eOp_Sle & kOpHandlerMask);                                                         \
    label##_Seq : handler(eOp_Seq & kOpHandlerMask);                                                         \
    label##_Sne : handler(eOp_Sne & kOpHandlerMask);                                                         \
    label##_Sge : handler(eOp_Sge & kOpHandlerMask);                                                         \
    label##_Sgt : handler(eOp_Sgt & kOpHandlerMask);
#define QV_LOCAL_COMPARE_K(sub) QV_LOCAL_COMPARE(r->k.d, L_VarCompareBranch, sub)
    QV_BY_COMPARE_KIND(L_LocalCompareK, QV_LOCAL_COMPARE_K)

// An element read as PushLocalIndexed reads it, compared with the constant as a number.
L_ElementCompareK : {
    int32_t index = VM_LoadI32(sp);
    LocalCell* node = VM_LoadI32(sp + 4) == -7 ? SlotCell(ctx->locals, *r) : nullptr;
    const VMValue* element = node ? ElementAt(node->value, index) : nullptr;
    int kind = element ? VMValue_Kind(*element) : static_cast<int>(VALUE_UNDEFINED);
    if (kind != VALUE_REAL && kind != VALUE_INT32) goto L_FusedBase;
    ScriptArray* array = node->value.arr;
    if (!array->owner) array->owner = &node->value;
    double x = kind == VALUE_REAL ? element->val : element->v32;
    bool answer = CompareAnswer(r[2].sub, x - r->k.d);
    sp += 8;
    r += 3;
    QV_BRANCH_ON(answer);
}

// A call of a routine that only reads its arguments, given the locals and table strings themselves.
L_CallReadOnly : {
    constexpr int kMostArguments = 4;
    const PreparedRecord* call = r + r->count - 1;
    int argc = call->b;
    BuiltinFunctionRow* row = Builtin_Row(call->a);
    VMValue args[kMostArguments];
    if (!row || reinterpret_cast<intptr_t>(row->fn) != call->k.l || !LentArguments(call, argc, cells, args))
        goto L_FusedBase;
    g_CurrentBuiltinName = row->name;
    if (r->k.l && call[1].op == ePrep_StringCompareBranch && !g_ProfilerSampling) {
        // The result would only be compared with a table string and let go: compare the view (which
        // never reports, so the context need not be brought up to date). The profiler sees the call.
        if (const char* text = TableString(code, call[1])) {
            char scratch[8];
            const char* made = reinterpret_cast<BuiltinTextView>(r->k.l)(argc, args, scratch);
            textOrder = ShortTextOrder(made, text); // made is one character
            r = call + 1;
            goto L_TextBranch;
        }
    }
    if (reinterpret_cast<uintptr_t>(sp) - 16 < reinterpret_cast<uintptr_t>(limit)) goto L_FusedBase;
    ctx->pc = call->pcNext;
    ctx->sp = sp;
    g_CurrentContext = ctx;
    VMValue result{};
    unsigned stops = g_CodeStopReports;
    if (g_ProfilerSampling) g_VMProfiler.enter(0, call->a);
    QV_OUT();
    row->fn(result, ctx->self, ctx->other, argc, args);
    QV_IN();
    if (g_ProfilerSampling) g_VMProfiler.leave();
    sp -= 16;
    VM_StoreValue(sp, result);
    VM_StopAfterReport(ctx, stops);
    if (ctx->stopped || ReferenceFlags()) QV_RETURN();
    QV_JUMP(call + 1 - records); // checked anew: cheap beside the call
}

// x <= f(...) for a routine with a number view: the answer taken straight. Where the view declines, or
// the profiler would count the call, the parts run.
L_LocalCompareCall : {
    constexpr int kMostArguments = 4;
    const LocalCell* left = cells + r->slot;
    const PreparedRecord* call = r + r[1].count;
    int argc = call->b;
    BuiltinFunctionRow* row = Builtin_Row(call->a);
    if (!RealCell(left) || !row || reinterpret_cast<intptr_t>(row->fn) != call->k.l || g_ProfilerSampling)
        goto L_FusedBase;
    VMValue args[kMostArguments];
    double y;
    if (!LentArguments(call, argc, cells, args) || !reinterpret_cast<BuiltinNumberView>(r->k.l)(argc, args, &y))
        goto L_FusedBase;
    g_CurrentBuiltinName = row->name;
    bool answer = CompareAnswer(call[1].sub, left->value.val - y);
    r = call + 2;
    QV_BRANCH_ON(answer);
}

// An index and its use, fused: the index stays out of the stack. Where the use's fast case does not
// hold, the index is pushed as the index record pushes it and the use runs as its own record.
#define QV_INDEX_USE(row, column)                                                                            \
    int32_t row, column;                                                                                     \
    if (!IndexRowColumn(r, cells, &indexPacked, &row, &column)) goto L_FusedBase;                            \
    indexUse = r + r->width;                                                                                 \
    LocalCell* node = cells[indexUse->slot].order ? &cells[indexUse->slot] : nullptr

L_IndexPush : {
    QV_INDEX_USE(row, column);
    int kind;
    const VMValue* element = ReadElement(node, row, column, &kind);
    if (!element) goto L_IndexThenUse;
    VMValue out{};
    out.kind = VALUE_REAL;
    if (kind == VALUE_REAL || kind == VALUE_INT64) {
        out.kind = element->kind;
        out.v64 = element->v64;
    } else {
        CopyValue(&out, element);
    }
    sp -= 16;
    VM_StoreValue(sp, out);
    r = indexUse + 1;
    QV_DISPATCH();
}

// x = a[i]: a number element straight into the local.
L_IndexToLocal : {
    QV_INDEX_USE(row, column);
    int kind;
    const VMValue* element = ReadElement(node, row, column, &kind);
    const PreparedRecord& pop = indexUse[1];
    LocalCell* target = kind == VALUE_REAL || kind == VALUE_INT64 ? PopCell(pop, cells, ctx->locals) : nullptr;
    if (!target) goto L_IndexThenUse;
    uint32_t bitsKind = element->kind;
    int64_t bits = element->v64;
    StoreNumber(&target->value, bitsKind, bits);
    r = indexUse + 2;
    QV_DISPATCH();
}

#define QV_INDEX_COMPARE_K(sub)                                                                              \
    {                                                                                                        \
        QV_INDEX_USE(row, column);                                                                           \
        int kind;                                                                                            \
        const VMValue* element = ReadElement(node, row, column, &kind);                                      \
        if (kind != VALUE_REAL && kind != VALUE_INT32) goto L_IndexThenUse;                                  \
        double x = kind == VALUE_REAL ? element->val : element->v32;                                         \
        bool answer = CompareAnswer((sub), x - indexUse->k.d);                                               \
        r = indexUse + 3;                                                                                    \
        QV_BRANCH_ON(answer);                                                                                \
    }
L_IndexCompareK:
    QV_INDEX_COMPARE_K(indexUse[2].sub)
    QV_BY_COMPARE_KIND(L_IndexCompareK, QV_INDEX_COMPARE_K)

// a[i] = number, the value below: stored in place, or past the end where the row has room.
L_IndexPop : {
    QV_INDEX_USE(row, column);
    uint32_t kind;
    int64_t bits;
    if (!node || !PoppedNumber(indexUse->t2, sp, &kind, &bits)) goto L_IndexThenUse;
    VMValue* element = StoredElement(node->value, row, column);
    if (!element) goto L_IndexThenUse;
    element->kind = kind;
    element->v64 = bits;
    sp += indexUse->width;
    r = indexUse + 1;
    QV_DISPATCH();
}

L_IndexThenUse:
    sp -= 8;
    VM_StoreI32(sp + 4, -7);
    VM_StoreI32(sp, indexPacked);
    r = indexUse;
    QV_DISPATCH();

// A value stored into an element with no trip through the stack; where the store's fast case does not
// hold, the value's records run and the store runs as its own record.
L_StoreElement : {
    uint32_t kind = VALUE_REAL;
    int64_t bits;
    if (r->base == ePrep_PushLocal) {
        const LocalCell* c = cells + r->slot;
        uint32_t k = c->value.kind & kValueKindMask;
        if (!c->order || (k != VALUE_REAL && k != VALUE_INT64)) goto L_FusedBase;
        kind = c->value.kind;
        bits = c->value.v64;
    } else {
        double d = r->base == ePrep_Push8 ? r->k.d : static_cast<int32_t>(r->k.l);
        std::memcpy(&bits, &d, 8);
    }
    const PreparedRecord* index = r + 1;
    if (!StoreIntoElement(index, cells, kind, bits)) goto L_FusedBase;
    r = index + index->count;
    QV_DISPATCH();
}

L_StoreArithElement : {
    double d;
    if (!LocalArithAnswer(r, cells, &d)) goto L_VarArith;
    int64_t bits;
    std::memcpy(&bits, &d, 8);
    const PreparedRecord* index = r + 3;
    if (!StoreIntoElement(index, cells, VALUE_REAL, bits)) goto L_VarArith;
    r = index + index->count;
    QV_DISPATCH();
}

// i += k, the branch back and the loop's test of i, with i a real: the step's value is the test's.
#define QV_LOOP_STEP(cmp)                                                                                    \
    {                                                                                                        \
        LocalCell* step = cells + r->slot;                                                                   \
        if (step->value.kind != VALUE_REAL || !step->order) goto L_VarArithVar;                              \
        double d = __builtin_expect(r[2].sub == (eOp_Add & kOpHandlerMask), 1) ? step->value.val + r->k.d     \
                                                                                : step->value.val - r->k.d;    \
        step->value.val = d;                                                                                 \
        r += 4;                                                                                              \
        QV_BRANCH_COUNT_AHEAD(true);                                                                         \
        r = records + r->a;                                                                                  \
        QV_ENTER();                                                                                          \
        double y;                                                                                            \
        if (r->op == ePrep_LocalCompareK) [[likely]] {                                                       \
            y = r->k.d;                                                                                      \
        } else if (RealCell(cells + r[1].slot)) {                                                            \
            y = cells[r[1].slot].value.val;                                                                  \
        } else {                                                                                             \
            QV_DISPATCH();                                                                                   \
        }                                                                                                    \
        bool answer = CompareAnswer((cmp), d - y);                                                           \
        r += 3;                                                                                              \
        QV_BRANCH_ON(answer);                                                                                \
    }
L_LoopStep:
    QV_LOOP_STEP(r[2].sub)
    // By the kind of the test's compare.
    QV_BY_COMPARE_KIND(L_LoopStep, QV_LOOP_STEP)

// The argument forms: a real argument with a real argument or the constant, the rest by the general form.
#define QV_ARG_OPERANDS(general)                                                                             \
    const VMValue& first = ArgumentSlots[r->a];                                                              \
    if (VMValue_Kind(first) != VALUE_REAL) goto general;                                                     \
    double x = first.val, y = r->k.d;                                                                        \
    if (r[1].op == ePrep_PushArg) {                                                                          \
        const VMValue& second = ArgumentSlots[r[1].a];                                                       \
        if (VMValue_Kind(second) != VALUE_REAL) goto general;                                                \
        y = second.val;                                                                                      \
    }

L_ArgArith : {
    QV_ARG_OPERANDS(L_VarArith)
    PushReal(sp, RealArith(r[2].sub, x, y));
    r += 3;
    QV_DISPATCH();
}

#define QV_ARG_COMPARE(sub)                                                                                  \
    {                                                                                                        \
        QV_ARG_OPERANDS(L_VarCompareBranch)                                                                  \
        bool answer = CompareAnswer((sub), x - y);                                                           \
        r += 3;                                                                                              \
        QV_BRANCH_ON(answer);                                                                                \
    }
L_ArgCompare:
    QV_ARG_COMPARE(r[2].sub)
    QV_BY_COMPARE_KIND(L_ArgCompare, QV_ARG_COMPARE)
#undef QV_ARG_COMPARE

// A real value below and the constant: what the operator's general rules answer for them.
L_ArithK : {
    uint32_t kind;
    std::memcpy(&kind, sp + 12, 4);
    if ((kind & kValueKindMask) != VALUE_REAL) goto L_FusedBase;
    double x = VM_LoadF64(sp), y = r->base == ePrep_Push8 ? r->k.d : static_cast<int32_t>(r->k.l), d;
    int sub = r[1].sub;
    if (sub == (eOp_Mod & kOpHandlerMask)) {
        if (r->base == ePrep_Push8 ? std::fabs(y) < 1e-10 : y == 0) goto L_FusedBase; // reported there
        d = r->base == ePrep_Push8 ? Op_RealMod(x, y) : ModByWhole(x, static_cast<int32_t>(r->k.l));
    } else {
        d = RealArith(sub, x, y);
    }
    VM_StoreValue(sp, MakeReal(d));
    r += 2;
    QV_DISPATCH();
}

L_CompareK : {
    uint32_t kind;
    std::memcpy(&kind, sp + 12, 4);
    if ((kind & kValueKindMask) != VALUE_REAL) goto L_FusedBase;
    double y = r->base == ePrep_Push8 ? r->k.d : static_cast<int32_t>(r->k.l);
    bool answer = CompareAnswer(r[1].sub, VM_LoadF64(sp) - y);
    if (r[1].op == ePrep_Compare) {
        sp += 12;
        VM_StoreI32(sp, answer);
        r += 2;
        QV_DISPATCH();
    }
    sp += 16;
    r += 2;
    QV_BRANCH_ON(answer);
}

// s += a[i] with s and the element reals: no copies through the stack.
L_LocalArithElement : {
    const LocalCell* left = cells + r->slot;
    if (!RealCell(left)) goto L_FusedBase;
    const PreparedRecord* index = r + 1;
    int32_t packed, row, column;
    if (!IndexRowColumn(index, cells, &packed, &row, &column)) goto L_FusedBase;
    const PreparedRecord* push = index + index->width;
    LocalCell* node = cells[push->slot].order ? &cells[push->slot] : nullptr;
    int kind;
    const VMValue* element = ReadElement(node, row, column, &kind);
    const PreparedRecord* arith = push + 1;
    const PreparedRecord& pop = arith[1];
    LocalCell* target = kind == VALUE_REAL ? PopCell(pop, cells, ctx->locals) : nullptr;
    if (!target) goto L_FusedBase;
    double x = left->value.val, y = element->val;
    double d = RealArith(arith->sub, x, y);
    StoreReal(&target->value, d);
    r = arith + 2;
    QV_DISPATCH();
}

// A real local compared with what VarArith answers, and the branch.
#define QV_LOCAL_COMPARE_ARITH(sub)                                                                          \
    {                                                                                                        \
        const LocalCell* left = cells + r->slot;                                                             \
        double d;                                                                                            \
        if (!RealCell(left) ||                                                                               \
            (!LocalArithAnswer(r + 1, cells, &d) && !VarArithAnswer(r + 1, ctx, ctx->locals, &d)))           \
            goto L_FusedBase;                                                                                \
        bool answer = CompareAnswer((sub), left->value.val - d);                                             \
        r += 5;                                                                                              \
        QV_BRANCH_ON(answer);                                                                                \
    }
L_LocalCompareArith:
    QV_LOCAL_COMPARE_ARITH(r[4].sub)
    QV_BY_COMPARE_KIND(L_LocalCompareArith, QV_LOCAL_COMPARE_ARITH)

// The answer as the one argument of the script call after the parts; where the call cannot be made
// here, the answer is pushed and the call record runs.
#define QV_ARG_ARITH_CALL(answer)                                                                            \
    {                                                                                                        \
        QV_ARG_OPERANDS(L_VarArith)                                                                          \
        double d = (answer);                                                                                 \
        r += 3;                                                                                              \
        if (!(filledSite = CalleeOf(code, r)) || !(filledCells = Argument_TakeCells())) {                    \
            PushReal(sp, d);                                                                                 \
            QV_DISPATCH();                                                                                   \
        }                                                                                                    \
        filledCells[0] = MakeReal(d);                                                                        \
        goto L_CallFilled;                                                                                   \
    }
L_ArgArithCall:
    QV_ARG_ARITH_CALL(RealArith(r[2].sub, x, y))
L_ArgAddCall:
    QV_ARG_ARITH_CALL(x + y)
L_ArgSubCall:
    QV_ARG_ARITH_CALL(x - y)
L_ArgMulCall:
    QV_ARG_ARITH_CALL(x * y)
#undef QV_ARG_ARITH_CALL

// The same, returned: from a frame the answer goes to the caller's slot with no push.
#define QV_ARG_ARITH_RET(op)                                                                                 \
    {                                                                                                        \
        QV_ARG_OPERANDS(L_VarArith)                                                                          \
        double d = x op y;                                                                                   \
        r += 3; /* the return record */                                                                      \
        QV_RETURN_NUMBER(MakeReal(d));                                                                       \
    }
L_ArgAddRet:
    QV_ARG_ARITH_RET(+)
L_ArgSubRet:
    QV_ARG_ARITH_RET(-)
L_ArgMulRet:
    QV_ARG_ARITH_RET(*)
#undef QV_ARG_ARITH_RET

// Numbers in locals or arguments go straight into the callee's cells, as the pushes would copy them.
// The cells are taken first and written in place; a value that is no number gives them back clear
// (they hold numbers only), and the pushes run.
L_CallValues : {
    const PreparedRecord* call = r + r->count - 1;
    int argc = call->b;
    if (!(filledSite = CalleeOf(code, call)) || !(filledCells = Argument_TakeCells()))
        goto L_FusedBase;
    for (int k = 0; k < argc; ++k) {
        const PreparedRecord& push = call[-1 - k]; // the last pushed is the first argument
        bool local = Prepared_BaseOp(push) == ePrep_PushLocal;
        const LocalCell* c = local ? SlotCell(ctx->locals, push) : nullptr;
        const VMValue* v = local ? (c ? &c->value : nullptr) : &ArgumentSlots[push.a];
        if (!v || !NumberCopy(*v, &filledCells[k])) {
            Argument_GiveBackCells(filledCells, k);
            goto L_FusedBase;
        }
    }
    r = call;
    goto L_CallFilled;
}

// A fused record whose fast case does not hold runs as its first part.
L_FusedBase:
    goto* kLabels[r->base];

#undef QV_OUT
#undef QV_IN
#undef QV_RETURN
#undef QV_ENTER
#undef QV_DISPATCH
#undef QV_NEXT
#undef QV_JUMP
#undef QV_BRANCH_COUNT
#undef QV_BRANCH_COUNT_AHEAD
#undef QV_RETURN_NUMBER
#undef QV_TAKE_COVERED
#undef QV_BRANCH_ON
#undef QV_LOCAL_ARITH
#undef QV_LOCAL_ARITH_SELF
#undef QV_LOOP_STEP
#undef QV_LOCAL_COMPARE
#undef QV_INDEX_USE
#undef QV_INDEX_COMPARE_K
#undef QV_LOCAL_COMPARE_K
#undef QV_BY_COMPARE_KIND
#undef QV_LOCAL_COMPARE_ARITH
#undef QV_ARG_OPERANDS
#undef QV_TAKE_UP
}
