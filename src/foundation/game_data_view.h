// Bounds-checked views of the loaded game data file: the whole image and one chunk of it. Every
// reader of a chunk (rooms, sprites, fonts, sounds, shaders) reads through these.
#pragma once

#include <cstdint>

// Bounds-checked little-endian reads over part of the game data. Offsets are relative to data.
struct GameDataView {
    const uint8_t* data = nullptr;
    uint32_t size = 0;

    bool Has(uint32_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    // Inline: the loaders read every field of every entry through these.
    uint16_t U16(uint32_t offset) const { return uint16_t(data[offset] | data[offset + 1] << 8); }
    uint32_t U32(uint32_t offset) const {
        return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
               uint32_t(data[offset + 3]) << 24;
    }
    int32_t I32(uint32_t offset) const { return static_cast<int32_t>(U32(offset)); }
    uint64_t U64(uint32_t offset) const;
    // The zero-terminated text at offset: null for offset 0; false when the text does not end inside.
    bool StringAt(uint32_t offset, const char** out) const;
};

// A chunk as the passes hand it out: the payload lies inside the game data image.
struct ChunkView {
    uint32_t tag = 0;
    char name[5] = {}; // the tag's letters, for logs
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0; // of the payload, from the start of the file
};

constexpr uint32_t ChunkTag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// The loaded file: one tracked, writable block (the code binding patches it in place).
struct GameImage {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    GameDataView View() const { return {data, size}; }
};
extern GameImage g_GameImage;

// A texture-page entry of the texture-page chunk, which sprites, backgrounds and fonts point into.
constexpr uint32_t kTexturePageEntrySize = 22;
constexpr uint32_t kTexturePageTextureField = 20;
