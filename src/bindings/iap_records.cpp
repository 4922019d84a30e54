/*
 * Fills product and purchase records from a store's parsed JSON or a game's map, and writes them
 * out to maps the game can read. Map handles are looked up in g_DsMapPool on each call, and a
 * handle that finds no map ends the call with the record and the maps unchanged. The readers
 * merge: a field the source does not mention keeps its earlier value, so one record can be filled
 * in several passes. The writers empty the map before adding their keys.
 */
#include "bindings/iap_records.h"

#include <json-c/json.h>
#include <strings.h>

#include <cstdio>

#include "data/ds_map.h"
#include "data/ds_pool.h"

namespace {

bool KeyIs(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// json-c keeps ownership of the text it returns, so the text is copied. A JSON null gives no text,
// and a value that is not a string gives its JSON form: the number 123 becomes "123".
std::optional<std::string> TextOf(json_object* value) {
    const char* text = json_object_get_string(value);
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// The map's value for a text key, or null.
const VMValue* FindKey(CDS_Map* map, const char* key) {
    // The lookup takes a script value, so a temporary string is made and freed once the search is
    // done. The answer points into the map's own entry and must be used before the map changes.
    VMValue k = MakeString(key);
    DsMapEntry* entry = map->FindValue(&k);
    FreeValue(&k);
    return entry ? &entry->value : nullptr;
}

std::optional<std::string> StringAt(CDS_Map* map, const char* key) {
    const VMValue* v = FindKey(map, key);
    // A value of another kind counts as absent, while a string value with a null pointer counts as
    // an empty text.
    if (v && VMValue_Kind(*v) == VALUE_STRING) return std::string(v->str ? v->str : "");
    return std::nullopt;
}

void AddReal(CDS_Map* map, const char* key, double value) { map->AddKeyValue(key, value, nullptr); }
// An absent text goes in as "" and not as null, because a null third argument is how AddReal
// stores a number.
void AddText(CDS_Map* map, const char* key, const std::optional<std::string>& text) {
    map->AddKeyValue(key, 0, text ? text->c_str() : "");
}

} // namespace

void IAPProduct::Assign(const IAPProduct& other) {
    id = other.id;
    title = other.title;
    description = other.description;
    price = other.price;
    type = other.type;
}

void IAPProduct::ReadJson(json_object* object) {
    if (!object || !json_object_is_type(object, json_type_object)) return;
    json_object_object_foreach(object, key, value) {
        // A JSON null or number is passed over, so it cannot wipe out a text read earlier.
        if (!json_object_is_type(value, json_type_string)) continue;
        if (KeyIs(key, "productId"))
            id = TextOf(value);
        else if (KeyIs(key, "title"))
            title = TextOf(value);
        else if (KeyIs(key, "price"))
            price = TextOf(value);
        else if (KeyIs(key, "description"))
            description = TextOf(value);
        else if (KeyIs(key, "type"))
            type = TextOf(value);
    }
}

void IAPProduct::ReadDsMap(int handle) {
    CDS_Map* map = g_DsMapPool.Get(handle);
    if (!map) return;
    if (auto v = StringAt(map, "id")) id = v;
    if (auto v = StringAt(map, "title")) title = v;
    if (auto v = StringAt(map, "description")) description = v;
    if (const VMValue* p = FindKey(map, "price")) {
        // A price that is neither a string nor a real leaves the field as it was.
        if (VMValue_Kind(*p) == VALUE_STRING) {
            price = std::string(p->str ? p->str : "");
        } else if (VMValue_Kind(*p) == VALUE_REAL) {
            char text[64];
            // 1.5 becomes "1.50"; the size limit cuts a text longer than 63 characters.
            std::snprintf(text, sizeof text, "%.2f", p->val);
            price = std::string(text);
        }
    }
    // "itemType" is consulted only when "type" is missing or not a string.
    if (auto v = StringAt(map, "type"))
        type = v;
    else if (auto item = StringAt(map, "itemType"))
        type = item;
}

void IAPProduct::WriteDsMap(int handle) const {
    CDS_Map* map = g_DsMapPool.Get(handle);
    if (!map) return;
    map->Clear();
    AddText(map, "id", id);
    if (title) AddText(map, "title", title);
    if (description) AddText(map, "description", description);
    if (price) AddText(map, "price", price);
    if (type) AddText(map, "type", type);
    AddReal(map, "verified", verified ? 1 : 0);
}

// Optionals are copied whole, so a text absent in the other record becomes absent here too.
void IAPPurchase::Assign(const IAPPurchase& other) {
    product = other.product;
    order = other.order;
    receipt = other.receipt;
    token = other.token;
    payload = other.payload;
    response = other.response;
    time = other.time;
    state = other.state;
}

int IAPPurchase::ReadJson(json_object* object) {
    int index = -1;
    if (!object || !json_object_is_type(object, json_type_object)) return index;
    // Unlike the product reader, this one does not filter by value type: a null clears a text and
    // sets a number to 0. The purchase index is handed to the caller and not kept in the record.
    json_object_object_foreach(object, key, value) {
        if (KeyIs(key, "orderId"))
            order = TextOf(value);
        else if (KeyIs(key, "productId"))
            product = TextOf(value);
        else if (KeyIs(key, "purchaseState"))
            state = json_object_get_int(value);
        else if (KeyIs(key, "purchaseTime"))
            time = Value_TruncInt32(json_object_get_double(value)); // milliseconds do not fit
        else if (KeyIs(key, "purchaseToken"))
            token = TextOf(value);
        else if (KeyIs(key, "response"))
            response = json_object_get_int(value);
        else if (KeyIs(key, "developerPayload"))
            payload = TextOf(value);
        else if (KeyIs(key, "receipt"))
            receipt = TextOf(value);
        else if (KeyIs(key, "purchaseIndex"))
            index = json_object_get_int(value);
    }
    return index;
}

void IAPPurchase::WriteDsMap(int handle) const {
    CDS_Map* map = g_DsMapPool.Get(handle);
    if (!map) return;
    map->Clear();
    AddText(map, "product", product);
    AddText(map, "order", order);
    AddText(map, "receipt", receipt);
    AddText(map, "payload", payload);
    AddText(map, "token", token);
    // The state goes out under the key "status"; a record that was never filled writes -2.
    AddReal(map, "status", state);
    AddReal(map, "time", time);
    AddReal(map, "response", response);
}
