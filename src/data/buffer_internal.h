// Byte encodings shared by the buffer classes. Not for use outside the buffer files.
#pragma once

#include <cstdint>

#include "data/buffer.h"

namespace buffer_detail {

// One encoded value: small types in `bytes`, texts pointing at the value's own text plus its zero.
struct Encoded {
    uint8_t bytes[8];
    const uint8_t* data = nullptr;
    int length = 0;
};

// The text a value holds ("" for a null text and other kinds).
const char* ValueText(const VMValue& value);
void SetReal(VMValue& out, double d);
// Takes ownership of a tracked text.
void SetText(VMValue& out, char* text);

// Doubles beyond the float range round to the largest float or to infinity, as the hardware does.
float ToFloat(double d);

// Little-endian forms. False for type 7 and unknown types.
bool EncodeLE(int type, const VMValue& value, Encoded* out);
// Decodes a fixed-size type (not 7, 11 or unknown).
double DecodeLE(int type, const uint8_t* bytes);

} // namespace buffer_detail
