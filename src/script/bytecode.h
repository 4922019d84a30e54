// The bytecode word format shared by the binder, the virtual machine, the generator and the listing.
//
// An instruction is one 32-bit little-endian word, optionally followed by operand words:
//   bits 24-31 opcode, bits 20-23 second type, bits 16-19 first type, bits 0-15 a 16-bit field;
//   branch forms use bits 0-23 as a signed offset in words from the branch itself.
// Game data stores this encoding, so every number here is fixed. Operands need not be aligned:
// always read and write them through the helpers below.
#pragma once

#include <cstdint>
#include <cstring>

enum VMType : uint8_t {
    eVMT_Double = 0,
    eVMT_Float = 1,
    eVMT_Int = 2,
    eVMT_Long = 3,
    eVMT_Bool = 4,
    eVMT_Variable = 5,
    eVMT_String = 6,
    eVMT_DebugString = 7, // run-time string table of a debugger watch expression
    eVMT_Error = 15,      // no operand; empty or unknown type
};

// Opcode bytes. The virtual machine dispatches on (opcode & 0x1F) alone.
enum Opcode : uint8_t {
    eOp_Conv = 0x03,
    eOp_Mul = 0x04,
    eOp_Div = 0x05,
    eOp_Rem = 0x06,
    eOp_Mod = 0x07,
    eOp_Add = 0x08,
    eOp_Sub = 0x09,
    eOp_And = 0x0A,
    eOp_Or = 0x0B,
    eOp_Xor = 0x0C,
    eOp_Neg = 0x0D,
    eOp_Not = 0x0E,
    eOp_Shl = 0x0F,
    eOp_Shr = 0x10,
    eOp_Slt = 0x11,
    eOp_Sle = 0x12,
    eOp_Seq = 0x13,
    eOp_Sne = 0x14,
    eOp_Sge = 0x15,
    eOp_Sgt = 0x16,
    eOp_Pop = 0x41,
    eOp_Dup = 0x82,
    eOp_Ret = 0x9D,
    eOp_Exit = 0x9E,
    eOp_Popz = 0x9F,
    eOp_B = 0xB7,
    eOp_Bt = 0xB8,
    eOp_Bf = 0xB9,
    eOp_PushEnv = 0xBB,
    eOp_PopEnv = 0xBC,
    eOp_Push = 0xC0,
    eOp_Call = 0xDA,
    eOp_Break = 0xFF,
};

constexpr uint8_t kOpOperandFlag = 0x40;
constexpr uint8_t kOpBranchBits = 0xA0;
constexpr uint8_t kOpHandlerMask = 0x1F;

// Words the engine writes itself.
constexpr uint32_t kBreakpointWord = 0xFFFF0000u;  // armed breakpoint (break, code 0)
constexpr uint32_t kStepBreakWord = 0xFF0F0000u;   // executed in place of a fetched word to stop a step
constexpr uint32_t kPopEnvLeaveWord = 0xBCF00000u; // popenv that leaves the with-block early
constexpr uint32_t kPopEnvLeaveOffset = 0xF00000u;
constexpr uint32_t kPushShortBase = 0xC00F0000u; // | n: push n (16-bit, sign-extended) as an int
constexpr uint16_t kBreakCheckIndex = 0xFFFF;    // break code: top int must lie in 0..31999

// Variable reference word (operand of push and pop of a variable).
constexpr uint32_t kVarRefIdMask = 0x1FFFFFFFu;
constexpr uint32_t kVarRefSelectorInField = 1u << 29; // selector is the instruction's 16-bit field
constexpr uint32_t kVarRefInstanceId = 1u << 30;      // field holds an instance id minus 100000
constexpr uint32_t kVarRefNoIndex = 1u << 31;         // no array index on the stack
constexpr uint32_t kVarRefFlagBits = 0xE0000000u;

// --- reading and writing words -------------------------------------------------------------------

inline uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline int32_t ReadI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline int64_t ReadI64(const uint8_t* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline double ReadF64(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}
inline float ReadF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void WriteU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// --- fields of an instruction word ---------------------------------------------------------------

inline uint8_t InstrOpcode(uint32_t word) { return static_cast<uint8_t>(word >> 24); }
inline int InstrType1(uint32_t word) { return static_cast<int>((word >> 16) & 0xF); }
inline int InstrType2(uint32_t word) { return static_cast<int>((word >> 20) & 0xF); }
inline uint16_t InstrField(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFF); }
inline int16_t InstrFieldSigned(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
inline bool OpHasOperand(uint8_t op) { return (op & kOpOperandFlag) != 0; }
inline bool OpIsBranch(uint8_t op) { return (op & (kOpBranchBits | kOpOperandFlag)) == kOpBranchBits; }
// Signed 24-bit word offset of a branch form.
inline int32_t InstrBranchOffset(uint32_t word) { return static_cast<int32_t>(word << 8) >> 8; }

// Operand bytes that follow an instruction whose opcode has the operand flag, by its first type
// (type 7, a watch string's index, takes 4 like every other 32-bit operand).
inline constexpr uint8_t kOperandBytes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
// Bytes the instruction of this word occupies: 4, 8 or 12. The one rule of every walk over bytecode
// (the machine, the verifier, breakpoints, load-time scans, listings): where two walks disagree, one
// of them runs words the other never looked at.
inline int InstructionLength(uint32_t word) {
    return 4 + (OpHasOperand(InstrOpcode(word)) ? kOperandBytes[InstrType1(word)] : 0);
}
// Width of a stack slot of the type (16 for a variable value); 0 for types without a slot.
int StackSlotSize(int type);

// --- building words ------------------------------------------------------------------------------

inline uint32_t EncodeInstruction(uint8_t op, int type1 = 0, int type2 = 0, uint16_t field = 0) {
    return (uint32_t(op) << 24) | (uint32_t(type2 & 0xF) << 20) | (uint32_t(type1 & 0xF) << 16) | field;
}
inline uint32_t EncodeBranch(uint8_t op, int32_t wordOffset) {
    return (uint32_t(op) << 24) | (static_cast<uint32_t>(wordOffset) & 0xFFFFFF);
}
inline uint32_t EncodeVarRef(uint32_t id, uint32_t flags) {
    return (flags & kVarRefFlagBits) | (id & kVarRefIdMask);
}

// Instance selector that a variable reference names when bit 29 is set.
inline int VarRefSelector(uint32_t instruction, uint32_t ref) {
    int sel = InstrFieldSigned(instruction);
    if (ref & kVarRefInstanceId) sel += 100000;
    return sel;
}

// A span of bytecode or of debug line entries. Code from the game image borrows its bytes;
// code built at run time owns them.
struct PreparedCode;
struct LocalLayout;

struct VMBuffer {
    VMBuffer() = default;
    VMBuffer(uint8_t* bytes, int length, bool owns = false) : size(length), data(bytes), owned(owns) {}
    ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    int size = 0;
    uint8_t* data = nullptr;
    bool owned = false; // data is a tracked block freed with the buffer
    PreparedCode* prepared = nullptr; // the fast loop's form of the code, made at its first run
    LocalLayout* layout = nullptr;    // the slots of the locals it names, made at its first run
};

// Mnemonic of an opcode byte ("unknown" for bytes outside the instruction set) and type suffix
// (".d" ... ".e"; empty for types without one).
const char* OpcodeName(uint8_t op);
const char* TypeName(int type);
