/*
 * Pins down the binary layout of the bytecode by encoding and decoding words and comparing them
 * with fixed numbers. The tests go from the opcode byte and the operand types to whole instruction
 * words, branch offsets and variable references, and end with operands read from a BytecodeWriter
 * stream. An instruction's length follows from its opcode and first type, which is how a reader
 * finds the next word. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/assembler.h"
#include "script/bytecode.h"

TEST(Bytecode, OpcodeBytesNamesAndHandlers) {
    struct Row {
        uint8_t byte;
        const char* name;
        int handler;
    };
    const Row rows[] = {
        {0x03, "conv", 3},     {0x04, "mul", 4},     {0x05, "div", 5},  {0x06, "rem", 6},
        {0x07, "mod", 7},      {0x08, "add", 8},     {0x09, "sub", 9},  {0x0A, "and", 10},
        {0x0B, "or", 11},      {0x0C, "xor", 12},    {0x0D, "neg", 13}, {0x0E, "not", 14},
        {0x0F, "shl", 15},     {0x10, "shr", 16},    {0x11, "slt", 17}, {0x12, "sle", 18},
        {0x13, "seq", 19},     {0x14, "sne", 20},    {0x15, "sge", 21}, {0x16, "sgt", 22},
        {0x41, "pop", 1},      {0x82, "dup", 2},     {0x9D, "ret", 29}, {0x9E, "exit", 30},
        {0x9F, "popz", 31},    {0xB7, "b", 23},      {0xB8, "bt", 24},  {0xB9, "bf", 25},
        {0xBB, "pushenv", 27}, {0xBC, "popenv", 28}, {0xC0, "push", 0}, {0xDA, "call", 26},
        {0xFF, "break", 31},
    };
    int known = 0;
    for (const Row& r : rows) {
        EXPECT_STREQ(OpcodeName(r.byte), r.name) << std::hex << int(r.byte);
        // The handler number is the low five bits of the opcode: 0xB7 gives 0x17 = 23. popz (0x9F)
        // and break (0xFF) both give 31, so the handler number alone does not tell them apart.
        EXPECT_EQ(r.byte & kOpHandlerMask, r.handler) << r.name;
    }
    // Counting the named bytes over the whole range catches a name given to a byte that is not in
    // the rows, which the loop above would not notice.
    for (int b = 0; b < 256; ++b)
        if (std::string(OpcodeName(uint8_t(b))) != "unknown") ++known;
    EXPECT_EQ(known, int(std::size(rows)));
    // A byte outside the set still selects a handler by its low five bits: 0x20 runs push.
    EXPECT_STREQ(OpcodeName(0x20), "unknown");
    EXPECT_EQ(0x20 & kOpHandlerMask, eOp_Push & kOpHandlerMask);
}

TEST(Bytecode, TypesSizesAndSuffixes) {
    const char* suffix[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", "", "", "", "", "", "", "", "", ".e"};
    // Operand bytes after a word with the operand flag; without the flag there is none.
    const int operand[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    // A stack slot can be larger than the operand in the code: type 5, the variable, has a 4-byte
    // reference word there but takes 16 bytes on the stack.
    const int slot[16] = {8, 4, 4, 8, 4, 16, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int t = 0; t < 16; ++t) {
        EXPECT_STREQ(TypeName(t), suffix[t]) << t;
        EXPECT_EQ(InstructionLength(EncodeInstruction(eOp_Push, t)), 4 + operand[t]) << t;
        EXPECT_EQ(InstructionLength(EncodeInstruction(eOp_Break, t)), 4 + operand[t]) << t;
        EXPECT_EQ(InstructionLength(EncodeInstruction(eOp_Popz, t)), 4) << t;
        EXPECT_EQ(StackSlotSize(t), slot[t]) << t;
    }
}

TEST(Bytecode, InstructionWordsDecode) {
    struct Case {
        uint32_t word;
        uint8_t op;
        int type1, type2;
        int field; // signed 16-bit field
        int length;
        bool branch;
    };
    // The top byte is the opcode, the next four bits type2, the next four type1, and the low 16
    // bits the field. 0xDA020003 is thus call, type2 0, type1 2 (int) and field 3, and the operand
    // adds 4 bytes for a length of 8.
    const Case cases[] = {
        {0xC0020000, eOp_Push, eVMT_Int, 0, 0, 8, false},
        {0xC0000000, eOp_Push, eVMT_Double, 0, 0, 12, false},
        {0xC0030000, eOp_Push, eVMT_Long, 0, 0, 12, false},
        {0xC00FFFFF, eOp_Push, eVMT_Error, 0, -1, 4, false}, // 16-bit push of -1
        {0x41550000u | 0xFFFF, eOp_Pop, eVMT_Variable, eVMT_Variable, -1, 8, false},
        {0x08220000, eOp_Add, eVMT_Int, eVMT_Int, 0, 4, false},
        {0x03020000, eOp_Conv, eVMT_Int, eVMT_Double, 0, 4, false},
        {0xDA020003, eOp_Call, eVMT_Int, 0, 3, 8, false},
        {0x82000000, eOp_Dup, eVMT_Double, 0, 0, 4, false},
        {0xB7000001, eOp_B, 0, 0, 1, 4, true},
        {kBreakpointWord, eOp_Break, eVMT_Error, eVMT_Error, 0, 4, false},
        {kStepBreakWord, eOp_Break, eVMT_Error, 0, 0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(InstrOpcode(c.word), c.op);
        EXPECT_EQ(InstrType1(c.word), c.type1);
        EXPECT_EQ(InstrType2(c.word), c.type2);
        EXPECT_EQ(InstrFieldSigned(c.word), c.field);
        EXPECT_EQ(OpIsBranch(c.op), c.branch);
        EXPECT_EQ(InstructionLength(c.word), c.length);
        // Branch words use their low 24 bits for the offset, where other words hold types and
        // field, so EncodeBranch builds them instead.
        if (!c.branch) {
            EXPECT_EQ(EncodeInstruction(c.op, c.type1, c.type2, uint16_t(c.field)), c.word);
        }
    }
    // Both fixed break words carry break code 0.
    EXPECT_EQ(InstrField(kBreakpointWord), 0);
    EXPECT_EQ(InstrField(kStepBreakWord), 0);
    EXPECT_EQ(kPushShortBase | 0xFFFF, EncodeInstruction(eOp_Push, eVMT_Error, 0, 0xFFFF));
    EXPECT_EQ(EncodeBranch(eOp_PopEnv, int32_t(kPopEnvLeaveOffset)), kPopEnvLeaveWord);
}

TEST(Bytecode, BranchOffsetsAreSignedWords) {
    // The extremes are -2^23 and 2^23 - 1, the limits of a signed 24-bit offset; the negative
    // cases show that the sign is extended on reading and that the opcode byte is left intact.
    for (int32_t offset : {0, 1, -1, 5, -8388608, 8388607}) {
        uint32_t word = EncodeBranch(eOp_Bf, offset);
        EXPECT_EQ(InstrOpcode(word), eOp_Bf);
        EXPECT_EQ(InstrBranchOffset(word), offset);
    }
    EXPECT_TRUE(OpIsBranch(eOp_PushEnv));
    EXPECT_FALSE(OpIsBranch(eOp_Call)); // operand flag set
    EXPECT_FALSE(OpIsBranch(eOp_Break));
}

TEST(Bytecode, VariableReferenceSelectors) {
    // Bits 29 and 30 with field 0x8000: -32768 + 100000 names instance 67232.
    uint32_t ins = EncodeInstruction(eOp_Push, eVMT_Variable, 0, 0x8000);
    uint32_t ref = EncodeVarRef(100003, kVarRefSelectorInField | kVarRefInstanceId | kVarRefNoIndex);
    EXPECT_EQ(VarRefSelector(ins, ref), 67232);
    EXPECT_EQ(ref & kVarRefIdMask, 100003u);
    EXPECT_EQ(ref >> 29, 7u);
    EXPECT_EQ(VarRefSelector(EncodeInstruction(eOp_Push, eVMT_Variable, 0, 0xFFFB), kVarRefSelectorInField),
              -5);
}

TEST(Bytecode, OperandsReadUnaligned) {
    BytecodeWriter w;
    w.Op(eOp_Exit);
    w.PushDouble(2.5);
    w.PushLong(-3000000000LL);
    std::vector<uint8_t> shifted(w.bytes.size() + 1);
    std::copy(w.bytes.begin(), w.bytes.end(), shifted.begin() + 1); // odd address on purpose
    const uint8_t* p = shifted.data() + 1;
    EXPECT_EQ(InstructionLength(ReadU32(p)), 4);
    // Exit fills bytes 0 to 3 and the push of the double 4 to 15, with its operand at 8. The push
    // of the long starts at 16, so its operand is at 20.
    EXPECT_EQ(InstructionLength(ReadU32(p + 4)), 12);
    EXPECT_EQ(ReadF64(p + 8), 2.5);
    EXPECT_EQ(ReadI64(p + 20), -3000000000LL);
}
