/*
 * Runs the range operations of IBuffer (fill, copy, encode, digest, save, load, surface read-back)
 * with offsets and sizes inside and outside the block. A typical test sets known bytes, makes one
 * call and compares the whole block, so a stray write shows as clearly as a missing one. The kind
 * of buffer decides what happens at the end of the block: a fixed one cuts the range, a growing
 * one is enlarged, a wrapping one goes on at its start. The surface reader is shared by the
 * process, so the test that installs one also removes it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "data/buffer_network.h"
#include "foundation/memory.h"
#include "foundation/save_area_fixture.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the whole block by m_Size, not just the used part, so untouched bytes are compared too.
Bytes Contents(const IBuffer& b) { return Bytes(b.m_pData, b.m_pData + b.m_Size); }

// Copies without a bounds check: bytes must not be longer than the buffer. The used size stays as
// it was.
void Set(IBuffer& b, const Bytes& bytes) { std::memcpy(b.m_pData, bytes.data(), bytes.size()); }

// Frees the value after reading it, so the same variable can take the next result.
std::string TextOf(VMValue& v) {
    std::string s = VMValue_Kind(v) == VALUE_STRING && v.str ? v.str : "<not text>";
    FreeValue(&v);
    return s;
}

TEST(BufferRange, FillAlternatesValuesAndAlignmentPadding) {
    Buffer_Standard aligned(10, eBuffer_Fixed, 4);
    Set(aligned, Bytes(10, 0xEE));
    // Each value takes one step of 4 bytes, the 7 and three zeros. The last step is cut after two
    // bytes at the end of the block.
    aligned.Fill(0, 10, eBuffer_U8, MakeReal(7));
    EXPECT_EQ(Contents(aligned), (Bytes{7, 0, 0, 0, 7, 0, 0, 0, 7, 0}));

    Buffer_Standard packed(10, eBuffer_Fixed, 1);
    Set(packed, Bytes(10, 0xEE));
    // Size -1 means up to the end. Two values of 4 bytes fit, lowest byte first; a third would
    // not, so the last two bytes keep 0xEE.
    packed.Fill(0, -1, eBuffer_U32, MakeReal(0x01020304));
    EXPECT_EQ(Contents(packed), (Bytes{4, 3, 2, 1, 4, 3, 2, 1, 0xEE, 0xEE}));

    // A first value off the alignment is skipped; the fill is cut at the end of a fixed buffer.
    Set(aligned, Bytes(10, 0xEE));
    // Offset 2 is no multiple of 4, so bytes 2 and 3 become zero and the first value lands at 4,
    // the next at 8.
    aligned.Fill(2, 100, eBuffer_U16, MakeReal(0x0909));
    EXPECT_EQ(Contents(aligned), (Bytes{0xEE, 0xEE, 0, 0, 9, 9, 0, 0, 9, 9}));
    aligned.Fill(10, 4, eBuffer_U8, MakeReal(1)); // outside: nothing
    aligned.Fill(-1, 4, eBuffer_U8, MakeReal(1));
    aligned.Fill(0, 4, eBuffer_U64, MakeReal(1));
    EXPECT_EQ(Contents(aligned), (Bytes{0xEE, 0xEE, 0, 0, 9, 9, 0, 0, 9, 9}));

    Buffer_Standard wrap(6, eBuffer_Wrap, 1);
    wrap.m_UsedSize = 0;
    // Offset -2 in 6 bytes is position 4. The first value fills 4 and 5, the second goes on at 0.
    // The used size was set to 0 beforehand to show that the fill raises it.
    wrap.Fill(-2, 4, eBuffer_U16, MakeReal(0x0102));
    EXPECT_EQ(Contents(wrap), (Bytes{2, 1, 0, 0, 2, 1}));
    EXPECT_EQ(wrap.m_UsedSize, 6);

    VMValue text = MakeString("ab");
    Buffer_Standard texts(7, eBuffer_Fixed, 1);
    // Each copy includes its closing zero, 3 bytes in all. Two fit into 7, and the last byte stays
    // untouched.
    texts.Fill(0, -1, eBuffer_String, text);
    FreeValue(&text);
    EXPECT_EQ(Contents(texts), (Bytes{'a', 'b', 0, 'a', 'b', 0, 0}));

    Buffer_Standard empty;
    empty.Fill(0, 10, eBuffer_U8, MakeReal(1));
    EXPECT_EQ(empty.m_Size, 0);
}

TEST(BufferRange, CopyToClampsGrowsAndWraps) {
    Buffer_Standard source(8, eBuffer_Fixed, 1);
    Set(source, {1, 2, 3, 4, 5, 6, 7, 8});

    Buffer_Standard fixed(4, eBuffer_Fixed, 1);
    source.CopyTo(0, 6, &fixed, 2);
    EXPECT_EQ(Contents(fixed), (Bytes{0, 0, 1, 2}));

    Buffer_Standard grow(4, eBuffer_Grow, 1);
    source.CopyTo(0, 6, &grow, 2);
    EXPECT_EQ(Contents(grow), (Bytes{0, 0, 1, 2, 3, 4, 5, 6}));

    Buffer_Standard wrap(4, eBuffer_Wrap, 1);
    // The three bytes go to positions 3, 0 and 1.
    source.CopyTo(0, 3, &wrap, 3);
    EXPECT_EQ(Contents(wrap), (Bytes{2, 3, 0, 1}));
    // The result is the position after the last byte written: 3 + 3 = 6, wrapped to 2 in a block
    // of 4. A refused copy gives -1.
    EXPECT_EQ(IBuffer::CopyData(&wrap, source.m_pData, 8, 0, 3, 3, false, true, false), 2);

    // A wrapping source continues at its start.
    Buffer_Standard ring(4, eBuffer_Wrap, 1);
    Set(ring, {1, 2, 3, 4});
    Buffer_Standard out(4, eBuffer_Fixed, 1);
    ring.CopyTo(-1, 3, &out, 0);
    EXPECT_EQ(Contents(out), (Bytes{4, 1, 2, 0}));

    // An empty destination grows whatever its kind.
    Buffer_Network empty(4, 1);
    empty.Resize(0);
    source.CopyTo(6, -1, &empty, 1);
    EXPECT_EQ(Contents(empty), (Bytes{0, 7, 8}));

    // Offsets a script could pass: refused or clamped, never outside either block.
    EXPECT_EQ(IBuffer::CopyData(&fixed, source.m_pData, 8, INT_MIN, INT_MAX, 4, false, false, false), -1);
    // A source offset past the end is clamped to the last byte, so just the 8 is copied and the
    // result is 1.
    EXPECT_EQ(IBuffer::CopyData(&fixed, source.m_pData, 8, INT_MAX, INT_MAX, 0, false, false, false), 1);
    EXPECT_EQ(fixed.m_pData[0], 8);
    EXPECT_EQ(IBuffer::CopyData(&grow, source.m_pData, 8, 0, 8, INT_MAX, true, false, false), -1);
    EXPECT_EQ(IBuffer::CopyData(&wrap, source.m_pData, 8, INT_MIN, 8, INT_MIN, false, true, true), 0);
    EXPECT_EQ(IBuffer::CopyData(&fixed, nullptr, 8, 0, 8, 0, false, false, false), -1);

    // Copying a grow buffer onto itself past its end reads the old block before it is replaced.
    Buffer_Standard self(4, eBuffer_Grow, 1);
    Set(self, {1, 2, 3, 4});
    self.CopyTo(0, 4, &self, 2);
    EXPECT_EQ(Contents(self), (Bytes{1, 2, 1, 2, 3, 4}));

    uint8_t plain[3] = {};
    // Byte 7 goes to position 2 and byte 8 wraps to 0, so the next position is 1.
    EXPECT_EQ(IBuffer::CopyToMemory(plain, 3, source.m_pData, 8, 6, -1, 2, true, false), 1);
    EXPECT_EQ(Bytes(plain, plain + 3), (Bytes{8, 0, 7}));
}

TEST(BufferRange, Base64AndDigests) {
    Buffer_Standard decoded;
    ASSERT_TRUE(decoded.Base64Decode("QUJD", 0, -1));
    // The block is larger than the three decoded bytes, so m_Size is not the length of the decoded
    // data.
    EXPECT_EQ(Contents(decoded), (Bytes{0x41, 0x42, 0x43, 0, 0, 0, 0}));
    EXPECT_FALSE(decoded.Base64Decode(nullptr, 0, -1));

    Buffer_Standard abc(3, eBuffer_Fixed, 1);
    Set(abc, {'a', 'b', 'c'});
    VMValue out = MakeUndefined();
    abc.Base64Encode(out, 0, -1);
    EXPECT_EQ(TextOf(out), "YWJj");
    abc.Base64Encode(out, 1, 100);
    EXPECT_EQ(TextOf(out), "YmM=");
    abc.MD5(out, 0, -1);
    EXPECT_EQ(TextOf(out), "900150983cd24fb0d6963f7d28e17f72");
    abc.SHA1(out, 0, -1);
    EXPECT_EQ(TextOf(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
    abc.MD5(out, -50, 1000); // clamped to the whole buffer
    EXPECT_EQ(TextOf(out), "900150983cd24fb0d6963f7d28e17f72");

    // A wrap buffer's range continues at its start.
    Buffer_Standard ring(3, eBuffer_Wrap, 1);
    Set(ring, {'c', 'a', 'b'});
    ring.MD5(out, 1, 3);
    EXPECT_EQ(TextOf(out), "900150983cd24fb0d6963f7d28e17f72");

    Buffer_Standard empty;
    // The 5 is a marker: MD5 of an empty buffer must leave the result alone, while SHA1 gives the
    // digest of zero bytes.
    out = MakeReal(5);
    empty.MD5(out, 0, -1);
    EXPECT_EQ(out.val, 5); // no digest for an empty buffer
    empty.SHA1(out, 0, -1);
    EXPECT_EQ(TextOf(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(BufferRange, SaveAndLoadGoThroughTheSaveArea) {
    SaveAreaFixture area;
    Buffer_Standard b(6, eBuffer_Fixed, 1);
    Set(b, {0, 1, 2, 0xFF, 4, 5});
    ASSERT_TRUE(b.Save("data.bin", 1, 4));
    EXPECT_EQ(ReadFileText(area.save() + "data.bin"), std::string("\x01\x02\xFF\x04", 4));

    Buffer_Standard loaded;
    ASSERT_TRUE(loaded.Load("data.bin", 0, -1, 2));
    EXPECT_EQ(Contents(loaded), (Bytes{0, 0, 1, 2, 0xFF, 4}));
    Buffer_Standard wrap(3, eBuffer_Wrap, 1);
    // Reads 2, 0xFF and 4 from file offset 1 and puts them at positions 2, 0 and 1.
    ASSERT_TRUE(wrap.Load("data.bin", 1, 3, 2));
    EXPECT_EQ(Contents(wrap), (Bytes{0xFF, 4, 2}));

    // The copy beside the game is read when the save area has none.
    WriteFileText(area.game() + "/shipped.bin", "xyz");
    Buffer_Standard shipped(2, eBuffer_Fixed, 1);
    ASSERT_TRUE(shipped.Load("shipped.bin", 0, -1, 0));
    EXPECT_EQ(Contents(shipped), (Bytes{'x', 'y'}));

    EXPECT_FALSE(loaded.Load("missing.bin", 0, -1, 0));
    EXPECT_FALSE(loaded.Load("http://example.invalid/x", 0, -1, 0));
    std::string printed = CaptureStdout([&] { EXPECT_FALSE(b.Save("/proc/not/allowed", 0, -1)); });
    EXPECT_NE(printed.find("not allowing save"), std::string::npos);
}

// Knows only surface 1, of 2 x 2 pixels with 4 bytes each. The values start at 1 so that they
// differ from untouched zeros.
bool FakeSurface(int surface, int* width, int* height, uint8_t** pixels) {
    if (surface != 1) return false;
    *width = 2;
    *height = 2;
    *pixels = static_cast<uint8_t*>(QV_ALLOC(16, true));
    for (int i = 0; i < 16; ++i) (*pixels)[i] = static_cast<uint8_t>(i + 1);
    return true;
}

TEST(BufferRange, SurfaceReadBackNeedsTheRenderer) {
    Buffer_Standard b(20, eBuffer_Fixed, 1);
    Buffer_SetSurfaceReadback(nullptr); // a game run earlier in this process leaves the renderer's reader in place
    std::string printed = CaptureStdout([&] { EXPECT_FALSE(b.GetSurface(1, 0, 0, 0)); });
    EXPECT_NE(printed.find("not available"), std::string::npos);

    Buffer_SetSurfaceReadback(FakeSurface);
    // Two bytes are left free before the first row and two between the rows: 2 + 8 + 2 + 8 fills
    // the 20 bytes exactly.
    EXPECT_TRUE(b.GetSurface(1, 0, 2, 2));
    EXPECT_EQ(Contents(b), (Bytes{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_FALSE(b.GetSurface(2, 0, 0, 0));
    EXPECT_FALSE(b.GetSurface(1, 0, 4, 2)); // the second row would run past the end
    EXPECT_FALSE(b.GetSurface(1, 0, 0, INT_MAX));
    // Still the value from the successful read, so the refused calls wrote nothing here.
    EXPECT_EQ(b.m_pData[4], 3);
    Buffer_SetSurfaceReadback(nullptr);
}

} // namespace
