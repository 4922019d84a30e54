/*
 * Turns a VectorBlock into the bytes of a vector block: a header with the JPEG tables, the items,
 * the frames and then the mask runs. EncodeVectorBlock walks the block in that order and appends
 * to one Out buffer, with Fill and Record writing the parts of a shape. Counts come from the
 * vectors' sizes and nothing is validated, so the caller must supply consistent data.
 * VectorMaskRuns packs cells into runs, and VectorTriangleBlock builds a small block of one shape
 * and one frame.
 */
#include "vector_writer.h"

#include <cstring>

namespace gamepack {

namespace {

struct Out {
    std::vector<uint8_t> b;
    void U32(uint32_t v) {
        // Low byte first whatever the host's byte order: 0x11223344 goes out as 44 33 22 11.
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        U32(u);
    }
    // Colours go out as red, green, blue, alpha bytes.
    void Colour(uint32_t rgba) {
        // High byte first, the reverse of U32, so a colour must not be written with U32 or Words.
        b.push_back(uint8_t(rgba >> 24));
        b.push_back(uint8_t(rgba >> 16));
        b.push_back(uint8_t(rgba >> 8));
        b.push_back(uint8_t(rgba));
    }
    // Pads relative to the start of the whole buffer. The other writes are multiples of four
    // bytes, so only the raw byte runs (JPEG tables, bitmap parts, mask runs) need it after them.
    void Pad4() {
        while (b.size() % 4) b.push_back(0);
    }
    void Floats(const std::vector<float>& v) {
        for (float f : v) F32(f);
    }
    void Words(const std::vector<uint32_t>& v) {
        for (uint32_t w : v) U32(w);
    }
};

// A kind other than 1, 2 or 3 writes its kind word and nothing more.
void Fill(Out& o, const VectorFillStyle& f) {
    o.I32(f.kind);
    if (f.kind == 1) {
        o.Colour(f.colour);
    } else if (f.kind == 2) {
        o.I32(f.gradientType);
        for (float m : f.matrix) o.F32(m);
        o.U32(static_cast<uint32_t>(f.stops.size()));
        for (auto& [position, colour] : f.stops) {
            o.I32(position);
            o.Colour(colour);
        }
    } else if (f.kind == 3) {
        o.I32(f.fillType);
        o.I32(f.bitmapId);
        for (float m : f.matrix) o.F32(m);
    }
}

// All counts come first and the arrays follow in the same order. Counts are in points, pairs or
// triangles, so 6 floats in points count as 3. Array lengths must be exact multiples, since the
// division drops a remainder that Floats and Words would still write.
void Record(Out& o, int version, const VectorTriangles& r) {
    o.U32(0);
    o.I32(r.fill);
    o.I32(r.line);
    o.U32(uint32_t(r.points.size() / 2));
    o.U32(uint32_t(r.pairs.size() / 2));
    o.U32(uint32_t(r.triangles.size() / 3));
    o.U32(uint32_t(r.linePoints.size() / 2));
    o.U32(uint32_t(r.lineTriangles.size() / 3));
    if (version >= 5) {
        o.U32(uint32_t(r.edges.size() / 2));
        o.U32(uint32_t(r.vectors.size() / 2));
    }
    if (version >= 6) {
        o.U32(uint32_t(r.lineEdges.size() / 2));
        o.U32(uint32_t(r.lineVectors.size() / 2));
    }
    o.Floats(r.points);
    o.Words(r.pairs);
    o.Words(r.triangles);
    o.Floats(r.linePoints);
    o.Words(r.lineTriangles);
    // Must test the same versions as the counts above, or the counts and arrays would no longer
    // match.
    if (version >= 5) {
        o.Words(r.edges);
        o.Floats(r.vectors);
    }
    if (version >= 6) {
        o.Words(r.lineEdges);
        o.Floats(r.lineVectors);
    }
}

} // namespace

std::vector<uint8_t> EncodeVectorBlock(const VectorBlock& v) {
    Out o;
    const uint32_t l = static_cast<uint32_t>(v.jpegTables.size());
    // Version 4 has no version word: its first word is the bare table length. Other versions set
    // the top bit and add the version, so 10 bytes at version 6 give 0x8000000A, then 6. The
    // length must stay below 2^31 to leave that bit free.
    if (v.version == 4) {
        o.U32(l);
    } else {
        o.U32(l | 0x80000000u);
        o.I32(v.version);
    }
    o.b.insert(o.b.end(), v.jpegTables.begin(), v.jpegTables.end());
    o.Pad4();
    o.U32(static_cast<uint32_t>(v.items.size()));
    for (const VectorItem& item : v.items) {
        o.I32(item.kind);
        o.I32(item.id);
        if (item.kind == 1) {
            for (float f : item.bounds) o.F32(f);
            o.U32(static_cast<uint32_t>(item.shapes.size()));
            for (const VectorSubShape& s : item.shapes) {
                o.U32(static_cast<uint32_t>(s.fills.size()));
                o.U32(static_cast<uint32_t>(s.lineColours.size()));
                o.U32(static_cast<uint32_t>(s.records.size()));
                for (const VectorFillStyle& f : s.fills) Fill(o, f);
                for (uint32_t c : s.lineColours) o.Colour(c);
                for (const VectorTriangles& r : s.records) Record(o, v.version, r);
            }
        } else if (item.kind == 2) {
            o.I32(item.format);
            o.I32(item.width);
            o.I32(item.height);
            // The sizes of all parts precede the data, and the parts follow each other without
            // gaps; only the end of the last one is padded.
            for (const auto& p : item.parts) o.U32(static_cast<uint32_t>(p.size()));
            for (const auto& p : item.parts) o.b.insert(o.b.end(), p.begin(), p.end());
            o.Pad4();
        }
    }
    o.U32(0);
    o.U32(static_cast<uint32_t>(v.frames.size()));
    for (float f : v.bounds) o.F32(f);
    // Only the mask count and dimensions go here; the runs themselves follow after all frames.
    o.U32(static_cast<uint32_t>(v.maskRuns.size()));
    o.I32(v.maskWidth);
    o.I32(v.maskHeight);
    for (const VectorFrame& f : v.frames) {
        o.U32(static_cast<uint32_t>(f.objects.size()));
        for (float b : f.bounds) o.F32(b);
        for (const VectorPlacement& p : f.objects) {
            o.I32(p.draw);
            o.I32(p.item);
            o.I32(p.depth);
            o.I32(p.clipDepth);
            for (int m : p.multiply) o.I32(m);
            for (int a : p.add) o.I32(a);
            for (float b : p.bounds) o.F32(b);
            for (float m : p.matrix) o.F32(m);
            for (int i = 0; i < 3; i++) o.U32(0);
        }
    }
    for (const std::vector<uint8_t>& runs : v.maskRuns) {
        // The size is that of the runs without their padding, so finding the next mask means
        // rounding up to four.
        o.U32(static_cast<uint32_t>(runs.size()));
        o.b.insert(o.b.end(), runs.begin(), runs.end());
        o.Pad4();
    }
    return o.b;
}

std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& cells) {
    std::vector<uint8_t> runs;
    for (size_t i = 0; i < cells.size();) {
        uint8_t bit = cells[i] ? 1 : 0;
        size_t n = 1;
        while (n < 128 && i + n < cells.size() && (cells[i + n] ? 1 : 0) == bit) n++;
        // The top bit is the cell value and the low seven bits are the length less one, which is
        // why a run stops at 128. 130 set cells become FF 81, and three clear cells become 02. Any
        // nonzero cell counts as set.
        runs.push_back(uint8_t(bit << 7 | (n - 1)));
        i += n;
    }
    return runs;
}

VectorBlock VectorTriangleBlock(float w, float h, uint32_t colour) {
    VectorBlock v;
    // The kinds of the item and the fill are left at their defaults. The encoder writes shapes and
    // a solid colour only for kind 1, so the result depends on those defaults.
    VectorItem shape;
    shape.id = 1;
    VectorSubShape sub;
    VectorFillStyle fill;
    fill.colour = colour;
    sub.fills = {fill};
    VectorTriangles t;
    t.fill = 0;
    t.points = {0, 0, w, 0, 0, h};
    t.triangles = {0, 1, 2};
    sub.records = {t};
    shape.shapes = {sub};
    v.items = {shape};
    // The triangle has its right angle at the origin and reaches w across and h down the other
    // axis; the other two bounds keep their defaults.
    v.bounds[1] = w;
    v.bounds[3] = h;
    VectorFrame f;
    f.objects = {VectorPlacement{}};
    v.frames = {f};
    return v;
}

} // namespace gamepack
