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

TEST_F(Json, EncodeWritesKeysAndNestedValues) {
    int list = AllocDsListSlot();
    g_DsListPool.items[list] = new CDS_List();
    VMValue one = MakeReal(1);
    g_DsListPool.items[list]->Add(&one);
    int map = CreateDsMap({{"name", 0, "ann"}, {"score", 0.1, nullptr}});
    VMValue key = MakeReal(2.7), marked = MakeReal(list);
    marked.kind |= DsListFlag;
    g_DsMapPool.Get(map)->Add(&key, &marked);
    EXPECT_EQ(Encode(map), "{ \"2\": [ 1.0 ], \"name\": \"ann\", \"score\": 0.10000000000000001 }");

    g_DsListPool.Destroy(list); // a marked value whose list is gone is null
    EXPECT_EQ(Encode(map), "{ \"2\": null, \"name\": \"ann\", \"score\": 0.10000000000000001 }");

    // A map that holds itself is written once; the inner mention is null.
    VMValue self = MakeReal(map), selfKey = MakeString("self");
    self.kind |= DsMapFlag;
    g_DsMapPool.Get(map)->Add(&selfKey, &self);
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
