// The platform-service family's pump: the script-callback queue drained once per step, the per-step
// update, the shutdown hook, and their places in the game's step.
#include "bindings/platform_services.h"

#include <deque>
#include <mutex>
#include <vector>

#include "bindings/achievement_cache.h"
#include "bindings/iap_store.h"
#include "foundation/console.h"
#include "foundation/process.h"
#include "runtime/frame.h"
#include "runtime/os_pause.h"
#include "script/code.h"
#include "script/error.h"

namespace {

std::mutex g_callbackLock; // "comsqvlcallbacks"
std::deque<VMValue> g_callbacks; // script index, argument count, then the arguments, request after request

// Takes the head value into *out; false when the queue is empty.
bool TakeCallbackValue(VMValue* out) {
    std::lock_guard<std::mutex> hold(g_callbackLock);
    if (g_callbacks.empty()) return false;
    *out = g_callbacks.front(); // the queue's copy is handed over, not duplicated
    g_callbacks.pop_front();
    return true;
}

void ClearCallbacks() {
    std::lock_guard<std::mutex> hold(g_callbackLock);
    for (VMValue& v : g_callbacks) FreeValue(&v);
    g_callbacks.clear();
}

} // namespace

void PostScriptCallbackValues(int count, const VMValue* values) {
    std::lock_guard<std::mutex> hold(g_callbackLock);
    for (int i = 0; i < count; ++i) {
        VMValue copy = MakeReal(0.0);
        CopyValue(&copy, &values[i]);
        g_callbacks.push_back(copy);
    }
}

void PostScriptCallback(int script, int argc, const VMValue* args) {
    std::vector<VMValue> run = {MakeReal(script), MakeReal(argc)};
    run.insert(run.end(), args, args + argc);
    PostScriptCallbackValues(static_cast<int>(run.size()), run.data());
}

// The lock is held only while a value is taken: a script may post the next callback itself. Once a
// quit is taken no further callback starts (the rest go with the run).
void ProcessScriptCallbacks() {
    VMValue head = MakeReal(0.0);
    while (!Entry_StopRunningCode() && TakeCallbackValue(&head)) {
        bool isScript = VMValue_Kind(head) == VALUE_REAL && head.val >= 0;
        int script = isScript ? Value_TruncInt32(head.val) : -1;
        FreeValue(&head);
        if (!isScript) continue;
        VMValue count = MakeReal(0.0);
        TakeCallbackValue(&count);
        int argc = VMValue_Kind(count) == VALUE_REAL && count.val > 0 ? Value_TruncInt32(count.val) : 0;
        FreeValue(&count);
        std::vector<VMValue> args;
        VMValue arg = MakeReal(0.0);
        while (static_cast<int>(args.size()) < argc && TakeCallbackValue(&arg)) {
            args.push_back(arg);
            arg = MakeReal(0.0);
        }
        VMValue result = MakeReal(0.0);
        if (!Script_Exists(script))
            g_MainConsole->Output("Script callback: script %d does not exist\n", script);
        else if (!Script_Execute(script, nullptr, nullptr, static_cast<int>(args.size()), &result, args.data()))
            ReportRuntimeError(Code_ErrorText ? Code_ErrorText : "", false);
        FreeValue(&result);
        for (VMValue& v : args) FreeValue(&v);
    }
}

void UpdateNuboFunctions() {
    AchievementCache_Update();
    OSPause_Update();
}

void ShutdownNuboFunctions() {
    AchievementCache_SaveIfChanged();
    ClearCallbacks();
    PushEvents_Clear();
    IAP_Shutdown();
}

int Platform_GetType() { return 0; }
