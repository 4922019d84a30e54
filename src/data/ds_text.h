// Text forms of the script data structures: games keep these strings, so they are byte-exact.
//
// Stack, queue, list, priority queue and grid write a binary record (format ids 101, 201, 301, 501,
// 601) as upper-case hexadecimal text; the member functions Write and Read of each class live in
// ds_text.cpp. The map has a text form of its own (CDS_Map::Write and CDS_Map::Read).
#pragma once

#include "script/value.h"

class CStream;

constexpr int kDsStackFormat = 101;
constexpr int kDsQueueFormat = 201;
constexpr int kDsListFormat = 301;
constexpr int kDsPriorityFormat = 501;
constexpr int kDsGridFormat = 601;

// One cell: the whole kind word, then the real, the string or the array the kind word calls for. False
// when arrays nest deeper than kDsMaxNesting levels, which the reader refuses: the Write of a structure
// holding one gives null instead of its text.
bool DS_WriteValue(CStream* stream, const VMValue* cell);
// Reads one cell into out (released first). legacy: the older layout of kind word, real and string.
// False when a length or count in the data is larger than what remains; out is then undefined.
bool DS_ReadValue(VMValue* out, CStream* stream, bool legacy);
