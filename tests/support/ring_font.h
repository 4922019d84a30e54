// A TrueType font made in memory, so that fonts as large as a whole script can be packed and drawn
// without one installed: every character from first to last has a glyph a full em wide, a square
// ring (a hole in its middle) for even codes and a solid square for odd ones, so that a drawn glyph
// shows whether it is the right one and whether it is a glyph at all. 1000 units to the em, ascender
// 800, descender -200; the glyphs stand on the baseline and are 800 units tall.
#pragma once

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
    for (int v : {100, 0, 900, 800}) g.U16(uint16_t(v)); // the bounding box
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

// The font file's bytes; first to last within 0 to 0xFFFE and at most 30,000 codes.
inline std::string RingFont(uint16_t first, uint16_t last) {
    using detail::Out;
    // Outer contours clockwise, the hole's counter-clockwise.
    const std::string ring = detail::Glyph(
        {{100, 0}, {100, 800}, {900, 800}, {900, 0}, {300, 200}, {700, 200}, {700, 600}, {300, 600}}, {3, 7});
    const std::string solid = detail::Glyph({{100, 0}, {100, 800}, {900, 800}, {900, 0}}, {3});
    const uint32_t glyphs = 3; // an empty .notdef, the ring, the square

    Out glyf;
    glyf.bytes = ring + solid;
    Out loca; // long offsets
    for (uint32_t at : {size_t(0), size_t(0), ring.size(), ring.size() + solid.size()}) loca.U32(at);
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
    for (uint32_t g = 0; g < glyphs; g++) hmtx.U16(1000), hmtx.U16(g ? 100 : 0);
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

    const std::pair<const char*, const std::string*> tables[] = {
        {"cmap", &cmap.bytes}, {"glyf", &glyf.bytes}, {"head", &head.bytes},
        {"hhea", &hhea.bytes}, {"hmtx", &hmtx.bytes}, {"loca", &loca.bytes},
        {"maxp", &maxp.bytes}, {"name", &name.bytes}, {"post", &post.bytes}};
    const uint32_t n = sizeof(tables) / sizeof(tables[0]);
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
