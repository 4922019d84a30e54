/*
 * Exercises CDS_Map through direct calls and through handles in g_DsMapPool, and ends with a short
 * run of queue calls. Keys and ValueOf turn a map into text, so expectations compare order and
 * content as strings; Show gives strings an "s:" prefix that numbers lack. The main contract is
 * iteration order: by masked key hash first, then by insertion age within a bucket. Ownership is
 * the other: a marked value ties a pool structure to the map holding it, and clearing that map
 * destroys the structure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "ds_test_support.h"
#include "foundation/digest.h"

namespace {

using DsMapTest = DsTest;

// Each key returned is passed back to FindNext to get its successor, and null ends the walk, so an
// empty map gives an empty vector.
std::vector<std::string> Keys(const CDS_Map& map) {
    std::vector<std::string> keys;
    for (VMValue* k = map.FindFirst(); k; k = map.FindNext(k)) keys.push_back(Show(k));
    return keys;
}

// The "absent" answer cannot be confused with a stored string of that text, which Show would print
// as "s:absent".
std::string ValueOf(const CDS_Map& map, const VMValue& key) {
    DsMapEntry* e = map.FindValue(&key);
    return e ? Show(&e->value) : "absent";
}

TEST_F(DsMapTest, AddSetReplaceDelete) {
    CDS_Map map;
    TestValue k("k"), one(1.0), two(2.0), old;
    EXPECT_TRUE(map.Add(&k, &one));
    EXPECT_FALSE(map.Add(&k, &two));
    EXPECT_EQ(ValueOf(map, k), "1");
    // The third argument receives the value being overwritten, here 1, before 2 takes its place.
    map.Set(&k, &two, &old);
    EXPECT_EQ(Show(&old), "1");
    EXPECT_EQ(ValueOf(map, k), "2");
    TestValue other("other");
    EXPECT_FALSE(map.Replace(&other, &one)); // absent: added, answers false
    EXPECT_TRUE(map.Replace(&other, &two));
    EXPECT_EQ(map.Size(), 2);
    EXPECT_TRUE(map.Delete(&k));
    EXPECT_FALSE(map.Delete(&k));
    EXPECT_FALSE(map.Exists(&k));
    EXPECT_EQ(map.Size(), 1);

    // The real 1 and the string "1" are different keys, so the second Add must not be refused as a
    // duplicate.
    TestValue realOne(1.0), textOne("1");
    map.Add(&realOne, &one);
    map.Add(&textOne, &two);
    EXPECT_EQ(ValueOf(map, realOne), "1");
    EXPECT_EQ(ValueOf(map, textOne), "2");
}

TEST_F(DsMapTest, KeysWithTheSameCrcStayApart) {
    // The whole test rests on this collision, so it asserts: with unequal hashes the steps below
    // would pass without exercising a shared bucket.
    ASSERT_EQ(Crc32_String("plumless"), Crc32_String("buckeroo"));
    CDS_Map map;
    TestValue p("plumless"), b("buckeroo"), one(1.0), two(2.0), three(3.0);
    map.Set(&p, &one);
    map.Set(&b, &two);
    map.Set(&b, &three);
    EXPECT_EQ(map.Size(), 2);
    EXPECT_EQ(ValueOf(map, p), "1");
    EXPECT_EQ(ValueOf(map, b), "3");
    EXPECT_TRUE(map.Delete(&b));
    EXPECT_EQ(ValueOf(map, p), "1");
    EXPECT_EQ(ValueOf(map, b), "absent");
    // Adding buckeroo again puts it behind plumless, so the next delete removes the head of the
    // chain and must leave the entry after it reachable.
    map.Set(&b, &two);
    EXPECT_TRUE(map.Delete(&p)); // the first of the two in its bucket
    EXPECT_EQ(Keys(map), (std::vector<std::string>{"s:buckeroo"}));
}

TEST_F(DsMapTest, IterationFollowsCrcBuckets) {
    int handle = CreateDsMap({{"id", 4, nullptr}, {"status", 1, nullptr}, {"error", 0, nullptr}});
    CDS_Map* map = g_DsMapPool.Get(handle);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Keys(*map), (std::vector<std::string>{"s:error", "s:id", "s:status"}));
    TestValue e("error"), id("id"), status("status");
    // 4095 is the default bucket count of 4096 less one. Inserted as id, status, error, the keys
    // come out as error (910), id (2223), status (2787).
    EXPECT_EQ(DsMap_KeyHash(&e) & 4095, 910u);
    EXPECT_EQ(DsMap_KeyHash(&id) & 4095, 2223u);
    EXPECT_EQ(DsMap_KeyHash(&status) & 4095, 2787u);
    EXPECT_EQ(Show(map->FindLast()), "s:status");
    EXPECT_EQ(map->FindNext(&status), nullptr);
    EXPECT_EQ(map->FindPrevious(&e), nullptr);
    EXPECT_EQ(Show(map->FindPrevious(&status)), "s:id");
    TestValue absent("absent");
    EXPECT_EQ(map->FindNext(&absent), nullptr);
    EXPECT_EQ(map->FindPrevious(&absent), nullptr);

    // A smaller table orders the same keys by other buckets; every entry survives the copy.
    CDS_Map small;
    // Masked with 15, the same hashes give status 3, error 14 and id 15, a different order from
    // the source map's, so the checks below look at the count and a value and not at the sequence.
    small.InitSized(16);
    small.Copy(map);
    std::vector<std::string> keys = Keys(small);
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(ValueOf(small, id), "4");
    DsMap_Destroy(handle);
    EXPECT_FALSE(g_DsMapPool.Valid(handle));
}

// The table in memory grows with the entries, but the order stays the one of the full bucket count:
// bucket by bucket, each bucket oldest first. Checked against that rule through growth, deletes and
// re-adds, for the default count and for one that is not a power of two.
TEST_F(DsMapTest, OrderIsTheBucketCountsWhateverTheTableHolds) {
    for (int buckets : {4096, 100}) {
        CDS_Map map;
        if (buckets != 4096) map.InitSized(buckets);
        struct Kept {
            std::string key;
            uint32_t bucket;
            int age;
        };
        std::vector<Kept> model;
        int age = 0;
        auto add = [&](const std::string& k) {
            TestValue key(k.c_str()), one(1.0);
            if (!map.Add(&key, &one)) return;
            // The bucket is a bit mask, not a remainder. For 100 the mask is 99 (binary 1100011),
            // so only 16 buckets can occur: 0-3, 32-35, 64-67 and 96-99. Changing this to a modulo
            // would break the expected order for that count.
            model.push_back({"s:" + k, DsMap_KeyHash(&key) & static_cast<uint32_t>(buckets - 1), age++});
        };
        // 10007 is prime, so the 3000 values of i give 3000 distinct keys in scattered numeric
        // order.
        for (int i = 0; i < 3000; ++i) add("key" + std::to_string(i * 7919 % 10007));
        // Deletes 1000 keys and adds back the 500 with odd i, leaving 2500. A key added back gets
        // a new age, so it sorts last in its bucket.
        for (int i = 0; i < 3000; i += 3) {
            std::string k = "key" + std::to_string(i * 7919 % 10007);
            TestValue key(k.c_str());
            ASSERT_TRUE(map.Delete(&key));
            std::erase_if(model, [&](const Kept& m) { return m.key == "s:" + k; });
            if (i % 2) add(k); // back behind the others of its bucket
        }
        std::stable_sort(model.begin(), model.end(), [](const Kept& a, const Kept& b) {
            return a.bucket != b.bucket ? a.bucket < b.bucket : a.age < b.age;
        });
        std::vector<std::string> expected;
        for (const Kept& m : model) expected.push_back(m.key);
        EXPECT_EQ(Keys(map), expected) << buckets;
        std::vector<std::string> backwards;
        // Walking back from the last key must give the exact reverse, which checks FindPrevious
        // across bucket borders as well as inside chains.
        for (VMValue* k = map.FindLast(); k; k = map.FindPrevious(k)) backwards.push_back(Show(k));
        EXPECT_EQ(std::vector<std::string>(backwards.rbegin(), backwards.rend()), expected) << buckets;
        EXPECT_EQ(map.BucketCount(), buckets);
    }
}

TEST_F(DsMapTest, CreateDsMapKeepsTheFirstValueOfAKey) {
    // A non-null text makes a string value and a null one leaves the number, so the surviving
    // first entry reads "s:text", not 5.
    int handle = CreateDsMap({{"k", 0, "text"}, {"k", 5, nullptr}});
    CDS_Map* map = g_DsMapPool.Get(handle);
    TestValue k("k");
    EXPECT_EQ(map->Size(), 1);
    EXPECT_EQ(ValueOf(*map, k), "s:text");
}

TEST_F(DsMapTest, MapsAreGivenHandlesOnTheMainThreadOnly) {
    // A worker builds its map; the main thread stores it.
    CDS_Map* built = nullptr;
    std::thread worker([&] {
        built = new CDS_Map();
        built->AddKeyValue("Content-Type", 0, "text/plain");
    });
    // The join comes before the insert, so the main thread sees a finished map and no other thread
    // touches it.
    worker.join();
    int handle = g_DsMapPool.Insert(built);
    EXPECT_EQ(g_DsMapPool.Get(handle)->Size(), 1);
    // The death check runs its statement in a child process, so the abort does not end this test
    // run.
    EXPECT_DEATH(std::thread([] { CreateDsMap({{"id", 1, nullptr}}); }).join(), "off the main thread");
}

TEST_F(DsMapTest, ClearDestroysMarkedListsButCopyDoesNot) {
    // Three inserts make handle 2 a live list, the number stored in the map below.
    for (int i = 0; i < 3; ++i) g_DsListPool.Insert(new CDS_List());
    CDS_Map map, copy;
    TestValue key("list"), handle(2.0);
    map.Add(&key, &handle);
    // The mark goes on the value inside the map, not on the local handle, so the entry has to be
    // added first.
    DS_Mark(&map.FindValue(&key)->value, DsListFlag, map.Holder());
    copy.Copy(&map);
    copy.Copy(&copy);
    EXPECT_EQ(copy.Size(), 1);
    copy.Copy(nullptr);
    EXPECT_TRUE(g_DsListPool.Valid(2));
    map.Clear();
    EXPECT_FALSE(g_DsListPool.Valid(2));
    EXPECT_TRUE(map.Empty());

    // A map naming itself survives its own clear.
    int self = g_DsMapPool.Insert(new CDS_Map());
    TestValue selfHandle(self);
    g_DsMapPool.Get(self)->Add(&key, &selfHandle);
    // Destroying what this mark names would free the very map whose Clear is running.
    DS_Mark(&g_DsMapPool.Get(self)->FindValue(&key)->value, DsMapFlag, g_DsMapPool.Get(self)->Holder());
    g_DsMapPool.Get(self)->Clear();
    EXPECT_TRUE(g_DsMapPool.Valid(self));
}

TEST_F(DsMapTest, QueueHandleFunctions) {
    int q = DsQueue_Create();
    DsQueueItem items[] = {{1, nullptr}, {0, "two"}};
    DsQueue_EnqueueValues(q, 2, items);
    DsQueue_EnqueueValues(-1, 2, items);
    EXPECT_EQ(DsQueue_Size(q), 2);
    EXPECT_EQ(DsQueue_Size(-1), 0);
    TestValue out;
    DsQueue_Dequeue(q, &out);
    EXPECT_EQ(Show(&out), "1");
    DsQueue_Dequeue(q, &out);
    EXPECT_EQ(Show(&out), "s:two");
    // Dequeuing from an empty queue overwrites out with 0 instead of leaving the earlier "two" in
    // it.
    DsQueue_Dequeue(q, &out);
    EXPECT_EQ(Show(&out), "0");
    DsQueue_EnqueueValues(q, 1, items);
    DsQueue_Clear(q);
    EXPECT_EQ(DsQueue_Size(q), 0);
}

} // namespace
