// Local push notifications, and the queue into which a platform posts the ones it received.
#include <mutex>
#include <string>
#include <vector>

#include "bindings/family.h"
#include "bindings/platform_services.h"
#include "bindings/registry.h"
#include "foundation/console.h"

namespace {

struct PushEvent {
    int type;
    uint32_t data;
    std::string text;
    bool hasText;
};

std::mutex g_pushLock; // "PushQMutex": platforms post from their own threads
std::vector<PushEvent> g_pushEvents; // newest first, as posted

void F_PushLocalNotification(VMValue& result, CInstance*, CInstance*, int, VMValue*) {
    g_MainConsole->Output("Push notification functionality not supported on this platform\n");
    result = MakeReal(0.0);
}

void F_PushNothing(VMValue& result, CInstance*, CInstance*, int, VMValue*) { result = MakeReal(-1.0); }

constexpr BuiltinEntry kPushFunctions[] = {
    {"push_local_notification", 4, F_PushLocalNotification},
    {"push_get_first_local_notification", 1, F_PushNothing},
    {"push_get_next_local_notification", 1, F_PushNothing},
    {"push_cancel_local_notification", 1, F_PushNothing},
};

} // namespace

void InitPushFunctions() {
    g_MainConsole->Output("InitPushFunctions...\n");
    RegisterFamily<kPushFunctions>();
}

void QueuePushEvent(int flag, uint32_t data, const char* text) {
    PushEvent event{flag != 0 ? 1 : 0, data, text ? text : "", text != nullptr};
    g_MainConsole->Output("Queue PushEvent: type=%d\n", static_cast<int>(event.data));
    std::lock_guard<std::mutex> hold(g_pushLock);
    g_pushEvents.insert(g_pushEvents.begin(), std::move(event));
}

int PushEvents_Count() {
    std::lock_guard<std::mutex> hold(g_pushLock);
    return static_cast<int>(g_pushEvents.size());
}

// This platform delivers no notifications: what was queued stays queued until shutdown.
void Push_Process() {}

void PushEvents_Clear() {
    std::lock_guard<std::mutex> hold(g_pushLock);
    g_pushEvents.clear();
}
