// libFuzzer entry for whole game data files: the chunk walk, every chunk reader, binding with the
// bytecode verifier, and the preparation of every resource, as a run of the engine does them up to
// its first step (no step runs). Everything is freed after each input, so a leak is a finding.
// Build with -DQV_FUZZ=ON and clang; scripts/fuzz runs it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/entry.h"
#include "foundation/memory.h"
#include "runtime/game_file.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/variables.h"
#include "script/vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    RunHooks hooks = Entry_DefaultRunHooks();
    GameFile_ClearState();
    if (hooks.initSubsystems && !hooks.initSubsystems()) return 0;
    // The file as the engine holds it: one exact-size block, so a read past its end is caught.
    g_GameImage.size = static_cast<uint32_t>(size);
    g_GameImage.data = static_cast<uint8_t*>(QV_ALLOC(size ? size : 1, false));
    if (size) std::memcpy(g_GameImage.data, data, size);
    if (Game_PreLoad(g_GameImage.data, g_GameImage.size)) {
        VM_Init();
        Code_InstallCompiler();
        if (LoadGameData()) {
            Variable_Global_Prepare();
            Game_PrepareResources();
        }
    }
    if (hooks.shutdownSubsystems) hooks.shutdownSubsystems();
    if (hooks.globalsFree) hooks.globalsFree();
    Error_Reset();
    return 0;
}
