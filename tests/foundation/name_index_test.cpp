#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/name_index.h"

namespace {

// A table as the owners keep theirs: slots with names, null for an empty slot.
struct Table {
    std::vector<const char*> names;
    NameIndex index;
    int Find(const char* name) {
        return index.Lookup(name, static_cast<int>(names.size()), [this](int i) { return names[size_t(i)]; });
    }
};

} // namespace

TEST(NameIndex, AnswersWhatAWalkInTableOrderAnswers) {
    Table t;
    t.names = {"a", "b", "a", nullptr, "c"};
    EXPECT_EQ(t.Find("a"), 0); // the first of two wins
    EXPECT_EQ(t.Find("c"), 4);
    EXPECT_EQ(t.Find("A"), -1); // case counts
    EXPECT_EQ(t.Find(nullptr), -1);
    EXPECT_EQ(t.Find(""), -1);

    // Appended slots are taken in at the next lookup.
    t.names.push_back("d");
    EXPECT_EQ(t.Find("d"), 5);

    // An emptied slot gives way to the next of its name; a renamed one to nothing.
    t.names[0] = nullptr;
    EXPECT_EQ(t.Find("a"), 2);
    t.names[2] = "z";
    EXPECT_EQ(t.Find("a"), -1);

    // A name written into an existing slot is found once the owner says so.
    t.names[3] = "e";
    t.index.Invalidate();
    EXPECT_EQ(t.Find("e"), 3);
    EXPECT_EQ(t.Find("z"), 2);

    // A shorter table starts over.
    t.names = {"q"};
    EXPECT_EQ(t.Find("q"), 0);
    EXPECT_EQ(t.Find("e"), -1);
}

TEST(NameIndex, ReplaceKeepsTheNewest) {
    NameIndex index;
    index.Replace("k", 1);
    index.Replace("k", 7);
    index.Add("k", 9);
    EXPECT_EQ(index.Find("k"), 7);
    index.Clear();
    EXPECT_EQ(index.Find("k"), -1);
}

TEST(NameIndex, NamesThatShareAFirstLetterAndLengthAreTold) {
    // Misses are turned away by first letter and length before any hashing: names that share both
    // with a stored one, long names that share the last length bucket, and the empty name must all
    // still get their own answers.
    std::string longA(40, 'l'), longB(40, 'l');
    longB.back() = 'm';
    Table t;
    t.names = {"obj_a", "obj_b", "", longA.c_str(), "x"};
    struct Case {
        std::string name;
        int index;
    } cases[] = {
        {"obj_a", 0}, {"obj_b", 1}, {"obj_c", -1}, {"", 2},     {longA, 3},
        {longB, -1},  {"x", 4},     {"y", -1},     {"ob", -1},  {longA + "l", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(t.Find(c.name.c_str()), c.index) << c.name;

    // A refill forgets the names it held.
    t.names = {"obj_z"};
    EXPECT_EQ(t.Find("obj_a"), -1);
    EXPECT_EQ(t.Find("obj_z"), 0);
}
