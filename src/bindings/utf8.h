// The UTF-8 toolkit of the string built-ins, over the engine's one decoder (foundation/utf8_codec.h):
// characters are code points of one to four bytes, and a malformed sequence is one character that
// never takes in the next one. No helper reads past the terminating zero.
#pragma once

#include <cstdint>

#include "foundation/utf8_codec.h"
#include "script/value.h"

// Bytes of the character at text (0 at the terminator), never beyond the terminator.
int Utf8CharBytes(const char* text);
// Characters before the terminator; null gives 0.
int Utf8Length(const char* text);
// Steps from text over plain ASCII characters (bytes 1 to 127), at most `most` of them, whole aligned
// blocks at a time; answers where it stopped: after `most`, at the terminator, at a byte above 127, or
// at text itself when text does not lie on a 16-byte boundary.
const char* Utf8SkipAscii(const char* text, int64_t most);
// The byte offset of character index (0-based) or of the terminator when the text is shorter.
int Utf8ByteOffset(const char* text, int index);

// Compares at most n characters: the first differing pair gives the first code point minus the
// second; an ended text contributes 0, so both ended gives 0. Malformed sequences, all U+FFFD, are
// the same character only when their bytes are the same.
int Utf8CompareN(const char* a, const char* b, int n);
// 0-based character index of the first place text holds all of needle, or -1 (also for a null or
// empty needle or text).
int Utf8Find(const char* needle, const char* text);
// New tracked block with characters start .. start + count - 1 (0-based): empty when start lies
// beyond the end, what remains when fewer than count characters do.
char* Utf8Substring(const char* text, int start, int count);
// Removes count characters from the 1-based position in place; nothing when the position lies outside
// the text or count is below 1; a count beyond the end removes to the end.
void Utf8DeleteRange(char* text, int position, int count);
// New tracked block with only the characters below 128; null or empty text gives null.
char* Utf8StripNonAscii(const char* text);

// New tracked block with the text of a value as string() gives it.
char* ValueToNewString(const VMValue* value);
// The body of string_replace (all false) and string_replace_all (all true): a new tracked block.
// Occurrences are found left to right and never overlap; a null or empty find leaves the text as it
// is; a null text gives the empty string.
char* StringReplace(const char* text, const char* find, const char* replacement, bool all);
