// Built-in variables of real instances.
#include <gtest/gtest.h>

#include "bindings/builtin_variables.h"
#include "foundation/command_line.h"
#include "instance_fixture.h"
#include "runtime/field_access.h"

using namespace instance_fixture;

namespace {

// Adds the globals, the built-in variable table and the step events to the RuntimeWorld set-up.
// Get and Set reach a variable by its name through that table, so the tests go through the lookup
// and not straight to the members.
class InstanceVariables : public RuntimeWorld {
protected:
    void SetUp() override {
        RuntimeWorld::SetUp();
        g_CommandLine.errorDisplay = 0;
        Run_GlobalsInit();
        InitVariables();
        StepEvents_Install();
    }
    void TearDown() override {
        Bindings_SetInstanceFieldAccess({});
        Bindings_SetRoomAccess({});
        Run_GlobalsFree();
        Variable_BuiltIn_Clear();
        RuntimeWorld::TearDown();
    }
    double Get(CInstance* self, const char* name, int index = kNoArrayIndex) {
        // Starts at 0, and a failed read marks the test as failed without stopping it.
        VMValue out = MakeReal(0);
        EXPECT_TRUE(Variable_GetValue_Direct(self, Variable_BuiltIn_Find(name), index, &out)) << name;
        return out.val;
    }
    void Set(CInstance* self, const char* name, double value, int index = kNoArrayIndex) {
        VMValue v = MakeReal(value);
        EXPECT_TRUE(Variable_SetValue_Direct(self, Variable_BuiltIn_Find(name), index, &v)) << name;
    }
};

} // namespace

TEST_F(InstanceVariables, VariablesReadAndWriteTheInstance) {
    AddSprite(3, 32, 32, 16, 16);
    int obj = AddObject("obj");
    CInstance* inst = Room_AddInstance(100, 100, obj);
    Set(inst, "sprite_index", 3);
    // x 100 less the sprite origin of 16 is 84.
    EXPECT_EQ(Get(inst, "bbox_left"), 84);
    EXPECT_EQ(Get(inst, "sprite_width"), 32);
    Set(inst, "x", 110);
    // The box follows x: its left edge is 110 - 16 = 94, and the right edge is the last pixel
    // inside, 94 + 32 - 1 = 125.
    EXPECT_EQ(Get(inst, "bbox_right"), 125);
    Set(inst, "vspeed", -3);
    // y grows downwards, so a vspeed of -3 is straight up, which is 90 degrees.
    EXPECT_EQ(Get(inst, "direction"), 90);
    EXPECT_EQ(Get(inst, "speed"), 3);
    Set(inst, "alarm", 7, 2);
    EXPECT_EQ(inst->GetAlarm(2), 7);
    EXPECT_EQ(Get(inst, "id"), inst->i_id);
    EXPECT_EQ(Get(inst, "object_index"), obj);

    // A depth change waits for the end of the stage.
    CInstance* later = Room_AddInstance(0, 0, obj);
    Set(later, "depth", -1);
    EXPECT_EQ(InstanceRoom_Current()->Active()->first, inst);
    Run_AfterStage();
    EXPECT_EQ(InstanceRoom_Current()->Active()->first, later);
}
