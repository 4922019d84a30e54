// A bitmap-only font as BDF text, which FreeType reads as a font of one pixel size: glyphs of 1, 2, 4
// or 8 bits a pixel (1 bit gives FreeType's mono mode, the others its 2, 4 and 8-bit grey modes),
// each with its own box, so that glyphs can reach above the line's ascent or below its descent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bdf_font {

struct Glyph {
    uint32_t code = 0;
    int width = 0, height = 0, xoff = 0, yoff = 0, advance = 0; // yoff: the box's bottom above the baseline
    std::vector<uint8_t> levels;                                // one a pixel, rows top first: 0 .. 2^bpp - 1
};

// Levels of a glyph that tell each pixel from its neighbours: a pattern no shift or misread keeps.
inline std::vector<uint8_t> Pattern(int width, int height, int bpp, int seed) {
    std::vector<uint8_t> levels;
    uint32_t v = 2166136261u ^ uint32_t(seed);
    for (int i = 0; i < width * height; i++) {
        v = (v ^ uint32_t(i)) * 16777619u;
        levels.push_back(uint8_t((v >> 13) & ((1u << bpp) - 1)));
    }
    return levels;
}

inline std::string Font(int pixelSize, int ascent, int descent, int bpp, const std::vector<Glyph>& glyphs) {
    auto line = [](std::string& out, const char* format, auto... values) {
        char text[160];
        std::snprintf(text, sizeof text, format, values...);
        out += text;
        out += '\n';
    };
    std::string out;
    line(out, "STARTFONT 2.1");
    line(out, "FONT -test-pixel-medium-r-normal--%d-%d-75-75-c-80-iso10646-1", pixelSize, pixelSize * 10);
    line(out, "SIZE %d 75 75 %d", pixelSize, bpp);
    line(out, "FONTBOUNDINGBOX %d %d 0 %d", pixelSize * 2, ascent + descent, -descent);
    line(out, "STARTPROPERTIES 6");
    line(out, "PIXEL_SIZE %d", pixelSize);
    line(out, "FONT_ASCENT %d", ascent);
    line(out, "FONT_DESCENT %d", descent);
    line(out, "CHARSET_REGISTRY \"ISO10646\"");
    line(out, "CHARSET_ENCODING \"1\"");
    line(out, "DEFAULT_CHAR 32");
    line(out, "ENDPROPERTIES");
    line(out, "CHARS %d", int(glyphs.size()));
    for (const Glyph& g : glyphs) {
        line(out, "STARTCHAR U+%04X", unsigned(g.code));
        line(out, "ENCODING %u", unsigned(g.code));
        line(out, "SWIDTH %d 0", g.advance * 1000 / pixelSize);
        line(out, "DWIDTH %d 0", g.advance);
        line(out, "BBX %d %d %d %d", g.width, g.height, g.xoff, g.yoff);
        line(out, "BITMAP");
        const int bytes = (g.width * bpp + 7) / 8;
        for (int y = 0; y < g.height; y++) {
            std::vector<uint8_t> row(size_t(bytes), 0);
            for (int x = 0; x < g.width; x++) {
                const int bit = x * bpp;
                row[size_t(bit / 8)] |= uint8_t(g.levels[size_t(y * g.width + x)] << (8 - bpp - bit % 8));
            }
            std::string hex;
            for (uint8_t b : row) {
                char two[3];
                std::snprintf(two, sizeof two, "%02X", b);
                hex += two;
            }
            out += hex + '\n';
        }
        line(out, "ENDCHAR");
    }
    line(out, "ENDFONT");
    return out;
}

} // namespace bdf_font
