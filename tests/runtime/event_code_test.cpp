// Event code run by the virtual machine against real instances.
#include "../script/vm_fixture.h"
#include "instance_fixture.h"

using namespace instance_fixture;

namespace {

// Runs real bytecode against RuntimeWorld's instances, so that what an event writes can be read
// back as instance variables.
class EventCode : public RuntimeWorld {
protected:
    void SetUp() override {
        RuntimeWorld::SetUp();
        Binding_Reset();
        VM_Init();
        InstallWorld(); // after the machine's set-up
        Variable_Global_Prepare();
    }
    void TearDown() override {
        // The instances go first, then the scripts, bindings, argument slots and global variables,
        // which would otherwise outlive the fixture and reach the next test.
        RuntimeWorld::TearDown();
        Script_Clear();
        Binding_Reset();
        Code_FreeArgumentSlots();
        Variable_Global_List()->Clear();
    }
    double Real(CInstance* inst, const char* name) {
        // A variable that was never set reads as 0, so a 0 expected below also covers an instance
        // the code never touched.
        VariableNode* n = inst->variables->Find(Code_Variable_GetId(name));
        return n ? n->value.val : 0;
    }
    TestImage image;
};

} // namespace

TEST_F(EventCode, EventsRunTheirBytecodeForTheirInstance) {
    int ship = AddObject("ship");
    int rock = AddObject("rock");
    // Step of ship: hits = 1; every rock's `hit` = 2; other.seen = 3 (other is self here).
    BytecodeWriter w;
    w.PushInt(1);
    // Each push is followed by the pop that stores it: -1 targets self, an object index each live
    // instance of that object, -2 other. The three values differ, so a write to the wrong target
    // shows.
    w.PopVar("hits", -1, kInField | kNoIndex, eVMT_Int);
    w.PushInt(2);
    w.PopVar("hit", static_cast<int16_t>(rock), kInField | kNoIndex, eVMT_Int);
    w.PushInt(3);
    w.PopVar("seen", -2, kInField | kNoIndex, eVMT_Int);
    image.Add("qvs_Object_ship_Step_0", w);
    image.Load();
    ASSERT_TRUE(g_CompiledCode);

    Object_FindByIndex(ship)->GetOrAddEvent(ev_step, 0)->LoadFromWord(0);
    Object_RebuildEventLists();
    CInstance* s = Room_AddInstance(0, 0, ship);
    CInstance* r1 = Room_AddInstance(0, 0, rock);
    CInstance* r2 = Room_AddInstance(0, 0, rock);
    r2->i_marked = true; // deleted instances are not visited

    Run_StepEvents(0);
    EXPECT_EQ(Real(s, "hits"), 1);
    EXPECT_EQ(Real(s, "seen"), 3);
    EXPECT_EQ(Real(r1, "hit"), 2);
    EXPECT_EQ(Real(r2, "hit"), 0);
    EXPECT_EQ(Real(r1, "hits"), 0);
}
