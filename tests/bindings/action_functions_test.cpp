// The drag-and-drop actions called by name on the calling instance: the relative flag and its scope,
// motion, instances, alarms, messages and questions through the scripted dialogs, the tests, score,
// lives and health, the action particle system and web pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../runtime/instance_fixture.h"
#include "audio/audio_engine.h"
#include "bindings/action_routines.h"
#include "builtin_call.h"
#include "foundation/common.h"
#include "graphics/particle.h"
#include "platform/dialogs.h"
#include "platform/os_shell.h"
#include "runtime/event.h"
#include "runtime/game_commands.h"

using namespace instance_fixture;

namespace {

// Calls the drag-and-drop actions by name through the built-in table and checks what they change
// in the instance, the run state and the console. The fixture builds a small world of four objects
// and one instance, self, which Act passes as the caller. Handlers installed with On stand in for
// event code, and reports gather in printed, where Reported looks for them. The relative flag and
// the run values are process globals that each test may change, so TearDown puts them back.
// Actions that leave the process are answered by a scripted dialog file or a recording opener.
class Actions : public RuntimeWorld, public BuiltinCalls {
protected:
    // The base fixture comes first because the sprites, objects and instance below go into its
    // world. The function table is emptied before InitQVLFunctions fills it, so each test starts
    // from one fresh set of built-ins, and whatever the registration prints is captured here so
    // that it stays out of the test's output.
    void SetUp() override {
        RuntimeWorld::SetUp();
        Code_Function_Free();
        g_CommandLine.errorDisplay = 0; // reports go to the console only
        // The older sound layer, whichever a game played earlier in this process chose.
        g_Audio.newEngine = false;
        CaptureStdout([] { InitQVLFunctions(); });
        Particle_InitAll();
        Instance_SetLastId(100000);
        AddSprite(0, 16, 16, 0, 0);
        // The tests name these objects by index, 0 to 3. All share the 16 by 16 sprite 0, which
        // gives the collision and placement tests a known size.
        for (const char* name : {"a", "b", "c", "d"}) {
            int index = AddObject(name);
            Object_FindByIndex(index)->m_spriteIndex = 0;
        }
        self = Room_AddInstance(100, 50, 0);
    }
    // The state reset here is global and would otherwise reach the next test: a relative flag left
    // at 1, for example, would turn its absolute moves into offsets. The base fixture is torn down
    // last, after everything that was built on it.
    void TearDown() override {
        g_ActionRelative = 0;
        g_Run.score = 0;
        g_Run.lives = -1;
        g_Run.health = 100;
        Run_GlobalsFree(); // the captions action_set_caption made
        Particle_InitAll();
        Code_Function_Free();
        RuntimeWorld::TearDown();
    }
    // The action's result as a real, on self.
    double Act(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args), self);
        // A result that is not a real becomes -999999, a number no test expects, so a wrong kind
        // fails the comparison instead of passing by chance. The number is taken before the value
        // is freed.
        double d = VMValue_Kind(r) == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    // Goes through the action itself and not the global, so the tests set the flag the way a game
    // does.
    void Relative(bool on) { Act("action_set_relative", {on ? 1 : 0}); }

    CInstance* self = nullptr;
};

// Dialogs answered from a file: each shown text is logged, each answer taken in turn.
class ScriptedDialogs {
public:
    // The file is written and the variable set before the reset, so the dialogs begin with the
    // first answer of this script. The variable holds for the whole process, so two of these
    // objects must not live at the same time.
    explicit ScriptedDialogs(const std::string& answers) {
        WriteFileText(dir.file("answers.txt"), answers);
        setenv("QV_DIALOG_ANSWERS", dir.file("answers.txt").c_str(), 1);
        Dialog_ResetScript();
    }
    // The variable is cleared before the reset, so later dialogs do not go back to this script.
    // The member dir is destroyed after this body, so the answers file stays in place until
    // nothing points to it.
    ~ScriptedDialogs() {
        unsetenv("QV_DIALOG_ANSWERS");
        Dialog_ResetScript();
    }
    ScratchDir dir;
};

} // namespace

TEST_F(Actions, RelativeAddsToPositionsAndValuesAndEndsWithTheHandler) {
    Relative(true);
    EXPECT_EQ(g_ActionRelative, 1);
    // Self starts at (100, 50), so the offset (10, 0) gives (110, 50). With the flag off, further
    // down, the same arguments are the position itself and x becomes 10.
    Act("action_move_to", {10, 0});
    EXPECT_EQ(self->i_x, 110);
    EXPECT_EQ(self->i_y, 50);
    Act("action_set_hspeed", {2});
    Act("action_set_hspeed", {2});
    EXPECT_EQ(self->i_hspeed, 4);

    // The flag of the code that runs an event comes back after it; the event starts without it.
    int seen = -1;
    // The handler notes the flag it starts with and then leaves it at 1. That shows both halves of
    // the rule: what an event sees on entry, and whether its own change leaks out to the caller.
    On(0, ev_other, 10, [&](CInstance*, CInstance*) {
        seen = g_ActionRelative;
        g_ActionRelative = 1;
    });
    g_ActionRelative = 0;
    PerformEvent_Instance(self, self, ev_other, 10);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(g_ActionRelative, 0);
    // The same event again with the flag already on outside: the handler must still start with 0,
    // and the caller must get its 1 back.
    g_ActionRelative = 1;
    PerformEvent_Instance(self, self, ev_other, 10);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(g_ActionRelative, 1);

    Relative(false);
    Act("action_move_to", {10, 0});
    EXPECT_EQ(self->i_x, 10);
    Act("action_set_relative", {0.5}); // a flag from one half
    EXPECT_EQ(g_ActionRelative, 1);
}

TEST_F(Actions, TimelineMomentsStartWithoutTheFlagAndLeaveItAsTheyFoundIt) {
    // Static, so that the lambda in momentEntry can name it without a capture. The delete below
    // does nothing on a null pointer, which is what the end of the test leaves behind.
    static CEvent moment;
    delete moment.m_pCode;
    moment.m_pCode = CCode::FromSource("", false);
    int seen = -1;
    // Handlers are found by the address of the code object, so the empty source only has to exist;
    // this lambda is what runs in its place.
    Handlers()[moment.m_pCode] = [&](CInstance*, CInstance*) {
        seen = g_ActionRelative;
        g_ActionRelative = 1;
    };
    // The timeline source is global. The fake one has a single moment at time 0 whose entry gives
    // an event and -1 for the script, and the saved one goes back before the moment's code is
    // deleted, so no source still hands out freed code.
    TimelineSource saved = Timeline_Source(), source;
    source.momentCount = [](int) { return 1; };
    source.momentTime = [](int, int) { return 0.0f; };
    source.momentEntry = [](int, int, int* script, CEvent** event) {
        *script = -1;
        *event = &moment;
        return true;
    };
    Timeline_SetSource(source);
    // Both outer values are needed: with 0 alone, a timeline that simply cleared the flag
    // afterwards would pass as well.
    for (uint8_t outer : {0, 1}) {
        g_ActionRelative = outer;
        Timeline_RunMoment(self, self, 0, 0);
        EXPECT_EQ(seen, 0);
        EXPECT_EQ(g_ActionRelative, outer);
    }
    Timeline_SetSource(saved);
    delete moment.m_pCode;
    moment.m_pCode = nullptr;
}

TEST_F(Actions, RelativeAlarmAddsToARunningAlarmAndSetsAStoppedOne) {
    // An alarm at -1 or 0 counts as stopped. The row {-1, true, 5} is the telling one: adding
    // without a check would give 4. A running alarm at 10 becomes 15 when relative and 5 when not.
    struct Case {
        int current;
        bool relative;
        int expected;
    } cases[] = {{-1, true, 5}, {10, true, 15}, {0, true, 5}, {10, false, 5}, {-1, false, 5}};
    for (const Case& c : cases) {
        self->SetAlarm(0, c.current);
        Relative(c.relative);
        Act("action_set_alarm", {5, 0});
        EXPECT_EQ(self->GetAlarm(0), c.expected) << c.current << " " << c.relative;
    }
    Relative(false);
    // Half to even takes 7.5 to 8 and 2.5 to 2, so the value lands in alarm 2; rounding halves up
    // would have set alarm 3.
    Act("action_set_alarm", {7.5, 2.5}); // both rounded half to even
    EXPECT_EQ(self->GetAlarm(2), 8);
}

TEST_F(Actions, CreateObjectTruncatesAndRunsTheCreateEventAtOnce) {
    int created = 0;
    // The check inside the handler is what proves the order: if the speed were set after the
    // create event, it would not yet be 4 here.
    On(3, ev_create, 0, [&](CInstance* inst, CInstance*) {
        ++created;
        EXPECT_EQ(inst->i_speed, 4); // motion is set before the create event
    });
    Relative(true);
    // The object number 3.9 is cut to 3, not rounded to 4, which does not exist. With the flag on,
    // the position is self's plus the offset: 100 + 5 and 50 + 6.
    Act("action_create_object_motion", {3.9, 5, 6, 4, 90});
    EXPECT_EQ(created, 1);
    ASSERT_EQ(Command_Selected(3).size(), 1u);
    CInstance* made = Command_Selected(3).front();
    EXPECT_EQ(made->i_objindex, 3);
    EXPECT_EQ(made->i_x, 105);
    EXPECT_EQ(made->i_y, 56);
    EXPECT_EQ(made->i_direction, 90);
    EXPECT_TRUE(made->created);

    // The handler is replaced because action_create_object takes no motion, so the speed check
    // would fail for the second instance.
    On(3, ev_create, 0, [&](CInstance*, CInstance*) { ++created; });
    Relative(false);
    Act("action_create_object", {3.9, 1, 2});
    EXPECT_EQ(created, 2);
    EXPECT_EQ(Command_InstanceNumber(3), 2);
    Act("action_create_object", {7, 0, 0});
    EXPECT_TRUE(Reported("Creating instance for non-existing object: 7")) << printed;

    // Random objects: missing ones are drawn again; with none there, nothing happens.
    Act("action_create_object_random", {-1, 9, 3, 12, 0, 0});
    EXPECT_EQ(Command_InstanceNumber(3), 3);
    Act("action_create_object_random", {-1, 9, 10, 12, 0, 0});
    EXPECT_EQ(printed, "");

    // The instance is only marked here, not freed, which is why self can still be read on the next
    // line.
    Act("action_kill_object");
    EXPECT_TRUE(self->i_marked);
}

TEST_F(Actions, InheritedRunsTheParentsHandlerOfTheRunningEvent) {
    // The kid has object 1 as its parent and a handler of its own for the event, so the parent's
    // handler runs only if action_inherited calls it. The action takes the event from the one
    // being performed, not from an argument.
    int kid = AddObject("kid", 1);
    int parentRuns = 0;
    On(1, ev_other, 11, [&](CInstance*, CInstance*) { ++parentRuns; });
    On(kid, ev_other, 11, [&](CInstance* me, CInstance*) { Call("action_inherited", {}, me); });
    CInstance* child = Room_AddInstance(0, 0, kid);
    PerformEvent_Instance(child, child, ev_other, 11);
    EXPECT_EQ(parentRuns, 1);
    Act("action_inherited"); // outside any event: nothing
    EXPECT_EQ(parentRuns, 1);
}

TEST_F(Actions, MoveReadsTheGridOrChangesNothing) {
    self->SetSpeed(2);
    self->SetDirection(30);
    // Only the centre cell: stopped, whatever the speed.
    for (double speed : {0.0, 5.0, -3.0}) {
        Act("action_move", {"000010000", speed});
        EXPECT_EQ(self->i_speed, 0);
        EXPECT_EQ(self->i_direction, 0);
    }
    // The loop above left speed and direction at 0, so they are set again to values that would
    // show an unwanted change.
    self->SetSpeed(2);
    self->SetDirection(30);
    // A grid must be a text of exactly nine cells; four cells, ten cells and a number are all
    // reported. Nine zeros are well formed but offer no direction, so that row expects no report.
    // In each case the motion stays as it was.
    struct Bad {
        Arg grid;
        const char* report;
    } bad[] = {{"1111", "Wrong argument to action_move()."}, {5, "Wrong argument to action_move()."},
               {"000000000", ""}, {"0000000000", "Wrong argument to action_move()."}};
    for (Bad& b : bad) {
        Act("action_move", {b.grid, 7});
        EXPECT_EQ(printed.empty(), *b.report == 0) << printed;
        EXPECT_TRUE(Reported(b.report)) << printed;
        EXPECT_EQ(self->i_speed, 2);
        EXPECT_EQ(self->i_direction, 30);
    }

    // Every cell but the centre, under a fixed seed.
    Random_SetSeed(12345);
    std::vector<float> directions;
    for (int i = 0; i < 8; ++i) {
        Act("action_move", {"111101111", 3});
        EXPECT_EQ(self->i_speed, 3);
        directions.push_back(self->i_direction);
    }
    // Each direction is a multiple of 45 degrees, one per marked cell. The list depends on the
    // seed and on how many random numbers each call draws, so a change to either shows up here.
    EXPECT_EQ(directions, (std::vector<float>{0, 45, 270, 90, 0, 225, 45, 0}));
    // The last draw left speed 3 and direction 0. The sixth cell also means direction 0, so a
    // relative speed of 1 gives 4 along the same line.
    Relative(true);
    Act("action_move", {"000001000", 1});
    EXPECT_EQ(self->i_speed, 4);
    EXPECT_EQ(self->i_direction, 0);
}

TEST_F(Actions, MotionMembers) {
    // Direction 90 points up, and y grows downwards, so the vertical speed is negative.
    Act("action_set_motion", {90, 2});
    EXPECT_EQ(self->i_vspeed, -2);
    Relative(true);
    // The motion (2, 0) is added to (0, -2), which gives (2, -2). The components come from sines
    // and cosines, hence the comparisons with a float tolerance.
    Act("action_set_motion", {0, 2}); // added as a vector
    EXPECT_FLOAT_EQ(self->i_hspeed, 2);
    EXPECT_FLOAT_EQ(self->i_vspeed, -2);
    // Both the direction and the strength add up: 270 goes to 280 and then 290, and 0 goes to 0.5
    // and then 1.
    Act("action_set_gravity", {10, 0.5});
    Act("action_set_gravity", {10, 0.5});
    EXPECT_EQ(self->i_gravitydir, 290);
    EXPECT_EQ(self->i_gravity, 1);
    Relative(false);
    Act("action_reverse_xdir");
    EXPECT_FLOAT_EQ(self->i_hspeed, -2);
    self->SetPosition(200, 100);
    Act("action_move_start");
    EXPECT_EQ(self->i_x, 100);
    // The last argument, 3, mirrors both axes, so the scales 2 and 3 come out as -2 and -3.
    Act("action_sprite_transform", {2, 3, 45, 3});
    EXPECT_EQ(self->i_imagescalex, -2);
    EXPECT_EQ(self->i_imagescaley, -3);
    EXPECT_EQ(self->i_imageangle, 45);
    Act("action_sprite_set", {0, -1, 0.25});
    EXPECT_EQ(self->i_imagespeed, 0.25f);

    // An instance as wide as the room has one place: the room's left edge.
    AddSprite(1, 700, 8, 0, 0);
    // The scale goes back to 1 without mirroring, so that the sprite's own width of 700 is what
    // counts.
    Act("action_sprite_transform", {1, 1, 0, 0});
    self->SetSpriteIndex(1);
    self->SetPosition(3, 3);
    Act("action_move_random", {0, 0});
    EXPECT_EQ(self->i_x, 0);
    EXPECT_EQ(printed, "");
}

TEST_F(Actions, MessageAndQuestionGoThroughTheDialogs) {
    // The answers are used up in order, one for each dialog: a message, a question answered yes, a
    // question cancelled, and a message. Adding a dialog in between would shift the rest.
    ScriptedDialogs dialogs("ok\nyes\ncancel\nok\n");
    EXPECT_EQ(Act("action_message", {2}), 1);
    EXPECT_TRUE(Reported("text \"2.000000e+000\"")) << printed;
    EXPECT_EQ(Act("action_if_question", {"a#b"}), 1);
    EXPECT_TRUE(Reported("question, caption \"\", text \"a\nb\"")) << printed;
    EXPECT_EQ(Act("action_if_question", {"c"}), 0);
    // The C++ literal is the text x\#y#z. The escaped # stays a plain one, while the bare #
    // becomes a line break.
    Act("action_message", {"x\\#y#z"});
    EXPECT_TRUE(Reported("text \"x#y\nz\"")) << printed;
}

TEST_F(Actions, ExponentsHaveThreeDigits) {
    // The C library's %e writes at least two exponent digits, so 2 would come out with e+00; these
    // texts have three. 1.5e-300 needs three already and must not get a fourth.
    struct Case {
        double value;
        const char* text;
    } cases[] = {{2, "2.000000e+000"}, {-0.5, "-5.000000e-001"}, {0, "0.000000e+000"}, {1.5e-300, "1.500000e-300"}};
    for (const Case& c : cases) EXPECT_EQ(Action_FormatExponent(c.value), c.text);
}

TEST_F(Actions, Tests) {
    // In the comparing actions the last argument picks the test: 0 is equal, 1 less, 2 greater.
    // The aligned rows use self at (100, 50): 100 and 25 divide both coordinates, 50 is no
    // multiple of 30, and a step of 0 leaves its axis unchecked. An expected report of "" means
    // that nothing at all may be printed.
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double expected;
        const char* report;
    } cases[] = {
        {"action_if_variable", {"abc", "abd", 1}, 1, ""},
        {"action_if_variable", {"abc", "abd", 2}, 0, ""},
        {"action_if_variable", {"\xC3", "a", 2}, 1, ""}, // unsigned bytes
        {"action_if_variable", {3, 3, 0}, 1, ""},
        {"action_if_variable", {3, 4, 3}, 1, ""},
        {"action_if_variable", {3, 4, 4}, 0, ""},
        {"action_if_variable", {3, 3, 9}, 1, ""},
        {"action_if_variable", {"abc", 3, 0}, 0, "Cannot compare arguments."},
        {"action_if_dice", {1}, 1, ""},
        {"action_if_dice", {-4}, 1, ""},
        {"action_if_aligned", {0, 0}, 1, ""},
        {"action_if_aligned", {100, 25}, 1, ""},
        {"action_if_aligned", {0, 30}, 0, ""},
        {"action_if_number", {0, 1, 0}, 1, ""},
        {"action_if_number", {0, 2, 1}, 1, ""},
        {"action_if_number", {3, 0, 2}, 0, ""},
        {"action_if_object", {0, 0, 0}, 0, ""}, // never meets itself
        {"action_if_empty", {0, 0, 1}, 1, ""},
        {"action_execute_script", {99, 1, 2, 3, 4, 5}, 0, "Trying to execute non-existing script."},
        // The older sound layer (the game did not choose the positional engine).
        {"action_sound", {5, 1}, 0, "Trying to play non-existing sound."},
        {"action_end_sound", {5}, 0, "Trying to stop non-existing sound."},
        {"action_if_sound", {5}, 0, ""},
        {"action_replace_sprite", {9, "x.png", 1}, 0, "Trying to replace non-existing resource."},
        {"action_replace_background", {9, "x.png"}, 0, "Trying to replace non-existing resource."},
        {"action_replace_sound", {9, "x.wav"}, 0, "Trying to replace non-existing resource."},
        {"action_cd_present", {}, 0, ""},
        {"action_cd_playing", {}, 0, ""},
        {"action_draw_font", {3}, 0, ""}, // one of the eight names that do nothing
    };
    for (Case& c : cases) {
        EXPECT_EQ(Act(c.name, c.args), c.expected) << c.name;
        EXPECT_EQ(printed.empty(), *c.report == 0) << c.name << printed;
        EXPECT_TRUE(Reported(c.report)) << c.name << printed;
    }
    // Huge dice stay within the integer range.
    Act("action_if_dice", {1e300});
    EXPECT_EQ(printed, "");

    // Act would turn this text into -999999, so the value is read directly. It holds a string,
    // which the test must free after comparing it.
    VMValue copied = Call("action_if", {"yes"}, self);
    ASSERT_EQ(VMValue_Kind(copied), VALUE_STRING);
    EXPECT_STREQ(copied.str, "yes");
    FreeValue(&copied);

    // Relative tests are placed around self.
    CInstance* other = Room_AddInstance(120, 50, 1);
    // The other instance stands 20 pixels to the right of self, so the offset (20, 0) puts self
    // exactly on it. An offset of 40 spans x 140 to 156, clear of the other's 120 to 136.
    other->i_solid = true;
    Relative(true);
    EXPECT_EQ(Act("action_if_collision", {20, 0, 0}), 1);
    EXPECT_EQ(Act("action_if_object", {1, 20, 0}), 1);
    EXPECT_EQ(Act("action_if_empty", {40, 0, 1}), 1);
}

TEST_F(Actions, LivesAndHealthRunTheirEventsOnceWhenTheyRunOut) {
    int noLives = 0, noHealth = 0;
    On(0, ev_other, 6, [&](CInstance*, CInstance*) { ++noLives; });
    On(0, ev_other, 9, [&](CInstance*, CInstance*) { ++noHealth; });
    // The event belongs to the step from above zero to zero or below. Going from 1 to 0 runs it;
    // going from 0 to -1 does not run it again.
    g_Run.lives = 1;
    Act("action_set_life", {0});
    EXPECT_EQ(noLives, 1);
    Act("action_set_life", {-1});
    EXPECT_EQ(noLives, 1);
    Relative(true);
    Act("action_set_life", {3});
    EXPECT_EQ(g_Run.lives, 2);
    g_Run.health = 100;
    // Health is not held at zero: 100 - 200 is kept as -100, and the event still runs just once.
    Act("action_set_health", {-200});
    EXPECT_EQ(g_Run.health, -100);
    EXPECT_EQ(noHealth, 1);
    // The score is a whole number, so the halves are lost on the way and the sum is 4, not 5.
    Act("action_set_score", {2.5});
    Act("action_set_score", {2.5});
    EXPECT_EQ(g_Run.score, 4);
    EXPECT_EQ(Act("action_if_score", {5, 1}), 1);
    EXPECT_EQ(Act("action_if_life", {2, 0}), 1);
    EXPECT_EQ(Act("action_if_health", {0, 2}), 0);

    // The arguments come in pairs of a show flag and a caption, for score, lives and health in
    // turn. The flag 0.6 counts as on.
    Act("action_set_caption", {1, "Score: ", 0, 5, 0.6, "Health"});
    EXPECT_EQ(g_Run.showScore, 1);
    EXPECT_STREQ(g_Run.captionScore, "Score: ");
    EXPECT_EQ(g_Run.showLives, 0);
    EXPECT_EQ(g_Run.captionLives, nullptr); // a number is no text
    EXPECT_EQ(g_Run.showHealth, 1);
}

TEST_F(Actions, ParticleSlotsMakeTheSystemAndTheirEmitters) {
    // Slots run from 0 to 15, so 16 and -1 lie just outside on either side. They are ignored
    // without a report.
    Act("action_parttype_create", {16, 0, -1, 1, 1, 0});
    Act("action_parttype_create", {-1, 0, -1, 1, 1, 0});
    Act("action_partemit_burst", {16, 0, 5});
    EXPECT_EQ(ActionParticles_System(), -1); // no slot, no change
    EXPECT_EQ(printed, "");

    // The first type made in a valid slot also makes the particle system, so its handle can be
    // read only after this call.
    Act("action_parttype_create", {0, 1, -1, 2, 3, 0});
    int ps = ActionParticles_System();
    ASSERT_TRUE(ParticleSystem_Exists(ps));
    Act("action_parttype_life", {0, 50, 60});
    Act("action_partemit_burst", {0, 0, 5});
    EXPECT_TRUE(Reported("The particle emitter must first be created.")) << printed;
    Act("action_partemit_create", {0, 0, 10, 20, 10, 20});
    Act("action_partemit_burst", {0, 0, 7});
    EXPECT_EQ(printed, "");
    // Exactly 7 also shows that the earlier burst of 5, made without an emitter, left no particles
    // behind.
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 7);
    Act("action_partemit_destroy", {0});
    Act("action_partemit_burst", {0, 0, 5});
    EXPECT_TRUE(Reported("The particle emitter must first be created.")) << printed;
    Act("action_partsyst_clear");
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 0);
    // Clearing removes only the particles. Destroying also drops the remembered handle, which goes
    // back to -1.
    Act("action_partsyst_destroy");
    EXPECT_FALSE(ParticleSystem_Exists(ps));
    EXPECT_EQ(ActionParticles_System(), -1);
}

TEST_F(Actions, WebpageOpensOnlyWebAndMailAddresses) {
    ScratchDir dir;
    const std::string log = dir.file("opened.txt"), opener = dir.file("opener.sh");
    // The script stands in for the desktop's opener and writes down each address it gets, so no
    // browser starts.
    WriteRecordingOpener(opener, log);
    Shell_SetOpener(opener.c_str());
    Act("action_webpage", {"/x/y.txt"});
    EXPECT_TRUE(Reported("Failed to open the webpage.")) << printed;
    Act("action_webpage", {3});
    EXPECT_TRUE(Reported("Failed to open the webpage.")) << printed;
    Act("action_webpage", {"https://x.test/"});
    EXPECT_EQ(printed, "");
    std::string opened;
    // The opener runs on its own, so the log may be filled after the action returns. The loop
    // waits up to 200 times 50 ms, ten seconds, and stops as soon as something is there.
    for (int i = 0; i < 200 && opened.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = ReadFileText(log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // nothing more arrives
    // The opener is a process-wide setting, so it goes back to xdg-open before the scratch folder
    // goes. The exact comparison after it shows that the two refused calls never reached the
    // script.
    Shell_SetOpener("xdg-open");
    EXPECT_EQ(ReadFileText(log), "https://x.test/\n");
}
