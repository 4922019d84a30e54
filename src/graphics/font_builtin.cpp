// The built-in font's picture and glyph table, rendered at build time by tools/fontgen, and the table
// of images built into the program that holds the picture.
#include "graphics/font.h"

#include <cstring>
#include <vector>

#include "debug_font.inc"

static_assert(sizeof(kDebugFontGlyphs) == 4 * (kBuiltinFontLast - kBuiltinFontFirst + 1));

const uint8_t* Font_BuiltinGlyphTable() { return kDebugFontGlyphs; }

const void* EmbeddedImages_Block() {
    // A u32 count, then {u32 size, u32 offset} per image; images without data have size 0.
    static const std::vector<uint8_t> block = [] {
        constexpr uint32_t count = kBuiltinFontImage + 1;
        std::vector<uint8_t> out(4 + 8 * count, 0);
        auto put = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
        put(0, count);
        put(4 + 8 * kBuiltinFontImage, sizeof(kDebugFontImage));
        put(4 + 8 * kBuiltinFontImage + 4, uint32_t(out.size()));
        out.insert(out.end(), kDebugFontImage, kDebugFontImage + sizeof(kDebugFontImage));
        return out;
    }();
    return block.data();
}
