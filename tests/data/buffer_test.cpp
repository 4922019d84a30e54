/*
 * Checks the buffer classes by writing typed values, texts and raw bytes, then comparing status
 * codes, positions and stored bytes. Small helpers turn VMValue traffic into plain numbers and
 * strings, so a test reads as write, seek, read. Writes and reads share one position, so a test
 * seeks back before reading what it wrote, while Peek and Poke take an offset of their own. A
 * typed write answers 0 on success, -1 for a type it cannot store, -2 for lack of room and -4 for
 * a non-byte type on a fast buffer. The last test uses the process-wide handle table, so it
 * empties it first and last.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "data/buffer_network.h"
#include "foundation/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies straight from storage, past position, alignment and used size. Nothing is checked here,
// so from + count must stay within the buffer's size.
Bytes Contents(const IBuffer& b, int from, int count) {
    return Bytes(b.m_pData + from, b.m_pData + from + count);
}

// -999 marks a read that left something other than a real; no test expects that number, so it
// cannot pass by accident. The value is freed because a read may hand back a string.
double ReadReal(IBuffer& b, int type, int* answer = nullptr) {
    VMValue v = MakeUndefined();
    int r = b.Read(type, v);
    if (answer) *answer = r;
    double d = VMValue_Kind(v) == VALUE_REAL ? v.val : -999;
    FreeValue(&v);
    return d;
}

// The placeholder keeps a missing or non-text result distinct from a genuine empty text.
std::string ReadText(IBuffer& b) {
    VMValue v = MakeUndefined();
    b.Read(eBuffer_String, v);
    std::string s = VMValue_Kind(v) == VALUE_STRING && v.str ? v.str : "<not text>";
    FreeValue(&v);
    return s;
}

// Starts from 123 so that a Peek which leaves the value untouched is not mistaken for one that
// answers 0.
double PeekReal(IBuffer& b, int offset, int type) {
    VMValue v = MakeReal(123);
    b.Peek(offset, type, v);
    double d = v.val;
    FreeValue(&v);
    return d;
}

int WriteReal(IBuffer& b, int type, double d) { return b.Write(type, MakeReal(d)); }

// One value with its stored form in both buffer kinds. The value read back differs from the one
// written when the type cannot hold it: 300 as U8 keeps 300 - 256 = 44.
struct TypeCase {
    int type;
    double value;
    Bytes standard; // little-endian form
    Bytes network;  // network form
    double back;    // value read back
};

// Reals are cut toward zero, so -7.9 becomes -7, or 0xFFFFFFF9. An F32 too large for its range
// becomes infinity, and a Bool is true only above 0.5. Eight-byte network values put the low
// 32-bit half first, with each half in big-endian order: U64 5 is 0,0,0,5 and then four zeros. A
// standard buffer stores U64 as the bits of the double instead, so 5 ends in 0x14, 0x40, just as
// F64 1 ends in 0xF0, 0x3F.
const std::vector<TypeCase> kTypeCases = {
    {eBuffer_U8, 300, {0x2C}, {0x2C}, 44},
    {eBuffer_S8, -1, {0xFF}, {0xFF}, -1},
    {eBuffer_U16, 258, {0x02, 0x01}, {0x01, 0x02}, 258},
    {eBuffer_S16, -2, {0xFE, 0xFF}, {0xFF, 0xFE}, -2},
    {eBuffer_U32, -1, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
    {eBuffer_S32, -7.9, {0xF9, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xF9}, -7},
    {eBuffer_S32, NAN, {0, 0, 0, 0x80}, {0x80, 0, 0, 0}, -2147483648.0}, // the x86 indefinite integer
    {eBuffer_F32, 1.5, {0x00, 0x00, 0xC0, 0x3F}, {0x3F, 0xC0, 0x00, 0x00}, 1.5},
    {eBuffer_F32, 1e300, {0, 0, 0x80, 0x7F}, {0x7F, 0x80, 0, 0}, HUGE_VAL},
    {eBuffer_F64, 1, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0, 0, 0, 0, 0x3F, 0xF0, 0, 0}, 1},
    {eBuffer_Bool, 0.51, {0x01}, {0x01}, 1},
    {eBuffer_Bool, 0.5, {0x00}, {0x00}, 0},
    {eBuffer_U64, 5, {0, 0, 0, 0, 0, 0, 0x14, 0x40}, {0, 0, 0, 5, 0, 0, 0, 0}, 5},
    {eBuffer_U64, 1, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0, 0, 0, 1, 0, 0, 0, 0}, 1},
};

TEST(Buffer, TypedValuesStoreTheirBytesAndReadBack) {
    for (const TypeCase& c : kTypeCases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " value " + std::to_string(c.value));
        Buffer_Standard standard(16, eBuffer_Grow, 1);
        Buffer_Network network(16, 1);
        struct {
            IBuffer* buffer;
            const Bytes* bytes;
        } kinds[] = {{&standard, &c.standard}, {&network, &c.network}};
        // Both kinds go through the same steps, so a row passes only if the byte orders differ in
        // storage and agree on the value read back.
        for (auto& k : kinds) {
            ASSERT_EQ(WriteReal(*k.buffer, c.type, c.value), 0);
            EXPECT_EQ(k.buffer->m_Position, static_cast<int>(k.bytes->size()));
            EXPECT_EQ(Contents(*k.buffer, 0, static_cast<int>(k.bytes->size())), *k.bytes);
            k.buffer->Seek(0, 0);
            EXPECT_EQ(ReadReal(*k.buffer, c.type), c.back);
            // A standard buffer reads U64 but does not peek it: Peek answers 0 there, while the
            // network buffer gives the value.
            EXPECT_EQ(PeekReal(*k.buffer, 0, c.type),
                      c.type == eBuffer_U64 && k.buffer == &standard ? 0 : c.back);
        }
    }
}

TEST(Buffer, TextsHalfFloatsAndUnknownTypes) {
    Buffer_Standard b(8, eBuffer_Fixed, 1);
    EXPECT_EQ(b.Write(eBuffer_String, MakeReal(0)), 0); // a non-text value writes the empty text
    VMValue text = MakeString("hi");
    EXPECT_EQ(b.Write(eBuffer_String, text), 0);
    FreeValue(&text);
    // The empty text takes one terminator at offset 0, and "hi" with its own terminator fills
    // offsets 1 to 3. The two refused writes that follow must leave the position at 4.
    EXPECT_EQ(Contents(b, 0, 4), (Bytes{0, 'h', 'i', 0}));
    EXPECT_EQ(WriteReal(b, eBuffer_F16, 1), -1);
    EXPECT_EQ(WriteReal(b, 13, 1), -1);
    EXPECT_EQ(b.m_Position, 4);
    // Offset 1 skips the empty text. Reading "hi" ends at 4, which is where the refused half float
    // starts its two-byte step to 6.
    b.Seek(0, 1);
    EXPECT_EQ(ReadText(b), "hi");
    int answer = 0;
    ReadReal(b, eBuffer_F16, &answer);
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(b.m_Position, 6); // a half float still moves two bytes on
    // Type 0 has no size, so unlike the half float its refusal does not move the position.
    ReadReal(b, 0, &answer);
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(b.m_Position, 6);
    EXPECT_EQ(PeekReal(b, 1, eBuffer_String), 0);

    Buffer_Network n(8, 1);
    EXPECT_EQ(WriteReal(n, eBuffer_F16, 1), -1);
    text = MakeString("ok");
    EXPECT_EQ(n.Write(eBuffer_String, text), 0);
    FreeValue(&text);
    n.Seek(0, 0);
    EXPECT_EQ(ReadText(n), "ok");
    EXPECT_EQ(PeekReal(n, 0, eBuffer_String), 0);
}

TEST(Buffer, SizeOfAndAlignmentRule) {
    // Indexed by type number. Types 0 and 13, refused by the typed calls above, have size 0.
    const int sizes[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
    for (int type = 0; type <= 13; ++type) EXPECT_EQ(Buffer_SizeOf(type), sizes[type]) << type;

    // The pairs fit one rule: keep the low nine bits, then round up to a power of two, with 0
    // giving 1. So 600 leaves 88 and gives 128, 512 leaves 0 and gives 1, and -1 leaves 511 and
    // gives 512.
    const std::pair<int, int> cases[] = {{0, 1},     {1, 1},      {2, 2},   {3, 4},    {8, 8},
                                         {100, 128}, {511, 512},  {512, 1}, {1024, 1}, {513, 1},
                                         {600, 128}, {1023, 512}, {-1, 512}};
    for (auto [requested, alignment] : cases) EXPECT_EQ(Buffer_Alignment(requested), alignment) << requested;

    Buffer_Standard b(16, eBuffer_Fixed, 64);
    EXPECT_EQ(b.m_Alignment, 64);
    // The address of the storage itself is aligned, not just the offsets within it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % 64, 0u);
}

TEST(Buffer, FixedAndGrowLimits) {
    Buffer_Standard grow(4, eBuffer_Grow, 1);
    WriteReal(grow, eBuffer_U32, 7);
    EXPECT_EQ(WriteReal(grow, eBuffer_U32, 9), 0);
    EXPECT_EQ(grow.m_Size, 8);
    EXPECT_EQ(grow.m_Position, 8);
    // Position 8 plus eight bytes needs 16, so one doubling is enough; an exact fit does not grow
    // a standard buffer any further.
    WriteReal(grow, eBuffer_U64, 1); // doubles until it fits
    EXPECT_EQ(grow.m_Size, 16);
    EXPECT_EQ(PeekReal(grow, 0, eBuffer_U32), 7);

    Buffer_Standard fixed(4, eBuffer_Fixed, 1);
    // Cleared so that the check further down shows the write itself raising the used size to its
    // end, 2 + 2 = 4.
    fixed.m_UsedSize = 0;
    fixed.Seek(0, 2);
    EXPECT_EQ(WriteReal(fixed, eBuffer_U32, 1), -2);
    EXPECT_EQ(fixed.m_Position, 2);
    int answer = 1;
    // A read that runs short reports through the value, which becomes -3, while Read itself
    // answers 0. The position stays at 2, or the U16 write below would not end at 4.
    EXPECT_EQ(ReadReal(fixed, eBuffer_U32, &answer), -3);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(WriteReal(fixed, eBuffer_U16, 1), 0);
    EXPECT_EQ(fixed.m_UsedSize, 4);
    EXPECT_EQ(ReadReal(fixed, eBuffer_U8), -3);

    Buffer_Standard aligned(16, eBuffer_Fixed, 4);
    // Offset 1 is rounded up to the next multiple of 4 before the byte is stored, so it lands at 4
    // and the position ends at 5.
    aligned.Seek(0, 1);
    WriteReal(aligned, eBuffer_U8, 9);
    EXPECT_EQ(aligned.m_pData[4], 9);
    EXPECT_EQ(aligned.m_Position, 5);
}

TEST(Buffer, WrapKeepsCountingAlignmentFromTheFirstByte) {
    Buffer_Standard w(10, eBuffer_Wrap, 4);
    w.Seek(0, 8);
    // Four bytes from offset 8 of a 10-byte buffer fill 8 and 9, then go on at 0 and 1.
    ASSERT_EQ(WriteReal(w, eBuffer_U32, 0x04030201), 0);
    EXPECT_EQ(Contents(w, 8, 2), (Bytes{1, 2}));
    EXPECT_EQ(Contents(w, 0, 2), (Bytes{3, 4}));
    EXPECT_EQ(w.m_Position, 2);
    // The base carries the alignment count across the wrap: position 2 plus base 2 is 4, already a
    // multiple of 4, so the next byte goes to index 2. Aligning the bare position would skip to
    // index 4.
    EXPECT_EQ(w.m_AlignmentBase, 2);
    WriteReal(w, eBuffer_U8, 0xAA); // byte 12 counted from the start
    EXPECT_EQ(w.m_pData[2], 0xAA);
    EXPECT_EQ(w.m_Position, 3);

    // Reads wrap the same way; a relative seek below 0 comes back from the end.
    w.Seek(0, 8);
    EXPECT_EQ(ReadReal(w, eBuffer_U32), 0x04030201);
    // The read left the position at 2, so 2 - 5 = -3 comes back as 7. Seeking also resets the
    // alignment base.
    EXPECT_EQ(w.Seek(1, -5), 7);
    EXPECT_EQ(w.m_AlignmentBase, 0);
    EXPECT_EQ(PeekReal(w, 18, eBuffer_U32), 0x04030201); // offsets reduced into the size
    // 19 reduces to 9, so the low byte takes the last place and the high byte wraps to index 0.
    w.Poke(19, eBuffer_U16, MakeReal(0xBBCC));
    EXPECT_EQ(w.m_pData[9], 0xCC);
    EXPECT_EQ(w.m_pData[0], 0xBB);
}

TEST(Buffer, SeekPeekPokeAndResize) {
    Buffer_Standard b(10, eBuffer_Fixed, 1);
    // Base 2 counts backwards from the end, 10 - 3 = 7. On a fixed buffer a result below 0 stops
    // at 0, whichever base is used.
    EXPECT_EQ(b.Seek(2, 3), 7);
    EXPECT_EQ(b.Seek(2, 30), 0);
    EXPECT_EQ(b.Seek(0, -5), 0);
    EXPECT_EQ(b.Seek(1, -5), 0);
    EXPECT_EQ(b.Seek(0, 50), 50); // beyond the size: a later write answers -2
    // An unknown base leaves the position where it was.
    EXPECT_EQ(b.Seek(7, 1), 50);
    EXPECT_EQ(WriteReal(b, eBuffer_U8, 1), -2);

    b.m_UsedSize = 0;
    b.Poke(8, eBuffer_U16, MakeReal(0x0102));
    EXPECT_EQ(b.m_UsedSize, 10);
    EXPECT_EQ(PeekReal(b, 8, eBuffer_U16), 0x0102);
    b.Poke(9, eBuffer_U16, MakeReal(5)); // would pass the end
    b.Poke(-1, eBuffer_U8, MakeReal(5));
    b.Poke(0, eBuffer_U64, MakeReal(5));
    // Only the first Poke shows, low byte first at 8 and 9. The one crossing the end, the one at
    // -1 and the U64 one are dropped whole, without a partial write.
    EXPECT_EQ(Contents(b, 0, 10), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 2, 1}));
    EXPECT_EQ(PeekReal(b, 9, eBuffer_U16), 0);
    EXPECT_EQ(PeekReal(b, -1, eBuffer_U8), 0);
    EXPECT_EQ(PeekReal(b, 0, eBuffer_F16), 0);
    VMValue text = MakeString("abc");
    // Poke accepts text, although Peek answers 0 for it.
    b.Poke(0, eBuffer_String, text);
    FreeValue(&text);
    EXPECT_EQ(Contents(b, 0, 4), (Bytes{'a', 'b', 'c', 0}));

    Buffer_Standard r(8, eBuffer_Grow, 1);
    r.Seek(0, 6);
    // A position beyond the new size goes back to 0 rather than to the new end, and the used size
    // is cut along with the storage.
    r.Resize(4);
    EXPECT_EQ(r.m_Position, 0);
    EXPECT_EQ(r.m_Size, 4);
    EXPECT_EQ(r.m_UsedSize, 4);
    r.m_pData[3] = 7;
    // Growing keeps the old bytes and fills the added ones with 0.
    r.Resize(6);
    EXPECT_EQ(Contents(r, 0, 6), (Bytes{0, 0, 0, 7, 0, 0}));
}

TEST(Buffer, OptionalTextsTravelAs0x04) {
    Buffer_Standard b(1, eBuffer_Grow, 1);
    // A null text is stored as the byte 0x04 and a terminator, which keeps it apart from the empty
    // text, a lone terminator.
    b.WriteString(nullptr);
    b.WriteString("name");
    b.WriteString("");
    EXPECT_EQ(Contents(b, 0, 2), (Bytes{0x04, 0}));
    b.Seek(0, 0);
    EXPECT_EQ(b.ReadString(), nullptr);
    // ReadString hands over a block from MemoryManager, so the caller has to free it, even for an
    // empty text.
    char* name = b.ReadString();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "name");
    EXPECT_TRUE(MemoryManager::IsAllocated(name));
    MemoryManager::Free(name);
    char* empty = b.ReadString();
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    MemoryManager::Free(empty);
    // Running out of data answers null just as a stored null text does, so the pointer alone
    // cannot tell the two apart.
    EXPECT_EQ(b.ReadString(), nullptr); // no data left
}

TEST(Buffer, SavedValuesRoundTripThroughABuffer) {
    // A string value with a null pointer must come back as a string, still null, and not as
    // undefined or as an empty text.
    VMValue original = MakeString(nullptr);
    Buffer_Standard b(1, eBuffer_Grow, 1);
    BufferValueWriter writer(&b);
    VMValue::Serialise(&original, &writer);
    VMValue number = MakeReal(2.5);
    VMValue::Serialise(&number, &writer);
    // Writer and reader work on the same buffer and its single position, so the rewind has to come
    // between them.
    b.Seek(0, 0);
    BufferValueReader reader(&b);
    VMValue back = MakeUndefined();
    ASSERT_TRUE(VMValue::Deserialise(&back, &reader));
    EXPECT_EQ(VMValue_Kind(back), VALUE_STRING);
    EXPECT_EQ(back.str, nullptr);
    FreeValue(&back);
    ASSERT_TRUE(VMValue::Deserialise(&back, &reader));
    EXPECT_EQ(back.val, 2.5);
    EXPECT_FALSE(VMValue::Deserialise(&back, &reader)); // nothing left
    FreeValue(&back);
    FreeValue(&original);
}

TEST(Buffer, FastBuffersTakeBytesOnly) {
    Buffer_Fast f(2, 8);
    EXPECT_EQ(f.m_Alignment, 8);
    // Even S8, which is as wide as U8, is refused. The requested alignment is recorded but not
    // applied: the second byte goes to offset 1, not 8.
    EXPECT_EQ(WriteReal(f, eBuffer_S8, 1), -4);
    EXPECT_EQ(WriteReal(f, eBuffer_U8, 300), 0);
    EXPECT_EQ(WriteReal(f, eBuffer_U8, 2), 0); // no alignment
    EXPECT_EQ(WriteReal(f, eBuffer_U8, 3), -2);
    EXPECT_EQ(f.m_Size, 2);
    EXPECT_EQ(Contents(f, 0, 2), (Bytes{0x2C, 2}));
    f.Seek(0, 0);
    int answer = 0;
    // The refused read leaves the position alone, so the next U8 read still gets the first byte.
    EXPECT_EQ(ReadReal(f, eBuffer_U16, &answer), 0);
    EXPECT_EQ(answer, -4);
    EXPECT_EQ(ReadReal(f, eBuffer_U8), 44);
    EXPECT_EQ(ReadReal(f, eBuffer_U8), 2);
    ReadReal(f, eBuffer_U8, &answer);
    // At the end a fast buffer's Read answers -2 itself, where a standard buffer answers 0 and
    // puts -3 in the value.
    EXPECT_EQ(answer, -2);
    f.Poke(1, eBuffer_U8, MakeReal(9));
    f.Poke(2, eBuffer_U8, MakeReal(9));
    f.Poke(0, eBuffer_U16, MakeReal(9));
    EXPECT_EQ(PeekReal(f, 1, eBuffer_U8), 9);
    EXPECT_EQ(PeekReal(f, 0, eBuffer_U8), 44);
    EXPECT_EQ(PeekReal(f, 2, eBuffer_U8), 0);
    EXPECT_EQ(PeekReal(f, 0, eBuffer_S8), 0);
}

TEST(Buffer, NetworkGrowthAndReadLimits) {
    Buffer_Network n(4, 1);
    EXPECT_EQ(WriteReal(n, eBuffer_S32, 1), 0); // an exact fit grows too
    EXPECT_EQ(n.m_Size, 8);

    Buffer_Network r(4, 1);
    r.m_pData[2] = 0xFF;
    r.m_pData[3] = 0xFE;
    r.Seek(0, 2);
    EXPECT_EQ(PeekReal(r, 2, eBuffer_S16), -2);
    int answer = 1;
    // Unlike the standard buffer, a network buffer moves on even when the read runs short: 2 + 4 =
    // 6. From beyond the end, the next read answers -2.
    EXPECT_EQ(ReadReal(r, eBuffer_S32, &answer), -3);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(r.m_Position, 6);
    ReadReal(r, eBuffer_U8, &answer);
    EXPECT_EQ(answer, -2);

    Buffer_Network p(4, 1);
    p.Poke(2, eBuffer_U16, MakeReal(0x0100));
    // The poked bytes 01 00 sit at offsets 2 and 3, so the big-endian word 00 00 01 00 is 256.
    EXPECT_EQ(PeekReal(p, 0, eBuffer_S32), 256);
    p.Poke(3, eBuffer_U16, MakeReal(1)); // passes the end: nothing
    p.Poke(4, eBuffer_U8, MakeReal(1));
    EXPECT_EQ(PeekReal(p, 1, eBuffer_S32), 0);

    Buffer_Network d(4, 1);
    // 1.1 has set bits in both 32-bit halves, so halves swapped on one side only would show, and
    // eight bytes also force the 4-byte buffer to grow.
    WriteReal(d, eBuffer_F64, 1.1);
    d.Seek(0, 0);
    EXPECT_EQ(ReadReal(d, eBuffer_F64), 1.1);
}

TEST(Buffer, TextReadsStopAtTheEndOfTheData) {
    Buffer_Standard fixed(3, eBuffer_Fixed, 1);
    // The storage is filled to its last byte with no terminator, so the size alone must stop the
    // read.
    std::memcpy(fixed.m_pData, "abc", 3);
    EXPECT_EQ(ReadText(fixed), "abc");
    EXPECT_EQ(fixed.m_Position, 3);
    EXPECT_EQ(ReadReal(fixed, eBuffer_String), -3);

    Buffer_Standard wrap(4, eBuffer_Wrap, 1);
    std::memcpy(wrap.m_pData, "abcd", 4);
    wrap.Seek(0, 2);
    EXPECT_EQ(ReadText(wrap), "cdab"); // at most the size
    wrap.m_pData[0] = 0;
    // The previous read went once round and ended at 2 again. This one takes c and d, meets the
    // terminator at index 0 and stops just after it, at 1.
    EXPECT_EQ(ReadText(wrap), "cd");
    EXPECT_EQ(wrap.m_Position, 1);

    Buffer_Network net(3, 1);
    std::memcpy(net.m_pData, "xyz", 3);
    EXPECT_EQ(ReadText(net), "xyz");
}

TEST(Buffer, EmptyBuffersNeverLoop) {
    Buffer_Standard grow(8, eBuffer_Grow, 1);
    // Doubling 0 stays 0, so growth from an empty buffer needs another starting point; here the
    // size becomes exactly the four bytes needed.
    grow.Resize(0);
    EXPECT_EQ(WriteReal(grow, eBuffer_U32, 77), 0);
    EXPECT_EQ(grow.m_Size, 4);
    EXPECT_EQ(PeekReal(grow, 0, eBuffer_U32), 77);

    Buffer_Standard fromNothing;
    EXPECT_EQ(fromNothing.m_Size, 0);
    EXPECT_EQ(WriteReal(fromNothing, eBuffer_U16, 5), 0);
    EXPECT_EQ(fromNothing.m_Size, 2);

    Buffer_Network net(4, 1);
    net.Resize(0);
    EXPECT_EQ(WriteReal(net, eBuffer_U8, 5), 0);
    EXPECT_GT(net.m_Size, 1);

    Buffer_Standard wrap(4, eBuffer_Wrap, 1);
    // A wrapping buffer reduces offsets by its size, which must not be attempted with size 0. Each
    // call has to answer a failure, 0 or nothing instead.
    wrap.Resize(0);
    EXPECT_EQ(WriteReal(wrap, eBuffer_U8, 1), -2);
    EXPECT_EQ(ReadReal(wrap, eBuffer_U8), -3);
    EXPECT_EQ(wrap.Seek(1, -3), 0);
    wrap.Poke(3, eBuffer_U8, MakeReal(1));
    wrap.Poke(3, eBuffer_U16, MakeReal(1));
    EXPECT_EQ(PeekReal(wrap, 3, eBuffer_U8), 0);
    EXPECT_EQ(wrap.WriteBytes("ab", 2, 1), 0);
}

TEST(Buffer, ExtremeOffsetsStayInsideTheData) {
    Buffer_Standard grow(4, eBuffer_Grow, 1);
    EXPECT_EQ(grow.Seek(0, INT_MAX), INT_MAX);
    // A relative seek on a non-wrapping buffer stops at INT_MAX instead of overflowing into a
    // negative position.
    EXPECT_EQ(grow.Seek(1, INT_MAX), INT_MAX);
    EXPECT_EQ(WriteReal(grow, eBuffer_U32, 1), -2); // too large to grow to
    EXPECT_EQ(grow.m_Size, 4);
    EXPECT_EQ(grow.WriteBytes("abcd", 4, 1), 0);
    EXPECT_EQ(ReadReal(grow, eBuffer_U32), -3);

    Buffer_Standard aligned(4, eBuffer_Fixed, 256);
    // Rounding this position up to a multiple of 256 would give 2147483648, one more than an int
    // holds, so the alignment step has to cope with overflow too.
    aligned.Seek(0, INT_MAX - 1);
    EXPECT_EQ(WriteReal(aligned, eBuffer_U8, 1), -2);
    EXPECT_EQ(ReadReal(aligned, eBuffer_U8), -3);

    Buffer_Standard wrap(10, eBuffer_Wrap, 4);
    EXPECT_EQ(wrap.Seek(1, INT_MIN), 2); // -2147483648 wraps to 2
    // From position 2 the sum is 2147483649, which exceeds an int and reduces to 9.
    EXPECT_EQ(wrap.Seek(1, INT_MAX), 9);
    // INT_MAX reduces to 7, so the value covers 7, 8, 9 and 0, with its low byte 1 at 7.
    wrap.Poke(INT_MAX, eBuffer_U32, MakeReal(1));
    EXPECT_EQ(PeekReal(wrap, INT_MAX, eBuffer_U8), 1);

    Buffer_Standard fixed(4, eBuffer_Fixed, 1);
    fixed.Poke(INT_MAX - 1, eBuffer_U32, MakeReal(1));
    EXPECT_EQ(PeekReal(fixed, INT_MAX - 2, eBuffer_U32), 0);
    const char eight[8] = {};
    EXPECT_EQ(fixed.WriteBytes(eight, INT_MAX, 4), 4); // an overflowing count × size is cut, not wrapped
    char out[4];
    fixed.Seek(0, 0);
    EXPECT_EQ(fixed.ReadBytes(out, -1, 1), 0);
    // 2^30 × 4 is 2^32, which would be 0 in 32 bits; the request is cut to the four bytes present
    // instead.
    EXPECT_EQ(fixed.ReadBytes(out, 1 << 30, 4), 4);

    Buffer_Network net(4, 1);
    net.Seek(0, INT_MAX - 2);
    EXPECT_EQ(WriteReal(net, eBuffer_U32, 1), -2);
    EXPECT_EQ(net.m_Size, 4);
}

TEST(Buffer, RawRangesClampAndWrap) {
    // Raw writes ignore the alignment of 4 and grow to the exact need, 1 + 5 = 6, instead of
    // doubling.
    Buffer_Standard grow(2, eBuffer_Grow, 4);
    grow.Seek(0, 1);
    EXPECT_EQ(grow.WriteBytes("abcde", 5, 1), 5); // exactly position + n, no alignment
    EXPECT_EQ(grow.m_Size, 6);
    EXPECT_EQ(grow.m_Position, 6);

    Buffer_Standard fixed(4, eBuffer_Fixed, 1);
    fixed.Seek(0, 2);
    EXPECT_EQ(fixed.WriteBytes("xyz", 3, 1), 2);
    EXPECT_EQ(fixed.WriteBytes("x", 1, 1), 0);

    Buffer_Standard wrap(4, eBuffer_Wrap, 1);
    wrap.Seek(0, 3);
    // Six bytes from offset 3 go once round and overwrite their own start: a and b are replaced by
    // e and f. The position ends at (3 + 6) mod 4 = 1.
    EXPECT_EQ(wrap.WriteBytes("abcdef", 3, 2), 6);
    EXPECT_EQ(Contents(wrap, 0, 4), (Bytes{'f', 'c', 'd', 'e'}));
    EXPECT_EQ(wrap.m_Position, 1);
    char out[6] = {};
    EXPECT_EQ(wrap.ReadBytes(out, 6, 1), 6);
    EXPECT_EQ(std::string(out, 6), "cdefcd");
    EXPECT_EQ(wrap.m_Position, 3);
}

TEST(Buffer, TableHandsOutSlotsAndGrowsByDoubling) {
    // Handles are slot numbers, so buffers left by another test would shift the numbers expected
    // below.
    Buffer_DeleteAll();
    // The table keeps the size an earlier test in this process grew it to (a game's restart keeps it too).
    const int before = Buffer_SlotCount();
    std::vector<int> handles;
    // i % 6 runs through kinds 0 to 5, so handle 3 is a fast buffer and handle 5 a network one.
    // The 33rd buffer no longer fits 32 slots and forces the doubling to 64.
    for (int i = 0; i < 33; ++i) handles.push_back(CreateBuffer(4, i % 6, 1));
    EXPECT_EQ(handles.front(), 0);
    EXPECT_EQ(handles.back(), 32);
    EXPECT_EQ(Buffer_SlotCount(), before > 32 ? before : 64);
    EXPECT_NE(dynamic_cast<Buffer_Fast*>(Buffer_Get(3)), nullptr);
    EXPECT_NE(dynamic_cast<Buffer_Network*>(Buffer_Get(5)), nullptr);
    EXPECT_EQ(Buffer_Get(4)->m_Kind, 4); // behaves as fixed
    EXPECT_EQ(WriteReal(*Buffer_Get(4), eBuffer_U64, 1), -2);
    Buffer_Delete(7);
    EXPECT_EQ(Buffer_Get(7), nullptr);
    EXPECT_EQ(Buffer_Get(-1), nullptr);
    EXPECT_EQ(Buffer_Get(64), nullptr);
    Buffer_Delete(99);
    EXPECT_EQ(Buffer_FindFreeSlot(), 7);

    void* block = QV_ALLOC(3, true);
    int h = Buffer_CreateFromData(block, 3, true);
    EXPECT_EQ(h, 7);
    // The buffer uses the given block itself, not a copy, so the test does not free the block on
    // its own.
    EXPECT_EQ(Buffer_Get(h)->m_pData, block);
    EXPECT_EQ(Buffer_Get(h)->m_Kind, eBuffer_Fixed);
    Buffer_DeleteAll();
    EXPECT_EQ(Buffer_Get(0), nullptr);
}

} // namespace
