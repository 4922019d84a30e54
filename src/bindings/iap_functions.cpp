// In-app purchases.
#include "bindings/family.h"
#include "bindings/registry.h"

namespace {

constexpr BuiltinEntry kFunctions[] = {
    {"iap_activate", 1},      {"iap_status", 0},          {"iap_acquire", 2},
    {"iap_consume", 1},       {"iap_is_purchased", 1},    {"iap_enumerate_products", 1},
    {"iap_restore_all", 0},   {"iap_product_details", 2}, {"iap_purchase_details", 2},
    {"iap_event_queue", 0},   {"iap_product_status", 1},  {"iap_is_downloaded", 1},
    {"iap_product_files", 2}, {"iap_files_purchased", 0},
};

} // namespace

void InitIAPFunctions() { RegisterFamily<kFunctions>(); }
