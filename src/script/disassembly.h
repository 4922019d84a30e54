// Text listing of bytecode, one instruction per console line:
//   offset, the instruction's bytes, mnemonic with type suffixes, operand.
#pragma once

#include <cstdint>

#include "script/bytecode.h"

struct tagIConsole;

// Lists the instruction at bytes + offset; returns the offset of the next one.
int DisassembleInstruction(const uint8_t* bytes, int offset, tagIConsole* console);
// Lists a whole block from offset 0 (an instruction that would run past the end is not read).
void DisassembleCode(const VMBuffer* code, tagIConsole* console);
