// Objects with native handlers, sprites of plain facts and a clean instance world for each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "graphics/sprite_facts.h"
#include "runtime/event.h"
#include "runtime/frame.h"
#include "runtime/instance.h"
#include "runtime/object.h"
#include "runtime/run_state.h"
#include "runtime/step_events.h"
#include "script/code.h"
#include "script/error.h"
#include "script/instance_world.h"
#include "script/variables.h"

namespace instance_fixture {

using Handler = std::function<void(CInstance* self, CInstance* other)>;

inline std::map<CCode*, Handler>& Handlers() {
    static std::map<CCode*, Handler> handlers;
    return handlers;
}
inline std::map<int, SpriteFacts>& Sprites() {
    static std::map<int, SpriteFacts> sprites;
    return sprites;
}

inline bool RunNative(CCode* code, CInstance* self, CInstance* other, VMValue*) {
    auto it = Handlers().find(code);
    if (it != Handlers().end()) it->second(self, other);
    return true;
}

inline bool SpriteFromTable(int sprite, SpriteFacts* out) {
    auto it = Sprites().find(sprite);
    if (it == Sprites().end()) return false;
    *out = it->second;
    return true;
}

// A sprite of w x h pixels, box over all of it, with the given origin.
inline void AddSprite(int index, int w, int h, int ox, int oy, int frames = 1) {
    SpriteFacts f;
    f.frameCount = frames;
    f.width = w;
    f.height = h;
    f.bboxRight = w - 1;
    f.bboxBottom = h - 1;
    f.originX = ox;
    f.originY = oy;
    Sprites()[index] = f;
}

// Gives the object a native handler for (type, number).
inline void On(int objectIndex, int type, int number, Handler fn) {
    CEvent* e = Object_FindByIndex(objectIndex)->GetOrAddEvent(type, number);
    delete e->m_pCode;
    e->m_pCode = CCode::FromSource("", false);
    Handlers()[e->m_pCode] = std::move(fn);
}

// A named object; its index is returned.
inline int AddObject(const char* name, int parent = -1) {
    int index = Object_Add();
    CObjectType* obj = Object_FindByIndex(index);
    obj->SetName(name);
    if (parent >= 0) Object_SetParent(index, parent);
    return index;
}

class RuntimeWorld : public testing::Test {
protected:
    void SetUp() override {
        Reset();
        Object_ResetTable();
        Code_SetRunner(RunNative);
        SpriteFactsSource source;
        source.get = SpriteFromTable;
        SpriteFacts_Set(source);
        StepEvents_Install();
        InstallWorld();
        g_Run.pendingRoom = kRoomNone;
    }
    void TearDown() override { Reset(); }
    // What app/'s start-up gives the machine and the error report of the instances.
    static void InstallWorld() {
        InstanceWorld_Install(Instance_RuntimeWorld());
        g_ErrorHooks.eventContext = Event_ErrorContext;
    }
    static void Reset() {
        Instance_FreeAll();
        Object_FreeAll();
        Handlers().clear();
        Sprites().clear();
        SpriteFacts_Set({});
        StepEvents_SetInput({});
        InstanceRoom_SetDefaultSize(640, 480, 30);
        Frame_ClearState();
        Code_SetRunner(nullptr);
        InstanceWorld_Install(nullptr);
        Run_ClearDeferredChanges();
        g_ErrorHooks = ErrorHooks{};
        Error_Reset();
        g_Run.pendingRoom = kRoomNone;
    }
    // The ids of the active list, in order.
    static std::vector<int> ActiveIds() {
        std::vector<int> ids;
        for (CInstance* i = InstanceRoom_Current()->Active()->first; i; i = i->next) ids.push_back(i->i_id);
        return ids;
    }
    static std::vector<int> IdsOf(const SLinkedList<CInstance>& list) {
        std::vector<int> ids;
        for (auto* n = list.First(); n; n = n->next) ids.push_back(n->item->i_id);
        return ids;
    }
};

} // namespace instance_fixture
