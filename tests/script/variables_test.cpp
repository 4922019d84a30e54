#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "foundation/console.h"
#include "script/variables.h"
#include "test_support.h"

namespace {

// Expects the read to succeed, so with the unset-read error option on, an absent variable fails
// the calling test here. The number is taken out before the value is freed.
double Read(CVariableList& list, int id, int index = kNoArrayIndex) {
    VMValue out = MakeUndefined();
    EXPECT_TRUE(list.Get(id, index, &out));
    double d = out.val;
    FreeValue(&out);
    return d;
}

void SetReal(CVariableList& list, int id, double d, int index = kNoArrayIndex) {
    VMValue v = MakeReal(d);
    list.Set(id, index, &v);
}

// Instances are opaque to variable access: tests hand it their own records.
struct FakeInstance {
    CVariableList vars;
    // Compared with the object index when a selector names an object rather than the whole room.
    int object;
};
// Borrowed pointers to records on a test's stack. The test must empty this before those records go
// out of scope.
std::vector<FakeInstance*> g_room;

// The result is an opaque handle. Only the callbacks installed below, which cast it back to
// FakeInstance, may look inside it.
CInstance* AsInstance(FakeInstance* f) { return reinterpret_cast<CInstance*>(f); }

void InstallFakeRoom() {
    VariableInstanceAccess access;
    access.variablesOf = [](CInstance* i) { return &reinterpret_cast<FakeInstance*>(i)->vars; };
    // No id finds an instance in the fake room, so a selector that is an instance id finds
    // nothing.
    access.findById = [](int) -> CInstance* { return nullptr; };
    // Visits in g_room order and stops as soon as the visitor returns false, which lets a caller
    // take just the first match. List kinds other than these two visit nothing.
    access.forEach = [](InstanceListKind list, int object, const std::function<bool(CInstance*)>& visit) {
        if (list != INSTANCES_ROOM_ACTIVE && list != INSTANCES_OF_OBJECT) return;
        for (FakeInstance* f : g_room)
            if ((list == INSTANCES_ROOM_ACTIVE || f->object == object) && !visit(AsInstance(f))) return;
    };
    Variable_SetInstanceAccess(access);
}

} // namespace

TEST(VariableList, BucketsShareAndNodesAreRecycled) {
    CVariableList list;
    // 100005 and 100069 differ by 64, so both fall in bucket 37 (100005 mod 64), while 100006
    // falls in bucket 38. The newer 100069 therefore comes before 100005, and 100006 comes last.
    SetReal(list, 100005, 1);
    SetReal(list, 100069, 2);
    SetReal(list, 100006, 3);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(Read(list, 100005), 1);
    EXPECT_EQ(Read(list, 100069), 2);
    std::vector<int> order;
    list.ForEach([&](const VariableNode* n) { order.push_back(n->id); });
    EXPECT_EQ(order, (std::vector<int>{100069, 100005, 100006}));

    // Taken while the three nodes are in use, so clearing must raise the free count by exactly 3.
    // The next variable, in a different list, takes one back and leaves 2.
    int freeBefore = Variable_FreeNodeCount();
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(Variable_FreeNodeCount(), freeBefore + 3);
    CVariableList other;
    SetReal(other, 100001, 4);
    EXPECT_EQ(Variable_FreeNodeCount(), freeBefore + 2);
}

TEST(VariableList, UnsetVariablesAndArrayElements) {
    struct Case {
        bool errorOption;
        double value;
        bool answer;
    };
    // An unset read normally succeeds with 0. With the error option on it returns false but still
    // fills the output, with 12345678.9.
    for (const Case& c : {Case{false, 0, true}, Case{true, 12345678.9, false}}) {
        Variable_SetUnsetReadError(c.errorOption);
        CVariableList list;
        // Starting from a string shows that an unset read replaces both the kind and the contents
        // of the output.
        VMValue out = MakeString("old");
        EXPECT_EQ(list.Get(100123, kNoArrayIndex, &out), c.answer);
        EXPECT_EQ(VMValue_Kind(out), VALUE_REAL);
        EXPECT_EQ(out.val, c.value);
    }
    // The option outlives the loop, and the array reads below rely on its normal setting.
    Variable_SetUnsetReadError(false);

    CVariableList list;
    // Writing element 2 of a new variable makes one row of length 3, so element 1 exists and reads
    // 0 although nothing was written to it.
    SetReal(list, 100200, 7, 2);
    VariableNode* node = list.Find(100200);
    ASSERT_EQ(VMValue_Kind(node->value), VALUE_ARRAY);
    EXPECT_EQ(node->value.arr->rowCount, 1);
    EXPECT_EQ(node->value.arr->rows[0].length, 3);
    EXPECT_EQ(Read(list, 100200, 1), 0);
    EXPECT_EQ(Read(list, 100200, 2), 7);

    // Copies clone arrays rather than share them.
    CVariableList copy;
    copy.CopyFrom(list);
    VariableNode* copied = copy.Find(100200);
    EXPECT_NE(copied->value.arr, node->value.arr);
    // An array records the value slot that holds it, so a clone must point at the copy's node and
    // not at the source's.
    EXPECT_EQ(copied->value.arr->owner, &copied->value);
    SetReal(copy, 100200, 9, 2);
    EXPECT_EQ(Read(list, 100200, 2), 7);
}

TEST(VariableList, SaveLoadDumpAndUnknownNames) {
    int a = Code_Variable_AddName("vt_saved_a");
    int b = Code_Variable_AddName("vt_saved_b");
    CVariableList list;
    SetReal(list, a, 1);
    VMValue hi = MakeString("hi");
    list.Set(b, kNoArrayIndex, &hi);
    FreeValue(&hi);
    // Saving this entry works, but loading cannot match it to a name. It is dropped with a
    // warning, the load still succeeds, and 2 of the 3 variables arrive.
    SetReal(list, b + 1000000, 5); // an id without a name

    ByteValueWriter w;
    list.Save(&w);
    CVariableList loaded;
    // An earlier value in the target, which must give way to the saved 1.
    SetReal(loaded, a, 99);
    ByteValueReader r(w.bytes.data(), w.bytes.size());
    bool ok = false;
    std::string out = CaptureStdout([&] { ok = loaded.Load(&r); });
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("WARNING: Load game failed to find variable \"<unknown variable>\"\n"),
              std::string::npos);
    EXPECT_EQ(loaded.Count(), 2);
    EXPECT_EQ(Read(loaded, a), 1);
    EXPECT_STREQ(loaded.Find(b)->value.str, "hi");

    TErrStreamConsole dump;
    SetReal(loaded, a, 2.5);
    // Indexing a variable that holds the real 2.5 turns it into an array. The old number is not
    // kept as element 0, so the dump shows 0 and then 3.
    SetReal(loaded, a, 3, 1);
    loaded.Dump(&dump);
    std::string lineA = "vt_saved_a(" + std::to_string(a) + ") = { { 0 ,3},   }\n";
    std::string lineB = "vt_saved_b(" + std::to_string(b) + ") = \"hi\"\n";
    // A dump follows bucket order, and the ids depend on how many names earlier tests added. If a
    // ends in bucket 63 and b is the next id, b is in bucket 0 and its line comes first.
    EXPECT_EQ(std::string(dump.Text()), (a & 63) < (b & 63) ? lineA + lineB : lineB + lineA);

    // Stored data cut short or claiming too many variables is refused.
    for (size_t cut : {size_t(2), size_t(9), w.bytes.size() - 1}) {
        ByteValueReader rc(w.bytes.data(), cut);
        // Captures whatever the load prints, so the test's own output stays readable.
        CaptureStdout([&] { EXPECT_FALSE(loaded.Load(&rc)) << cut; });
    }
    const uint8_t huge[] = {0xff, 0xff, 0xff, 0x0f, 'a', 0, 5, 0, 0, 0};
    ByteValueReader rh(huge, sizeof huge);
    EXPECT_FALSE(loaded.Load(&rh));
}

// Reals in a dump: whole ones without decimals, at any size, the others with six.
TEST(VariableList, DumpedRealsKeepTheirDigits) {
    // The values step past the limits of 32-bit integers (7500000000) and 64-bit ones (1e20),
    // where printing whole numbers by way of an integer type would lose them.
    const struct {
        double value;
        const char* text;
    } kCases[] = {{5, "5"}, {-3, "-3"}, {2.5, "2.500000"}, {2147483647.0, "2147483647"},
                  {-2147483648.0, "-2147483648"}, {7500000000.0, "7500000000"}, {-3000000000.0, "-3000000000"},
                  {1e20, "100000000000000000000"}, {HUGE_VAL, "inf"}};
    for (const auto& c : kCases) {
        TErrStreamConsole out;
        VMValue v = MakeReal(c.value);
        PrintValue(&out, &v);
        EXPECT_EQ(std::string(out.Text()), c.text) << c.value;
    }
}

TEST(Variables, NamesIdsAndBuiltInTable) {
    // Emptying the table first makes "x" take slot 0 and "y" slot 1, which the ids below depend
    // on.
    Variable_BuiltIn_Clear();
    auto getX = [](CInstance*, int, VMValue* out) {
        *out = MakeReal(42);
        return true;
    };
    // A null setter makes a built-in read-only: the write to id 0 below returns false, while "y"
    // in slot 1 accepts one.
    Variable_BuiltIn_Add("x", getX, nullptr);
    Variable_BuiltIn_Add("y", getX, [](CInstance*, int, VMValue*) { return true; });
    EXPECT_EQ(Code_Variable_GetId("x"), 0);
    // A new name gets the id base plus the number of names so far, and asking again returns the
    // same id instead of adding another.
    int before = Code_Variable_NameCount();
    EXPECT_EQ(Code_Variable_GetId("vt_fresh_name"), kUserVariableIdBase + before);
    EXPECT_EQ(Code_Variable_GetId("vt_fresh_name"), kUserVariableIdBase + before);
    // Lookup is case-sensitive, and FindName answers -1 for a name it does not know.
    EXPECT_EQ(Code_Variable_FindName("vt_Fresh_name"), -1);
    EXPECT_STREQ(Code_Variable_GetName(1), "y");
    EXPECT_STREQ(Code_Variable_GetName(7), "<unknown built-in variable>");
    EXPECT_STREQ(Code_Variable_GetName(kUserVariableIdBase + 10000000), "<unknown variable>");

    VMValue v = MakeReal(1);
    EXPECT_TRUE(Variable_GetValue_Direct(nullptr, 0, kNoArrayIndex, &v));
    EXPECT_EQ(v.val, 42);
    EXPECT_FALSE(Variable_SetValue_Direct(nullptr, 0, kNoArrayIndex, &v)); // read-only
    EXPECT_TRUE(Variable_SetValue_Direct(nullptr, 1, kNoArrayIndex, &v));
    EXPECT_TRUE(Variable_SetValue_Direct(nullptr, kUserVariableIdBase, kNoArrayIndex, &v));

    // Slots 0 and 1 are taken, so this fills the table exactly. The next add must report an error
    // and leave both the count and the lookup as they were.
    for (int i = 2; i < kBuiltinVariableSlots; ++i) Variable_BuiltIn_Add("filler", getX, nullptr);
    std::string err = CaptureStderr([&] { Variable_BuiltIn_Add("one_too_many", getX, nullptr); });
    EXPECT_NE(err.find("INTERNAL ERROR: Adding too many variables"), std::string::npos);
    EXPECT_EQ(Variable_BuiltIn_Count(), kBuiltinVariableSlots);
    EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
    Variable_Free();
}

TEST(Variables, GlobalsAndTheirDeclaredFlags) {
    Variable_Global_Prepare();
    EXPECT_EQ(Variable_Global_FlagCount(), 10000);
    EXPECT_EQ(Variable_Global_Declare(99999), nullptr);
    // Flag 12500 lies beyond the first 10000, so declaring it grows the flags to 13000. Asking
    // about 20000, past that end, answers 0.
    VariableNode* node = Variable_Global_Declare(kUserVariableIdBase + 12500);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Variable_Global_FlagCount(), 13000);
    EXPECT_EQ(Variable_Global_IsDeclared(kUserVariableIdBase + 12500), 1);
    EXPECT_EQ(Variable_Global_IsDeclared(kUserVariableIdBase + 12499), 0);
    EXPECT_EQ(Variable_Global_IsDeclared(kUserVariableIdBase + 20000), 0);

    int g = Code_Variable_AddName("vt_global_g");
    VMValue v = MakeReal(6);
    Variable_Global_SetValue(g, kNoArrayIndex, &v);
    ByteValueWriter w;
    Variable_Global_Save(&w);

    // Resets the flags and values, so what is checked after this can only have come from the saved
    // bytes.
    Variable_Global_Prepare();
    EXPECT_EQ(Variable_Global_IsDeclared(kUserVariableIdBase + 12500), 0);
    ByteValueReader r(w.bytes.data(), w.bytes.size());
    ASSERT_TRUE(Variable_Global_Load(&r));
    EXPECT_EQ(Variable_Global_FlagCount(), 13000);
    EXPECT_EQ(Variable_Global_IsDeclared(kUserVariableIdBase + 12500), 1);
    VMValue out = MakeUndefined();
    EXPECT_TRUE(Variable_Global_GetValue(g, kNoArrayIndex, &out));
    EXPECT_EQ(out.val, 6);
    Variable_Free();
}

TEST(Variables, AccessThroughSelectors) {
    // Static, so the hook's lambda can write to it without a capture.
    static std::string reported;
    Script_SetFatalHook([](const char* text) { reported = text; });
    // With no instance access installed, every selector finds nothing. A failed read is silent, a
    // failed write to object 7 reports an error, and a write to the negative selector -7 stays
    // silent.
    Variable_SetInstanceAccess({});
    VMValue v = MakeReal(3);
    EXPECT_FALSE(Variable_GetValue(-3, kUserVariableIdBase, kNoArrayIndex, &v));
    EXPECT_EQ(reported, "");
    EXPECT_FALSE(Variable_SetValue(7, kUserVariableIdBase, kNoArrayIndex, &v));
    EXPECT_EQ(reported, "Unable to find any instance for object index '7'");
    reported.clear();
    EXPECT_FALSE(Variable_SetValue(-7, kUserVariableIdBase, kNoArrayIndex, &v));
    EXPECT_EQ(reported, "");

    FakeInstance a{{}, 1}, b{{}, 2}, c{{}, 1};
    g_room = {&a, &b, &c};
    InstallFakeRoom();
    int id = Code_Variable_AddName("vt_selected");
    VMValue five = MakeReal(5), nine = MakeReal(9);
    EXPECT_TRUE(Variable_SetValue(1, id, kNoArrayIndex, &five)); // every instance of object 1
    EXPECT_EQ(Read(a.vars, id), 5);
    EXPECT_EQ(Read(c.vars, id), 5);
    EXPECT_EQ(b.vars.Find(id), nullptr);
    EXPECT_TRUE(Variable_SetValue(-3, id, 0, &nine)); // every active instance
    EXPECT_EQ(Read(b.vars, id, 0), 9);
    // Gives the first object 1 instance a value different from c's, so that reading 1 below proves
    // which of the two was chosen.
    SetReal(a.vars, id, 1);
    VMValue out = MakeUndefined();
    EXPECT_TRUE(Variable_GetValue(1, id, kNoArrayIndex, &out)); // the first one
    EXPECT_EQ(out.val, 1);
    EXPECT_FALSE(Variable_GetValue(100050, id, kNoArrayIndex, &out));
    EXPECT_EQ(reported, "");

    // The records are locals of this test, so the room and the hooks must let go of them here.
    g_room.clear();
    Variable_SetInstanceAccess({});
    Script_SetFatalHook(nullptr);
}

namespace {

// The stored order of the 64-bucket list: bucket id mod 64 ascending, newest first within a bucket.
std::vector<int> BucketOrder(const std::vector<int>& madeInOrder) {
    std::vector<std::vector<int>> buckets(64);
    // A plain model of the order, kept apart from the list's own code. For example, 100005,
    // 100069, 100006 becomes 100069, 100005, 100006.
    for (int id : madeInOrder) buckets[id & 63].insert(buckets[id & 63].begin(), id);
    std::vector<int> order;
    for (const auto& b : buckets) order.insert(order.end(), b.begin(), b.end());
    return order;
}

std::vector<int> Enumerated(const CVariableList& list) {
    std::vector<int> order;
    list.ForEach([&](const VariableNode* n) { order.push_back(n->id); });
    return order;
}

} // namespace

// Many variables, ids that share low bits (one probe run) and sequential ones, reads between every
// growth of the table, misses that probe past full runs, and the stored order throughout.
TEST(VariableList, GrowthKeepsEveryVariableAndTheStoredOrder) {
    struct Case {
        const char* name;
        int count;
        int stride;
    };
    // Stride 64 puts all 300 ids in one bucket and stride 1024 also makes their low ten bits
    // equal. Stride 37 is odd, so it spreads ids over all 64 buckets.
    for (const Case& c : {Case{"sequential", 700, 1}, Case{"same bucket", 300, 64},
                          Case{"same low bits", 200, 1024}, Case{"mixed", 500, 37}}) {
        SCOPED_TRACE(c.name);
        CVariableList list;
        std::vector<int> made;
        for (int i = 0; i < c.count; ++i) {
            int id = kUserVariableIdBase + i * c.stride;
            SetReal(list, id, i);
            made.push_back(id);
            // True for 0 and the powers of two, so the full read-back runs at 0, 1, 2, 4, 8 and so
            // on instead of after each insert.
            if ((i & (i - 1)) == 0) { // after each doubling, every earlier one is still there
                for (int j = 0; j <= i; ++j) ASSERT_EQ(Read(list, made[static_cast<size_t>(j)]), j) << j;
            }
        }
        EXPECT_EQ(list.Count(), c.count);
        // The table stays at most half full: 700 variables need a capacity of at least 1400.
        EXPECT_LE(list.Count() * 2, list.Capacity());
        // Absent ids: beyond the last, in the gaps, at the first one's home slot, and built-in ids.
        std::set<int> present(made.begin(), made.end());
        // Some of these were really made: with stride 1, base + 1 and base + 3 exist. The check
        // against present skips them.
        for (int id : {kUserVariableIdBase + c.count * c.stride, kUserVariableIdBase - 1, kUserVariableIdBase + 1,
                       kUserVariableIdBase + 1 + c.stride * 2, kUserVariableIdBase + list.Capacity(), 0, 9999})
            if (!present.count(id)) {
                EXPECT_EQ(list.Find(id), nullptr) << id;
            }
        SetReal(list, made[0], -1); // a write to an existing variable makes nothing new
        EXPECT_EQ(list.Count(), c.count);
        EXPECT_EQ(Read(list, made[0]), -1);
        EXPECT_EQ(Enumerated(list), BucketOrder(made));

        // Cleared, the table is reused and holds nothing; it fills again as before.
        int capacity = list.Capacity();
        list.Clear();
        EXPECT_EQ(list.Capacity(), capacity);
        for (int id : made) ASSERT_EQ(list.Find(id), nullptr) << id;
        EXPECT_TRUE(Enumerated(list).empty());
        // Refilling in reverse gives shared buckets the opposite order, and storing ids as values
        // makes any leftover from the first round show.
        std::vector<int> again(made.rbegin(), made.rend());
        for (int id : again) SetReal(list, id, id);
        for (int id : again) ASSERT_EQ(Read(list, id), id);
        EXPECT_EQ(Enumerated(list), BucketOrder(again));
    }
}

// What shows the order: copies (made in the source's stored order, so a bucket's nodes reverse),
// saves and loads, dumps; and a list written while another is copied from it stays apart.
TEST(VariableList, CopySaveAndDumpKeepTheStoredOrder) {
    std::vector<int> made;
    for (const char* name : {"vt_ord_a", "vt_ord_b", "vt_ord_c", "vt_ord_d", "vt_ord_e"})
        made.push_back(Code_Variable_AddName(name));
    // A name whose id shares a bucket with the first (64 names on).
    for (int i = 0; Code_Variable_NameCount() + kUserVariableIdBase < made[0] + 64; ++i)
        Code_Variable_AddName(("vt_ord_fill" + std::to_string(i)).c_str());
    // The five names and 59 fillers take 64 consecutive ids, so this one lands exactly 64 after
    // the first.
    made.push_back(Code_Variable_AddName("vt_ord_shared"));
    ASSERT_EQ(made.back() & 63, made[0] & 63);

    CVariableList source;
    for (size_t i = 0; i < made.size(); ++i) SetReal(source, made[i], static_cast<double>(i));
    std::vector<int> stored = BucketOrder(made);
    ASSERT_EQ(Enumerated(source), stored);

    CVariableList copy;
    SetReal(copy, made[2], 77); // cleared by the copy
    copy.CopyFrom(source);
    // Copying inserts at the front of each bucket while walking the stored order, so the pair
    // sharing a bucket swaps places. Loading does the same, which is why a second save and load
    // restores the original order.
    EXPECT_EQ(Enumerated(copy), BucketOrder(stored));
    for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(Read(copy, made[i]), static_cast<double>(i));
    SetReal(copy, made[1], 50);
    EXPECT_EQ(Read(source, made[1]), 1);

    ByteValueWriter w;
    source.Save(&w);
    CVariableList loaded;
    ByteValueReader r(w.bytes.data(), w.bytes.size());
    ASSERT_TRUE(loaded.Load(&r));
    EXPECT_EQ(Enumerated(loaded), BucketOrder(stored));
    ByteValueWriter again;
    loaded.Save(&again);
    CVariableList twice;
    ByteValueReader r2(again.bytes.data(), again.bytes.size());
    ASSERT_TRUE(twice.Load(&r2));
    EXPECT_EQ(Enumerated(twice), stored); // two loads put the stored order back

    TErrStreamConsole dump;
    source.Dump(&dump);
    std::string expected;
    for (int id : stored) {
        VMValue v = MakeUndefined();
        source.Get(id, kNoArrayIndex, &v);
        // The stored numbers are 0 to 5, all whole, so the cast gives the same text as the dump.
        expected += std::string(Code_Variable_GetName(id)) + "(" + std::to_string(id) + ") = " +
                    std::to_string(static_cast<int>(v.val)) + "\n";
    }
    EXPECT_EQ(std::string(dump.Text()), expected);
}

// Self variables reached through the list pointer an instance holds, as the runtime installs it.
TEST(Variables, SelfListReachedThroughItsOffset) {
    struct Holder {
        // Moves the pointer away from offset 0, so a lookup that ignored listOffset would read the
        // wrong memory.
        int before[3];
        CVariableList* variables;
    };
    CVariableList list;
    Holder h{{}, &list};
    VariableInstanceAccess access;
    access.variablesOf = [](CInstance*) -> CVariableList* { return nullptr; }; // must not be asked
    access.listOffset = offsetof(Holder, variables);
    Variable_SetInstanceAccess(access);
    CInstance* self = reinterpret_cast<CInstance*>(&h);
    int id = Code_Variable_AddName("vt_offset_var");
    EXPECT_EQ(Variable_ListOf(self), &list);
    EXPECT_EQ(Variable_ListOf(nullptr), nullptr);
    VMValue v = MakeReal(8);
    EXPECT_TRUE(Variable_SetValue_Direct(self, id, kNoArrayIndex, &v));
    EXPECT_EQ(Read(list, id), 8);
    VMValue out = MakeUndefined();
    EXPECT_TRUE(Variable_GetValue_Direct(self, id, kNoArrayIndex, &out));
    EXPECT_EQ(out.val, 8);
    Holder empty{{}, nullptr}; // an instance without a list reads 0 and writes nowhere
    EXPECT_TRUE(Variable_SetValue_Direct(reinterpret_cast<CInstance*>(&empty), id, kNoArrayIndex, &v));
    // out still holds 8 from the read above, so 0 shows that it was overwritten.
    EXPECT_TRUE(Variable_GetValue_Direct(reinterpret_cast<CInstance*>(&empty), id, kNoArrayIndex, &out));
    EXPECT_EQ(out.val, 0);
    Variable_SetInstanceAccess({});
    EXPECT_EQ(Variable_ListOf(self), nullptr);
}
