// json_encode and json_decode with nested lists and maps, and the map secure save bound to a machine
// key.
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>

#include "../foundation/save_area_fixture.h"
#include "bindings/service_routines.h"
#include "builtin_call.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/digest.h"
#include "foundation/memory.h"
#include "platform/machine_id.h"

namespace {

class Json : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        DsPools_FreeAll();
    }
    void TearDown() override {
        DsPools_FreeAll();
        SecureSave_SetKey(nullptr);
        BuiltinCall::TearDown();
    }
    int Decode(Arg text) { return static_cast<int>(Real("json_decode", {text})); }
    std::string Encode(int map) { return Text("json_encode", {map}); }
    static const VMValue* Entry(int map, const char* key) {
        VMValue k = MakeString(key);
        DsMapEntry* e = g_DsMapPool.Get(map) ? g_DsMapPool.Get(map)->FindValue(&k) : nullptr;
        FreeValue(&k);
        return e ? &e->value : nullptr;
    }
    static std::string ListText(int list) {
        std::string out;
        CDS_List* l = g_DsListPool.Get(list);
        for (int i = 0; l && i < l->Size(); ++i) out += (i ? "," : "") + ValueToString(*l->FindValue(i));
        return out;
    }
};

TEST_F(Json, DecodeWrapsWhatIsNotAnObject) {
    int array = Decode("  [1, null, \"x\"]  ");
    const VMValue* list = Entry(array, "default");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->kind, VALUE_REAL | DsListFlag);
    EXPECT_EQ(ListText(static_cast<int>(list->val)), "1,0,x"); // a null element is the real 0

    const VMValue* hello = Entry(Decode("hello"), "default");
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(ValueToString(*hello), "hello");
    const VMValue* three = Entry(Decode(3.0), "default");
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(VMValue_Kind(*three), VALUE_STRING);
    EXPECT_EQ(ValueToString(*three), "3.00");

    int object = Decode("{\"gone\": null, \"kept\": true, \"big\": 3000000000}");
    EXPECT_EQ(Entry(object, "gone"), nullptr);
    EXPECT_EQ(g_DsMapPool.Get(object)->Size(), 2);
    EXPECT_EQ(Entry(object, "kept")->val, 1);
    EXPECT_EQ(Entry(object, "big")->val, 3000000000.0); // not clamped to 32 bits

    // Text that does not parse becomes the string value; text that cannot even be that gives -1.
    EXPECT_EQ(ValueToString(*Entry(Decode("{not json}"), "default")), "{not json}");
    EXPECT_EQ(Decode("say \"hi\""), -1);
    EXPECT_EQ(Real("json_decode", {MakeUndefined()}), -1);
}

// A text that begins with a UTF-8 byte-order mark, as editors on other systems write it, is read without
// the mark: as the object, the array or the text that follows it.
TEST_F(Json, ATextAfterAByteOrderMarkIsReadAsThatText) {
    const std::string bom = "\xEF\xBB\xBF";
    int object = Decode(bom + "{\"level\": 3, \"name\": \"caf\xC3\xA9\"}\r\n");
    EXPECT_EQ(Entry(object, "default"), nullptr);
    ASSERT_NE(Entry(object, "level"), nullptr);
    EXPECT_EQ(Entry(object, "level")->val, 3);
    EXPECT_EQ(ValueToString(*Entry(object, "name")), "caf\xC3\xA9");
    EXPECT_EQ(g_DsMapPool.Get(object)->Size(), 2);

    const VMValue* list = Entry(Decode(bom + " [1, 2]"), "default");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->kind, VALUE_REAL | DsListFlag);
    EXPECT_EQ(ListText(static_cast<int>(list->val)), "1,2");
    EXPECT_EQ(ValueToString(*Entry(Decode(bom + "hello"), "default")), "hello");
    // Only a mark at the very start is one: elsewhere those bytes are text.
    EXPECT_EQ(ValueToString(*Entry(Decode(" " + bom + "{}"), "default")), " " + bom + "{}");
    EXPECT_EQ(ValueToString(*Entry(Decode("{\"k\": \"" + bom + "\"}"), "k")), bom);
}

TEST_F(Json, EncodeWritesKeysAndNestedValues) {
    int list = AllocDsListSlot();
    g_DsListPool.items[list] = new CDS_List();
    VMValue one = MakeReal(1);
    g_DsListPool.items[list]->Add(&one);
    int map = CreateDsMap({{"name", 0, "ann"}, {"score", 0.1, nullptr}});
    VMValue key = MakeReal(2.7), handle = MakeReal(list);
    g_DsMapPool.Get(map)->Add(&key, &handle);
    DS_Mark(&g_DsMapPool.Get(map)->FindValue(&key)->value, DsListFlag, g_DsMapPool.Get(map)->Holder());
    EXPECT_EQ(Encode(map), "{ \"2\": [ 1.0 ], \"name\": \"ann\", \"score\": 0.10000000000000001 }");

    g_DsListPool.Destroy(list); // a marked value whose list is gone is null
    EXPECT_EQ(Encode(map), "{ \"2\": null, \"name\": \"ann\", \"score\": 0.10000000000000001 }");

    // A map that holds itself is written once; the inner mention is null.
    VMValue self = MakeReal(map), selfKey = MakeString("self");
    g_DsMapPool.Get(map)->Add(&selfKey, &self);
    DS_Mark(&g_DsMapPool.Get(map)->FindValue(&selfKey)->value, DsMapFlag, g_DsMapPool.Get(map)->Holder());
    EXPECT_NE(Encode(map).find("\"self\": null"), std::string::npos);
    FreeValue(&selfKey);
    EXPECT_EQ(Encode(map + 100), "");
}

// Numbers come out exactly as json-c's own serialiser writes a double.
TEST_F(Json, EncodedNumbersAreTheLibrarysOwnForm) {
    for (double d : {0.0, 3.0, -2.5, 0.1, 1e21, 1.0 / 3}) {
        json_object* object = json_object_new_object();
        json_object_object_add(object, "v", json_object_new_double(d));
        std::string expected = json_object_to_json_string(object);
        json_object_put(object);
        EXPECT_EQ(Encode(CreateDsMap({{"v", d, nullptr}})), expected) << d;
    }
    EXPECT_EQ(Encode(CreateDsMap({{"v", std::nan(""), nullptr}})), "{ \"v\": null }");
}

TEST_F(Json, NestedStructuresRoundTrip) {
    const std::string text = "{ \"inner\": { \"k\": \"v\", \"deep\": [ 1, [ 2, 3 ], { \"x\": -0.5 } ] }, "
                             "\"name\": \"\\u00e9t\\u00e9\", \"n\": 12345678901 }";
    int map = Decode(text);
    ASSERT_GE(map, 0);
    std::string encoded = Encode(map);
    int again = Decode(encoded);
    EXPECT_EQ(Encode(again), encoded);
    EXPECT_NE(encoded.find("\"x\": -0.5"), std::string::npos);
    EXPECT_NE(encoded.find("\"n\": 12345678901.0"), std::string::npos);
    const VMValue* inner = Entry(map, "inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->kind, VALUE_REAL | DsMapFlag);
    EXPECT_LT(inner->val, map); // nested maps take their slots before their holder
}

// Every decoded object is a map; a short text of many small objects must not cost a full bucket table
// each (it took 64 KB per map). The result is unchanged: all of them are there, in order.
TEST_F(Json, ManySmallObjectsCostWhatTheyHold) {
    std::string text = "[";
    for (int i = 0; i < 2000; ++i) text += i % 2 ? "{}," : "{\"k\":{}},";
    text.back() = ']';
    const int64_t before = MemoryManager::TotalBytes();
    int map = Decode(text);
    const int64_t used = MemoryManager::TotalBytes() - before;
    ASSERT_GE(map, 0);
    EXPECT_LT(used, 3000 * 1024) << "bytes for 3,000 maps";
    const VMValue* list = Entry(map, "default");
    ASSERT_NE(list, nullptr);
    CDS_List* l = g_DsListPool.Get(static_cast<int>(list->val));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Size(), 2000);
    EXPECT_EQ(Encode(static_cast<int>(l->FindValue(0)->val)), "{ \"k\": { } }");
}

class SecureSave : public Json {
protected:
    SaveAreaFixture area;
    std::string SaveFile(const char* name) { return ReadFileText(area.save() + name); }
};

TEST_F(SecureSave, FileIsTheMachineHeaderThenBase64OfTheJsonWithItsZero) {
    SecureSave_SetKey("machine-one");
    int map = Decode("{\"level\": 3, \"name\": \"ann\"}");
    Real("ds_map_secure_save", {map, "save.dat"});
    std::string file = SaveFile("save.dat");
    ASSERT_GT(file.size(), 80u);
    std::string header = file.substr(0, 80);
    EXPECT_EQ(header.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(header, SecureSave_Header("machine-one"));
    std::vector<unsigned char> decoded(file.size());
    int n = Base64_Decode(file.c_str() + 80, static_cast<int>(decoded.size()), decoded.data(), false);
    std::string json = Encode(map);
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + n), json + '\0');

    int loaded = static_cast<int>(Real("ds_map_secure_load", {"save.dat"}));
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Encode(loaded), json);

    SecureSave_SetKey("machine-two"); // another machine
    EXPECT_EQ(Real("ds_map_secure_load", {"save.dat"}), -1);
    SecureSave_SetKey("machine-one");
    WriteFileText(area.save() + "short.dat", header.substr(0, 79));
    EXPECT_EQ(Real("ds_map_secure_load", {"short.dat"}), -1);
    EXPECT_EQ(Real("ds_map_secure_load", {"missing.dat"}), -1);
}

// A copy of a list or a map holds the nested lists and maps of its original: its JSON, its secure save
// and its text form show them as the original's do, also as a copy of a copy, after its cell was marked
// again and after the original went. Once the game destroys the nested container itself, every copy
// shows null for it, and a container that takes the freed slot is none of theirs: it survives them. A
// list copy is encoded inside a map, under "c".
TEST_F(SecureSave, CopiesShareTheirNestedContainers) {
    SecureSave_SetKey("machine-one");
    struct Case {
        const char* outer;
        const char* inner;
        const char* json;     // of the copy
        const char* dangling; // of the copy once the game destroyed the nested container
    } cases[] = {
        {"ds_map", "ds_list", "{ \"n\": [ 1.0 ] }", "{ \"n\": null }"},
        {"ds_map", "ds_map", "{ \"n\": { \"x\": 1.0 } }", "{ \"n\": null }"},
        {"ds_list", "ds_map", "{ \"c\": [ { \"x\": 1.0 } ] }", "{ \"c\": [ null ] }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outer) + " holding a " + c.inner);
        const std::string outer = c.outer, inner = c.inner;
        const bool outerIsList = outer == "ds_list", innerIsList = inner == "ds_list";
        const int innerKind = innerIsList ? 2 : 1; // of ds_exists
        auto create = [&](const std::string& kind) {
            return static_cast<int>(Real((kind + "_create").c_str()));
        };
        auto exists = [&](int handle) { return Real("ds_exists", {handle, innerKind}); };
        // What json_encode and ds_map_secure_save see: the map itself, or a map holding the list.
        auto holder = [&](int copy) {
            if (!outerIsList) return copy;
            int wrapper = create("ds_map");
            Call("ds_map_add_list", {wrapper, "c", copy});
            return wrapper;
        };

        int original = create(outer), nested = create(inner);
        if (innerIsList)
            Call("ds_list_add", {nested, 1});
        else
            Call("ds_map_add", {nested, "x", 1});
        if (outerIsList) {
            Call("ds_list_add", {original, nested});
            Call("ds_list_mark_as_map", {original, 0});
        } else {
            Call(innerIsList ? "ds_map_add_list" : "ds_map_add_map", {original, "n", nested});
        }
        const std::string write = outer + "_write", copyName = outer + "_copy";
        int copy = create(outer), copyOfCopy = create(outer);
        Call(copyName.c_str(), {copy, original});
        Call(copyName.c_str(), {copyOfCopy, copy});
        int held[] = {holder(copy), holder(copyOfCopy)};
        for (int h : held) EXPECT_EQ(Encode(h), c.json);
        EXPECT_EQ(Text(write.c_str(), {copy}), Text(write.c_str(), {original}));
        EXPECT_EQ(Text(write.c_str(), {copyOfCopy}), Text(write.c_str(), {original}));

        Real("ds_map_secure_save", {held[0], "copy.sav"});
        int loaded = static_cast<int>(Real("ds_map_secure_load", {"copy.sav"}));
        ASSERT_GE(loaded, 0);
        EXPECT_EQ(Encode(loaded), c.json);

        // Marked again in the copy, the cell still names the original's container.
        if (outerIsList)
            Call("ds_list_mark_as_map", {copy, 0});
        else
            Call(innerIsList ? "ds_map_replace_list" : "ds_map_replace_map", {copy, "n", nested});
        EXPECT_EQ(Encode(held[0]), c.json);

        // The original gone, the copies still hold the nested container.
        Call((outer + "_destroy").c_str(), {original});
        EXPECT_EQ(exists(nested), 1);
        for (int h : held) EXPECT_EQ(Encode(h), c.json);

        // Destroyed by the game itself: null, as for any nested handle whose container went, also once
        // another container took the slot.
        Call((inner + "_destroy").c_str(), {nested});
        for (int h : held) EXPECT_EQ(Encode(h), c.dangling);
        int newcomer = -1;
        for (int i = 0; i < 4 && newcomer != nested; ++i)
            newcomer = create(inner); // other slots came free too
        ASSERT_EQ(newcomer, nested);
        for (int h : held) EXPECT_EQ(Encode(h), c.dangling);
        for (int h : held) Call("ds_map_destroy", {h}); // a list copy goes with the map holding it
        EXPECT_EQ(exists(newcomer), 1);
        DsPools_FreeAll();
    }
}

TEST_F(SecureSave, AnInvalidMapWritesNoFile) {
    Real("ds_map_secure_save", {42, "none.dat"});
    EXPECT_TRUE(Reported("Data structure with index does not exist."));
    EXPECT_FALSE(LoadSave_FileExists((area.save() + "none.dat").c_str()));
}

TEST_F(SecureSave, TheKeyIsTheMachineIdUnlessSet) {
    ScratchDir dir;
    EXPECT_EQ(GetMachineIdFrom(dir.file("none").c_str()), kMachineIdUnsupported);
    WriteFileText(dir.file("empty"), " \n");
    EXPECT_EQ(GetMachineIdFrom(dir.file("empty").c_str()), kMachineIdUnsupported);
    WriteFileText(dir.file("id"), "0123abcd\n");
    EXPECT_EQ(GetMachineIdFrom(dir.file("id").c_str()), "0123abcd");

    EXPECT_EQ(SecureSave_Key(), GetMachineId());
    setenv("QV_MACHINE_ID", "from-setting", 1);
    EXPECT_EQ(SecureSave_Key(), "from-setting");
    unsetenv("QV_MACHINE_ID");
    EXPECT_NE(SecureSave_Header("a"), SecureSave_Header("b"));
}

} // namespace
