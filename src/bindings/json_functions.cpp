// JSON built-ins (members of the file family) and the map secure save (members of the data-structure
// family): maps with nested lists and maps to JSON text and back through json-c.
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "bindings/ds_routines.h"
#include "bindings/service_routines.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/console.h"
#include "foundation/digest.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "platform/machine_id.h"

namespace {

// --- JSON to script values --------------------------------------------------------------------------

int JsonArrayToDsList(json_object* array);
CDS_Map* JsonObjectToMap(json_object* object);

VMValue JsonScalarToValue(json_object* v) {
    switch (json_object_get_type(v)) {
    case json_type_boolean:
        return MakeReal(json_object_get_boolean(v) ? 1 : 0);
    case json_type_double:
        return MakeReal(json_object_get_double(v));
    case json_type_int:
        // The whole 64-bit value: a 32-bit read would turn large ids into 2147483647.
        return MakeReal(static_cast<double>(json_object_get_int64(v)));
    case json_type_string:
        return MakeString(json_object_get_string(v));
    default:
        return MakeReal(0);
    }
}

// A JSON value as a cell's value; nested objects and arrays become structures of their own, whose
// handle the cell is then marked with (*mark: DsMapFlag or DsListFlag, else 0).
VMValue JsonToValue(json_object* v, uint32_t* mark) {
    *mark = 0;
    switch (json_object_get_type(v)) {
    case json_type_object:
        *mark = DsMapFlag;
        return MakeReal(g_DsMapPool.Insert(JsonObjectToMap(v)));
    case json_type_array:
        *mark = DsListFlag;
        return MakeReal(JsonArrayToDsList(v));
    case json_type_null:
        return MakeReal(0);
    default:
        return JsonScalarToValue(v);
    }
}

// Filled first, given its slot afterwards: nested structures take lower handles than their holder.
int JsonArrayToDsList(json_object* array) {
    auto* list = new CDS_List();
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        uint32_t mark;
        VMValue value = JsonToValue(json_object_array_get_idx(array, i), &mark);
        list->Add(&value);
        if (mark) DS_Mark(list->FindValue(list->Size() - 1), mark);
        FreeValue(&value);
    }
    return g_DsListPool.Insert(list);
}

void AddMembers(CDS_Map* map, json_object* object) {
    json_object_object_foreach(object, name, member) {
        if (json_object_get_type(member) == json_type_null) continue; // a null member makes no entry
        VMValue key = MakeString(name);
        uint32_t mark;
        VMValue value = JsonToValue(member, &mark);
        if (map->Add(&key, &value)) {
            if (mark) DS_Mark(&map->FindValue(&key)->value, mark);
        } else if (mark == DsMapFlag) { // a key the map has already: what was made for it goes
            g_DsMapPool.Destroy(Value_TruncInt32(value.val));
        } else if (mark == DsListFlag) {
            g_DsListPool.Destroy(Value_TruncInt32(value.val));
        }
        FreeValue(&key);
        FreeValue(&value);
    }
}

CDS_Map* JsonObjectToMap(json_object* object) {
    auto* map = new CDS_Map();
    AddMembers(map, object);
    return map;
}

// --- script values to JSON --------------------------------------------------------------------------

// Structures being written: one that holds itself, directly or further down, is written as null there.
struct JsonWriter {
    std::set<const void*> open;

    // In json-c's own form for doubles (3 is "3.0", 0.1 "0.10000000000000001"), as peers reading the
    // text expect; JSON has no NaN or infinity, so those are written as null.
    json_object* Number(double d) { return std::isfinite(d) ? json_object_new_double(d) : nullptr; }

    json_object* List(CDS_List* list) {
        if (!list || !open.insert(list).second) return nullptr;
        json_object* array = json_object_new_array();
        for (int i = 0; i < list->Size(); ++i) json_object_array_add(array, Value(list->FindValue(i)));
        open.erase(list);
        return array;
    }

    json_object* Value(const VMValue* v) {
        if (!v) return nullptr;
        // A mark whose structure is gone is null.
        if (DS_IsMarked(*v)) return v->kind & DsMapFlag ? Map(DS_MarkedMap(*v)) : List(DS_MarkedList(*v));
        switch (VMValue_Kind(*v)) {
        case VALUE_REAL:
            return Number(v->val);
        case VALUE_STRING:
            return json_object_new_string(v->str ? v->str : "");
        case VALUE_ARRAY: {
            json_object* array = json_object_new_array();
            if (const ScriptArray* a = v->arr)
                for (int r = 0; r < a->rowCount; ++r)
                    for (int c = 0; c < a->rows[r].length; ++c) json_object_array_add(array, Value(&a->rows[r].items[c]));
            return array;
        }
        default:
            return nullptr;
        }
    }

    json_object* Map(CDS_Map* map) {
        if (!map || !open.insert(map).second) return nullptr;
        json_object* object = json_object_new_object();
        for (VMValue* key = map->FindFirst(); key; key = map->FindNext(key)) {
            DsMapEntry* entry = map->FindValue(key);
            if (!entry) break;
            std::string name = VMValue_Kind(entry->key) == VALUE_STRING
                                   ? std::string(entry->key.str ? entry->key.str : "")
                                   : std::to_string(Value_TruncInt32(ValueAsReal(entry->key)));
            json_object_object_add(object, name.c_str(), Value(&entry->value));
        }
        open.erase(map);
        return object;
    }
};

json_object* ParseObject(const char* text) {
    json_object* parsed = json_tokener_parse(text);
    if (parsed && !json_object_is_type(parsed, json_type_object)) {
        json_object_put(parsed);
        return nullptr;
    }
    return parsed;
}

std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string Formatted(const char* format, const std::string& text) {
    int n = std::snprintf(nullptr, 0, format, text.c_str());
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, text.c_str());
    out.resize(static_cast<size_t>(n));
    return out;
}

// --- secure save ------------------------------------------------------------------------------------

constexpr size_t kSecureHeaderLength = 80;
// Mixed into the two hashed texts so that the header is ours alone.
constexpr const char* kSecureBindingA = "Quillvane secure save/device:";
constexpr const char* kSecureBindingB = ":Quillvane secure save/install";

bool g_keySet = false;
std::string g_key;

} // namespace

bool DsMapToJsonText(int map, std::string* out) {
    CDS_Map* top = g_DsMapPool.Get(map);
    if (!top) return false;
    JsonWriter writer;
    json_object* object = writer.Map(top);
    *out = json_object_to_json_string(object);
    json_object_put(object);
    return true;
}

int JsonTextToDsMap(const char* text, int target) {
    json_object* object = ParseObject(text ? text : "");
    if (!object) return -1;
    int handle = -1;
    if (target < 0) {
        handle = g_DsMapPool.Insert(JsonObjectToMap(object));
    } else if (CDS_Map* map = g_DsMapPool.Get(target)) {
        AddMembers(map, object);
    }
    json_object_put(object);
    return handle;
}

void F_JsonEncode(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    std::string text;
    if (argc >= 1) DsMapToJsonText(Value_TruncInt32(ValueAsReal(args[0])), &text);
    result = MakeString(text.c_str());
}

void F_JsonDecode(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    result = MakeReal(-1);
    if (argc < 1) return;
    std::string own;
    if (VMValue_Kind(args[0]) == VALUE_STRING) {
        own = args[0].str ? args[0].str : "";
    } else if (VMValue_Kind(args[0]) == VALUE_REAL) {
        char number[400];
        std::snprintf(number, sizeof number, "{ \"default\" : \"%.2f\" }", args[0].val);
        own = number;
    } else {
        return;
    }
    std::string trimmed = Trimmed(own);
    std::string text = own;
    bool isObject = !trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}';
    bool isArray = !trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']';
    if (!isObject) text = Formatted(isArray ? "{ \"default\" : %s }" : "{ \"default\" : \"%s\" }", own);
    int handle = JsonTextToDsMap(text.c_str(), -1);
    if (handle < 0) handle = JsonTextToDsMap(Formatted("{ \"default\" : \"%s\" }", own).c_str(), -1);
    result = MakeReal(handle);
}

void SecureSave_SetKey(const char* key) {
    g_keySet = key != nullptr;
    g_key = key ? key : "";
}

std::string SecureSave_Key() {
    if (g_keySet) return g_key;
    if (const char* setting = std::getenv("QV_MACHINE_ID"); setting && *setting) return setting;
    std::string id = GetMachineId();
    static bool logged = false;
    if (id == kMachineIdUnsupported && !logged) {
        logged = true;
        g_MainConsole->Output("No machine id: secure saves are bound to \"%s\" and load on any such machine\n",
                              kMachineIdUnsupported);
    }
    return id;
}

// Obfuscation, not encryption: the key is a readable id and the body is plain base64 of JSON. It keeps
// a save from loading on another machine, nothing more.
std::string SecureSave_Header(const std::string& key) {
    std::string texts[2] = {kSecureBindingA + key, key + kSecureBindingB};
    SHA1Context digests[2];
    for (int i = 0; i < 2; ++i) {
        SHA1Reset(&digests[i]);
        SHA1Input(&digests[i], reinterpret_cast<const unsigned char*>(texts[i].data()),
                  static_cast<unsigned int>(texts[i].size()));
        SHA1Result(&digests[i]);
    }
    std::string header;
    char group[9];
    for (int w = 0; w < 5; ++w)
        for (int d = 0; d < 2; ++d) {
            std::snprintf(group, sizeof group, "%08x", digests[d].digest[w]);
            header += group;
        }
    return header;
}

void F_DsMapSecureSave(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    result = MakeReal(0);
    if (argc < 2) return;
    std::string json;
    if (!DsMapToJsonText(RoundToInt(ValueAsReal(args[0])), &json)) {
        ds_args::ReportNoSuchStructure(); // and no file: there is nothing to save
        return;
    }
    // The text goes with its terminating zero byte.
    size_t length = json.size() + 1;
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    Base64_Encode(json.c_str(), static_cast<int>(length), encoded.data());
    encoded.resize(std::strlen(encoded.c_str()));
    std::string file = SecureSave_Header(SecureSave_Key()) + encoded;
    const char* name = VMValue_Kind(args[1]) == VALUE_STRING && args[1].str ? args[1].str : "";
    LoadSave_WriteSaveFile(name, file.data(), static_cast<int>(file.size()));
}

void F_DsMapSecureLoad(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    result = MakeReal(-1);
    if (argc < 1) return;
    const char* name = VMValue_Kind(args[0]) == VALUE_STRING && args[0].str ? args[0].str : "";
    int size = 0;
    auto* bytes = static_cast<char*>(LoadSave_ReadSaveFile(name, &size)); // the save area only
    if (!bytes) return;
    std::string file(bytes, static_cast<size_t>(size));
    MemoryManager::Free(bytes);
    if (file.size() < kSecureHeaderLength || file.compare(0, kSecureHeaderLength, SecureSave_Header(SecureSave_Key())) != 0)
        return;
    std::string body = file.substr(kSecureHeaderLength);
    std::string json((body.size() + 1) * 3 / 4 + 4, '\0');
    Base64_Decode(body.c_str(), static_cast<int>(json.size()), reinterpret_cast<unsigned char*>(json.data()), true);
    result = MakeReal(JsonTextToDsMap(json.c_str(), -1));
}
