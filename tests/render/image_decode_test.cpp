#include <gtest/gtest.h>

#include "foundation/memory.h"
#include "render/image_decode.h"
#include "image_writers.h"
#include "test_support.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <vector>

using namespace image_writers;

namespace {

struct Decoded {
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    std::vector<uint32_t> copy;
};

// Decodes with the decoder the data's first bytes name; the pixel block goes back at once.
Decoded Decode(const Bytes& data) {
    Decoded d;
    d.pixels = Image_DecodeAny(data.data(), static_cast<int>(data.size()), &d.w, &d.h);
    if (d.pixels) d.copy.assign(d.pixels, d.pixels + size_t(d.w) * d.h);
    MemoryManager::Free(d.pixels);
    return d;
}

struct Fixture {
    const char* name;
    std::function<Bytes()> make;
    int w, h;
    std::vector<uint32_t> pixels; // empty: checked by its own test
};

// A PNG's first picture-data byte spoilt (its check sum then fails).
void SpoilPng(Bytes& b) {
    std::string s(b.begin(), b.end());
    b[s.find("IDAT") + 5] ^= 0xFF;
}
// A JPEG's first segment length made far too long.
void SpoilJpeg(Bytes& b) { b[4] = 0x7F; }
// The GIF's first image with an impossible code size (after the screen, two control blocks, the
// image header and its two-colour map).
void SpoilGif(Bytes& b) { b[13 + 16 + 10 + 6] = 13; }

std::vector<Fixture> Fixtures() {
    return {
        {"RGB PNG",
         [] {
             return MakePng(2, 1, 8, PNG_COLOR_TYPE_RGB, {{255, 0, 0, 0, 255, 0}});
         },
         2,
         1,
         {0xFFFF0000, 0xFF00FF00}},
        {"palette PNG with transparency",
         [] {
             return MakePng(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{0, 1}}, {{255, 0, 0}, {0, 0, 255}}, {0x80});
         },
         2,
         1,
         {0x80FF0000, 0xFF0000FF}},
        {"16-bit PNG",
         [] {
             return MakePng(1, 1, 16, PNG_COLOR_TYPE_RGB, {{0xFF, 0xFF, 0, 0, 0x80, 0x80}});
         },
         1,
         1,
         {0xFFFF0080}},
        {"grey 2-bit PNG",
         [] { return MakePng(4, 1, 2, PNG_COLOR_TYPE_GRAY, {{0x1B}}); },
         4,
         1,
         {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}},
        {"GIF with two control blocks",
         MakeGif,
         4,
         2,
         {0, 0, 0xFFFF0000, 0x0000FF00, 0, 0, 0x0000FF00, 0xFFFF0000}},
        {"JPEG", [] { return MakeJpeg(16, 8, 200, 100, 50); }, 16, 8, {}},
    };
}

} // namespace

TEST(ImageDecode, EveryKindArrivesAsBlueGreenRedAlpha) {
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        Decoded d = Decode(f.make());
        ASSERT_FALSE(d.copy.empty());
        EXPECT_EQ(d.w, f.w);
        EXPECT_EQ(d.h, f.h);
        if (!f.pixels.empty()) EXPECT_EQ(d.copy, f.pixels);
    }
    Decoded jpeg = Decode(MakeJpeg(16, 8, 200, 100, 50));
    for (uint32_t p : jpeg.copy) {
        EXPECT_EQ(p >> 24, 0xFFu);
        EXPECT_NEAR(int(p >> 16 & 255), 200, 3);
        EXPECT_NEAR(int(p >> 8 & 255), 100, 3);
        EXPECT_NEAR(int(p & 255), 50, 3);
    }
    Decoded grey = Decode(MakeJpeg(8, 8, 90, 0, 0, true));
    ASSERT_EQ(grey.copy.size(), 64u);
    EXPECT_NEAR(int(grey.copy[0] & 255), 90, 2);
    EXPECT_EQ(grey.copy[0] >> 24, 0xFFu);
    EXPECT_EQ(grey.copy[0] & 255, grey.copy[0] >> 16 & 255);
}

TEST(ImageDecode, CutShortOrDamagedDataGivesNoImage) {
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        Bytes good = f.make();
        // Cut anywhere before the picture data end (a PNG's closing chunk and a GIF's closing byte
        // are not needed): nothing may be read past the end.
        ImageKind kind = Image_Sniff(good.data(), int(good.size()));
        size_t tail = kind == ImageKind::PNG ? 12 : kind == ImageKind::GIF ? 1 : 0;
        for (size_t n = 1; n < good.size() - tail; n += std::max<size_t>(1, good.size() / 40)) {
            Bytes cut(good.begin(), good.begin() + n);
            bool none = false;
            CaptureStdout([&] { none = Decode(cut).copy.empty(); });
            EXPECT_TRUE(none) << "cut at " << n;
        }
        Bytes bad = good;
        switch (kind) {
        case ImageKind::PNG:
            SpoilPng(bad);
            break;
        case ImageKind::JPEG:
            SpoilJpeg(bad);
            break;
        default:
            SpoilGif(bad);
            break;
        }
        bool none = false;
        CaptureStdout([&] { none = Decode(bad).copy.empty(); });
        EXPECT_TRUE(none) << "spoilt";
    }
}

TEST(ImageDecode, JpegWhoseDataEndsEarlyIsRefused) {
    // The image data ends at a marker right after the scan starts: the library would make up every
    // missing row. Claiming 4096 x 4096 pixels in a few bytes is refused before any row is made.
    for (bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "4096 x 4096" : "16 x 8");
        Bytes jpeg = MakeJpeg(16, 8, 200, 100, 50);
        for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
            if (huge && jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                jpeg[i + 5] = jpeg[i + 7] = 0x10; // height and width 0x1000
                jpeg[i + 6] = jpeg[i + 8] = 0x00;
            }
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
                size_t data = i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
                jpeg.resize(data + 2);
                jpeg.push_back(0xFF);
                jpeg.push_back(0xD9);
                break;
            }
        }
        EXPECT_TRUE(Decode(jpeg).copy.empty());
    }
}

TEST(ImageDecode, GifWithoutAnyColourMapIsRefused) {
    Bytes gif = MakeGif();
    ASSERT_EQ(gif[29], 0x2C); // the image header
    gif[38] = 0;              // no local map either
    gif.erase(gif.begin() + 39, gif.begin() + 45);
    EXPECT_TRUE(Decode(gif).copy.empty());
}

TEST(ImageDecode, PngFailuresSayWhyAndHeldImagesComeBackUntilFreed) {
    Bytes png = MakePng(1, 1, 8, PNG_COLOR_TYPE_RGB, {{1, 2, 3}});
    int w = 0, h = 0;
    std::string log = CaptureStdout([&] { EXPECT_EQ(Image_DecodePNG(png.data() + 1, 20, &w, &h), nullptr); });
    EXPECT_EQ(log, "Not a PNG\nReadPNG :: a PNG error occured\n");
    EXPECT_EQ(w, -1);

    uint32_t* first = Image_DecodePNG(png.data(), int(png.size()), &w, &h);
    ASSERT_NE(first, nullptr);
    Bytes other = MakePng(2, 1, 8, PNG_COLOR_TYPE_RGB, {{0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(Image_DecodePNG(other.data(), int(other.size()), &w, &h), first);
    EXPECT_EQ(first[0], 0xFF010203u);
    Image_FreePNG();
    EXPECT_EQ(w, 1);
}

TEST(ImageDecode, DdsBlocksDecode) {
    // One DXT5 block, 4 x 4: colour 0 white, colour 1 black, every texel index 0; alpha 255 and 0,
    // alpha index 1 (0) for texel 0, 0 (255) for the rest.
    Bytes dds(128 + 16, 0);
    std::memcpy(dds.data(), "DDS ", 4);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(dds.data() + at, &v, 4); };
    put(4, 124);
    put(12, 4);
    put(16, 4);
    put(80, 4);
    std::memcpy(dds.data() + 84, "DXT5", 4);
    uint8_t block[16] = {255, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    std::memcpy(dds.data() + 128, block, 16);
    Decoded d = Decode(dds);
    ASSERT_EQ(d.copy.size(), 16u);
    EXPECT_EQ(d.copy[0], 0x00FFFFFFu);
    EXPECT_EQ(d.copy[1], 0xFFFFFFFFu);
    dds.resize(140); // a block cut short
    EXPECT_TRUE(Decode(dds).copy.empty());
}

TEST(ImageDecode, BmpRowsAreTurnedTopFirst) {
    // 2 x 2, 24 bits, rows bottom first and padded to 4 bytes.
    Bytes bmp(54, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(bmp.data() + at, &v, 4); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(10, 54);
    put(14, 40);
    put(18, 2);
    put(22, 2);
    bmp[28] = 24;
    const uint8_t rows[16] = {0,   0, 255, 0,   255, 0,   0, 0, /* bottom: red, green */
                              255, 0, 0,   255, 255, 255, 0, 0 /* top: blue, white */};
    bmp.insert(bmp.end(), rows, rows + 16);
    Decoded d = Decode(bmp);
    EXPECT_EQ(d.copy, (std::vector<uint32_t>{0xFF0000FF, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00}));
    bmp.pop_back();
    EXPECT_TRUE(Decode(bmp).copy.empty());
    // A height with no positive counterpart is refused before anything negates it.
    bmp.push_back(0);
    put(22, 0x80000000u);
    EXPECT_TRUE(Decode(bmp).copy.empty());
}
