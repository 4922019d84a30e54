/*
 * Decodes JPEG, GIF, PNG, DDS and BMP data held in memory into 32-bit pixels, 0xAARRGGBB, top row
 * first. Image_DecodeAny picks the decoder from the leading bytes; each decoder checks the claimed
 * size before it allocates the picture and returns null when it fails. The blocks come from the
 * memory manager and belong to the caller, except that Image_DecodePNG returns pixels owned by
 * g_png, which last until Image_FreePNG. JPEG and PNG library errors come back by longjmp, so what
 * must be freed has to be reachable from the place of the setjmp.
 */
#include "render/image_decode.h"

#include "foundation/console.h"
#include "foundation/memory.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

namespace {

// The parameters are 64-bit so that unsigned header values arrive without turning negative. The
// sides are tested before the product, which therefore cannot overflow.
bool SizeAcceptable(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kImageMaxSide && h <= kImageMaxSide && w * h <= kImageMaxPixels;
}

// The block is requested cleared, so a pixel that is not written stays 0, fully transparent. The
// GIF decoder depends on this.
uint32_t* NewPixels(int w, int h) {
    return static_cast<uint32_t*>(QV_ALLOC(size_t(w) * size_t(h) * 4, true));
}

// ---- JPEG ----------------------------------------------------------------------------------------

// Errors jump back to the decoder instead of ending the process.
struct JpegError {
    // Must stay the first member: the library knows only the address of base, and JpegFail casts
    // that address back to JpegError.
    jpeg_error_mgr base;
    jmp_buf back;
};

void JpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }
// Warnings are quiet, except a marker in the middle of the image data: the data ends there, and the
// library would go on to make up every row that is missing (a few bytes could claim 64 million
// pixels).
void JpegQuiet(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER) JpegFail(info);
}

// The library calls the init and term functions without testing for null, so they must exist even
// though a memory source has nothing to do there.
void JpegNothing(j_decompress_ptr) {}
// Every byte was handed over at the start: asking for more means the data ends too early.
boolean JpegRefill(j_decompress_ptr info) {
    info->err->msg_code = JERR_INPUT_EOF;
    JpegFail(reinterpret_cast<j_common_ptr>(info));
    // Not reached, since JpegFail jumps away; it is here for the return type.
    return FALSE;
}
void JpegSkip(j_decompress_ptr info, long count) {
    jpeg_source_mgr* src = info->src;
    if (count <= 0) return;
    // With 100 bytes left, a skip of 300 ends the decode here. Without the test, bytes_in_buffer
    // would wrap round to a huge count.
    if (static_cast<size_t>(count) > src->bytes_in_buffer) JpegRefill(info);
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}

} // namespace

uint32_t* Image_DecodeJPEG(const uint8_t* data, int size, int* width, int* height) {
    if (!data || size <= 0) return nullptr;
    jpeg_decompress_struct info;
    JpegError err;
    // Fills in the default handlers, so the two replacements have to come after it.
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = JpegFail;
    err.base.emit_message = JpegQuiet;
    // Volatile: they change between setjmp and a jump back.
    uint32_t* volatile pixels = nullptr;
    uint8_t* volatile row = nullptr;
    // Set before the library's first call that can fail. From here on, a library error lands in
    // this block, whatever call raised it.
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&info);
        MemoryManager::Free(pixels);
        MemoryManager::Free(row);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_source_mgr source;
    source.next_input_byte = data;
    source.bytes_in_buffer = static_cast<size_t>(size);
    source.init_source = JpegNothing;
    source.fill_input_buffer = JpegRefill;
    source.skip_input_data = JpegSkip;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = JpegNothing;
    info.src = &source;

    int r;
    // A stream may begin with a section that holds only tables; the picture's header is then
    // looked for in what follows.
    do {
        r = jpeg_read_header(&info, FALSE);
    } while (r == JPEG_HEADER_TABLES_ONLY);
    // Huffman-coded data spends at least one bit on every 8 x 8 block: fewer bytes than that cannot
    // hold the picture the header claims (a few bytes could otherwise claim 64 million pixels).
    int64_t blocks = ((int64_t(info.image_width) + 7) / 8) * ((int64_t(info.image_height) + 7) / 8);
    // The size test comes before jpeg_start_decompress, which allocates according to the header.
    // For the bit test, 100 x 50 pixels make 13 x 7 = 91 blocks, so under 12 bytes is refused.
    // Arithmetic coding can spend less than a bit on a block and is exempt.
    if (r != JPEG_HEADER_OK || !SizeAcceptable(info.image_width, info.image_height) ||
        (!info.arith_code && blocks > int64_t(size) * 8)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    jpeg_start_decompress(&info);
    int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
    int components = info.output_components;
    pixels = NewPixels(w, h);
    row = static_cast<uint8_t*>(QV_ALLOC(size_t(components) * w, true));
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row};
        // Taken before the read, because jpeg_read_scanlines moves output_scanline on.
        uint32_t y = info.output_scanline;
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        uint32_t* out = pixels + size_t(y) * w;
        for (int x = 0; x < w; x++) {
            const uint8_t* c = row + size_t(x) * components;
            // Red goes to bits 16 to 23 and blue to the lowest byte: the bytes 0x10, 0x20, 0x30
            // give 0xFF102030.
            if (components == 3)
                out[x] = 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
            else if (components == 4)
                out[x] = uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
            else if (components == 1) // grey pictures are shown grey, not left empty
                out[x] = 0xFF000000u | uint32_t(c[0]) * 0x010101u;
        }
    }
    // Finishing can still raise an error, for example when the loop stopped before the last row.
    // The handler then frees row and pixels, so row must not be freed before this call.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    MemoryManager::Free(row);
    *width = w;
    *height = h;
    return pixels;
}

// ---- GIF -----------------------------------------------------------------------------------------

namespace {

// Invariant: at never exceeds size, so size - at is the number of bytes left and cannot wrap.
struct GifSource {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// Short reads tell the library that the data has ended.
int GifRead(GifFileType* gif, GifByteType* out, int count) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    if (count <= 0) return 0;
    // With 10 bytes left and 25 asked for, 10 are copied and 10 is returned. At the end of the
    // data the result is 0.
    size_t n = std::min(static_cast<size_t>(count), src->size - src->at);
    std::memcpy(out, src->data + src->at, n);
    src->at += n;
    return static_cast<int>(n);
}

} // namespace

uint32_t* Image_DecodeGIF(const uint8_t* data, int size, int* width, int* height) {
    if (!data || size <= 0) return nullptr;
    GifSource source{data, static_cast<size_t>(size), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, GifRead, &error);
    if (!gif) return nullptr;
    uint32_t* pixels = nullptr;
    uint8_t* raster = nullptr;
    // No colour index is negative, so -1 makes every index opaque until a control block names one.
    int transparent = -1;
    bool done = false, failed = false;
    // Copied out because they are needed after DGifCloseFile has freed gif.
    const int sw = gif->SWidth, sh = gif->SHeight;
    // Goes through the flag instead of returning, so that the file is still closed below.
    if (!SizeAcceptable(sw, sh)) failed = true;
    // Only the first image is wanted: read records up to it, keeping its graphic-control blocks.
    while (!done && !failed) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) {
            failed = true;
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
                failed = true;
                break;
            }
            while (block) {
                // block[0] is the length of the sub-block, 4 for a control block. Bit 0 of the
                // next byte says whether the index in block[4] is to be transparent.
                if (code == GRAPHICS_EXT_FUNC_CODE && block[0] == 4 && (block[1] & 1)) transparent = block[4];
                code = 0; // only the first sub-block is the control block
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
                    failed = true;
                    break;
                }
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) {
                failed = true;
                break;
            }
            const GifImageDesc& d = gif->Image;
            // The image's own colour table takes precedence over the one shared by the whole file.
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
            if (!map || !SizeAcceptable(d.Width, d.Height)) {
                failed = true;
                break;
            }
            raster = static_cast<uint8_t*>(QV_ALLOC(size_t(d.Width) * d.Height, true));
            if (d.Interlace) {
                // Interlaced rows arrive in four passes. A picture 10 rows high comes as 0, 8,
                // then 4, then 2, 6, then 1, 3, 5, 7, 9, and each row is put straight into its
                // final place.
                static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4 && !failed; pass++)
                    for (int y = start[pass]; y < d.Height && !failed; y += step[pass])
                        failed = DGifGetLine(gif, raster + size_t(y) * d.Width, d.Width) != GIF_OK;
            } else {
                for (int y = 0; y < d.Height && !failed; y++)
                    failed = DGifGetLine(gif, raster + size_t(y) * d.Width, d.Width) != GIF_OK;
            }
            if (failed) break;
            // The image's own rectangle on the screen; the rest of the screen stays transparent.
            pixels = NewPixels(sw, sh);
            for (int y = 0; y < d.Height; y++) {
                int py = d.Top + y;
                // The image rectangle may reach past the screen, so rows and columns outside it
                // are dropped before pixels is indexed.
                if (py < 0 || py >= sh) continue;
                for (int x = 0; x < d.Width; x++) {
                    int px = d.Left + x;
                    if (px < 0 || px >= sw) continue;
                    int index = raster[size_t(y) * d.Width + x];
                    // An index beyond the colour table has no colour to read; the pixel stays
                    // transparent.
                    if (index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    // A transparent pixel keeps its red, green and blue and loses only its alpha.
                    uint32_t alpha = index == transparent ? 0u : 0xFF000000u;
                    pixels[size_t(py) * sw + px] =
                        alpha | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
                }
            }
            done = true;
        } else {
            failed = true; // the end of the file before any image
        }
    }
    // Frees the colour tables too, so it has to wait until the pixels have been written.
    DGifCloseFile(gif, &error);
    MemoryManager::Free(raster);
    if (failed || !done) {
        MemoryManager::Free(pixels);
        return nullptr;
    }
    *width = sw;
    *height = sh;
    return pixels;
}

// ---- PNG -----------------------------------------------------------------------------------------

namespace {

// rows holds pointers into rowData, one per picture row, so the decoded pixels form one continuous
// block. The state owns both arrays and the library's structures until FreeState.
struct PngDecodeState {
    int32_t status;
    const uint8_t* data;
    int32_t dataSize;
    int32_t width;
    int32_t height;
    png_structp png;
    png_infop info;
    png_infop endInfo;
    uint8_t* rowData;
    png_bytep* rows;
    size_t at; // read position in data
};

// The picture held for callers of Image_DecodePNG, or null. It is set only after a complete
// decode.
PngDecodeState* g_png = nullptr;

void PngRead(png_structp png, png_bytep out, png_size_t count) {
    auto* state = static_cast<PngDecodeState*>(png_get_io_ptr(png));
    // at starts at 8 in data of at least 8 bytes and grows only by counts that passed this test,
    // so the subtraction does not wrap. png_error does not return.
    if (count > static_cast<size_t>(state->dataSize) - state->at)
        png_error(png, "read past the end of the data");
    std::memcpy(out, state->data + state->at, count);
    state->at += count;
}

void PngQuietWarning(png_structp, png_const_charp) {}
// Jumps to the setjmp in DecodePng without printing; the message to the console comes from there.
void PngQuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Accepts a partly built state: the fields start as zero, so the tests show which structures were
// made.
void FreeState(PngDecodeState* s) {
    if (!s) return;
    if (s->png)
        png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, s->endInfo ? &s->endInfo : nullptr);
    MemoryManager::Free(s->rowData);
    MemoryManager::Free(s->rows);
    MemoryManager::Free(s);
}

} // namespace

namespace {

// spare: bytes left after the pixels in the block, for a caller that keeps the block.
uint32_t* DecodePng(const uint8_t* data, int size, int* width, int* height, size_t spare) {
    // While a picture is held, data is not looked at and the held picture is returned. A caller
    // with a new file must call Image_FreePNG first.
    if (g_png) {
        *width = g_png->width;
        *height = g_png->height;
        return reinterpret_cast<uint32_t*>(g_png->rowData);
    }
    // Failure exit shared by the checks and the library's error jump: it frees the state and sets
    // both sizes to -1.
    auto fail = [&](PngDecodeState* s) -> uint32_t* {
        g_MainConsole->Output("ReadPNG :: a PNG error occured\n");
        if (s) s->status = 1;
        FreeState(s);
        *width = *height = -1;
        return nullptr;
    };
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        g_MainConsole->Output("Not a PNG\n");
        return fail(nullptr);
    }
    auto* s = static_cast<PngDecodeState*>(QV_ALLOC(sizeof(PngDecodeState), true));
    s->data = data;
    s->dataSize = size;
    // Matches png_set_sig_bytes below: the 8 signature bytes were checked above, and the library
    // must be told that they are gone from the stream.
    s->at = 8;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngQuietError, PngQuietWarning);
    if (!s->png) return fail(s);
    s->info = png_create_info_struct(s->png);
    s->endInfo = s->info ? png_create_info_struct(s->png) : nullptr;
    if (!s->info || !s->endInfo) return fail(s);
    // s itself is not assigned after this point, so it still has its value after a jump. What
    // changes later lies in the block it points to.
    if (setjmp(png_jmpbuf(s->png))) return fail(s);

    png_set_read_fn(s->png, s, PngRead);
    png_set_sig_bytes(s->png, 8);
    // Set before png_read_info so that the library itself refuses an oversized header. The product
    // of the sides is checked separately afterwards.
    png_set_user_limits(s->png, kImageMaxSide, kImageMaxSide);
    png_read_info(s->png, s->info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(s->png, s->info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    if (!SizeAcceptable(w, h)) return fail(s);

    // Whatever the file holds arrives as 8-bit blue, green, red, alpha.
    if (depth == 16) png_set_strip_16(s->png);
    // Grey values are scaled, so a 1-bit 1 becomes 255. Palette indices are numbers, not
    // brightness, and are only spread out to one per byte.
    if (depth < 8) {
        if (type == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(s->png);
        if (type == PNG_COLOR_TYPE_PALETTE) png_set_packing(s->png);
    }
    switch (type) {
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(s->png);
        {
            png_bytep alpha = nullptr;
            int count = 0;
            // A palette picture gets its alpha from the transparency chunk if there is one.
            // Otherwise a filler byte of 255 makes up the fourth channel.
            if (png_get_valid(s->png, s->info, PNG_INFO_tRNS) &&
                png_get_tRNS(s->png, s->info, &alpha, &count, nullptr) && count > 0)
                png_set_tRNS_to_alpha(s->png);
            else
                png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
        }
        png_set_bgr(s->png);
        break;
    // Red, green and blue are equal after the expansion, so grey pictures need no change of
    // channel order.
    case PNG_COLOR_TYPE_GRAY:
        png_set_gray_to_rgb(s->png);
        png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(s->png);
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(s->png);
        break;
    default:
        png_set_bgr(s->png);
        break;
    }
    // Lets png_read_image run the passes of an interlaced file itself.
    png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    size_t rowBytes = png_get_rowbytes(s->png, s->info);
    // Confirms that the conversions gave four bytes per pixel, 400 for a row of 100. Callers read
    // the block as uint32_t without gaps between rows, so anything else is refused.
    if (rowBytes != size_t(w) * 4) return fail(s);
    s->width = static_cast<int32_t>(w);
    s->height = static_cast<int32_t>(h);
    // Every row is written by the decoder (a short file fails instead): no need to clear it first.
    s->rowData = static_cast<uint8_t*>(QV_ALLOC(rowBytes * h + spare, false));
    s->rows = static_cast<png_bytep*>(QV_ALLOC(sizeof(png_bytep) * h, true));
    for (png_uint_32 y = 0; y < h; y++) s->rows[y] = s->rowData + rowBytes * y;
    png_read_image(s->png, s->rows);
    // Left until png_read_image has returned: a jump from it frees s, and g_png must not be left
    // pointing there.
    g_png = s;
    *width = s->width;
    *height = s->height;
    return reinterpret_cast<uint32_t*>(s->rowData);
}

} // namespace

uint32_t* Image_DecodePNG(const uint8_t* data, int size, int* width, int* height) {
    return DecodePng(data, size, width, height, 0);
}

uint32_t* Image_DecodePNGOwned(const uint8_t* data, int size, int* width, int* height, size_t spare) {
    // An image another caller holds stays held.
    PngDecodeState* held = g_png;
    // Cleared so that DecodePng decodes this data instead of returning the held picture.
    g_png = nullptr;
    // Locals take the -1 values of a failed decode, so the caller's width and height change only
    // on success.
    int w = 0, h = 0;
    uint32_t* decoded = DecodePng(data, size, &w, &h, spare);
    if (decoded) {
        // The image just decoded is this call's own: its pixels are handed over, not copied.
        g_png->rowData = nullptr;
        *width = w;
        *height = h;
    }
    // Frees the library structures and row pointers of this decode. rowData was set to null, so
    // the pixels survive; after a failure g_png is null and nothing is freed.
    Image_FreePNG();
    g_png = held;
    return decoded;
}

// Ends the life of the pixels returned by Image_DecodePNG. With nothing held it does nothing.
void Image_FreePNG() {
    FreeState(g_png);
    g_png = nullptr;
}

// ---- DDS -----------------------------------------------------------------------------------------

namespace {

// Built byte by byte, so p needs no alignment and the host's byte order does not matter. The casts
// come before the shifts so that a high top byte does not overflow int.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t Expand565(uint16_t c) {
    uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    // The top bits are repeated at the bottom so that the full range is reached: 31 becomes 255
    // and 16 becomes 132, where a plain shift would stop at 248.
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Four colours of a DXT colour block; threeColour allows the transparent fourth (DXT1).
void BlockColours(const uint8_t* b, bool dxt1, uint32_t out[4]) {
    uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
    uint32_t a = Expand565(c0), z = Expand565(c1);
    auto mix = [](uint32_t p, uint32_t q, int wp, int wq, int d) {
        uint32_t r = 0;
        // Each channel is weighted on its own, so no carry passes into its neighbour: 255 and 0
        // with weights 2 and 1 over 3 give 170.
        for (int s = 0; s < 24; s += 8) r |= (((p >> s & 255) * wp + (q >> s & 255) * wq) / d) << s;
        return r;
    };
    out[0] = a | 0xFF000000u;
    out[1] = z | 0xFF000000u;
    // In DXT1 the order of the two stored colours selects the mode. If the first is larger, two
    // colours are blended at thirds; otherwise there is one halfway blend and a transparent entry.
    // Other kinds use the thirds whatever the order.
    if (!dxt1 || c0 > c1) {
        out[2] = mix(a, z, 2, 1, 3) | 0xFF000000u;
        out[3] = mix(a, z, 1, 2, 3) | 0xFF000000u;
    } else {
        out[2] = mix(a, z, 1, 1, 2) | 0xFF000000u;
        out[3] = 0;
    }
}

} // namespace

uint32_t* Image_DecodeDDS(const uint8_t* data, int size, int* width, int* height) {
    if (!data || size < 128 || std::memcmp(data, "DDS ", 4) != 0 || Le32(data + 4) != 124) return nullptr;
    // A value above INT32_MAX turns negative in the cast and is then refused by SizeAcceptable.
    int h = static_cast<int>(Le32(data + 12)), w = static_cast<int>(Le32(data + 16));
    if (!SizeAcceptable(w, h)) return nullptr;
    uint32_t pfFlags = Le32(data + 80), fourCC = Le32(data + 84), bits = Le32(data + 88);
    const uint8_t* p = data + 128;
    size_t avail = static_cast<size_t>(size) - 128;
    int kind = 0; // 1, 3, 5: DXTn; 32: uncompressed
    if (pfFlags & 4) {
        // Both sides are read through Le32, so the comparison works in either byte order.
        if (fourCC == Le32(reinterpret_cast<const uint8_t*>("DXT1")))
            kind = 1;
        else if (fourCC == Le32(reinterpret_cast<const uint8_t*>("DXT3")))
            kind = 3;
        else if (fourCC == Le32(reinterpret_cast<const uint8_t*>("DXT5")))
            kind = 5;
    } else if ((pfFlags & 0x40) && bits == 32) {
        kind = 32;
    }
    if (!kind) return nullptr;
    // Rounds up to whole 4 x 4 blocks: a width of 10 needs 3.
    size_t bw = size_t(w + 3) / 4, bh = size_t(h + 3) / 4;
    size_t need = kind == 32 ? size_t(w) * h * 4 : bw * bh * (kind == 1 ? 8 : 16);
    // Checked before allocating, so the loops below can read without further tests. Data after the
    // first picture, such as smaller mip levels, is ignored.
    if (need > avail) return nullptr;
    uint32_t* pixels = NewPixels(w, h);
    if (kind == 32) {
        uint32_t masks[4] = {Le32(data + 92), Le32(data + 96), Le32(data + 100),
                             (pfFlags & 1) ? Le32(data + 104) : 0};
        for (size_t i = 0; i < size_t(w) * h; i++) {
            // Without an alpha mask the pixel starts out opaque, since nothing later sets the top
            // byte.
            uint32_t v = Le32(p + i * 4), out = masks[3] ? 0 : 0xFF000000u;
            for (int c = 0; c < 4; c++) {
                // A missing channel is skipped and stays 0; __builtin_ctz is undefined for 0.
                if (!masks[c]) continue;
                int shift = __builtin_ctz(masks[c]);
                uint32_t value = ((v & masks[c]) >> shift) & 0xFF;
                // Masks 0 to 2 go to bits 16, 8 and 0, and the alpha mask to 24. With a red mask
                // of 0x000000FF, a stored 0x00000040 therefore ends up as 0x00400000.
                out |= value << (c == 3 ? 24 : 16 - 8 * c);
            }
            pixels[i] = out;
        }
    } else {
        size_t blockBytes = kind == 1 ? 8 : 16;
        for (size_t by = 0; by < bh; by++) {
            for (size_t bx = 0; bx < bw; bx++) {
                const uint8_t* b = p + (by * bw + bx) * blockBytes;
                // DXT3 and DXT5 blocks begin with 8 bytes of alpha, and the colour part follows.
                const uint8_t* colour = kind == 1 ? b : b + 8;
                uint32_t colours[4];
                BlockColours(colour, kind == 1, colours);
                uint8_t alpha[16];
                if (kind == 3) {
                    for (int i = 0; i < 16; i++) {
                        // Two pixels share a byte, the low half first. Multiplying by 17 stretches
                        // 0..15 to 0..255: 8 gives 136 and 15 gives 255.
                        int n = (b[i / 2] >> (4 * (i & 1))) & 15;
                        alpha[i] = static_cast<uint8_t>(n * 17);
                    }
                } else if (kind == 5) {
                    int a0 = b[0], a1 = b[1];
                    int table[8] = {a0, a1};
                    // The order of the two alphas selects the table. 210 and 0 give six steps
                    // between them: 180, 150, 120, 90, 60, 30. 0 and 200 give four steps, 40, 80,
                    // 120, 160, followed by a fixed 0 and 255.
                    for (int i = 2; i < 8; i++)
                        table[i] = a0 > a1 ? ((8 - i) * a0 + (i - 1) * a1) / 7
                                           : (i < 6 ? ((6 - i) * a0 + (i - 1) * a1) / 5 : (i == 6 ? 0 : 255));
                    uint64_t indices = 0;
                    // The remaining six bytes form one 48-bit number, three bits for each of the
                    // 16 pixels with the first pixel lowest. An index can cross a byte boundary,
                    // so they are joined first.
                    for (int i = 0; i < 6; i++) indices |= uint64_t(b[2 + i]) << (8 * i);
                    for (int i = 0; i < 16; i++)
                        alpha[i] = static_cast<uint8_t>(table[(indices >> (3 * i)) & 7]);
                }
                uint32_t bitsOfColour = Le32(colour + 4);
                for (int i = 0; i < 16; i++) {
                    size_t x = bx * 4 + (i & 3), y = by * 4 + i / 4;
                    // Blocks at the right and bottom edge can reach outside the picture. At a
                    // width of 10, the third block writes columns 8 and 9 only.
                    if (x >= size_t(w) || y >= size_t(h)) continue;
                    uint32_t c = colours[(bitsOfColour >> (2 * i)) & 3];
                    // alpha is filled for kinds 3 and 5 only; DXT1 keeps the alpha that
                    // BlockColours gave.
                    if (kind != 1) c = (c & 0xFFFFFF) | uint32_t(alpha[i]) << 24;
                    pixels[y * w + x] = c;
                }
            }
        }
    }
    *width = w;
    *height = h;
    return pixels;
}

// ---- BMP -----------------------------------------------------------------------------------------

uint32_t* Image_DecodeBMP(const uint8_t* data, int size, int* width, int* height) {
    // 54 bytes are the 14-byte file header and the smallest accepted info header of 40, so the
    // fixed reads below stay inside the data.
    if (!data || size < 54 || data[0] != 'B' || data[1] != 'M') return nullptr;
    uint32_t offset = Le32(data + 10), header = Le32(data + 14);
    int32_t w = static_cast<int32_t>(Le32(data + 18)), h = static_cast<int32_t>(Le32(data + 22));
    int bits = data[28] | data[29] << 8;
    uint32_t compression = Le32(data + 30);
    // A negative height marks rows stored from the top down; its size is the real height.
    bool topDown = h < 0;
    if (h == INT32_MIN) return nullptr; // has no positive counterpart
    if (topDown) h = -h;
    if (header < 40 || (bits != 24 && bits != 32) || (compression != 0 && compression != 3) ||
        !SizeAcceptable(w, h))
        return nullptr;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and occupy 16.
    size_t pitch = (size_t(w) * (bits / 8) + 3) & ~size_t(3);
    // offset is tested first so that the subtraction cannot wrap.
    if (offset > static_cast<size_t>(size) || pitch * h > static_cast<size_t>(size) - offset) return nullptr;
    uint32_t* pixels = NewPixels(w, h);
    for (int y = 0; y < h; y++) {
        // Bottom-up files store the last row first, so for a height of 10 output row 0 is read
        // from stored row 9.
        const uint8_t* row = data + offset + pitch * size_t(topDown ? y : h - 1 - y);
        for (int x = 0; x < w; x++) {
            const uint8_t* p = row + size_t(x) * (bits / 8);
            // The result is opaque; the fourth byte of a 32-bit pixel is not read.
            pixels[size_t(y) * w + x] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    }
    *width = w;
    *height = h;
    return pixels;
}

// ---- by kind -------------------------------------------------------------------------------------

ImageKind Image_Sniff(const uint8_t* d, int size) {
    // Four bytes are the longest signature compared below. A match says nothing about the rest of
    // the data, which the decoder checks.
    if (!d || size < 4) return ImageKind::Unknown;
    if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageKind::JPEG;
    if (std::memcmp(d, "GIF8", 4) == 0) return ImageKind::GIF;
    if (d[0] == 0x89 && std::memcmp(d + 1, "PNG", 3) == 0) return ImageKind::PNG;
    if (std::memcmp(d, "DDS ", 4) == 0) return ImageKind::DDS;
    if (d[0] == 'B' && d[1] == 'M') return ImageKind::BMP;
    return ImageKind::Unknown;
}

uint32_t* Image_DecodeAny(const uint8_t* data, int size, int* width, int* height) {
    switch (Image_Sniff(data, size)) {
    case ImageKind::JPEG:
        return Image_DecodeJPEG(data, size, width, height);
    case ImageKind::GIF:
        return Image_DecodeGIF(data, size, width, height);
    case ImageKind::DDS:
        return Image_DecodeDDS(data, size, width, height);
    case ImageKind::BMP:
        return Image_DecodeBMP(data, size, width, height);
    case ImageKind::PNG:
        // The owned form gives the caller a block to free, as the other decoders do, and leaves a
        // picture held in g_png alone.
        return Image_DecodePNGOwned(data, size, width, height, 0);
    default:
        return nullptr;
    }
}
