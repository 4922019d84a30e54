/*
 * Pins down the hex text that the stack, queue, list, priority and grid structures write and read
 * back, and the separate colon-and-comma text of the map. The hex forms are little-endian bytes: a
 * type word (101, 201, 301, 501 or 601), then counts or sizes, then the cells. Because the
 * expected texts are spelled out, a layout change fails here even if Write and Read still agree
 * with each other. Written captures a structure's text and Show prints single cells, so results
 * are compared as strings. Later tests feed Read hand-made texts: the legacy cell layout, counts
 * the data cannot satisfy, and marked cells.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_text.h"
#include "ds_test_support.h"
#include "foundation/memory.h"
#include "foundation/stream.h"

namespace {

using DsTextTest = DsTest;

// Write hands back a buffer that the caller must release through MemoryManager, so the text is
// copied into a std::string first. A null buffer becomes an empty string.
template <class T> std::string Written(const T& ds) {
    char* text = nullptr;
    ds.Write(&text);
    std::string out = text ? text : "";
    MemoryManager::Free(text);
    return out;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One cell holding real 0: a four-byte kind of 0 and an eight-byte double, 12 bytes or 24 hex
// digits.
const std::string kZeroCell = "00000000"
                              "0000000000000000";

TEST_F(DsTextTest, GoldenTextsRoundTrip) {
    TestValue one(1.0), abc("abc"), half(0.5), two(2.0), a("a"), x("x"), undef, five(5.0);

    CDS_Stack stack, stackBack;
    EXPECT_EQ(Written(stack), "6500000000000000");
    stack.Push(&one);
    stack.Push(&abc);
    // Type 101 and count 2, then the cells from the bottom up: kind 0 with the double 1.0
    // (3FF0000000000000, low byte first), and kind 1 with length 3 and the bytes of "abc". Reading
    // must keep that order, or the pops below would come out reversed.
    const std::string stackText = "650000000200000000000000000000000000F03F0100000003000000616263";
    EXPECT_EQ(Written(stack), stackText);
    EXPECT_TRUE(stackBack.Read(stackText.c_str(), false));
    EXPECT_EQ(Show(stackBack.Pop()), "s:abc");
    EXPECT_EQ(Show(stackBack.Pop()), "1");

    // A queue writes every cell of its storage, also those outside head..tail.
    CDS_Queue queue, queueBack;
    queue.Enqueue(&one);
    // The words after the type are tail 1, head 0 and capacity 16. One used cell and 15 zero cells
    // fill the capacity.
    const std::string queueText = "C9000000"
                                  "01000000"
                                  "00000000"
                                  "10000000"
                                  "00000000000000000000F03F" +
                                  Repeat(kZeroCell, 15);
    EXPECT_EQ(Written(queue), queueText);
    EXPECT_TRUE(queueBack.Read(queueText.c_str(), false));
    EXPECT_EQ(Written(queueBack), queueText);

    // Undefined and marked cells are their kind word alone.
    CDS_List list, listBack;
    list.Add(&undef);
    list.Add(&x);
    list.Add(&five);
    // Sets the mark directly on the stored cell, so its kind word becomes 0x40000000 and the 5 is
    // not written.
    list.FindValue(2)->kind |= DsListFlag;
    const std::string listText = "2D010000"
                                 "03000000"
                                 "05000000"
                                 "01000000"
                                 "01000000"
                                 "78"
                                 "00000040";
    EXPECT_EQ(Written(list), listText);
    // With the mark taken off again, the cell is a plain real once more before the list is
    // destroyed.
    list.FindValue(2)->kind &= ~DsListFlag;
    EXPECT_TRUE(listBack.Read(listText.c_str(), false));
    EXPECT_EQ(Show(listBack.FindValue(0)), "undefined");
    EXPECT_EQ(Show(listBack.FindValue(1)), "s:x");

    CDS_Priority prio, prioBack;
    prio.Add(&a, &two);
    // The second argument of Add comes first in the text: real 2, then the string "a".
    const std::string prioText = "F5010000"
                                 "01000000"
                                 "00000000"
                                 "0000000000000040"
                                 "01000000"
                                 "01000000"
                                 "61";
    EXPECT_EQ(Written(prio), prioText);
    EXPECT_TRUE(prioBack.Read(prioText.c_str(), false));
    EXPECT_EQ(Written(prioBack), prioText);

    // gridBack starts at another size, so its width of 2 must come from the text.
    CDS_Grid grid(2, 1), gridBack(1, 1);
    DS_ValueOperation(kDsOpSet, grid.GetCell(0, 0), &half);
    DS_ValueOperation(kDsOpSet, grid.GetCell(1, 0), &two);
    const std::string gridText = "59020000020000000100000000000000000000000000E03F000000000000000000000040";
    EXPECT_EQ(Written(grid), gridText);
    EXPECT_TRUE(gridBack.Read(gridText.c_str(), false));
    EXPECT_EQ(gridBack.Width(), 2);
    EXPECT_EQ(Show(gridBack.GetCell(1, 0)), "2");

    // Grid cells run x outer, y inner.
    CDS_Grid tall(2, 2);
    // With x outer, the order is (0,0), (0,1), (1,0), (1,1), so the 1 must land in the second
    // cell.
    DS_ValueOperation(kDsOpSet, tall.GetCell(0, 1), &one);
    EXPECT_EQ(Written(tall), "59020000"
                             "02000000"
                             "02000000" +
                                 kZeroCell + "00000000000000000000F03F" + kZeroCell + kZeroCell);
}

// An array cell is kind 2, a row count, and for each row its length followed by that row's cells.
// Here there are two rows of length 1, the first holding real 1 and the second the string "s".
TEST_F(DsTextTest, ArrayCellsNest) {
    TestValue arr, one(1.0), s("s");
    SetValueIndexed(&arr, &one, 0);                 // [0][0] = 1
    SetValueIndexed(&arr, &s, 1 * kArrayRowStride); // [1][0] = "s"
    CDS_List list, back;
    list.Add(&arr);
    const std::string text = "2D010000"
                             "01000000"
                             "02000000"
                             "02000000"
                             "01000000"
                             "00000000000000000000F03F"
                             "01000000"
                             "01000000"
                             "01000000"
                             "73";
    EXPECT_EQ(Written(list), text);
    EXPECT_TRUE(back.Read(text.c_str(), false));
    EXPECT_EQ(Written(back), text);
    VMValue* cell = back.FindValue(0);
    ASSERT_EQ(cell->kind, VALUE_ARRAY);
    // The array must point back at the cell inside the list, not at a temporary used while
    // reading.
    EXPECT_EQ(cell->arr->owner, cell);
}

// Builds a queue text whose used range lies in the middle of a storage larger than the 16 cells of
// a new queue. Tail is written before head, so 25 precedes 20. Cells 20 to 24 hold their own index
// and the rest hold 0, which makes a shifted or compacted read visible: Dequeue has to give 20.
TEST_F(DsTextTest, QueueKeepsHeadTailAndCapacity) {
    CStream s(0);
    s.WriteInteger(201);
    s.WriteInteger(25);
    s.WriteInteger(20);
    s.WriteInteger(32);
    for (int i = 0; i < 32; ++i) {
        TestValue v(i >= 20 && i < 25 ? i : 0.0);
        DS_WriteValue(&s, &v);
    }
    char* hex = nullptr;
    s.ToHexString(&hex);
    std::string text = hex;
    MemoryManager::Free(hex);

    CDS_Queue queue;
    ASSERT_TRUE(queue.Read(text.c_str(), false));
    EXPECT_EQ(queue.m_head, 20);
    EXPECT_EQ(queue.m_tail, 25);
    EXPECT_EQ(queue.m_capacity, 32);
    EXPECT_EQ(Written(queue), text);
    EXPECT_EQ(Show(queue.Dequeue()), "20");
}

// Passing true to Read selects the legacy layout, where a cell has a kind, a double, a string
// length and the string's bytes, whichever kind it is. The first cell therefore carries an empty
// string after 1.5, and the second a zero double before "hi".
TEST_F(DsTextTest, LegacyCellsHoldARealAndAString) {
    const std::string text = "2D010000"
                             "02000000"
                             "00000000"
                             "000000000000F83F"
                             "00000000" // 1.5
                             "01000000"
                             "0000000000000000"
                             "02000000"
                             "6869" // "hi"
        ;
    CDS_List list;
    ASSERT_TRUE(list.Read(text.c_str(), true));
    EXPECT_EQ(Show(list.FindValue(0)), "1.5");
    EXPECT_EQ(Show(list.FindValue(1)), "s:hi");
}

// Read must check a text before it gives up the old contents. The structures are shared by the
// cases and hold "keep", so a rejected read that cleared or partly filled one would show up in the
// final comparison.
TEST_F(DsTextTest, RejectedTextsLeaveTheStructureAsItWas) {
    struct Case {
        const char* what;
        std::function<bool(const char*)> read;
        std::string text;
    };
    CDS_Stack stack;
    CDS_Queue queue;
    CDS_List list;
    CDS_Priority prio;
    CDS_Grid grid(1, 1);
    TestValue keep("keep");
    stack.Push(&keep);
    queue.Enqueue(&keep);
    list.Add(&keep);
    prio.Add(&keep, &keep);
    DS_ValueOperation(kDsOpSet, grid.GetCell(0, 0), &keep);
    const std::string before[] = {Written(stack), Written(queue), Written(list), Written(prio),
                                  Written(grid)};

    auto readList = [&](const char* t) { return list.Read(t, false); };
    // Counts are tested against the bytes that remain. Two legacy cells need at least 32 bytes,
    // but 16 follow. The queue with head 2 and tail 1 has both of its cells, so the order alone is
    // wrong. The grid of 65535 by 65535 has an area of 4294836225, which does not fit a signed
    // 32-bit integer and would turn negative if multiplied as one.
    Case cases[] = {
        {"stack text into a list", readList, "6500000000000000"},
        {"empty text", readList, ""},
        {"huge count", readList, "2D010000FFFFFF7F"},
        {"negative count", readList, "2D010000FFFFFFFF"},
        {"count past the data", readList, "2D01000004000000" + kZeroCell},
        {"string longer than the data", readList,
         "2D01000001000000"
         "01000000"
         "10000000"
         "61"},
        {"array rows past the data", readList,
         "2D01000001000000"
         "02000000"
         "FFFFFF7F"},
        {"array row longer than the data", readList,
         "2D01000001000000"
         "02000000"
         "01000000"
         "FFFFFF7F"},
        {"legacy cells are 16 bytes at least", [&](const char* t) { return list.Read(t, true); },
         "2D01000002000000" + kZeroCell + "00000000"},
        {"stack count", [&](const char* t) { return stack.Read(t, false); }, "65000000FFFFFF0F"},
        {"queue head past tail", [&](const char* t) { return queue.Read(t, false); },
         "C9000000"
         "01000000"
         "02000000"
         "02000000" +
             kZeroCell + kZeroCell},
        {"queue tail past capacity", [&](const char* t) { return queue.Read(t, false); },
         "C9000000"
         "05000000"
         "00000000"
         "01000000" +
             kZeroCell},
        {"priority count", [&](const char* t) { return prio.Read(t, false); },
         "F501000002000000" + kZeroCell},
        {"grid area", [&](const char* t) { return grid.Read(t, false); },
         "59020000"
         "FFFF0000"
         "FFFF0000" +
             kZeroCell},
        {"grid negative", [&](const char* t) { return grid.Read(t, false); },
         "59020000"
         "FFFFFFFF"
         "01000000"},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.read(c.text.c_str())) << c.what;
    const std::string after[] = {Written(stack), Written(queue), Written(list), Written(prio), Written(grid)};
    // The printed index names the structure that changed, from 0 for the stack to 4 for the grid.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(before[i], after[i]) << i;
}

TEST_F(DsTextTest, ReadMarkedCellDoesNotNameAnotherStructure) {
    // The list must get index 0, because a marked cell read with a zero payload would refer to
    // exactly that index.
    int victim = g_DsListPool.Insert(new CDS_List());
    ASSERT_EQ(victim, 0);
    CDS_List list;
    // A marked real, an array kind with a flag bit, and a 32-bit integer (kept, its payload zero).
    ASSERT_TRUE(list.Read("2D01000003000000"
                          "00000040"
                          "02000001"
                          "04000000",
                          false));
    EXPECT_EQ(Show(list.FindValue(0)), "undefined");
    EXPECT_EQ(Show(list.FindValue(1)), "undefined");
    EXPECT_EQ(Show(list.FindValue(2)), "kind 4");
    // Clearing releases the cells just read. Had the mark survived, this could take the list at
    // index 0 with it.
    list.Clear();
    EXPECT_TRUE(g_DsListPool.Valid(victim));
}

// An entry is "type:key:value", and commas separate entries. In the type, 1 means a string key and
// 2 a string value, so 3 means both. Strings are hex bytes. Reals are hex with the high byte first
// and trailing zero bytes dropped: 1.0 is 3FF0, and 0.0 has no digits, as in "2::616263".
TEST_F(DsTextTest, MapTextForm) {
    CDS_Map map;
    TestValue abc("abc"), one(1.0), zero(0.0), tenth(0.1);
    map.Add(&abc, &one);
    EXPECT_EQ(Written(map), "1:616263:3FF0");
    map.Clear();
    EXPECT_EQ(Written(map), "");
    map.Add(&zero, &abc);
    EXPECT_EQ(Written(map), "2::616263");
    map.Clear();
    map.Add(&tenth, &one);
    EXPECT_EQ(Written(map), "0:3FB999999999999A:3FF0");

    CDS_Map back;
    // The short real "40" is filled up with zeros to 4000000000000000, which is 2.
    EXPECT_TRUE(back.Read("1:6162:40,3:63:64"));
    TestValue ab("ab"), c("c");
    EXPECT_EQ(back.Size(), 2);
    EXPECT_EQ(Show(&back.FindValue(&ab)->value), "2");
    EXPECT_EQ(Show(&back.FindValue(&c)->value), "s:d");

    // A real of more than 16 digits takes its first eight bytes only.
    EXPECT_TRUE(back.Read("0:3FF000000000000000ABCDEF0123:4000000000000000FFFF"));
    // One entry remains from the two read before, so Read replaces the map's contents instead of
    // adding to them.
    EXPECT_EQ(back.Size(), 1);
    EXPECT_EQ(Show(&back.FindValue(&one)->value), "2");

    // Cut-off and odd texts end cleanly.
    for (const char* bad : {"1", "3:", "1:616", "0:,", ",,,", "9:zz:zz,"}) EXPECT_TRUE(back.Read(bad)) << bad;
}

} // namespace
