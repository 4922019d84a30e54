/*
 * Turns bytecode into readable text for a console, one line per instruction. DisassembleCode walks
 * a block and checks that each instruction fits, then DisassembleInstruction decodes the word,
 * builds the line in fixed columns and returns the offset where the walk goes on. No state is kept
 * between calls.
 */
#include "script/disassembly.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/console.h"
#include "script/binding.h"
#include "script/builtins.h"
#include "script/variables.h"

namespace {

void Append(std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& line, const char* format, ...) {
    // Each piece is cut at 1023 characters, so a very long string operand is listed shortened.
    char piece[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    line += piece;
}

void PadTo(std::string& line, size_t column) {
    if (line.size() < column) line.append(column - line.size(), ' ');
}

} // namespace

// Does no bounds check: the caller must know that the whole instruction lies inside the block.
int DisassembleInstruction(const uint8_t* bytes, int offset, tagIConsole* console) {
    const uint8_t* p = bytes + offset;
    uint32_t word = ReadU32(p);
    uint8_t op = InstrOpcode(word);
    int type1 = InstrType1(word), type2 = InstrType2(word);
    int length = InstructionLength(word);

    std::string line;
    Append(line, "%08x : ", offset);
    for (int i = 0; i < length; ++i) Append(line, "%02x", p[i]);
    // The offset takes 11 columns and a 12-byte instruction 24 hex digits, 35 in all, which leaves
    // one blank before the mnemonic.
    PadTo(line, 36);
    line += OpcodeName(op);
    if ((op & kOpBranchBits) == 0x80) {
        line += TypeName(type1);
    } else if ((op & kOpBranchBits) == 0) {
        line += TypeName(type1);
        line += TypeName(type2);
    }
    PadTo(line, 46);

    const uint8_t* operand = p + 4;
    if (OpHasOperand(op)) {
        switch (type1) {
        case eVMT_Double:
            Append(line, "%f", ReadF64(operand));
            break;
        case eVMT_Float:
            Append(line, "%f", static_cast<double>(ReadF32(operand)));
            break;
        case eVMT_Int: {
            int32_t v = ReadI32(operand);
            // Only a call's integer is looked up as a function; ids above 99999 or without a row
            // are listed as numbers.
            const BuiltinFunctionRow* row = op == eOp_Call && v <= 99999 ? Builtin_Row(v) : nullptr;
            if (row) {
                Append(line, "%s", row->name);
            } else {
                Append(line, "%d", v);
            }
            break;
        }
        case eVMT_Long:
            Append(line, "%" PRId64, ReadI64(operand));
            break;
        case eVMT_Bool:
            line += ReadU32(operand) ? "true" : "false";
            break;
        case eVMT_Variable:
            Append(line, "$%s$", Code_Variable_GetName(static_cast<int>(ReadU32(operand) & kVarRefIdMask)));
            break;
        case eVMT_String: {
            const char* text = Code_String(ReadI32(operand));
            Append(line, "\"%s\"", text ? text : "");
            break;
        }
        case eVMT_Error:
            Append(line, "%d", InstrFieldSigned(word));
            break;
        default:
            break;
        }
    } else if (OpIsBranch(op)) {
        // Branch distances count 4-byte words from the branch itself: -3 at offset 0x20 gives
        // 0x14.
        Append(line, "0x%08x", static_cast<uint32_t>(offset + 4 * InstrBranchOffset(word)));
    }
    line += "\n";
    // The line goes through "%s" because a string operand may contain percent signs.
    console->Output("%s", line.c_str());
    return offset + length;
}

void DisassembleCode(const VMBuffer* code, tagIConsole* console) {
    if (!code || !code->data) return;
    // The instruction word must fit before its length can be read from it.
    for (int offset = 0; offset + 4 <= code->size;) {
        if (offset + InstructionLength(ReadU32(code->data + offset)) > code->size) break;
        offset = DisassembleInstruction(code->data, offset, console);
    }
}
