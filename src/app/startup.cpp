// Hooks through which a lower folder calls up into a higher one (or that app/ composes), filled here
// when a run's subsystems start (StartUp_FillHooks, first in InitSubsystems: a quit signal during
// loading and the window opened by the start-up already need theirs) and emptied when they shut down
// (StartUp_EmptyHooks, last in ShutdownSubsystems), so the next game in the process starts with what
// its own start-up fills. No folder fills another's hook from an install function of its own.
//
//   hook                       setter (folder)                         filled with (folder)
//   quit hook                  Process_SetQuitHook (foundation)        Run_Stop (runtime)
//   run facts                  RunFacts_Set (foundation)               Rooms_RunFacts() (runtime)
//   message box preparation    ShowMessage_SetPrepareHook (foundation) GR_Display_PrepareForDialog (render)
//   timing marks               g_TimingMarks (foundation)              DebugOverlay_Mark, _EndMark (services)
//   pump in timed waits        Timing_SetMessagePump (foundation)      PumpMessages (foundation)
//   numbers ids must skip      IdSpace_SetHeldNumbersScan (foundation) HeldNumbers_Scan (runtime)
//   window input sink          Window_SetInputSink (platform)          Input_WindowSink() (runtime)
//   window events              Window_SetHooks (platform)              app/, render, runtime
//   skeleton files and pages   skel::SetHooks (platform)               SkeletonHook_* (graphics)
//   asset names in source      Constant_SetAssetLookup (script)        *_Find (runtime, graphics, audio)
//   instance factory           Constant_SetInstanceFactory (script)    CInstance (runtime)
//   debug information          Code_SetDebugInfoLookup (script)        DebugFile_CodeLookup (runtime)
//   instance world             InstanceWorld_Install (script)          Instance_RuntimeWorld() (runtime)
//   array ends                 g_ArrayFreed (script)                   DebugRef_ArrayFreed (services)
//   error report               g_ErrorHooks (script)                   app/, platform, runtime, render,
//                              (the call stack and variable dump are   services
//                              the machine's own, set by VM_Init)
//   extension functions        Function_SetExtensionLookup, _ArgCount, Extension_* (services)
//                              VM_ and Tree_SetExtensionCaller (script)
//   surface read-back          Buffer_SetSurfaceReadback (data)        GR_Surface_ReadPixels (render)
//   vertex buffer contents     Buffer_SetVertexSource (data)           VertexBuffer_Contents (render)
//   device start               GR_SetDeviceStartHook (render)          RoomDraw_ConnectToDevice (runtime)
//   application surface        GR_AppSurface_SetRecord (render)        Run_AppSurfaceRecord() (runtime)
//   GUI projection             GR_SetGuiProjectionHook (render)        Room_RestoreGUIProjection (runtime)
//   text reset                 GR_DrawState_SetTextReset (render)      GR_Text_Reset (graphics)
//   overlay on the device      GR_SetRenderHooks, overlay* (render)    DebugOverlay_* (services)
//   picture downloads          ImageDownload_SetStarter (graphics)     Services_StartImageDownload (services)
//   skeleton sprites' run      Skeleton_SetRunHooks (graphics)         SkeletonInstance_RunHooks() (runtime)
//   frame                      Frame_SetHooks (runtime)                render, audio, services, app/
//   step                       Frame_SetStepHooks (runtime)            graphics, bindings, services, runtime
//   particles at depth         Room_SetDrawHooks, particle* (runtime)  ParticleSystem_* (graphics)
//   room changes               RoomChange_SetHooks (runtime)           graphics, platform, services, app/
//   options' colour, load      Option_SetWindowColourHook, _LoadedHook Window_SetColour (runtime), app/
//   physics debug drawing      Physics_SetDrawHooks (runtime)          GR_Draw_* (render)
//   background sizes           Room_SetBackgroundSizeSource (runtime)  Background_Get (graphics)
//   game file                  GameFile_SetRunStart, _BuiltinRegistration, the SOND, AUDO, AGRP and EXTN
//                              chunk handlers, the Sounds and Extensions preparation steps (runtime): app/
//   debugger's server          Debug_SetServerHooks (runtime)          Debugger_ServerHooks() (services)
//                              (a stand-in set before the start-up keeps its place)
//   modal dialogs              g_ModalDialogEnter, _Leave (runtime)    Debugger_DialogOpened, _Closed
//                                                                      (services)
//   debugger's physics reads   Debug_SetPhysicsReaders (services)      kPhysicsDebuggerReaders (bindings)
//   platform events            AsyncPump_SetHooks (services)           IAP_ProcessEvents, Push_Process,
//                                                                      ProcessScriptCallbacks (bindings)
//   virtual-button overlay     StartUp_SetButtonOverlay (app)          DebugOverlay_Begin/EndDraw (services)
//   virtual buttons, gamepads  VirtualButton_SetHooks, Gamepad_SetHooks (runtime): StartUp_InstallInput;
//   input                      IO_SetHooks (runtime): StartUp_StartInput (app/)
//
// Hooks a subsystem sets for as long as it runs are its own and go with it: the message pump and
// message box of the window, the debugger server's machine, console and reply hooks, the profiler's.
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/entry.h"
#include "app/startup_input.h"
#include "audio/audio_emitter.h"
#include "audio/audio_engine.h"
#include "audio/audio_sound.h"
#include "audio/audio_streams.h"
#include "audio/legacy_sound.h"
#include "bindings/builtin_variables.h"
#include "bindings/file_routines.h"
#include "bindings/iap_store.h"
#include "bindings/physics_variables.h"
#include "bindings/platform_services.h"
#include "bindings/registry.h"
#include "data/buffer.h"
#include "data/ds_pool.h"
#include "foundation/command_line.h"
#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/digest.h"
#include "foundation/file_system.h"
#include "foundation/file_write.h"
#include "foundation/id_space.h"
#include "foundation/process.h"
#include "foundation/profile.h"
#include "foundation/run_facts.h"
#include "foundation/timing.h"
#include "graphics/background.h"
#include "graphics/font.h"
#include "graphics/particle.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "graphics/text_layout.h"
#include "platform/process_stats.h"
#include "platform/skeleton/skeleton.h"
#include "platform/window.h"
#include "render/d3d_device.h"
#include "render/d3d_model.h"
#include "render/draw_state.h"
#include "render/frame.h"
#include "render/readback.h"
#include "render/render_setup.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "render/vertex_buffer.h"
#include "render/vertex_format.h"
#include "runtime/debug_server.h"
#include "runtime/dialog_requests.h"
#include "runtime/event.h"
#include "runtime/frame.h"
#include "runtime/game_file.h"
#include "runtime/game_options.h"
#include "runtime/gamepad.h"
#include "runtime/held_numbers.h"
#include "runtime/high_score.h"
#include "runtime/input.h"
#include "runtime/instance.h"
#include "runtime/motion_planning.h"
#include "runtime/object.h"
#include "runtime/os_pause.h"
#include "runtime/path.h"
#include "runtime/physics/fixture.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/room_draw.h"
#include "runtime/room_table.h"
#include "runtime/run_state.h"
#include "runtime/side_files.h"
#include "runtime/skeleton_instance.h"
#include "runtime/step_events.h"
#include "runtime/timeline.h"
#include "runtime/virtual_buttons.h"
#include "runtime/window_scaling.h"
#include "script/binding.h"
#include "script/breakpoints.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/instance_world.h"
#include "script/tree_interpreter.h"
#include "script/variables.h"
#include "script/vm.h"
#include "services/async_pump.h"
#include "services/debugger.h"
#include "services/extension.h"
#include "services/native_calls.h"
#include "services/network.h"
#include "services/overlay.h"
#include "services/profiler.h"
#include "services/services.h"
#include "services/steam.h"

namespace {



void Log(const char* text) { g_MainConsole->Output("%s", text); }

void RegisterBuiltins() {
    // The save area is known from the header on: a run killed while writing left temporary files.
    if (const char* save = GetSaveFolder()) File_RemoveLeftPartials(save);
    // Steam mode is known from here on (the command line or the game header): its constant table has
    // no external-call conventions.
    Code_Constant_SetSteamMode(g_CommandLine.steamMode);
    if (g_CommandLine.steamMode) {
        Code_Constant_Free();
        RegisterBuiltinConstants();
    }
    InitQVLFunctions();
    Rooms_BindBuiltins();
    HighScore_Init();
    HighScore_LoadFile();
}

// Resource names read as their indices in compiled source text; the older sound layer's table has no
// lookup until it exists.
void InstallAssetNames() {
    Constant_SetAssetLookup(ASSET_LOOKUP_OBJECT, Object_Find);
    Constant_SetAssetLookup(ASSET_LOOKUP_SPRITE, Sprite_Find);
    Constant_SetAssetLookup(ASSET_LOOKUP_BACKGROUND, Background_Find);
    Constant_SetAssetLookup(ASSET_LOOKUP_PATH, Path_Find);
    Constant_SetAssetLookup(ASSET_LOOKUP_TIMELINE, TimeLine_Find);
    Constant_SetAssetLookup(ASSET_LOOKUP_FONT, Font_Find);
    Constant_SetAssetLookup(ASSET_LOOKUP_SCRIPT, Script_Find);
    Constant_SetAssetLookup(ASSET_LOOKUP_ROOM, Room_Find);
    // Sound names belong to whichever engine the game chose.
    Constant_SetAssetLookup(ASSET_LOOKUP_AUDIO, [](const char* name) {
        return Option_Get().newAudio ? Audio_FindByName(name) : Sound_FindByName(name);
    });
}

// The sound chunks go to the positional engine when the game chose it (its options come first in the
// file); they are kept either way for the older sound layer.
bool SoundsLoad(const ChunkView& chunk) {
    if (Option_Get().newAudio) {
        if (!Audio_Load(chunk.payload, chunk.length, g_GameImage.data, g_GameImage.size)) return false;
    } else {
        Sound_Init(chunk.payload, chunk.length, g_GameImage.data, g_GameImage.size);
    }
    return GameFile_KeepChunk(chunk);
}

bool AudioDataLoad(const ChunkView& chunk) {
    if (Option_Get().newAudio) {
        if (!Audio_WAVs(chunk.payload, chunk.length, g_GameImage.data, g_GameImage.size, 0)) return false;
    } else {
        Wave_Init(chunk.payload, chunk.length, g_GameImage.data, g_GameImage.size);
    }
    return GameFile_KeepChunk(chunk);
}

bool AudioGroupsLoad(const ChunkView& chunk) {
    if (Option_Get().newAudio && !AudioGroup_Load(chunk.payload, chunk.length, g_GameImage.data, g_GameImage.size)) return false;
    return GameFile_KeepChunk(chunk);
}

// The "Sound_Prepare()" step: the device and the chosen engine start, then the sounds are prepared.
bool SoundPrepare() {
    AudioStartSettings settings;
    settings.off = g_CommandLine.audioOff;
    settings.newEngine = Option_Get().newAudio;
    Sound_InitHardware(settings);
    if (g_Audio.newEngine) {
        Audio_Prepare();
    } else {
        Sound_LegacyStart();
        Sound_Prepare();
    }
    return true;
}

// Extension packages are read from the chunk; a damaged chunk fails their preparation.
bool ExtensionsLoad(const ChunkView& chunk) {
    Extension_Load(g_GameImage.data, g_GameImage.size, chunk.offset, chunk.length);
    return true;
}

// Extension functions: names resolve after scripts, calls reach the native layer (and, in the tree
// interpreter, script code), and each file's init and final functions run at game start and end.
void FillExtensionHooks(RoomChangeHooks* roomHooks) {
    GameFile_SetChunkHandler(ChunkTag("EXTN"), ExtensionsLoad);
    GameFile_SetPrepareStep(PrepareStep::Extensions, Extension_Prepare);
    Function_SetExtensionLookup(Extension_FindFunction);
    Function_SetExtensionArgCount(Extension_GetFunctionArgCount);
    VM_SetExtensionCaller(Extension_CallById);
    Tree_SetExtensionCaller(Extension_Call);
    roomHooks->extensionInit = Extension_RunInit;
    roomHooks->extensionFinal = Extension_RunFinal;
}

void StopGameAfterError(int roomCode) {
    g_Run.pendingRoom = roomCode;
    Entry_SetExitCode(kFatalErrorExitCode);
}

bool StartGraphics() {
    Log("GR_D3D_Init()\n");
    if (!GR_D3D_Init(Window_Handle(), static_cast<int>(g_GameHeader.windowWidth),
                     static_cast<int>(g_GameHeader.windowHeight), g_GameHeader.displayFlags))
        return false;
    Log("Background_InitTextures()\n");
    Background_InitTextures();
    Log("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    Font_InitTextures(); // logs its own line
    GR_Display_Init();
    return true;
}

void EndRun() {
    StartUp_EndInput();
    IO_End();
    Profiler_DumpAtExit();
    Sound_Quit();
}

// The game options' display mode, once the options chunk has been read: the window is made before
// the main pass reads the options, so the mode cannot be applied when graphics start.
void ApplyDisplayMode() {
    if (!Option_Get().setDisplayMode) return;
    DisplayMode m = Game_DisplayMode();
    if (!GR_Display_SetAll(m.width, m.height, m.frequency, m.depth))
        g_MainConsole->Output("Display mode %dx%d %dHz %d bits is not available\n", m.width, m.height,
                              m.frequency, m.depth);
}

// What the game window reports, and how the game answers.
void FillWindowHooks() {
    WindowHooks hooks;
    hooks.sizeChanged = [](int width, int height) {
        GR_Display_WindowResized(width, height);
        g_Run.graphicsResetPending = 1;
    };
    hooks.deactivated = PostOSPauseEvent;
    hooks.altEnterSwitches = [] { return Option_Get().altEnterFullScreen; };
    hooks.toggleFullscreen = [] { Window_SetFullscreen(!Window_GetFullscreen()); };
    // Alt+F4 ends only a game started by a game switch; its window's close ends any game.
    hooks.altF4 = [] {
        if (ChainedGameFlag) Command_EndGame();
    };
    hooks.quit = [] {
        Process_WindowClosed(); // a quit request, for the files left open
        Run_Stop();
    };
    hooks.devicesChanged = Gamepad_DevicesChanged;
    hooks.displayLost = Entry_EndRunWithoutDisplay;
    Window_SetHooks(hooks);

    static_assert(kErrorButtonAbort == eErrorAbort && kErrorButtonIgnore == eErrorIgnore &&
                  kErrorButtonCopy == eErrorCopy && kErrorButtonClear == eErrorClear);
    g_ErrorHooks.dialog = Window_ErrorDialog; // answers -1 (the headless form) without a window
    g_ErrorHooks.copyText = Window_SetClipboardText;
}

// The chunks whose owners app/ names; without them the loader keeps the chunk for nobody.
constexpr uint32_t kOwnedChunks[] = {ChunkTag("SOND"), ChunkTag("AUDO"), ChunkTag("AGRP"), ChunkTag("EXTN")};

} // namespace

void StartUp_FillHooks() {
    // foundation
    Process_SetQuitHook(Run_Stop);
    RunFacts_Set(Rooms_RunFacts());
    ShowMessage_SetPrepareHook(GR_Display_PrepareForDialog);
    g_TimingMarks.mark = DebugOverlay_Mark;
    g_TimingMarks.endMark = DebugOverlay_EndMark;
    Timing_SetMessagePump(PumpMessages);
    IdSpace_SetHeldNumbersScan(HeldNumbers_Scan);

    // platform
    Window_SetInputSink(Input_WindowSink());
    FillWindowHooks();
    skel::Hooks skeletonFiles;
    skeletonFiles.createPageTexture = SkeletonHook_CreatePageTexture;
    skeletonFiles.disposePageTexture = [](skel::AtlasPage*) {}; // page textures stay for the rest of the run
    skeletonFiles.readFile = SkeletonHook_ReadFile;
    skel::SetHooks(skeletonFiles);

    // script
    InstallAssetNames();
    Constant_SetInstanceFactory([]() { return new CInstance(0, 0, 0, -1, false); },
                                [](CInstance* inst) { delete inst; });
    Code_SetDebugInfoLookup(DebugFile_CodeLookup);
    InstanceWorld_Install(Instance_RuntimeWorld());
    g_ArrayFreed = DebugRef_ArrayFreed; // a reference the debugger handed out dies with its array
    g_ErrorHooks.stopGame = StopGameAfterError;
    g_ErrorHooks.clearInput = IO_Clear;
    g_ErrorHooks.prepareDisplay = GR_Display_PrepareForDialog;
    g_ErrorHooks.eventContext = Event_ErrorContext;
    g_ErrorHooks.debuggerConnected = Debug_IsConnected;
    g_ErrorHooks.debuggerShowError = Debugger_ShowError;

    // data
    Buffer_SetSurfaceReadback(GR_Surface_ReadPixels);
    Buffer_SetVertexSource(VertexBuffer_Contents);

    // render
    GR_SetDeviceStartHook(RoomDraw_ConnectToDevice);
    GR_AppSurface_SetRecord(Run_AppSurfaceRecord());
    GR_SetGuiProjectionHook(Room_RestoreGUIProjection);
    GR_DrawState_SetTextReset(GR_Text_Reset);
    RenderHooks render = GR_RenderHooks();
    render.overlayInit = DebugOverlay_Init;
    render.overlayFrameStart = DebugOverlay_FrameStart;
    render.overlayFrameEnd = DebugOverlay_FrameEnd;
    render.overlayPrintStats = DebugOverlay_PrintFpsStats;
    GR_SetRenderHooks(render);

    // graphics
    ImageDownload_SetStarter(Services_StartImageDownload);
    Skeleton_SetRunHooks(SkeletonInstance_RunHooks());

    // runtime
    FrameHooks frame = Frame_Hooks();
    frame.startFrame = [] { GR_D3D_Start_Frame(); };
    frame.finishFrame = [](bool present) { GR_D3D_Finish_Frame(present); };
    frame.displayReset = [] { GR_Display_Reset(); };
    frame.debugUpdate = Debug_UpdateServer;
    frame.soundTick = Sound_Tick;
    frame.profilerFrameBegin = Profiler_FrameBegin;
    frame.profilerFrameEnd = Profiler_FrameEnd;
    frame.profilerStepBegin = Profiler_StepBegin;
    frame.profilerStepEnd = Profiler_StepEnd;
    Frame_SetHooks(frame);
    StepHooks step = Frame_StepHooks();
    step.ioUpdate = IO_Update;
    step.particles = ParticleSystem_UpdateAll;
    step.otherWindowActive = [] { return Window_Exists() && !g_WindowActive; };
    step.platformUpdate = UpdateNuboFunctions; // the achievement cache, then the pause events
    step.asyncEvents = Run_AsyncEvents;
    step.networkUpdate = Network_Update;
    step.steamUpdate = Steam_Update;
    Frame_SetStepHooks(step);
    // Particle systems join room drawing's depth merge; the rest of its hooks come with the device.
    RoomDrawHooks draw = Room_DrawHooks();
    draw.particleMaxDepth = ParticleSystem_MaxDepth;
    draw.particleNextDepthBelow = ParticleSystem_NextDepthBelow;
    draw.particleDrawAtDepth = ParticleSystem_DrawAtDepth;
    Room_SetDrawHooks(draw);
    RoomChangeHooks roomHooks;
    roomHooks.effectClear = Effect_Clear;
    roomHooks.setCursor = [](int cursor) {
        if (Window_Exists()) Window_SetCursor(cursor);
    };
    roomHooks.sizeWindow = [] {
        CRoom* room = Run_CurrentRoom();
        if (Window_Exists() && room && room->Caption()) Window_SetCaption(room->Caption());
        Room_SizeWindow();
    };
    FillExtensionHooks(&roomHooks);
    RoomChange_SetHooks(roomHooks);
    Option_SetWindowColourHook(Window_SetColour);
    Option_SetLoadedHook(ApplyDisplayMode);
    PhysicsDrawHooks physicsDraw;
    physicsDraw.setColour = GR_Draw_SetColour;
    physicsDraw.line = GR_Draw_Line;
    physicsDraw.triangle = GR_Draw_Triangle;
    physicsDraw.ellipse = GR_Draw_Ellipse;
    Physics_SetDrawHooks(physicsDraw);
    Room_SetBackgroundSizeSource([](int index, int* width, int* height) {
        CBackground* b = Background_Get(index);
        if (!b) return false;
        *width = b->GetWidth();
        *height = b->GetHeight();
        return true;
    });
    GameFile_SetRunStart(Run_Start);
    GameFile_SetBuiltinRegistration(RegisterBuiltins);
    GameFile_SetChunkHandler(ChunkTag("SOND"), SoundsLoad);
    GameFile_SetChunkHandler(ChunkTag("AUDO"), AudioDataLoad);
    GameFile_SetChunkHandler(ChunkTag("AGRP"), AudioGroupsLoad);
    GameFile_SetPrepareStep(PrepareStep::Sounds, SoundPrepare);
    // A stand-in server set before start-up (tests) keeps its place.
    if (!Debug_HasServerHooks()) Debug_SetServerHooks(Debugger_ServerHooks());
    g_ModalDialogEnter = Debugger_DialogOpened;
    g_ModalDialogLeave = Debugger_DialogClosed;

    // services
    Debug_SetPhysicsReaders(kPhysicsDebuggerReaders);
    AsyncPumpHooks pump = AsyncPump_Hooks();
    pump.iapProcess = IAP_ProcessEvents;
    pump.pushProcess = Push_Process;
    pump.scriptCallbacks = ProcessScriptCallbacks;
    AsyncPump_SetHooks(pump);

    // app
    StartUp_SetButtonOverlay(DebugOverlay_BeginDraw, DebugOverlay_EndDraw);
}

void StartUp_EmptyHooks() {
    Process_SetQuitHook(nullptr);
    RunFacts_Set({});
    ShowMessage_SetPrepareHook(nullptr);
    g_TimingMarks = TimingMarkHooks{};
    Timing_SetMessagePump(nullptr);
    IdSpace_SetHeldNumbersScan(nullptr);

    Window_SetInputSink({});
    Window_SetHooks({});
    skel::SetHooks({});

    for (int kind = 0; kind < ASSET_LOOKUP_KINDS; ++kind)
        Constant_SetAssetLookup(static_cast<ConstantAssetKind>(kind), nullptr);
    Constant_SetInstanceFactory(nullptr, nullptr);
    Code_SetDebugInfoLookup(nullptr);
    InstanceWorld_Install(nullptr);
    g_ArrayFreed = nullptr;
    g_ErrorHooks = ErrorHooks{};
    Function_SetExtensionLookup(nullptr);
    Function_SetExtensionArgCount(nullptr);
    VM_SetExtensionCaller(nullptr);
    Tree_SetExtensionCaller(nullptr);

    Buffer_SetSurfaceReadback(nullptr);
    Buffer_SetVertexSource(nullptr);

    GR_SetDeviceStartHook(nullptr);
    GR_AppSurface_SetRecord({});
    GR_SetGuiProjectionHook(nullptr);
    GR_DrawState_SetTextReset(nullptr);
    RenderHooks render = GR_RenderHooks();
    render.overlayInit = render.overlayFrameStart = render.overlayFrameEnd = render.overlayPrintStats =
        nullptr;
    GR_SetRenderHooks(render);

    ImageDownload_SetStarter(nullptr);
    Skeleton_SetRunHooks({});

    // The frame's and the step's tables whole: the runtime's own stages come back with its install
    // functions at the next start-up.
    Frame_SetHooks({});
    Frame_SetStepHooks({});
    Room_SetDrawHooks({});
    RoomChange_SetHooks({});
    Option_SetWindowColourHook(nullptr);
    Option_SetLoadedHook(nullptr);
    Physics_SetDrawHooks({});
    Room_SetBackgroundSizeSource(nullptr);
    GameFile_SetRunStart(nullptr);
    GameFile_SetBuiltinRegistration(nullptr);
    for (uint32_t tag : kOwnedChunks) GameFile_SetChunkHandler(tag, GameFile_KeepChunk);
    GameFile_SetPrepareStep(PrepareStep::Sounds, nullptr);
    GameFile_SetPrepareStep(PrepareStep::Extensions, nullptr);
    Debug_SetServerHooks({});
    g_ModalDialogEnter = g_ModalDialogLeave = nullptr;
    VirtualButton_SetHooks({});
    Gamepad_SetHooks({});
    IO_SetHooks({});

    Debug_SetPhysicsReaders({});
    AsyncPump_SetHooks({});

    StartUp_SetButtonOverlay(nullptr, nullptr);
}

bool InitSubsystems() {
    StartUp_FillHooks();
    EmbeddedImages_SetTable(EmbeddedImages_Block());
    Timing_Init();
    std::memset(g_PointerWindow, 0, sizeof g_PointerWindow);
    Crc32_BuildTable();
    File_Init();
    GR_Draw_Init();
    Code_Error_Init();
    RegisterBuiltinConstants();
    Run_GlobalsInit();
    Bindings_Install(); // the built-in variable table
    Run_ClearDeferredChanges();
    Particle_InitAll();

    // The runtime's own stages and tables. Instance hooks first: the room hooks complete the
    // built-ins' room access they set.
    StepEvents_Install();
    StepInput input;
    // Mouse events hit-test the pointer as mouse_x and mouse_y see it: through the view under it.
    input.mousePosition = [](float* x, float* y) {
        *x = static_cast<float>(Window_ViewsMouseGetX(0));
        *y = static_cast<float>(Window_ViewsMouseGetY(0));
    };
    StepEvents_SetInput(input);
    Path_Install();
    TimeLine_Install();
    Room_InstallLoader();
    Rooms_InstallHooks();
    StartUp_InstallInput();
    Window_ClearViewMouseMap();

    PumpMessages();
    return true;
}

bool StartUp_OpenGame() {
    if (VelmorLoadGame() != GameLoad::Loaded) {
        // Nothing to run: the process ends here.
        std::fflush(nullptr);
        std::exit(1);
    }
    if (Game_QuitWhileLoading()) return false; // nothing more opens for a game that will not start
    Log("Get Resolution\n");
    Game_PreLoad(g_GameImage.data, g_GameImage.size);

    // The audio driver starts while the window and the graphics device do.
    if (!g_CommandLine.audioOff) Sound_OpenDeviceEarly();
    Log("Create Window\n");
    if (!CreateMainWindow(static_cast<int>(g_GameHeader.windowWidth),
                          static_cast<int>(g_GameHeader.windowHeight), g_GameHeader.displayFlags,
                          g_GameHeader.displayName))
        Log("The game window could not be created.\n");

    Log("Init Graphics\n");
    if (!StartGraphics()) {
        Log("The graphics device could not be started.\n");
        Entry_SetExitCode(1);
        return false;
    }
    Log("IO Init\n");
    IO_Init();
    StartUp_StartInput();
    Log("Process Messages\n");
    PumpMessages();
    Log("Start Frame\n");
    GR_D3D_Start_Frame();
    Log("Part Create Textures\n");
    Particle_InitShapes();
    Log("Debug Init Remote Interface\n");
    // Debugging (the command line or the options file) sends refused physics input to the error report.
    Physics_SetAssertReports(g_CommandLine.debugMode);
    Log("VM Init\n");
    VM_Init();
    Code_InstallCompiler();
    Debug_StartServer();
    Log("Create Score Form\n");
    Log("Create Load Form\n");
    Log("Create Error Form\n");
    Code_Error_Init();
    Log("Do The Work\n");
    return true;
}

bool StartUp() { return StartUp_OpenGame() && PrepareGame(); }

void Run_Start() {
    if (!Run_Running) {
        Run_Running = 1;
        StartGame();
    }
    Run_Running = 1;
    Run_Paused = 0;
    Run_ResetFrameTiming();
    if (g_DebuggerHoldsStart) {
        Run_Paused = 1;
        Profiler_Init(nullptr, 0);
        g_SecondConsole->Output("...Waiting for debugger to connect...\n");
    } else if (g_CommandLine.profileDumpFile) {
        Profiler_Init(g_CommandLine.profileDumpFile, g_CommandLine.profileDumpCount);
    }
}

void Run_MainLoopPass() {
    IO_CopyPointerBlock();
    Run_Frame();
    ProcessStats_Tick();
}

void StartUp_FreeRunMemory() {
    Code_Constant_Free();
    Code_Function_Free();
    Code_FreeArgumentSlots();
    MotionGrid_FreeAll();
    Run_FreeRoomArray();
    Room_FreeAll();
    Instance_FreeAll();
    Run_FreeCarryList();
    Object_FreeEventLists();
    Object_FreeAll();
    PhysicsFixture_ClearAll();
    TimeLine_FreeAll();
    Path_FreeAll();
    Particle_FreeAll();
    Sprite_Shutdown();
    Sprite_FreeAll();
    // What the game made at run time lives for its run: the next game starts without it (a restart
    // inside the run keeps it). The device's own objects go before the device.
    VertexBuffer_FreeAll(); // they point at their formats
    VertexFormat_FreeAll();
    D3D_ModelFreeAll();
    Background_FreeAll();
    GR_Texture_Shutdown();
    Script_FreeAll();
    Variable_Free();
    Font_FreeAll();
    GR_DrawState_Reset();
    Code_FreeAll();
    Binding_Reset();
    Option_Free();
    Sound_FreeAll(); // the old engine's rows point into the game data freed next
    Game_FreeData();
    Audio_FreeSounds();
    Audio_DeleteEmitters();
    DsPools_FreeAll();
    Buffer_DeleteAll(); // after the sounds made from buffers
    DebugOverlay_ClearState(); // after the frame statistics
    GR_D3D_Shutdown();
    Surfaces_ClearState(); // the next run numbers its surfaces from 0 again
    Window_Destroy();
}

void ShutdownSubsystems() {
    ShutdownNuboFunctions();
    HighScore_SaveIfChanged();
    Dialogs_CloseAll();
    Services_Shutdown();
    // Breakpoints point into code freed below: a debugger that outlives the game must not write there.
    VM_DisarmBreakpoints();
    VM_ClearBreakpoints();
    Extension_Free();
    File_TempDirDelete();
    GR_D3D_LogFrameStats();
    CloseAllFiles();
    Ini_Discard(); // as the original: an INI the game never closed is not written back
    Profiler_Shutdown();
    // The process's last run leaves the rest to the system, unless a native library is loaded: its
    // destructors run only at an ordinary exit. A run whose display is gone ends the process from
    // within, and its device and window are not to be asked anything.
    if (Window_DisplayLost() || (Entry_LastRun() && DLL_FunctionCount() == 0))
        Entry_SetMemoryLeft();
    else
        StartUp_FreeRunMemory();
    StartUp_EmptyHooks();
}

RunHooks StartUp_RunHooks() {
    RunHooks hooks;
    hooks.initSubsystems = InitSubsystems;
    hooks.startUp = StartUp;
    hooks.running = [] { return Run_Running != 0; };
    hooks.frame = Run_MainLoopPass;
    // No step follows the end: the asynchronous saves and loads asked for are carried out around it,
    // those asked for before it with their events.
    hooks.endGame = [] {
        // A save the quit request cut is not committed by the shutdown (the end events may finish it).
        if (Entry_RunEndsOnQuit()) File_MarkWritesCut();
        Run_FinishFileRequests(true);
        EndGame();
        Run_FinishFileRequests(false);
    };
    hooks.endRun = EndRun;
    hooks.shutdownSubsystems = ShutdownSubsystems;
    hooks.globalsFree = Run_GlobalsFree;
    return hooks;
}

