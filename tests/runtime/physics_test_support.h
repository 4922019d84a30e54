// A room with a physics world as the current room, over the instance fixture's objects and sprites,
// and small helpers that bind prototypes in pixels.
#pragma once

#include <memory>
#include <string>

#include "foundation/command_line.h"
#include "instance_fixture.h"
#include "runtime/physics/body.h"
#include "runtime/physics/fixture.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/run_state.h"

namespace physics_test {

using namespace instance_fixture;

class PhysicsRoom : public RuntimeWorld {
protected:
    void SetUp() override {
        RuntimeWorld::SetUp();
        m_errorDisplay = g_CommandLine.errorDisplay;
        g_CommandLine.errorDisplay = 0; // reports go to the console only
        AddSprite(0, 16, 16, 8, 8);
        room = std::make_unique<CRoom>();
        room->m_speed = 30;
        room->SetPhysicsWorld(new CPhysicsWorld(0.1f, 30));
        InstanceRoom_Set(room.get());
        Run_SetCurrentRoom(room.get());
    }
    void TearDown() override {
        room.reset();
        InstanceRoom_Set(nullptr);
        Run_SetCurrentRoom(nullptr);
        Physics_SetStepObserver(nullptr);
        Object_FreeEventLists();
        g_CommandLine.errorDisplay = m_errorDisplay;
        RuntimeWorld::TearDown();
    }

    CPhysicsWorld* World() { return room->PhysicsWorld(); }

    // An object drawn with sprite 0.
    int Object(const char* name, int parent = -1) {
        int index = AddObject(name, parent);
        Object_FindByIndex(index)->m_spriteIndex = 0;
        return index;
    }
    // A collision handler of a with b that counts its calls.
    void Collides(int a, int b, int* count) {
        On(a, 4, b, [count](CInstance*, CInstance*) { ++*count; });
        Object_RebuildEventLists();
    }
    CInstance* Make(int object, float x, float y) { return room->AddInstance(x, y, object); }

    // Binds a prototype filled by setup (lengths in pixels through px) to the instance.
    template <typename Setup> int Bind(CInstance* inst, Setup setup, float ox = 0, float oy = 0) {
        CPhysicsFixture* f = PhysicsFixture_Create();
        setup(*f);
        int index = World()->BindFixture(*f, inst, ox, oy);
        PhysicsFixture_Delete(f->id);
        return index;
    }
    int BindBox(CInstance* inst, float hw, float hh, float density) {
        return Bind(inst, [&](CPhysicsFixture& f) {
            f.SetBoxShape(px(hw), px(hh));
            f.density = density;
        });
    }
    int BindCircle(CInstance* inst, float r, float density) {
        return Bind(inst, [&](CPhysicsFixture& f) {
            f.SetCircleShape(px(r));
            f.density = density;
        });
    }
    float px(float pixels) { return pixels * World()->Scale(); }

    // Game steps of the world at the room's speed.
    void Steps(int n) {
        for (int i = 0; i < n; ++i) World()->Step(room->m_speed, false);
    }

    std::unique_ptr<CRoom> room;
    int m_errorDisplay = 0;
};

} // namespace physics_test
