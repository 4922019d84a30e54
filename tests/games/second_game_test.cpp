// Two games one after the other in one process: a game switch starts the second game with none of the
// first game's data structures, buffers, surfaces or other run-time objects, while a restart of the
// game inside its run keeps them; and each run's start-up fills every hook lower layers call up through
// (the list in src/app/startup.cpp), which its shutdown empties again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <type_traits>

#include "app/startup.h"
#include "app/startup_input.h"
#include "audio/audio_engine.h"
#include "bindings/iap_store.h"
#include "bindings/physics_variables.h"
#include "bindings/platform_services.h"
#include "data/buffer.h"
#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/process.h"
#include "foundation/profile.h"
#include "foundation/run_facts.h"
#include "foundation/timing.h"
#include "graphics/background.h"
#include "graphics/image_download.h"
#include "graphics/particle.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/text_layout.h"
#include "in_process.h"
#include "platform/os_process.h"
#include "platform/skeleton/skeleton.h"
#include "platform/window.h"
#include "render/d3d_device.h"
#include "render/draw_state.h"
#include "render/readback.h"
#include "render/render_setup.h"
#include "render/surface.h"
#include "render/transition.h"
#include "render/vertex_buffer.h"
#include "runtime/debug_server.h"
#include "runtime/dialog_requests.h"
#include "runtime/event.h"
#include "runtime/frame.h"
#include "runtime/game_file.h"
#include "runtime/game_options.h"
#include "runtime/gamepad.h"
#include "runtime/input.h"
#include "runtime/instance.h"
#include "runtime/object.h"
#include "runtime/os_pause.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/room_draw.h"
#include "runtime/run_state.h"
#include "runtime/side_files.h"
#include "runtime/virtual_buttons.h"
#include "runtime/window_scaling.h"
#include "scenario.h"
#include "script/breakpoints.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/instance_world.h"
#include "script/tree_interpreter.h"
#include "script/vm.h"
#include "services/async_pump.h"
#include "services/debugger.h"
#include "services/extension.h"
#include "services/network.h"
#include "services/overlay.h"
#include "services/profiler.h"
#include "services/services.h"
#include "services/steam.h"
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

// The lines from kLook and kMake carry the game's tag. A makes one of each kind, restarts inside
// its run, looks and hands over to B; B looks, makes the same things and ends; A then runs again
// and ends at once. The order of the chosen lines therefore shows what each stage found.
TEST(SecondGame, SeesNoneOfTheFirstGamesObjectsButARestartKeepsThem) {
    ScratchDir dir;
    GameWriter b;
    b.header.projectName = "B";
    // A global never set does not exist, and audio emitters need the positional engine.
    const uint64_t options = gamepack::opt::kUnsetIsError | gamepack::opt::kNewAudio;
    b.options.flags |= options;
    // kLook has to run before kMake, since kMake creates the very things kLook counts. Kinds that
    // kLook has no test for, such as buffers, vertex buffers and models, show through the handle
    // they get: it starts from 0 again in B because A's are gone.
    b.objects = {Obj("Probe", {On(kCreate, 0, std::string("tag = \"B\";") + kLook + kMake + "game_end();")})};
    b.rooms = {MakeRoom("room", {Put(0, 0)})};
    // A keeps the default project name Game, so its save area in the scratch directory is
    // data/Game. player_run("b.win") looks there, which is why B has to be on disk before A
    // starts.
    std::filesystem::create_directories(dir.file("data/Game"));
    ASSERT_TRUE(b.WriteFile(dir.file("data/Game/b.win")));

    // A makes its objects, restarts itself once, looks again and then runs B; when B ends, A ends.
    GameWriter a;
    a.options.flags |= options;
    // A passes through this event three times. First there is no file "made", so A writes it,
    // makes its objects and restarts. Then the file exists, so A looks and asks for B. After B has
    // ended, player_restarted() is true and A ends; without that check standing first, A would
    // launch B again. Keeper has to stay second in the list, because instance_create names it by
    // index 1.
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
    // The surface handle is 1 because kMake has already made surface 0 a few calls earlier. After
    // the restart lists and maps both count 2, as kMake makes two of each. Instances counts 1, not
    // 2: the restart keeps the data structures but not the persistent Keeper, so the room's
    // Launcher is the one left. In B that count is its own Probe.
    EXPECT_EQ(ChosenLines(run.out, {"A ", "B "}),
              (Lines{"A handles 0 0 0 0 0 1 1", "A format 16777216",
                     "A again lists 2 maps 2 grids 1 stacks 1 queues 1 priorities 1 surface 1 system 1 type 1 "
                     "path 1 timeline 1 global 1 emitter 1 instances 1",
                     "B lists 0 maps 0 grids 0 stacks 0 queues 0 priorities 0 surface 0 system 0 type 0 path 0 "
                     "timeline 0 global 0 emitter 0 instances 1",
                     "B handles 0 0 0 0 0 1 1", "B format 16777216"}))
        << run.out << run.err;
}

// A table of hooks at its start values: nothing filled.
template <typename Table> bool Unset(const Table& table) {
    // memcmp looks at raw bytes, padding included, so it suits plain tables of pointers. The
    // assertion turns away tables with members that own something, such as a std::string, and
    // tables whose size is not a whole number of pointers, such as a lone int where pointers take
    // 8 bytes.
    static_assert(std::is_trivially_copyable_v<Table> && sizeof(Table) % sizeof(void*) == 0);
    // Empty means equal to Table{}, which need not be all null: a member that the type gives a
    // default initialiser counts as empty while it holds that default.
    const Table start{};
    return std::memcmp(&table, &start, sizeof table) == 0;
}

// Every kind's lookup but the sound slot's: sounds of either engine are found through the audio slot.
bool AssetNames(bool filled) {
    // The two questions are not opposites. Asked for filled, the sound slot is passed over and
    // each other kind needs a lookup; asked for empty, the exception does not apply and the sound
    // slot has to be null like the rest. One slot in the wrong state is enough for false, so a
    // half-filled table answers false to both.
    for (int kind = 0; kind < ASSET_LOOKUP_KINDS; ++kind)
        if (!(filled && kind == ASSET_LOOKUP_SOUND) &&
            (Constant_AssetLookup(static_cast<ConstantAssetKind>(kind)) != nullptr) != filled)
            return false;
    return true;
}

// Null is not the empty state of these chunks. An unclaimed chunk has the handler
// GameFile_KeepChunk, so empty means exactly that handler, and filled means some other handler
// that is not null.
bool OwnedChunks(bool filled) {
    for (uint32_t tag : {ChunkTag("SOND"), ChunkTag("AUDO"), ChunkTag("AGRP"), ChunkTag("EXTN")}) {
        ChunkHandler handler = GameFile_ChunkHandler(tag);
        if (filled ? !handler || handler == &GameFile_KeepChunk : handler != &GameFile_KeepChunk)
            return false;
    }
    return true;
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
    // B prints in Create but ends in Step, so that it lives into a frame and the callback below
    // can read its transition.
    b.objects = {Obj("Probe", {On(kCreate, 0, "tag = \"B\";" + look), On(kStep, 0, "game_end();")})};
    b.rooms = {MakeRoom("room", {Put(0, 0)})};
    std::filesystem::create_directories(dir.file("data/Game"));
    ASSERT_TRUE(b.WriteFile(dir.file("data/Game/b.win")));

    GameWriter a;
    // transition_define refers to this script by its name, so A has to carry a script called fade
    // for transition 30 to get an id of 0 or more.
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
    // emplace keeps the first value stored under a name, so later frames change nothing. That
    // matters for A, which runs twice under the same name: its second run exits before it defines
    // a transition, and a plain assignment would replace the value from the first run with that
    // one.
    InProcessRun run = PlayInProcess(dir, a, [&](int) {
        transition.emplace(Process_ProjectName(), GR_Transition_ScriptId(30));
        return true;
    }, 60);
    // A's line shows that its settings took effect, without which B's clean values would prove
    // little. Zone 1 is timezone_utc and zone 0 is local time. The returning A prints no second
    // line, because it exits before it reaches the look.
    EXPECT_EQ(ChosenLines(run.out, {"A ", "B "}), (Lines{"A gui 100x80 zone 1 steps 5", "B gui 640x480 zone 0 steps 80"}))
        << run.out << run.err;
    EXPECT_GE(transition["Game"], 0) << "A defined no transition";
    // If B had no frame it would have no entry, and operator[] would give 0. The value -1
    // therefore shows both that B was seen and that A's transition 30 did not reach it.
    EXPECT_EQ(transition["B"], -1);
}

// Each hook app/'s start-up fills: whether it holds what the engine fills it with, and whether it is empty.
struct Hook {
    const char* name;
    // The entries are lambdas without captures, which convert to plain function pointers and read
    // the hook at the time of the call, so the same table serves during a run and after it.
    bool (*filled)();
    // Not the negation of filled: a table with one of its two members set answers false to both,
    // and so is reported whichever state is asked for.
    bool (*empty)();
};
// The test sees just the hooks listed here, so a hook added to the start-up needs an entry of its
// own. An entry that compares with a function's address shows which function was installed; one
// that tests for non-null shows that something was. Members that filled does not name are still
// covered after the shutdown where empty uses Unset, since that compares the whole table.
const Hook kHooks[] = {
    {"quit", [] { return Process_QuitHook() == &Run_Stop; }, [] { return !Process_QuitHook(); }},
    {"run facts", [] { return RunFacts_Source().fps == Rooms_RunFacts().fps; },
     [] { return !RunFacts_Source().roomSize && !RunFacts_Source().roomSpeed && !RunFacts_Source().fps; }},
    {"message box preparation", [] { return ShowMessage_PrepareHook() == &GR_Display_PrepareForDialog; },
     [] { return !ShowMessage_PrepareHook(); }},
    {"timing marks",
     [] {
         return g_TimingMarks.mark == &DebugOverlay_Mark && g_TimingMarks.endMark == &DebugOverlay_EndMark;
     },
     [] { return Unset(g_TimingMarks); }},
    {"pump in timed waits", [] { return Timing_MessagePump() == &PumpMessages; },
     [] { return !Timing_MessagePump(); }},
    {"input sink",
     [] { return Window_InputSink().keyDown == &IO_OnKeyDown && Window_InputSink().runEnds == &Run_Stop; },
     [] { return !Window_InputSink().keyDown && !Window_InputSink().runEnds; }},
    {"window events",
     [] {
         return Window_Hooks().deactivated == &PostOSPauseEvent &&
                Window_Hooks().devicesChanged == &Gamepad_DevicesChanged;
     },
     [] { return Unset(Window_Hooks()); }},
    {"skeleton files",
     [] {
         return skel::InstalledHooks().readFile == &SkeletonHook_ReadFile &&
                skel::InstalledHooks().createPageTexture == &SkeletonHook_CreatePageTexture;
     },
     [] { return Unset(skel::InstalledHooks()); }},
    {"asset names",
     [] { return AssetNames(true) && Constant_AssetLookup(ASSET_LOOKUP_OBJECT) == &Object_Find; },
     [] { return AssetNames(false); }},
    {"instance factory", [] { return Constant_HasInstanceFactory(); },
     [] { return !Constant_HasInstanceFactory(); }},
    {"debug information", [] { return Code_DebugInfoLookup() == &DebugFile_CodeLookup; },
     [] { return !Code_DebugInfoLookup(); }},
    {"instance world", [] { return InstanceWorld_Get() == Instance_RuntimeWorld(); },
     [] { return !InstanceWorld_Get(); }},
    {"array ends", [] { return g_ArrayFreed == &DebugRef_ArrayFreed; }, [] { return !g_ArrayFreed; }},
    {"error report",
     [] {
         const ErrorHooks& h = g_ErrorHooks;
         return h.stopGame && h.clearInput == &IO_Clear && h.prepareDisplay == &GR_Display_PrepareForDialog &&
                h.dialog == &Window_ErrorDialog && h.copyText == &Window_SetClipboardText &&
                h.eventContext == &Event_ErrorContext && h.debuggerConnected == &Debug_IsConnected &&
                h.debuggerShowError == &Debugger_ShowError && h.callStack && h.variableCount &&
                h.dumpVariables;
     },
     [] { return Unset(g_ErrorHooks); }},
    {"extension functions",
     [] {
         return Function_ExtensionLookup() == &Extension_FindFunction &&
                Function_ExtensionArgCount() == &Extension_GetFunctionArgCount &&
                VM_ExtensionCaller() == &Extension_CallById && Tree_ExtensionCaller() == &Extension_Call;
     },
     [] {
         return !Function_ExtensionLookup() && !Function_ExtensionArgCount() && !VM_ExtensionCaller() &&
                !Tree_ExtensionCaller();
     }},
    {"surface read-back", [] { return Buffer_SurfaceReadback() == &GR_Surface_ReadPixels; },
     [] { return !Buffer_SurfaceReadback(); }},
    {"vertex buffer contents", [] { return Buffer_VertexSource() == &VertexBuffer_Contents; },
     [] { return !Buffer_VertexSource(); }},
    {"device start", [] { return GR_DeviceStartHook() == &RoomDraw_ConnectToDevice; },
     [] { return !GR_DeviceStartHook(); }},
    {"application surface", [] { return GR_AppSurface_Record().id == &g_Run.applicationSurface; },
     [] {
         // With no record connected, the id falls back to the constant kApplicationSurfaceId.
         // Checking that value as well as the null pointer shows that the id is no longer read
         // from g_Run.
         return !GR_AppSurface_Record().id &&
                GR_AppSurface_Id() == static_cast<int32_t>(kApplicationSurfaceId);
     }},
    {"GUI projection", [] { return GR_GuiProjectionHook() == &Room_RestoreGUIProjection; },
     [] { return !GR_GuiProjectionHook(); }},
    {"text reset", [] { return GR_DrawState_TextReset() == &GR_Text_Reset; },
     [] { return !GR_DrawState_TextReset(); }},
    {"overlay on the device",
     [] {
         const RenderHooks& r = GR_RenderHooks();
         return r.overlayInit == &DebugOverlay_Init && r.overlayFrameStart == &DebugOverlay_FrameStart &&
                r.overlayFrameEnd == &DebugOverlay_FrameEnd &&
                r.overlayPrintStats == &DebugOverlay_PrintFpsStats;
     },
     [] {
         const RenderHooks& r = GR_RenderHooks();
         // These four members are tested one by one and not through Unset, so the result says
         // nothing about any other member RenderHooks may hold.
         return !r.overlayInit && !r.overlayFrameStart && !r.overlayFrameEnd && !r.overlayPrintStats;
     }},
    {"picture downloads", [] { return ImageDownload_Starter() == &Services_StartImageDownload; },
     [] { return !ImageDownload_Starter(); }},
    {"skeleton sprites in the run",
     [] {
         const SkeletonRunHooks& h = Skeleton_RunHooks();
         return h.drawingState && h.posed && h.roomSpeed && h.otherEvent;
     },
     [] { return Unset(Skeleton_RunHooks()); }},
    {"frame",
     [] {
         const FrameHooks& f = Frame_Hooks();
         return f.startFrame && f.finishFrame && f.displayReset && f.debugUpdate == &Debug_UpdateServer &&
                f.soundTick == &Sound_Tick && f.profilerFrameBegin == &Profiler_FrameBegin &&
                f.profilerFrameEnd == &Profiler_FrameEnd && f.profilerStepBegin == &Profiler_StepBegin &&
                f.profilerStepEnd == &Profiler_StepEnd && f.drawVirtualButtons == &IO_DrawVirtualButtons &&
                f.roomSpeed && f.gotoRoom;
     },
     [] { return Unset(Frame_Hooks()); }},
    {"step",
     [] {
         const StepHooks& s = Frame_StepHooks();
         return s.ioUpdate == &IO_Update && s.particles == &ParticleSystem_UpdateAll && s.otherWindowActive &&
                s.platformUpdate == &UpdateNuboFunctions && s.asyncEvents == &Run_AsyncEvents &&
                s.networkUpdate == &Network_Update && s.steamUpdate == &Steam_Update &&
                s.joystick == &Run_JoystickEvents && s.stepEvents && s.roomDraw;
     },
     [] { return Unset(Frame_StepHooks()); }},
    {"particles at depth",
     [] {
         const RoomDrawHooks& d = Room_DrawHooks();
         return d.particleMaxDepth == &ParticleSystem_MaxDepth &&
                d.particleNextDepthBelow == &ParticleSystem_NextDepthBelow &&
                d.particleDrawAtDepth == &ParticleSystem_DrawAtDepth;
     },
     [] { return Unset(Room_DrawHooks()); }},
    {"room changes",
     [] {
         const RoomChangeHooks& h = RoomChange_Hooks();
         return h.effectClear == &Effect_Clear && h.setCursor && h.sizeWindow &&
                h.extensionInit == &Extension_RunInit && h.extensionFinal == &Extension_RunFinal;
     },
     [] { return Unset(RoomChange_Hooks()); }},
    {"options' colour and load",
     [] { return Option_WindowColourHook() == &Window_SetColour && Option_LoadedHook(); },
     [] { return !Option_WindowColourHook() && !Option_LoadedHook(); }},
    {"physics debug drawing",
     [] {
         return Physics_DrawHooks().line == &GR_Draw_Line && Physics_DrawHooks().ellipse == &GR_Draw_Ellipse;
     },
     [] { return Unset(Physics_DrawHooks()); }},
    {"background sizes", [] { return Room_BackgroundSizeSource() != nullptr; },
     [] { return !Room_BackgroundSizeSource(); }},
    {"game file",
     [] {
         return GameFile_RunStart() == &Run_Start && GameFile_BuiltinRegistration() && OwnedChunks(true) &&
                GameFile_PrepareStep(PrepareStep::Sounds) &&
                GameFile_PrepareStep(PrepareStep::Extensions) == &Extension_Prepare;
     },
     [] {
         // For the chunks the emptied state is the keeping handler, hence OwnedChunks(false); the
         // other four slots go back to null.
         return !GameFile_RunStart() && !GameFile_BuiltinRegistration() && OwnedChunks(false) &&
                !GameFile_PrepareStep(PrepareStep::Sounds) && !GameFile_PrepareStep(PrepareStep::Extensions);
     }},
    {"debugger's server",
     [] {
         const DebugServerHooks& h = Debug_ServerHooks();
         return h.start && h.update == &Debug_Update && h.destroy;
     },
     [] { return Unset(Debug_ServerHooks()); }},
    {"modal dialogs",
     [] {
         return g_ModalDialogEnter == &Debugger_DialogOpened && g_ModalDialogLeave == &Debugger_DialogClosed;
     },
     [] { return !g_ModalDialogEnter && !g_ModalDialogLeave; }},
    {"physics readers",
     [] {
         // std::equal compares position by position, so the installed readers have to stand in the
         // order of kPhysicsDebuggerReaders: two swapped readers fail although both are set.
         return std::equal(kPhysicsDebuggerReaders, kPhysicsDebuggerReaders + kDebugPhysicsFields,
                           Debug_PhysicsReaders());
     },
     [] {
         return std::all_of(Debug_PhysicsReaders(), Debug_PhysicsReaders() + kDebugPhysicsFields,
                            [](DebugPhysicsRead read) { return !read; });
     }},
    {"platform events",
     [] {
         const AsyncPumpHooks& p = AsyncPump_Hooks();
         return p.iapProcess == &IAP_ProcessEvents && p.pushProcess == &Push_Process &&
                p.scriptCallbacks == &ProcessScriptCallbacks;
     },
     [] { return Unset(AsyncPump_Hooks()); }},
    {"virtual-button overlay", [] { return StartUp_HasButtonOverlay(); },
     [] { return !StartUp_HasButtonOverlay(); }},
    {"virtual buttons", [] { return VirtualButton_Hooks().drawTriangles == &StartUp_DrawButtonTriangles; },
     [] { return Unset(VirtualButton_Hooks()); }},
    {"gamepads", [] { return Gamepad_Hooks().postEvent != nullptr; }, [] { return Unset(Gamepad_Hooks()); }},
    {"input",
     [] {
         return IO_Hooks().gamepads == &Gamepad_Update &&
                IO_Hooks().virtualButtons == &IO_UpdateVirtualButtons;
     },
     [] { return Unset(IO_Hooks()); }},
    // Hooks a subsystem sets while it runs (the debugger's server, the profiler; the window's pump):
    // neither runs in these games, and none is left after the shutdown.
    {"debugger's machine, console and replies", [] { return true; },
     [] { return Unset(g_VMDebugger) && !g_ConsoleForward && !g_DebugWriteValue && !g_DebugCodeRef; }},
    {"profiler", [] { return true; }, [] { return Unset(g_ProfilerHooks) && Unset(g_VMProfiler); }},
};

// The hooks that are not in the state asked for, by name.
Lines HooksNot(bool (*const Hook::*state)()) {
    Lines names;
    // The argument picks a column of the table, &Hook::filled or &Hook::empty; hook.*state reads
    // that function pointer from the row and the last parentheses call it. The loop goes on past a
    // failure, so one run names each hook that is wrong, and an empty result means that all are
    // right.
    for (const Hook& hook : kHooks)
        if (!(hook.*state)()) names.push_back(hook.name);
    return names;
}

// Each game runs from start to shutdown before the next begins, in the same process, so the second
// and third start from whatever the one before left behind. The hooks are checked twice per game:
// for filled from inside the run, and for empty once PlayInProcess has returned.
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
    // The third ends on a fatal error in its third step: the error's way out empties the hooks too.
    GameWriter failing;
    failing.header.projectName = "Failing";
    // The count goes up before the comparison, so show_error runs in the third step, after the
    // look at the filled hooks in frame 2. Its second argument, true, makes the error fatal.
    failing.objects = {Obj("Failer", {On(kCreate, 0, "steps = 0;"),
                                      On(kStep, 0, "steps += 1; if (steps == 3) show_error(\"stop\", true);")})};
    failing.rooms = {MakeRoom("room", {Put(0, 0)})};

    // The first two games have no ending of their own: the callback stops them and they exit with
    // 0. The third is ended by its error and so has the fatal code.
    const struct {
        const GameWriter* game;
        int exitCode;
    } runs[] = {{&first, 0}, {&second, 0}, {&failing, kFatalErrorExitCode}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.game->header.projectName);
        ScratchDir dir;
        // A starting value that cannot pass: if frame 2 is not reached, the comparison with an
        // empty list below fails and prints "no frame", where an empty start would look like
        // success.
        Lines notFilled = {"no frame"};
        InProcessRun run = PlayInProcess(dir, *r.game, [&](int frame) {
            // Frame 2 lies inside each run: start-up is over, and neither the stop at frame 3 nor
            // the failing game's error has come yet.
            if (frame == 2) notFilled = HooksNot(&Hook::filled);
            return frame < 3;
        });
        // All three runs come to 3 frames, two through the callback's false at frame 3 and one
        // through the error in the third step. Another count would mean that a game ended for a
        // different reason.
        EXPECT_EQ(run.frames, 3) << run.out << run.err;
        EXPECT_EQ(run.exitCode, r.exitCode) << run.out << run.err;
        EXPECT_EQ(notFilled, Lines{}) << "while the game runs";
        // This has to stand after PlayInProcess has returned, as the shutdown is what empties the
        // hooks. Comparing lists makes a failure print the names of the hooks left behind.
        EXPECT_EQ(HooksNot(&Hook::empty), Lines{}) << "after the game's shutdown";
    }
}

} // namespace
