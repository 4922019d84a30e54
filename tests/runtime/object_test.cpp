/*
 * Checks object types: how handlers are found along parent chains, how the event and collision
 * lists are made, what deleting a type does to its instances, and how types are loaded and
 * compiled. The first tests build objects in memory and attach handlers with On, then ask for a
 * handler or run events. The GameData tests write a small game with GameWriter, load its bytes and
 * inspect the resulting object table. Lists made from the handlers go out of date when objects
 * change, so Object_RebuildEventLists comes before any test of them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game_data_fixture.h"
#include "instance_fixture.h"
#include "runtime/event.h"
#include "runtime/object.h"

using gamepack::GameWriter;
using namespace instance_fixture;

namespace {

using ObjectTable = RuntimeWorld;

// The lookup tests only ask where a handler was found and do not run it, so an empty one will do.
void Nothing(CInstance*, CInstance*) {}

} // namespace

// Two chains are used: c inherits from b and b from a, while e inherits from d.
TEST_F(ObjectTable, HandlersAreFoundThroughParentChains) {
    int a = AddObject("a");
    int b = AddObject("b", a);
    int c = AddObject("c", b);
    int d = AddObject("d");
    int e = AddObject("e", d);
    On(a, ev_step, ev_step_normal, Nothing);
    On(b, ev_alarm, 1, Nothing);
    On(a, ev_collision, d, Nothing); // covers d's children as well
    On(c, ev_collision, c, Nothing);

    struct Case {
        int object, type, number, foundIn; // foundIn -1: no handler
    } cases[] = {
        {a, ev_step, 0, a},        // own
        {c, ev_step, 0, a},        // grandparent's
        {b, ev_alarm, 1, b},       //
        {a, ev_alarm, 1, -1},      // a child's handler is not the parent's
        {c, ev_collision, d, a},   // inherited collision
        {c, ev_collision, e, a},   // through the other's parent
        {e, ev_collision, a, -1},  //
        {c, ev_collision, c, c},   //
        {a, ev_collision, 99, -1}, // no such object
        {77, ev_step, 0, -1},      // no such object
    };
    for (const Case& k : cases) {
        int found = -1;
        // The lookup fills `found` with the object that owns the handler, which may be an ancestor
        // of the one asked for. The result counts only when a handler came back.
        CEvent* handler = Event_FindHandler(k.object, k.type, k.number, &found);
        EXPECT_EQ(handler ? found : -1, k.foundIn) << k.object << " " << k.type << " " << k.number;
    }
    EXPECT_TRUE(Object_FindByIndex(c)->IsDescendantOf(a));
    EXPECT_FALSE(Object_FindByIndex(a)->IsDescendantOf(c));

    Object_RebuildEventLists();
    // The step handler belongs to a alone, but b and c inherit it and are listed too. Alarm 1
    // starts at b, so a is missing from its list.
    EXPECT_EQ(*Object_EventList(ev_step, 0), (std::vector<int>{a, b, c}));
    EXPECT_EQ(*Object_EventList(ev_alarm, 1), (std::vector<int>{b, c}));
    EXPECT_EQ(Object_EventList(ev_keyboard, 200), nullptr);
    std::vector<std::pair<int, int>> pairs;
    for (const CollisionPair& p : Object_CollisionPairs()) pairs.push_back({p.a, p.b});
    // The handler of a against d spreads over both chains: a, b and c, each with d and e, make six
    // pairs. The handler of c against itself adds the seventh, and the pairs come sorted.
    EXPECT_EQ(pairs,
              (std::vector<std::pair<int, int>>{{a, d}, {a, e}, {b, d}, {b, e}, {c, c}, {c, d}, {c, e}}));
}

TEST_F(ObjectTable, ParentsThatCloseALoopAreRefused) {
    int a = AddObject("a");
    int b = AddObject("b", a);
    int c = AddObject("c", b);
    // c already descends from a through b, so this link would close a ring of three.
    EXPECT_FALSE(Object_SetParent(a, c));
    EXPECT_FALSE(Object_SetParent(a, a));
    EXPECT_FALSE(Object_SetParent(a, 50)); // no such object
    // Refused calls leave the parent as it was, here none.
    EXPECT_EQ(Object_FindByIndex(a)->m_parentIndex, -1);
    EXPECT_TRUE(Object_SetParent(c, a));
    // -1 takes the parent away and is accepted, unlike 50, which names no object.
    EXPECT_TRUE(Object_SetParent(c, -1));

    // A loop that is already there (as bad game data can make it) still ends every walk.
    Object_FindByIndex(a)->m_parentIndex = c;
    // Both fields are written directly, since Object_SetParent would refuse the loop. The chain
    // now runs c, b, a and back to c, and a walk without a stop would hang the test here.
    Object_FindByIndex(c)->m_parentIndex = b;
    EXPECT_EQ(Event_FindHandler(c, ev_step, 0, nullptr), nullptr);
    EXPECT_FALSE(Object_FindByIndex(c)->IsDescendantOf(99));
    EXPECT_FALSE(Object_FindByIndex(a)->HasEvent(ev_create, 0));
}

TEST_F(ObjectTable, AddedObjectsAreNamedByIndexAndFoundByName) {
    // Takes indices 0 to 39, so the next object gets 40 and carries that number in its name.
    for (int i = 0; i < 40; ++i) Object_Add();
    EXPECT_EQ(Object_Add(), 40);
    EXPECT_STREQ(Object_GetName(40), "__newobject40");
    EXPECT_EQ(Object_Find("__newobject12"), 12);
    EXPECT_EQ(Object_Find("missing"), -1);
    EXPECT_STREQ(Object_GetName(41), "<undefined>");
}

TEST_F(ObjectTable, DeletingAnObjectDetachesItsInstances) {
    int parent = AddObject("parent");
    int child = AddObject("child", parent);
    int runs = 0;
    On(child, ev_step, 0, [&](CInstance*, CInstance*) { ++runs; });
    CInstance* inst = Room_AddInstance(0, 0, child);
    CInstance* other = Room_AddInstance(0, 0, parent);
    // The change waits until Run_AfterStage, so `other` is still counted under its first object
    // when the child type is deleted.
    other->ChangeObject(child); // waiting in the change list, remembering its first object

    EXPECT_TRUE(Object_Delete(child));
    // An instance of the deleted type stays in the room but has no object any more.
    EXPECT_EQ(inst->GetObject(), nullptr);
    EXPECT_EQ(other->previous_object, Object_FindByIndex(parent));
    EXPECT_EQ(Object_FindByIndex(parent)->m_instancesRecursive.Count(), 1); // only `other` is left there
    // Without an object there is no handler to find, so the event reports 0 and `runs` stays 0.
    EXPECT_EQ(PerformEvent_Instance(inst, inst, ev_step, 0), 0);
    // Carries out the waiting change, which takes `other` out of the parent's list and brings the
    // count below from 1 to 0.
    Run_AfterStage();
    Object_RebuildEventLists();
    Run_StepEvents(0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(Object_FindByIndex(parent)->m_instancesRecursive.Count(), 0);

    // An object deleted by its own running handler stays in memory until the event is over.
    int doomed = AddObject("doomed");
    CEvent* running = nullptr;
    On(doomed, ev_other, 10, [&](CInstance*, CInstance*) {
        // The object is gone from the table at once, yet the event that holds this very handler
        // must keep its code until the call returns.
        Object_Delete(doomed);
        EXPECT_FALSE(Object_Exists(doomed));
        EXPECT_NE(running->m_pCode, nullptr);
    });
    // Fetched after On, because the event does not exist before it. The handler captured the
    // variable by reference and so sees the pointer when it runs.
    running = Object_FindByIndex(doomed)->GetEvent(ev_other, 10);
    CInstance* victim = Room_AddInstance(0, 0, doomed);
    // The event counts as handled even though its object was deleted on the way.
    EXPECT_EQ(PerformEvent_Instance(victim, victim, ev_other, 10), 1);
    EXPECT_EQ(victim->GetObject(), nullptr);
}

// The texts are compared character by character, so the odd spacing of the step event is part of
// what is expected. A type or key without a name gets a placeholder text and not a null pointer.
TEST(EventNames, TextsNameTheEvents) {
    struct Case {
        int type, number;
        const char* longName;
        const char* shortName;
    } cases[] = {
        {ev_create, 0, "Create Event", "Create"},
        {ev_alarm, 3, "Alarm Event for alarm 3", "Alarm 3"},
        {ev_step, 1, " Step Event1", "BeginStep"},
        {ev_keyboard, 'A', "Keyboard Event for A-key Key", "A-key"},
        {ev_keypress, 113, "Key Press Event for F2 Key", "press F2"},
        {ev_keyrelease, 200, "Key Release Event for <unknown> Key", "release <unknown>"},
        {ev_mouse, 27, "Mouse Event for Joystick 1 Button 7", "Joystick 1 Button 7"},
        {ev_other, 12, "Other Event: User Defined 2", "User Defined 2"},
        {ev_other, 62, "Async Event: HTTP", "HTTP"},
        {ev_draw, 0, "Draw Event", "Draw"},
        {11, 0, "<Unknown Event>", "<Unknown Event>"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Event_GetName(c.type, c.number), c.longName);
        EXPECT_STREQ(Event_GetShortName(c.type, c.number), c.shortName);
    }
}

// --- the object chunk --------------------------------------------------------------------------------

namespace {

// Gives each physics field a value that can be recognised after loading, so the tests can tell
// stored values from defaults.
gamepack::Object Shaped(const char* name) {
    gamepack::Object o;
    o.name = name;
    o.usesPhysics = true;
    o.shape = 2;
    o.density = 0.75f;
    o.friction = 0.5f;
    o.kinematic = true;
    o.points = {{1, 2}, {3, 4}, {5, 6}};
    return o;
}

} // namespace

TEST_F(GameData, ObjectChunkFollowsTheDataVersion) {
    struct Case {
        uint8_t version;
        bool physics;
        // Version 5 loads no physics. Version 8 has it but not the friction, so 0.2 is expected
        // although 0.5 was set, and version 14 brings the 0.5 through.
        float friction;
    } cases[] = {{5, false, 0.2f}, {8, true, 0.2f}, {14, true, 0.5f}};
    // The same object is written for each version, so differences in what is loaded come from the
    // version alone.
    for (const Case& c : cases) {
        GameWriter w;
        w.header.version = c.version;
        gamepack::Object o = Shaped("obj_ship");
        o.sprite = 4;
        o.depth = -10;
        o.solid = true;
        o.events = {{ev_step, 0, "x = 1"}, {ev_alarm, 11, "y = 2"}};
        w.objects = {o, Shaped("obj_other")};
        // The second object has the first as parent, which the checks at the end of the loop
        // follow by pointer and by an inherited step handler.
        w.objects[1].parent = 0;
        LoadResult r = LoadGameBytes(w.Build());
        ASSERT_TRUE(r.ok) << int(c.version) << r.log;
        ASSERT_EQ(Object_Count(), 2);
        CObjectType* obj = Object_FindByIndex(0);
        EXPECT_STREQ(obj->m_pName, "obj_ship");
        EXPECT_EQ(obj->m_spriteIndex, 4);
        EXPECT_EQ(obj->m_depth, -10);
        // Only solid was set here. Visible and not persistent are what a gamepack object has when
        // nothing else is said.
        EXPECT_TRUE(obj->IsSolid() && obj->IsVisible() && !obj->IsPersistent());
        EXPECT_EQ(obj->m_usesPhysics, c.physics) << int(c.version);
        EXPECT_EQ(obj->m_points.size(), c.physics ? 3u : 0u);
        if (c.physics) {
            EXPECT_EQ(obj->m_density, 0.75f);
            EXPECT_EQ(obj->m_friction, c.friction);
            // Kinematic is expected from version 9 on, so it is false for 8 even though the object
            // was written with true.
            EXPECT_EQ(obj->m_kinematic, c.version >= 9);
            EXPECT_EQ(obj->m_points[2].y, 6.0f);
        }
        ASSERT_NE(obj->GetEvent(ev_alarm, 11), nullptr);
        EXPECT_STREQ(obj->GetEvent(ev_alarm, 11)->m_pSource, "y = 2");
        EXPECT_EQ(obj->GetEvent(ev_alarm, 10), nullptr);
        EXPECT_EQ(Object_FindByIndex(1)->m_pParent, obj);
        EXPECT_NE(Event_FindHandler(1, ev_step, 0, nullptr), nullptr);
    }
}

// The sub-number has all 32 bits set and must be reported as 4294967295, not as -1. One such entry
// fails the load of the whole chunk.
TEST_F(GameData, DamagedObjectEntriesFailTheLoad) {
    GameWriter w;
    gamepack::Object o;
    o.name = "obj";
    o.events = {{ev_keyboard, 0xFFFFFFFFu, "x = 1"}};
    w.objects = {o};
    LoadResult r = LoadGameBytes(w.Build());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find("Object 0: event sub-number 4294967295 of type 5 is out of range"),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("Damaged chunk OBJT"), std::string::npos);
}

// Puts two oddities into one file: a list of event types that is one too long, and two objects
// that name each other as parent. Both must leave the load successful.
TEST_F(GameData, EventTypesPastTheKnownOnesAreIgnoredAndParentLoopsBroken) {
    GameWriter w;
    gamepack::Object a, b;
    a.name = "a";
    a.parent = 1;
    b.name = "b";
    b.parent = 0;
    a.events = {{ev_create, 0, "x = 1"}};
    w.objects = {a, b};
    std::vector<uint8_t> bytes = w.Build();
    // Find a's event section (12 type offsets after its 32-byte entry, data version 14 physics block).
    size_t objt = 8;
    while (std::memcmp(bytes.data() + objt, "OBJT", 4) != 0)
        objt += 8 + (bytes[objt + 4] | bytes[objt + 5] << 8 | bytes[objt + 6] << 16);
    // Reads four bytes with the lowest first.
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    // The chunk data begins with the object count, and the offset of the first object follows 4
    // bytes later. It counts from the start of the file, so it can index `bytes` directly.
    uint32_t entryA = u32(objt + 8 + 4);
    uint32_t section = entryA + 32 + 48; // physics block of version 14, no points
    // Confirms the layout worked out above before a byte is changed; a wrong offset would stop
    // here and not damage something else.
    ASSERT_EQ(u32(section), 12u);
    // Claim 13 types; the 13th offset is the first word of the first type list, which is harmless.
    bytes[section] = 13;
    LoadResult r = LoadGameBytes(bytes);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_NE(Object_FindByIndex(0)->GetEvent(ev_create, 0), nullptr);
    // The loop is reported in the log but does not fail the load.
    EXPECT_NE(r.log.find("would make a loop of parents"), std::string::npos) << r.log;
    EXPECT_EQ(Object_FindByIndex(0)->m_parentIndex, -1); // the first link that closes the loop goes
    // Dropping one link opens the loop, so b keeps its parent.
    EXPECT_EQ(Object_FindByIndex(1)->m_parentIndex, 0);
}

namespace {

// Kept outside the test because the compiler function receives only the code it is to compile. The
// test must reset both before use.
std::vector<std::string> g_compiled;
bool g_compileFails = false;

// Notes the name first, so a piece of code that fails is recorded as well. A failure goes through
// CompileError, which produces the report that the test looks for.
bool RecordingCompiler(CCode* code) {
    g_compiled.push_back(code->m_pName);
    if (g_compileFails) CompileError(code, 0, "unexpected symbol");
    return !g_compileFails;
}

} // namespace

TEST_F(GameData, PreparingObjectsCompilesTheirEventsByName) {
    GameWriter w;
    gamepack::Object a, b;
    a.name = "obj_a";
    a.events = {{ev_step, ev_step_begin, "x = 1"}, {ev_keypress, 'A', "y = 1"}};
    b.name = "obj_b";
    b.events = {{ev_collision, 0, "z = 1"}};
    w.objects = {a, b};
    ASSERT_TRUE(LoadGameBytes(w.Build()).ok);
    Code_SetCompiler(RecordingCompiler);
    g_compiled.clear();
    g_compileFails = false;
    bool ok = false;
    std::string out = CaptureStdout([&] { ok = Object_Prepare(); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "Preparing 2 objects:\n\tObjects 0: obj_a\n\tObjects 1: obj_b\n");
    // A name is made of the object, the short event name and a 0, with spaces turned into
    // underscores: "press A-key" becomes press_A-key. A collision is named after the other object,
    // here index 0, obj_a.
    EXPECT_EQ(g_compiled, (std::vector<std::string>{"Object.obj_a.BeginStep.0", "Object.obj_a.press_A-key.0",
                                                    "Object.obj_b.obj_a.0"}));

    // A failure stops the preparation with a fatal report.
    ASSERT_TRUE(LoadGameBytes(w.Build()).ok);
    g_compileFails = true;
    // The failure is expected, so both output streams are caught to keep it out of the test log.
    // The report is looked for in stdout.
    CaptureStderr([&] { out = CaptureStdout([&] { ok = Object_Prepare(); }); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("COMPILATION ERROR in code action"), std::string::npos) << out;
    // The compiler and the error state are shared by the whole program and are put back for the
    // tests that follow.
    Code_SetCompiler(nullptr);
    Error_Reset();
}
