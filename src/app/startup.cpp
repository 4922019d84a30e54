// Hooks through which a lower folder calls up into a higher one, filled here when a run's subsystems
// start (StartUp_FillHooks, first in InitSubsystems: a quit signal during loading and the window opened
// by the start-up already need theirs) and emptied when they shut down (StartUp_EmptyHooks, last in
// ShutdownSubsystems), so the next game in the process starts with what its own start-up fills:
//
//   hook                       setter (folder)                       filled with (folder)
//   quit hook                  Process_SetQuitHook (foundation)      Run_Stop (runtime)
//   run facts                  RunFacts_Set (foundation)             Rooms_RunFacts() (runtime)
//   window input sink          Window_SetInputSink (platform)        Input_WindowSink() (runtime)
//   device start               GR_SetDeviceStartHook (render)        RoomDraw_ConnectToDevice (runtime)
//   application surface        GR_AppSurface_SetRecord (render)      Run_AppSurfaceRecord() (runtime)
//   GUI projection             GR_SetGuiProjectionHook (render)      Room_RestoreGUIProjection (runtime)
//   text reset                 GR_DrawState_SetTextReset (render)    GR_Text_Reset (graphics)
//   debugger's physics reads   Debug_SetPhysicsReaders (services)    kPhysicsDebuggerReaders (bindings)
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
#include "foundation/process.h"
#include "foundation/run_facts.h"
#include "foundation/timing.h"
#include "graphics/background.h"
#include "graphics/font.h"
#include "graphics/particle.h"
#include "graphics/sprite.h"
#include "graphics/text_layout.h"
#include "platform/process_stats.h"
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
#include "runtime/frame.h"
#include "runtime/game_file.h"
#include "runtime/game_options.h"
#include "runtime/gamepad.h"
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
#include "runtime/step_events.h"
#include "runtime/timeline.h"
#include "runtime/window_scaling.h"
#include "script/binding.h"
#include "script/breakpoints.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/tree_interpreter.h"
#include "script/variables.h"
#include "script/vm.h"
#include "services/debugger.h"
#include "services/extension.h"
#include "services/native_calls.h"
#include "services/overlay.h"
#include "services/profiler.h"
#include "services/services.h"

namespace {



void Log(const char* text) { g_MainConsole->Output("%s", text); }

void RegisterBuiltins() {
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
void InstallExtensions(RoomChangeHooks* roomHooks) {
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
void InstallWindowHooks() {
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
    hooks.devicesChanged = Gamepad_DevicesChanged;
    Window_SetHooks(hooks);

    static_assert(kErrorButtonAbort == eErrorAbort && kErrorButtonIgnore == eErrorIgnore &&
                  kErrorButtonCopy == eErrorCopy && kErrorButtonClear == eErrorClear);
    g_ErrorHooks.dialog = Window_ErrorDialog; // answers -1 (the headless form) without a window
    g_ErrorHooks.copyText = Window_SetClipboardText;
}

} // namespace

void StartUp_FillHooks() {
    Process_SetQuitHook(Run_Stop);
    RunFacts_Set(Rooms_RunFacts());
    Window_SetInputSink(Input_WindowSink());
    GR_SetDeviceStartHook(RoomDraw_ConnectToDevice);
    GR_AppSurface_SetRecord(Run_AppSurfaceRecord());
    GR_SetGuiProjectionHook(Room_RestoreGUIProjection);
    GR_DrawState_SetTextReset(GR_Text_Reset);
    Debug_SetPhysicsReaders(kPhysicsDebuggerReaders);
}

void StartUp_EmptyHooks() {
    Process_SetQuitHook(nullptr);
    RunFacts_Set({});
    Window_SetInputSink({});
    GR_SetDeviceStartHook(nullptr);
    GR_AppSurface_SetRecord({});
    GR_SetGuiProjectionHook(nullptr);
    GR_DrawState_SetTextReset(nullptr);
    Debug_SetPhysicsReaders({});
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
    InstallAssetNames();
    Run_GlobalsInit();
    Bindings_Install(); // the built-in variable table
    GameFile_SetBuiltinRegistration(RegisterBuiltins);
    Run_ClearDeferredChanges();
    Particle_InitAll();

    g_ErrorHooks.stopGame = StopGameAfterError;
    g_ErrorHooks.clearInput = IO_Clear;
    g_ErrorHooks.prepareDisplay = GR_Display_PrepareForDialog;
    ShowMessage_SetPrepareHook(GR_Display_PrepareForDialog);
    Code_SetDebugInfoLookup(DebugFile_CodeLookup);

    // Instance hooks first: the room hooks complete the built-ins' room access they set.
    StepEvents_Install();
    StepInput input;
    // Mouse events hit-test the pointer as mouse_x and mouse_y see it: through the view under it.
    input.mousePosition = [](float* x, float* y) {
        *x = static_cast<float>(Window_ViewsMouseGetX(0));
        *y = static_cast<float>(Window_ViewsMouseGetY(0));
    };
    StepEvents_SetInput(input);
    Constant_SetInstanceFactory([]() { return new CInstance(0, 0, 0, -1, false); },
                                [](CInstance* inst) { delete inst; });
    Path_Install();
    TimeLine_Install();
    Room_InstallLoader();
    Room_SetBackgroundSizeSource([](int index, int* width, int* height) {
        CBackground* b = Background_Get(index);
        if (!b) return false;
        *width = b->GetWidth();
        *height = b->GetHeight();
        return true;
    });
    Rooms_InstallHooks();
    GameFile_SetRunStart(Run_Start);
    GameFile_SetChunkHandler(ChunkTag("SOND"), SoundsLoad);
    GameFile_SetChunkHandler(ChunkTag("AUDO"), AudioDataLoad);
    GameFile_SetChunkHandler(ChunkTag("AGRP"), AudioGroupsLoad);
    GameFile_SetPrepareStep(PrepareStep::Sounds, SoundPrepare);

    FrameHooks frame = Frame_Hooks();
    frame.startFrame = [] { GR_D3D_Start_Frame(); };
    frame.finishFrame = [](bool present) { GR_D3D_Finish_Frame(present); };
    frame.displayReset = [] { GR_Display_Reset(); };
    frame.debugUpdate = Debug_UpdateServer;
    frame.soundTick = Sound_Tick;
    Frame_SetHooks(frame);
    StepHooks step = Frame_StepHooks();
    step.ioUpdate = IO_Update;
    step.particles = ParticleSystem_UpdateAll;
    step.otherWindowActive = [] { return Window_Exists() && !g_WindowActive; };
    step.platformUpdate = OSPause_Update;
    Frame_SetStepHooks(step);
    InstallWindowHooks();
    StartUp_SetButtonOverlay(DebugOverlay_BeginDraw, DebugOverlay_EndDraw);
    StartUp_InstallInput();
    // Particle systems join room drawing's depth merge; the rest of its hooks come with the device.
    RoomDrawHooks draw = Room_DrawHooks();
    draw.particleMaxDepth = ParticleSystem_MaxDepth;
    draw.particleNextDepthBelow = ParticleSystem_NextDepthBelow;
    draw.particleDrawAtDepth = ParticleSystem_DrawAtDepth;
    Room_SetDrawHooks(draw);
    Services_Install();
    PlatformServices_Install();
    Buffer_SetSurfaceReadback(GR_Surface_ReadPixels);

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
    InstallExtensions(&roomHooks);
    RoomChange_SetHooks(roomHooks);
    Option_SetWindowColourHook(Window_SetColour);
    Option_SetLoadedHook(ApplyDisplayMode);
    Window_ClearViewMouseMap();

    PhysicsDrawHooks physicsDraw;
    physicsDraw.setColour = GR_Draw_SetColour;
    physicsDraw.line = GR_Draw_Line;
    physicsDraw.triangle = GR_Draw_Triangle;
    physicsDraw.ellipse = GR_Draw_Ellipse;
    Physics_SetDrawHooks(physicsDraw);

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
    DebugOverlay_ClearState(); // after the frame statistics; a new run installs it again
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
    // destructors run only at an ordinary exit.
    if (Entry_LastRun() && DLL_FunctionCount() == 0)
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
    hooks.endGame = EndGame;
    hooks.endRun = EndRun;
    hooks.shutdownSubsystems = ShutdownSubsystems;
    hooks.globalsFree = Run_GlobalsFree;
    return hooks;
}

