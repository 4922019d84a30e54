/*
 * Checks a byte stream that grows as it is written: typed values, seeking, hex text, copies and
 * borrowed views, compressed sub-streams and saving to a file. Many cases write into a fresh
 * stream, set the position back and read again, since reads and writes share one position. Size
 * and position are checked apart because growth by doubling can leave the block larger than the
 * bytes written. Text handed out by a stream is released through MemoryManager, while streams
 * returned by pointer are deleted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/memory.h"
#include "foundation/stream.h"
#include "test_support.h"

namespace {

// Counts from the start of the block, not from the position. Nothing checks n, so callers must
// keep it within GetSize; passing the count also keeps zero bytes in the string.
std::string Bytes(const CStream& s, int64_t n) {
    return std::string(reinterpret_cast<char*>(s.GetBuffer()), n);
}

// A null text becomes "(null)", so a stream that yields no text can be told from one that yields
// an empty text.
std::string HexOf(CStream& s) {
    char* text = nullptr;
    s.ToHexString(&text);
    std::string result = text ? text : "(null)";
    MemoryManager::Free(text);
    return result;
}

} // namespace

TEST(Stream, GrowsToTheFirstWriteThenDoubles) {
    CStream s(0);
    // The third write needs 12 bytes, so 8 doubles to 16; the fourth fills that block exactly, and
    // the fifth needs 20 and doubles it to 32.
    const int64_t sizes[] = {4, 8, 16, 16, 32};
    for (int i = 0; i < 5; ++i) {
        s.WriteInteger(i);
        EXPECT_EQ(s.GetSize(), sizes[i]) << i;
        EXPECT_EQ(s.GetPosition(), 4 * (i + 1));
    }
    // The grown tail is zero, and a write larger than double the size takes exactly what it needs.
    EXPECT_EQ(Bytes(s, 32).substr(20), std::string(12, '\0'));
    // Twenty bytes are written in a block of 32, so 100 more need 120; doubling would give only
    // 64.
    std::string big(100, 'x');
    s.WriteBuffer(big.data(), 100);
    EXPECT_EQ(s.GetSize(), 120);
}

TEST(Stream, TypedValuesRoundTripLittleEndian) {
    CStream s(0);
    s.WriteInteger(-2);
    s.WriteReal(1.5);
    s.WriteBoolean(true);
    s.WriteString("hello");
    s.WriteString(nullptr);
    // The integer takes bytes 0 to 3, the real 4 to 11 and the boolean 12 to 15. From 16 come the
    // length word 5, five letters without a terminator, and a zero length for the null string,
    // which ends at 29.
    EXPECT_EQ(Bytes(s, 4), std::string("\xfe\xff\xff\xff", 4));
    EXPECT_EQ(Bytes(s, 12).substr(4), std::string("\0\0\0\0\0\0\xf8\x3f", 8));
    EXPECT_EQ(Bytes(s, 29).substr(16), std::string("\x05\0\0\0hello\0\0\0\0", 13));
    int64_t end = s.GetPosition();

    s.SetPosition(0);
    EXPECT_EQ(s.ReadInteger(), -2);
    EXPECT_EQ(s.ReadReal(), 1.5);
    EXPECT_TRUE(s.ReadBoolean());
    char* text = nullptr;
    EXPECT_EQ(s.ReadString(&text), 5);
    EXPECT_STREQ(text, "hello");
    MemoryManager::Free(text);
    // text still holds the freed address here, so the null check below proves that ReadString
    // overwrites it even for a zero length.
    EXPECT_EQ(s.ReadString(&text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(s.GetPosition(), end);

    // At the end of the block reads give nothing and leave the position.
    s.Seek(0, 2);
    int64_t size = s.GetSize();
    EXPECT_EQ(s.ReadInteger(), 0);
    EXPECT_EQ(s.ReadReal(), 0.0);
    EXPECT_FALSE(s.ReadBoolean());
    EXPECT_EQ(s.GetPosition(), size);
}

TEST(Stream, SeekOriginsAndClampedByteReads) {
    CStream s(0);
    s.WriteBuffer("abcde", 5);
    s.WriteInteger(7); // size 10, position 9
    EXPECT_EQ(s.Seek(0, 2), s.GetSize());
    // Origin 2 counts from the end of the block, 1 from the position and 0 from the start: 10 - 3
    // gives 7.
    EXPECT_EQ(s.Seek(-3, 1), 7);
    EXPECT_EQ(s.Seek(2, 0), 2);
    // An unknown origin moves nothing and answers the position as it was.
    EXPECT_EQ(s.Seek(5, 9), 2);
    char out[32] = {};
    EXPECT_EQ(s.ReadBuffer(out, 32), s.GetSize() - 2);
    EXPECT_EQ(std::string(out, 3), "cde");
    EXPECT_EQ(s.ReadBuffer(nullptr, 4), 0);
    // A negative position is not an error, but reads from it must give nothing rather than reach
    // before the block.
    s.SetPosition(-5);
    EXPECT_EQ(s.ReadBuffer(out, 4), 0);
    EXPECT_EQ(s.ReadInteger(), 0);
}

TEST(Stream, HexTextOfTheWrittenBytes) {
    CStream s(0);
    s.WriteBuffer("\x0a\xff", 2);
    EXPECT_EQ(s.GetSize(), 2);
    EXPECT_EQ(HexOf(s), "0AFF");
    s.WriteBuffer("\x01", 1); // size 4, but only three bytes written
    EXPECT_EQ(HexOf(s), "0AFF01");
    // Eight bytes of block but none written: the text follows the position, which is 0, so there
    // is none.
    CStream empty(8);
    EXPECT_EQ(HexOf(empty), "(null)");

    CStream back(0);
    back.FromHexString("0aff");
    EXPECT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back.GetPosition(), 0);
    EXPECT_EQ(Bytes(back, 2), "\x0a\xff");
    // Bad pairs are not counted, an odd last digit is dropped, and empty text changes nothing.
    back.FromHexString("41zz42");
    // Each non-empty text replaces the former contents: three pairs less the bad one leave 2
    // bytes, and the next text leaves 1.
    EXPECT_EQ(back.GetSize(), 2);
    back.FromHexString("414");
    EXPECT_EQ(back.GetSize(), 1);
    back.FromHexString("");
    EXPECT_EQ(back.GetSize(), 1);
}

TEST(Stream, CopyFromWholeOrClampedOrBorrowed) {
    CStream other(0);
    other.WriteBuffer("0123456789", 10);
    other.SetPosition(6);

    CStream whole(0);
    // A count of 0 takes the whole source from its start, although its position stands at 6.
    EXPECT_EQ(whole.CopyFrom(&other, 0, false), 10);
    EXPECT_EQ(Bytes(whole, 10), "0123456789");
    EXPECT_EQ(other.GetPosition(), other.GetSize());

    other.SetPosition(6);
    CStream part(0);
    // CopyFromStream starts at the source's position instead: 100 are asked for, but only 10 - 6 =
    // 4 remain.
    EXPECT_EQ(part.CopyFromStream(&other, 100), 4);
    EXPECT_EQ(Bytes(part, 4), "6789");
    EXPECT_EQ(other.GetPosition(), 10);

    // A borrowed view never reaches past the owner's block, whatever count it is given.
    other.SetPosition(8);
    // The view points into the other stream's block, so that stream must outlive it and must not
    // reallocate its block while the view is in use.
    CStream view(0);
    EXPECT_EQ(view.CopyFrom(&other, 1000, true), 2);
    EXPECT_TRUE(view.IsBorrowed());
    EXPECT_EQ(view.GetBuffer(), other.GetBuffer() + 8);
    EXPECT_EQ(view.GetSize(), 2);
    view.SetPosition(0);
    EXPECT_EQ(view.ReadInteger(), 0); // only two bytes: not a whole integer
    // A borrowed stream refuses writes, which would otherwise change or outgrow a block it does
    // not own.
    EXPECT_EQ(view.WriteBuffer("x", 1), 0);
}

TEST(Stream, LyingLengthsReadOnlyWhatRemains) {
    CStream s(0);
    // The length word claims a billion bytes. The block grows from 4 to 8 for the three letters,
    // so 8 - 4 = 4 bytes remain behind the word.
    s.WriteInteger(1000000000);
    s.WriteBuffer("abc", 3);
    s.SetPosition(0);
    char* text = nullptr;
    int64_t n = s.ReadString(&text);
    EXPECT_EQ(n, 4); // "abc" and the zero tail of the block, no more
    EXPECT_STREQ(text, "abc");
    MemoryManager::Free(text);

    CStream negative(0);
    negative.WriteInteger(-7);
    negative.WriteBuffer("abc", 3);
    negative.SetPosition(0);
    EXPECT_EQ(negative.ReadStringNew(), nullptr);

    // The same false length, now through ReadSubStream: the new stream, owned by the caller, gets
    // only what follows the word, and the source ends at its end.
    s.SetPosition(0);
    std::unique_ptr<CStream> sub(s.ReadSubStream());
    EXPECT_EQ(sub->GetSize(), s.GetSize() - 4);
    EXPECT_EQ(sub->GetPosition(), 0);
    EXPECT_EQ(Bytes(*sub, 3), "abc");
    EXPECT_EQ(s.GetPosition(), s.GetSize());
}

TEST(Stream, CompressedSubStreamRoundTrip) {
    CStream source(0);
    for (int i = 0; i < 25600; ++i) source.WriteInteger(i * 2654435761u); // 100 KB of little pattern
    source.WriteBuffer("tail", 4);
    // The 102404 written bytes sit in a block of 131072, and the comparison after inflating covers
    // all of it, zero tail included.
    int64_t sourceSize = source.GetSize();
    std::string original = Bytes(source, sourceSize);

    CStream packed(0);
    packed.WriteInteger(42); // a field before the sub-stream
    // The answer counts the source's written bytes, not the packed ones.
    EXPECT_EQ(ZCompressStream(&packed, &source), source.GetPosition());
    packed.WriteInteger(99); // and one after it
    packed.SetPosition(0);
    EXPECT_EQ(packed.ReadInteger(), 42);

    CStream* inflated = nullptr;
    std::string printed = CaptureStdout([&] { inflated = ZDecompressStream(&packed); });
    ASSERT_NE(inflated, nullptr);
    // The packed length stands at offset 4, right behind the field 42, and is the number the
    // decompressor prints.
    int32_t stored = 0;
    std::memcpy(&stored, packed.GetBuffer() + 4, 4);
    EXPECT_EQ(printed, "ZDecompressStream " + std::to_string(stored) + "\nDone ZDecompressStream\n");
    EXPECT_GE(inflated->GetSize(), sourceSize);
    EXPECT_EQ(inflated->GetPosition(), 0);
    EXPECT_EQ(Bytes(*inflated, sourceSize), original);
    // Reading 99 shows that inflating left the position exactly behind the packed bytes.
    EXPECT_EQ(packed.ReadInteger(), 99);
    delete inflated;
}

TEST(Stream, DamagedCompressedDataGivesNull) {
    CStream source(0);
    for (int i = 0; i < 4096; ++i) source.WriteInteger(i * 7919);
    CStream packed(0);
    ZCompressStream(&packed, &source);

    // Cut the record short while its length word still claims the whole: inflate must stop at the block.
    int64_t cut = packed.GetPosition() / 2;
    CStream truncated(0);
    truncated.WriteBuffer(packed.GetBuffer(), cut); // a block of exactly the cut length
    ASSERT_EQ(truncated.GetSize(), cut);
    truncated.SetPosition(0);
    CStream* result = nullptr;
    CaptureStdout([&] { result = ZDecompressStream(&truncated); });
    EXPECT_EQ(result, nullptr);

    // Here the length word is true, 8 for 8 bytes, but what follows is not zlib data.
    CStream garbage(0);
    garbage.WriteInteger(8);
    garbage.WriteBuffer("notzlib!", 8);
    garbage.SetPosition(0);
    CaptureStdout([&] { result = ZDecompressStream(&garbage); });
    EXPECT_EQ(result, nullptr);

    // With no block at all, not even the length word can be read.
    CStream empty(0);
    CaptureStdout([&] { result = ZDecompressStream(&empty); });
    EXPECT_EQ(result, nullptr);
}

TEST(Stream, SaveToFileWritesTheWrittenBytes) {
    ScratchDir dir;
    CStream s(0);
    s.WriteBuffer("abcde", 5); // block of 5
    s.WriteBuffer("f", 1);     // block of 10, six bytes written
    s.SaveToFile(dir.file("out.bin").c_str());
    EXPECT_EQ(ReadFileText(dir.file("out.bin")), "abcdef");
}
