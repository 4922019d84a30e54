// Shared by the fuzz targets that need a running game: the game file is loaded and its first room
// started once per process, and everything is freed at exit, before the leak check, as the engine's
// own shutdown does.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/entry.h"
#include "data/buffer.h"
#include "data/ds_pool.h"
#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "runtime/game_file.h"
#include "runtime/room_change.h"
#include "script/generator.h"
#include "script/variables.h"
#include "script/vm.h"

namespace fuzz {

inline bool StartGame(const std::vector<uint8_t>& game) {
    RunHooks hooks = Entry_DefaultRunHooks();
    GameFile_ClearState();
    if (hooks.initSubsystems && !hooks.initSubsystems()) return false;
    g_CommandLine.errorDisplay = 0;
    g_GameImage.size = static_cast<uint32_t>(game.size());
    g_GameImage.data = static_cast<uint8_t*>(QV_ALLOC(game.size(), false));
    std::memcpy(g_GameImage.data, game.data(), game.size());
    if (!Game_PreLoad(g_GameImage.data, g_GameImage.size)) return false;
    VM_Init();
    Code_InstallCompiler();
    if (!LoadGameData()) return false;
    Variable_Global_Prepare();
    Game_PrepareResources();
    if (!::StartGame()) return false;
    std::atexit([] {
        EndGame();
        RunHooks end = Entry_DefaultRunHooks();
        if (end.shutdownSubsystems) end.shutdownSubsystems();
        if (end.globalsFree) end.globalsFree();
        Buffer_DeleteAll();
        DsPools_FreeAll();
    });
    return true;
}

} // namespace fuzz
