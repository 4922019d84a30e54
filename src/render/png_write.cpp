/*
 * Encodes RGBA pixels as a PNG in memory and hands the finished bytes to File_WriteWhole. Because
 * libpng writes to a memory stream, an encoding error is known before the target file is touched.
 */
#include "render/png_write.h"

#include "foundation/console.h"
#include "foundation/file_write.h"
#include "foundation/load_save.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

void MakeParentFolders(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0) return;
    // A folder that cannot be made is not reported here; the caller's answer comes from the write
    // that follows.
    std::error_code ignored;
    std::filesystem::create_directories(path.substr(0, cut), ignored);
}

// The libpng stages, each behind its own return point. Returns false after printing the stage's
// message when the library raised an error.
bool WriteStages(std::FILE* file, const uint8_t* pixels, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        g_MainConsole->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        g_MainConsole->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_bytep> rows;
    bool ok = false;
    // Volatile because it changes between setjmp and a longjmp; otherwise its value would be
    // indeterminate in the error branch that prints it.
    const char* volatile stage = "[write_png_file] Error during init_io\n";
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);

        stage = "[write_png_file] Error during writing header\n";
        // libpng raises an error for a zero or negative size here, before the row table is sized
        // from height.
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);

        stage = "[write_png_file] Error during writing bytes";
        rows.resize(static_cast<size_t>(height));
        // The rows point into the caller's pixels, nothing is copied. The cast makes the offset a
        // size_t product, so large pictures do not overflow int.
        for (int i = 0; i < height; i++)
            rows[i] = const_cast<png_bytep>(pixels + static_cast<size_t>(i) * width * 4);
        png_write_image(png, rows.data());

        stage = "[write_png_file] Error during end of write";
        png_write_end(png, nullptr);
        ok = true;
    } else {
        g_MainConsole->Output("%s", stage);
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

} // namespace

bool write_png_file(const char* fileName, const uint8_t* pixels, int width, int height) {
    char mapped[2048];
    LoadSave_MapWritePath(mapped, sizeof mapped, fileName);
    if (!mapped[0] || !pixels) return false;
    std::string path = mapped;
    MakeParentFolders(path);

    // The picture is made in memory and replaces the old file only whole.
    char* bytes = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&bytes, &size);
    if (!file) return false;
    bool ok = WriteStages(file, pixels, width, height);
    // Closing comes before any use of bytes and size: the stream settles both only on a flush or
    // close. It is closed after a failed encoding too, and the buffer then still has to be freed.
    if (std::fclose(file) != 0) ok = false;
    ok = ok && File_WriteWhole(path, bytes, size, false); // a failure answers false, unprinted
    std::free(bytes);
    return ok;
}
