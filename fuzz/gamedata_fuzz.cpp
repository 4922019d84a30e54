// libFuzzer entry for whole game data files: the chunk walk, every chunk reader, binding with the
// bytecode verifier, and the preparation of every resource, as a run of the engine does them up to
// its first step (no step runs). Everything is freed after each input, so a leak is a finding.
// Build with -DQV_FUZZ=ON and clang; scripts/fuzz runs it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/entry.h"
#include "foundation/memory.h"
#include "runtime/game_file.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/variables.h"
#include "script/vm.h"

// The replay program's way on past an input that ends the process (replay_main.cpp); absent under libFuzzer.
extern "C" __attribute__((weak)) void FuzzReplayResume();

namespace {

bool g_running = false, g_fatalReport = false;
void (*g_stopGame)(int) = nullptr;

// A fatal report while the game is prepared ends the game, and the engine then exits with its fatal
// exit code (a game constant whose code fails fatally): the answer a game must get, not a finding. The
// harness lets preparation go on as after a constant that fails to compile, so the process fuzzes on.
void GoOnAfterFatalReport(int roomCode) {
    if (g_stopGame) g_stopGame(roomCode);
    g_fatalReport = true;
    g_ErrorsStopped = false;
}

// The fatal exits that do not wait for the report's caller end the process here. Registered after
// libFuzzer's exit handler, this one runs first and ends the process as a clean run would, where
// libFuzzer would take the exit for a crash.
void EndFatalExitQuietly() {
    if (!g_running || !g_fatalReport) return;
    std::fputs("gamedata_fuzz: the game ended with its fatal exit (not a finding)\n", stderr);
    if (FuzzReplayResume) FuzzReplayResume();
    std::_Exit(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    static const bool registered = std::atexit(EndFatalExitQuietly) == 0;
    static_cast<void>(registered);
    RunHooks hooks = Entry_DefaultRunHooks();
    GameFile_ClearState();
    if (hooks.initSubsystems && !hooks.initSubsystems()) return 0;
    if (g_ErrorHooks.stopGame != GoOnAfterFatalReport) {
        g_stopGame = g_ErrorHooks.stopGame;
        g_ErrorHooks.stopGame = GoOnAfterFatalReport;
    }
    g_running = true;
    g_fatalReport = false;
    // The file as the engine holds it: one exact-size block, so a read past its end is caught.
    g_GameImage.size = static_cast<uint32_t>(size);
    g_GameImage.data = static_cast<uint8_t*>(QV_ALLOC(size ? size : 1, false));
    if (size) std::memcpy(g_GameImage.data, data, size);
    if (Game_PreLoad(g_GameImage.data, g_GameImage.size)) {
        VM_Init();
        Code_InstallCompiler();
        // The load and preparation of a run without its start: the first room is never entered.
        GameFile_SetRunStart(nullptr);
        PrepareGame();
        Game_DisplayMode(); // the window the options ask for
    }
    if (hooks.shutdownSubsystems) hooks.shutdownSubsystems();
    if (hooks.globalsFree) hooks.globalsFree();
    Error_Reset();
    g_running = false;
    return 0;
}
