#include "script/prepared.h"

#include <algorithm>
#include <cstring>

#include "script/ascii_text.h"
#include "script/binding.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/read_only_builtins.h"
#include "script/variables.h"

bool g_VMPreparedCode = true;
uint32_t g_PreparedGeneration = 1;
uint64_t g_PreparedStamp = 1;

namespace {

constexpr int TD = eVMT_Double, TI = eVMT_Int, TL = eVMT_Long, TB = eVMT_Bool, TV = eVMT_Variable,
              TE = eVMT_Error, TF = eVMT_Float;

constexpr uint32_t kPlainRefMask = kVarRefNoIndex | kVarRefSelectorInField | kVarRefInstanceId;
constexpr uint32_t kPlainRef = kVarRefNoIndex | kVarRefSelectorInField;

// The argument slot a built-in variable reads plainly, or -1.
int ArgumentSlotOf(int id) {
    const BuiltinVariableRow* row = Variable_BuiltIn_Row(id);
    if (!row) return -1;
    for (int n = 0; n < kArgumentSlotCount; ++n)
        if (row->get == Argument_Reader(n)) return n;
    return -1;
}

bool Numeric(int t) { return t == TD || t == TI || t == TV; }

// Decodes the instruction at pc into r (op left as the fast form, or ePrep_Fallback); answers the
// bytes it pushes (negative: pops) when the fast form has a fixed effect.
int Decode(const uint8_t* bytes, int size, int pc, const LocalLayout* layout, PreparedRecord* r) {
    uint32_t word = ReadU32(bytes + pc);
    uint8_t op = InstrOpcode(word);
    int t1 = InstrType1(word), t2 = InstrType2(word);
    int n = InstructionLength(word) - 4;
    *r = PreparedRecord{};
    r->word = word;
    r->pc = pc;
    r->t1 = static_cast<uint8_t>(t1);
    r->t2 = static_cast<uint8_t>(t2);
    r->sub = op & kOpHandlerMask;
    r->op = ePrep_Fallback;
    if (pc + 4 + n > size) {
        // The reference loop reports the operand that leaves the code.
        r->op = ePrep_Handover;
        r->pcNext = size;
        return 0;
    }
    r->pcNext = pc + 4 + n;
    const uint8_t* operand = bytes + pc + 4;
    int w1 = VM_SlotSize(t1), w2 = VM_SlotSize(t2);

    switch (op) {
    case eOp_Push:
        switch (t1) {
        case TD:
        case TL:
            r->op = ePrep_Push8;
            r->k.l = ReadI64(operand);
            return 8;
        case TF:
        case TI:
        case TB:
            r->op = ePrep_Push4;
            r->k.l = ReadI32(operand);
            return 4;
        case TE:
            r->op = ePrep_Push4;
            r->k.l = InstrFieldSigned(word);
            return 4;
        case eVMT_String:
            r->op = ePrep_PushString;
            r->a = ReadI32(operand);
            return 0;
        case TV: {
            uint32_t ref = ReadU32(operand);
            if ((ref & kPlainRefMask) == 0) { // index and selector on the stack
                r->a = static_cast<int>(ref & kVarRefIdMask);
                r->slot = layout->SlotOf(r->a);
                if (r->slot < 0) return 0;
                r->op = ePrep_PushLocalIndexed;
                return 8;
            }
            if ((ref & kPlainRefMask) != kPlainRef) return 0;
            int selector = InstrFieldSigned(word), id = static_cast<int>(ref & kVarRefIdMask);
            r->a = id;
            r->b = selector;
            if (selector == -7 || selector == -8) {
                r->slot = layout->SlotOf(id);
                if (r->slot < 0) return 0;
                r->op = ePrep_PushLocal;
                return 16;
            }
            if (selector != -1 && selector != -6) return 0;
            if (id >= kBuiltinVariableIdLimit) {
                r->op = ePrep_PushSelf;
                return 16;
            }
            int slot = ArgumentSlotOf(id);
            if (slot < 0) return 0;
            r->op = ePrep_PushArg;
            r->a = slot;
            return 16;
        }
        default:
            return 0;
        }
    case eOp_Pop: {
        if (t1 != TV || (t2 != TD && t2 != TI && t2 != TV && t2 != TB)) return 0;
        uint32_t ref = ReadU32(operand);
        r->width = static_cast<uint8_t>(w2);
        if ((ref & kPlainRefMask) == 0) { // index and selector on the stack
            r->a = static_cast<int>(ref & kVarRefIdMask);
            r->slot = layout->SlotOf(r->a);
            if (r->slot < 0) return 0;
            r->op = ePrep_PopLocalIndexed;
            return -w2 - 8;
        }
        if ((ref & kPlainRefMask) != kPlainRef) return 0;
        int selector = InstrFieldSigned(word), id = static_cast<int>(ref & kVarRefIdMask);
        r->a = id;
        r->b = selector;
        if (selector == -7 || selector == -8) {
            r->slot = layout->SlotOf(id);
            if (r->slot < 0) return 0;
            r->op = ePrep_PopLocal;
            return -w2;
        }
        if ((selector == -1 || selector == -6) && id >= kBuiltinVariableIdLimit) {
            r->op = ePrep_PopSelf;
            return -w2;
        }
        return 0;
    }
    case eOp_Dup: {
        if (((word >> 16) & 0xFF) > 6 || t1 == TV || t1 == eVMT_String) return 0;
        int bytesOut = w1 * (InstrField(word) + 1);
        r->op = ePrep_Dup;
        r->a = bytesOut;
        return bytesOut;
    }
    case eOp_Conv:
        // Truth tests take an integer through a real (see the generator): those run here too.
        if (!(t1 == TV && (t2 == TI || t2 == TB || t2 == TD)) && !(t1 == TB && (t2 == TI || t2 == TD)) &&
            !((t1 == TI || t1 == TD) && (t2 == TV || t2 == TB)) && !(t1 == TI && t2 == TD))
            return 0;
        r->op = ePrep_Conv;
        return w2 - w1;
    case eOp_Add:
    case eOp_Sub:
    case eOp_Mul:
    case eOp_Mod: {
        if (!Numeric(t1) || !Numeric(t2)) return 0;
        int slot = (t1 == TV || t2 == TV) ? 16 : (t1 == TI && t2 == TI) ? 4 : 8;
        r->op = ePrep_Arith;
        r->width = static_cast<uint8_t>(slot);
        return slot - w1 - w2;
    }
    case eOp_Slt:
    case eOp_Sle:
    case eOp_Seq:
    case eOp_Sne:
    case eOp_Sge:
    case eOp_Sgt:
        if (!Numeric(t1) || !Numeric(t2)) return 0;
        r->op = ePrep_Compare;
        return 4 - w1 - w2;
    case eOp_B:
    case eOp_Bt:
    case eOp_Bf: {
        int64_t target = static_cast<int64_t>(pc) + 4 * static_cast<int64_t>(InstrBranchOffset(word));
        if (target < 0 || target > size || (target & 3)) return 0;
        r->op = op == eOp_B ? ePrep_B : op == eOp_Bt ? ePrep_Bt : ePrep_Bf;
        r->a = static_cast<int32_t>(target); // a byte offset until the records are laid out
        return op == eOp_B ? 0 : -4;
    }
    case eOp_Call:
        if (t1 != TI) return 0;
        r->op = ePrep_Call;
        r->a = ReadI32(operand);
        r->b = InstrField(word);
        return 16 - 16 * r->b; // the arguments give way to the answer
    case eOp_Ret:
        r->op = ePrep_Ret;
        return 0;
    case eOp_Popz:
        if (word >= 0xFF000000u) return 0;
        if (t1 == TV) {
            r->op = ePrep_PopzValue;
            return -16;
        }
        if (t1 == TD || t1 == TL || t1 == TF || t1 == TI || t1 == TB) {
            r->op = ePrep_PopzNumber;
            r->width = static_cast<uint8_t>(w1);
            return -w1;
        }
        return 0;
    default:
        return 0;
    }
}

bool IsConstant(const PreparedRecord& r) {
    return (r.op == ePrep_Push8 && r.t1 == TD) || (r.op == ePrep_Push4 && (r.t1 == TI || r.t1 == TE));
}
bool IsVariablePush(const PreparedRecord& r) {
    return r.op == ePrep_PushLocal || r.op == ePrep_PushSelf || r.op == ePrep_PushArg;
}
bool IsCondBranch(const PreparedRecord& r) { return r.op == ePrep_Bt || r.op == ePrep_Bf; }
// A local pushed and converted to a 32-bit integer; an integer add or mul of two integers.
bool IsLocalToInt(const PreparedRecord* r) {
    return r[0].op == ePrep_PushLocal && r[1].op == ePrep_Conv && r[1].t1 == TV && r[1].t2 == TI;
}
bool IsIntArith(const PreparedRecord& r, uint8_t op) {
    return r.op == ePrep_Arith && InstrOpcode(r.word) == op && r.t1 == TI && r.t2 == TI;
}
// An index part that a local gives: the local converted (2 records), or the local plus or minus a
// constant, converted (4 records); 0 for neither.
int IndexPartAt(const PreparedRecord* r, int left) {
    if (left >= 2 && IsLocalToInt(r)) return 2;
    if (left < 4 || r[0].op != ePrep_PushLocal || !IsConstant(r[1]) || r[2].op != ePrep_Arith) return 0;
    uint8_t op = InstrOpcode(r[2].word);
    int pushed = r[1].t1 == TE ? TI : r[1].t1;
    bool offset = (op == eOp_Add || op == eOp_Sub) && r[2].t1 == pushed && r[2].t2 == TV;
    return offset && r[3].op == ePrep_Conv && r[3].t1 == TV && r[3].t2 == TI ? 4 : 0;
}
// A value below and a pushed string: what the string forms of the fused records take.
bool IsStringAdd(const PreparedRecord& r) {
    return InstrOpcode(r.word) == eOp_Add && r.t1 == eVMT_String && r.t2 == TV;
}
bool IsStringCompare(const PreparedRecord& r) {
    uint8_t op = InstrOpcode(r.word);
    return op >= eOp_Slt && op <= eOp_Sgt && r.t1 == eVMT_String && r.t2 == TV;
}

// The local form of a fused arithmetic or compare record (its first part a local, its second a local
// or a constant, its store a local), or the fused op unchanged. The constant goes into k.
uint8_t LocalForm(PreparedRecord* r, uint8_t fused) {
    bool local = r[1].op == ePrep_PushLocal, arith = fused == ePrep_VarArithVar;
    if (r->op != ePrep_PushLocal || !(local || IsConstant(r[1]))) return fused;
    if (arith && r[3].op != ePrep_PopLocal) return fused;
    if (!local) r->k.d = r[1].op == ePrep_Push8 ? r[1].k.d : static_cast<int32_t>(r[1].k.l);
    if (arith) {
        uint8_t op = InstrOpcode(r[2].word);
        int by = op == eOp_Add ? 0 : op == eOp_Sub ? 1 : 2;
        return static_cast<uint8_t>((local ? ePrep_LocalArithLocal : ePrep_LocalArithK) + by);
    }
    return local ? ePrep_LocalCompareLocal : ePrep_LocalCompareK;
}

// A call of a script with argc arguments.
bool IsScriptCall(const PreparedRecord& r, int argc) {
    return r.op == ePrep_Call && r.b == argc && r.a >= kScriptIdBase && r.a < kExtensionIdBase;
}

// The argument form of a fused arithmetic (left on the stack) or compare record, or the fused op
// unchanged. The constant goes into k.
uint8_t ArgumentForm(PreparedRecord* r, uint8_t fused) {
    bool argument = r[1].op == ePrep_PushArg;
    if (r->op != ePrep_PushArg || !(argument || IsConstant(r[1]))) return fused;
    if (!argument) r->k.d = r[1].op == ePrep_Push8 ? r[1].k.d : static_cast<int32_t>(r[1].k.l);
    if (fused != ePrep_VarArith) return ePrep_ArgCompare;
    return IsScriptCall(r[3], 1) ? ePrep_ArgArithCall : ePrep_ArgArith;
}

// The argument count of a script call that pushes of locals or arguments from r on make; 0 for none.
int ValuesCallAt(const PreparedRecord* r, int left) {
    constexpr int kMostArguments = 4;
    for (int n = 1; n <= kMostArguments && n < left; ++n) {
        if (r[n - 1].op != ePrep_PushLocal && r[n - 1].op != ePrep_PushArg) return 0;
        if (r[n].op == ePrep_Call) return IsScriptCall(r[n], n) ? n : 0;
    }
    return 0;
}

// The argument count of a call that the pushes of locals from r on make, of a routine that only reads
// its arguments; 0 for none. (A string of the table pushed before a call is a string slot, not a value:
// the call finds no argument there.)
int ReadOnlyCallAt(const PreparedRecord* r, int left) {
    constexpr int kMostArguments = 4;
    for (int n = 1; n <= kMostArguments && n < left; ++n) {
        if (r[n - 1].op != ePrep_PushLocal) return 0;
        const PreparedRecord& call = r[n];
        if (call.op != ePrep_Call) continue;
        if (call.b != n || call.a < 0 || call.a >= kScriptIdBase) return 0;
        const BuiltinFunctionRow* row = Builtin_Row(call.a);
        // Fewer arguments than declared go the machine's way, which fills the slots past them.
        return row && Builtin_IsReadOnly(row->fn) && n >= row->argCount ? n : 0;
    }
    return 0;
}

} // namespace

PreparedCode* Prepared_Translate(const uint8_t* bytes, int size, const LocalLayout* layout) {
    auto* p = new PreparedCode();
    if (!layout) {
        p->ownLayout.reset(Locals_MakeLayout(bytes, size));
        layout = p->ownLayout.get();
    }
    p->layout = layout;
    p->bytes = bytes;
    p->size = size;
    p->generation = g_PreparedGeneration;
    p->recordAt.assign(static_cast<size_t>(size / 4) + 1, -1);
    std::vector<int> delta; // bytes pushed by each fast record
    int pc = 0;
    while (pc + 4 <= size) {
        PreparedRecord r;
        int d = Decode(bytes, size, pc, layout, &r);
        p->recordAt[static_cast<size_t>(pc) >> 2] = static_cast<int32_t>(p->records.size());
        p->records.push_back(r);
        delta.push_back(d);
        pc = r.pcNext;
    }
    // What is left is shorter than a word: the reference loop reports it.
    if (pc < size) {
        PreparedRecord tail{};
        tail.op = ePrep_Handover;
        tail.pc = pc;
        tail.pcNext = size;
        p->recordAt[static_cast<size_t>(pc) >> 2] = static_cast<int32_t>(p->records.size());
        p->records.push_back(tail);
        delta.push_back(0);
    }
    PreparedRecord end{};
    end.op = ePrep_End;
    end.pc = end.pcNext = size;
    if ((size & 3) == 0) p->recordAt[static_cast<size_t>(size) >> 2] = static_cast<int32_t>(p->records.size());
    p->records.push_back(end);
    delta.push_back(0);

    for (PreparedRecord& r : p->records) {
        if (r.op != ePrep_PushString) continue;
        r.b = static_cast<int32_t>(p->texts.size());
        const char* text = Code_String(r.a);
        size_t length = text ? std::strlen(text) : 0;
        p->texts.push_back({text, static_cast<int>(length), String_IsAscii(text, length)});
    }

    for (PreparedRecord& r : p->records) {
        if (r.op != ePrep_Call || r.a < kScriptIdBase || r.a >= kExtensionIdBase) continue;
        r.slot = static_cast<int32_t>(p->calls.size());
        p->calls.emplace_back();
    }

    // Branch targets become record indices; a target inside an instruction is left to the handler.
    std::vector<bool> target(p->records.size(), false);
    for (PreparedRecord& r : p->records) {
        if (r.op != ePrep_B && r.op != ePrep_Bt && r.op != ePrep_Bf) continue;
        int at = p->RecordAt(r.a);
        if (at < 0) {
            r.op = ePrep_Fallback;
            r.a = 0;
            continue;
        }
        r.a = at;
        target[static_cast<size_t>(at)] = true;
    }

    // A with statement's step to its next instance jumps back to the block: its record in a, b set.
    for (PreparedRecord& r : p->records) {
        if (r.op != ePrep_Fallback || InstrOpcode(r.word) != eOp_PopEnv ||
            (r.word & 0x00FF0000u) == kPopEnvLeaveOffset)
            continue;
        int64_t to = static_cast<int64_t>(r.pcNext) - 4 + 4 * static_cast<int64_t>(InstrBranchOffset(r.word));
        int at = to >= 0 && to <= size ? p->RecordAt(static_cast<int>(to)) : -1;
        if (at < 0) continue;
        r.a = at;
        r.b = 1;
    }

    // Stack checks, from the end backwards: a straight run ends at a record the handler runs (its
    // effect is not known here) and at an unconditional branch; a conditional branch runs on. A call
    // runs on too: a built-in or a script's return comes back to the record after it with the stack
    // as the call left it, so the check at the run's entry stands for that record as well.
    int n = static_cast<int>(p->records.size());
    for (int i = n - 1; i >= 0; --i) {
        PreparedRecord& r = p->records[static_cast<size_t>(i)];
        bool fast = (r.op >= ePrep_Push8 && r.op <= ePrep_Dup) || r.op == ePrep_Call;
        if (!fast || r.op == ePrep_B || i == n - 1) {
            r.maxPush = 0;
            r.maxPop = 0;
            continue;
        }
        const PreparedRecord& next = p->records[static_cast<size_t>(i) + 1];
        int d = delta[static_cast<size_t>(i)];
        int push = next.maxPush, pop = next.maxPop;
        // A forward conditional branch covers its target's run too, so taking it needs no check.
        if ((r.op == ePrep_Bt || r.op == ePrep_Bf) && r.a > i) {
            const PreparedRecord& to = p->records[static_cast<size_t>(r.a)];
            push = std::max(push, to.maxPush);
            pop = std::max(pop, to.maxPop);
        }
        r.maxPush = std::max(0, d + push);
        r.maxPop = std::max(0, -d + pop);
    }

    // Fused sequences: no part after the first may be a branch target.
    auto free = [&](int from, int count) {
        if (from + count > n) return false;
        for (int k = from + 1; k < from + count; ++k)
            if (target[static_cast<size_t>(k)]) return false;
        return true;
    };
    for (int i = 0; i < n; ++i) {
        PreparedRecord* r = &p->records[static_cast<size_t>(i)];
        auto fuse = [&](uint8_t op, int count) {
            r->base = r->op;
            r->op = op;
            r->count = static_cast<uint8_t>(count);
            i += count - 1;
        };
        if (IsVariablePush(*r) && free(i, 4)) {
            const PreparedRecord& second = r[1];
            // The operator must read the slots as they were pushed.
            int pushed = IsVariablePush(second) ? TV : second.t1 == TE ? TI : second.t1;
            bool operand = (IsVariablePush(second) || IsConstant(second)) && r[2].t1 == pushed && r[2].t2 == TV &&
                           InstrOpcode(r[2].word) != eOp_Mod; // the fused forms add, subtract or multiply
            if (operand && r[2].op == ePrep_Arith && (r[3].op == ePrep_PopLocal || r[3].op == ePrep_PopSelf) &&
                r[3].t2 == TV) {
                // A variable of self stepped by a constant reads it from k (see the fast loop).
                if (r->op == ePrep_PushSelf && IsConstant(second))
                    r->k.d = second.op == ePrep_Push8 ? second.k.d : static_cast<int32_t>(second.k.l);
                fuse(LocalForm(r, ePrep_VarArithVar), 4);
                continue;
            }
            if (operand && r[2].op == ePrep_Compare && IsCondBranch(r[3])) {
                fuse(ArgumentForm(r, LocalForm(r, ePrep_VarCompareBranch)), 4);
                continue;
            }
            if (operand && r[2].op == ePrep_Arith) {
                fuse(ArgumentForm(r, ePrep_VarArith), 3);
                continue;
            }
        }
        if (int argc = ReadOnlyCallAt(r, n - i); argc && free(i, argc + 1)) {
            // The routine is kept to check at the call that the row still names it.
            r[argc].k.l = reinterpret_cast<intptr_t>(Builtin_Row(r[argc].a)->fn);
            // A result that only a compare with a table string reads need not be made: the view.
            r->k.l = reinterpret_cast<intptr_t>(Builtin_TextView(Builtin_Row(r[argc].a)->fn));
            fuse(ePrep_CallReadOnly, argc + 1);
            continue;
        }
        if (int argc = ValuesCallAt(r, n - i); argc && free(i, argc + 1)) {
            fuse(ePrep_CallValues, argc + 1);
            continue;
        }
        if (r->op == ePrep_PushLocalIndexed && free(i, 4) && IsConstant(r[1]) && r[2].op == ePrep_Compare &&
            r[2].t1 == (r[1].t1 == TE ? TI : r[1].t1) && r[2].t2 == TV && IsCondBranch(r[3])) {
            r->k.d = r[1].op == ePrep_Push8 ? r[1].k.d : static_cast<int32_t>(r[1].k.l);
            fuse(ePrep_ElementCompareK, 4);
            continue;
        }
        if (r->op == ePrep_PushLocal && free(i, 4) && r[1].op == ePrep_PushString && IsStringAdd(r[2]) &&
            r[3].op == ePrep_PopLocal && r[3].a == r->a && r[3].t2 == TV) {
            fuse(ePrep_AppendString, 4);
            continue;
        }
        if (r->op == ePrep_PushString && free(i, 3) && IsStringCompare(r[1]) && IsCondBranch(r[2])) {
            fuse(ePrep_StringCompareBranch, 3);
            continue;
        }
        if (int row = r->op == ePrep_Push4 ? IndexPartAt(r + 1, n - i - 1) : 0; row && free(i, 1 + row)) {
            // a = the row part's records, b = the column part's (0: one part only).
            const PreparedRecord* stride = r + 1 + row;
            int column = n - i > row + 3 && stride[0].op == ePrep_Push4 && stride[0].t1 == TI &&
                                 IsIntArith(stride[1], eOp_Mul)
                             ? IndexPartAt(stride + 2, n - i - row - 3)
                             : 0;
            bool two = column && n - i > row + column + 3 && IsIntArith(stride[2 + column], eOp_Add) &&
                       free(i, row + column + 4);
            r->a = row;
            r->b = two ? column : 0;
            // A part's offset, signed, on its local's record (0 for none): x - y is x + -y exactly.
            for (PreparedRecord* part : {r + 1, two ? r + 3 + row : nullptr})
                if (part)
                    part->k.d = IndexPartAt(part, 4) != 4 ? 0.0
                                : (part[1].op == ePrep_Push8 ? part[1].k.d : static_cast<int32_t>(part[1].k.l)) *
                                      (InstrOpcode(part[2].word) == eOp_Add ? 1.0 : -1.0);
            fuse(two ? ePrep_Index2 : ePrep_Index1, two ? row + column + 4 : row + 1);
            continue;
        }
        if (r->op == ePrep_Compare && free(i, 2) && IsCondBranch(r[1])) fuse(ePrep_CompareBranch, 2);
    }

    // An index of a local array and the element read, compare or store that takes it: the index
    // need not go through the stack. The index keeps its records, the use its own record after them.
    for (int i = 0; i < n; ++i) {
        PreparedRecord* r = &p->records[static_cast<size_t>(i)];
        if (r->op != ePrep_Index1 && r->op != ePrep_Index2) continue;
        int own = r->count;
        const PreparedRecord* use = r + own;
        if (r->k.l != -7 || i + own >= n || (r->op == ePrep_Index2 && r[1 + r->a].k.l != kArrayRowStride)) continue;
        uint8_t op = 0;
        int count = 0;
        if (use->op == ePrep_PushLocalIndexed && i + own + 1 < n && use[1].op == ePrep_PopLocal && use[1].t2 == TV)
            op = ePrep_IndexToLocal, count = 2;
        else if (use->op == ePrep_PushLocalIndexed)
            op = ePrep_IndexPush, count = 1;
        else if (use->op == ePrep_ElementCompareK)
            op = ePrep_IndexCompareK, count = use->count;
        else if (use->op == ePrep_PopLocalIndexed)
            op = ePrep_IndexPop, count = 1;
        if (!op || !free(i, own + count)) continue;
        r->op = op;
        r->count = static_cast<uint8_t>(own + count);
        r->width = static_cast<uint8_t>(own); // the use's record follows the index's own
    }

    // A loop's step and the jump back to its test: i += k; goto test; test: i < limit.
    for (int i = 0; i + 4 < n; ++i) {
        PreparedRecord* r = &p->records[static_cast<size_t>(i)];
        if ((r->op != ePrep_LocalArithK && r->op != ePrep_LocalSubK) || r[3].slot != r->slot || r[4].op != ePrep_B ||
            !free(i, 5))
            continue;
        const PreparedRecord& test = p->records[static_cast<size_t>(r[4].a)];
        if ((test.op != ePrep_LocalCompareK && test.op != ePrep_LocalCompareLocal) || test.slot != r->slot) continue;
        r->op = ePrep_LoopStep;
        r->count = 5;
    }

    // A value and the element store that takes it: g[i, j] = 2, a[i] = x, a[i] = x - 1.
    for (int i = 0; i + 1 < n; ++i) {
        PreparedRecord* r = &p->records[static_cast<size_t>(i)];
        int own = r->op == ePrep_VarArith ? 3 : r->count ? 0 : 1; // the value's records
        const PreparedRecord* store = own && i + own < n ? r + own : nullptr;
        if (!store || store->op != ePrep_IndexPop || !free(i, own + store->count)) {
            if (r->count) i += r->count - 1;
            continue;
        }
        int popped = store[store->width].t2;
        bool value = r->op == ePrep_VarArith ? r->base == ePrep_PushLocal && popped == TV
                     : r->op == ePrep_PushLocal ? popped == TV
                     : r->op == ePrep_Push8     ? r->t1 == TD && popped == TD
                     : r->op == ePrep_Push4     ? (r->t1 == TI || r->t1 == TE) && popped == TI
                                                : false;
        if (!value) {
            if (r->count) i += r->count - 1;
            continue;
        }
        if (r->op == ePrep_VarArith) {
            r->op = ePrep_StoreArithElement;
        } else {
            r->base = r->op; // k stays the push's own
            r->op = ePrep_StoreElement;
        }
        r->count = static_cast<uint8_t>(own + store->count);
        i += r->count - 1;
    }

    // A local compared with what a read-only routine answers as a number: no value is made for either.
    for (int i = 0; i + 1 < n; ++i) {
        PreparedRecord* r = &p->records[static_cast<size_t>(i)];
        if (r->count) {
            i += r->count - 1;
            continue;
        }
        if (r->op != ePrep_PushLocal || r[1].op != ePrep_CallReadOnly) continue;
        int count = 1 + r[1].count + 2;
        const PreparedRecord* call = r + r[1].count;
        if (i + count > n || !free(i, count) || call[1].op != ePrep_CompareBranch || call[1].t1 != TV ||
            call[1].t2 != TV)
            continue;
        BuiltinNumberView view = Builtin_NumberView(reinterpret_cast<BuiltinFn>(call->k.l));
        if (!view) continue;
        r->base = r->op;
        r->op = ePrep_LocalCompareCall;
        r->k.l = reinterpret_cast<intptr_t>(view);
        r->count = static_cast<uint8_t>(count);
        i += count - 1;
    }

    // A constant and the operator that takes it with the value below: (a + b) mod 11, (a mod 2) == 0.
    std::vector<bool> part(static_cast<size_t>(n), false);
    for (int i = 0; i < n; ++i)
        for (int k = 1; k < p->records[static_cast<size_t>(i)].count; ++k) part[static_cast<size_t>(i + k)] = true;
    // A local compared with a sum, difference or product, and the branch: if (x < w - 1).
    for (int i = 0; i + 5 < n; ++i) {
        PreparedRecord* r = &p->records[static_cast<size_t>(i)];
        if (part[static_cast<size_t>(i)] || r->op != ePrep_PushLocal || r[1].op != ePrep_VarArith ||
            r[4].op != ePrep_CompareBranch || r[4].t1 != TV || r[4].t2 != TV || !free(i, 6))
            continue;
        r->base = r->op;
        r->op = ePrep_LocalCompareArith;
        r->count = 6;
        for (int k = 1; k < 6; ++k) part[static_cast<size_t>(i + k)] = true;
    }
    // A local and an element of a local array, added, subtracted or multiplied into a local: s += a[i].
    for (int i = 0; i + 1 < n; ++i) {
        PreparedRecord* r = &p->records[static_cast<size_t>(i)];
        if (part[static_cast<size_t>(i)] || r->op != ePrep_PushLocal || r[1].op != ePrep_IndexPush) continue;
        int count = 1 + r[1].count + 2;
        if (i + count > n || !free(i, count)) continue;
        const PreparedRecord* arith = r + 1 + r[1].count;
        if (arith->op != ePrep_Arith || arith->t1 != TV || arith->t2 != TV || arith->sub == (eOp_Mod & kOpHandlerMask) ||
            arith[1].op != ePrep_PopLocal || arith[1].t2 != TV)
            continue;
        r->base = r->op;
        r->op = ePrep_LocalArithElement;
        r->count = static_cast<uint8_t>(count);
        for (int k = 1; k < count; ++k) part[static_cast<size_t>(i + k)] = true;
    }
    for (int i = 0; i + 1 < n; ++i) {
        PreparedRecord* r = &p->records[static_cast<size_t>(i)];
        const PreparedRecord& use = r[1];
        if (part[static_cast<size_t>(i)] || r->count || !IsConstant(*r) || !free(i, 2) ||
            use.t1 != (r->t1 == TE ? TI : r->t1) || use.t2 != TV)
            continue;
        bool arith = use.op == ePrep_Arith, compare = use.op == ePrep_Compare || use.op == ePrep_CompareBranch;
        if (!arith && !compare) continue;
        r->base = r->op; // k stays the push's own: the push runs when the fast case does not hold
        r->op = arith ? ePrep_ArithK : ePrep_CompareK;
        r->count = 2;
    }
    Prepared_Thread(p);
    return p;
}

void Prepared_Free(PreparedCode* prepared) {
    if (!prepared) return;
    ++g_PreparedStamp;
    delete prepared;
}

void Prepared_ForgetAll() {
    ++g_PreparedGeneration;
    ++g_PreparedStamp;
}

PreparedCode* Prepared_For(VMBuffer* code) {
    if (!code || !code->data || code->size <= 0) return nullptr;
    PreparedCode* p = code->prepared;
    if (Prepared_IsCurrent(p, code->data, code->size)) return p;
    Prepared_Free(p);
    code->prepared = Prepared_Translate(code->data, code->size, Locals_LayoutFor(code));
    return code->prepared;
}
