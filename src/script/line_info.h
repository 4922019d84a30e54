// Debug line information: maps a bytecode offset to a line of the code's source text.
//
// A debug block is a run of 8-byte entries {bytecode offset, source position} in ascending offset
// order. Source text lines end in "\r\n"; a line "#line <name> <n>" right after a newline says the
// next line is line n of the code called name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/bytecode.h"

// One entry inside a block; may sit at any address.
struct DebugEntry {
    uint8_t raw[8];
    uint32_t Offset() const { return ReadU32(raw); }
    int32_t Position() const { return ReadI32(raw + 4); }
};

// A debug block as stored in the debug-information file: a u32 count of 32-bit words, then the
// words. The span is cut to the bytes that are really there. Sets *used to the bytes consumed.
VMBuffer* DebugInfo_MakeBlock(uint8_t* p, size_t available, size_t* used = nullptr);

// The last entry whose offset is at most the given one; null before the first entry or without a block.
const DebugEntry* VM_FindDebugEntry(const VMBuffer* block, int offset);

// Line number of the entry in the source text, -1 when unknown. With name given, *name receives the
// code name of a "#line" marker as a malloc'd block (free it), or stays null.
int VM_SourceLine(const DebugEntry* entry, const char* source, char** name);

// The text of the entry's line, at most 255 bytes, in a buffer the next call overwrites.
const char* VM_SourceLineText(const DebugEntry* entry, const char* source);
