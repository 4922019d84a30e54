/*
 * Runs the instance system without a real game: tests create objects and instances, attach C++
 * handlers through the fixture, then drive stages and steps by hand and compare ids, lists and
 * events. Much of it turns on deferred work: a new depth, a new object or a deactivation is
 * recorded at once, but the active and object lists change only when the stage ends, in
 * Run_AfterStage or inside Run_Step. Ids, the pending room and the event context are global, so
 * tests that compare ids first set the last id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/console.h"
#include "foundation/id_space.h"
#include "foundation/process.h"
#include "runtime/game_commands.h"
#include "instance_fixture.h"
#include "runtime/frame.h"
#include "runtime/room.h"
#include "test_support.h"

using namespace instance_fixture;

namespace {

using Instances = RuntimeWorld;

// The depth goes on the object before any instance exists, because a new instance takes its place
// in the active list from its object's depth.
int WithDepth(const char* name, int depth) {
    int index = AddObject(name);
    Object_FindByIndex(index)->m_depth = depth;
    return index;
}

} // namespace

TEST_F(Instances, EqualDepthsKeepTheirOrderOfCreation) {
    Instance_SetLastId(100);
    int flat = WithDepth("flat", 0);
    int front = WithDepth("front", -5);
    int back = WithDepth("back", 10);
    CInstance* first = Room_AddInstance(0, 0, flat); // 101
    Room_AddInstance(0, 0, front);                   // 102
    Room_AddInstance(0, 0, flat);                    // 103
    Room_AddInstance(0, 0, back);                    // 104
    // Lower depths come first: -5, then the two at 0 in creation order, then 10.
    EXPECT_EQ(ActiveIds(), (std::vector<int>{102, 101, 103, 104}));

    // Moved to the same depth again: it now comes after the other of its depth.
    first->SetDepth(0);
    EXPECT_EQ(ActiveIds(), (std::vector<int>{102, 101, 103, 104})); // only after the stage
    Run_AfterStage();
    EXPECT_EQ(ActiveIds(), (std::vector<int>{102, 103, 101, 104}));
    EXPECT_EQ(Instance_FindById(101), first);
}

// Insertions by depth against the plain walk from the head, through runs of inserts, removals from
// anywhere, appends and depths that compare oddly (equal, -0 against 0, not a number).
TEST_F(Instances, DepthInsertionsMatchAWalkFromTheHead) {
    // Each comparison with a NaN is false, so a walk that goes on while key <= new key stops at
    // once when either side is one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> depths;
        bool appendSome;
    } cases[] = {
        {"one depth", {0}, false},
        {"few depths", {5, -3, 0, 5, 100, -3}, false},
        {"signed zeros", {0.0f, -0.0f, 1, -1}, false},
        {"not a number", {1, nan, -2, 3}, false},
        {"appended", {2, 7, -1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceList list;
        std::vector<CInstance*> model, owned;
        // The fixed seed makes each run repeat the same operations. The shift in next drops the
        // low bits, which in a generator of this kind repeat after short periods.
        uint32_t seed = 12345;
        auto next = [&](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        // Walking from both ends catches a broken prev link that a forward walk alone would miss.
        auto check = [&] {
            std::vector<CInstance*> forward, backward;
            for (CInstance* i = list.first; i; i = i->next) forward.push_back(i);
            for (CInstance* i = list.last; i; i = i->prev) backward.insert(backward.begin(), i);
            EXPECT_EQ(forward, model);
            EXPECT_EQ(backward, model);
            EXPECT_EQ(list.count, static_cast<int>(model.size()));
        };
        for (int step = 0; step < 600; ++step) {
            // Emptied now and then: an emptied list is in order again.
            if (step % 150 == 149) {
                // Steps 149, 299, 449 and 599 compare the list with the model before emptying both
                // from the tail.
                check();
                while (!model.empty()) {
                    list.Unlink(model.back());
                    model.pop_back();
                }
            }
            uint32_t op = next(10);
            // Three draws in ten remove. With an empty model the draw falls through to a creation
            // instead, which also keeps next from dividing by zero.
            if (op < 3 && !model.empty()) { // removal from anywhere
                CInstance* gone = model[next(static_cast<uint32_t>(model.size()))];
                list.Unlink(gone);
                model.erase(std::find(model.begin(), model.end(), gone));
                continue;
            }
            auto* inst = new CInstance(0, 0, step, -1, false);
            // Unlinking does not free an instance, so owned keeps them all, removed or not, for
            // one delete each at the end.
            owned.push_back(inst);
            inst->i_depth = c.depths[next(static_cast<uint32_t>(c.depths.size()))];
            // An append ignores depth and can leave the list out of order. Inserting 2 into 7, -1
            // must still stop at the first greater key and give 2, 7, -1. The key is set by hand
            // because the model's walk reads it.
            if (c.appendSome && op == 9) {
                inst->depth_key = inst->i_depth;
                list.Append(inst);
                model.push_back(inst);
                continue;
            }
            // The list goes first: the model's walk below compares depth_key, not the i_depth
            // assigned above.
            list.InsertByDepth(inst);
            auto at = model.begin();
            while (at != model.end() && (*at)->depth_key <= inst->depth_key) ++at;
            model.insert(at, inst);
        }
        check();
        for (CInstance* inst : owned) delete inst;
    }
}

// Past 2^31 - 1 instance ids come round to the first instance id, over the ids in use (live, or placed
// by a room) and the numbers the game holds; none is ever handed out twice at once. When every id is
// taken the run ends as on a quit request. (Tile ids still stop at the limit.)
TEST_F(Instances, IdsComeRoundPastTheIntLimitOverIdsNothingNames) {
    int obj = WithDepth("obj", 0);
    Instance_SetLastId(kFirstInstanceId - 1);
    CInstance* live = Room_AddInstance(0, 0, obj);
    CInstance* gone = Room_AddInstance(0, 0, obj);
    EXPECT_EQ(live->i_id, 100000);
    EXPECT_EQ(gone->i_id, 100001);
    // Destroying only marks the instance; the removal that follows frees id 100001 for use again.
    Instance_Destroy(gone);
    Room_RemoveDeleted();
    // Static because the scan lambda captures nothing and so can reach only variables of static
    // storage.
    static std::vector<double> held;
    held = {100002, 100004.5}; // a variable's instance id; 100004.5 names 100004 and 100005
    IdSpace_SetHeldNumbersScan([](const HeldNumbersVisit& visit) { visit(held.data(), held.size()); });
    Instance_SetLastId(0x7FFFFFFD);
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(Room_AddInstance(0, 0, obj)->i_id);
    // After the two last ids the count returns to 100000, which is live, takes 100001, skips the
    // held 100002 and takes 100003. The next creation passes 100004 and 100005, both named by
    // 100004.5, and gets 100006.
    EXPECT_EQ(ids, (std::vector<int>{0x7FFFFFFE, 0x7FFFFFFF, 100001, 100003}));
    EXPECT_EQ(Room_AddInstance(0, 0, obj)->i_id, 100006);
    EXPECT_EQ(Instance_LastId(), 100006);

    // Only the ids of a narrowed count: taken, the next creation ends the run as a quit does.
    Instance_IdSpace().SetLast(100006);
    EXPECT_FALSE(Entry_QuitRequested());
    std::string said = CaptureStdout([&] { EXPECT_EQ(Room_AddInstance(0, 0, obj), nullptr); });
    EXPECT_NE(said.find("Out of instance ids"), std::string::npos) << said;
    EXPECT_TRUE(Entry_QuitRequested());
    Process_ClearState();
    // The limit and the scan outlive this test, so both are put back before other tests create
    // instances.
    Instance_IdSpace().SetLast(INT_MAX);
    IdSpace_SetHeldNumbersScan(nullptr);

    // Accepts only a child process that exited by itself with a non-zero status, not one ended by
    // a signal.
    auto failed = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
    Room_SetLastTileId(0x7FFFFFFF);
    EXPECT_EXIT(Room_NextTileId(), failed, "Out of tile ids: no tile can be created after id 2147483647");
    // The exit happened in the child process, so the counter here still stands at the limit and
    // has to be reset.
    Room_SetLastTileId(0);
}

TEST_F(Instances, TwoObjectChangesInOneStageEndInTheLastObjectsLists) {
    Instance_SetLastId(0);
    int a = WithDepth("a", 0);
    int b = WithDepth("b", 0);
    int c = WithDepth("c", -20);
    int parentOfC = AddObject("parent of c");
    Object_SetParent(c, parentOfC);
    Room_AddInstance(0, 0, a); // 1
    CInstance* inst = Room_AddInstance(0, 0, a);
    inst->ChangeObject(b);
    inst->ChangeObject(c);
    // Until the stage ends the instance stays in the list of its first object, a, while its own
    // object index and depth already show the last change.
    EXPECT_EQ(IdsOf(Object_FindByIndex(a)->m_instances), (std::vector<int>{1, 2}));
    EXPECT_EQ(Object_FindByIndex(b)->m_instances.Count(), 0);
    EXPECT_EQ(inst->i_objindex, c);
    EXPECT_EQ(inst->i_depth, -20);

    // The move goes straight from a to c. The instance must never be left in b's list, and the
    // parent of c gains it in its recursive list.
    Run_AfterStage();
    EXPECT_EQ(IdsOf(Object_FindByIndex(a)->m_instances), (std::vector<int>{1}));
    EXPECT_EQ(Object_FindByIndex(b)->m_instances.Count(), 0);
    EXPECT_EQ(IdsOf(Object_FindByIndex(c)->m_instances), (std::vector<int>{2}));
    EXPECT_EQ(IdsOf(Object_FindByIndex(parentOfC)->m_instancesRecursive), (std::vector<int>{2}));
    EXPECT_EQ(ActiveIds(), (std::vector<int>{2, 1}));
    // A null previous_object means that no move between lists is pending.
    EXPECT_EQ(inst->previous_object, nullptr);
}

TEST_F(Instances, AnInstanceCreatedInAPassGetsNoEventFromIt) {
    int spawner = AddObject("spawner");
    std::vector<int> stepped;
    On(spawner, ev_step, 0, [&](CInstance* self, CInstance*) {
        stepped.push_back(self->i_id);
        // Only the first handler call spawns, so later passes add no further instances.
        if (stepped.size() == 1) Room_AddInstance(0, 0, spawner);
    });
    // Tests that run steps or alarms call this after attaching their handlers; those that perform
    // events directly do without it.
    Object_RebuildEventLists();
    Instance_SetLastId(0);
    Room_AddInstance(0, 0, spawner);
    Run_StepEvents(0);
    // Instance 2 joins during the pass and is not visited by it; the second pass reaches both.
    EXPECT_EQ(stepped, (std::vector<int>{1}));
    Run_StepEvents(0);
    EXPECT_EQ(stepped, (std::vector<int>{1, 1, 2}));
}

TEST_F(Instances, EventsNestedPastTheLimitStopWithAFatalError) {
    int loop = AddObject("loop");
    int runs = 0;
    On(loop, ev_other, 10, [&](CInstance* self, CInstance*) {
        ++runs;
        EXPECT_EQ(g_EventContext.number, 10);
        // Each run performs the same event again from inside itself, so only the depth limit can
        // end the chain.
        PerformEvent_Instance(self, self, ev_other, 10);
    });
    CInstance* inst = Room_AddInstance(0, 0, loop);
    std::string out;
    CaptureStderr([&] { out = CaptureStdout([&] { PerformEvent_Instance(inst, inst, ev_other, 10); }); });
    // The handler runs at 32 nested levels, and the call made by the innermost one is refused.
    EXPECT_EQ(runs, 32);
    EXPECT_NE(
        out.find(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
        std::string::npos)
        << out;
    EXPECT_EQ(Event_Depth(), 0);
    EXPECT_EQ(g_EventContext.type, -1); // the caller's context is back
    // The fatal error does not end the process; it leaves a stop code as the pending room.
    EXPECT_EQ(Error_PendingRoomCode(), kErrorStopRoomCode);
}

TEST_F(Instances, AlarmsCountDownAndFireAtZero) {
    int timed = AddObject("timed");
    int plain = AddObject("plain");
    std::vector<int> fired; // step numbers
    int step = 0;
    // The handler captures the loop counter by reference, so fired records the number of the step
    // in which the alarm went off.
    On(timed, ev_alarm, 0, [&](CInstance*, CInstance*) { fired.push_back(step); });
    Object_RebuildEventLists();
    CInstance* inst = Room_AddInstance(0, 0, timed);
    CInstance* other = Room_AddInstance(0, 0, plain);
    inst->SetAlarm(0, 3);
    other->SetAlarm(0, 3);
    // Slot 12 does not exist: the write is dropped, and reading it gives -1, as does reading slot
    // -1.
    inst->SetAlarm(12, 5);
    EXPECT_EQ(inst->GetAlarm(12), -1);
    EXPECT_EQ(inst->GetAlarm(-1), -1);

    std::vector<int> values;
    for (step = 1; step <= 4; ++step) {
        Run_Step();
        values.push_back(inst->GetAlarm(0));
    }
    EXPECT_EQ(fired, (std::vector<int>{3}));
    // Values are read after each step: 3 falls to 2, 1 and 0, the event fires on reaching 0, and
    // the step after leaves -1, the resting value.
    EXPECT_EQ(values, (std::vector<int>{2, 1, 0, -1}));
    EXPECT_EQ(other->GetAlarm(0), 3); // no handler, no count-down
}

TEST_F(Instances, APendingRoomChangeStopsEventsExceptPersistentCreates) {
    int obj = AddObject("obj");
    std::vector<int> created;
    On(obj, ev_create, 0, [&](CInstance* self, CInstance*) {
        created.push_back(self->i_id);
        // The first create event requests a room change in the middle of the pass.
        if (created.size() == 1) g_Run.pendingRoom = 3;
    });
    Instance_SetLastId(0);
    for (int i = 0; i < 4; ++i) Room_AddInstance(0, 0, obj);
    Instance_FindById(3)->i_persistent = true;
    PerformEvent_All(ev_create, 0);
    // Instance 1 ran before the change was pending. After it 2 and 4 are skipped, while 3 still
    // gets its create event because it is persistent.
    EXPECT_EQ(created, (std::vector<int>{1, 3}));

    // The result tells whether the event was performed: 0 for the ordinary instance, 1 for the
    // persistent one.
    EXPECT_EQ(PerformEvent_Instance(Instance_FindById(2), nullptr, ev_create, 0), 0);
    EXPECT_EQ(PerformEvent_Instance(Instance_FindById(3), nullptr, ev_create, 0), 1);
    PerformEvent_All(ev_create, 0); // nothing at all once the change is pending
    EXPECT_EQ(created, (std::vector<int>{1, 3, 3}));
}

TEST_F(Instances, DestroyedAndDeactivatedInstancesLeaveAfterTheirStage) {
    int obj = AddObject("obj");
    std::vector<int> stepped, destroyed;
    On(obj, ev_step, 0, [&](CInstance* self, CInstance*) { stepped.push_back(self->i_id); });
    On(obj, ev_destroy, 0, [&](CInstance* self, CInstance*) { destroyed.push_back(self->i_id); });
    Object_RebuildEventLists();
    Instance_SetLastId(0);
    CInstance* gone = Room_AddInstance(0, 0, obj);
    CInstance* asleep = Room_AddInstance(0, 0, obj);
    Room_AddInstance(0, 0, obj);

    Instance_Destroy(gone);
    // The repeat is deliberate: the destroy event must still run only once.
    Instance_Destroy(gone);
    asleep->SetDeactivated(true);
    EXPECT_EQ(ActiveIds(), (std::vector<int>{1, 2, 3}));
    Run_Step();
    EXPECT_EQ(destroyed, (std::vector<int>{1}));
    // Instances 1 and 2 were still in the active list when the step began, yet neither receives
    // its step event.
    EXPECT_EQ(stepped, (std::vector<int>{3}));
    EXPECT_EQ(ActiveIds(), (std::vector<int>{3}));
    EXPECT_EQ(Instance_FindById(1), nullptr);
    EXPECT_EQ(Instance_FindById(2), asleep); // kept in the id table while deactivated
    EXPECT_EQ(Object_FindByIndex(obj)->m_instances.Count(), 1);

    asleep->SetDeactivated(false);
    Run_AfterStage();
    // A reactivated instance is placed as if new, behind others of its depth, so 2 now follows 3.
    EXPECT_EQ(ActiveIds(), (std::vector<int>{3, 2}));
    EXPECT_EQ(IdsOf(Object_FindByIndex(obj)->m_instances), (std::vector<int>{3, 2}));
}

// Pending depth changes: one entry however often the depth is set, applied in the order first set;
// an instance removed before the stage ends leaves nothing behind; the next stage starts afresh.
TEST_F(Instances, DepthChangesApplyOnceInOrderAndSkipRemovedInstances) {
    int obj = WithDepth("obj", 0);
    Instance_SetLastId(0);
    CInstance* a = Room_AddInstance(0, 0, obj);
    CInstance* b = Room_AddInstance(0, 0, obj);
    CInstance* c = Room_AddInstance(0, 0, obj);
    CInstance* d = Room_AddInstance(0, 0, obj);
    Run_AfterStage();
    // The order of first setting is c, then a; setting c again does not move it behind a. The
    // change for b is dropped when b is removed.
    c->SetDepth(-1);
    a->SetDepth(-1);
    c->SetDepth(-1);
    b->SetDepth(5);
    Instance_Destroy(b);
    Room_RemoveDeleted();
    Run_AfterStage();
    // Both c and a now have depth -1, c ahead because it was queued first, and d stays behind them
    // at 0.
    EXPECT_EQ(ActiveIds(), (std::vector<int>{3, 1, 4}));

    d->SetDepth(-2);
    // Setting the depth a already has queues it again, which places it after c; d goes to the
    // front at -2.
    a->SetDepth(-1);
    Run_AfterStage();
    EXPECT_EQ(ActiveIds(), (std::vector<int>{4, 3, 1}));
}

// Enough instances to make the id table grow several times over.
TEST_F(Instances, ManyInstancesAreAllFoundByIdAndRemovedOneByOne) {
    int obj = WithDepth("obj", 0);
    Instance_SetLastId(0);
    constexpr int kCount = 5000;
    std::vector<CInstance*> made;
    for (int i = 0; i < kCount; ++i) made.push_back(Room_AddInstance(0, 0, obj));
    EXPECT_GT(Instance_IdTable()->BucketCount(), kCount / 4);
    // Index i holds id i + 1, so the even indices destroyed here are the odd ids 1, 3, 5 and so
    // on.
    for (int i = 0; i < kCount; i += 2) Instance_Destroy(made[static_cast<size_t>(i)]);
    Room_RemoveDeleted();
    Run_AfterStage();
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(Instance_FindById(i + 1), i % 2 ? made[static_cast<size_t>(i)] : nullptr) << i;
    std::vector<int> ids = ActiveIds();
    ASSERT_EQ(ids.size(), static_cast<size_t>(kCount / 2));
    // The survivors are the even ids in creation order: position 0 holds 2, position 1 holds 4,
    // and the last, 2499, holds 5000.
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int>(2 * i + 2));
}

TEST_F(Instances, CopiesTakeEverythingButTheirOwnLifeState) {
    int obj = AddObject("obj");
    CInstance* source = Room_AddInstance(5, 6, obj);
    source->SetAlarm(4, 9);
    source->SetHSpeed(2);
    VMValue v = MakeReal(42);
    source->variables->Set(100001, kNoArrayIndex, &v);
    source->created = true;

    CInstance* copy = Room_AddInstance(0, 0, obj);
    // The id is read before the copy and set again after it, so the copy ends up under the id it
    // was created with.
    int ownId = copy->i_id;
    copy->CopyFrom(source, true);
    copy->SetId(ownId, false);
    EXPECT_EQ(copy->i_x, 5);
    EXPECT_EQ(copy->GetAlarm(4), 9);
    // A horizontal speed of 2 with no vertical part is a speed of 2, so the derived field has come
    // across too.
    EXPECT_EQ(copy->i_speed, 2);
    // The source was marked as created above; that mark belongs to its own life and must not be
    // copied.
    EXPECT_FALSE(copy->created);
    VMValue out{};
    ASSERT_TRUE(copy->variables->Get(100001, kNoArrayIndex, &out));
    EXPECT_EQ(out.val, 42);
    // Copying adds no second entry to the object's list: one for the source, one for the copy.
    EXPECT_EQ(Object_FindByIndex(obj)->m_instances.Count(), 2);
}

TEST_F(Instances, DumpListsTheFields) {
    AddSprite(2, 8, 8, 0, 0);
    Sprites()[2].name = "spr_hero";
    Instance_SetLastId(41);
    CInstance* inst = Room_AddInstance(3, 4, AddObject("hero"));
    inst->SetSpriteIndex(2);
    inst->SetAlarm(11, 6);
    TErrStreamConsole out;
    inst->Dump(&out);
    std::string text = out.Text();
    // The searched texts fix the column padding as well as the values: a sprite index is followed
    // by its name, and a position has six decimals.
    EXPECT_NE(text.find("i_id                   = 42\n"), std::string::npos) << text;
    EXPECT_NE(text.find("i_spriteindex          = 2(spr_hero)\n"), std::string::npos);
    EXPECT_NE(text.find("i_timer[11]           = 6\n"), std::string::npos);
    EXPECT_NE(text.find("i_x                    = 3.000000\n"), std::string::npos);
}
