// Prepared code: the form of a bytecode block that the fast loop runs.
//
// The bytecode stays the stored format and the reference for every result. Each block is translated,
// at its first run, into fixed-width records with decoded operands: branch targets become record
// indices, constants are read out, and short common sequences (push local, push constant, operate,
// pop local; compare and branch) are marked as fused on their first record. The translation is a
// pure function of the bytecode and the tables it was bound against.
//
// The fast loop keeps the reference interpreter's state exactly (the same value stack, frames,
// context and program counter), so at any record it can hand an instruction to the reference
// handler, or hand the rest of the run back to the reference loop.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "script/locals.h"
#include "script/vm.h"

enum PreparedOp : uint8_t {
    ePrep_Fallback, // the reference handler runs the instruction
    ePrep_Handover, // the reference loop takes over from here
    ePrep_End,      // the end of the code
    ePrep_Push8,    // an 8-byte constant (k)
    ePrep_Push4,    // a 4-byte constant (low word of k)
    ePrep_PushLocal,
    ePrep_PopLocal,
    ePrep_PushArg,  // argumentN through the self or default selector (a = N)
    ePrep_PushSelf, // a user variable of self, no index (a = id)
    ePrep_PopSelf,
    ePrep_PushLocalIndexed, // an element of a local array, index and selector on the stack
    ePrep_PopLocalIndexed,
    ePrep_Arith,    // add, sub, mul (sub = opcode)
    ePrep_Compare,  // slt ... sgt (sub = opcode)
    ePrep_B,
    ePrep_Bt,
    ePrep_Bf,
    ePrep_PopzNumber, // popz of a 4 or 8-byte slot
    ePrep_PopzValue,
    ePrep_Conv,
    ePrep_Dup,
    ePrep_Call,     // a script, a built-in or an extension (a = id, b = argc)
    ePrep_Ret,
    ePrep_Exit,
    ePrep_PushString, // a string of the code's table (a = index)
    // Fused sequences; each keeps its parts' records after it and can fall back to them.
    ePrep_VarArithVar,     // push a variable, push a variable or constant, add/sub/mul, pop a variable
    ePrep_CompareBranch,   // compare, bt or bf
    ePrep_VarCompareBranch, // push a variable, push a variable or constant, compare, bt or bf
    ePrep_AppendString,    // push a local, push a string, add, pop the same local
    ePrep_StringCompareBranch, // push a string, compare it with the value below, bt or bf
    ePrep_Index1,          // push a selector, push a local (plus or minus a constant), conv to int: an index
    ePrep_Index2,          // the same, times a constant, plus a second such part: row * stride + column
    ePrep_VarArith,        // push a variable, push a variable or constant, add/sub/mul
    // Forms of the above whose first part is a local, the second a local or a number constant (in k).
    ePrep_LocalArithLocal, // VarArithVar into a local: add, then sub and mul in the same order
    ePrep_LocalSubLocal,
    ePrep_LocalMulLocal,
    ePrep_LocalArithK,
    ePrep_LocalSubK,
    ePrep_LocalMulK,
    ePrep_LocalCompareLocal, // VarCompareBranch
    ePrep_LocalCompareK,
    ePrep_ElementCompareK, // an element of a local array compared with a number constant (in k), bt or bf
    ePrep_CallReadOnly,      // pushes of locals, then a call of a routine that only reads them
    // An index from locals (Index1 or Index2, a and b as there, width the records it spans) and what
    // uses it, on an array local:
    ePrep_IndexPush,     // the push of the element
    ePrep_IndexToLocal,  // the push of the element and its pop into a local
    ePrep_IndexCompareK, // ElementCompareK
    ePrep_IndexPop,      // the store of the value below into the element
    ePrep_LoopStep, // LocalArithK or LocalSubK into its own local, then a branch to a compare of that local
    ePrep_ArithK,   // push a number constant, add/sub/mul/mod with the value below
    ePrep_CompareK, // push a number constant, compare with the value below (Compare or CompareBranch)
    ePrep_LocalArithElement, // push a local, IndexPush, add/sub/mul, pop a local: s += a[i]
    ePrep_LocalCompareArith, // push a local, VarArith, CompareBranch: if (x < w - 1)
    // Forms whose first part is an argument, the second an argument or a number constant (in k).
    ePrep_ArgArith,          // VarArith
    ePrep_ArgCompare,        // VarCompareBranch
    ePrep_ArgArithCall,      // ArgArith whose answer is the one argument of the script call after it
    ePrep_CallValues,        // pushes of locals or arguments, then a script call: the callee's cells filled in place
    // A value and its store into an element (IndexPop after it): the value need not go through the stack.
    ePrep_StoreElement,      // a push of a local or a number constant
    ePrep_StoreArithElement, // VarArith of a local
    // A push of a local, a CallReadOnly of a routine with a number view (in k), CompareBranch: i <= string_length(s).
    ePrep_LocalCompareCall,
    ePrep_OpCount,
};

struct PreparedRecord {
    uint8_t op;    // PreparedOp
    uint8_t base;  // the unfused op, for a fused record
    uint8_t t1;    // first (right-hand) type of the word
    uint8_t t2;    // second type
    uint8_t sub;   // opcode & 0x1F where the op covers several
    uint8_t width; // bytes the record pops (slot widths)
    uint8_t count; // records a fused record spans
    int32_t a;     // id, slot, target record or constant
    int32_t b;
    int32_t pc;     // byte offset of the instruction
    int32_t pcNext; // byte offset after it and its operand
    uint32_t word;
    // Before this record the reference loop checks, at every instruction up to the end of the
    // straight run it begins, for stack room and underflow: one test here stands for all of them.
    int32_t maxPush;
    int32_t maxPop;
    int32_t slot; // a local's slot in the code's layout
    union {
        double d;
        int64_t l;
    } k;
    void* go; // the fast loop's code for op, set once the translation is done (see Prepared_Thread)
};

struct PreparedCode {
    const uint8_t* bytes = nullptr;
    const LocalLayout* layout = nullptr; // the slots the records name locals by
    std::unique_ptr<LocalLayout> ownLayout;
    int size = 0;
    uint32_t generation = 0;
    std::vector<PreparedRecord> records; // the last is ePrep_End at pc == size
    std::vector<int32_t> recordAt;        // by pc / 4: the record starting there, or -1
    // The table strings the code pushes, looked up once: a push of a string (op ePrep_PushString
    // before fusing) holds its string's place here in b. The text is null for an index the table
    // lacks. The table outlives the form: it changes only with Prepared_ForgetAll.
    struct Text {
        const char* text;
        int length; // in bytes
        bool ascii;
    };
    std::vector<Text> texts;
    // What a script call found its callee to be: while no form was dropped since (the stamp), the code
    // and its current form stand with no look-up. A script call record holds its site's place in slot.
    struct CallSite {
        uint64_t stamp = 0;
        CCode* code = nullptr;
        PreparedCode* form = nullptr;
    };
    std::vector<CallSite> calls;
    int RecordAt(int pc) const {
        if (pc < 0 || pc > size || (pc & 3)) return -1;
        return recordAt[static_cast<size_t>(pc) >> 2];
    }
};

// The op a record stands for, fused or not.
inline uint8_t Prepared_BaseOp(const PreparedRecord& r) { return r.count ? r.base : r.op; }

// Sets each record's go from its op: the last step of a translation.
void Prepared_Thread(PreparedCode* code);

// Translates a block (no breakpoints may be armed in it), naming locals by the slots of the layout
// (by a layout of its own when none is given).
PreparedCode* Prepared_Translate(const uint8_t* bytes, int size, const LocalLayout* layout = nullptr);

// The prepared form of a block, translated on first use and kept with it; null when the fast loop
// cannot run it.
PreparedCode* Prepared_For(VMBuffer* code);
void Prepared_Free(PreparedCode* prepared);

// Drops every prepared form (the tables the code was bound against changed).
void Prepared_ForgetAll();
extern uint32_t g_PreparedGeneration;
// Moves on whenever a form is dropped (freed, made anew, or all forgotten): a return whose call saw the
// same stamp takes its caller's form up again with no further look.
extern uint64_t g_PreparedStamp;

// Whether p is a form of this generation made from these bytes.
inline bool Prepared_IsCurrent(const PreparedCode* p, const uint8_t* bytes, int size) {
    return p && p->generation == g_PreparedGeneration && p->bytes == bytes && p->size == size;
}

// Prepared_For with the common case (a form of this generation is there) inline.
inline PreparedCode* Prepared_Current(VMBuffer* code) {
    PreparedCode* p = code ? code->prepared : nullptr;
    if (p && Prepared_IsCurrent(p, code->data, code->size)) return p;
    return Prepared_For(code);
}

// On by default; off, every run uses the reference loop (the differential test switches it).
extern bool g_VMPreparedCode;

// Runs prepared code from ctx->pc while it can; answers the stack pointer with ctx->pc at the next
// instruction for the reference loop (at the code's end when the code finished). With no context it
// only hands Prepared_Thread its labels.
uint8_t* Prepared_Run(VMContext* ctx, uint8_t* sp);
