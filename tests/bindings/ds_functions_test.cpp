// The data-structure built-ins as scripts call them: handles, stacks, queues, lists, maps with nesting,
// priority queues, grids and the release-mode grid binding.
#include <string>
#include <vector>

#include "../data/ds_test_support.h"
#include "bindings/ds_routines.h"
#include "builtin_call.h"
#include "data/ds_grid.h"
#include "data/ds_map.h"

namespace {

// The one message that stacks, queues, lists, maps, priority queues and grids share for a bad
// handle.
constexpr const char* kNoSuch = "Data structure with index does not exist.";

// Wraps the base fixture's call helpers under the same names, so that a test's calls also feed the
// log. S is the usual way to compare a result, as it shows kind and value in one string.
class DsFunctions : public BuiltinCall {
protected:
    void TearDown() override {
        // The pools and the precision are global, so both are reset here; otherwise handles would
        // not start at 0 in the next test, and a changed precision would alter its comparisons.
        DsPools_FreeAll();
        DS_SetPrecision(1e-8);
        BuiltinCall::TearDown();
    }
    // Every call's output is also kept in `log`, for checking that a whole run said nothing.
    VMValue Call(const char* name, std::vector<Arg> args = {}) {
        VMValue r = BuiltinCall::Call(name, std::move(args));
        // printed holds the output of the latest call only, so it has to be collected after each
        // one.
        log += printed;
        return r;
    }
    double Real(const char* name, std::vector<Arg> args = {}) {
        double d = BuiltinCall::Real(name, std::move(args));
        log += printed;
        return d;
    }
    std::string Text(const char* name, std::vector<Arg> args = {}) {
        std::string t = BuiltinCall::Text(name, std::move(args));
        log += printed;
        return t;
    }
    // The result as Show writes it ("1.5", "s:text", "undefined").
    std::string S(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        std::string shown = Show(&r);
        // A cell holding a nested container carries mark bits in its kind. Scripts must not see
        // them, so a leaked mark changes the string and fails the comparison.
        if (r.kind & kDsMarkMask) shown += " (marked)";
        // Show has already made its own string, so the value can be released here.
        FreeValue(&r);
        return shown;
    }
    int Handle(const char* create) { return static_cast<int>(Real(create)); }
    // The grid's cells, row by row, "." for 0 and "#" for anything else.
    std::string Cells(int grid) {
        // The grid is used without a null check, so the handle must be a live one.
        CDS_Grid* g = g_DsGridPool.Get(grid);
        std::string rows;
        for (int y = 0; y < g->Height(); ++y) {
            for (int x = 0; x < g->Width(); ++x) {
                const VMValue* c = g->GetCell(x, y);
                // A string cell counts as '#', whatever its text, because only a real 0 gives '.'.
                rows += c->kind == VALUE_REAL && c->val == 0 ? '.' : '#';
            }
            rows += '\n';
        }
        return rows;
    }
    // Starts empty for each test, since GoogleTest builds a new fixture object every time.
    std::string log;
};

// ---- handles --------------------------------------------------------------------------------------

TEST_F(DsFunctions, HandlesStartAtZeroAndReuseTheFirstFreeSlot) {
    for (const char* kind : {"ds_stack", "ds_queue", "ds_list", "ds_map", "ds_priority"}) {
        std::string create = std::string(kind) + "_create", destroy = std::string(kind) + "_destroy";
        EXPECT_EQ(Real(create.c_str()), 0) << kind;
        EXPECT_EQ(Real(create.c_str()), 1) << kind;
        Call(destroy.c_str(), {0});
        EXPECT_EQ(Real(create.c_str()), 0) << kind; // while 1 lives
    }
    EXPECT_EQ(Real("ds_grid_create", {2, 2}), 0);

    // Lists 0 and 1 are alive from the loop above, so 2 to 15 fill all 16 slots. The next create
    // finds none free, doubles the pool to 32 and gets handle 16.
    for (int i = 2; i < 16; ++i) Call("ds_list_create");
    EXPECT_EQ(g_DsListPool.capacity, 16);
    EXPECT_EQ(Real("ds_list_create"), 16);
    EXPECT_EQ(g_DsListPool.capacity, 32);
}

TEST_F(DsFunctions, ASecondDestroyIsSilentOnlyForListsAndMaps) {
    struct Case {
        const char* kind;
        bool reports;
    } cases[] = {{"ds_list", false},  {"ds_map", false},      {"ds_stack", true},
                 {"ds_queue", true},  {"ds_priority", true},  {"ds_grid", true}};
    for (const Case& c : cases) {
        std::string create = std::string(c.kind) + "_create", destroy = std::string(c.kind) + "_destroy";
        // For ds_map the 3 asks for a bucket count, which has no bearing on destroying it.
        int h = static_cast<int>(Real(create.c_str(), {3, 3})); // the grid's size; the rest ignore it
        Call(destroy.c_str(), {h});
        EXPECT_EQ(printed, "") << c.kind;
        Call(destroy.c_str(), {h});
        EXPECT_EQ(Reported(kNoSuch), c.reports) << c.kind;
        Call(destroy.c_str(), {57}); // beyond the count: every kind reports
        EXPECT_TRUE(Reported(kNoSuch)) << c.kind;
    }
}

TEST_F(DsFunctions, HandlesRoundHalvesToEvenButPushAndFindIndexTruncate) {
    // Makes handles 0 to 4 of both kinds, so a handle rounded the wrong way hits another live
    // container and shows up as a wrong size, not as an error.
    for (int i = 0; i < 5; ++i) {
        Call("ds_list_create");
        Call("ds_stack_create");
    }
    Call("ds_list_add", {2.5, "two"});
    Call("ds_list_add", {3.5, "four"});
    EXPECT_EQ(Real("ds_list_size", {2}), 1);
    EXPECT_EQ(Real("ds_list_size", {4}), 1);
    // Truncated, 2.9 is list 2, which holds "two"; rounded it would be the empty list 3, and the
    // answer -1.
    EXPECT_EQ(Real("ds_list_find_index", {2.9, "two"}), 0);
    Call("ds_stack_push", {2.9, 7});
    EXPECT_EQ(S("ds_stack_top", {2}), "7");
    EXPECT_EQ(Real("ds_stack_size", {3}), 0);

    // Kind 1 is a map, 2 a list and 3 a stack. Handle 4.5 rounds to 4 and exists, handles 5 and -1
    // do not, and the kinds 0 and 7 answer 0 for a handle that is live as a list.
    struct Exists {
        double handle, kind, expected;
    } exists[] = {{4, 2, 1}, {4, 3, 1}, {5, 2, 0}, {4, 7, 0}, {0, 0, 0}, {4.5, 2, 1}, {-1, 2, 0}};
    for (const Exists& e : exists)
        EXPECT_EQ(Real("ds_exists", {e.handle, e.kind}), e.expected) << e.handle << " kind " << e.kind;
    Call("ds_list_destroy", {4});
    EXPECT_EQ(Real("ds_exists", {4, 2}), 0);
    EXPECT_EQ(log, "");
}

// ---- stacks, queues and lists ---------------------------------------------------------------------

TEST_F(DsFunctions, StackAndQueueOrderAndEmptyAnswers) {
    int s = Handle("ds_stack_create"), q = Handle("ds_queue_create");
    Call("ds_stack_push", {s, 1, "b", 3});
    Call("ds_queue_enqueue", {q, 1, "b", 3});
    // Adjacent literals join, so the expected text is "13": the head is the value added first, the
    // tail the one added last.
    EXPECT_EQ(S("ds_queue_head", {q}) + S("ds_queue_tail", {q}), "1" "3");
    std::string popped, dequeued;
    // Four rounds over three values: the last one takes from an empty container, which answers 0
    // and not undefined.
    for (int i = 0; i < 4; ++i) {
        popped += S("ds_stack_pop", {s}) + " ";
        dequeued += S("ds_queue_dequeue", {q}) + " ";
    }
    EXPECT_EQ(popped, "3 s:b 1 0 ");
    EXPECT_EQ(dequeued, "1 s:b 3 0 ");
    EXPECT_EQ(S("ds_stack_top", {s}) + S("ds_queue_head", {q}), "0" "0");
    EXPECT_EQ(Real("ds_stack_empty", {s}) + Real("ds_queue_empty", {q}), 2);
    EXPECT_EQ(log, "");

    Call("ds_queue_enqueue", {q}); // the handle alone: nothing at all
    EXPECT_EQ(log, "");
    Call("ds_stack_push", {s}); // the handle alone: reported
    EXPECT_TRUE(Reported(kNoSuch));

    int copy = Handle("ds_stack_create");
    Call("ds_stack_push", {s, "x", "y"});
    Call("ds_stack_copy", {copy, s});
    Call("ds_stack_clear", {s});
    // Packs two sizes into one number: 2 in the copy and 0 in the cleared source give 20. The copy
    // must therefore hold values of its own.
    EXPECT_EQ(Real("ds_stack_size", {copy}) * 10 + Real("ds_stack_size", {s}), 20);
    Call("ds_stack_copy", {copy, 9});
    EXPECT_TRUE(Reported(kNoSuch));
}

TEST_F(DsFunctions, ListPositions) {
    int l = Handle("ds_list_create");
    // Setting past the end grows the list: position 5 of an empty one gives size 6, with 0 in the
    // five cells before it.
    Call("ds_list_set", {l, 5, "five"});
    EXPECT_EQ(Real("ds_list_size", {l}), 6);
    EXPECT_EQ(S("ds_list_find_value", {l, 0}), "0");
    EXPECT_EQ(S("ds_list_find_value", {l, 6}), "undefined");
    EXPECT_EQ(S("ds_list_find_value", {l, -1}), "undefined");
    // None of these four changes the list or reports: -1 is before the start, 7 is beyond the size
    // even for an insert, and 6 is no existing element to replace or delete.
    Call("ds_list_set", {l, -1, "never"});
    Call("ds_list_insert", {l, 7, "never"});
    Call("ds_list_replace", {l, 6, "never"});
    Call("ds_list_delete", {l, 6});
    EXPECT_EQ(Real("ds_list_size", {l}), 6);
    EXPECT_EQ(Real("ds_list_find_index", {l, "never"}), -1);

    Call("ds_list_insert", {l, 6, "end"}); // at the size: appends
    Call("ds_list_insert", {l, 0, "start"});
    // Removes the 0 that "start" pushed to position 1. The size goes 6, 7, 8 and back to 7, which
    // leaves "end" at position 6.
    Call("ds_list_delete", {l, 1});
    Call("ds_list_replace", {l, 1, "one"});
    EXPECT_EQ(S("ds_list_find_value", {l, 0}) + S("ds_list_find_value", {l, 1}) +
                  S("ds_list_find_value", {l, 6}),
              "s:start" "s:one" "s:end");
    // The pre form answers with the value just stored, the post form with the one that was there
    // before.
    EXPECT_EQ(S("ds_list_set_pre", {l, 2, "pre"}), "s:pre");
    EXPECT_EQ(S("ds_list_set_post", {l, 2, "post"}), "s:pre");
    // Position 9 of a 7 element list extends it to 10, and the old value reported is the 0 of the
    // new cell.
    EXPECT_EQ(S("ds_list_set_post", {l, 9, "far"}), "0"); // a freshly extended cell
    EXPECT_EQ(Real("ds_list_size", {l}), 10);
    EXPECT_EQ(log, "");

    Call("ds_list_add", {l}); // the handle alone: reported
    EXPECT_TRUE(Reported(kNoSuch));
}

// A flag of 0.5 or more sorts upwards and anything less downwards. ds_grid_sort draws this line
// differently: there 0.5 still sorts downwards.
TEST_F(DsFunctions, ListSortFlagAndPrecision) {
    int l = Handle("ds_list_create");
    Call("ds_list_add", {l, 2, 3, 1});
    Call("ds_list_sort", {l, 0.5});
    EXPECT_EQ(S("ds_list_find_value", {l, 0}) + S("ds_list_find_value", {l, 2}), "1" "3");
    Call("ds_list_sort", {l, 0.49});
    EXPECT_EQ(S("ds_list_find_value", {l, 0}) + S("ds_list_find_value", {l, 2}), "3" "1");

    // The list is now 3, 2, 1. Under the default precision 2.001 differs from 2; with 0.01 it
    // matches at position 1. A negative precision is taken without its sign.
    EXPECT_EQ(Real("ds_list_find_index", {l, 2.001}), -1);
    Call("ds_set_precision", {-0.01});
    EXPECT_EQ(DS_GetPrecision(), 0.01);
    EXPECT_EQ(Real("ds_list_find_index", {l, 2.001}), 1);
}

TEST_F(DsFunctions, MarkedCellsReadBackPlainAndGoWithTheirList) {
    // Lists and maps have separate pools, so inner is list 1 and map is map 0, and the calls below
    // answer with these plain numbers.
    int outer = Handle("ds_list_create"), inner = Handle("ds_list_create"), map = Handle("ds_map_create");
    Call("ds_list_add", {outer, inner, map, "text"});
    EXPECT_EQ(S("ds_list_mark_as_list", {outer, 0}), "1");
    EXPECT_EQ(S("ds_list_mark_as_map", {outer, 1}), "0");
    EXPECT_EQ(S("ds_list_find_value", {outer, 0}), "1");
    EXPECT_EQ(S("ds_list_mark_as_list", {outer, 2}), "s:text"); // a string is no handle: not marked
    // Looks at the stored cell itself, past the built-ins that strip marks: a mark on the string
    // would make its kind differ from VALUE_STRING.
    EXPECT_EQ(g_DsListPool.Get(outer)->FindValue(2)->kind, VALUE_STRING);
    // Outside the list: nothing marked, undefined.
    EXPECT_EQ(S("ds_list_mark_as_map", {outer, 3}), "undefined");
    EXPECT_EQ(S("ds_list_mark_as_list", {outer, -1}), "undefined");
    EXPECT_EQ(Real("ds_list_size", {outer}), 3);

    Call("ds_list_destroy", {outer});
    // Marking made the outer list the holder of both, so destroying it took the list and the map
    // along.
    EXPECT_EQ(Real("ds_exists", {inner, 2}) + Real("ds_exists", {map, 1}), 0);
    EXPECT_EQ(log, "");
}

// A copy shares the nested containers: the original's destruction leaves them to the copy, and the
// copy's takes them. A container the game destroys itself is gone for both, and one that takes its slot
// is no holder's: it survives both holders' destruction.
TEST_F(DsFunctions, CopiesShareNestedContainersUntilTheLastHolderGoes) {
    struct Case {
        const char* outer;      // "ds_list" or "ds_map"
        const char* inner;      // the nested kind
        int innerKind;          // for ds_exists
    } cases[] = {{"ds_list", "ds_list", 2}, {"ds_map", "ds_map", 1}, {"ds_list", "ds_map", 1}};
    for (const Case& c : cases) {
        for (bool direct : {false, true}) {
            SCOPED_TRACE(std::string(c.outer) + " holding a " + c.inner + (direct ? ", destroyed directly" : ""));
            std::string outerCreate = std::string(c.outer) + "_create", innerCreate = std::string(c.inner) + "_create";
            std::string outerDestroy = std::string(c.outer) + "_destroy", copyName = std::string(c.outer) + "_copy";
            bool outerIsList = std::string(c.outer) == "ds_list";
            int outer = Handle(outerCreate.c_str()), inner = Handle(innerCreate.c_str());
            // A list cell becomes a nested container in two steps, add and then mark, while a map
            // does both in one call.
            if (outerIsList) {
                Call("ds_list_add", {outer, inner});
                Call(std::string(c.inner) == "ds_list" ? "ds_list_mark_as_list" : "ds_list_mark_as_map", {outer, 0});
            } else {
                Call("ds_map_add_map", {outer, "k", inner});
            }
            int copy = Handle(outerCreate.c_str());
            Call(copyName.c_str(), {copy, outer});
            EXPECT_EQ(outerIsList ? S("ds_list_find_value", {copy, 0}) : S("ds_map_find_value", {copy, "k"}),
                      std::to_string(inner));

            if (!direct) {
                Call(outerDestroy.c_str(), {outer});
                EXPECT_EQ(Real("ds_exists", {inner, c.innerKind}), 1);
                Call(outerDestroy.c_str(), {copy});
                EXPECT_EQ(Real("ds_exists", {inner, c.innerKind}), 0);
            } else {
                Call((std::string(c.inner) + "_destroy").c_str(), {inner});
                int newcomer = Handle(innerCreate.c_str());
                // The rest of this branch means something only if the slot is reused, so the test
                // stops here otherwise.
                ASSERT_EQ(newcomer, inner); // took the nested container's freed slot
                Call(outerDestroy.c_str(), {outer});
                Call(outerDestroy.c_str(), {copy});
                EXPECT_EQ(Real("ds_exists", {newcomer, c.innerKind}), 1);
            }
            // The newcomer is still alive after a direct round, so the pools are emptied before
            // the next one.
            DsPools_FreeAll();
        }
    }
    EXPECT_EQ(log, "");
}

// A copy changed and copied back into its original (a save map edited on the side) leaves the original
// owning its nested container, and the side copy still owns nothing.
TEST_F(DsFunctions, CopyingBackIntoTheOwnerKeepsItOwning) {
    // Copying back replaces the very cells that hold the nested list. If the old contents were
    // released without regard to the incoming ones, the nested list would die at that step.
    for (std::string outer : {"ds_list", "ds_map"}) {
        bool isList = outer == "ds_list";
        int original = Handle((outer + "_create").c_str()), nested = Handle("ds_list_create");
        if (isList) {
            Call("ds_list_add", {original, nested});
            Call("ds_list_mark_as_list", {original, 0});
        } else {
            Call("ds_map_add_list", {original, "n", nested});
        }
        int side = Handle((outer + "_create").c_str());
        Call((outer + "_copy").c_str(), {side, original});
        // The two calls take different arguments, a value for a list but a key and a value for a
        // map, so the vectors are built separately.
        Call(isList ? "ds_list_add" : "ds_map_add",
             isList ? std::vector<Arg>{side, 5} : std::vector<Arg>{side, "m", 5});
        Call((outer + "_copy").c_str(), {original, side});
        Call((outer + "_destroy").c_str(), {side});
        EXPECT_EQ(Real("ds_exists", {nested, 2}), 1) << outer;
        // The nested handle and the 5 added on the side both arrived.
        EXPECT_EQ(Real((outer + "_size").c_str(), {original}), 2) << outer;
        Call((outer + "_destroy").c_str(), {original});
        EXPECT_EQ(Real("ds_exists", {nested, 2}), 0) << outer;
    }
    EXPECT_EQ(log, "");
}

// ---- text forms -----------------------------------------------------------------------------------

TEST_F(DsFunctions, EachKindWritesUpperCaseHexBehindItsRecordIdAndReadsBack) {
    // The ids read low byte first: "65000000" is 0x65 or 101, "C9000000" is 201, "2D010000" is
    // 0x012D or 301, "F5010000" is 501 and "59020000" is 601.
    struct Case {
        const char* kind;
        const char* id; // the record id, little-endian
        std::vector<std::vector<Arg>> fill;
        const char* filler;
    } cases[] = {
        {"ds_stack", "65000000", {{0, 1.25, "Zz"}}, "ds_stack_push"},
        {"ds_queue", "C9000000", {{0, 1.25, "Zz"}}, "ds_queue_enqueue"},
        {"ds_list", "2D010000", {{0, 1.25, "Zz"}}, "ds_list_add"},
        {"ds_priority", "F5010000", {{0, "low", 1}, {0, "high", 9.5}}, "ds_priority_add"},
        {"ds_grid", "59020000", {{0, 1, 0, "Zz"}, {0, 0, 1, 1.25}}, "ds_grid_set"},
    };
    for (Case& c : cases) {
        std::string create = std::string(c.kind) + "_create";
        std::string write = std::string(c.kind) + "_write", read = std::string(c.kind) + "_read";
        int h = static_cast<int>(Real(create.c_str(), {2, 2}));
        for (auto& args : c.fill) {
            // The leading 0 in the table only keeps the place of the handle, which is known once
            // the container exists.
            args[0] = Arg(h);
            Call(c.filler, args);
        }
        std::string text = Text(write.c_str(), {h});
        EXPECT_EQ(text.substr(0, 8), c.id) << c.kind;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        // The receiving grid starts as 1 by 1, so reading has to bring the size along with the
        // cells for the two texts to agree.
        int copy = static_cast<int>(Real(create.c_str(), {1, 1}));
        Call(read.c_str(), {copy, text});
        EXPECT_EQ(Text(write.c_str(), {copy}), text) << c.kind;
    }
    EXPECT_EQ(log, "");

    // Another kind's record changes nothing; the legacy flag is read only from a third argument.
    int list = Handle("ds_list_create");
    Call("ds_list_add", {list, "keep"});
    std::string before = Text("ds_list_write", {list});
    // Stack 0 is left over from the loop above and supplies a well-formed record of the wrong
    // kind.
    Call("ds_list_read", {list, Text("ds_stack_write", {0})});
    Call("ds_list_read", {list, Text("ds_stack_write", {0}), 1});
    EXPECT_EQ(Text("ds_list_write", {list}), before);
}

TEST_F(DsFunctions, MapTextRoundTrips) {
    int m = Handle("ds_map_create");
    Call("ds_map_add", {m, "name", "Quill"});
    Call("ds_map_add", {m, 7, 2.5});
    Call("ds_map_add", {m, "hp", 100});
    std::string text = Text("ds_map_write", {m});
    int copy = Handle("ds_map_create");
    // Reading replaces the contents and does not merge: this key must be gone afterwards and the
    // size 3, not 4.
    Call("ds_map_add", {copy, "gone", 1});
    Call("ds_map_read", {copy, text});
    EXPECT_EQ(Real("ds_map_size", {copy}), 3);
    EXPECT_EQ(S("ds_map_find_value", {copy, "name"}) + S("ds_map_find_value", {copy, 7}) +
                  S("ds_map_find_value", {copy, "hp"}) + S("ds_map_find_value", {copy, "gone"}),
              "s:Quill" "2.5" "100" "undefined");
    EXPECT_EQ(Text("ds_map_write", {copy}), text);
}

// ---- maps -----------------------------------------------------------------------------------------

TEST_F(DsFunctions, MapAddSetAndReplaceAnswers) {
    int m = Handle("ds_map_create");
    EXPECT_EQ(Real("ds_map_add", {m, "k", "first"}), 1);
    EXPECT_EQ(Real("ds_map_add", {m, "k", "second"}), 0);
    EXPECT_EQ(S("ds_map_find_value", {m, "k"}), "s:first");
    // A replace on an absent key answers 0 but still stores the value, which is why the same call
    // answers 1 the second time.
    EXPECT_EQ(Real("ds_map_replace", {m, "new", 1}), 0);
    EXPECT_EQ(Real("ds_map_replace", {m, "new", 2}), 1);
    // A new key has no earlier value, so the post form answers with the new one; the next call
    // then answers with the old 5.
    EXPECT_EQ(S("ds_map_set_post", {m, "fresh", 5}), "5");
    EXPECT_EQ(S("ds_map_set_post", {m, "fresh", 6}), "5");
    EXPECT_EQ(S("ds_map_set_pre", {m, "fresh", 7}), "7");
    Call("ds_map_set", {m, "k", "set"});
    EXPECT_EQ(S("ds_map_find_value", {m, "k"}) + S("ds_map_find_value", {m, "fresh"}), "s:set" "7");
    Call("ds_map_delete", {m, "new"});
    // Reads as two digits: 0 for the deleted key and 1 for the kept one.
    EXPECT_EQ(Real("ds_map_exists", {m, "new"}) * 10 + Real("ds_map_exists", {m, "k"}), 1);
    EXPECT_EQ(log, "");

    Call("ds_map_destroy", {m});
    EXPECT_EQ(S("ds_map_set_pre", {m, "k", "v"}), "s:v"); // still the value, after the report
    EXPECT_TRUE(Reported(kNoSuch));
}

TEST_F(DsFunctions, NestedListsAndMapsInAMap) {
    for (int i = 0; i < 4; ++i) Call("ds_list_create");
    int m = Handle("ds_map_create"), child = Handle("ds_map_create");
    // The cell keeps 3.7 as given, while the list it owns is the truncated 3, the last of the four
    // made above. That one dies with the map further down.
    EXPECT_EQ(Real("ds_map_add_list", {m, "k", 3.7}), 1);
    EXPECT_EQ(S("ds_map_find_value", {m, "k"}), "3.7000000000000002");
    // The key is taken, so list 2 is neither stored nor owned, and it must outlive the map.
    EXPECT_EQ(Real("ds_map_add_list", {m, "k", 2}), 0);
    EXPECT_EQ(Real("ds_map_replace_map", {m, "child", child}), 0);
    EXPECT_EQ(log, "");

    // The maps here are 0 and 1, so "1" would name a live map if strings were accepted. Each
    // refused call answers 0 and must not create the key "bad".
    struct Bad {
        const char* name;
        Arg value;
        const char* report;
    } bad[] = {{"ds_map_add_map", "1", "Invalid map index for value"},
               {"ds_map_add_map", 7, "Invalid map index for value"},
               {"ds_map_replace_map", 2, "Invalid map index for value"}, // a live list, but no map
               {"ds_map_add_list", -1, "Invalid list index for value"},
               {"ds_map_replace_list", "x", "Invalid list index for value"}};
    for (Bad& b : bad) {
        EXPECT_EQ(Real(b.name, {m, "bad", b.value}), 0) << b.name;
        EXPECT_TRUE(Reported(b.report)) << b.name << printed;
    }
    EXPECT_EQ(Real("ds_map_exists", {m, "bad"}), 0);

    Call("ds_map_destroy", {m});
    EXPECT_EQ(Real("ds_exists", {3, 2}), 0);
    EXPECT_EQ(Real("ds_exists", {child, 1}), 0);
    EXPECT_EQ(Real("ds_exists", {2, 2}), 1);
}

// The order comes from the key hashes and the bucket count, not from insertion: id, status, error
// come back as error, id, status. Changing the hash or the default count can change what is
// expected here.
TEST_F(DsFunctions, MapIterationFollowsTheBuckets) {
    int m = Handle("ds_map_create");
    EXPECT_EQ(S("ds_map_find_first", {m}) + S("ds_map_find_last", {m}), "undefined" "undefined");
    for (const char* key : {"id", "status", "error"}) Call("ds_map_add", {m, key, 0});
    std::string keys;
    // rfind with position 0 tests for the prefix "s:", so the loop ends at "undefined"; substr(2)
    // strips the prefix to get the bare key for the next call.
    for (std::string k = S("ds_map_find_first", {m}); k.rfind("s:", 0) == 0;
         k = S("ds_map_find_next", {m, k.substr(2)}))
        keys += k.substr(2) + " ";
    EXPECT_EQ(keys, "error id status ");
    EXPECT_EQ(S("ds_map_find_last", {m}), "s:status");
    EXPECT_EQ(S("ds_map_find_previous", {m, "id"}), "s:error");
    EXPECT_EQ(S("ds_map_find_previous", {m, "error"}), "undefined");
    EXPECT_EQ(S("ds_map_find_next", {m, "absent"}), "undefined");
}

// Zero, a negative count and no argument at all give 4096 buckets. A fraction is cut off, 100.9 to
// 100, and a huge request is capped at kMaxBuckets.
TEST_F(DsFunctions, MapBucketCounts) {
    struct Case {
        double asked;
        int buckets;
    } cases[] = {{0, 4096}, {-8, 4096}, {16, 16}, {100.9, 100}, {1e9, CDS_Map::kMaxBuckets}};
    for (const Case& c : cases) {
        int m = static_cast<int>(Real("ds_map_create", {c.asked}));
        EXPECT_EQ(g_DsMapPool.Get(m)->BucketCount(), c.buckets) << c.asked;
        Call("ds_map_add", {m, "k", 1});
        EXPECT_EQ(S("ds_map_find_value", {m, "k"}), "1");
    }
    EXPECT_EQ(g_DsMapPool.Get(Handle("ds_map_create"))->BucketCount(), 4096);
}

TEST_F(DsFunctions, EventMapHelpers) {
    // The call only finds a free slot and does not reserve it, so a map must be stored there
    // before anyone asks for another.
    int m = AllocDsMapSlot();
    EXPECT_EQ(AllocDsMapSlot(), m); // nothing stored yet: still free
    g_DsMapPool.items[m] = new CDS_Map();
    DsMapAddReal(m, "status", 200);
    DsMapAddString(m, "result", "body");
    // The key already holds 200, which must survive; the call after it names a slot with no map
    // and must do nothing.
    DsMapAddString(m, "status", "ignored");
    DsMapAddReal(m + 5, "nowhere", 1);

    // Calls the routines directly, with no fixture to manage the arguments, so the key strings
    // belong to this test: each is freed before the next replaces it, and the last one at the end.
    VMValue args[3] = {MakeReal(m), MakeString("id"), MakeReal(4)};
    VMValue result = MakeReal(0);
    F_DsMapAdd(result, nullptr, nullptr, 3, args);
    EXPECT_EQ(result.val, 1);
    std::string found;
    for (const char* key : {"status", "result", "id", "none"}) {
        FreeValue(&args[1]);
        args[1] = MakeString(key);
        VMValue value = MakeReal(0);
        F_DsMapFindValue(value, nullptr, nullptr, 2, args);
        found += Show(&value) + " ";
        FreeValue(&value);
    }
    EXPECT_EQ(found, "200 s:body 4 undefined ");
    FreeValue(&args[1]);
}

// ---- priority queues ------------------------------------------------------------------------------

TEST_F(DsFunctions, PriorityQueueTiesAndEmptyAnswers) {
    int p = Handle("ds_priority_create");
    EXPECT_EQ(S("ds_priority_find_min", {p}) + S("ds_priority_find_max", {p}), "undefined" "undefined");
    // Looking into an empty queue gives undefined, but deleting from it gives 0.
    EXPECT_EQ(S("ds_priority_delete_min", {p}) + S("ds_priority_delete_max", {p}), "0" "0");
    Call("ds_priority_add", {p, "a", 3});
    Call("ds_priority_add", {p, "b", 1});
    Call("ds_priority_add", {p, "c", 1});
    EXPECT_EQ(S("ds_priority_find_max", {p}), "s:a");
    EXPECT_EQ(S("ds_priority_find_priority", {p, "c"}) + S("ds_priority_find_priority", {p, "z"}),
              "1" "undefined");
    // "b" and "c" share priority 1, and the one added first leaves first.
    EXPECT_EQ(S("ds_priority_delete_min", {p}), "s:b");
    // Raised from 1 to 5, "c" passes the 3 of "a" and becomes the maximum.
    Call("ds_priority_change_priority", {p, "c", 5});
    EXPECT_EQ(S("ds_priority_delete_max", {p}), "s:c");
    Call("ds_priority_delete_value", {p, "a"});
    // Size 0 plus empty 1 gives 1.
    EXPECT_EQ(Real("ds_priority_size", {p}) + Real("ds_priority_empty", {p}), 1);
    EXPECT_EQ(log, "");
}

// ---- grids ----------------------------------------------------------------------------------------

TEST_F(DsFunctions, GridRegionsAndDisksAreClipped) {
    int g = static_cast<int>(Real("ds_grid_create", {10, 10}));
    // The corners come in any order: (5, 5) and (2, 3) cover columns 2 to 5 and rows 3 to 5, which
    // is 4 * 3 = 12 cells.
    Call("ds_grid_set_region", {g, 5, 5, 2, 3, 1});
    EXPECT_EQ(Cells(g), "..........\n"
                        "..........\n"
                        "..........\n"
                        "..####....\n"
                        "..####....\n"
                        "..####....\n"
                        "..........\n"
                        "..........\n"
                        "..........\n"
                        "..........\n");
    EXPECT_EQ(Real("ds_grid_get_sum", {g, -3, -3, 20, 20}), 12);
    Call("ds_grid_set_region", {g, -3, -3, 20, 20, 0});
    // Radius 1 reaches the centre and its four direct neighbours but not the diagonals, 5 cells in
    // all.
    Call("ds_grid_set_disk", {g, 2, 2, 1, 1});
    EXPECT_EQ(Real("ds_grid_get_disk_sum", {g, 2, 2, 5}), 5);
    // Four rows of ten cells and a line break make 44 characters.
    EXPECT_EQ(Cells(g).substr(0, 44), "..........\n"
                                      "..#.......\n"
                                      ".###......\n"
                                      "..#.......\n");
    Call("ds_grid_add_region", {g, -3, -3, 20, 20, 2});
    Call("ds_grid_multiply_disk", {g, 2, 2, 1, 10});
    // All 100 cells gained 2, so 95 hold 2 and the 5 of the disk hold 3, which the multiplication
    // made 30: 190 + 150 = 340.
    EXPECT_EQ(Real("ds_grid_get_sum", {g, 0, 0, 9, 9}), 95 * 2 + 5 * 30);
    EXPECT_EQ(Real("ds_grid_get_max", {g, 0, 0, 9, 9}), 30);
    // Radius 1.5 takes in the diagonals, about 1.41 away, which still hold 2; within radius 1 the
    // minimum would be 30.
    EXPECT_EQ(Real("ds_grid_get_disk_min", {g, 2, 2, 1.5}), 2);
    EXPECT_EQ(log, "");
}

TEST_F(DsFunctions, GridAddAndMultiplyByKind) {
    int g = static_cast<int>(Real("ds_grid_create", {1, 1}));
    // Adding joins two strings and adds two numbers, but with mixed kinds the new value replaces
    // the cell. Multiplying changes the cell only when both are numbers.
    struct Case {
        const char* op;
        Arg cell, value;
        const char* after;
    } cases[] = {
        {"ds_grid_add", "a", "b", "s:ab"},  {"ds_grid_add", "a", 2, "2"},
        {"ds_grid_add", 2, "b", "s:b"},     {"ds_grid_add", 2, 3, "5"},
        {"ds_grid_multiply", "a", 2, "s:a"}, {"ds_grid_multiply", "a", "b", "s:a"},
        {"ds_grid_multiply", 2, 3, "6"},    {"ds_grid_multiply", 2, "b", "2"},
    };
    for (Case& c : cases) {
        Call("ds_grid_set", {g, 0, 0, c.cell});
        Call(c.op, {g, 0, 0, c.value});
        EXPECT_EQ(S("ds_grid_get", {g, 0, 0}), c.after) << c.op;
    }
    // Long strings join to their full length.
    std::string a(2000, 'a'), b(2000, 'b');
    Call("ds_grid_set", {g, 0, 0, a});
    Call("ds_grid_add", {g, 0, 0, b});
    EXPECT_EQ(S("ds_grid_get", {g, 0, 0}), "s:" + a + b);
    // The region has no number to average, and the answer is 0 instead of a division by a count of
    // zero.
    EXPECT_EQ(Real("ds_grid_get_mean", {g, 0, 0, 0, 0}), 0); // strings only
    EXPECT_EQ(log, "");
}

TEST_F(DsFunctions, GridCellsOutsideTheGrid) {
    int g = static_cast<int>(Real("ds_grid_create", {10, 10}));
    for (const char* writer : {"ds_grid_set", "ds_grid_add", "ds_grid_multiply"}) {
        Call(writer, {g, 10, 0, 5});
        // Compared whole, not searched for, so the message must be the only output and name the
        // grid, the cell and the size.
        EXPECT_EQ(printed, "Grid 0, index out of bounds writing [10,0] - size is [10,10]\n") << writer;
    }
    EXPECT_EQ(S("ds_grid_set_pre", {g, -1, 2, 5}) + S("ds_grid_set_post", {g, 0, 10, 5}), "0" "0");
    EXPECT_EQ(S("ds_grid_get", {g, 10, 0}), "0");
    // Unlike a write, a read outside the grid reports nothing.
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Real("ds_grid_get_sum", {g, 0, 0, 9, 9}), 0);

    EXPECT_EQ(S("ds_grid_set_pre", {g, 1, 1, "x"}), "s:x");
    EXPECT_EQ(S("ds_grid_set_post", {g, 1, 1, "y"}), "s:x");
    Call("ds_grid_set", {7, 0, 0, 1});
    EXPECT_TRUE(Reported(kNoSuch));
}

TEST_F(DsFunctions, GridSearchesRunColumnByColumn) {
    int g = static_cast<int>(Real("ds_grid_create", {10, 10}));
    Call("ds_grid_set", {g, 3, 0, "v"});
    Call("ds_grid_set", {g, 1, 5, "v"});
    // The value sits at (3, 0) and (1, 5). Column 1 is searched before column 3, so (1, 5) is
    // found; going row by row would find (3, 0) first.
    EXPECT_EQ(Real("ds_grid_value_x", {g, 0, 0, 9, 9, "v"}), 1);
    EXPECT_EQ(Real("ds_grid_value_y", {g, 0, 0, 9, 9, "v"}), 5);
    EXPECT_EQ(Real("ds_grid_value_exists", {g, 2, 0, 9, 4, "v"}), 1);
    EXPECT_EQ(Real("ds_grid_value_x", {g, 4, 0, 9, 9, "v"}), -1);
    EXPECT_EQ(Real("ds_grid_value_disk_x", {g, 3, 1, 1, "v"}), 3);
    // Radius 0.5 covers only the centre (3, 1), so the value one cell above is missed and the
    // answer is -1.
    EXPECT_EQ(Real("ds_grid_value_disk_y", {g, 3, 1, 0.5, "v"}), -1);
    EXPECT_EQ(Real("ds_grid_value_disk_exists", {g, 1, 4, 1, "v"}), 1);
}

TEST_F(DsFunctions, GridRegionCopiesWithinOneGridMoveTheOldValues) {
    int g = static_cast<int>(Real("ds_grid_create", {5, 1}));
    for (int x = 0; x < 5; ++x) Call("ds_grid_set", {g, x, 0, x + 1});
    // Source and target overlap: copying 1234 one cell right in 12345 must give 11234. Writing
    // cell by cell from the left would reread what it just wrote and give 11111. The copy to the
    // left below checks the other direction.
    Call("ds_grid_set_grid_region", {g, g, 0, 0, 3, 0, 1, 0});
    std::string row;
    for (int x = 0; x < 5; ++x) row += S("ds_grid_get", {g, x, 0});
    EXPECT_EQ(row, "11234");
    Call("ds_grid_set_grid_region", {g, g, 1, 0, 4, 0, 0, 0});
    row.clear();
    for (int x = 0; x < 5; ++x) row += S("ds_grid_get", {g, x, 0});
    EXPECT_EQ(row, "12344");

    int other = static_cast<int>(Real("ds_grid_create", {2, 2}));
    // Source column x lands on x - 3, so only columns 3 and 4 reach the 2 wide grid; both hold 4,
    // and the rest is clipped.
    Call("ds_grid_add_grid_region", {other, g, 0, 0, 4, 0, -3, 1});
    EXPECT_EQ(S("ds_grid_get", {other, 0, 1}) + S("ds_grid_get", {other, 1, 1}), "4" "4");
    Call("ds_grid_set_grid_region", {other, 9, 0, 0, 1, 1, 0, 0});
    EXPECT_TRUE(Reported(kNoSuch));
}

TEST_F(DsFunctions, GridSortNeedsThreeRealsAndAColumnInside) {
    int g = static_cast<int>(Real("ds_grid_create", {2, 3}));
    const double column[] = {2, 3, 1};
    for (int y = 0; y < 3; ++y) {
        Call("ds_grid_set", {g, 0, y, column[y]});
        // The second column numbers the rows by their starting place, so the order afterwards
        // shows that whole rows moved.
        Call("ds_grid_set", {g, 1, y, y * 10.0});
    }
    auto order = [&] {
        std::string s;
        for (int y = 0; y < 3; ++y) s += S("ds_grid_get", {g, 1, y}) + " ";
        return s;
    };
    // These four leave the grid alone without a report: a missing flag, column -1, column 2 of a
    // grid 2 wide, and a column given as a string.
    Call("ds_grid_sort", {g, 0});
    Call("ds_grid_sort", {g, -1, 1});
    Call("ds_grid_sort", {g, 2, 1});
    Call("ds_grid_sort", {g, "0", 1});
    EXPECT_EQ(order(), "0 10 20 ");
    Call("ds_grid_sort", {g, 0.9, 0.51}); // the column truncates to 0
    EXPECT_EQ(order(), "20 0 10 ");
    // 0.5 does not count as ascending here, so the keys run 3, 2, 1 and the rows read 10, 0, 20.
    Call("ds_grid_sort", {g, 0, 0.5});
    EXPECT_EQ(order(), "10 0 20 ");
    EXPECT_EQ(log, "");
}

TEST_F(DsFunctions, GridSizes) {
    int g = static_cast<int>(Real("ds_grid_create", {3, 2}));
    Call("ds_grid_set", {g, 2, 1, "corner"});
    // Halves go to the even number, so 4.5 by 2.5 becomes 4 by 2, read below as 42. Cells that fit
    // the new size keep their contents.
    Call("ds_grid_resize", {g, 4.5, 2.5});
    EXPECT_EQ(Real("ds_grid_width", {g}) * 10 + Real("ds_grid_height", {g}), 42);
    EXPECT_EQ(S("ds_grid_get", {g, 2, 1}), "s:corner");
    Call("ds_grid_clear", {g, 7});
    // 4 * 2 cells of 7 make 56.
    EXPECT_EQ(Real("ds_grid_get_sum", {g, 0, 0, 3, 1}), 56);
    int copy = static_cast<int>(Real("ds_grid_create", {1, 1}));
    Call("ds_grid_copy", {copy, g});
    EXPECT_EQ(Real("ds_grid_width", {copy}), 4);
    EXPECT_EQ(log, "");

    for (Arg size : {Arg(-1), Arg(1e12)}) {
        EXPECT_EQ(Real("ds_grid_create", {size, 3}), -1);
        EXPECT_TRUE(Reported("ds_grid_create: a grid cannot have a negative size")) << printed;
    }
    // Ten thousand million cells are over the limit; the refusal leaves the old size in place.
    Call("ds_grid_resize", {g, 100000, 100000});
    EXPECT_TRUE(Reported("ds_grid_resize: a grid cannot have more than"));
    EXPECT_EQ(Real("ds_grid_width", {g}), 4);
    // These reports do not set the flag for stopped errors.
    EXPECT_FALSE(g_ErrorsStopped);
}

// The release binding drops the reports but not the bounds checks: bad writes vanish and bad reads
// answer 0.
TEST_F(DsFunctions, ReleaseModeGridAccessIsSilentButStillBounded) {
    int g = static_cast<int>(Real("ds_grid_create", {10, 10}));
    RebindDsGridFunctions(false);
    log.clear();
    Call("ds_grid_set", {g, 10, 0, 5});
    Call("ds_grid_set", {g, -1, 3, 5});
    Call("ds_grid_set", {g + 1, 0, 0, 5});
    Call("ds_grid_set", {-20, 0, 0, 5});
    // In a grid stored row by row, an unchecked write to (10, 0) would land on (0, 1), so that
    // cell is read as well as the ones outside.
    EXPECT_EQ(S("ds_grid_get", {g, 0, 1}) + S("ds_grid_get", {g, 10, 0}) + S("ds_grid_get", {g, 0, 1000}) +
                  S("ds_grid_get", {g + 1, 0, 0}),
              "0" "0" "0" "0");
    EXPECT_EQ(log, "");
    EXPECT_EQ(Real("ds_grid_get_sum", {g, 0, 0, 9, 9}), 0);
    Call("ds_grid_set", {g, 9, 9, "last"});
    EXPECT_EQ(S("ds_grid_get", {g, 9, 9}), "s:last");

    // The binding outlives this test, so the reporting versions are put back; the two calls that
    // follow show that they report again.
    RebindDsGridFunctions(true);
    Call("ds_grid_set", {g, 10, 0, 5});
    EXPECT_EQ(printed, "Grid 0, index out of bounds writing [10,0] - size is [10,10]\n");
    Call("ds_grid_get", {g + 1, 0, 0});
    EXPECT_TRUE(Reported(kNoSuch));
}

} // namespace
