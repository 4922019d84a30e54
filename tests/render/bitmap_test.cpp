#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/stream.h"
#include "render/bitmap.h"

TEST(Bitmap, RowsBlocksAndGeometryChanges) {
    std::unique_ptr<TBitmap> b(TBitmap_Create());
    EXPECT_EQ(b->GetFormat(), 7u);
    b->SetFormat(6);
    b->SetWidth(3);
    b->SetHeight(2);
    uint8_t* row1 = nullptr;
    int stride = 0;
    uint8_t* pixels = b->GetScanLine(1, &row1, &stride);
    EXPECT_EQ(stride, 9); // no padding
    EXPECT_EQ(b->BlockSize(), 9 * 2 + 52);
    EXPECT_EQ(row1, pixels + 9);
    row1[8] = 0xAB;
    EXPECT_EQ(b->GetScanLine(0, nullptr, nullptr), pixels); // the block stays
    EXPECT_EQ(pixels[17], 0xAB);
    // A larger geometry gets a block of its own size, never rows past the old one.
    b->SetWidth(40);
    uint8_t* last = nullptr;
    b->GetScanLine(1, &last, &stride);
    EXPECT_EQ(stride, 120);
    EXPECT_EQ(b->BlockSize(), 120 * 2 + 52);
    last[119] = 1;
}

// Strides are counted in 64 bits: a row of 2^29 pixels of 4 bytes is more bytes than an int holds.
// A geometry past what one block can be gets no block (no rows to write past), and CBitmap32 reads it
// as empty; one just inside gets its block.
TEST(Bitmap, GeometriesPastOneBlockGetNoRows) {
    struct Case {
        uint32_t format;
        int width, height;
        int64_t stride;
        bool block;
    } cases[] = {
        {7, 536870912, 480, 2147483648LL, false}, {7, 2147483647, 2147483647, 8589934588LL, false},
        {6, 1000000000, 1, 3000000000LL, false},  {7, 2000000000, 1, 8000000000LL, false},
        {7, 65536, 8192, 262144, false},          {3, 4096, 4096, 4096, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TBitmap> b(TBitmap_Create());
        b->SetFormat(c.format);
        b->SetWidth(c.width);
        b->SetHeight(c.height);
        EXPECT_EQ(b->Stride(), c.stride) << c.width;
        uint8_t* row = reinterpret_cast<uint8_t*>(1);
        int stride = -1;
        uint8_t* pixels = b->GetScanLine(c.height - 1, &row, &stride);
        EXPECT_EQ(pixels != nullptr, c.block) << c.width;
        EXPECT_EQ(row != nullptr, c.block) << c.width;
        EXPECT_EQ(stride, c.block ? int(c.stride) : 0) << c.width;
        if (!c.block) {
            std::unique_ptr<CBitmap32> empty(CBitmap32::CreateFromBitmap(b->Rows(), false, false));
            EXPECT_EQ(empty->kind, 0) << c.width;
        }
    }
}

TEST(Bitmap, LoaderHandsOutIndependentCopies) {
    const uint32_t pixels[6] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006};
    std::unique_ptr<BitmapLoader> loader(BitmapLoader_CreateFromPixels(pixels, 3, 2));
    EXPECT_EQ(loader->GetCount(), 1);
    EXPECT_EQ(loader->GetBitmap(1), nullptr);
    std::unique_ptr<TBitmap> a(loader->GetBitmap(0)), b(loader->GetBitmap(0));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetWidth(), 3);
    EXPECT_EQ(a->GetHeight(), 2);
    EXPECT_EQ(a->GetFormat(), 7u);
    uint8_t* row = nullptr;
    int stride = 0;
    a->GetScanLine(1, &row, &stride);
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(row)[2], 0xFF000006u);
    row[0] = 0x77;
    uint8_t* other = nullptr;
    b->GetScanLine(1, &other, nullptr);
    EXPECT_EQ(other[0], 0x04);
    // CBitmap32 reads the rows.
    std::unique_ptr<CBitmap32> c(CBitmap32::CreateFromBitmap(b->Rows(), false, false));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pixels[5], 0xFF000006u);
}

namespace {

// A 24-bit bottom-up BMP file image, rows padded to 4 bytes; pixels are 0xRRGGBB, rows top first.
std::vector<uint8_t> WriteBmp24(int w, int h, const std::vector<uint32_t>& rgb) {
    const uint32_t pitch = (static_cast<uint32_t>(w) * 3 + 3) & ~3u, size = 54 + pitch * h;
    std::vector<uint8_t> f(size, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    put(22, static_cast<uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(54 + pitch * (h - 1 - y) + 3 * x, rgb[y * w + x], 3);
    return f;
}

} // namespace

// A presence word, then a compressed BMP: read back as 32-bit rows top first, and the stream goes on
// after it. Presence 0 and the stream's end give no bitmap; a sub-stream that does not inflate gives an
// empty one.
TEST(Bitmap, CompressedBitmapsFromAStream) {
    const std::vector<uint32_t> rgb = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203};
    std::vector<uint8_t> file = WriteBmp24(3, 2, rgb);
    CStream image(0);
    image.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    CStream s(0);
    s.WriteInteger(1);
    ZCompressStream(&s, &image);
    s.WriteInteger(0);
    s.WriteInteger(1);
    s.WriteInteger(9); // a sub-stream of nine bytes that are no zlib data
    for (int i = 0; i < 9; ++i) s.WriteBuffer("x", 1);
    const int64_t end = s.GetPosition();
    s.SetPosition(0);

    std::unique_ptr<TBitmap> b(ReadCompressedBitmap(&s));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->GetWidth(), 3);
    ASSERT_EQ(b->GetHeight(), 2);
    EXPECT_EQ(b->GetFormat(), 7u);
    uint8_t* rows = nullptr;
    int stride = 0;
    b->GetScanLine(0, &rows, &stride);
    ASSERT_EQ(stride, 12);
    for (int i = 0; i < 6; ++i) {
        uint32_t p;
        std::memcpy(&p, rows + 4 * i, 4);
        EXPECT_EQ(p, 0xFF000000u | rgb[i]) << i;
    }
    EXPECT_EQ(ReadCompressedBitmap(&s), nullptr); // presence 0
    std::unique_ptr<TBitmap> damaged(ReadCompressedBitmap(&s));
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->GetWidth(), 0);
    EXPECT_EQ(damaged->BlockSize(), 0);
    EXPECT_EQ(s.GetPosition(), end);
    s.SetPosition(s.GetSize());
    EXPECT_EQ(ReadCompressedBitmap(&s), nullptr); // at the end
}
