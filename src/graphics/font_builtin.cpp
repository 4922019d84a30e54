// The built-in font's picture and glyph table, rendered at build time by tools/fontgen.
#include "graphics/font.h"

#include "debug_font.inc"

static_assert(sizeof(kDebugFontGlyphs) == 4 * (kBuiltinFontLast - kBuiltinFontFirst + 1));

const uint8_t* Font_BuiltinGlyphTable() { return kDebugFontGlyphs; }

const uint8_t* Font_BuiltinImage(uint32_t* size) {
    *size = sizeof(kDebugFontImage);
    return kDebugFontImage;
}
