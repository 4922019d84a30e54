/*
 * Writes small pictures with write_png_file into a save area on disk and decodes them again with
 * libpng to compare the pixels. One test covers a successful write into folders that do not exist
 * yet, the other provokes two failures and checks that an earlier picture survives them. The
 * writer takes names relative to the save area while Decode takes a full path, so the tests put
 * area.save() in front.
 */
#include <gtest/gtest.h>

#include "foundation/save_area_fixture.h"
#include "render/png_write.h"
#include "test_support.h"

#include <png.h>

#include <filesystem>
#include <vector>

namespace {

// Failure gives an empty vector and leaves w and h as the caller set them.
std::vector<uint8_t> Decode(const std::string& path, int* w, int* h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    // The format has to be set before this: PNG_IMAGE_SIZE derives the byte count from it, so 2 x
    // 1 in RGBA gives 8.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *w = static_cast<int>(image.width);
    *h = static_cast<int>(image.height);
    return pixels;
}

} // namespace

TEST(PngWrite, WritesRgbaIntoNewFoldersOfTheSaveArea) {
    SaveAreaFixture area;
    const uint8_t pixel[4] = {0xFF, 0x00, 0x00, 0x80};
    std::string out;
    out = CaptureStdout([&] { EXPECT_TRUE(write_png_file("shots/a/one.png", pixel, 1, 1)); });
    EXPECT_EQ(out, "");
    int w = 0, h = 0;
    std::vector<uint8_t> back = Decode(area.save() + "shots/a/one.png", &w, &h);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(back, std::vector<uint8_t>(pixel, pixel + 4));
}

TEST(PngWrite, FailuresKeepTheEarlierFile) {
    SaveAreaFixture area;
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(write_png_file("keep.png", pixels, 2, 1));

    // libpng refuses a width of 0 in the header stage, after the file was opened.
    std::string out = CaptureStderr([&] {
        std::string log = CaptureStdout([&] { EXPECT_FALSE(write_png_file("keep.png", pixels, 0, 1)); });
        EXPECT_EQ(log, "[write_png_file] Error during writing header\n");
    });
    int w = 0, h = 0;
    EXPECT_EQ(Decode(area.save() + "keep.png", &w, &h), std::vector<uint8_t>(pixels, pixels + 8));
    int files = 0;
    // Counting regular files shows whether the failed write left a partial or temporary file
    // beside keep.png.
    for (auto& e : std::filesystem::directory_iterator(area.save())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // A name that cannot be opened: false and nothing printed.
    std::filesystem::create_directory(area.save() + "dir.png");
    std::string log = CaptureStdout([&] { EXPECT_FALSE(write_png_file("dir.png/", pixels, 2, 1)); });
    EXPECT_EQ(log, "");
}
