/*
 * Maps bytecode types and opcodes to stack widths and listing text, and releases what a code
 * buffer holds. The lookups are stateless switches that answer unlisted input with a neutral value
 * instead of failing.
 */
#include "script/bytecode.h"

#include "foundation/memory.h"
#include "script/locals.h"
#include "script/prepared.h"

// The prepared form and the locals layout are released whoever owns the bytes, since both belong
// to this buffer alone; only data depends on the owned flag.
VMBuffer::~VMBuffer() {
    Prepared_Free(prepared);
    Locals_FreeLayout(layout);
    if (owned) MemoryManager::Free(data);
}

// Slot width is not operand width: a variable's operand is a 4-byte reference word, while its
// value takes 16 bytes on the stack.
int StackSlotSize(int type) {
    switch (type) {
    case eVMT_Double:
    case eVMT_Long:
        return 8;
    case eVMT_Variable:
        return 16;
    case eVMT_Float:
    case eVMT_Int:
    case eVMT_Bool:
    case eVMT_String:
    case eVMT_DebugString:
        return 4;
    default:
        return 0;
    }
}

// Matches the whole byte, not the five bits the machine dispatches on: 0xC0 is push, but 0x00,
// with the same low bits, is unknown.
const char* OpcodeName(uint8_t op) {
    switch (op) {
    case eOp_Conv:
        return "conv";
    case eOp_Mul:
        return "mul";
    case eOp_Div:
        return "div";
    case eOp_Rem:
        return "rem";
    case eOp_Mod:
        return "mod";
    case eOp_Add:
        return "add";
    case eOp_Sub:
        return "sub";
    case eOp_And:
        return "and";
    case eOp_Or:
        return "or";
    case eOp_Xor:
        return "xor";
    case eOp_Neg:
        return "neg";
    case eOp_Not:
        return "not";
    case eOp_Shl:
        return "shl";
    case eOp_Shr:
        return "shr";
    case eOp_Slt:
        return "slt";
    case eOp_Sle:
        return "sle";
    case eOp_Seq:
        return "seq";
    case eOp_Sne:
        return "sne";
    case eOp_Sge:
        return "sge";
    case eOp_Sgt:
        return "sgt";
    case eOp_Pop:
        return "pop";
    case eOp_Dup:
        return "dup";
    case eOp_Ret:
        return "ret";
    case eOp_Exit:
        return "exit";
    case eOp_Popz:
        return "popz";
    case eOp_B:
        return "b";
    case eOp_Bt:
        return "bt";
    case eOp_Bf:
        return "bf";
    case eOp_PushEnv:
        return "pushenv";
    case eOp_PopEnv:
        return "popenv";
    case eOp_Push:
        return "push";
    case eOp_Call:
        return "call";
    case eOp_Break:
        return "break";
    default:
        return "unknown";
    }
}

// A debug string gets no suffix here although it has a 4-byte stack slot.
const char* TypeName(int type) {
    switch (type) {
    case eVMT_Double:
        return ".d";
    case eVMT_Float:
        return ".f";
    case eVMT_Int:
        return ".i";
    case eVMT_Long:
        return ".l";
    case eVMT_Bool:
        return ".b";
    case eVMT_Variable:
        return ".v";
    case eVMT_String:
        return ".s";
    case eVMT_Error:
        return ".e";
    default:
        return "";
    }
}
