/*
 * Checks how a bitmap lays out its rows in one block, when that block is replaced, and that a
 * loader gives out bitmaps sharing no pixels. Rows are reached through GetScanLine, which returns
 * the block's first pixel and can also report the row's address and the stride.
 */
#include <gtest/gtest.h>

#include <memory>

#include "graphics/bitmap.h"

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
    // Format 6 takes 3 bytes a pixel: 3 x 3 = 9 a row, 18 for both rows, plus 52 more, makes 70.
    EXPECT_EQ(b->BlockSize(), 9 * 2 + 52);
    EXPECT_EQ(row1, pixels + 9);
    row1[8] = 0xAB;
    EXPECT_EQ(b->GetScanLine(0, nullptr, nullptr), pixels); // the block stays
    EXPECT_EQ(pixels[17], 0xAB);
    // A larger geometry gets a block of its own size, never rows past the old one.
    b->SetWidth(40);
    // The row is asked for again because the earlier pointers belong to the smaller block.
    uint8_t* last = nullptr;
    b->GetScanLine(1, &last, &stride);
    EXPECT_EQ(stride, 120);
    EXPECT_EQ(b->BlockSize(), 120 * 2 + 52);
    last[119] = 1;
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
    // Row 1 starts with 0xFF000004, whose low byte comes first in memory; the 0x77 written into
    // the other copy must not show.
    EXPECT_EQ(other[0], 0x04);
    // CBitmap32 reads the rows.
    std::unique_ptr<CBitmap32> c(CBitmap32::CreateFromBitmap(b->Rows(), false, false));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pixels[5], 0xFF000006u);
}
