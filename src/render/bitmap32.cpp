/*
 * Keeps a 32-bit picture, alpha in the top byte, in a tracked block and builds, edits and exports
 * it. The Create functions return a new object even when their input is refused or memory runs
 * out; it then holds no pixels, so callers test the contents and not the pointer. Kind 1 marks a
 * bitmap that has been set up, and the editing methods do nothing without it. Background removal
 * runs in a fixed order: key pixels lose their alpha, colour bleeds into them from their
 * neighbours, then smoothing, if asked for, thins the alpha around them.
 */
#include "render/bitmap32.h"

#include "foundation/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Swaps the lowest and third bytes and sets alpha to 255: 0x112233 becomes 0xFF332211. Colours
// passed to CreateFilled and CreateGradient have red lowest, while stored pixels have blue lowest.
uint32_t PixelOf(uint32_t colour) {
    return 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

// True for alpha 0 alone; an alpha of 1 already counts as visible.
bool Transparent(uint32_t p) { return p < 0x01000000u; }

} // namespace

bool CBitmap32::Allocate(int w, int h) {
    kind = 1;
    width = w;
    height = h;
    byteSize = w * h * 4;
    pixels = byteSize > 0 ? static_cast<uint32_t*>(QV_TRY_ALLOC(size_t(byteSize), true)) : nullptr;
    // An empty size counts as success and leaves kind 1 with null pixels, which is why other
    // methods test the pixels as well as the kind. A failed allocation resets everything to the
    // empty state.
    if (pixels || byteSize <= 0) return true;
    kind = 0;
    width = height = byteSize = 0;
    return false;
}

void CBitmap32::Release() {
    MemoryManager::Free(pixels);
    pixels = nullptr;
    kind = 0;
    byteSize = 0;
}

CBitmap32::CBitmap32(const CBitmap32& other) {
    if (other.kind != 1) return;
    Allocate(other.width, other.height);
    if (pixels && other.pixels) std::memcpy(pixels, other.pixels, size_t(byteSize));
}

CBitmap32::~CBitmap32() { Release(); }

// Smoothing depends on removal: without removeBackground the smooth flag has no effect.
void CBitmap32::ApplyFlags(bool removeBackground, bool smooth) {
    if (!removeBackground) return;
    RemoveBackground();
    if (smooth) SmoothEdges();
}

// The part must lie wholly inside the source. It is not clipped: a part that sticks out gives an
// empty bitmap.
CBitmap32* CBitmap32::CreateFromPart(const CBitmap32* s, int x, int y, int w, int h) {
    auto* b = new CBitmap32;
    if (!s || s->kind != 1 || x < 0 || y < 0 || w < 0 || h < 0 || x + w > s->width || y + h > s->height)
        return b;
    if (!b->Allocate(w, h)) return b;
    for (int row = 0; row < h; row++)
        std::memcpy(b->pixels + size_t(row) * w, s->pixels + size_t(y + row) * s->width + x, size_t(w) * 4);
    return b;
}

CBitmap32* CBitmap32::CreateFilled(int w, int h, uint32_t colour) {
    auto* b = new CBitmap32;
    if (!b->Allocate(std::max(w, 1), std::max(h, 1))) return b;
    std::fill(b->pixels, b->pixels + size_t(b->width) * b->height, PixelOf(colour));
    return b;
}

// Takes ownership of the pixels in both outcomes: they become the bitmap's block, or are freed at
// once when the size is not positive. They must come from the tracked allocator, because Release
// frees them there.
CBitmap32* CBitmap32::CreateFromPixels(uint32_t* pixels, int w, int h) {
    auto* b = new CBitmap32;
    if (!pixels || w <= 0 || h <= 0) {
        MemoryManager::Free(pixels);
        return b;
    }
    b->kind = 1;
    b->width = w;
    b->height = h;
    b->byteSize = w * h * 4;
    b->pixels = pixels;
    return b;
}

// Accepts 32-bit rows alone and keeps their alpha. Rows are copied one at a time because the
// source stride may differ from width times 4.
CBitmap32* CBitmap32::CreateFromBitmap(const BitmapRows& bm, bool removeBackground, bool smooth) {
    auto* b = new CBitmap32;
    if (bm.kind != 7 || !bm.rows || bm.width <= 0 || bm.height <= 0) return b;
    if (!b->Allocate(bm.width, bm.height)) return b;
    for (int y = 0; y < bm.height; y++)
        std::memcpy(b->pixels + size_t(y) * bm.width, bm.rows + size_t(y) * bm.stride, size_t(bm.width) * 4);
    b->ApplyFlags(removeBackground, smooth);
    return b;
}

// Takes 24-bit or 32-bit rows, stepping 3 or 4 bytes per pixel, and ignores a fourth byte: alpha
// becomes 255 before the flags are applied.
CBitmap32* CBitmap32::CreateOpaqueFromBitmap(const BitmapRows& bm, bool removeBackground, bool smooth) {
    auto* b = new CBitmap32;
    if ((bm.kind != 6 && bm.kind != 7) || !bm.rows || bm.width <= 0 || bm.height <= 0) return b;
    int step = bm.kind == 6 ? 3 : 4;
    if (!b->Allocate(bm.width, bm.height)) return b;
    for (int y = 0; y < bm.height; y++) {
        const uint8_t* in = bm.rows + size_t(y) * bm.stride;
        for (int x = 0; x < bm.width; x++, in += step)
            b->pixels[size_t(y) * bm.width + x] =
                0xFF000000u | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
    }
    b->ApplyFlags(removeBackground, smooth);
    return b;
}

CBitmap32* CBitmap32::CreateFromAnyBitmap(const BitmapRows& bm, bool removeBackground, bool smooth) {
    CBitmap32* temp = CreateOpaqueFromBitmap(bm, removeBackground, smooth);
    auto* b = new CBitmap32;
    b->Assign(*temp);
    delete temp;
    return b;
}

CBitmap32* CBitmap32::CreateFromBitmapMode(const BitmapRows& bm, bool removeBackground, bool smooth,
                                           int keepAlpha) {
    // Just the value 1 keeps alpha. As that path refuses 24-bit rows, they come out empty with it,
    // while other values accept them and make them opaque.
    return keepAlpha == 1 ? CreateFromBitmap(bm, removeBackground, smooth)
                          : CreateFromAnyBitmap(bm, removeBackground, smooth);
}

uint32_t Bitmap32_MergeColour(uint32_t c1, uint32_t c2, double t) {
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
        // Blends one channel and rounds to the nearest whole number, ties to even in the default
        // rounding mode: 0 and 255 at t 0.5 give 127.5, stored as 128. The loop stops at bit 24,
        // so the top byte of the result is 0.
        double v = std::nearbyint(double(c1 >> s & 255) * (1 - t) + double(c2 >> s & 255) * t);
        out |= (static_cast<uint32_t>(v) & 255) << s;
    }
    return out;
}

CBitmap32* CBitmap32::CreateGradient(int w, int h, uint32_t colour1, uint32_t colour2, int kind) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    // Painted opaque straight into the bitmap: the one block of its size it needs.
    auto* b = new CBitmap32;
    if (!b->Allocate(w, h)) return b;
    uint32_t* out = b->pixels;
    std::fill(out, out + size_t(w) * h, PixelOf(0)); // an unknown kind paints nothing: black
    auto paint = [&](int x, int y, double t) {
        out[size_t(y) * w + x] = PixelOf(Bitmap32_MergeColour(colour1, colour2, t));
    };
    double f = std::min(w, h) / 2.0;
    if (kind == 3) {
        // Nested ellipses, colour 2 at the centre. They shrink as i grows, so the last one painted
        // over a pixel is the largest i whose ellipse holds it: found by halving, not by painting
        // every ellipse in turn.
        auto inside = [&](int i, int x, int y) {
            if (x < i || y < i || x > w - 1 - i || y > h - 1 - i) return false;
            double rx = (w - 2.0 * i) / 2, ry = (h - 2.0 * i) / 2;
            double dx = x - w / 2.0, dy = y - h / 2.0;
            return dx * dx / (rx * rx) + dy * dy / (ry * ry) <= 1;
        };
        // The largest i stays below f, so both radii remain above zero and the divisions in inside
        // are valid.
        int last = static_cast<int>(std::ceil(f)) - 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Halving works because a pixel inside ellipse i is also inside the larger ones
                // before it. In a 4 x 4 picture f is 2 and last is 1: pixel (2,2) passes for 0 and
                // 1, so t is 0.5; the corner (0,0) fails for 0, best stays -1 and t is 0.
                int lo = 0, hi = last, best = -1;
                while (lo <= hi) {
                    int mid = (lo + hi) / 2;
                    if (inside(mid, x, y)) {
                        best = mid;
                        lo = mid + 1;
                    } else {
                        hi = mid - 1;
                    }
                }
                paint(x, y, best < 0 ? 0 : best / f);
            }
    } else if (kind >= 0 && kind <= 5) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double t = 0;
                switch (kind) {
                case 0:
                    // t starts at 0 and stops one step short of 1: a width of 4 gives 0, 0.25, 0.5
                    // and 0.75.
                    t = double(x) / w;
                    break;
                case 1:
                    t = double(y) / h;
                    break;
                case 2:
                    // The distance to the nearest edge, as a share of half the shorter side, gives
                    // nested rectangles: in a 4 x 4 picture the border has t 0 and the inner four
                    // pixels 0.5.
                    t = std::min({x, w - 1 - x, y, h - 1 - y}) / f;
                    break;
                case 4:
                    // Mirrored about the middle column: a width of 5 gives 0, 0.4, 0.8, 0.4 and 0.
                    t = std::min(x, w - 1 - x) / (w / 2.0);
                    break;
                case 5:
                    t = std::min(y, h - 1 - y) / (h / 2.0);
                    break;
                }
                paint(x, y, t);
            }
    }
    return b;
}

void CBitmap32::Assign(const CBitmap32& other) {
    // Without this test, assigning a bitmap to itself would release the pixels about to be copied.
    if (&other == this) return;
    Release();
    if (other.kind != 1) return;
    Allocate(other.width, other.height);
    if (pixels && other.pixels) std::memcpy(pixels, other.pixels, size_t(byteSize));
}

void CBitmap32::RemoveBackground() {
    if (kind != 1 || !pixels) return;
    // The first pixel of the last row sets the key colour. Pixels of that colour are cleared
    // wherever they are, also inside the picture, and alpha is left out of the comparison.
    uint32_t key = pixels[size_t(height - 1) * width] & 0xFFFFFF;
    for (size_t i = 0; i < size_t(width) * height; i++)
        if ((pixels[i] & 0xFFFFFF) == key) pixels[i] &= 0xFFFFFF;
    BleedTransparent();
}

// Gives a transparent pixel the colour of its first visible neighbour, tried left, right, above,
// below. Filtered drawing mixes neighbouring colours, so the key colour would otherwise show as a
// fringe.
void CBitmap32::BleedTransparent() {
    if (kind != 1 || !pixels) return;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint32_t& p = pixels[size_t(y) * width + x];
            if (!Transparent(p)) continue;
            const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
            for (int k = 0; k < 4; k++) {
                int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                uint32_t n = pixels[size_t(ny) * width + nx];
                if (Transparent(n)) continue;
                // Alpha stays 0, so a pixel filled here is not a source for the next one and the
                // colour spreads by a single pixel.
                p = n & 0xFFFFFF;
                break;
            }
        }
}

void CBitmap32::SmoothEdges() {
    if (kind != 1 || !pixels) return;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            if (!Transparent(pixels[size_t(y) * width + x])) continue;
            for (int ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ny++)
                for (int nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); nx++) {
                    uint32_t& n = pixels[size_t(ny) * width + nx];
                    // Each transparent pixel takes 0x20 off the alpha of its visible neighbours,
                    // diagonals included. Beside a straight edge a pixel has three such
                    // neighbours, so 255 becomes 159. Below 0x20 nothing more is taken, which
                    // prevents a borrow: from 255, seven steps end at 31.
                    if ((n >> 24) >= 0x20) n -= 0x20000000u;
                }
        }
}

// Uses the other picture's brightness as a mask over the area both share; pixels outside it keep
// their alpha.
void CBitmap32::SetAlphaFromBitmap(const CBitmap32& other) {
    if (kind != 1 || other.kind != 1 || !pixels || !other.pixels) return;
    int w = std::min(width, other.width), h = std::min(height, other.height);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t o = other.pixels[size_t(y) * other.width + x];
            uint32_t m = ((o >> 16 & 255) + (o >> 8 & 255) + (o & 255)) / 3;
            uint32_t& p = pixels[size_t(y) * width + x];
            // The smaller value wins, so a mask can lower alpha but not raise it: channels 100,
            // 150 and 200 average 150, which turns alpha 255 into 150 and leaves 100 alone.
            p = (p & 0xFFFFFF) | std::min(p >> 24, m) << 24;
        }
}

// Picks the nearest source pixel at or before the scaled position, without blending: going from 4
// columns to 2 takes columns 0 and 2, and from 2 to 4 takes 0, 0, 1, 1. The products are 64-bit so
// that large sizes do not overflow. A size that is not positive drops the pixels.
void CBitmap32::Resize(int w, int h) {
    if (kind != 1 || (w == width && h == height)) return;
    uint32_t* fresh = w > 0 && h > 0 ? static_cast<uint32_t*>(QV_ALLOC(size_t(w) * h * 4, true)) : nullptr;
    for (int i = 0; fresh && i < h; i++)
        for (int j = 0; j < w; j++)
            fresh[size_t(i) * w + j] =
                pixels[size_t(int64_t(i) * height / h) * width + size_t(int64_t(j) * width / w)];
    MemoryManager::Free(pixels);
    pixels = fresh;
    width = w;
    height = h;
    byteSize = fresh ? w * h * 4 : 0;
}

// Returns a new block that the caller must free. A bitmap without pixels gets the block as
// allocated.
BitmapBounds* CBitmap32::GetOpaqueBounds() const {
    auto* r = static_cast<BitmapBounds*>(QV_ALLOC(sizeof(BitmapBounds), true));
    if (kind != 1 || !pixels || width <= 0 || height <= 0) return r;
    *r = BitmapBounds{width - 1, height - 1, 0, 0};
    // The bounds start inside out and close in on the visible pixels, with right and bottom
    // inclusive. If nothing is visible they stay that way: a 10 x 10 picture gives left 9 and
    // right 0.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            if (Transparent(pixels[size_t(y) * width + x])) continue;
            r->left = std::min(r->left, x);
            r->top = std::min(r->top, y);
            r->right = std::max(r->right, x);
            r->bottom = std::max(r->bottom, y);
        }
    return r;
}

// Writes red, green, blue, alpha in byte order, whatever the machine's own order: 0x80112233
// becomes 11 22 33 80. Rows follow without padding, and the caller owns the block.
uint8_t* CBitmap32::ToBitmap32() const {
    if (kind != 1 || !pixels) return nullptr;
    auto* out = static_cast<uint8_t*>(QV_ALLOC(size_t(width) * height * 4, true));
    for (size_t i = 0; i < size_t(width) * height; i++) {
        uint32_t p = pixels[i];
        out[i * 4 + 0] = uint8_t(p >> 16);
        out[i * 4 + 1] = uint8_t(p >> 8);
        out[i * 4 + 2] = uint8_t(p);
        out[i * 4 + 3] = uint8_t(p >> 24);
    }
    return out;
}
