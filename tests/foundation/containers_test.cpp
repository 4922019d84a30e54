/*
 * Checks the hash, list, linked list and counted array templates, then the ordered construction
 * and teardown of global tables. Two questions run through the tests: in what order elements come
 * back, and who disposes of them. Disposal is observed by counting destructor runs through Tracked
 * and by comparing MemoryManager's block count before and after, so containers are put in inner
 * scopes where their own destruction must be part of the result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/global_tables.h"
#include "foundation/common.h"
#include "foundation/containers.h"
#include "foundation/memory.h"

namespace {

// Counts its destructions, so tests see which elements a container deleted.
struct Tracked {
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() { ++*deaths; }
    // Points at a counter in the test, which must outlive each Tracked object.
    int* deaths;
};

// Only the addresses matter: they act as distinct values that no container may delete or free.
int g_value[8];

} // namespace

TEST(Hash, DuplicateKeysFindTheFirstAndDeleteOneAtATime) {
    Hash<int> hash(16);
    hash.Insert(5, &g_value[0]);
    hash.Insert(5, &g_value[1]);
    EXPECT_EQ(hash.Find(5), &g_value[0]);
    // The keep mode is required here because the values are static ints.
    EXPECT_TRUE(hash.Delete(5, kHashKeepValue));
    EXPECT_EQ(hash.Find(5), &g_value[1]);
    EXPECT_TRUE(hash.Delete(5, kHashKeepValue));
    EXPECT_FALSE(hash.Delete(5, kHashKeepValue));
    EXPECT_EQ(hash.Find(5), nullptr);
    EXPECT_EQ(hash.Count(), 0);
}

TEST(Hash, IteratesBucketsInOrderAndEachBucketInInsertionOrder) {
    Hash<int> hash(8);
    // With 8 buckets, keys 11 and 3 both fall in bucket 3. The walk gives bucket 1, then 11 before
    // 3 by insertion, then bucket 6.
    hash.Insert(3 + 8, &g_value[0]); // shares bucket 3 with key 3, inserted first
    hash.Insert(6, &g_value[1]);
    hash.Insert(3, &g_value[2]);
    hash.Insert(1, &g_value[3]);
    std::vector<int> keys;
    HashIterator<int> it(&hash);
    for (; !it.Done(); it.Next()) keys.push_back(it.Key());
    EXPECT_EQ(keys, (std::vector<int>{1, 11, 3, 6}));
    // Past the end the iterator stays usable and answers -1 or null.
    EXPECT_EQ(it.Index(), -1);
    EXPECT_EQ(it.Value(), nullptr);
    EXPECT_EQ(it.Next(), nullptr);

    Hash<int> empty(4);
    HashIterator<int> none(&empty);
    EXPECT_TRUE(none.Done());
    EXPECT_EQ(none.Index(), -1);
}

TEST(Hash, RehashKeepsEveryNodeAndTheOrderOfRepeatedKeys) {
    // Two buckets for nine nodes force long chains, so the move to 16 buckets has to split them
    // without losing a node.
    Hash<int> hash(2);
    for (int k = 0; k < 8; ++k) hash.Insert(k * 3, &g_value[k]);
    hash.Insert(9, &g_value[0]); // a second node of key 9, behind the first
    hash.Rehash(16);
    EXPECT_EQ(hash.BucketCount(), 16);
    EXPECT_EQ(hash.Count(), 9);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(hash.Find(k * 3), &g_value[k]) << k;
    // This removes the first node of key 9, the one holding g_value[3], and so uncovers the second
    // behind it.
    EXPECT_TRUE(hash.Delete(9, kHashKeepValue));
    EXPECT_EQ(hash.Find(9), &g_value[0]);
    std::vector<int> keys;
    for (HashIterator<int> it(&hash); !it.Done(); it.Next()) keys.push_back(it.Key());
    // The order follows the key modulo 16: 18 lands in bucket 2, before 3, and 21 in bucket 5,
    // before 6. Key 9 appears once because one of its two nodes was deleted above.
    EXPECT_EQ(keys, (std::vector<int>{0, 18, 3, 21, 6, 9, 12, 15}));
}

TEST(Hash, FreeModesDisposeOfValuesAndReleaseEveryBlock) {
    // Taken before the inner scope and compared after it, so the hashes' own storage must be gone
    // too.
    int64_t blocks = MemoryManager::BlockCount();
    int deaths = 0;
    {
        Hash<Tracked> objects(4);
        for (int k = 0; k < 6; ++k) objects.Insert(k, new Tracked(&deaths));
        EXPECT_TRUE(objects.Delete(2, kHashDeleteValue));
        EXPECT_EQ(deaths, 1);
        objects.Clear(kHashDeleteValue);
        // One object died in Delete and the other five in Clear.
        EXPECT_EQ(deaths, 6);
        EXPECT_EQ(objects.Count(), 0);
        EXPECT_EQ(objects.Find(0), nullptr);

        Hash<char> texts(4);
        // These strings are MemoryManager blocks, so they are released with the free mode and not
        // the delete mode.
        texts.Insert(1, QV_STRDUP("one"));
        texts.Insert(2, QV_STRDUP("two"));
        EXPECT_TRUE(texts.Delete(1, kHashFreeValue));
        texts.Clear(kHashFreeValue);
    }
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);
}

TEST(List, AddKeepsItemsUniqueAndDoublesWhenFull) {
    List<int> list;
    EXPECT_EQ(list.Capacity(), 32);
    std::vector<int> items(40);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(list.Add(&items[i]), i);
    // Adding an item already present returns its existing index, 7, and leaves the count alone.
    // The 33rd distinct item then doubles the capacity from 32 to 64.
    EXPECT_EQ(list.Add(&items[7]), 7);
    EXPECT_EQ(list.Count(), 32);
    EXPECT_EQ(list.Add(&items[32]), 32);
    EXPECT_EQ(list.Capacity(), 64);
    EXPECT_EQ(list.Get(32), &items[32]);
    EXPECT_EQ(list.Get(0), &items[0]);
}

TEST(LinkedLists, AppendAtTheTailAndAnswerNullPastTheEnd) {
    SLinkedList<int> list;
    auto* a = list.Add(&g_value[0]);
    auto* b = list.Add(&g_value[1]);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.First(), a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->prev, a);
    // Removing the head makes b the first node, and its prev link must be cleared or it would
    // point at the removed node.
    list.Remove(a);
    EXPECT_EQ(list.First(), b);
    EXPECT_EQ(b->prev, nullptr);

    TStringList texts;
    const char* first = "first";
    texts.Add(first);
    texts.Add("second");
    EXPECT_EQ(texts.Get(0), first); // kept, not copied
    EXPECT_STREQ(texts.Get(1), "second");
    EXPECT_EQ(texts.Get(2), nullptr);
    EXPECT_EQ(texts.Get(-1), nullptr);
}

TEST(CountedArrays, ShrinkingKeepsTheTailAndEmptyingReleasesOnlyTheLength) {
    int deaths = 0;
    // Shrinking from 10 to 5 neither moves the block nor deletes elements 5 to 9, and emptying
    // deletes just the five still within the length. The test keeps the other five pointers here
    // and deletes them itself at the end.
    Tracked* tail[5];
    {
        cARRAY_CLASS<Tracked> owned;
        owned.SetLength(10);
        for (int i = 0; i < 10; ++i) owned[i] = new Tracked(&deaths);
        for (int i = 0; i < 5; ++i) tail[i] = owned[5 + i];
        Tracked** block = owned.Data();
        owned.SetLength(5);
        EXPECT_EQ(owned.Data(), block);
        EXPECT_EQ(owned.Length(), 5);
        // Index 9 is beyond the length now, so it is read through the saved block pointer.
        EXPECT_EQ(block[9], tail[4]);
        owned.SetLength(0);
        EXPECT_EQ(deaths, 5);
        EXPECT_EQ(owned.Data(), nullptr);
        EXPECT_EQ(owned.Length(), 0);
    }
    for (Tracked* t : tail) delete t;

    cARRAY_STRUCTURE<int> values;
    values.SetLength(2);
    values[1] = 7;
    // Growing keeps the old elements and sets the new ones to zero.
    values.SetLength(6);
    EXPECT_EQ(values[1], 7);
    EXPECT_EQ(values[5], 0);

    deaths = 0;
    // This object is on the stack, so an array that deleted its elements would break here.
    Tracked borrowed(&deaths);
    cARRAY_CLASS_NO_DELETE<Tracked> refs;
    refs.SetLength(1);
    refs[0] = &borrowed;
    refs.SetLength(0);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(refs.Data(), nullptr);
}

TEST(CountedArrays, MemoryArrayFreesOnlyTrackedBlocks) {
    int64_t blocks = MemoryManager::BlockCount();
    std::vector<char> foreign(64, 0); // zeros in front of the pointer: no guard words
    cARRAY_MEMORY<char> memory;
    memory.SetLength(3);
    memory[0] = QV_STRDUP("tracked");
    // An offset of 32 leaves bytes of the same vector in front of the pointer, so a look at the
    // words before it stays inside the allocation. The vector frees this memory itself.
    memory[1] = foreign.data() + 32;
    memory[2] = nullptr;
    memory.SetLength(0);
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);
    EXPECT_EQ(memory.Length(), 0);
}

namespace {
std::string g_trace;
void Build1() { g_trace += "+1"; }
void Build3() { g_trace += "+3"; }
void Drop1() { g_trace += "-1"; }
void Drop2() { g_trace += "-2"; }
void Drop3() { g_trace += "-3"; }
} // namespace

TEST(GlobalTables, BuildInOrderAndTearDownInReverse) {
    // The second entry has no construct function. It still counts as built, so its teardown runs
    // in its place between 3 and 1.
    const GlobalTable tables[] = {
        {1, "one", &Build1, &Drop1}, {2, "two", nullptr, &Drop2}, {3, "three", &Build3, &Drop3}};
    g_trace.clear();
    int built = GlobalTables_Construct(tables, 3);
    GlobalTables_TearDown(tables, built);
    EXPECT_EQ(g_trace, "+1+3-3-2-1");
}

TEST(GlobalTables, TheRandomGeneratorIsSeededWithZeroBeforeMain) {
    // A fresh process shows the state the entry would find.
    EXPECT_EXIT(std::exit(Random_GetSeed() == 0 && Random_Next() == 0x27c5f82du ? 0 : 1),
                testing::ExitedWithCode(0), "");
    int count = 0;
    const GlobalTable* list = GlobalTables_List(&count);
    // Stops the test on a different count, before the list is indexed.
    ASSERT_EQ(count, 20);
    EXPECT_EQ(list[1].order, 2);
    EXPECT_NE(list[1].construct, nullptr);
}
