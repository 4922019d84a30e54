// The reversible routine for skeleton texts stored in sprite records: a byte-wise exclusive-or with a
// key stream seeded by the text's length. Shared by the game data writer (tools/gamepack) and the
// loader, so header-only and free of engine dependencies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stored_text {

inline void Apply(uint8_t* bytes, size_t length) {
    uint32_t key = 0x9E3779B9u ^ static_cast<uint32_t>(length);
    for (size_t i = 0; i < length; ++i) {
        key = key * 1664525u + 1013904223u;
        bytes[i] ^= static_cast<uint8_t>(key >> 24);
    }
}

// Text to its stored form, in place.
inline void Scramble(uint8_t* bytes, size_t length) { Apply(bytes, length); }
// Stored form back to text, in place.
inline void Restore(uint8_t* bytes, size_t length) { Apply(bytes, length); }

} // namespace stored_text
