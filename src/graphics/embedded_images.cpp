// The table of images built into the program: the particle shapes (drawn by tools/shapegen) at 1 to
// 14, the built-in font's picture at 15.
#include <cstring>
#include <iterator>
#include <vector>

#include "graphics/font.h"
#include "graphics/particle.h"

#include "particle_shapes.inc"

static_assert(std::size(kParticleShapeSizes) == kParticleShapeCount);

const void* EmbeddedImages_Block() {
    // A u32 count, then {u32 size, u32 offset} per image; images without data have size 0.
    static const std::vector<uint8_t> block = [] {
        constexpr uint32_t count = kBuiltinFontImage + 1;
        std::vector<uint8_t> out(4 + 8 * count, 0);
        auto put = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
        auto add = [&](int index, const uint8_t* data, uint32_t size) {
            put(4 + 8 * size_t(index), size);
            put(4 + 8 * size_t(index) + 4, uint32_t(out.size()));
            out.insert(out.end(), data, data + size);
        };
        put(0, count);
        const uint8_t* shape = kParticleShapeData;
        for (int i = 0; i < kParticleShapeCount; i++) {
            add(kParticleShapeFirstImage + i, shape, kParticleShapeSizes[i]);
            shape += kParticleShapeSizes[i];
        }
        uint32_t fontSize = 0;
        const uint8_t* font = Font_BuiltinImage(&fontSize);
        add(kBuiltinFontImage, font, fontSize);
        return out;
    }();
    return block.data();
}
