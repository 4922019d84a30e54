// Two games one after the other in one process: a game switch starts the second game with none of the
// first game's data structures, buffers, surfaces or other run-time objects, while a restart of the
// game inside its run keeps them; and each run's start-up fills the hooks lower layers call up through,
// which its shutdown empties again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "bindings/physics_variables.h"
#include "foundation/process.h"
#include "foundation/run_facts.h"
#include "graphics/text_layout.h"
#include "in_process.h"
#include "platform/os_process.h"
#include "platform/window.h"
#include "render/draw_state.h"
#include "render/render_setup.h"
#include "render/surface.h"
#include "render/transition.h"
#include "runtime/input.h"
#include "runtime/room_change.h"
#include "runtime/room_draw.h"
#include "runtime/run_state.h"
#include "runtime/window_scaling.h"
#include "services/debugger.h"
#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

// What a game has made, each as "name value" with value 1 for a thing that exists; the handles the
// other kinds hand out next are printed as they are.
const char* const kLook =
    "show_debug_message(tag + \" lists \" + string(ds_exists(0, ds_type_list) + ds_exists(1, ds_type_list))"
    " + \" maps \" + string(ds_exists(0, ds_type_map) + ds_exists(1, ds_type_map))"
    " + \" grids \" + string(ds_exists(0, ds_type_grid)) + \" stacks \" + string(ds_exists(0, ds_type_stack))"
    " + \" queues \" + string(ds_exists(0, ds_type_queue))"
    " + \" priorities \" + string(ds_exists(0, ds_type_priority))"
    " + \" surface \" + string(surface_exists(0)) + \" system \" + string(part_system_exists(0))"
    " + \" type \" + string(part_type_exists(0)) + \" path \" + string(path_exists(0))"
    " + \" timeline \" + string(timeline_exists(0)) + \" global \" + string(variable_global_exists(\"a_only\"))"
    " + \" emitter \" + string(audio_emitter_exists(0)) + \" instances \" + string(instance_number(all)));";

// Makes one of each kind and says the handles they got.
const char* const kMake =
    "l = ds_list_create(); ds_list_add(l, 7); m = ds_map_create(); ds_list_add(ds_list_create(), m);"
    "ds_map_add_list(m, \"l\", l); ds_map_create(); ds_grid_create(2, 2); ds_stack_create(); ds_queue_create();"
    "ds_priority_create(); surface_create(8, 8); part_system_create(); part_type_create(); path_add();"
    "timeline_add();"
    "show_debug_message(tag + \" handles \" + string(buffer_create(16, 1, 1)) + \" \""
    " + string(vertex_create_buffer()) + \" \" + string(d3d_model_create()) + \" \""
    " + string(mp_grid_create(0, 0, 2, 2, 8, 8)) + \" \" + string(audio_emitter_create()) + \" \""
    " + string(surface_create(8, 8)) + \" \" + string(file_text_open_write(\"f\")));"
    "vertex_format_begin(); vertex_format_add_position(); show_debug_message(tag + \" format \" + string(vertex_format_end()));";

TEST(SecondGame, SeesNoneOfTheFirstGamesObjectsButARestartKeepsThem) {
    ScratchDir dir;
    GameWriter b;
    b.header.projectName = "B";
    // A global never set does not exist, and audio emitters need the positional engine.
    const uint64_t options = gamepack::opt::kUnsetIsError | gamepack::opt::kNewAudio;
    b.options.flags |= options;
    b.objects = {Obj("Probe", {On(kCreate, 0, std::string("tag = \"B\";") + kLook + kMake + "game_end();")})};
    b.rooms = {MakeRoom("room", {Put(0, 0)})};
    std::filesystem::create_directories(dir.file("data/Game"));
    ASSERT_TRUE(b.WriteFile(dir.file("data/Game/b.win")));

    // A makes its objects, restarts itself once, looks again and then runs B; when B ends, A ends.
    GameWriter a;
    a.options.flags |= options;
    a.objects = {Obj("Launcher",
                     {On(kOther, kGameStart,
                         "if (player_restarted()) { game_end(); exit; }"
                         "if (!file_exists(\"made\")) { file_text_close(file_text_open_write(\"made\"));"
                         "tag = \"A\"; global.a_only = 1;" +
                             std::string(kMake) +
                             "with (instance_create(0, 0, 1)) persistent = true; game_restart(); exit; }"
                             "tag = \"A again\";" +
                             kLook + "player_run(\"b.win\", \"bsave\", 0, 0);")}),
                 Obj("Keeper", {})};
    a.rooms = {MakeRoom("room", {Put(0, 0)})};
    InProcessRun run = PlayInProcess(dir, a, [](int) { return true; }, 60);
    EXPECT_EQ(ChosenLines(run.out, {"A ", "B "}),
              (Lines{"A handles 0 0 0 0 0 1 1", "A format 16777216",
                     "A again lists 2 maps 2 grids 1 stacks 1 queues 1 priorities 1 surface 1 system 1 type 1 "
                     "path 1 timeline 1 global 1 emitter 1 instances 1",
                     "B lists 0 maps 0 grids 0 stacks 0 queues 0 priorities 0 surface 0 system 0 type 0 path 0 "
                     "timeline 0 global 0 emitter 0 instances 1",
                     "B handles 0 0 0 0 0 1 1", "B format 16777216"}))
        << run.out << run.err;
}

// What a game keeps across its rooms and restarts but a game switch does not hand on: the GUI size and
// scale, the time zone of the date functions, and the defined transitions with transition_steps. Game A
// sets each and runs B, which starts from the window's GUI size, local dates, no defined transition and
// 80 steps.
TEST(SecondGame, StartsFromCleanGuiTimeZoneAndTransitionSettings) {
    ScratchDir dir;
    const std::string look = "show_debug_message(tag + \" gui \" + string(display_get_gui_width()) + \"x\""
                             " + string(display_get_gui_height()) + \" zone \" + string(date_get_timezone())"
                             " + \" steps \" + string(transition_steps));";
    GameWriter b;
    b.header.projectName = "B";
    b.objects = {Obj("Probe", {On(kCreate, 0, "tag = \"B\";" + look), On(kStep, 0, "game_end();")})};
    b.rooms = {MakeRoom("room", {Put(0, 0)})};
    std::filesystem::create_directories(dir.file("data/Game"));
    ASSERT_TRUE(b.WriteFile(dir.file("data/Game/b.win")));

    GameWriter a;
    gamepack::Script fade;
    fade.name = "fade";
    fade.source = "return 0;";
    a.scripts = {fade};
    // When B ends, A runs again (the game to return to) and ends.
    a.objects = {Obj("Setter", {On(kCreate, 0,
                                   "if (player_restarted()) { game_end(); exit; }"
                                   "display_set_gui_size(100, 80); date_set_timezone(timezone_utc);"
                                   "transition_define(30, \"fade\"); transition_steps = 5; tag = \"A\";" +
                                       look),
                                On(kStep, 0, "player_run(\"b.win\", \"bsave\", 0, 0);")})};
    a.rooms = {MakeRoom("room", {Put(0, 0)})};
    // The defined transitions have no reader in the game: each game's first frame looks at them.
    std::map<std::string, int> transition;
    InProcessRun run = PlayInProcess(dir, a, [&](int) {
        transition.emplace(Process_ProjectName(), GR_Transition_ScriptId(30));
        return true;
    }, 60);
    EXPECT_EQ(ChosenLines(run.out, {"A ", "B "}), (Lines{"A gui 100x80 zone 1 steps 5", "B gui 640x480 zone 0 steps 80"}))
        << run.out << run.err;
    EXPECT_GE(transition["Game"], 0) << "A defined no transition";
    EXPECT_EQ(transition["B"], -1);
}

// Each hook app/'s start-up fills: whether it holds what the engine fills it with, and whether it is empty.
struct Hook {
    const char* name;
    bool (*filled)();
    bool (*empty)();
};
const Hook kHooks[] = {
    {"quit", [] { return Process_QuitHook() == &Run_Stop; }, [] { return !Process_QuitHook(); }},
    {"run facts", [] { return RunFacts_Source().fps == Rooms_RunFacts().fps; },
     [] { return !RunFacts_Source().roomSize && !RunFacts_Source().roomSpeed && !RunFacts_Source().fps; }},
    {"input sink",
     [] { return Window_InputSink().keyDown == &IO_OnKeyDown && Window_InputSink().runEnds == &Run_Stop; },
     [] { return !Window_InputSink().keyDown && !Window_InputSink().runEnds; }},
    {"device start", [] { return GR_DeviceStartHook() == &RoomDraw_ConnectToDevice; },
     [] { return !GR_DeviceStartHook(); }},
    {"application surface", [] { return GR_AppSurface_Record().id == &g_Run.applicationSurface; },
     [] {
         return !GR_AppSurface_Record().id &&
                GR_AppSurface_Id() == static_cast<int32_t>(kApplicationSurfaceId);
     }},
    {"GUI projection", [] { return GR_GuiProjectionHook() == &Room_RestoreGUIProjection; },
     [] { return !GR_GuiProjectionHook(); }},
    {"text reset", [] { return GR_DrawState_TextReset() == &GR_Text_Reset; },
     [] { return !GR_DrawState_TextReset(); }},
    {"physics readers",
     [] {
         return std::equal(kPhysicsDebuggerReaders, kPhysicsDebuggerReaders + kDebugPhysicsFields,
                           Debug_PhysicsReaders());
     },
     [] {
         return std::all_of(Debug_PhysicsReaders(), Debug_PhysicsReaders() + kDebugPhysicsFields,
                            [](DebugPhysicsRead read) { return !read; });
     }},
};

// The hooks that are not in the state asked for, by name.
Lines HooksNot(bool (*const Hook::*state)()) {
    Lines names;
    for (const Hook& hook : kHooks)
        if (!(hook.*state)()) names.push_back(hook.name);
    return names;
}

TEST(SecondGame, StartsWithOnlyTheHooksItsOwnStartUpFills) {
    // Two different games: the first draws its GUI layer through a surface target, the second only talks.
    GameWriter first;
    first.header.projectName = "First";
    first.objects = {
        Obj("Drawer", {On(kDraw, 64,
                          "s = surface_create(8, 8); surface_set_target(s); draw_text(0, 0, \"A\");"
                          "surface_reset_target(); surface_free(s);")})};
    first.rooms = {MakeRoom("room", {Put(0, 0)})};
    GameWriter second;
    second.header.projectName = "Second";
    second.objects = {Obj("Talker", {On(kCreate, 0, "show_debug_message(\"B\");")})};
    second.rooms = {MakeRoom("other", {Put(0, 0)})};

    for (const GameWriter* game : {&first, &second}) {
        SCOPED_TRACE(game->header.projectName);
        ScratchDir dir;
        Lines notFilled = {"no frame"};
        InProcessRun run = PlayInProcess(dir, *game, [&](int frame) {
            if (frame == 2) notFilled = HooksNot(&Hook::filled);
            return frame < 3;
        });
        EXPECT_EQ(run.frames, 3) << run.out << run.err;
        EXPECT_EQ(notFilled, Lines{}) << "while the game runs";
        EXPECT_EQ(HooksNot(&Hook::empty), Lines{}) << "after the game's shutdown";
    }
}

} // namespace
