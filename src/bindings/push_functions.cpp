// Local push notifications.
#include "bindings/family.h"
#include "bindings/registry.h"
#include "foundation/console.h"

namespace {

constexpr BuiltinEntry kFunctions[] = {
    {"push_local_notification", 4},
    {"push_get_first_local_notification", 1},
    {"push_get_next_local_notification", 1},
    {"push_cancel_local_notification", 1},
};

} // namespace

void InitPushFunctions() {
    g_MainConsole->Output("InitPushFunctions...\n");
    RegisterFamily<kFunctions>();
}
