/*
 * Checks the built-in script variables through the calls that look them up by name and read or
 * write them by number. Accessor callbacks installed by the fixture lead into a plain fake
 * instance and a fake room, so a write can be checked both by reading the variable back and by
 * looking at the fake. The accessors, the run state, the argument slots and the error flags are
 * globals shared by the tests, so the fixture sets them up before each test and clears them after
 * it. A last test outside the fixture checks the number conversions on their own.
 */
#include <gtest/gtest.h>
#include "test_paths.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bindings/builtin_variables.h"
#include "bindings/registry.h"
#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "platform/os_info.h"
#include "render/d3d_device.h"
#include "render/transition.h"
#include "runtime/field_access.h"
#include "runtime/input.h"
#include "runtime/room.h"
#include "runtime/run_state.h"
#include "script/code.h"
#include "script/error.h"
#include "script/variables.h"
#include "test_support.h"

namespace {

// The instance and room the accessors see: plain fields the tests look at directly.
struct FakeInstance {
    // Indexed by the numeric value of InstanceField. The entry for Alarm stays unused, because
    // Field sends that one to the alarms array.
    double fields[static_cast<int>(InstanceField::Count)] = {};
    // Alarms are the one field with slots of its own. Valid slots are 0 to 11, and Field does not
    // check the index.
    double alarms[12] = {};
    // Counts the writes that reach the set callback, so a test can prove that a refused write was
    // stopped before it.
    int sets = 0;
};
FakeInstance* g_self = nullptr;

// The room callbacks get no room pointer and capture nothing, so the state they work on has to be
// a global object.
struct FakeRoom {
    double fields[static_cast<int>(RoomField::Count)] = {};
    std::string caption;
    std::vector<int> ids;
    // Pairs of event type and event number, in the order in which they were raised.
    std::vector<std::pair<int, int>> events;
    // The last room asked for. -1 means that no change of room was requested.
    int gotoRoom = -1;
} g_fakeRoom;

// Returns a reference, so the get and set callbacks share one mapping from field to storage. The
// index counts only for Alarm and is ignored for the other fields.
double& Field(FakeInstance& inst, InstanceField f, int index) {
    return f == InstanceField::Alarm ? inst.alarms[index] : inst.fields[static_cast<int>(f)];
}

// Fills both accessor tables with callbacks that work on the fakes. TearDown replaces them with
// empty tables, so no callback stays installed that would touch a destroyed m_instance.
void InstallFakes() {
    InstanceFieldAccess fields;
    // The CInstance pointer is really a FakeInstance: Self() casts it one way and the callbacks
    // cast it back. This holds only while nothing between them reads it as a real CInstance.
    fields.get = [](CInstance* self, InstanceField f, int index, double* out) {
        *out = Field(*reinterpret_cast<FakeInstance*>(self), f, index);
        return true;
    };
    fields.set = [](CInstance* self, InstanceField f, int index, double value) {
        auto* inst = reinterpret_cast<FakeInstance*>(self);
        Field(*inst, f, index) = value;
        ++inst->sets;
        return true;
    };
    Bindings_SetInstanceFieldAccess(fields);

    RoomAccess room;
    room.get = [](RoomField f, double* out) {
        *out = g_fakeRoom.fields[static_cast<int>(f)];
        return true;
    };
    room.set = [](RoomField f, double value) {
        g_fakeRoom.fields[static_cast<int>(f)] = value;
        return true;
    };
    // The pointer leads into the caption string itself, so it is good only until the caption is
    // next changed.
    room.caption = [] { return g_fakeRoom.caption.c_str(); };
    // A null text becomes an empty caption, since building a std::string from a null pointer is
    // undefined.
    room.setCaption = [](const char* text) { g_fakeRoom.caption = text ? text : ""; };
    room.gotoRoom = [](int index) { g_fakeRoom.gotoRoom = index; };
    room.instanceCount = [] { return static_cast<int>(g_fakeRoom.ids.size()); };
    // No range check here, so the instance_id row has to reject a bad index before it calls. With
    // two ids, index 2 would read past the end of the vector.
    room.instanceIdAt = [](int i) { return g_fakeRoom.ids[i]; };
    // Only records the event, so that the tests can compare what was raised and how often.
    room.performEventAll = [](int type, int number) { g_fakeRoom.events.emplace_back(type, number); };
    Bindings_SetRoomAccess(room);
}

// Gives each test freshly registered variables and empty fakes, with short helpers to read and
// write a variable by name.
class BuiltinVariables : public testing::Test {
protected:
    // The variables must be registered here before Id can find a name. The fakes can be emptied
    // after InstallFakes because the callbacks refer to the global room object itself and not to a
    // copy.
    void SetUp() override {
        Error_Reset();
        g_CommandLine.errorDisplay = 0;
        Run_GlobalsInit();
        InitVariables();
        InstallFakes();
        g_fakeRoom = FakeRoom{};
        g_self = &m_instance;
    }
    // Undoes what SetUp and the test bodies left in globals. The argument slots are freed because
    // a test puts strings and an array into them.
    void TearDown() override {
        Bindings_SetInstanceFieldAccess({});
        Bindings_SetRoomAccess({});
        Code_FreeArgumentSlots();
        g_ArgumentCount = 0;
        Run_GlobalsFree();
        Variable_BuiltIn_Clear();
        Error_Reset();
    }

    // An unknown name is recorded as a failure but does not end the test; the -1 is passed on to
    // the caller.
    static int Id(const char* name) {
        int id = Variable_BuiltIn_Find(name);
        EXPECT_GE(id, 0) << name;
        return id;
    }
    CInstance* Self() { return reinterpret_cast<CInstance*>(&m_instance); }

    // The caller owns the returned value and must free it if it holds a string or an array. It
    // starts as real 0, so a read that writes nothing gives 0.
    VMValue Get(const char* name, int index = kNoArrayIndex) {
        VMValue out = MakeReal(0);
        EXPECT_TRUE(Variable_GetValue_Direct(Self(), Id(name), index, &out)) << name;
        return out;
    }
    // Checks the kind first, since val means a number only for a real, and takes the number out
    // before the value is freed.
    double Real(const char* name, int index = kNoArrayIndex) {
        VMValue v = Get(name, index);
        EXPECT_EQ(VMValue_Kind(v), VALUE_REAL) << name;
        double d = v.val;
        FreeValue(&v);
        return d;
    }
    // Copies the text before freeing the value that holds it. A null string pointer comes back as
    // "<null>", which keeps it apart from an empty text.
    std::string Text(const char* name) {
        VMValue v = Get(name);
        EXPECT_EQ(VMValue_Kind(v), VALUE_STRING) << name;
        std::string s = v.str ? v.str : "<null>";
        FreeValue(&v);
        return s;
    }
    // Takes over the value and frees it after the write, so a row that keeps a text must hold its
    // own copy by then. The tests that read a text back afterwards depend on this.
    bool Set(const char* name, VMValue value, int index = kNoArrayIndex) {
        bool ok = Variable_SetValue_Direct(Self(), Id(name), index, &value);
        FreeValue(&value);
        return ok;
    }
    // Lets the tests pass plain numbers; the real made here goes through the same path as any
    // other value.
    bool Set(const char* name, double value, int index = kNoArrayIndex) {
        return Set(name, MakeReal(value), index);
    }

    // A new fixture object is made for each test, so the fields, alarms and write count start at
    // zero.
    FakeInstance m_instance;
};

// Compares the registered rows with the pinned list in builtin_variables.txt, where a name
// followed by * is read-only. Position matters as well as content: adding, removing or moving a
// row fails here until the list is changed to match.
TEST_F(BuiltinVariables, RowsAreRegisteredInOrderAndReadOnlyRowsHaveNoSetter) {
    std::ifstream in(std::string(QV_TESTS_DIR) + "/bindings/builtin_variables.txt");
    std::vector<std::string> expected;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') expected.push_back(line);
    // The count is asserted, not just expected, because the loop below indexes the list up to 205.
    ASSERT_EQ(expected.size(), 206u);
    ASSERT_EQ(Variable_BuiltIn_Count(), 206);
    for (int i = 0; i < 206; ++i) {
        const BuiltinVariableRow* row = Variable_BuiltIn_Row(i);
        EXPECT_EQ(std::string(row->name) + (row->canSet ? "" : "*"), expected[i]) << "row " << i;
    }
    // Lookup is case-sensitive: "x" is row 0, while "X" is not found and gives -1.
    EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("X"), -1);
    // 206 is one past the last row, the first number that has to fall back to the placeholder
    // name.
    EXPECT_STREQ(Variable_BuiltIn_Name(206), "<unknown built-in variable>");

    // The diagnostic dump marks the read-only rows.
    ScratchDir dir;
    // The dump goes to vnames.txt in the current directory, so the test moves into the scratch
    // directory for the call and goes back straight after.
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Variable_BuiltIn_DumpNames();
    std::filesystem::current_path(was);
    std::string dump = ReadFileText(dir.file("vnames.txt"));
    // rfind with position 0 can match only at the start, so this says that the dump begins with x
    // and y on CRLF lines.
    EXPECT_EQ(dump.rfind("x\r\ny\r\n", 0), 0u);
    EXPECT_NE(dump.find("\r\nid*\r\n"), std::string::npos);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 206);

    // A read-only row refuses the write and keeps its value.
    g_Run.asyncLoad = 4;
    for (const char* name : {"argument_count", "async_load", "instance_count", "id", "os_type"})
        EXPECT_FALSE(Set(name, 1.0)) << name;
    EXPECT_EQ(Real("async_load"), 4);
    // The write to id was turned away before it reached the instance accessor.
    EXPECT_EQ(m_instance.sets, 0);
}

// Each global is written by name and read back, which pins the conversion its setter applies.
// Numbers that are not whole go to the nearest integer and halves to the even one: 2.5 gives 2,
// 3.5 gives 4 and -2.5 gives -2.
TEST_F(BuiltinVariables, GlobalSettersRoundAndTestTruthAsEachRowSays) {
    // The truth rows differ exactly at the edges. A half is true for error_occurred but false for
    // show_health, and -1 is false for room_persistent. Health is not rounded, so 2.5 comes back
    // as 2.5. A colour of -1 has all 32 bits set and reads back as 4294967295.
    struct Case {
        const char* name;
        double written, read;
    } cases[] = {
        {"score", 2.5, 2},
        {"score", 3.5, 4},
        {"score", -2.5, -2},
        {"room_persistent", 0.6, 1},
        {"room_persistent", 0.4, 0},
        {"room_persistent", -1, 0},
        {"error_occurred", 0.5, 1},
        {"error_occurred", 0.49, 0},
        {"show_lives", 1.5, 1},
        {"show_health", 0.5, 0},
        {"cursor_sprite", 4.5, 4},
        {"health", 2.5, 2.5},
        {"background_color", 16777215, 16777215},
        {"background_showcolour", 1, 1},
        {"background_color", -1, 4294967295.0}, // read back unsigned
        {"room_speed", 0.6, 1},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Set(c.name, c.written)) << c.name << " " << c.written;
        EXPECT_EQ(Real(c.name), c.read) << c.name << " " << c.written;
    }
    // The two spellings share one value.
    EXPECT_EQ(Real("background_colour"), 4294967295.0);
    // The 1 was written through the other spelling, background_showcolour, in the table above.
    EXPECT_EQ(Real("background_showcolor"), 1);
    EXPECT_TRUE(Set("show_score", 0.0));
    EXPECT_EQ(g_Run.showScore, 0);
    // Writing show_score also marks the score display as chosen by the game, even when the value
    // written is 0.
    EXPECT_EQ(g_Run.scoreDisplaySet, 1);
}

// The limit applies to the rounded speed: 0.4 becomes 0 and is refused, while 0.6 becomes 1 and is
// accepted in the table above.
TEST_F(BuiltinVariables, RoomSpeedBelowOneIsRefusedWithItsReport) {
    ASSERT_TRUE(Set("room_speed", 30));
    std::string out = CaptureStdout([&] { EXPECT_FALSE(Set("room_speed", 0.4)); });
    EXPECT_NE(out.find("\nTrying to set the room speed to a value <= 0.\n"), std::string::npos) << out;
    // The refused write leaves the old speed in place, and the report is not a fatal one.
    EXPECT_EQ(Real("room_speed"), 30);
    EXPECT_FALSE(g_ErrorsStopped);
}

// The event comes when the value passes from above zero to zero or below, not whenever it is low.
// Lives going from 1 to 0 raises event 6, and going on from 0 to -1 raises nothing.
TEST_F(BuiltinVariables, LivesAndHealthRaiseTheirEventsWhenTheyRunOut) {
    // The steps depend on each other, since each starts from the value the one before it left, so
    // they cannot be reordered freely. Lives are rounded, so 0.4 counts as 0 and raises event 6.
    // Health is not, so 0.5 is still above zero and only -0.1 raises event 9.
    struct Step {
        const char* name;
        double value;
        int event; // -1: none
    } steps[] = {
        {"lives", 1, -1},  {"lives", 0, 6},  {"lives", -1, -1},   {"lives", 3, -1},    {"lives", 0.4, 6},
        {"health", 5, -1}, {"health", 0, 9}, {"health", -10, -1}, {"health", 0.5, -1}, {"health", -0.1, 9},
    };
    for (const Step& s : steps) {
        // Emptied for each step, so the comparison sees only the events of that one write.
        g_fakeRoom.events.clear();
        ASSERT_TRUE(Set(s.name, s.value));
        std::vector<std::pair<int, int>> expected;
        if (s.event >= 0) expected.emplace_back(7, s.event);
        EXPECT_EQ(g_fakeRoom.events, expected) << s.name << " " << s.value;
    }
}

TEST_F(BuiltinVariables, TextsFixedValuesAndTheRoom) {
    EXPECT_TRUE(Set("caption_score", MakeString("Points: ")));
    EXPECT_EQ(Text("caption_score"), "Points: ");
    EXPECT_TRUE(Set("caption_score", 5.0)); // a value with no text
    EXPECT_EQ(Text("caption_score"), "");
    EXPECT_TRUE(Set("error_last", MakeString("oops")));
    EXPECT_EQ(Text("error_last"), "oops");
    EXPECT_TRUE(Set("room_caption", MakeString("Level 1")));
    EXPECT_EQ(Text("room_caption"), "Level 1");

    EXPECT_EQ(Text("game_guid"), "");
    EXPECT_EQ(Real("secure_mode"), 0);
    EXPECT_EQ(Real("webgl_enabled"), 1);
    EXPECT_EQ(Real("application_surface"), -17899859);
    EXPECT_EQ(Real("os_type"), 0);
    EXPECT_EQ(Real("os_version"), OS_Version()); // the kernel's release, never the -1 of no answer
    EXPECT_GT(Real("os_version"), 0);
    VMValue p = Get("pointer_invalid");
    EXPECT_EQ(VMValue_Kind(p), VALUE_PTR);
    // The invalid pointer is the address with every bit set, seen as -1 when read as a signed
    // integer.
    EXPECT_EQ(reinterpret_cast<intptr_t>(p.ptr), -1);
    p = Get("pointer_null");
    EXPECT_EQ(p.ptr, nullptr);
    EXPECT_EQ(VMValue_Kind(Get("undefined")), VALUE_UNDEFINED);

    // The write counts as successful although the 5 is dropped: a notice is printed and the kind
    // stays 0.
    std::string out = CaptureStdout([&] { EXPECT_TRUE(Set("transition_kind", 5)); });
    EXPECT_EQ(out, "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                   "SV_TransitionKind() .\n");
    EXPECT_EQ(Real("transition_kind"), 0);

    // Writing room asks for a change of room through the accessor; 2.5 is rounded to 2 first.
    EXPECT_TRUE(Set("room", 2.5));
    EXPECT_EQ(g_fakeRoom.gotoRoom, 2);
    g_fakeRoom.ids = {100001, 100007};
    EXPECT_EQ(Real("instance_count"), 2);
    EXPECT_EQ(Real("instance_id", 1), 100007);
    // Two ids fill the slots 0 and 1, so index 2 is the first one outside. It gives -4, and so
    // does a read with no index.
    EXPECT_EQ(Real("instance_id", 2), -4);
    EXPECT_EQ(Real("instance_id"), -4);
}

// Each row writes through the variable and names the fake's field and slot where the result has to
// land, since the index asked for and the slot used can differ.
TEST_F(BuiltinVariables, InstanceSettersNarrowRoundAndTestTruth) {
    // Alarm index 12 is one past the last slot and lands in slot 0, as does a write with no index.
    // The value 0.1 for x is narrowed to single precision, so it is compared with 0.1f and not
    // 0.1. For visible, -1 is true and 0.5 is false.
    struct Case {
        const char* name;
        double written;
        int index;
        InstanceField field;
        int slot;
        double stored;
    } cases[] = {
        {"visible", 0.5, kNoArrayIndex, InstanceField::Visible, 0, 0},
        {"visible", -1, kNoArrayIndex, InstanceField::Visible, 0, 1},
        {"visible", 1.5, kNoArrayIndex, InstanceField::Visible, 0, 1},
        {"solid", 0.49, kNoArrayIndex, InstanceField::Solid, 0, 0},
        {"alarm", 2.5, 3, InstanceField::Alarm, 3, 2},
        {"alarm", 4, 12, InstanceField::Alarm, 0, 4},
        {"alarm", 7, kNoArrayIndex, InstanceField::Alarm, 0, 7},
        {"x", 0.1, kNoArrayIndex, InstanceField::X, 0, static_cast<double>(0.1f)},
        {"sprite_index", 3.5, kNoArrayIndex, InstanceField::SpriteIndex, 0, 4},
        {"timeline_running", 0.6, kNoArrayIndex, InstanceField::TimelineRunning, 0, 1},
        {"timeline_loop", 0.4, kNoArrayIndex, InstanceField::TimelineLoop, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Set(c.name, c.written, c.index)) << c.name;
        EXPECT_EQ(Field(m_instance, c.field, c.slot), c.stored) << c.name << " " << c.written;
        // Reads with the same index as the write, so the getter has to map an outside index to the
        // same slot as the setter.
        EXPECT_EQ(Real(c.name, c.index), c.stored) << c.name;
    }
    // Colours read back unsigned.
    Field(m_instance, InstanceField::ImageBlend, 0) = -1;
    // The stored -1 is taken as 32 unsigned bits, which gives 4294967295.
    EXPECT_EQ(Real("image_blend"), 4294967295.0);

    // image_single: -1 while animating; a frame freezes the animation there.
    Field(m_instance, InstanceField::ImageSpeed, 0) = 0.5;
    Field(m_instance, InstanceField::ImageIndex, 0) = 2;
    EXPECT_EQ(Real("image_single"), -1);
    // Stores 3 as the frame and sets the speed to 0. With the speed at 0, reading image_single
    // gives the frame instead of -1.
    EXPECT_TRUE(Set("image_single", 3));
    EXPECT_EQ(Field(m_instance, InstanceField::ImageSpeed, 0), 0);
    EXPECT_EQ(Real("image_single"), 3);
    // Starts the animation again at speed 1, not at the 0.5 it had before it was frozen, and
    // leaves the frame at 3.
    EXPECT_TRUE(Set("image_single", -1));
    EXPECT_EQ(Field(m_instance, InstanceField::ImageSpeed, 0), 1);
    EXPECT_EQ(Field(m_instance, InstanceField::ImageIndex, 0), 3);

    // Without an instance the access fails, so the caller reports it.
    VMValue out = MakeReal(0);
    EXPECT_FALSE(Variable_GetValue_Direct(nullptr, Id("x"), kNoArrayIndex, &out));
}

// The argument variables reach the slots in two ways: argument0, argument1 and so on name a slot
// directly, while argument with an index is checked against the number of arguments given.
TEST_F(BuiltinVariables, ArgumentsFollowTheScriptsSlots) {
    g_ArgumentCount = 2;
    ArgumentSlots[0] = MakeReal(10);
    ArgumentSlots[1] = MakeString("two");
    EXPECT_EQ(Real("argument_count"), 2);
    EXPECT_EQ(Text("argument1"), "two");
    VMValue second = Get("argument", 1);
    EXPECT_STREQ(second.str, "two");
    FreeValue(&second);
    ArgumentSlots[5] = MakeReal(5);
    EXPECT_EQ(Real("argument5"), 5); // not compared with the count

    // Outside the given arguments, and with no index, the fatal report.
    for (int index : {2, -1, kNoArrayIndex}) {
        // The stop flag stays set once raised. Without this reset the second and third index would
        // pass on the first one's error.
        Error_Reset();
        std::string out = CaptureStdout([&] { Get("argument", index); });
        EXPECT_NE(out.find("illegal access of argument, argument is not provided to script"),
                  std::string::npos);
        EXPECT_TRUE(g_ErrorsStopped);
    }
    Error_Reset();

    // Unlike the read, the write does not fail on a bad index; slot 20 is redirected, so the 7
    // shows up in argument0.
    EXPECT_TRUE(Set("argument", 7.0, 20)); // outside the slots: slot 0
    EXPECT_EQ(Real("argument0"), 7);
    EXPECT_TRUE(Set("argument3", 1.0, 2)); // an indexed write makes an array
    EXPECT_EQ(VMValue_Kind(ArgumentSlots[3]), VALUE_ARRAY);
    EXPECT_EQ(Real("argument3", 2), 1);
}

// Some rows have nothing behind them, either because the value has not arrived or because the
// module that owns it has not installed its accessor. Such an access must not stop the game.
TEST_F(BuiltinVariables, RowsWithoutTheirOwnerSayTheyAreNotAvailable) {
    // The results are carried out of the lambda so that the failure messages below can show the
    // printed text, which is complete only when the capture ends.
    double iapData = 0;
    bool written = true;
    std::string out = CaptureStdout([&] {
        iapData = Real("iap_data");
        written = Set("background_width", 1);
    });
    EXPECT_EQ(iapData, -1) << out; // no store reply yet
    EXPECT_FALSE(written) << out;  // read-only stays read-only
    EXPECT_EQ(out.find("background_width"), std::string::npos);
    EXPECT_FALSE(g_ErrorsStopped);

    // Before the instance and room modules install their accessors.
    Bindings_SetInstanceFieldAccess({});
    Bindings_SetRoomAccess({});
    out = CaptureStdout([&] {
        // The read gives 0 and the write counts as done, so a script goes on running; the printed
        // lines are the only sign.
        EXPECT_EQ(Real("x"), 0);
        EXPECT_TRUE(Set("room_speed", 30));
    });
    EXPECT_NE(out.find("\nx is not available yet\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nroom_speed is not available yet\n"), std::string::npos) << out;
}

// View and background rows work on the slots of the current room, with the same rounding,
// narrowing and truth tests as the other rows.
TEST_F(BuiltinVariables, ViewAndBackgroundSlotsOfTheCurrentRoom) {
    CRoom room;
    // The run state now points at a local object, so it has to be set back to null before the test
    // ends.
    g_Run.currentRoom = &room;
    EXPECT_TRUE(Set("view_xview", 12.3, 1));
    // Compared with 12.3f because the view keeps single precision; the double 12.3 would not be
    // equal.
    EXPECT_EQ(room.GetView(1)->xview, 12.3f);
    EXPECT_EQ(Real("view_xview", 1), static_cast<double>(12.3f));
    EXPECT_TRUE(Set("view_wport", 2.5, 7));
    EXPECT_EQ(room.GetView(7)->wport, 2);
    EXPECT_TRUE(Set("view_visible", 0.6, 9)); // any other index is slot 0
    EXPECT_TRUE(room.GetView(0)->visible);
    EXPECT_TRUE(Set("view_surface_id", 3.5, 2));
    EXPECT_EQ(Real("view_surface_id", 2), 4);
    EXPECT_TRUE(Set("view_enabled", 1));
    EXPECT_TRUE(room.m_viewsEnabled);
    EXPECT_TRUE(Set("background_index", 2.5, 3));
    EXPECT_EQ(room.GetBackground(3)->index, 2);
    EXPECT_TRUE(Set("background_x", 10));
    EXPECT_EQ(room.GetBackground(0)->x, 10.0f);
    EXPECT_TRUE(Set("background_htiled", 0.4, 5));
    EXPECT_FALSE(room.GetBackground(5)->tileH);
    EXPECT_EQ(Real("background_alpha", 4), 1);
    EXPECT_EQ(Real("background_width", 3), 0); // background 2 does not exist
    EXPECT_FALSE(Set("background_height", 5));
    // Without a room there is nothing to read or write.
    g_Run.currentRoom = nullptr;
    // Reads give 0 and writes are accepted without effect, so neither one needs a room to exist.
    EXPECT_EQ(Real("view_xview", 1), 0);
    EXPECT_TRUE(Set("background_y", 4));
}

// Feeds key, character and mouse events in on the message side and checks what the variables show
// after IO_Update has passed them to the game side.
TEST_F(BuiltinVariables, KeyboardMouseTransitionAndDisplayRows) {
    // Ends whatever input state an earlier test left, so that the new one starts empty.
    IO_End();
    IO_Init();
    IO_Update(); // the first step takes the game side as it is
    for (int c : {'a', 'b', 'c', '\b'}) IO_OnChar(static_cast<uint16_t>(c)); // backspace takes the c away
    IO_OnKeyDown('Q', false);
    IO_OnMouseDown(2, 0, 0);
    IO_Update();
    EXPECT_EQ(Text("keyboard_string"), "ab");
    EXPECT_EQ(Real("keyboard_lastkey"), 'Q');
    EXPECT_EQ(Real("keyboard_key"), 'Q');
    EXPECT_EQ(Real("mouse_button"), 2);
    EXPECT_EQ(Real("mouse_lastbutton"), 2);
    EXPECT_TRUE(Set("keyboard_string", MakeString("typed")));
    EXPECT_EQ(Text("keyboard_string"), "typed");
    EXPECT_TRUE(Set("keyboard_lastchar", MakeString("Ab")));
    EXPECT_EQ(Text("keyboard_lastchar"), "A");
    g_Input.lastChar = 0xE9;
    // Character 0xE9 does not fit in one UTF-8 byte, so it is read back as the two bytes C3 A9.
    EXPECT_EQ(Text("keyboard_lastchar"), "\xC3\xA9");
    EXPECT_TRUE(Set("keyboard_lastchar", MakeString("\xF0\x9F\x98\x80!"))); // the whole first character
    EXPECT_EQ(Text("keyboard_lastchar"), "\xF0\x9F\x98\x80");
    // The write is accepted but has no effect, so the key is still the Q pressed above.
    EXPECT_TRUE(Set("keyboard_key", 300)); // kept only below 256
    EXPECT_EQ(Real("keyboard_key"), 'Q');
    EXPECT_TRUE(Set("mouse_button", 4)); // buttons 1..3 only
    EXPECT_EQ(Real("mouse_button"), 2);
    EXPECT_TRUE(Set("mouse_lastbutton", 3.4));
    EXPECT_EQ(Real("mouse_lastbutton"), 3);
    IO_End();

    EXPECT_EQ(Real("transition_steps"), 80);
    // Zero steps are raised to 1, the lowest count kept.
    EXPECT_TRUE(Set("transition_steps", 0));
    EXPECT_EQ(Real("transition_steps"), 1);
    GR_Transition_Reset();
    g_Display.multisampleMask = 2 | 4;
    // The mask is handed out as it is: 2 and 4 together read as 6.
    EXPECT_EQ(Real("display_aa"), 6);
    g_Display.multisampleMask = 0;
    g_Run.fpsReal = 250.5f;
    // 250.5 is exact in single precision, so widening it to double allows a plain comparison.
    EXPECT_EQ(Real("fps_real"), 250.5);
}

// The folder is the game path up to and including its last slash. A bare file name has none, and a
// file directly under the root gives an empty text too, not "/".
TEST_F(BuiltinVariables, WorkingDirectoryIsTheGameFolder) {
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {{"/games/demo/data.win", "/games/demo/"}, {"data.win", ""}, {"/data.win", ""}};
    for (const Case& c : cases) {
        InitVariables();
        // Allocated with the engine's own duplicate so that MemoryManager::Free below matches it.
        // The pointer is cleared afterwards so that nothing is left pointing at freed memory.
        g_GamePath = QV_STRDUP(c.path);
        std::string out = CaptureStdout([] { InitWorkingDirectory(); });
        EXPECT_EQ(Text("working_directory"), c.folder);
        std::string rule(73, '#');
        // The banner, with a line of 73 # signs above and below it, is printed only when there is
        // a folder to show.
        EXPECT_EQ(out, *c.folder ? rule + "\n####!!!!$$$$$$ pwd - " + c.folder + "\n" + rule + "\n" : "");
        MemoryManager::Free(g_GamePath);
        g_GamePath = nullptr;
    }
}

} // namespace

// The four truth columns part at the edges. TruthA fits a rounded value above zero and TruthB a
// rounded value other than zero. TruthC fits a raw value of at least 0.5 and TruthD one above 0.5.
// So 0.5 is true only for C, and -1 only for B.
TEST(VariableConversions, RoundingAndTheFourTruthTests) {
    struct Case {
        double v;
        int32_t rounded;
        bool a, b, c, d;
    } cases[] = {
        {2.5, 2, true, true, true, true},
        {3.5, 4, true, true, true, true},
        {-2.5, -2, false, true, false, false},
        {0.5, 0, false, false, true, false},
        {0.6, 1, true, true, true, true},
        {-1, -1, false, true, false, false},
        {0.49, 0, false, false, false, false},
        {1e10, INT32_MIN, false, true, true, true},
        {NAN, INT32_MIN, false, true, false, false},
    };
    for (const Case& c : cases) {
        // 1e10 and NaN have no 32-bit integer, and both give INT32_MIN. That is negative and not
        // zero, which is why TruthA says false and TruthB says true for them.
        EXPECT_EQ(RoundToInt(c.v), c.rounded) << c.v;
        EXPECT_EQ(TruthA(c.v), c.a) << c.v;
        EXPECT_EQ(TruthB(c.v), c.b) << c.v;
        EXPECT_EQ(TruthC(c.v), c.c) << c.v;
        EXPECT_EQ(TruthD(c.v), c.d) << c.v;
    }
    // Narrowing happens before rounding: 2.5000001 is 2.5 in single precision.
    EXPECT_EQ(RoundToInt(2.5000001), 3);
    // As a double, 2.5000001 lies above the half and rounds to 3. The nearest single-precision
    // number is exactly 2.5, a tie that goes to the even 2.
    EXPECT_EQ(NarrowRound(2.5000001), 2);
    // The second argument is the number of slots: 7 is the last valid index of 8, and anything
    // outside falls back to slot 0.
    EXPECT_EQ(SlotIndex(7, 8), 7);
    EXPECT_EQ(SlotIndex(9, 8), 0);
    EXPECT_EQ(SlotIndex(kNoArrayIndex, 8), 0);
}
