#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/memory.h"
#include "script/ascii_text.h"
#include "script/value.h"
#include "test_support.h"

namespace {

int Pack(int row, int column) { return row * kArrayRowStride + column; }

// Fills row 0 in place: an array remembers the address of the value that owns it.
void Fill(VMValue* a, std::initializer_list<VMValue> items) {
    *a = MakeUndefined();
    int i = 0;
    for (VMValue item : items) {
        SetValueIndexed(a, &item, i++);
        FreeValue(&item);
    }
}

double RealAt(VMValue* a, int index) {
    VMValue out = MakeUndefined();
    EXPECT_TRUE(GetValueIndexed(&out, a, index));
    EXPECT_EQ(VMValue_Kind(out), VALUE_REAL);
    return out.val;
}

} // namespace

TEST(VMValue, CopiesOwnStringsAndFreeLeavesUndefined) {
    int64_t blocks = MemoryManager::BlockCount();
    VMValue a = MakeString("hello");
    VMValue b = MakeUndefined();
    CopyValue(&b, &a);
    EXPECT_NE(a.str, b.str);
    FreeValue(&b);
    EXPECT_EQ(b.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_STREQ(a.str, "hello");

    // Copying onto a string target frees the old text; a value copied onto itself survives.
    VMValue c = MakeString("old");
    CopyValue(&c, &a);
    CopyValue(&c, &c);
    EXPECT_STREQ(c.str, "hello");
    // The flags word is never copied, the whole kind word is.
    VMValue listed = MakeReal(3);
    listed.kind |= DsListFlag;
    listed.flags = 77;
    CopyValue(&c, &listed);
    EXPECT_EQ(c.kind, VALUE_REAL | DsListFlag);
    EXPECT_NE(c.flags, 77u);
    FreeValue(&a);
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);
}

TEST(VMValue, ArraysAreSharedAndCopiedOnWrite) {
    int64_t blocks = MemoryManager::BlockCount();
    VMValue a;
    Fill(&a, {MakeReal(1), MakeReal(2)});
    VMValue b = MakeUndefined();
    SetValueIndexed(&b, &a, kNoArrayIndex);
    EXPECT_EQ(a.arr, b.arr);
    EXPECT_EQ(a.arr->refCount, 2);

    VMValue nine = MakeReal(9);
    SetValueIndexed(&b, &nine, 0); // b is not the owner: it clones
    EXPECT_NE(a.arr, b.arr);
    EXPECT_EQ(RealAt(&a, 0), 1);
    EXPECT_EQ(RealAt(&b, 0), 9);
    EXPECT_EQ(a.arr->refCount, 1);

    ScriptArray* before = a.arr;
    VMValue five = MakeReal(5);
    SetValueIndexed(&a, &five, 1); // the owner writes in place
    EXPECT_EQ(a.arr, before);
    EXPECT_EQ(RealAt(&a, 1), 5);
    EXPECT_EQ(RealAt(&b, 1), 2);

    // Deep copies clone; the source keeps its single reference.
    VMValue deep = MakeUndefined();
    CopyValueDeep(&deep, &a);
    EXPECT_NE(deep.arr, a.arr);
    EXPECT_EQ(deep.arr->owner, &deep);
    EXPECT_EQ(a.arr->refCount, 1);

    // When the owner lets go, the next writer takes ownership.
    VMValue c = MakeUndefined();
    CopyValue(&c, &a);
    FreeValue(&a);
    EXPECT_EQ(c.arr->owner, nullptr);
    SetValueIndexed(&c, &nine, 0);
    EXPECT_EQ(c.arr, before);
    EXPECT_EQ(c.arr->owner, &c);

    FreeValue(&b);
    FreeValue(&c);
    FreeValue(&deep);
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);
}

TEST(VMValue, IndexedReadsAndWritesFillTheErrorRecord) {
    VMValue a = MakeUndefined();
    VMValue x = MakeReal(7);
    SetValueIndexed(&a, &x, Pack(2, 5));
    ASSERT_EQ(a.arr->rowCount, 3);
    EXPECT_EQ(a.arr->rows[0].length, 0);
    EXPECT_EQ(a.arr->rows[2].length, 6);
    EXPECT_EQ(RealAt(&a, Pack(2, 0)), 0);
    EXPECT_EQ(RealAt(&a, Pack(2, 5)), 7);

    struct Case {
        int index;
        ArrayErrorRecord expected;
    };
    const Case cases[] = {
        {Pack(3, 0), {1, 3, 0, 3, -1}},
        {Pack(2, 7), {1, 2, 7, 3, 6}},
        {-1, {1, 0, -1, 3, 0}},
    };
    for (const Case& c : cases) {
        g_ArrayError = {};
        VMValue out = MakeString("stale");
        EXPECT_FALSE(GetValueIndexed(&out, &a, c.index));
        EXPECT_EQ(VMValue_Kind(out), VALUE_REAL);
        EXPECT_EQ(out.val, 0);
        EXPECT_EQ(g_ArrayError.raised, 1);
        EXPECT_EQ(g_ArrayError.row, c.expected.row);
        EXPECT_EQ(g_ArrayError.column, c.expected.column);
        EXPECT_EQ(g_ArrayError.rowCount, c.expected.rowCount);
        EXPECT_EQ(g_ArrayError.rowLength, c.expected.rowLength);
    }

    // A negative column grows the rows and writes nothing.
    g_ArrayError = {};
    SetValueIndexed(&a, &x, Pack(4, 0) - Pack(1, 1)); // row 2, column 31999: in range
    SetValueIndexed(&a, &x, -Pack(4, 1));             // row -4, column -1
    EXPECT_EQ(g_ArrayError.raised, 1);
    EXPECT_EQ(g_ArrayError.row, -4);
    EXPECT_EQ(a.arr->rowCount, 3);
    VMValue b = MakeUndefined();
    SetValueIndexed(&b, &x, -1); // row 0, column -1
    EXPECT_EQ(b.arr->rowCount, 1);
    EXPECT_EQ(b.arr->rows[0].length, 0);

    // Writing an index into a non-array turns it into an array.
    VMValue s = MakeString("text");
    SetValueIndexed(&s, &x, 2);
    EXPECT_EQ(VMValue_Kind(s), VALUE_ARRAY);
    EXPECT_EQ(s.arr->rows[0].length, 3);
    FreeValue(&s);
    FreeValue(&a);
    FreeValue(&b);
}

TEST(VMValue, Texts) {
    VMValue row;
    Fill(&row, {MakeReal(1), MakeReal(2.5), MakeString("x")});
    VMValue grid = MakeUndefined();
    VMValue v1 = MakeReal(1), v2 = MakeReal(2), v3 = MakeReal(3);
    SetValueIndexed(&grid, &v1, Pack(0, 0));
    SetValueIndexed(&grid, &v2, Pack(0, 1));
    SetValueIndexed(&grid, &v3, Pack(1, 0));
    VMValue empty = MakeUndefined();
    empty.kind = VALUE_ARRAY;
    empty.arr = nullptr;
    VMValue i64{}, i32{}, nullString = MakeString(nullptr);
    i64.kind = VALUE_INT64;
    i64.v64 = -5000000000LL;
    i32.kind = VALUE_INT32;
    i32.v32 = -7;

    struct Case {
        VMValue value;
        const char* text;
    };
    const Case cases[] = {
        {row, "{ 1,2.50,x }"},
        {grid, "{ 1,2,3 }"},
        {empty, "{  }"},
        {MakeReal(3.0), "3"},
        {MakeReal(-0.5), "-0.50"},
        {MakeReal(std::nan("")), "NaN"},
        {MakeReal(1e20), "100000000000000000000.00"},
        {MakeReal(INFINITY), "inf"},
        {i64, "-5000000000"},
        {i32, "-7"},
        {MakeUndefined(), "undefined"},
        {nullString, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ValueToString(c.value), c.text);

    // The growing buffer appends and keeps its text zero-terminated.
    ValueTextBuffer text;
    for (int i = 0; i < 50; ++i) ValueToText(&row, &text);
    EXPECT_EQ(text.position, 50 * 12);
    EXPECT_EQ(std::strlen(text.block), 600u);
    ValueTextBuffer_Free(&text);
    FreeValue(&row);
    FreeValue(&grid);
}

// A text is known as plain ASCII only while it is all ASCII and fills its tracked block, and copies
// of a value keep what is known.
TEST(VMValue, PlainAsciiTextsAreKnownOnlyWhenTheyFillTheirBlock) {
    struct Case {
        const char* text;
        size_t block; // 0: a foreign block
        int known;
    };
    const Case cases[] = {
        {"", 1, 0},
        {"abcdefghijklmnopq", 18, 17},
        {"abc", 10, -1},            // room past the text
        {"ab\xc3\xa9", 5, -1},    // a two-byte character
        {"abcdefgh\x80", 10, -1},  // a high byte past the first eight
        {"abc", 0, -1},
    };
    for (const Case& c : cases) {
        size_t length = std::strlen(c.text);
        char* block = c.block ? static_cast<char*>(QV_ALLOC(c.block, true)) : static_cast<char*>(std::malloc(16));
        std::memcpy(block, c.text, length + 1);
        String_NoteAscii(block, length);
        EXPECT_EQ(String_KnownAsciiLength(block), ExpectedKnownLength(block, c.known)) << c.text;
        if (c.block) {
            VMValue v{}, copy = MakeUndefined();
            v.kind = VALUE_STRING;
            v.str = block;
            CopyValue(&copy, &v);
            EXPECT_STREQ(copy.str, c.text);
            EXPECT_NE(copy.str, block);
            EXPECT_EQ(String_KnownAsciiLength(copy.str), ExpectedKnownLength(copy.str, c.known)) << c.text;
            FreeValue(&copy);
        }
        MemoryManager::Free(block);
    }
    // A known text copied deep over a longer one's block is no longer known there.
    VMValue wide = MakeString("a much longer text"), shortText = MakeString("abc");
    String_NoteAscii(wide.str, std::strlen(wide.str));
    ASSERT_EQ(String_KnownAsciiLength(wide.str), ExpectedKnownLength(wide.str, static_cast<int>(std::strlen(wide.str))));
    char* reused = wide.str;
    CopyValueDeep(&wide, &shortText);
    EXPECT_EQ(wide.str, reused);
    EXPECT_STREQ(wide.str, "abc");
    EXPECT_EQ(String_KnownAsciiLength(wide.str), -1);
    FreeValue(&wide);
    FreeValue(&shortText);
}

// A plain text whose own block starts a page (so its mark cannot be read back there) still passes
// what is known to a copy that can carry it.
TEST(VMValue, ACopyOfAPlainTextAtAPageStartIsKnown) {
    std::vector<char*> blocks;
    char* atPageStart = nullptr;
    for (int i = 0; i < 200000 && !atPageStart; ++i) {
        auto* block = static_cast<char*>(QV_ALLOC(4, true));
        std::memcpy(block, "abc", 4);
        if ((reinterpret_cast<uintptr_t>(block) & 4095) < 16) atPageStart = block;
        else blocks.push_back(block);
    }
    for (char* block : blocks) MemoryManager::Free(block);
    if (!atPageStart) {
        GTEST_SKIP() << "no tracked block started a page";
    }
    VMValue v{}, copy = MakeUndefined();
    v.kind = VALUE_STRING;
    v.str = atPageStart;
    CopyValue(&copy, &v);
    EXPECT_STREQ(copy.str, "abc");
    EXPECT_EQ(String_KnownAsciiLength(copy.str), ExpectedKnownLength(copy.str, 3));
    FreeValue(&copy);
    MemoryManager::Free(atPageStart);
}

TEST(VMValue, Equality) {
    VMValue s1 = MakeString("abc"), s2 = MakeString("abc"), sNull = MakeString(nullptr);
    VMValue arr;
    Fill(&arr, {MakeReal(1)});
    VMValue i1{}, i2{};
    i1.kind = i2.kind = VALUE_INT32;
    i1.v32 = i2.v32 = 4;
    VMValue a = MakeReal(0.1 + 0.2), b = MakeReal(0.3);
    EXPECT_TRUE(ValuesEqual(&a, &b));
    VMValue far = MakeReal(0.30002);
    EXPECT_FALSE(ValuesEqual(&a, &far));
    EXPECT_TRUE(ValuesEqual(&s1, &s2));
    EXPECT_FALSE(ValuesEqual(&s1, &sNull));
    EXPECT_FALSE(ValuesEqual(&arr, &arr));
    EXPECT_TRUE(ValuesEqual(&i1, &i2));
    EXPECT_FALSE(ValuesEqual(&i1, &b));
    VMValue u1 = MakeUndefined(), u2 = MakeUndefined();
    EXPECT_TRUE(ValuesEqual(&u1, &u2));
    double saved = g_ValueEpsilon;
    g_ValueEpsilon = 0.1;
    EXPECT_TRUE(ValuesEqual(&a, &far));
    g_ValueEpsilon = 0; // no tolerance: a value still equals itself, and only itself
    EXPECT_TRUE(ValuesEqual(&a, &a));
    EXPECT_FALSE(ValuesEqual(&a, &b));
    g_ValueEpsilon = saved;
    FreeValue(&s1);
    FreeValue(&s2);
    FreeValue(&arr);
}

TEST(VMValue, StoredFormRoundTripsAndRejectsBadCounts) {
    VMValue nested;
    Fill(&nested, {MakeReal(4)});
    VMValue a;
    Fill(&a, {MakeReal(1.5), MakeString("hi"), MakeString(nullptr)});
    VMValue x = MakeReal(8);
    SetValueIndexed(&a, &x, Pack(1, 1));
    SetValueIndexed(&a, &nested, Pack(2, 0));
    FreeValue(&nested);

    ByteValueWriter w;
    VMValue::Serialise(&a, &w);
    // kind 2, 3 rows; row 0 has 3 items: kind 0 + f64, kind 1 + "hi\0", kind 1 + 0x04 0x00.
    ASSERT_GE(w.bytes.size(), 12u);
    const uint8_t head[] = {2, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(w.bytes.data(), head, sizeof head));

    ByteValueReader r(w.bytes.data(), w.bytes.size());
    VMValue back{};
    ASSERT_TRUE(VMValue::Deserialise(&back, &r));
    EXPECT_EQ(r.Remaining(), 0);
    EXPECT_EQ(ValueToString(back), "{ 1.50,hi,,0,8,{ 4 } }");
    EXPECT_EQ(back.arr->owner, &back);
    EXPECT_EQ(back.arr->rows[0].items[2].str, nullptr);

    // Integer kinds keep only their kind word; the payload stays as the reader had it.
    VMValue i32{};
    i32.kind = VALUE_INT32;
    i32.v32 = 99;
    ByteValueWriter wi;
    VMValue::Serialise(&i32, &wi);
    EXPECT_EQ(wi.bytes.size(), 4u);
    VMValue into{};
    into.v32 = 5;
    ByteValueReader ri(wi.bytes.data(), wi.bytes.size());
    ASSERT_TRUE(VMValue::Deserialise(&into, &ri));
    EXPECT_EQ(VMValue_Kind(into), VALUE_INT32);
    EXPECT_EQ(into.v32, 5);

    // Cut short, or a count larger than the bytes left: refused, nothing leaks.
    int64_t blocks = MemoryManager::BlockCount();
    for (size_t cut = 0; cut < w.bytes.size(); cut += 3) {
        ByteValueReader rc(w.bytes.data(), cut);
        VMValue v{};
        EXPECT_FALSE(VMValue::Deserialise(&v, &rc)) << cut;
        EXPECT_EQ(VMValue_Kind(v), VALUE_UNDEFINED);
    }
    const uint8_t huge[] = {2, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0};
    ByteValueReader rh(huge, sizeof huge);
    VMValue v{};
    EXPECT_FALSE(VMValue::Deserialise(&v, &rh));
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);
    FreeValue(&a);
    FreeValue(&back);
}

TEST(VMValue, IndexingANonArrayIsFatal) {
    static std::string reported;
    Script_SetFatalHook([](const char* text) { reported = text; });
    VMValue r = MakeReal(1), out = MakeUndefined();
    EXPECT_FALSE(GetValueIndexed(&out, &r, 3));
    EXPECT_EQ(reported, "trying to index variable that is not an array");
    EXPECT_TRUE(GetValueIndexed(&out, &r, kNoArrayIndex));
    EXPECT_EQ(out.val, 1);
    Script_SetFatalHook(nullptr);
}
