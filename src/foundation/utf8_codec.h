// The one UTF-8 decoder and encoder every text walker of the engine shares. Strings reach the engine
// from game files, files, the network, HTTP, JSON and the keyboard, so a walker never trusts a lead
// byte's length: decoding stops at the end it is given and at a zero byte, whichever comes first.
#pragma once

#include <cstdint>

// Decodes the character at the cursor and steps past it, never reading at or beyond end (null: no end
// but the terminating zero). Sequences are at most `longest` bytes (3: the engine's 16-bit characters,
// where 0xF0-0xFF lead three-byte sequences too; 4: full code points, as typed text arrives). Continuation
// bytes are not validated. At the end or at a zero it answers 0 and does not move, so a caller that walks
// a fixed count of characters stays in place; a sequence cut short by the end or a zero decodes as if its
// missing bytes were zero and leaves the cursor there.
uint32_t Utf8Decode(const char** cursor, const char* end, int longest = 3);

// The 16-bit character at the cursor (see Utf8Decode).
inline uint16_t Utf8DecodeChar(const char** cursor, const char* end = nullptr) {
    return static_cast<uint16_t>(Utf8Decode(cursor, end, 3));
}

// Writes the encoding of the low 16 bits of the code point and steps past it; no terminator.
void Utf8EncodeChar(char** cursor, uint32_t codePoint);
// Bytes the encoding of a code point takes (1 to 3).
int Utf8EncodedSize(uint32_t codePoint);
