#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "ds_test_support.h"
#include "test_support.h"
#include "foundation/common.h"

namespace {

std::vector<std::string> Contents(CDS_List& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Size(); ++i) out.push_back(Show(list.FindValue(i)));
    return out;
}

using DsListTest = DsTest;

TEST_F(DsListTest, StackAndQueueOrderAndEmptyAnswers) {
    CDS_Stack stack;
    CDS_Queue queue;
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Top(), nullptr);
    EXPECT_EQ(queue.Dequeue(), nullptr);
    EXPECT_EQ(queue.Head(), nullptr);
    EXPECT_EQ(queue.Tail(), nullptr);

    TestValue a(1.0), b("two"), c(3.0);
    for (const VMValue* v : {(const VMValue*)&a, (const VMValue*)&b, (const VMValue*)&c}) {
        stack.Push(v);
        queue.Enqueue(v);
    }
    EXPECT_EQ(Show(stack.Top()), "3");
    EXPECT_EQ(Show(queue.Head()), "1");
    EXPECT_EQ(Show(queue.Tail()), "3");
    EXPECT_EQ(Show(stack.Pop()), "3");
    EXPECT_EQ(Show(stack.Pop()), "s:two");
    EXPECT_EQ(Show(queue.Dequeue()), "1");
    EXPECT_EQ(Show(queue.Dequeue()), "s:two");
    EXPECT_EQ(stack.Size(), 1);
    EXPECT_EQ(queue.Size(), 1);
    // A popped cell keeps its string until the next push overwrites it; nothing leaks or frees twice.
    stack.Push(&c);
    stack.Clear();
    EXPECT_TRUE(stack.Empty());
}

TEST_F(DsListTest, QueueCompactsOnSeventeenthDequeueAndKeepsOrder) {
    CDS_Queue queue;
    for (int i = 0; i < 17; ++i) {
        TestValue v(std::to_string(i).c_str());
        queue.Enqueue(&v);
    }
    for (int i = 0; i < 17; ++i) {
        VMValue* out = queue.Dequeue();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Show(out), "s:" + std::to_string(i));
    }
    EXPECT_EQ(queue.m_head, 0); // compacted: head 17 > 16 and > 17 / 2
    EXPECT_EQ(queue.m_tail, 0);
    EXPECT_TRUE(queue.Empty());

    // Compaction with live strings behind the head: each cell owns its own copy afterwards.
    for (int i = 0; i < 40; ++i) {
        TestValue v(std::to_string(i).c_str());
        queue.Enqueue(&v);
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Show(queue.Dequeue()), "s:" + std::to_string(i));
    EXPECT_EQ(queue.Size(), 20);
    CDS_Queue copy;
    copy.Copy(&queue);
    for (int i = 20; i < 40; ++i) EXPECT_EQ(Show(copy.Dequeue()), "s:" + std::to_string(i));
}

TEST_F(DsListTest, QueueCopyOfExactlyFullStorage) {
    CDS_Queue queue, copy;
    for (int i = 0; i < 16; ++i) {
        TestValue v(i);
        queue.Enqueue(&v);
    }
    EXPECT_EQ(queue.m_capacity, 16);
    copy.Copy(&queue);
    EXPECT_EQ(copy.Size(), 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(copy.Dequeue()->val, i);
}

TEST_F(DsListTest, ListSetInsertAndGrowth) {
    TestValue x(7.0), s("s");
    CDS_List fresh;
    fresh.Set(5, &x);
    EXPECT_EQ(Contents(fresh), (std::vector<std::string>{"0", "0", "0", "0", "0", "7"}));

    CDS_List used;
    for (int i = 0; i < 5; ++i) used.Add(&s);
    used.Clear();
    used.Set(5, &x);
    EXPECT_EQ(Contents(used), (std::vector<std::string>{"undefined", "undefined", "undefined", "undefined",
                                                        "undefined", "7"}));

    CDS_List list;
    list.Add(&x);
    list.Insert(1, &s); // at the count: appends
    list.Insert(3, &s); // beyond: nothing
    list.Insert(0, &s);
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"s:s", "7", "s:s"}));
    TestValue old(0.0);
    list.Set(1, &s, &old);
    EXPECT_EQ(Show(&old), "7");
    list.Delete(0);
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"s:s", "s:s"}));
    EXPECT_EQ(Show(&list.m_store.cells[2]), "0"); // the vacated cell is real 0

    CDS_List big;
    for (int i = 0; i < 128; ++i) big.Add(&x);
    EXPECT_EQ(big.m_capacity, 128);
    big.Add(&x);
    EXPECT_EQ(big.m_capacity, 144);
    for (int i = 129; i < 145; ++i) big.Add(&x);
    EXPECT_EQ(big.m_capacity, 162);
}

TEST_F(DsListTest, FarSetIsRefusedInsteadOfWrappingTheCapacity) {
    // Past what memory holds: the index is refused with a console line and the list stays as it was,
    // where the capacity once wrapped round and, later, the engine ended over the size.
    CDS_List list;
    TestValue x(1.0);
    list.Add(&x);
    std::string out = CaptureStdout([&] { list.Set(INT32_MAX - 1, &x); });
    EXPECT_NE(out.find("ds_list: not enough memory for index 2147483646"), std::string::npos) << out;
    EXPECT_EQ(list.Size(), 1);
}

TEST_F(DsListTest, SortKeepsEqualOrderAscendingAndReversesItDescending) {
    // 1 and 1 + 1e-9 are equal under the default precision but tell apart when printed.
    TestValue two(2.0), one(1.0), oneB(1.000000001);
    auto make = [&](CDS_List& l) {
        l.Add(&two);
        l.Add(&one);
        l.Add(&oneB);
    };
    CDS_List down, up;
    make(down);
    make(up);
    down.Sort(false);
    up.Sort(true);
    EXPECT_EQ(Contents(down), (std::vector<std::string>{"2", "1.0000000010000001", "1"}));
    EXPECT_EQ(Contents(up), (std::vector<std::string>{"1", "1.0000000010000001", "2"}));

    TestValue str("a");
    TestValue undef;
    CDS_List mixed;
    mixed.Add(&str);
    mixed.Add(&undef);
    mixed.Add(&two);
    mixed.Sort(true);
    EXPECT_EQ(Show(mixed.FindValue(0)), "2"); // plain reals sort before every other kind
}

TEST_F(DsListTest, ShuffleDrawsTwoIndicesPerSwapEightTimesTheCount) {
    CDS_List list;
    std::vector<int> expected;
    for (int i = 0; i < 10; ++i) {
        TestValue v(i);
        list.Add(&v);
        expected.push_back(i);
    }
    Random_SetSeed(1234);
    list.Shuffle();
    Random_SetSeed(1234);
    for (int step = 0; step < 80; ++step) {
        int i = static_cast<int>(Random_Int(10));
        int j = static_cast<int>(Random_Int(10));
        std::swap(expected[i], expected[j]);
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(list.FindValue(i)->val, expected[i]) << i;
}

TEST_F(DsListTest, ComparisonPrecisionAndKinds) {
    TestValue a(0.1), b(0.100000001), str("x"), undef;
    CDS_List list;
    list.Add(&b);
    EXPECT_EQ(list.FindIndex(&a), 0);
    DS_SetPrecision(0);
    EXPECT_EQ(list.FindIndex(&b), -1); // a tolerance of 0 makes no two reals equal
    DS_SetPrecision(-1e-8);
    EXPECT_EQ(DS_GetPrecision(), 1e-8);

    EXPECT_EQ(DS_CompareValues(&str, &a), 1);
    EXPECT_EQ(DS_CompareValues(&a, &str), -1);
    EXPECT_EQ(DS_CompareValues(&undef, &undef), 1);
    list.Add(&undef);
    EXPECT_EQ(list.FindIndex(&undef), -1);
}

TEST_F(DsListTest, ClearDestroysMarkedNestedStructures) {
    for (int i = 0; i < 4; ++i) g_DsMapPool.Insert(new CDS_Map());
    int inner = g_DsListPool.Insert(new CDS_List());
    int outer = g_DsListPool.Insert(new CDS_List());
    TestValue three(3.0), missing(99.0), innerHandle(inner);
    CDS_List* list = g_DsListPool.Get(outer);
    list->Add(&three);
    DS_Mark(list->FindValue(0), DsMapFlag, list->Holder());
    list->Add(&missing); // names no list: skipped
    DS_Mark(list->FindValue(1), DsListFlag, list->Holder());
    list->Add(&innerHandle);
    DS_Mark(list->FindValue(2), DsListFlag, list->Holder());
    list->Clear();
    EXPECT_FALSE(g_DsMapPool.Valid(3));
    EXPECT_TRUE(g_DsMapPool.Valid(2));
    EXPECT_FALSE(g_DsListPool.Valid(inner));
    EXPECT_TRUE(g_DsListPool.Valid(outer));

    // A list that names itself, and two lists naming each other, go without touching freed memory.
    TestValue self(outer);
    list->Add(&self);
    DS_Mark(list->FindValue(0), DsListFlag, list->Holder());
    list->Clear();
    EXPECT_TRUE(g_DsListPool.Valid(outer));
    int other = g_DsListPool.Insert(new CDS_List());
    TestValue otherHandle(other);
    list->Add(&otherHandle);
    DS_Mark(list->FindValue(0), DsListFlag, list->Holder());
    g_DsListPool.Get(other)->Add(&self);
    DS_Mark(g_DsListPool.Get(other)->FindValue(0), DsListFlag, g_DsListPool.Get(other)->Holder());
    EXPECT_TRUE(g_DsListPool.Destroy(outer));
    EXPECT_FALSE(g_DsListPool.Valid(other));
}

// A mark or a kept identity names one structure, not its slot: destroyed, it is empty even once another
// structure takes the slot, also after the tables were freed. A slot whose generation reaches the end
// is never taken again, so generations never come round.
TEST_F(DsListTest, MarksAndIdentitiesNameOneStructureNotItsSlot) {
    int inner = g_DsListPool.Insert(new CDS_List());
    CDS_List outer;
    TestValue handle(inner);
    outer.Add(&handle);
    DS_Mark(outer.FindValue(0), DsListFlag, outer.Holder());
    EXPECT_EQ(DS_MarkedList(*outer.FindValue(0)), g_DsListPool.Get(inner));
    EXPECT_EQ(g_DsListPool.Get(inner)->m_nest.holds, 1u);
    const DsRef kept = g_DsListPool.Ref(inner);
    g_DsListPool.Destroy(inner);
    ASSERT_EQ(g_DsListPool.Insert(new CDS_List()), inner);
    EXPECT_EQ(DS_MarkedList(*outer.FindValue(0)), nullptr);
    EXPECT_EQ(g_DsListPool.Get(kept), nullptr);
    EXPECT_FALSE(g_DsListPool.Destroy(kept));
    outer.Clear();
    EXPECT_TRUE(g_DsListPool.Valid(inner));

    const DsRef beforeReset = g_DsListPool.Ref(inner);
    DsPools_FreeAll();
    ASSERT_EQ(g_DsListPool.Insert(new CDS_List()), inner);
    EXPECT_EQ(g_DsListPool.Get(beforeReset), nullptr);

    g_DsListPool.generations[inner] = kDsRetiredGeneration - 1;
    outer.Add(&handle);
    DS_Mark(outer.FindValue(0), DsListFlag, outer.Holder());
    g_DsListPool.Destroy(inner);
    EXPECT_NE(g_DsListPool.Insert(new CDS_List()), inner);
    EXPECT_EQ(DS_MarkedList(*outer.FindValue(0)), nullptr);
    outer.Clear();
}

TEST_F(DsListTest, SelfCopyIsANoOp) {
    TestValue s("kept");
    CDS_List list;
    list.Add(&s);
    list.Copy(&list);
    CDS_Stack stack;
    stack.Push(&s);
    stack.Copy(&stack);
    CDS_Queue queue;
    queue.Enqueue(&s);
    queue.Copy(&queue);
    CDS_Priority prio;
    prio.Add(&s, &s);
    prio.Copy(&prio);
    EXPECT_EQ(Show(list.FindValue(0)), "s:kept");
    EXPECT_EQ(Show(stack.Top()), "s:kept");
    EXPECT_EQ(Show(queue.Head()), "s:kept");
    EXPECT_EQ(Show(prio.FindMin()), "s:kept");

    CDS_List copy;
    copy.Copy(&list);
    EXPECT_EQ(Show(copy.FindValue(0)), "s:kept");
    copy.Copy(nullptr);
    EXPECT_TRUE(copy.Empty());
}

TEST_F(DsListTest, PriorityMinMaxTiesAndDeletion) {
    CDS_Priority prio;
    TestValue out(5.0);
    prio.DeleteMin(&out);
    EXPECT_EQ(Show(&out), "0");

    const char* names[] = {"a", "b", "c", "d"};
    double priorities[] = {3, 1, 5, 1};
    for (int i = 0; i < 4; ++i) {
        TestValue v(names[i]), p(priorities[i]);
        prio.Add(&v, &p);
    }
    EXPECT_EQ(Show(prio.FindMin()), "s:b"); // ties keep the earliest entry
    EXPECT_EQ(Show(prio.FindMax()), "s:c");
    TestValue c("c"), nine(9.0), a("a");
    prio.ChangePriority(&c, &nine);
    EXPECT_EQ(Show(prio.FindPriority(&c)), "9");
    prio.DeleteMin(&out); // b goes, d moves into its slot
    EXPECT_EQ(Show(&out), "s:b");
    prio.DeleteMax(&out);
    EXPECT_EQ(Show(&out), "s:c");
    EXPECT_EQ(prio.Size(), 2);

    // Deleting the last entry by value must not copy it onto itself.
    TestValue d("d");
    prio.DeleteValue(&d);
    EXPECT_EQ(prio.Size(), 1);
    EXPECT_EQ(Show(prio.FindMin()), "s:a");
    prio.DeleteValue(&a);
    EXPECT_TRUE(prio.Empty());
    EXPECT_EQ(prio.FindMin(), nullptr);
}

TEST_F(DsListTest, PoolReusesFirstEmptySlotAndGrowsBySixteen) {
    for (int i = 0; i < 17; ++i) EXPECT_EQ(g_DsListPool.Insert(new CDS_List()), i);
    EXPECT_EQ(g_DsListPool.capacity, 32);
    EXPECT_TRUE(g_DsListPool.Destroy(0));
    EXPECT_FALSE(g_DsListPool.Destroy(0));
    EXPECT_EQ(AllocDsListSlot(), 0);
    EXPECT_EQ(AllocDsListSlot(), 0); // still free until something is stored
    EXPECT_EQ(CreateDsStack(), 0);   // every kind has its own table
    EXPECT_EQ(g_DsListPool.count, 17);
}

} // namespace
