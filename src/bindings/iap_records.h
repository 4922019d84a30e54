// The records the in-app purchase family keeps for each store product and each purchase, read from a
// store's JSON or a game's map and written into the game's maps.
#pragma once

#include <optional>
#include <string>

struct json_object;

struct IAPProduct {
    std::optional<std::string> id, title, description, price, type;
    bool verified = false;

    // Copies the texts (not the verified flag).
    void Assign(const IAPProduct& other);
    // String members only, names in any case: productId, title, price, description, type.
    void ReadJson(json_object* object);
    // "id", "title", "description" and "type" (else "itemType") from string values; "price" from a
    // string, or a real printed with two decimals.
    void ReadDsMap(int map);
    // Clears the map, then "id", the present texts and "verified".
    void WriteDsMap(int map) const;
};

struct IAPPurchase {
    std::optional<std::string> order, product, receipt, token, payload;
    int response = 0;
    int time = 0;
    int state = -2; // 0 purchased

    void Assign(const IAPPurchase& other);
    // Answers the member "purchaseIndex", -1 without it.
    int ReadJson(json_object* object);
    // Clears the map, then all eight keys (absent texts as empty strings).
    void WriteDsMap(int map) const;
};
