// The one UTF-8 decoder and encoder every text walker of the engine shares. Strings reach the engine
// from game files, files, the network, HTTP, JSON and the keyboard, so a walker never trusts a lead
// byte's length: decoding stops at the end it is given and at a zero byte, whichever comes first.
//
// Characters are code points up to U+10FFFF, one to four bytes. A malformed sequence is one
// character, U+FFFD: a stray continuation byte, a lead byte that leads nothing (F8-FF), or a lead
// byte with the continuation bytes that follow it, up to the count it announces, when they are too
// few (cut short by the end or by any byte that is not a continuation) or spell an overlong form, a
// surrogate or a code point above U+10FFFF (C0, C1 and F5-F7 always do). Only continuation bytes are
// ever taken into a malformed sequence, so it never swallows the character after it.
#pragma once

#include <cstdint>

constexpr uint32_t kReplacementChar = 0xFFFD;
constexpr uint32_t kLastCodePoint = 0x10FFFF;
// Bytes of the longest encoding.
constexpr int kUtf8Longest = 4;

// Decodes the character at the cursor and steps past it, never reading at or beyond end (null: no end
// but the terminating zero). At the end or at a zero it answers 0 and does not move, so a caller that
// walks a fixed count of characters stays in place.
uint32_t Utf8DecodeChar(const char** cursor, const char* end = nullptr);

// Whether the code point is one a text can hold (not a surrogate, at most U+10FFFF).
inline bool Utf8IsCodePoint(uint32_t c) { return c <= kLastCodePoint && (c < 0xD800 || c > 0xDFFF); }

// Writes the encoding of the code point (U+FFFD for one a text cannot hold) and steps past it; no
// terminator. Room for kUtf8Longest bytes is always enough.
void Utf8EncodeChar(char** cursor, uint32_t codePoint);
// Bytes the encoding of a code point takes (1 to 4).
int Utf8EncodedSize(uint32_t codePoint);

// The same for UTF-16 units, as the keyboard and the digests keep text: a surrogate pair is one
// character, a lone surrogate U+FFFD. At a zero unit the decoder answers 0 and does not move.
uint32_t Utf16DecodeChar(const uint16_t** cursor);
// Writes one or two units and answers how many; U+FFFD for a code point a text cannot hold.
int Utf16EncodeChar(uint16_t* out, uint32_t codePoint);
inline bool Utf16IsLead(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool Utf16IsTrail(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
