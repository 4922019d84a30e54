// JSON built-ins (members of the file family) and the map secure save (members of the data-structure
// family): maps with nested lists and maps to JSON text and back through json-c.
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bindings/ds_routines.h"
#include "bindings/service_routines.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_nest.h"
#include "data/ds_pool.h"
#include "foundation/console.h"
#include "foundation/digest.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "platform/machine_id.h"

namespace {

// Nothing here recurses: texts and structures nest as deep as kDsMaxNesting, far past what the stack
// could take a level at a time.

// --- JSON to script values --------------------------------------------------------------------------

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

bool IsContainer(json_object* v) {
    return json_object_is_type(v, json_type_object) || json_object_is_type(v, json_type_array);
}

// Adds a decoded value to a list or map being filled; mark is DsMapFlag or DsListFlag when the value is
// the handle of a structure made for it. A map that has the key already keeps its value, and what was
// made for the new one goes.
void AddDecoded(CDS_List* list, CDS_Map* map, const char* key, VMValue value, uint32_t mark) {
    if (list) {
        list->Add(&value);
        if (mark) DS_Mark(list->FindValue(list->Size() - 1), mark, list->Holder());
    } else {
        VMValue k = MakeString(key);
        if (map->Add(&k, &value)) {
            if (mark) DS_Mark(&map->FindValue(&k)->value, mark, map->Holder());
        } else if (mark == DsMapFlag) {
            g_DsMapPool.Destroy(Value_TruncInt32(value.val));
        } else if (mark == DsListFlag) {
            g_DsListPool.Destroy(Value_TruncInt32(value.val));
        }
        FreeValue(&k);
    }
    FreeValue(&value);
}

// One object or array being turned into a map or list: its members are walked in order, and a nested
// container gets a frame of its own above it.
struct DecodeFrame {
    json_object* source;
    CDS_Map* map = nullptr;   // for an object
    CDS_List* list = nullptr; // for an array
    lh_entry* member = nullptr;
    size_t element = 0;
    std::string key; // of this container in the map below it
};

DecodeFrame OpenFrame(json_object* source, std::string key, CDS_Map* into = nullptr) {
    DecodeFrame f{source, nullptr, nullptr, nullptr, 0, std::move(key)};
    if (json_object_is_type(source, json_type_object)) {
        f.map = into ? into : new CDS_Map();
        f.member = lh_table_head(json_object_get_object(source));
    } else {
        f.list = new CDS_List();
    }
    return f;
}

// Fills `into` (a new map when null) from a JSON object. Nested structures are filled first and given
// their slots afterwards, so they take lower handles than their holder. Answers the map.
CDS_Map* JsonObjectToMap(json_object* object, CDS_Map* into) {
    std::vector<DecodeFrame> stack;
    stack.push_back(OpenFrame(object, "", into));
    for (;;) {
        DecodeFrame& f = stack.back();
        json_object* next = nullptr;
        const char* key = nullptr;
        bool more = false;
        if (f.map) {
            // A null member makes no entry.
            while (f.member && !lh_entry_v(f.member)) f.member = lh_entry_next(f.member);
            if (f.member) {
                key = static_cast<const char*>(lh_entry_k(f.member));
                next = static_cast<json_object*>(const_cast<void*>(lh_entry_v(f.member)));
                f.member = lh_entry_next(f.member);
                more = true;
            }
        } else if (f.element < json_object_array_length(f.source)) {
            next = json_object_array_get_idx(f.source, f.element++); // a null element is the real 0
            more = true;
        }
        if (more) {
            if (IsContainer(next)) {
                stack.push_back(OpenFrame(next, key ? key : ""));
            } else {
                AddDecoded(f.list, f.map, key, next ? JsonScalarToValue(next) : MakeReal(0), 0);
            }
            continue;
        }
        // This container is whole: it takes its slot and goes into the one below it.
        if (stack.size() == 1) return f.map;
        DecodeFrame done = std::move(stack.back());
        stack.pop_back();
        const bool isMap = done.map != nullptr;
        const int handle = isMap ? g_DsMapPool.Insert(done.map) : g_DsListPool.Insert(done.list);
        DecodeFrame& holder = stack.back();
        AddDecoded(holder.list, holder.map, done.key.c_str(), MakeReal(handle), isMap ? DsMapFlag : DsListFlag);
    }
}

// Releases a parsed tree a level at a time (json-c's own release goes down recursively): each container
// lets go of its children, which a reference of ours keeps, before it goes.
void ReleaseJson(json_object* root) {
    std::vector<json_object*> work{root};
    while (!work.empty()) {
        json_object* v = work.back();
        work.pop_back();
        if (json_object_is_type(v, json_type_object)) {
            json_object_object_foreach(v, name, member) {
                (void)name;
                if (IsContainer(member)) work.push_back(json_object_get(member));
            }
        } else if (json_object_is_type(v, json_type_array)) {
            for (size_t i = 0, n = json_object_array_length(v); i < n; ++i)
                if (json_object* e = json_object_array_get_idx(v, i); IsContainer(e))
                    work.push_back(json_object_get(e));
        }
        json_object_put(v);
    }
}

// --- script values to JSON --------------------------------------------------------------------------

// Writes json-c's spaced form ("{ \"k\": [ 1.0, \"s\" ] }") a level at a time. Scalars and keys are
// rendered by json-c itself, so numbers and escapes are the library's own: 3 is "3.0", 0.1
// "0.10000000000000001", NaN and infinity (which JSON lacks) null. A structure met again inside itself
// is written as null there.
class JsonWriter {
public:
    // False, with nothing written, when the map nests deeper than kDsMaxNesting.
    bool Write(CDS_Map* top, std::string* out) {
        out->clear();
        if (!Open(top, nullptr, nullptr, out)) return false;
        while (!m_stack.empty()) {
            Frame& f = m_stack.back();
            if (f.next == f.items.size()) {
                out->append(f.items.empty() ? (f.object ? "{ }" : "[ ]") : (f.object ? " }" : " ]"));
                if (f.structure) m_open.erase(f.structure);
                m_stack.pop_back();
                continue;
            }
            const Item item = f.items[f.next];
            out->append(f.next++ ? ", " : (f.object ? "{ " : "[ "));
            if (f.object) {
                String(item.key.c_str(), out);
                out->append(": ");
            }
            if (!Value(item.value, out)) {
                m_stack.clear();
                m_open.clear();
                out->clear();
                return false;
            }
        }
        return true;
    }

private:
    struct Item {
        std::string key;
        const VMValue* value;
    };
    struct Frame {
        bool object;
        const void* structure; // the list or map, null for an array value
        std::vector<Item> items;
        size_t next = 0;
    };

    // A scalar in json-c's own text; the object is made for it and let go of.
    static void Scalar(json_object* scalar, std::string* out) {
        out->append(json_object_to_json_string(scalar));
        json_object_put(scalar);
    }
    static void String(const char* text, std::string* out) { Scalar(json_object_new_string(text), out); }

    // Starts a map, list or array value (exactly one given) one level down; false past the bound.
    bool Open(CDS_Map* map, CDS_List* list, const ScriptArray* array, std::string* out) {
        const void* structure = map ? static_cast<const void*>(map) : list;
        if (structure && !m_open.insert(structure).second) {
            out->append("null");
            return true;
        }
        if (static_cast<int>(m_stack.size()) >= kDsMaxNesting) return false;
        Frame f{map != nullptr, structure, {}, 0};
        if (map) {
            map->ForEachEntry([&](const DsMapEntry& e) {
                f.items.push_back({VMValue_Kind(e.key) == VALUE_STRING
                                       ? std::string(e.key.str ? e.key.str : "")
                                       : std::to_string(Value_TruncInt32(ValueAsReal(e.key))),
                                   &e.value});
            });
        } else if (list) {
            for (int i = 0; i < list->Size(); ++i) f.items.push_back({"", list->FindValue(i)});
        } else if (array) {
            for (int r = 0; r < array->rowCount; ++r)
                for (int c = 0; c < array->rows[r].length; ++c) f.items.push_back({"", &array->rows[r].items[c]});
        }
        m_stack.push_back(std::move(f));
        return true;
    }

    bool Value(const VMValue* v, std::string* out) {
        if (DS_IsMarked(*v)) {
            // A mark whose structure is gone is null.
            CDS_Map* map = v->kind & DsMapFlag ? DS_MarkedMap(*v) : nullptr;
            CDS_List* list = v->kind & DsMapFlag ? nullptr : DS_MarkedList(*v);
            if (!map && !list) {
                out->append("null");
                return true;
            }
            return Open(map, list, nullptr, out);
        }
        switch (VMValue_Kind(*v)) {
        case VALUE_REAL:
            if (!std::isfinite(v->val)) {
                out->append("null");
            } else {
                Scalar(json_object_new_double(v->val), out);
            }
            return true;
        case VALUE_STRING:
            String(v->str ? v->str : "", out);
            return true;
        case VALUE_ARRAY:
            return Open(nullptr, nullptr, v->arr ? v->arr : &kNoRows, out);
        default:
            out->append("null");
            return true;
        }
    }

    static constexpr ScriptArray kNoRows{};
    std::vector<Frame> m_stack;
    std::set<const void*> m_open; // the lists and maps being written
};

// A parser for each depth asked for, kept: a new one clears a level record for every level allowed,
// which would cost a small text a third of a megabyte of writes.
class Tokeners {
public:
    ~Tokeners() {
        for (auto& [depth, tok] : m_made) json_tokener_free(tok);
    }
    json_tokener* For(int depth) {
        for (auto& [d, tok] : m_made)
            if (d == depth) {
                json_tokener_reset(tok);
                return tok;
            }
        json_tokener* tok = json_tokener_new_ex(depth);
        if (tok) m_made.push_back({depth, tok});
        return tok;
    }

private:
    std::vector<std::pair<int, json_tokener*>> m_made;
};

// Parses a JSON object whose objects and arrays nest at most `depth` levels; null for anything else.
json_object* ParseObject(const char* text, int depth) {
    static thread_local Tokeners tokeners;
    json_tokener* tok = tokeners.For(depth + 1); // json-c counts a value inside the deepest one too
    if (!tok) return nullptr;
    json_object* parsed = json_tokener_parse_ex(tok, text, -1);
    const bool failed = json_tokener_get_error(tok) != json_tokener_success;
    json_tokener_reset(tok); // lets go of what a failed parse left half made
    if (parsed && (failed || !json_object_is_type(parsed, json_type_object))) {
        ReleaseJson(parsed);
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

bool DsMapToJsonText(int map, std::string* out, bool* tooDeep) {
    if (tooDeep) *tooDeep = false;
    CDS_Map* top = g_DsMapPool.Get(map);
    if (!top) return false;
    JsonWriter writer;
    if (writer.Write(top, out)) return true;
    if (tooDeep) *tooDeep = true;
    return false;
}

int JsonTextToDsMap(const char* text, int target, int depth) {
    json_object* object = ParseObject(text ? text : "", depth);
    if (!object) return -1;
    int handle = -1;
    if (target < 0) {
        handle = g_DsMapPool.Insert(JsonObjectToMap(object, nullptr));
    } else if (CDS_Map* map = g_DsMapPool.Get(target)) {
        JsonObjectToMap(object, map);
    }
    ReleaseJson(object);
    return handle;
}

namespace {

void ReportTooDeep(const char* function) {
    g_MainConsole->Output("%s: the map nests deeper than %d levels, which could not be read back: nothing "
                          "written\n",
                          function, kDsMaxNesting);
}

} // namespace

void F_JsonEncode(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    std::string text;
    bool tooDeep = false;
    if (argc >= 1) DsMapToJsonText(Value_TruncInt32(ValueAsReal(args[0])), &text, &tooDeep);
    if (tooDeep) ReportTooDeep("json_encode");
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
    // A UTF-8 byte-order mark, which editors on other systems put first, is no part of the text.
    if (own.compare(0, 3, "\xEF\xBB\xBF") == 0) own.erase(0, 3);
    std::string trimmed = Trimmed(own);
    std::string text = own;
    bool isObject = !trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}';
    bool isArray = !trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']';
    if (!isObject) text = Formatted(isArray ? "{ \"default\" : %s }" : "{ \"default\" : \"%s\" }", own);
    // A wrapped array sits one level below the wrapper, which the game never wrote.
    int handle = JsonTextToDsMap(text.c_str(), -1, isArray && !isObject ? kDsMaxNesting + 1 : kDsMaxNesting);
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
    bool tooDeep = false;
    if (!DsMapToJsonText(RoundToInt(ValueAsReal(args[0])), &json, &tooDeep)) {
        // No file either way: there is nothing to save, or nothing that would load again.
        if (tooDeep)
            ReportTooDeep("ds_map_secure_save");
        else
            ds_args::ReportNoSuchStructure();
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
