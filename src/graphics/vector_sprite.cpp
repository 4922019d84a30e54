// Reading vector blocks. The block comes from the game data or from a ".nbs" file that the save area
// (and so the network) can fill: every count and length is checked against the block's end before it
// is used, and indices that pass their point list are dropped.
#include "graphics/vector_sprite.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/memory.h"
#include "render/device_textures.h"
#include "render/image_decode.h"
#include "render/texture_table.h"

// Turns one vector block into a VectorData tree in a single forward pass: tables, items, then the
// timeline, all through one Reader. Its first failure sticks and makes the whole read return null.
// A bitmap fill is looked up among the items read so far, so a bitmap has to come before the shape
// that uses it. Gradient and bitmap textures are made during the pass and belong to the tree,
// whose destructor frees them, also after a failed read. Mask runs are stored packed, and
// VectorMask_Expand unpacks them separately.
VectorAntialias g_VectorAntialias;

namespace {

// Masks of all frames together cover at most one 4096 x 4096 picture; a block asking more is refused.
constexpr uint64_t kMaxMaskCells = uint64_t(1) << 24;
// Pictures the block spells out pixel by pixel are no larger than the largest texture.
constexpr int kMaxBitmapSide = 4096;

// Little-endian cursor over the block. Once why is set, Has refuses further reads, which then give
// 0 or null without moving at, so a caller can read several fields and test why once. at stays
// within size, which keeps size - at from wrapping.
struct Reader {
    const uint8_t* data;
    uint64_t size;
    uint64_t at = 0;
    const char* why = nullptr;

    // Keeps the first reason only, as later failures merely follow from it. Returns false so that
    // Room can pass the result straight on.
    bool Fail(const char* text) {
        if (!why) why = text;
        return false;
    }
    bool Has(uint64_t count) const { return !why && count <= size - at; }
    // Room for count records of at least bytes each.
    bool Room(int64_t count, uint64_t bytes, const char* what) {
        // A negative count must go before the cast below, which would turn it into a huge one.
        if (count < 0) return Fail(what);
        // Divides the rest instead of multiplying the count, which could overflow: with 100 bytes
        // left and 8-byte records, 12 pass and 13 fail. Has(0) is true exactly while nothing has
        // failed.
        if (!Has(0) || (bytes && uint64_t(count) > (size - at) / bytes)) return Fail(what);
        return true;
    }
    uint32_t U32() {
        if (!Has(4)) {
            Fail("block ends inside a word");
            return 0;
        }
        uint32_t v = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                     uint32_t(data[at + 3]) << 24;
        at += 4;
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32() {
        uint32_t u = U32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    // Gives a pointer into the block, not a copy, so it is good only while the block lives. A
    // count of 0 succeeds with the current position; null means failure.
    const uint8_t* Bytes(uint64_t count) {
        if (!Has(count)) {
            Fail("block ends inside a data part");
            return nullptr;
        }
        const uint8_t* p = data + at;
        at += count;
        return p;
    }
    // Skips the filler after a part of count bytes: 5 skips 3, 8 skips none. It goes by the part's
    // length, not by the cursor's position.
    void Pad4(uint64_t count) { Bytes((4 - count % 4) % 4); }
};

// Colours in the file are red, green, blue, alpha bytes.
uint32_t Argb(uint32_t word) {
    // Red and blue change places: 0x80332211 has red 0x11, green 0x22, blue 0x33, alpha 0x80 and
    // becomes 0x80112233.
    uint32_t r = word & 0xFF, g = (word >> 8) & 0xFF, b = (word >> 16) & 0xFF, a = word >> 24;
    return a << 24 | r << 16 | g << 8 | b;
}

// Nine floats of which the first two rows count: gx = m00 x + m01 y + m02, gy = m10 x + m11 y + m12.
Matrix4 ReadFillMatrix(Reader& r) {
    float m[9];
    for (float& v : m) v = r.F32();
    Matrix4 out{};
    // Transposed for row vectors: the file's first row lands in column 0, so gx = x * m[0][0] + y
    // * m[1][0] + m[3][0].
    out.m[0][0] = m[0], out.m[0][1] = m[3];
    out.m[1][0] = m[1], out.m[1][1] = m[4];
    out.m[2][2] = 1;
    out.m[3][0] = m[2], out.m[3][1] = m[5], out.m[3][3] = 1;
    return out;
}

void ReadFill(Reader& r, VectorFill& f, const std::vector<VectorItem>& items) {
    f.kind = r.I32();
    switch (f.kind) {
    case kVectorFillSolid:
        f.colour = Argb(r.U32());
        break;
    case kVectorFillGradient: {
        f.gradientType = r.I32();
        f.matrix = ReadFillMatrix(r);
        int32_t k = r.I32();
        // A stop is two words, 8 bytes. The check comes before resize so that a false count cannot
        // claim memory.
        if (!r.Room(k, 8, "gradient stops run past the block")) return;
        f.stops.resize(size_t(k));
        for (VectorGradientStop& s : f.stops) {
            s.position = r.I32();
            s.colour = Argb(r.U32());
        }
        // After a failed read the remaining stops are only zeros, so no texture is made from them.
        if (!r.why) VectorGradient_CreateTexture(&f);
        break;
    }
    case kVectorFillBitmap:
        f.fillType = r.I32();
        f.bitmapId = r.I32();
        f.matrix = ReadFillMatrix(r);
        // The first item with the id wins. Without a match bitmapItem stays -1.
        for (size_t i = 0; i < items.size(); i++)
            if (items[i].id == f.bitmapId) {
                f.bitmapItem = static_cast<int32_t>(i);
                break;
            }
        break;
    default:
        f.kind = 0; // an empty style
        break;
    }
}

void ReadPoints(Reader& r, uint32_t count, std::vector<float>& out) {
    // Points past the reach of 16-bit indices are read over but not kept.
    size_t kept = std::min<uint32_t>(count, kVectorMaxPoints);
    out.resize(kept * 2);
    for (uint32_t i = 0; i < count && !r.why; i++) {
        float x = r.F32(), y = r.F32();
        if (i < kept) out[2 * i] = x, out[2 * i + 1] = y;
    }
}

// Index groups of n words; a group naming a point past the list is dropped.
void ReadIndices(Reader& r, uint32_t groups, int n, size_t points, std::vector<uint16_t>& out) {
    // The reserve relies on ReadRecord having checked the counts against the block. n may be at
    // most 3, the size of v below.
    out.reserve(size_t(groups) * n);
    for (uint32_t i = 0; i < groups && !r.why; i++) {
        uint16_t v[3];
        bool inside = true;
        for (int k = 0; k < n; k++) {
            // The group is read to its end even when a point is outside, so that the next one
            // starts at the right word.
            v[k] = static_cast<uint16_t>(r.U32() & 0xFFFF);
            inside = inside && v[k] < points;
        }
        if (inside) out.insert(out.end(), v, v + n);
    }
}

// Edge vectors belong to points by position; points without one get a zero vector.
void ReadVectors(Reader& r, uint32_t count, size_t points, std::vector<float>& out) {
    std::vector<float> read;
    ReadPoints(r, count, read);
    // No vectors at all leaves out empty instead of full of zeros. Otherwise out matches the
    // points: 3 points with 2 vectors give 6 floats, the last two 0, and surplus vectors are
    // dropped.
    if (count == 0) return;
    out.assign(points * 2, 0.0f);
    std::copy_n(read.begin(), std::min(read.size(), out.size()), out.begin());
}

// The counts of all lists come first, then the lists in the same order. Edge counts for the points
// exist from version 5 and for the lines from version 6; in older blocks they stay 0 and the reads
// below take nothing.
void ReadRecord(Reader& r, int version, VectorRecord& rec) {
    r.U32(); // kept, not used
    rec.fill = r.I32();
    rec.line = r.I32();
    // Declarators run from left to right, so the words are taken in file order. As arguments of
    // one call they would have no fixed order.
    uint32_t a = r.U32(), b = r.U32(), t = r.U32(), p = r.U32(), u = r.U32();
    uint32_t ea = 0, va = 0, eb = 0, vb = 0;
    if (version >= 5) ea = r.U32(), va = r.U32();
    if (version >= 6) eb = r.U32(), vb = r.U32();
    if (r.why) return;
    // Every list together must fit in what is left before anything is made.
    uint64_t words = 2 * uint64_t(a) + 2 * uint64_t(b) + 3 * uint64_t(t) + 2 * uint64_t(p) + 3 * uint64_t(u) +
                     2 * (uint64_t(ea) + va + eb + vb);
    // The sum cannot wrap: it is at most 20 times a 32-bit count, held in 64 bits. The list
    // readers below size their output on the strength of this check.
    if (words > (r.size - r.at) / 4) {
        r.Fail("triangle record runs past the block");
        return;
    }
    ReadPoints(r, a, rec.points);
    r.Bytes(uint64_t(b) * 8); // index pairs drawing does not use
    // The points must be read first, because their kept number is the limit for the triangles and
    // edges. The same holds for lineXY and the line lists.
    ReadIndices(r, t, 3, rec.points.size() / 2, rec.triangles);
    ReadPoints(r, p, rec.lineXY);
    ReadIndices(r, u, 3, rec.lineXY.size() / 2, rec.lineTriangles);
    ReadIndices(r, ea, 2, rec.points.size() / 2, rec.edges);
    ReadVectors(r, va, rec.points.size() / 2, rec.vectors);
    ReadIndices(r, eb, 2, rec.lineXY.size() / 2, rec.lineEdges);
    ReadVectors(r, vb, rec.lineXY.size() / 2, rec.lineVectors);
}

void ReadShape(Reader& r, int version, VectorItem& item, const std::vector<VectorItem>& items) {
    for (float& v : item.bounds) v = r.F32();
    int32_t s = r.I32();
    // 12 bytes is the least a sub-shape takes, namely its three counts. The parts are checked
    // again as they are reached.
    if (!r.Room(s, 12, "sub-shapes run past the block")) return;
    item.shapes.resize(size_t(s));
    for (VectorSubShape& sub : item.shapes) {
        int32_t f = r.I32(), c = r.I32(), n = r.I32();
        if (!r.Room(f, 4, "fill styles run past the block")) return;
        sub.fills.resize(size_t(f));
        for (VectorFill& fill : sub.fills) {
            ReadFill(r, fill, items);
            if (r.why) return;
        }
        if (!r.Room(c, 4, "line colours run past the block")) return;
        for (int32_t i = 0; i < c; i++) sub.lineColours.push_back(Argb(r.U32()));
        // 32 bytes are the eight words that a record has in any version: one unused, fill, line
        // and five counts.
        if (!r.Room(n, 32, "triangle records run past the block")) return;
        sub.records.resize(size_t(n));
        for (VectorRecord& rec : sub.records) {
            ReadRecord(r, version, rec);
            if (r.why) return;
        }
    }
}

void ReadBitmap(Reader& r, VectorItem& item, const uint8_t* tables, uint32_t tableSize) {
    int32_t format = r.I32(), w = r.I32(), h = r.I32();
    uint32_t s1 = r.U32(), s2 = r.U32(), s3 = r.U32();
    // Added in 64 bits, since three 32-bit lengths together can pass 32 bits.
    uint64_t total = uint64_t(s1) + s2 + s3;
    const uint8_t* all = r.Bytes(total);
    if (!all) return;
    // The three parts lie back to back, and the filler follows their total, not each part.
    r.Pad4(total);
    // A picture that does not decode leaves the item without a texture but does not fail the
    // block.
    VectorBitmap_Decode(&item, format, w, h, s1 ? all : nullptr, s1, s2 ? all + s1 : nullptr, s2,
                        s3 ? all + s1 + s2 : nullptr, s3, tables, tableSize);
}

void ReadTimeline(Reader& r, VectorData& v) {
    v.t0 = r.I32();
    int32_t fc = r.I32();
    // Twentieths of a pixel become pixels here: 400 gives 20.
    for (float& b : v.bounds) b = r.F32() * 0.05f;
    int32_t m = r.I32(), w = r.I32(), h = r.I32();
    if (r.why) return;
    if (w < 0 || h < 0) {
        r.Fail("negative mask size");
        return;
    }
    v.maskWidth = w, v.maskHeight = h;
    // A frame takes at least 20 bytes: its object count and four bounds.
    if (!r.Room(fc, 20, "frames run past the block")) return;
    v.frames.resize(size_t(fc));
    for (VectorFrame& f : v.frames) {
        int32_t o = r.I32();
        for (float& b : f.bounds) b = r.F32() * 0.05f;
        if (!r.Room(o, 100, "frame objects run past the block")) return;
        f.objects.resize(size_t(o));
        for (VectorObject& ob : f.objects) {
            // Integers and floats are mixed in an object, so its 25 words are read raw and the
            // floats copied out bit by bit. The last three words are not used.
            int32_t word[25];
            for (int32_t& x : word) x = r.I32();
            ob.draw = word[0], ob.item = word[1], ob.depth = word[2], ob.clipDepth = word[3];
            for (int k = 0; k < 3; k++) {
                // The file has red, green, blue in words 4 to 6, while multiply starts with blue:
                // k = 0 takes word 6, k = 2 word 4. The add words 8 to 10 turn round the same way,
                // and alpha follows each group.
                ob.multiply[k] = word[6 - k];
                ob.add[k] = ob.fringeAdd[k] = word[10 - k];
            }
            ob.multiply[3] = word[7];
            ob.add[3] = ob.fringeAdd[3] = word[11];
            for (int k = 0; k < 4; k++) std::memcpy(&ob.bounds[k], &word[12 + k], 4), ob.bounds[k] *= 0.05f;
            float a, b, tx, c, d, ty;
            std::memcpy(&a, &word[16], 4), std::memcpy(&b, &word[17], 4), std::memcpy(&tx, &word[18], 4);
            std::memcpy(&c, &word[19], 4), std::memcpy(&d, &word[20], 4), std::memcpy(&ty, &word[21], 4);
            ob.matrix = Matrix4{};
            // Transposed as in ReadFillMatrix. Unlike the bounds, tx and ty are not scaled by
            // 0.05.
            ob.matrix.m[0][0] = a, ob.matrix.m[0][1] = c;
            ob.matrix.m[1][0] = b, ob.matrix.m[1][1] = d;
            ob.matrix.m[2][2] = 1;
            ob.matrix.m[3][0] = tx, ob.matrix.m[3][1] = ty, ob.matrix.m[3][3] = 1;
        }
        if (r.why) return;
    }
    if (!r.Room(m, 4, "masks run past the block")) return;
    // Dividing by m avoids a product of three factors that could wrap; m > 0 guards the division.
    // Masks of 1024 x 1024 pass up to 16 of them, and 17 are refused.
    if (m > 0 && uint64_t(w) * uint64_t(h) > kMaxMaskCells / uint64_t(m)) {
        r.Fail("masks too large");
        return;
    }
    v.maskRuns.resize(size_t(m));
    for (std::vector<uint8_t>& runs : v.maskRuns) {
        uint32_t n = r.U32();
        const uint8_t* p = r.Bytes(n);
        if (!p) return;
        runs.assign(p, p + n);
        r.Pad4(n);
    }
}

// A negative index means no texture. Resetting to -1 makes a second call harmless.
void FreeTexture(int32_t& index) {
    if (index >= 0) GR_Texture_Free(index);
    index = -1;
}

// Inflates a zlib stream into exactly out's size at most; false when it is damaged.
bool InflateInto(const uint8_t* in, uint32_t size, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = size;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    // Z_BUF_ERROR counts as success because a stream holding more than out ends that way, with out
    // already full. A stream that stops early does too, and the bytes it did not reach keep the
    // caller's zeros.
    return r == Z_STREAM_END || r == Z_BUF_ERROR || (r == Z_OK && z.avail_out == 0);
}

// Nearest pixels of a w x h picture over tw x th.
std::vector<uint32_t> Stretched(const std::vector<uint32_t>& px, int w, int h, int tw, int th) {
    std::vector<uint32_t> out(size_t(tw) * size_t(th));
    for (int y = 0; y < th; y++) {
        // Samples at the middle of each target pixel, in whole numbers: 3 rows over 4 come from
        // rows 0, 1, 1, 2. As 2 * y + 1 is less than 2 * th, the source row stays below h.
        const size_t from = size_t((int64_t(2 * y + 1) * h) / (2 * int64_t(th))) * size_t(w);
        for (int x = 0; x < tw; x++)
            out[size_t(y) * size_t(tw) + size_t(x)] = px[from + size_t((int64_t(2 * x + 1) * w) / (2 * int64_t(tw)))];
    }
    return out;
}

} // namespace

// The texture indices are owned here, so a copy of the struct would free them a second time. Hand
// it round by pointer.
VectorData::~VectorData() {
    for (VectorItem& item : items) {
        FreeTexture(item.texture);
        for (VectorSubShape& s : item.shapes)
            for (VectorFill& f : s.fills) FreeTexture(f.texture);
    }
}

// The caller owns the result and deletes it. On failure *why is a fixed text that needs no
// freeing; on success it is null.
VectorData* VectorData_Read(const uint8_t* block, uint64_t size, const char** why) {
    *why = nullptr;
    if (!block) {
        *why = "no block";
        return nullptr;
    }
    Reader r{block, size};
    auto* v = new VectorData;
    uint32_t head = r.U32();
    uint32_t tableSize = head;
    // The top bit announces a version word, and the other 31 bits are the table length. 0x80000010
    // means 16 table bytes after a version; 0x10 means the same 16 bytes and the default version.
    if (head & 0x80000000u) {
        tableSize = head & 0x7FFFFFFFu;
        v->version = r.I32();
    }
    const uint8_t* tables = nullptr;
    if (tableSize > 0) {
        tables = r.Bytes(tableSize);
        r.Pad4(tableSize);
    }
    int32_t n = r.I32();
    if (r.Room(n, 8, "items run past the block")) {
        v->items.reserve(size_t(n));
        for (int32_t i = 0; i < n && !r.why; i++) {
            v->items.emplace_back();
            VectorItem& item = v->items.back();
            item.kind = r.I32();
            item.id = r.I32();
            // An item of another kind reads nothing more but keeps its place, so positions in the
            // list follow the file's order.
            if (item.kind == kVectorShape)
                ReadShape(r, v->version, item, v->items);
            else if (item.kind == kVectorBitmap)
                ReadBitmap(r, item, tables, tables ? tableSize : 0);
        }
    }
    if (!r.why) ReadTimeline(r, *v);
    if (r.why) {
        *why = r.why;
        // Also frees the textures that were made before the failure.
        delete v;
        return nullptr;
    }
    return v;
}

// An empty result with size 0 x 0 means no picture. width and height matter only to formats 5 to
// 9; the others take their size from the encoded data.
std::vector<uint32_t> VectorBitmap_Pixels(int format, int width, int height, const uint8_t* p1, uint32_t s1,
                                          const uint8_t* p2, uint32_t s2, const uint8_t* p3, uint32_t s3,
                                          const uint8_t* tables, uint32_t tableSize, int* outW, int* outH) {
    std::vector<uint32_t> px;
    *outW = *outH = 0;
    const int n1 = s1 > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(s1);
    int w = 0, h = 0;
    // Reads the sizes the decoder set only here, after the decoding call has returned: as arguments
    // beside that call they could be read first.
    auto take = [&](uint32_t* decoded, bool png) {
        // The pixels are copied before the decoder's buffer is released below. The release runs
        // even if no usable size came back.
        if (decoded && w > 0 && h > 0) {
            px.assign(decoded, decoded + size_t(w) * size_t(h));
            *outW = w, *outH = h;
        }
        if (png)
            Image_FreePNG();
        else
            MemoryManager::Free(decoded);
    };
    switch (format) {
    case 0:
        if (tables && tableSize) {
            // The decoder wants one unbroken stream, so the block's tables go in front of the
            // picture's own data. Without tables format 0 is decoded like format 1.
            std::vector<uint8_t> joined(tables, tables + tableSize);
            if (p1) joined.insert(joined.end(), p1, p1 + s1);
            if (joined.size() > 0x7FFFFFFFu) return px;
            take(Image_DecodeJPEG(joined.data(), static_cast<int>(joined.size()), &w, &h), false);
            break;
        }
        [[fallthrough]];
    case 1:
    case 2:
        if (p1) take(Image_DecodeJPEG(p1, n1, &w, &h), false);
        if (format == 2 && !px.empty() && p2) {
            // One alpha byte per pixel, so its size is known only after the picture is decoded. If
            // inflating fails, the decoded alpha stays.
            std::vector<uint8_t> alpha(px.size());
            if (InflateInto(p2, s2, alpha))
                for (size_t i = 0; i < px.size(); i++) px[i] = (px[i] & 0xFFFFFF) | uint32_t(alpha[i]) << 24;
        }
        break;
    case 3:
        if (p1) take(Image_DecodePNG(p1, n1, &w, &h), true);
        break;
    case 4:
        if (p1) take(Image_DecodeGIF(p1, n1, &w, &h), false);
        break;
    case 5:
    case 8: {
        if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return px;
        // Index rows are padded to four bytes: a width of 5 has a stride of 8.
        const uint64_t stride = (uint64_t(width) + 3) & ~uint64_t(3);
        const uint32_t entries = p3 ? s3 / 4 : 0;
        // Pixels whose index or palette entry is missing keep this 0, which is fully transparent.
        px.assign(size_t(width) * size_t(height), 0);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                uint64_t at = stride * uint64_t(y) + uint64_t(x);
                if (!p1 || at >= s1) continue; // past the index part: nothing read
                uint32_t i = p1[at];
                if (i >= entries) continue; // past the palette
                uint32_t word = uint32_t(p3[4 * i]) | uint32_t(p3[4 * i + 1]) << 8 |
                                uint32_t(p3[4 * i + 2]) << 16 | uint32_t(p3[4 * i + 3]) << 24;
                px[size_t(y) * size_t(width) + size_t(x)] = Argb(word);
            }
        *outW = width, *outH = height;
        break;
    }
    case 6:
    case 7:
    case 9: {
        if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return px;
        px.assign(size_t(width) * size_t(height), 0);
        // Surplus words are ignored, and pixels a short part does not reach stay transparent.
        const size_t words = p1 ? std::min<size_t>(s1 / 4, px.size()) : 0;
        for (size_t i = 0; i < words; i++)
            px[i] = Argb(uint32_t(p1[4 * i]) | uint32_t(p1[4 * i + 1]) << 8 | uint32_t(p1[4 * i + 2]) << 16 |
                         uint32_t(p1[4 * i + 3]) << 24);
        *outW = width, *outH = height;
        break;
    }
    default:
        break;
    }
    return px;
}

void VectorBitmap_Decode(VectorItem* item, int format, int width, int height, const uint8_t* p1, uint32_t s1,
                         const uint8_t* p2, uint32_t s2, const uint8_t* p3, uint32_t s3, const uint8_t* tables,
                         uint32_t tableSize) {
    int w = 0, h = 0;
    std::vector<uint32_t> px = VectorBitmap_Pixels(format, width, height, p1, s1, p2, s2, p3, s3, tables,
                                                   tableSize, &w, &h);
    if (px.empty()) return; // silently without a texture
    // The device pads textures to powers of two, while fills address the picture as if it covered its
    // texture (and repeat over it): so the picture is stretched over the whole texture instead.
    const int tw = GR_D3D_PowerOfTwo(w), th = GR_D3D_PowerOfTwo(h);
    if (tw != w || th != h) px = Stretched(px, w, h, tw, th);
    // Freed only once new pixels exist, so a failed decode leaves the earlier texture in place.
    FreeTexture(item->texture);
    item->texture = GR_Texture_CreateFromData(tw, th, px.data(), tw * th * 4);
    // Keeps the picture's own size, not the stretched size of the texture.
    item->width = w, item->height = h;
}

uint32_t VectorGradient_ColourAt(const VectorFill& fill, int p) {
    const std::vector<VectorGradientStop>& s = fill.stops;
    if (s.empty()) return 0;
    p = std::clamp(p, 0, 255);
    // Before the first stop its colour holds, and after the last stop the last one does. In
    // between, the loop takes the first later stop at or past p.
    if (p < s[0].position) return s[0].colour;
    for (size_t i = 1; i < s.size(); i++) {
        if (s[i].position < p) continue;
        // Positions come from the file unchecked: 64 bits hold any of their differences.
        int64_t span = int64_t(s[i].position) - s[i - 1].position;
        // t is the way between the two stops in 256ths: p = 64 between 0 and 128 gives 128. Two
        // stops at one position would divide by zero, so there t is 0 and the earlier colour is
        // used.
        int64_t t = span == 0 ? 0 : (p - int64_t(s[i - 1].position)) * 256 / span;
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            int64_t a = (s[i - 1].colour >> shift) & 0xFF, b = (s[i].colour >> shift) & 0xFF;
            // Each product is rounded down by itself: 200 and 100 at t = 128 give 100 + 50 = 150,
            // while 255 and 255 give 127 + 127 = 254.
            uint32_t c = uint32_t(((a * (256 - t)) >> 8) + ((b * t) >> 8)) & 0xFF;
            out |= c << shift;
        }
        return out;
    }
    return s.back().colour;
}

std::vector<uint32_t> VectorGradient_Texels(const VectorFill& fill, int* width, int* height) {
    std::vector<uint32_t> t;
    *width = *height = 0;
    if (fill.gradientType == 0) {
        t.resize(256);
        for (int i = 0; i < 256; i++) t[size_t(i)] = VectorGradient_ColourAt(fill, i);
        *width = 256, *height = 1;
    } else if (fill.gradientType == 1) {
        t.resize(64 * 64);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                // The centre is texel (31, 31), and 31 texels away is position 255. A distance of
                // 15 gives 123; the corners come out above 255 and are clamped by
                // VectorGradient_ColourAt.
                float d = std::sqrt(float((x - 31) * (x - 31) + (y - 31) * (y - 31)));
                t[size_t(y) * 64 + size_t(x)] = VectorGradient_ColourAt(fill, int(std::floor(d / 31.0f * 255.0f)));
            }
        *width = *height = 64;
    }
    return t;
}

// The stops and gradientType must be set first. A type without texels leaves the fill's texture as
// it was.
void VectorGradient_CreateTexture(VectorFill* fill) {
    int w = 0, h = 0;
    std::vector<uint32_t> t = VectorGradient_Texels(*fill, &w, &h);
    if (t.empty()) return;
    FreeTexture(fill->texture);
    fill->texture = GR_Texture_CreateFromData(w, h, t.data(), w * h * 4);
}

// If the runs end early, the remaining cells are not written and keep what they held.
void VectorMask_Expand(const uint8_t* runs, size_t count, uint8_t* cells, size_t cellCount) {
    size_t at = 0;
    for (size_t i = 0; i < count && at < cellCount; i++) {
        // 0x83 writes four cells of 1, and 0x05 six cells of 0. With 10 cells left, 0xFF writes 10
        // instead of 128.
        size_t n = std::min<size_t>((runs[i] & 0x7F) + 1, cellCount - at);
        std::memset(cells + at, runs[i] >> 7, n);
        at += n;
    }
}
