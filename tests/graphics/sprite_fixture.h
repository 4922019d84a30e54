// Games with sprites and backgrounds made by the game writer, and sprites built in memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../runtime/game_data_fixture.h"
#include "foundation/memory.h"
#include "game_writer.h"
#include "graphics/background.h"
#include "graphics/sprite.h"

namespace sprite_fixture {

// Offsets inside a built file.
inline uint32_t Word(const std::vector<uint8_t>& b, uint32_t at) {
    return uint32_t(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
inline void SetWord(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
// The payload offset of a chunk.
inline uint32_t ChunkAt(const std::vector<uint8_t>& b, const char* tag) {
    for (uint32_t at = 8; at + 8 <= b.size(); at += 8 + Word(b, at + 4))
        if (std::string(reinterpret_cast<const char*>(&b[at]), 4) == tag) return at + 8;
    return 0;
}
// The record of entry i of a count-and-offsets chunk.
inline uint32_t RecordAt(const std::vector<uint8_t>& b, const char* tag, uint32_t i) {
    return Word(b, ChunkAt(b, tag) + 4 + 4 * i);
}

// A sprite of the given masks (one byte per pixel), not in the table.
inline CSprite* MakeSprite(int w, int h, int ox, int oy, int frames,
                           const std::vector<std::vector<uint8_t>>& masks) {
    auto* s = new CSprite;
    s->width = w;
    s->height = h;
    s->xOrigin = ox;
    s->yOrigin = oy;
    s->frameCount = frames;
    s->bboxRight = w - 1;
    s->bboxBottom = h - 1;
    if (!masks.empty()) {
        s->maskCount = static_cast<int>(masks.size());
        s->masks = static_cast<CollisionMask*>(QV_ALLOC(sizeof(CollisionMask) * masks.size(), true));
        for (size_t i = 0; i < masks.size(); i++) {
            s->masks[i].size = w * h;
            s->masks[i].data = static_cast<uint8_t*>(QV_ALLOC(size_t(w * h), true));
            for (int k = 0; k < w * h && k < int(masks[i].size()); k++)
                s->masks[i].data[k] = masks[i][size_t(k)];
        }
        s->masksBuilt = true;
    }
    return s;
}

// A mask of w x h with the listed cells solid.
inline std::vector<uint8_t> Cells(int w, int h, std::initializer_list<std::pair<int, int>> solid) {
    std::vector<uint8_t> m(size_t(w * h), 0);
    for (auto [x, y] : solid) m[size_t(y * w + x)] = 1;
    return m;
}

class SpriteGame : public GameData {
protected:
    void TearDown() override {
        GameData::TearDown();
        Sprite_Clear();
        Background_Clear();
    }
};

} // namespace sprite_fixture
