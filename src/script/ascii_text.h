// Plain ASCII texts known at once. A string's text that is all ASCII and fills its tracked block
// exactly (the block's size is its bytes and the terminator) may carry the block's mark: its length in
// characters and each character are then found without a walk. Code that writes into a text in place
// clears the mark or makes a new block.
#pragma once

#include <cstddef>

#include "foundation/memory_mark.h"

// The text's length when it is known so, else -1.
inline int String_KnownAsciiLength(const char* text) {
    int size = MemoryManager::MarkedSize(text);
    return size > 0 ? size - 1 : -1;
}
// Marks text when it is a tracked block of length + 1 bytes whose first length bytes are all ASCII;
// answers whether it did (the mark of a block that starts a page is set but cannot be read back).
bool String_NoteAscii(char* text, size_t length);
// Whether the first length bytes of text are all below 0x80.
bool String_IsAscii(const char* text, size_t length);
