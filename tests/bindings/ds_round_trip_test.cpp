// What the engine writes it reads back, at any depth: generated maps, lists and arrays, deep, wide and
// mixed, through json_encode and json_decode, ds_map_secure_save and ds_map_secure_load, and the text
// forms. Up to the nesting bound every write reads back equal; past it the write is refused with a
// console line, and no depth, however far past, brings the engine down.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../foundation/save_area_fixture.h"
#include "bindings/service_routines.h"
#include "builtin_call.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_nest.h"
#include "data/ds_pool.h"

namespace {

// ---- building -------------------------------------------------------------------------------------

int NewMap() { return g_DsMapPool.Insert(new CDS_Map()); }
int NewList() { return g_DsListPool.Insert(new CDS_List()); }

void Put(int map, const std::string& key, VMValue value, uint32_t mark = 0) {
    VMValue k = MakeString(key.c_str());
    CDS_Map* m = g_DsMapPool.Get(map);
    m->Add(&k, &value);
    if (mark) DS_Mark(&m->FindValue(&k)->value, mark, m->Holder());
    FreeValue(&k);
    FreeValue(&value);
}

void Push(int list, VMValue value, uint32_t mark = 0) {
    CDS_List* l = g_DsListPool.Get(list);
    l->Add(&value);
    if (mark) DS_Mark(l->FindValue(l->Size() - 1), mark, l->Holder());
    FreeValue(&value);
}

// A script array value nested `levels` deep, the innermost [1, "s"].
VMValue NestedArray(int levels) {
    VMValue inner = MakeUndefined();
    VMValue one = MakeReal(1), s = MakeString("s");
    ScriptArray_SetElement(&inner, &one, 0);
    ScriptArray_SetElement(&inner, &s, 1);
    FreeValue(&s);
    for (int i = 1; i < levels; ++i) {
        VMValue outer = MakeUndefined();
        ScriptArray_SetElement(&outer, &inner, 0);
        VMValue n = MakeReal(i);
        ScriptArray_SetElement(&outer, &n, 32000); // a second row
        FreeValue(&inner);
        inner = outer;
    }
    return inner;
}

enum class Shape { kMaps, kLists, kMixed, kWide, kArrays };

// A map nesting `levels` levels of maps, lists or arrays (the map itself is level 1).
int Generate(Shape shape, int levels) {
    const int top = NewMap();
    switch (shape) {
    case Shape::kMaps: {
        int holder = top;
        for (int i = 2; i <= levels; ++i) {
            int next = NewMap();
            Put(holder, "i", MakeReal(i));
            Put(holder, "next", MakeReal(next), DsMapFlag);
            holder = next;
        }
        Put(holder, "end", MakeString("leaf"));
        break;
    }
    case Shape::kLists: {
        if (levels < 2) break;
        int list = NewList();
        Put(top, "l", MakeReal(list), DsListFlag);
        for (int i = 3; i <= levels; ++i) {
            int next = NewList();
            Push(list, MakeReal(next), DsListFlag);
            Push(list, MakeReal(i));
            list = next;
        }
        Push(list, MakeReal(1));
        Push(list, MakeString("s"));
        break;
    }
    case Shape::kMixed: { // maps and lists by turns, each level with texts, numbers and an empty sibling
        int holder = top;
        bool holderIsMap = true;
        for (int i = 2; i <= levels; ++i) {
            const bool map = i % 2 == 1;
            const int next = map ? NewMap() : NewList();
            const uint32_t mark = map ? DsMapFlag : DsListFlag;
            // The sibling is one level down too: not on the last level.
            const bool emptyMap = i % 3 != 0, sibling = i < levels;
            const int empty = !sibling ? -1 : emptyMap ? NewMap() : NewList();
            const uint32_t emptyMark = emptyMap ? DsMapFlag : DsListFlag;
            if (holderIsMap) {
                Put(holder, "text", MakeString("q\"/\\\xc3\xa9\n\t"));
                Put(holder, "n", MakeReal(-0.1 * i));
                Put(holder, std::to_string(i), MakeReal(next), mark);
                if (sibling) Put(holder, "empty", MakeReal(empty), emptyMark);
            } else {
                Push(holder, MakeString("x"));
                Push(holder, MakeReal(next), mark);
                if (sibling) Push(holder, MakeReal(empty), emptyMark);
                Push(holder, MakeReal(1e300));
            }
            holder = next;
            holderIsMap = map;
        }
        break;
    }
    case Shape::kWide: // thousands of entries, each a list holding a map: the levels are fixed
        for (int i = 0; i < 3000; ++i) {
            int list = NewList(), inner = NewMap();
            Put(inner, "x", MakeReal(i));
            Push(list, MakeReal(i));
            Push(list, MakeString(("s" + std::to_string(i)).c_str()));
            Push(list, MakeReal(inner), DsMapFlag);
            Put(top, "k" + std::to_string(i), MakeReal(list), DsListFlag);
        }
        break;
    case Shape::kArrays: // arrays come back as lists
        if (levels >= 2) Put(top, "a", NestedArray(levels - 1));
        break;
    }
    return top;
}

// ---- comparing ------------------------------------------------------------------------------------

// A canonical text of what a map holds: keys sorted, arrays and lists alike, nested structures written
// out. Built with a stack of its own, so the deepest structures compare too.
std::string Canonical(int map) {
    struct Item {
        std::string text;           // written as it is when value is null
        const VMValue* value = nullptr;
        CDS_Map* map = nullptr;     // or a whole map
    };
    std::vector<Item> work;
    work.push_back({"", nullptr, g_DsMapPool.Get(map)});
    std::string out;
    auto pushAll = [&](std::vector<Item> items) {
        for (auto it = items.rbegin(); it != items.rend(); ++it) work.push_back(std::move(*it));
    };
    while (!work.empty()) {
        Item item = std::move(work.back());
        work.pop_back();
        if (item.map) {
            std::vector<std::pair<std::string, const VMValue*>> entries;
            item.map->ForEachEntry([&](const DsMapEntry& e) {
                entries.push_back({e.key.str ? e.key.str : "?", &e.value});
            });
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<Item> items{{"{"}};
            for (auto& [k, v] : entries) {
                items.push_back({k + ":"});
                items.push_back({"", v});
                items.push_back({","});
            }
            items.push_back({"}"});
            pushAll(std::move(items));
            continue;
        }
        const VMValue* v = item.value;
        if (!v) {
            out += item.text;
            continue;
        }
        if (DS_IsMarked(*v)) {
            if (CDS_Map* m = DS_MarkedMap(*v)) {
                work.push_back({"", nullptr, m});
            } else if (CDS_List* l = DS_MarkedList(*v)) {
                std::vector<Item> items{{"["}};
                for (int i = 0; i < l->Size(); ++i) {
                    items.push_back({"", l->FindValue(i)});
                    items.push_back({","});
                }
                items.push_back({"]"});
                pushAll(std::move(items));
            } else {
                out += "gone";
            }
            continue;
        }
        switch (VMValue_Kind(*v)) {
        case VALUE_REAL: {
            char b[40];
            std::snprintf(b, sizeof b, "%.17g", v->val);
            out += b;
            break;
        }
        case VALUE_STRING:
            out += std::string("\"") + (v->str ? v->str : "") + "\"";
            break;
        case VALUE_ARRAY: {
            std::vector<Item> items{{"["}};
            for (int r = 0; v->arr && r < v->arr->rowCount; ++r)
                for (int c = 0; c < v->arr->rows[r].length; ++c) {
                    items.push_back({"", &v->arr->rows[r].items[c]});
                    items.push_back({","});
                }
            items.push_back({"]"});
            pushAll(std::move(items));
            break;
        }
        default:
            out += "kind " + std::to_string(v->kind);
        }
    }
    return out;
}

// ---- the table ------------------------------------------------------------------------------------

struct Row {
    Shape shape;
    int levels;
};

std::string RowName(const testing::TestParamInfo<Row>& info) {
    static const char* names[] = {"Maps", "Lists", "Mixed", "Wide", "Arrays"};
    const int levels = info.param.levels;
    std::string depth = levels == kDsMaxNesting         ? "AtTheBound"
                        : levels == kDsMaxNesting + 1   ? "OnePastTheBound"
                        : levels > kDsMaxNesting        ? "FarPastTheBound"
                                                        : std::to_string(levels) + "Levels";
    return std::string(names[static_cast<int>(info.param.shape)]) + depth;
}

class RoundTrip : public BuiltinCall, public testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        DsPools_FreeAll();
        SecureSave_SetKey("round-trip");
    }
    void TearDown() override {
        DsPools_FreeAll();
        SecureSave_SetKey(nullptr);
        BuiltinCall::TearDown();
    }
    SaveAreaFixture area;
};

TEST_P(RoundTrip, WhatIsWrittenReadsBackEqualUpToTheBoundAndIsRefusedPastIt) {
    const Row row = GetParam();
    const int levels = row.shape == Shape::kWide ? 3 : row.levels;
    const bool fits = levels <= kDsMaxNesting;
    const int map = Generate(row.shape, row.levels);
    const std::string original = Canonical(map);

    VMValue text = Call("json_encode", {map});
    ASSERT_EQ(VMValue_Kind(text), VALUE_STRING);
    const std::string json = text.str ? text.str : "";
    if (fits) {
        EXPECT_EQ(printed, "");
        int decoded = static_cast<int>(Real("json_decode", {Arg(text)}));
        ASSERT_GE(decoded, 0) << "json_decode of the text json_encode wrote";
        EXPECT_TRUE(Canonical(decoded) == original) << "json_decode gave back something else";
    } else {
        FreeValue(&text);
        EXPECT_EQ(json, "");
        EXPECT_TRUE(Reported("json_encode: the map nests deeper than")) << printed;
    }

    const std::string file = area.save() + "deep.sav";
    unlink(file.c_str());
    Call("ds_map_secure_save", {map, "deep.sav"});
    if (fits) {
        int loaded = static_cast<int>(Real("ds_map_secure_load", {"deep.sav"}));
        ASSERT_GE(loaded, 0) << "ds_map_secure_load of the file ds_map_secure_save wrote";
        EXPECT_TRUE(Canonical(loaded) == original) << "ds_map_secure_load gave back something else";
    } else {
        EXPECT_TRUE(Reported("ds_map_secure_save: the map nests deeper than")) << printed;
        EXPECT_FALSE(LoadSave_FileExists(file.c_str())) << "a file the engine cannot read was written";
    }

    // The text forms carry arrays (the marks of nested structures are not theirs to carry).
    if (row.shape == Shape::kArrays || row.shape == Shape::kWide) {
        const int list = NewList(), back = NewList();
        Push(list, MakeReal(0.5));
        Push(list, MakeString("t"));
        Push(list, row.shape == Shape::kArrays ? NestedArray(levels) : MakeReal(2));
        VMValue written = Call("ds_list_write", {list});
        const std::string listText = written.str ? written.str : "";
        const int holder = NewMap(), holderBack = NewMap();
        Put(holder, "l", MakeReal(list), DsListFlag);
        Put(holderBack, "l", MakeReal(back), DsListFlag);
        if (fits) {
            Call("ds_list_read", {back, Arg(written)});
            EXPECT_TRUE(Canonical(holderBack) == Canonical(holder)) << "ds_list_read gave back something else";
        } else {
            FreeValue(&written);
            EXPECT_EQ(listText, "");
            EXPECT_TRUE(Reported("ds_list_write: arrays nested deeper than")) << printed;
        }
        if (row.shape == Shape::kWide) { // the map's text form: its own entries, numbers and texts
            const int flat = NewMap(), flatBack = NewMap();
            for (int i = 0; i < 3000; ++i) Put(flat, "k" + std::to_string(i), i % 2 ? MakeReal(i * 0.25) : MakeString("v"));
            VMValue mapText = Call("ds_map_write", {flat});
            Call("ds_map_read", {flatBack, Arg(mapText)});
            EXPECT_TRUE(Canonical(flatBack) == Canonical(flat));
        }
    }

    // Destroying the whole of it is fine at any depth.
    Call("ds_map_destroy", {map});
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(g_DsMapPool.Valid(map));
}

constexpr Row kRows[] = {
    {Shape::kMaps, 1},
    {Shape::kMaps, 32},
    {Shape::kMaps, 33},
    {Shape::kMaps, 1000},
    {Shape::kMaps, kDsMaxNesting},
    {Shape::kMaps, kDsMaxNesting + 1},
    {Shape::kMaps, 3 * kDsMaxNesting},
    {Shape::kLists, 2},
    {Shape::kLists, 33},
    {Shape::kLists, kDsMaxNesting},
    {Shape::kLists, kDsMaxNesting + 1},
    {Shape::kLists, 3 * kDsMaxNesting},
    {Shape::kMixed, 33},
    {Shape::kMixed, kDsMaxNesting},
    {Shape::kMixed, kDsMaxNesting + 1},
    {Shape::kWide, 3},
    {Shape::kArrays, 33},
    {Shape::kArrays, kDsMaxNesting},
    {Shape::kArrays, kDsMaxNesting + 1},
};

INSTANTIATE_TEST_SUITE_P(Generated, RoundTrip, testing::ValuesIn(kRows), RowName);

// Texts the engine never wrote, nested far past the bound, are refused without harm: JSON objects and
// arrays, one cut short, and the list text form's arrays.
TEST_F(RoundTrip, TextsNestedFarPastTheBoundAreRefused) {
    const int n = 3 * kDsMaxNesting;
    const std::string objects = [&] {
        std::string t;
        for (int i = 0; i < n; ++i) t += "{\"k\":";
        t += "1";
        for (int i = 0; i < n; ++i) t += "}";
        return t;
    }();
    const std::string arrays = std::string(n, '[') + std::string(n, ']');
    auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // What json_decode makes of a text it cannot take as JSON: the text itself under "default".
    auto asText = [&](const std::string& text) {
        int map = static_cast<int>(Real("json_decode", {text}));
        VMValue key = MakeString("default");
        DsMapEntry* e = map >= 0 ? g_DsMapPool.Get(map)->FindValue(&key) : nullptr;
        FreeValue(&key);
        return e && e->value.kind == VALUE_STRING && e->value.str == text;
    };
    EXPECT_EQ(Real("json_decode", {objects}), -1);
    EXPECT_EQ(Real("json_decode", {objects.substr(0, objects.size() / 2)}), -1);
    EXPECT_TRUE(asText(arrays));
    // Deep but complete, then not JSON: the parser lets go of what it made.
    EXPECT_EQ(Real("json_decode", {"{\"a\": " + nest(kDsMaxNesting - 1) + ", \"oops}"}), -1);
    // A bare array is wrapped under "default": the bound is the text's own.
    const int atBound = static_cast<int>(Real("json_decode", {nest(kDsMaxNesting)}));
    ASSERT_GE(atBound, 0);
    VMValue key = MakeString("default");
    EXPECT_TRUE(DS_MarkedList(g_DsMapPool.Get(atBound)->FindValue(&key)->value));
    FreeValue(&key);

    // A list text whose arrays nest past the bound: 301, one cell, then arrays of one row of one cell.
    std::string record = "2D01000001000000";
    for (int i = 0; i < n; ++i) record += "020000000100000001000000";
    record += "00000000000000000000F03F";
    const int list = NewList();
    Call("ds_list_read", {list, record});
    EXPECT_EQ(g_DsListPool.Get(list)->Size(), 0);
}

} // namespace
