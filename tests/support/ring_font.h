// A TrueType font made in memory, so that fonts as large as a whole script can be packed and drawn
// without one installed: every character from first to last has a glyph a full em wide, a square
// ring (a hole in its middle) for even codes and a solid square for odd ones, so that a drawn glyph
// shows whether it is the right one and whether it is a glyph at all. 1000 units to the em, ascender
// 800, descender -200; the glyphs stand on the baseline and are 800 units tall. It may carry a strike
// of embedded bitmaps for the ring and the square at one size (1, 2, 4 or 8-bit coverage, or colour
// PNGs), and may leave its outlines out, so that it is a bitmap-only font. Its colour layers may reach
// past their base glyph: the square is then a narrow bar whose layers are a wide square and the ring.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ring_font {

namespace detail {

struct Out {
    std::string bytes;
    void U16(uint32_t v) { bytes += {char(v >> 8), char(v)}; }
    void U32(uint32_t v) { U16(v >> 16), U16(v & 0xFFFF); }
    void U64(uint64_t v) { U32(uint32_t(v >> 32)), U32(uint32_t(v)); }
};

// A simple glyph of closed contours of on-curve points (x, y), each contour ending at its index.
inline std::string Glyph(const std::vector<std::pair<int, int>>& points, const std::vector<int>& ends) {
    Out g;
    g.U16(uint32_t(ends.size()));
    int box[4] = {points[0].first, points[0].second, points[0].first, points[0].second};
    for (const auto& p : points) {
        box[0] = std::min(box[0], p.first), box[1] = std::min(box[1], p.second);
        box[2] = std::max(box[2], p.first), box[3] = std::max(box[3], p.second);
    }
    for (int v : box) g.U16(uint16_t(v)); // the bounding box
    for (int e : ends) g.U16(uint32_t(e));
    g.U16(0);                                                   // no instructions
    for (size_t i = 0; i < points.size(); i++) g.bytes += '\1'; // on the curve, 16-bit deltas
    int at = 0;
    for (const auto& p : points) g.U16(uint16_t(p.first - at)), at = p.first;
    at = 0;
    for (const auto& p : points) g.U16(uint16_t(p.second - at)), at = p.second;
    if (g.bytes.size() % 4) g.bytes.append(4 - g.bytes.size() % 4, '\0');
    return g.bytes;
}

} // namespace detail

// An embedded bitmap of a strike, in small glyph metrics (pixels).
struct StrikeBitmap {
    int width = 0, height = 0, bearingX = 0, bearingY = 0, advance = 0;
    std::vector<uint8_t> levels; // one a pixel, rows top first: 0 .. 2^bitDepth - 1 (not for colour)
    std::string png;             // colour strikes: the bitmap as a PNG file
};

// A strike of the ring (glyph 1) and the square (glyph 2) at ppem pixels: EBLC and EBDT for coverage
// depths, CBLC and CBDT (PNG images) for colour (bitDepth 32).
struct Strike {
    int ppem = 16;
    int bitDepth = 1;
    int ascender = 13, descender = -3; // the strike's line metrics
    StrikeBitmap glyphs[2];
};

namespace detail {

// The location and data tables of a strike.
inline std::pair<std::string, std::string> StrikeTables(const Strike& s) {
    const bool colour = s.bitDepth == 32;
    Out data;
    data.U32(colour ? 0x30000 : 0x20000);
    std::vector<uint32_t> offsets; // of each glyph's image from the start of the data table
    for (const StrikeBitmap& b : s.glyphs) {
        offsets.push_back(uint32_t(data.bytes.size()));
        for (int v : {b.height, b.width, b.bearingX, b.bearingY, b.advance}) data.bytes += char(v);
        if (colour) {
            data.U32(uint32_t(b.png.size()));
            data.bytes += b.png;
            continue;
        }
        // Byte-aligned rows.
        for (int y = 0; y < b.height; y++) {
            std::string row(size_t((b.width * s.bitDepth + 7) / 8), '\0');
            for (int x = 0; x < b.width; x++) {
                const int bit = x * s.bitDepth, level = b.levels[size_t(y * b.width + x)];
                row[size_t(bit / 8)] = char(uint8_t(row[size_t(bit / 8)]) | level << (8 - s.bitDepth - bit % 8));
            }
            data.bytes += row;
        }
    }
    offsets.push_back(uint32_t(data.bytes.size()));
    Out location;
    location.U32(colour ? 0x30000 : 0x20000), location.U32(1);
    // The size record: its index-subtable array right after it (at 8 + 48), one subtable of format 1.
    const uint32_t arrayAt = 8 + 48, subtableBytes = 8 + 4 * 3;
    location.U32(arrayAt), location.U32(8 + subtableBytes), location.U32(1), location.U32(0);
    int widest = 0;
    for (const StrikeBitmap& b : s.glyphs) widest = std::max(widest, b.width);
    const int hori[12] = {s.ascender, s.descender, widest, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int v : hori) location.bytes += char(v);
    for (int v : hori) location.bytes += char(v);
    location.U16(1), location.U16(2);
    for (int v : {s.ppem, s.ppem, s.bitDepth, 1}) location.bytes += char(v);
    location.U16(1), location.U16(2), location.U32(8); // the array's one entry
    location.U16(1), location.U16(colour ? 17 : 1), location.U32(offsets[0]);
    for (uint32_t at : offsets) location.U32(at - offsets[0]);
    return {location.bytes, data.bytes};
}

// Colour layers for the square (glyph 2): the square (or, past the base, the wide square: glyph 3) in
// a dark red of the palette, under the ring in the text's colour (palette entry 0xFFFF).
inline std::pair<std::string, std::string> ColourLayerTables(bool pastBase) {
    Out colr;
    colr.U16(0), colr.U16(1), colr.U32(14), colr.U32(20), colr.U16(2);
    colr.U16(2), colr.U16(0), colr.U16(2);      // the base glyph: its first layer and their count
    colr.U16(pastBase ? 3 : 2), colr.U16(0), colr.U16(1), colr.U16(0xFFFF); // the layers, bottom first
    Out cpal;
    cpal.U16(0), cpal.U16(1), cpal.U16(1), cpal.U16(1), cpal.U32(14), cpal.U16(0);
    cpal.bytes += std::string("\0\0\xC8\xFF", 4); // blue, green, red, alpha
    return {colr.bytes, cpal.bytes};
}

} // namespace detail

// The font file's bytes; first to last within 0 to 0xFFFE and at most 30,000 codes. With a strike its
// glyphs come as the strike's bitmaps at its size; without outlines the font has no other size. With
// colour layers the square (odd codes) is drawn in colour.
inline std::string RingFont(uint16_t first, uint16_t last, const Strike* strike = nullptr, bool outlines = true,
                            bool colourLayers = false, bool layersPastBase = false) {
    using detail::Out;
    // Outer contours clockwise, the hole's counter-clockwise.
    const std::string ring = detail::Glyph(
        {{100, 0}, {100, 800}, {900, 800}, {900, 0}, {300, 200}, {700, 200}, {700, 600}, {300, 600}}, {3, 7});
    const std::string solid = layersPastBase ? detail::Glyph({{100, 0}, {100, 800}, {300, 800}, {300, 0}}, {3})
                                             : detail::Glyph({{100, 0}, {100, 800}, {900, 800}, {900, 0}}, {3});
    // Past the base: the wide square, a fifth of an em beyond the ring on either side.
    const std::string wide = layersPastBase ? detail::Glyph({{-100, 0}, {-100, 800}, {1100, 800}, {1100, 0}}, {3}) : "";
    const uint32_t glyphs = layersPastBase ? 4 : 3; // an empty .notdef, the ring, the square (and the wide one)

    Out glyf;
    glyf.bytes = ring + solid + wide;
    Out loca; // long offsets
    for (size_t at : {size_t(0), size_t(0), ring.size(), ring.size() + solid.size()}) loca.U32(uint32_t(at));
    if (layersPastBase) loca.U32(uint32_t(glyf.bytes.size()));
    Out head;
    head.U32(0x10000), head.U32(0x10000), head.U32(0), head.U32(0x5F0F3CF5);
    head.U16(0), head.U16(1000), head.U64(0), head.U64(0);
    for (int v : {0, -200, 1000, 800}) head.U16(uint16_t(v));
    head.U16(0), head.U16(8), head.U16(2), head.U16(1), head.U16(0); // style, smallest size, hint, long loca
    Out hhea;
    hhea.U32(0x10000);
    for (int v : {800, -200, 0, 1000, 100, 100, 900, 1, 0, 0, 0, 0, 0, 0, 0}) hhea.U16(uint16_t(v));
    hhea.U16(glyphs);
    Out maxp;
    maxp.U32(0x10000), maxp.U16(glyphs);
    for (int v : {8, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}) maxp.U16(uint16_t(v));
    Out hmtx;
    for (uint32_t g = 0; g < glyphs; g++) hmtx.U16(1000), hmtx.U16(uint16_t(g == 3 ? -100 : g ? 100 : 0));
    // Format 4: the range, its glyphs from the glyph array, and the closing segment.
    Out sub;
    const uint32_t count = uint32_t(last - first) + 1;
    sub.U16(4), sub.U16(16 + 8 * 2 + 2 * count), sub.U16(0);
    sub.U16(4), sub.U16(4), sub.U16(1), sub.U16(0); // two segments
    sub.U16(last), sub.U16(0xFFFF), sub.U16(0);
    sub.U16(first), sub.U16(0xFFFF);
    sub.U16(0), sub.U16(1);
    sub.U16(4), sub.U16(0); // the first segment's glyphs start right after these two words
    for (uint32_t c = first; c <= last; c++) sub.U16(c % 2 ? 2 : 1);
    Out cmap;
    cmap.U16(0), cmap.U16(1), cmap.U16(3), cmap.U16(1), cmap.U32(12);
    cmap.bytes += sub.bytes;
    Out name;
    name.U16(0), name.U16(1), name.U16(18);
    for (int v : {3, 1, 0x409, 1, 2, 0}) name.U16(uint16_t(v));
    name.bytes += std::string("\0R", 2);
    Out post;
    post.U32(0x30000);
    for (int i = 0; i < 7; i++) post.U32(0);

    std::pair<std::string, std::string> bitmaps;
    if (strike) bitmaps = detail::StrikeTables(*strike);
    const bool colour = strike && strike->bitDepth == 32;
    std::vector<std::pair<const char*, const std::string*>> tables;
    if (strike) {
        tables.push_back({colour ? "CBDT" : "EBDT", &bitmaps.second});
        tables.push_back({colour ? "CBLC" : "EBLC", &bitmaps.first});
    }
    const std::pair<std::string, std::string> layers = detail::ColourLayerTables(layersPastBase);
    if (colourLayers) {
        tables.push_back({"COLR", &layers.first});
        tables.push_back({"CPAL", &layers.second});
    }
    tables.push_back({"cmap", &cmap.bytes});
    if (outlines) tables.push_back({"glyf", &glyf.bytes});
    for (auto t : {std::pair{"head", &head.bytes}, {"hhea", &hhea.bytes}, {"hmtx", &hmtx.bytes}})
        tables.push_back(t);
    // A bitmap-only font keeps a table of empty glyph locations, which the loader asks for.
    Out noLocations;
    for (uint32_t g = 0; g <= glyphs; g++) noLocations.U32(0);
    tables.push_back({"loca", outlines ? &loca.bytes : &noLocations.bytes});
    for (auto t : {std::pair{"maxp", &maxp.bytes}, {"name", &name.bytes}, {"post", &post.bytes}}) tables.push_back(t);
    const uint32_t n = uint32_t(tables.size());
    Out file;
    file.U32(0x10000), file.U16(n), file.U16(128), file.U16(3), file.U16(n * 16 - 128);
    std::string body;
    uint32_t at = 12 + 16 * n;
    for (const auto& [tag, data] : tables) {
        std::string padded = *data;
        padded.append((4 - padded.size() % 4) % 4, '\0');
        uint32_t sum = 0;
        for (size_t i = 0; i < padded.size(); i += 4)
            sum += uint32_t(uint8_t(padded[i])) << 24 | uint32_t(uint8_t(padded[i + 1])) << 16 |
                   uint32_t(uint8_t(padded[i + 2])) << 8 | uint8_t(padded[i + 3]);
        file.bytes += tag;
        file.U32(sum), file.U32(at + uint32_t(body.size())), file.U32(uint32_t(data->size()));
        body += padded;
    }
    return file.bytes + body;
}

} // namespace ring_font
