// Test pictures made with the image libraries' own encoders: PNG, JPEG (also with its tables apart,
// as a vector block keeps them) and GIF.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <vector>

namespace image_writers {

using Bytes = std::vector<uint8_t>;

inline void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// rows: packed as the colour type and depth ask; interlaced: in seven passes (Adam7).
inline Bytes MakePng(int w, int h, int depth, int type, const std::vector<Bytes>& rows,
                     const std::vector<png_color>& palette = {}, const Bytes& trans = {},
                     bool interlaced = false) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, nullptr);
    png_set_IHDR(png, info, w, h, depth, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!trans.empty()) png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (const Bytes& r : rows) png_write_row(png, r.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// colour(x, y): 0xRRGGBB; quality 100 without chroma subsampling. With tables, the quantisation and Huffman tables go there as a stream of
// their own and the picture's stream leaves them out.
inline Bytes MakeJpegOf(int w, int h, const std::function<uint32_t(int, int)>& colour, bool grey = false,
                        Bytes* tables = nullptr) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    // Colour at full resolution: sharp colour edges come back sharp.
    for (int i = 0; i < c.num_components; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (tables) {
        jpeg_write_tables(&c);
        tables->assign(mem, mem + size);
        free(mem);
        mem = nullptr;
        size = 0;
        jpeg_mem_dest(&c, &mem, &size);
    }
    jpeg_start_compress(&c, tables ? FALSE : TRUE);
    Bytes row;
    while (c.next_scanline < c.image_height) {
        row.clear();
        for (int x = 0; x < w; x++) {
            uint32_t rgb = colour(x, int(c.next_scanline));
            if (grey)
                row.push_back(uint8_t(rgb >> 16));
            else
                row.insert(row.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(mem, mem + size);
    free(mem);
    return out;
}

// grey: one component holding r.
inline Bytes MakeJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b, bool grey = false) {
    const uint32_t rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    return MakeJpegOf(w, h, [rgb](int, int) { return rgb; }, grey);
}

inline int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// A picture filling its screen with a global colour map; indices row by row.
inline Bytes MakeGifOf(int w, int h, const std::vector<GifColorType>& colours, const Bytes& indices) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    int bits = 1;
    while ((1 << bits) < int(colours.size())) bits++;
    std::vector<GifColorType> padded(colours);
    padded.resize(size_t(1) << bits);
    ColorMapObject* map = GifMakeMapObject(int(padded.size()), padded.data());
    EGifPutScreenDesc(gif, w, h, bits, 0, map);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    Bytes row;
    for (int y = 0; y < h; y++) {
        row.assign(indices.begin() + ptrdiff_t(y) * w, indices.begin() + ptrdiff_t(y + 1) * w);
        EGifPutLine(gif, row.data(), w);
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return out;
}

// A 4 x 2 screen without a global colour map; the first image is 2 x 2 at (2, 0) with its own map
// (red, green) and indices 0 1 / 1 0, after two control blocks naming transparent indices 0, then 1.
inline Bytes MakeGif() {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 4, 2, 1, 0, nullptr);
    for (uint8_t index : {0, 1}) {
        GifByteType gcb[4] = {1, 0, 0, index};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gcb);
    }
    GifColorType colours[2] = {{255, 0, 0}, {0, 255, 0}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutImageDesc(gif, 2, 0, 2, 2, false, map);
    GifPixelType rows[2][2] = {{0, 1}, {1, 0}};
    for (auto& row : rows) EGifPutLine(gif, row, 2);
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return out;
}

} // namespace image_writers
