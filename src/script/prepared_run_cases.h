// The fast cases of the prepared loop: numbers copied and stored, array elements and their indexes,
// compares, texts, lent arguments and callee sites. Included by the loop's file alone, with internal
// linkage, so that each helper inlines there (or is called there as a local function) as it did beside
// the loop.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "script/ascii_text.h"
#include "script/breakpoints.h"
#include "script/code.h"
#include "script/locals.h"
#include "script/operators.h"
#include "script/prepared.h"
#include "script/variables.h"
#include "script/vm_frames.h"

namespace {

// What only the reference loop does: stepping, breaks, an attached debugger, tracing.
[[gnu::always_inline]] inline bool ReferenceFlags() {
    return g_VMStepMode >= 0 || g_VMBreakPending || VM_BreakpointsArmed();
}
bool ReferenceOnly() {
    return ReferenceFlags() || g_CommandLine.trace ||
           (g_VMDebugger.isConnected && g_VMDebugger.isConnected());
}

inline bool HeapKind(uint32_t kind) {
    uint32_t k = kind & kValueKindMask;
    return k == VALUE_STRING || k == VALUE_ARRAY;
}

// A number as the general read copies it: the kind word, the payload (32-bit integers zero-extended)
// and clear flags. False for the other kinds.
[[gnu::always_inline]] inline bool NumberCopy(const VMValue& v, VMValue* out) {
    switch (VMValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_INT64:
        out->v64 = v.v64;
        break;
    case VALUE_INT32:
        out->v64 = static_cast<uint32_t>(v.v32);
        break;
    default:
        return false;
    }
    out->flags = 0;
    out->kind = v.kind;
    return true;
}
[[gnu::always_inline]] inline bool PushNumber(uint8_t*& sp, const VMValue& v) {
    VMValue out;
    if (!NumberCopy(v, &out)) return false;
    sp -= 16;
    VM_StoreValue(sp, out);
    return true;
}

// The popped slot as the number the general store would keep (reals and 64-bit integers).
__attribute__((always_inline)) inline bool PoppedNumber(int type, const uint8_t* sp, uint32_t* kind, int64_t* bits) {
    switch (type) {
    case eVMT_Double:
        *kind = VALUE_REAL;
        std::memcpy(bits, sp, 8);
        return true;
    case eVMT_Int: {
        double d = VM_LoadI32(sp);
        *kind = VALUE_REAL;
        std::memcpy(bits, &d, 8);
        return true;
    }
    case eVMT_Bool: {
        double d = VM_LoadI32(sp) != 0 ? 1.0 : 0.0;
        *kind = VALUE_REAL;
        std::memcpy(bits, &d, 8);
        return true;
    }
    case eVMT_Variable: {
        VMValue v = VM_LoadValue(sp);
        int k = VMValue_Kind(v);
        if (k != VALUE_REAL && k != VALUE_INT64) return false;
        *kind = v.kind;
        *bits = v.v64;
        return true;
    }
    default:
        return false;
    }
}

[[gnu::always_inline]] inline void StoreNumber(VMValue* value, uint32_t kind, int64_t bits) {
    FreeValue(value);
    value->kind = kind;
    value->v64 = bits;
}

// A real into a variable, in place when it holds a plain real.
[[gnu::always_inline]] inline void StoreReal(VMValue* value, double d) {
    if (value->kind == VALUE_REAL) {
        value->val = d;
        return;
    }
    int64_t bits;
    std::memcpy(&bits, &d, 8);
    StoreNumber(value, VALUE_REAL, bits);
}

// Add, sub or mul (by the opcode's handler bits) of two reals.
__attribute__((always_inline)) inline double RealArith(int sub, double x, double y) {
    return sub == (eOp_Add & kOpHandlerMask) ? x + y : sub == (eOp_Sub & kOpHandlerMask) ? x - y : x * y;
}

// The element of an array value at a packed index, where an indexed read finds it (Value_HasElement).
__attribute__((always_inline)) inline VMValue* ElementAt(const VMValue& value, int row, int column) {
    if (VMValue_Kind(value) != VALUE_ARRAY || !value.arr) return nullptr;
    ScriptArray* array = value.arr;
    // Counts are never negative: one unsigned test stands for both bounds.
    if (static_cast<unsigned>(row) >= static_cast<unsigned>(array->rowCount) ||
        static_cast<unsigned>(column) >= static_cast<unsigned>(array->rows[row].length))
        return nullptr;
    return &array->rows[row].items[column];
}
__attribute__((always_inline)) inline VMValue* ElementAt(const VMValue& value, int32_t index) {
    if (index == kNoArrayIndex) return nullptr;
    return ElementAt(value, index / kArrayRowStride, index % kArrayRowStride);
}

// The element a read of a local array finds (null for none), with its kind; the array's owner is set
// as the read sets it.
__attribute__((always_inline)) inline const VMValue* ReadElement(LocalCell* node, int row, int column, int* kind) {
    const VMValue* element = node ? ElementAt(node->value, row, column) : nullptr;
    *kind = element ? VMValue_Kind(*element) : static_cast<int>(VALUE_UNDEFINED);
    if (element && !node->value.arr->owner) node->value.arr->owner = &node->value;
    return element;
}

// A new element past the end of a row of an array that the variable alone writes, where the row's
// block has room: made as the general store makes it (the gap and the element zero, the real 0).
__attribute__((always_inline)) inline VMValue* GrownElement(VMValue& value, int row, int column) {
    if (VMValue_Kind(value) != VALUE_ARRAY || !value.arr) return nullptr;
    ScriptArray* array = value.arr;
    if ((array->refCount != 1 && array->owner != &value) || row < 0 || column < 0 || row >= array->rowCount)
        return nullptr;
    ArrayRow& items = array->rows[row];
    if (column < items.length || !items.items ||
        column >= MemoryManager::TrackedSize(items.items) / static_cast<int>(sizeof(VMValue)))
        return nullptr;
    if (!array->owner) array->owner = &value;
    for (int k = items.length; k <= column; ++k) { // one element, most often
        items.items[k].v64 = 0;
        items.items[k].flags = 0;
        items.items[k].kind = VALUE_REAL;
    }
    items.length = column + 1;
    return &items.items[column];
}

// Where a store into an element of an array value writes, freed for the new value: an element that is
// there, of an array this variable alone writes, or one past the end where the row has room. Null
// where the general store must run. The caller writes the kind and the payload.
__attribute__((always_inline)) inline VMValue* StoredElement(VMValue& value, int row, int column) {
    VMValue* element = ElementAt(value, row, column);
    ScriptArray* array = element ? value.arr : nullptr;
    if (array && (array->refCount == 1 || array->owner == &value)) {
        if (!array->owner) array->owner = &value;
        if (HeapKind(element->kind)) Value_FreeSlow(element);
        return element;
    }
    return GrownElement(value, row, column);
}

// The real answer of a fused arithmetic record, pushed as a value.
[[gnu::always_inline]] inline void PushReal(uint8_t*& sp, double d) {
    sp -= 16;
    VM_StoreValue(sp, MakeReal(d));
}

// The local a fused record's pop stores into: its cell, or a declared local's new cell (-7); null
// where the pop must run itself.
__attribute__((always_inline)) inline LocalCell* PopCell(const PreparedRecord& pop, LocalCell* cells, LocalFrame* locals) {
    return cells[pop.slot].order ? &cells[pop.slot] : pop.b == -7 ? locals->CellAt(pop.slot) : nullptr;
}

// A local that exists and holds a real.
[[gnu::always_inline]] inline bool RealCell(const LocalCell* c) { return c->order && (c->value.kind & kValueKindMask) == VALUE_REAL; }

// The cell of a local record's slot, when the local exists.
[[gnu::always_inline]] inline LocalCell* SlotCell(LocalFrame* locals, const PreparedRecord& p) {
    LocalCell* c = locals->Cells() + p.slot;
    return c->order ? c : nullptr;
}

[[gnu::always_inline]] inline bool CompareAnswer(int sub, double x) {
    return Op_CompareAnswer(sub, x, g_ValueEpsilon);
}

// Left minus right of a numeric compare, as both the real and the integer rules compute it.
[[gnu::always_inline]] inline bool CompareDifference(const PreparedRecord* r, const uint8_t* sp, double* x) {
    int wr = VM_SlotSize(r->t1);
    double a, b;
    bool ra, rb;
    if (!Op_PlainNumber(r->t2, sp + wr, &a, &ra) || !Op_PlainNumber(r->t1, sp, &b, &rb)) return false;
    *x = a - b; // exact for two 32-bit integers too
    return true;
}

// add, sub, mul or mod of two plain numbers; false where the general rules differ.
[[gnu::always_inline]] inline bool Arith(const PreparedRecord* r, uint8_t*& sp) {
    int tr = r->t1, tl = r->t2;
    if (tr == eVMT_Variable && tl == eVMT_Variable && r->sub != (eOp_Mod & kOpHandlerMask)) {
        // Two values, the common case: two reals need no decoding of the slot types.
        uint32_t kr, kl;
        std::memcpy(&kr, sp + 12, 4);
        std::memcpy(&kl, sp + 28, 4);
        if ((kr & kValueKindMask) == VALUE_REAL && (kl & kValueKindMask) == VALUE_REAL) {
            double y = VM_LoadF64(sp), x = VM_LoadF64(sp + 16);
            double d = RealArith(r->sub, x, y);
            sp += 16;
            VM_StoreValue(sp, MakeReal(d));
            return true;
        }
    }
    if (tr == eVMT_Int && tl == eVMT_Int && r->sub != (eOp_Mod & kOpHandlerMask)) {
        uint32_t y = static_cast<uint32_t>(VM_LoadI32(sp)), x = static_cast<uint32_t>(VM_LoadI32(sp + 4));
        uint32_t v = r->sub == (eOp_Add & kOpHandlerMask) ? x + y : r->sub == (eOp_Sub & kOpHandlerMask) ? x - y : x * y;
        sp += 4;
        VM_StoreI32(sp, static_cast<int32_t>(v));
        return true;
    }
    // The slot widths only past the common cases, which know them.
    int wr = VM_SlotSize(tr), wl = VM_SlotSize(tl);
    uint8_t* top = sp + wr + wl;
    double x, y, d;
    if (r->sub == (eOp_Mod & kOpHandlerMask)) {
        if (!Op_ModReal(tl, sp + wr, tr, sp, &d)) return false;
    } else {
        if (!Op_RealPair(tl, sp + wr, tr, sp, &x, &y)) return false;
        d = RealArith(r->sub, x, y);
    }
    if (r->width == 16) {
        top -= 16;
        VM_StoreValue(top, MakeReal(d));
    } else {
        top -= 8;
        VM_StoreF64(top, d);
    }
    sp = top;
    return true;
}

// The variable a push record would copy, where it lies; null for a constant or where the record
// must run itself.
inline const VMValue* FusedValue(const PreparedRecord& p, uint8_t op, VMContext* ctx, LocalFrame* locals) {
    switch (op) {
    case ePrep_PushLocal: {
        LocalCell* node = SlotCell(locals, p);
        return node ? &node->value : nullptr;
    }
    case ePrep_PushSelf: {
        if (p.b == -6 && Variable_Global_IsDeclared(p.a)) return nullptr;
        CVariableList* list = Variable_ListOf(ctx->self);
        VariableNode* node = list ? list->Find(p.a) : nullptr;
        return node ? &node->value : nullptr;
    }
    case ePrep_PushArg:
        return &ArgumentSlots[p.a];
    default:
        return nullptr;
    }
}

// The text of a variable push that holds a plain string (null text reads as empty), or null.
inline const char* FusedText(const PreparedRecord& p, uint8_t op, VMContext* ctx, LocalFrame* locals) {
    const VMValue* v = FusedValue(p, op, ctx, locals);
    if (!v || v->kind != VALUE_STRING) return nullptr;
    return v->str ? v->str : "";
}

// The string of the code's table that a push record names, as the push would copy it; null where the
// push must run itself (it reports an index out of range; a missing text it pushes as the null string).
inline const char* TableString(const PreparedCode* code, const PreparedRecord& push) {
    return code->texts[static_cast<size_t>(push.b)].text;
}

// strcmp's sign for a text of a few bytes, without the call.
inline int ShortTextOrder(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

// The arguments of a CallReadOnly's call, lent: the locals (strings or reals) themselves. False where
// the pushes must run.
__attribute__((always_inline)) inline bool LentArgument(const LocalCell* c, VMValue* arg) {
    if (!c->order || (c->value.kind != VALUE_STRING && c->value.kind != VALUE_REAL)) return false;
    arg->kind = c->value.kind;
    arg->v64 = c->value.v64;
    arg->flags = 0;
    return true;
}
__attribute__((always_inline)) inline bool LentArguments(const PreparedRecord* call, int argc, const LocalCell* cells,
                                                         VMValue* args) {
    // The last pushed is the first argument. One and two arguments, the common calls, unrolled.
    if (argc == 1) return LentArgument(cells + call[-1].slot, args);
    if (argc == 2) return LentArgument(cells + call[-1].slot, args) && LentArgument(cells + call[-2].slot, args + 1);
    for (int k = 0; k < argc; ++k)
        if (!LentArgument(cells + call[-1 - k].slot, args + k)) return false;
    return true;
}

// The number a push record would push, read where it lies (as the general read would see the
// pushed copy: a real or a 32-bit integer); false where the record must run itself.
inline bool FusedOperand(const PreparedRecord& p, uint8_t op, VMContext* ctx, LocalFrame* locals,
                         double* out, bool* real) {
    const VMValue* v;
    switch (op) {
    case ePrep_Push8:
        *out = p.k.d;
        *real = true;
        return true;
    case ePrep_Push4:
        *out = static_cast<int32_t>(p.k.l);
        *real = false;
        return true;
    default:
        v = FusedValue(p, op, ctx, locals);
        if (!v) return false;
        break;
    }
    switch (VMValue_Kind(*v)) {
    case VALUE_REAL:
        *out = v->val;
        *real = true;
        return true;
    case VALUE_INT32:
        *out = v->v32;
        *real = false;
        return true;
    default:
        return false;
    }
}

// Op_RealMod by a whole divisor other than 0 that fits 32 bits, inline where the dividend is whole and
// fits too: there the 32-bit remainder is the 64-bit one, and a zero takes the dividend's sign.
[[gnu::always_inline]] inline double ModByWhole(double x, int32_t y) {
    int32_t ix = Value_TruncInt32(x);
    if (static_cast<double>(ix) == x && ix != INT32_MIN) {
        int32_t m = ix % y;
        return m == 0 ? std::copysign(0.0, x) : m;
    }
    return Op_RealMod(x, y);
}

// An index part as its records leave it (a local converted to a 32-bit integer, or a real local plus or
// minus a constant, converted); false where the records must run. Inline by force: the loop has
// grown past what the compiler inlines unasked.
__attribute__((always_inline)) inline bool IndexPart(const PreparedRecord* p, int count, const LocalCell* cells,
                                                     int32_t* out) {
    const LocalCell* c = cells + p->slot;
    uint32_t kind = c->value.kind & kValueKindMask;
    if (!c->order || (kind != VALUE_REAL && (count != 2 || kind != VALUE_INT32))) return false;
    if (kind == VALUE_INT32) {
        *out = c->value.v32;
        return true;
    }
    double x = c->value.val;
    if (count == 4) x += p->k.d; // the constant, signed at translation
    *out = Value_TruncInt32(x);
    return true;
}

// The packed index an index record's parts give; false where its records must run.
inline bool IndexOf(const PreparedRecord* r, const LocalCell* cells, int32_t* packed, int32_t* row, int32_t* column) {
    if (!IndexPart(r + 1, r->a, cells, row)) return false;
    uint32_t index = static_cast<uint32_t>(*row);
    *column = 0;
    if (r->b) { // two parts
        const PreparedRecord* stride = r + 1 + r->a;
        if (!IndexPart(stride + 2, r->b, cells, column)) return false;
        index = index * static_cast<uint32_t>(stride->k.l) + static_cast<uint32_t>(*column);
    }
    *packed = static_cast<int32_t>(index);
    return true;
}

constexpr uint32_t kRowsPacked = INT32_MAX / kArrayRowStride; // rows whose packed index cannot wrap

// The split below for the common case, inline: every part a real local (its offset 0 where it has
// none) and the index inside the packed range. False for every other case, which the split takes.
__attribute__((always_inline)) inline bool PlainRowColumn(const PreparedRecord* r, const LocalCell* cells,
                                                          int32_t* packed, int32_t* row, int32_t* column) {
    const PreparedRecord* first = r + 1;
    const LocalCell* a = cells + first->slot;
    if (a->value.kind != VALUE_REAL || !a->order) return false;
    int32_t x = Value_TruncInt32(a->value.val + first->k.d);
    if (!r->b) {
        if (static_cast<uint32_t>(x) >= kArrayRowStride) return false;
        *packed = *column = x;
        *row = 0;
        return true;
    }
    const PreparedRecord* second = first + r->a + 2;
    const LocalCell* b = cells + second->slot;
    if (b->value.kind != VALUE_REAL || !b->order) return false;
    int32_t y = Value_TruncInt32(b->value.val + second->k.d);
    if (static_cast<uint32_t>(x) >= kRowsPacked || static_cast<uint32_t>(y) >= kArrayRowStride) return false;
    *packed = x * kArrayRowStride + y;
    *row = x;
    *column = y;
    return true;
}

// The same split into the row and column an element read finds (row -1 for none), for an index
// fused with its use (its stride, for two parts, the row stride).
__attribute__((noinline)) bool SplitIndex(const PreparedRecord* r, const LocalCell* cells, int32_t* packed,
                                          int32_t* row, int32_t* column) {
    if (!IndexOf(r, cells, packed, row, column)) return false;
    bool plain = r->b ? static_cast<uint32_t>(*row) < kRowsPacked && static_cast<uint32_t>(*column) < kArrayRowStride
                      : static_cast<uint32_t>(*row) < kArrayRowStride;
    if (plain) {
        if (!r->b) *column = *row, *row = 0;
    } else if (*packed == kNoArrayIndex) {
        *row = -1;
    } else {
        *row = *packed / kArrayRowStride;
        *column = *packed % kArrayRowStride;
    }
    return true;
}
__attribute__((always_inline)) inline bool IndexRowColumn(const PreparedRecord* r, const LocalCell* cells,
                                                          int32_t* packed, int32_t* row, int32_t* column) {
    if (PlainRowColumn(r, cells, packed, row, column)) return true;
    // The general split writes through its own copies, so the common case keeps its answers in registers.
    int32_t p, split, c;
    if (!SplitIndex(r, cells, &p, &split, &c)) return false;
    *packed = p;
    *row = split;
    *column = c;
    return true;
}

// VarArithAnswer where the first part is a real local and the second a real local or a number constant:
// inline, for the records that take the answer straight (a bound, a stored element).
__attribute__((always_inline)) inline bool LocalArithAnswer(const PreparedRecord* r, const LocalCell* cells,
                                                            double* d) {
    const PreparedRecord& second = r[1];
    double y;
    if (r->base != ePrep_PushLocal || !RealCell(cells + r->slot)) return false;
    if (second.op == ePrep_PushLocal) {
        if (!RealCell(cells + second.slot)) return false;
        y = cells[second.slot].value.val;
    } else if (second.op == ePrep_Push8) {
        y = second.k.d;
    } else if (second.op == ePrep_Push4) {
        y = static_cast<int32_t>(second.k.l);
    } else {
        return false;
    }
    double x = cells[r->slot].value.val;
    *d = RealArith(r[2].sub, x, y);
    return true;
}

// A number stored through an IndexPop record, its index taken from locals; false where its records must run.
__attribute__((always_inline)) inline bool StoreIntoElement(const PreparedRecord* index, LocalCell* cells,
                                                            uint32_t kind, int64_t bits) {
    int32_t packed, row, column;
    if (!IndexRowColumn(index, cells, &packed, &row, &column)) return false;
    LocalCell* node = cells + index[index->width].slot;
    VMValue* element = node->order ? StoredElement(node->value, row, column) : nullptr;
    if (!element) return false;
    element->kind = kind;
    element->v64 = bits;
    return true;
}

// add, sub or mul of the first two records of a fused arithmetic record: false unless both are
// numbers and one of them a real, as the general rules would answer it.
inline bool VarArithAnswer(const PreparedRecord* r, VMContext* ctx, LocalFrame* locals, double* d) {
    double x, y;
    bool rx, ry;
    if (!FusedOperand(*r, r->base, ctx, locals, &x, &rx) || !FusedOperand(r[1], r[1].op, ctx, locals, &y, &ry) ||
        !(rx || ry))
        return false;
    *d = RealArith(r[2].sub, x, y);
    return true;
}

// The variable a pop record stores into, made when the store would make it; null where the record
// must run itself.
inline VMValue* FusedTarget(const PreparedRecord& p, VMContext* ctx, LocalFrame* locals) {
    if (p.op == ePrep_PopLocal) {
        LocalCell* node = p.b == -7 ? locals->CellAt(p.slot) : SlotCell(locals, p);
        return node ? &node->value : nullptr;
    }
    if (p.b == -6 && Variable_Global_IsDeclared(p.a)) return nullptr;
    CVariableList* list = Variable_ListOf(ctx->self);
    return list ? &list->FindOrAdd(p.a)->value : nullptr;
}

// Joins tail to the string value of a local, which owns its text alone: the block grows in place where
// it has room, else one new block with room to spare takes both. The memory totals count it as the new
// block of the joined size that the general add makes. The tail (lb bytes, all ASCII when tailAscii)
// may be the local's own text.
inline void AppendToLocal(VMValue* value, const char* tail, size_t lb, bool tailAscii) {
    char* head = value->str;
    int known = String_KnownAsciiLength(head);
    size_t la = known >= 0 ? static_cast<size_t>(known) : head ? std::strlen(head) : 0;
    size_t need = la + lb + 1;
    // A plain ASCII text stays known as one (the resize clears the mark).
    bool ascii = (known >= 0 || la == 0) && tailAscii;
    if (known >= 0 ? MemoryManager::ResizeMarked(head, known + 1, need, ascii)
                   : head && MemoryManager::Resize(head, need)) {
        std::memmove(head + la, tail, lb);
        head[la + lb] = 0;
        if (ascii && known < 0) MemoryManager::SetMark(head);
        return;
    }
    auto* text = static_cast<char*>(MemoryManager::TryAllocWithRoom(need, 2 * need + 16, __FILE__, __LINE__));
    if (!text) {
        size_t got = 0;
        text = Op_NewTextOrEmpty(need - 1, "joining strings", &got);
        if (!got) la = lb = 0;
    }
    if (la) std::memcpy(text, head, la);
    std::memcpy(text + la, tail, lb);
    text[la + lb] = 0;
    if (ascii) MemoryManager::SetMark(text);
    FreeValue(value);
    value->kind = VALUE_STRING;
    value->str = text;
}

using CallSite = PreparedCode::CallSite;

// The callee of a script call record looked up, kept in its site when its frame can open straight into
// its current form; null where the general call must run (tracing, no such script or code, no form yet).
__attribute__((noinline)) const CallSite* FindCallee(PreparedCode* code, const PreparedRecord* call) {
    CCode* callee = vm_frames::PlainCallee(call->a - kScriptIdBase);
    if (!callee) return nullptr;
    VMBuffer* vm = callee->m_pVM;
    PreparedCode* form = vm->prepared;
    if (!Prepared_IsCurrent(form, vm->data, vm->size) || form->layout != vm->layout) return nullptr;
    CallSite& site = code->calls[static_cast<size_t>(call->slot)];
    site = CallSite{g_PreparedStamp, callee, form};
    return &site;
}

// The same, from the site while no form was dropped since it was kept there (a dropped form may have
// been the callee's, or its code may be gone with it).
[[gnu::always_inline]] inline const CallSite* CalleeOf(PreparedCode* code, const PreparedRecord* call) {
    const CallSite& site = code->calls[static_cast<size_t>(call->slot)];
    if (site.stamp == g_PreparedStamp && !g_CommandLine.trace) [[likely]]
        return &site;
    return FindCallee(code, call);
}

} // namespace
