// The sprite and background chunks, and the texture pages (TPAG) and textures (TXTR) that hold
// their images, packed in shelves onto pages.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/stored_text.h"
#include "game_writer.h"
#include "graphics_writer.h"

namespace gamepack {

// Turns decoded pictures into the chunks that describe and hold them, and converts between PNG
// bytes and RGBA pixels with libpng. PagedImages lines up the pictures of sprites, backgrounds and
// fonts, and a picture's position in that line is its entry number. The sprite, background and
// font writers count along in the same order to refer to entries by label, WritePages defines
// those labels, and WriteTextures draws the pages. The last two each run Pack for themselves, so
// they agree only when given the same lists and page size.
Image Image::Filled(int width, int height, uint32_t c) {
    Image im;
    im.width = width;
    im.height = height;
    im.rgba.resize(size_t(width) * height * 4);
    // resize has already zeroed the pixels, so colour 0 is done; an empty image has no first pixel
    // to set.
    if (c == 0 || im.rgba.empty()) return im;
    im.Set(0, 0, c);
    // The first pixel, then copies of what is filled so far, doubling.
    for (size_t done = 4; done < im.rgba.size(); done *= 2)
        std::memcpy(&im.rgba[done], im.rgba.data(), std::min(done, im.rgba.size() - done));
    return im;
}

// The colour holds red in its top byte and alpha in its lowest: 0x11223344 is stored as 11 22 33
// 44, the byte order libpng takes for RGBA. x and y must lie inside the image.
void Image::Set(int x, int y, uint32_t c) {
    uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    p[0] = uint8_t(c >> 24);
    p[1] = uint8_t(c >> 16);
    p[2] = uint8_t(c >> 8);
    p[3] = uint8_t(c);
}

// Builds one byte per pixel, 1 where alpha is not 0; WriteSprites packs them to bits later.
// Without separate only the first frame gives a mask, and a sprite without frames gets none.
void Sprite::MasksFromAlpha(bool separate) {
    masks.clear();
    size_t n = separate ? frames.size() : std::min<size_t>(frames.size(), 1);
    for (size_t f = 0; f < n; f++) {
        const Image& im = frames[f];
        std::vector<uint8_t> m(size_t(im.width) * im.height);
        for (int y = 0; y < im.height; y++)
            for (int x = 0; x < im.width; x++) m[size_t(y) * im.width + x] = im.Alpha(x, y) != 0;
        masks.push_back(std::move(m));
    }
}

namespace {

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The bytes already lie in the vector, so there is nothing to flush. The function must still be
// passed: given null, libpng would use its own flush, which takes the io pointer for a FILE.
void PngFlush(png_structp) {}

struct ReadCursor {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

void PngRead(png_structp png, png_bytep data, png_size_t length) {
    auto* c = static_cast<ReadCursor*>(png_get_io_ptr(png));
    // png_error does not return: it ends in the jump made by PngFault, so the copy below never
    // reads past the end.
    if (c->at + length > c->bytes->size()) png_error(png, "the file ends before its last chunk does");
    std::memcpy(data, c->bytes->data() + c->at, length);
    c->at += length;
}

// Where each image lies: page, x, y of its first pixel.
struct Placed {
    int page, x, y;
};

} // namespace

// Gives an empty vector when libpng reports a fault. A picture without pixels still becomes a
// valid PNG, of transparent pixels, because libpng refuses a width or height of 0.
std::vector<uint8_t> EncodePng(const Image& image) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, std::max(image.width, 1), std::max(image.height, 1), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Stands in for each row when either side is 0: a 0 x 5 image is written as five rows of one
    // transparent pixel.
    std::vector<uint8_t> blank(size_t(std::max(image.width, 1)) * 4, 0);
    for (int y = 0; y < std::max(image.height, 1); y++)
        png_write_row(png, image.height && image.width
                               ? const_cast<uint8_t*>(&image.rgba[size_t(y) * image.width * 4])
                               : blank.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Reads the size without decoding, so a caller can refuse a huge picture before memory is taken
// for it. On false, width and height are left as they were.
bool PngSize(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height) {
    // The signature, then the header chunk: its length, "IHDR", the width and the height.
    if (bytes.size() < 24 || png_sig_cmp(bytes.data(), 0, 8) || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return false;
    // PNG numbers are big-endian: 00 00 01 00 is 256. The width starts at 16, after 8 bytes of
    // signature, 4 of length and 4 of chunk name; the check for 24 bytes covers both numbers.
    auto big = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    *width = big(16);
    *height = big(20);
    return true;
}

namespace {

// libpng reports a fault by a long jump back to its set-up point: each call that may fault runs here,
// in a frame that holds nothing a jump could skip the destruction of.
bool PngCall(png_structp png, png_infop info, void (*call)(png_structp, png_infop, void*), void* arg) {
    // setjmp returns a second time, with a value other than 0, when PngFault jumps. The jump point
    // is good only until this function returns, so each later step that may fault needs a PngCall
    // of its own.
    if (setjmp(png_jmpbuf(png))) return false;
    call(png, info, arg);
    return true;
}

} // namespace

// libpng's reason for a fault, kept for the message, then the jump back.
void PngFault(png_structp png, png_const_charp message) {
    // The string is the one DecodePng handed to png_create_read_struct. The text is copied before
    // the jump, and the jump is needed because libpng does not allow an error handler to return.
    if (auto* why = static_cast<std::string*>(png_get_error_ptr(png))) *why = message ? message : "";
    png_longjmp(png, 1);
}

// Decodes in two guarded steps, header then pixels, since the buffer can be sized only once the
// header is read. It sets no limit on the size itself; ReadImage checks that with PngSize first.
// If the second step fails, out keeps its new size and whatever rows were read.
bool DecodePng(const std::vector<uint8_t>& bytes, Image* out, std::string* why) {
    std::string reason;
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8)) {
        if (why) *why = "it does not begin as a PNG file";
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reason, PngFault, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ReadCursor cursor{&bytes, 0};
    bool ok = info != nullptr;
    if (ok) {
        png_set_read_fn(png, &cursor, PngRead);
        ok = PngCall(
            png, info,
            [](png_structp p, png_infop i, void*) {
                png_read_info(p, i);
                // These conversions bring each PNG format to 8-bit RGBA: palettes and low bit
                // depths are expanded, 16-bit samples cut to 8, grey spread to three channels, and
                // opaque alpha added where the file has none. The buffer below relies on the
                // resulting 4 bytes per pixel.
                png_set_expand(p);
                png_set_strip_16(p);
                png_set_gray_to_rgb(p);
                png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
                png_set_interlace_handling(p);
                png_read_update_info(p, i);
            },
            nullptr);
    }
    std::vector<png_bytep> rows;
    if (ok) {
        out->width = static_cast<int>(png_get_image_width(png, info));
        out->height = static_cast<int>(png_get_image_height(png, info));
        out->rgba.assign(size_t(out->width) * out->height * 4, 0);
        rows.resize(size_t(out->height));
        // The row pointers point into rgba, so it must not be resized until the read is over.
        for (int y = 0; y < out->height; y++) rows[size_t(y)] = &out->rgba[size_t(y) * out->width * 4];
        ok = PngCall(
            png, info,
            [](png_structp p, png_infop, void* r) { png_read_image(p, static_cast<png_bytepp>(r)); },
            rows.data());
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!ok && why) *why = reason.empty() ? "libpng could not start" : reason;
    return ok;
}

namespace {

// Every image that gets a texture-page entry: the sprites' frames, then the backgrounds', then the
// fonts'.
std::vector<const Image*> PagedImages(const std::vector<Sprite>& sprites, const std::vector<Background>& bgs,
                                      const std::vector<Font>& fonts = {}) {
    // The pointers refer to the caller's lists, which must stay unchanged while they are used.
    // Each frame of an existing sprite counts, even an empty one, but a background or font without
    // pixels is skipped; the writers that count entries apply the same test.
    std::vector<const Image*> all;
    for (const Sprite& s : sprites)
        if (s.exists)
            for (const Image& f : s.frames) all.push_back(&f);
    for (const Background& b : bgs)
        if (b.exists && b.image.width > 0 && b.image.height > 0) all.push_back(&b.image);
    for (const Font& f : fonts)
        if (f.exists && f.image.width > 0 && f.image.height > 0) all.push_back(&f.image);
    return all;
}

// Each picture lies on its page inside a border of copies of its own edge pixels, so that drawing it
// with interpolation blends its edges only with themselves; a side as long as the texture limit has
// no room for a border.
int Border(int side) { return int64_t(side) + 2 <= int64_t(kMaxTextureSide) ? 1 : 0; }

struct PageSize {
    int width = 0, height = 0;
};

// Shelves on pages of at most pageSize a side, each page as large as what lies on it; a picture
// larger than that gets a page of its own size.
std::vector<Placed> Pack(const std::vector<const Image*>& images, int pageSize,
                         std::vector<PageSize>* pages) {
    std::vector<Placed> out;
    // page is the page still being filled, -1 before the first; x and y are the next free corner
    // on it, and shelf is the height of the tallest picture on the current shelf.
    int page = -1, x = 0, y = 0, shelf = 0;
    for (const Image* im : images) {
        const int bx = Border(im->width), by = Border(im->height);
        const int w = im->width + 2 * bx, h = im->height + 2 * by;
        // The page being filled stays as it is, so the next smaller picture carries on there.
        if (w > pageSize || h > pageSize) {
            pages->push_back({w, h});
            out.push_back({static_cast<int>(pages->size()) - 1, bx, by});
            continue;
        }
        // With pages of 64, two 30 x 20 pictures take 32 x 22 each with their borders and fill the
        // width; a third starts a new shelf at x 0, y 22.
        if (page >= 0 && x + w > pageSize) {
            x = 0;
            y += shelf;
            shelf = 0;
        }
        // Tested after the shelf change, so y is already the new shelf's top. Earlier pages are
        // not looked at again, even if they have room.
        if (page < 0 || y + h > pageSize) {
            pages->push_back({});
            page = static_cast<int>(pages->size()) - 1;
            x = y = shelf = 0;
        }
        out.push_back({page, x + bx, y + by});
        PageSize& size = (*pages)[size_t(page)];
        size.width = std::max(size.width, x + w);
        size.height = std::max(size.height, y + h);
        x += w;
        shelf = std::max(shelf, h);
    }
    return out;
}

// Copies a picture onto its page at at, with its border.
void Paste(Image& page, const Image& im, const Placed& at) {
    if (im.width <= 0 || im.height <= 0) return;
    const int bx = Border(im.width), by = Border(im.height);
    const size_t rowBytes = size_t(im.width) * 4;
    auto pixel = [&](int x, int y) { return &page.rgba[(size_t(y) * page.width + x) * 4]; };
    for (int y = 0; y < im.height; y++) {
        uint8_t* row = pixel(at.x, at.y + y);
        std::memcpy(row, &im.rgba[size_t(y) * rowBytes], rowBytes);
        // The side columns are copied first, because the top and bottom rows below copy them along
        // and so fill the corners.
        if (bx) {
            std::memcpy(row - 4, row, 4);
            std::memcpy(row + rowBytes, row + rowBytes - 4, 4);
        }
    }
    if (by) {
        // A 30-pixel row is 120 bytes, and with both side pixels 128.
        const size_t span = rowBytes + 8 * size_t(bx);
        std::memcpy(pixel(at.x - bx, at.y - 1), pixel(at.x - bx, at.y), span);
        std::memcpy(pixel(at.x - bx, at.y + im.height), pixel(at.x - bx, at.y + im.height - 1), span);
    }
}

// The shared key between the LabelRef calls and the Label in WritePages; k is the position in
// PagedImages.
std::string EntryLabel(size_t k) { return "tpe:" + std::to_string(k); }

// Frame count -1, a version word, type 2, a spare word, then the skeleton block.
void WriteSkeletonBlock(ChunkContext& c, const Sprite& s) {
    c.I32(-1);
    c.I32(0);
    c.I32(2);
    c.I32(0);
    std::vector<uint8_t> png = EncodePng(s.skeletonPage);
    std::vector<uint8_t> json(s.skeletonJson.begin(), s.skeletonJson.end());
    std::vector<uint8_t> atlas(s.skeletonAtlas.begin(), s.skeletonAtlas.end());
    // Scrambling works in place on these copies, so the sprite's own texts stay readable and the
    // lengths written below still hold. The PNG is written as it is.
    stored_text::Scramble(json.data(), json.size());
    stored_text::Scramble(atlas.data(), atlas.size());
    c.U32(static_cast<uint32_t>(json.size()));
    c.U32(static_cast<uint32_t>(atlas.size()));
    c.U32(static_cast<uint32_t>(png.size()));
    c.I32(s.skeletonPage.width);
    c.I32(s.skeletonPage.height);
    c.Bytes(json.data(), json.size());
    c.Bytes(atlas.data(), atlas.size());
    c.Bytes(png.data(), png.size());
    c.Align(4);
}

} // namespace

void WriteSprites(ChunkContext& c, const std::vector<Sprite>& sprites) {
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(sprites.size()));
    size_t entry = 0;
    for (size_t i = 0; i < sprites.size(); i++) {
        const Sprite& s = sprites[i];
        // A missing sprite writes no record but keeps its table slot, so the sprites after it keep
        // their index.
        if (!s.exists) continue;
        c.Patch32(table + 4 * uint32_t(i), c.Position());
        int w = s.width ? s.width : (s.frames.empty() ? 1 : s.frames[0].width);
        int h = s.height ? s.height : (s.frames.empty() ? 1 : s.frames[0].height);
        int l = s.bboxLeft, t = s.bboxTop, r = s.bboxRight, b = s.bboxBottom;
        if (r < l) { // the union of the frames' opaque pixels
            // Starts from the far edges so that the first opaque pixel replaces them: in a 16-wide
            // sprite opaque from 3 to 9, left goes from 15 to 3 and right from 0 to 9.
            l = w - 1, t = h - 1, r = 0, b = 0;
            for (const Image& f : s.frames)
                for (int y = 0; y < f.height; y++)
                    for (int x = 0; x < f.width; x++)
                        if (f.Alpha(x, y))
                            l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        }
        c.StringRef(s.name);
        c.I32(w);
        c.I32(h);
        // The box is stored as left, right, bottom, top.
        c.I32(l);
        c.I32(r);
        c.I32(b);
        c.I32(t);
        c.U32(s.transparent);
        c.U32(s.smooth);
        c.U32(s.preload);
        c.I32(s.bboxMode);
        c.U32(s.precise);
        c.I32(s.xOrigin);
        c.I32(s.yOrigin);
        if (!s.skeletonJson.empty()) {
            WriteSkeletonBlock(c, s);
            continue;
        }
        if (!s.vector.empty()) { // frame count -1, type 1 at +64, the block from +72
            // Fourteen words, 56 bytes, come before this one, which puts the type at 64 and the
            // block at 72.
            c.I32(-1);
            c.I32(0);
            c.I32(1);
            c.I32(0);
            c.Bytes(s.vector.data(), s.vector.size());
            c.Align(4);
            continue;
        }
        c.I32(static_cast<int32_t>(s.frames.size()));
        for (size_t f = 0; f < s.frames.size(); f++) c.LabelRef(EntryLabel(entry++));
        c.U32(static_cast<uint32_t>(s.masks.size()));
        // Each row starts on a new byte with its leftmost pixel in the top bit: 10 pixels take 2
        // bytes, and pixel 9 is bit 0x40 of the second. Pixels past the end of a short mask count
        // as 0.
        const size_t rowBytes = (size_t(w) + 7) / 8;
        for (const std::vector<uint8_t>& m : s.masks) {
            for (int y = 0; y < h; y++) {
                std::vector<uint8_t> row(rowBytes, 0);
                for (int x = 0; x < w; x++)
                    if (size_t(y) * w + x < m.size() && m[size_t(y) * w + x])
                        row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
                c.Bytes(row.data(), row.size());
            }
        }
        c.Align(4);
    }
}

void WriteBackgrounds(ChunkContext& c, const std::vector<Sprite>& sprites,
                      const std::vector<Background>& bgs) {
    // Background entries follow the frames of all existing sprites, as in PagedImages.
    size_t entry = 0;
    for (const Sprite& s : sprites)
        if (s.exists) entry += s.frames.size();
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(bgs.size()));
    for (size_t i = 0; i < bgs.size(); i++) {
        const Background& b = bgs[i];
        if (!b.exists) continue;
        c.Patch32(table + 4 * uint32_t(i), c.Position());
        c.StringRef(b.name);
        c.U32(b.transparent);
        c.U32(b.smooth);
        c.U32(b.preload);
        if (b.image.width > 0 && b.image.height > 0)
            c.LabelRef(EntryLabel(entry++));
        else
            c.U32(0);
    }
}

void WritePages(ChunkContext& c, const std::vector<Sprite>& sprites, const std::vector<Background>& bgs,
                int pageSize, const std::vector<Font>& fonts) {
    std::vector<const Image*> images = PagedImages(sprites, bgs, fonts);
    std::vector<PageSize> pages;
    std::vector<Placed> placed = Pack(images, pageSize, &pages);
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(images.size()));
    for (size_t k = 0; k < images.size(); k++) {
        c.Patch32(table + 4 * uint32_t(k), c.Position());
        c.Label(EntryLabel(k));
        const Image& im = *images[k];
        // Place and size on the page, a zero offset, then the size twice more since nothing is
        // trimmed, and the page. A 30 x 20 picture packed first gives 1, 1, 30, 20, 0, 0, 30, 20,
        // 30, 20, 0.
        for (int v : {placed[k].x, placed[k].y, im.width, im.height, 0, 0, im.width, im.height, im.width,
                      im.height, placed[k].page})
            c.U16(static_cast<uint16_t>(v));
    }
}

void WriteTextures(ChunkContext& c, const std::vector<Sprite>& sprites, const std::vector<Background>& bgs,
                   int pageSize, const std::vector<Font>& fonts) {
    std::vector<const Image*> images = PagedImages(sprites, bgs, fonts);
    std::vector<PageSize> pages;
    std::vector<Placed> placed = Pack(images, pageSize, &pages);
    // Turns the placing around, from picture to page into page to pictures, so that each page can
    // be drawn alone.
    std::vector<std::vector<size_t>> onPage(pages.size());
    for (size_t k = 0; k < images.size(); k++) onPage[size_t(placed[k].page)].push_back(k);
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(pages.size()));
    std::vector<uint32_t> dataAt;
    for (size_t p = 0; p < pages.size(); p++) {
        c.Patch32(table + 4 * uint32_t(p), c.Position());
        c.U32(0);
        // Remembers where the data position belongs; it is filled in once the page's PNG has its
        // place.
        dataAt.push_back(c.Position());
        c.U32(0);
    }
    // One page in memory at a time.
    for (size_t p = 0; p < pages.size(); p++) {
        Image page = Image::Filled(pages[p].width, pages[p].height, 0);
        for (size_t k : onPage[p]) Paste(page, *images[k], placed[k]);
        // Must come before the position is taken, so that the patched offset is where the PNG
        // really starts.
        c.Align(4);
        c.Patch32(dataAt[p], c.Position());
        std::vector<uint8_t> png = EncodePng(page);
        c.Bytes(png.data(), png.size());
    }
}

void WriteFonts(ChunkContext& c, const std::vector<Sprite>& sprites, const std::vector<Background>& bgs,
                const std::vector<Font>& fonts, const std::vector<uint16_t>& codePoints) {
    // Font entries start after those of sprites and backgrounds; the fonts are left out of this
    // count.
    size_t entry = PagedImages(sprites, bgs).size();
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(fonts.size()));
    for (size_t i = 0; i < fonts.size(); i++) {
        const Font& f = fonts[i];
        if (!f.exists) continue;
        c.Align(4);
        c.Patch32(table + 4 * uint32_t(i), c.Position());
        c.StringRef(f.name);
        c.StringRef(f.faceName, true);
        c.I32(f.size);
        c.U32(f.bold);
        c.U32(f.italic);
        // One word of three parts: first 32, charset 1 and antiAlias 0 give 0x01010020.
        c.U32(uint32_t(f.first & 0xFFFF) | uint32_t(f.charset & 0xFF) << 16 |
              uint32_t(f.antiAlias + 1) << 24);
        c.I32(f.last);
        if (f.image.width > 0 && f.image.height > 0)
            c.LabelRef(EntryLabel(entry++));
        else
            c.U32(0);
        c.F32(f.scaleX);
        c.F32(f.scaleY);
        uint32_t glyphTable = c.OffsetTable(static_cast<uint32_t>(f.glyphs.size()));
        for (size_t g = 0; g < f.glyphs.size(); g++) {
            // Each glyph record is eight 16-bit values, 16 bytes; a negative one keeps its two's
            // complement bits, so -1 is stored as 0xFFFF.
            c.Patch32(glyphTable + 4 * uint32_t(g), c.Position());
            const FontGlyphRecord& r = f.glyphs[g];
            c.U16(r.code);
            for (int16_t v : {r.x, r.y, r.w, r.h, r.shift, r.offset}) c.U16(static_cast<uint16_t>(v));
            c.U16(0);
        }
    }
    c.Align(4);
    // Always 256 entries: places codePoints does not cover map to themselves, and those past 255
    // are ignored.
    for (int i = 0; i < 256; i++)
        c.U16(size_t(i) < codePoints.size() ? codePoints[size_t(i)] : static_cast<uint16_t>(i));
}

} // namespace gamepack
