// A clean pending list for each test, with the events the pump raises captured as (number, JSON text
// of async_load) instead of run in instances.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../bindings/builtin_call.h"
#include "../foundation/save_area_fixture.h"
#include "bindings/service_routines.h"
#include "data/async_requests.h"
#include "data/buffer.h"
#include "data/ds_pool.h"
#include "runtime/run_state.h"
#include "services/async_pump.h"
#include "services/buffer_async.h"
#include "services/http_client.h"

struct DeliveredEvent {
    int number = 0;
    int map = -1;
    std::string json; // of async_load while the event ran
};

// No requests, workers, groups, maps or buffers left; async_load back to -1.
inline void ResetAsyncState() {
    HTTP_Shutdown();
    AsyncRequests_FreeAll();
    BufferAsync_Reset();
    AsyncPump_SetHooks({});
    DsPools_FreeAll();
    Buffer_DeleteAll();
    g_Run.asyncLoad = -1;
}

class AsyncFixture : public testing::Test {
protected:
    void SetUp() override {
        ResetAsyncState();
        s_self = this;
        AsyncPumpHooks hooks;
        hooks.raise = [](int number) { s_self->Raised(number); };
        AsyncPump_SetHooks(hooks);
    }
    void TearDown() override {
        ResetAsyncState();
        s_self = nullptr;
    }

    virtual void Raised(int number) {
        DeliveredEvent e;
        e.number = number;
        e.map = g_Run.asyncLoad;
        DsMapToJsonText(g_Run.asyncLoad, &e.json);
        events.push_back(e);
        if (onEvent) onEvent(e);
    }

    // Runs the pump until pred holds (or thirty seconds pass); false on time-out.
    bool PumpUntil(const std::function<bool()>& pred) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Run_AsyncEvents();
            if (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Pumps until n events of the number arrived.
    bool PumpForEvents(int n, int number = 62) {
        return PumpUntil([&] {
            int count = 0;
            for (const DeliveredEvent& e : events) count += e.number == number;
            return count >= n;
        });
    }

    std::vector<DeliveredEvent> events;
    std::function<void(const DeliveredEvent&)> onEvent;
    static inline AsyncFixture* s_self = nullptr;
};

// The same with the built-in functions registered and a save area of their own.
class AsyncBuiltinFixture : public AsyncFixture {
protected:
    void SetUp() override {
        AsyncFixture::SetUp();
        Code_Function_Free();
        Error_Reset();
        g_CommandLine.errorDisplay = 0; // reports go to the console only
        CaptureStdout([] { InitQVLFunctions(); });
    }
    void TearDown() override {
        Code_Function_Free();
        Error_Reset();
        AsyncFixture::TearDown();
    }
    SaveAreaFixture area;
};
