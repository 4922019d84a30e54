// Loads game data bytes in-process through both chunk passes, with the log captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "game_writer.h"
#include "runtime/game_file.h"
#include "runtime/game_options.h"
#include "runtime/run_state.h"
#include "test_support.h"

struct LoadResult {
    bool ok = false;
    std::string log;
};

inline LoadResult LoadGameBytes(const std::vector<uint8_t>& bytes) {
    MemoryManager::Free(g_GameImage.data);
    g_GameImage.size = static_cast<uint32_t>(bytes.size());
    // An exact-size block, so a read past the end is caught.
    g_GameImage.data = static_cast<uint8_t*>(QV_ALLOC(bytes.empty() ? 1 : bytes.size(), false));
    if (!bytes.empty()) std::memcpy(g_GameImage.data, bytes.data(), bytes.size());
    LoadResult r;
    r.log = CaptureStdout([&] {
        bool pre = Game_PreLoad(g_GameImage.data, g_GameImage.size);
        r.ok = Game_LoadChunks(g_GameImage.data, g_GameImage.size) && pre;
    });
    return r;
}

class GameData : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        GameFile_ClearState();
        CommandLine_Clear();
    }
};
