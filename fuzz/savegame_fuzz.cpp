// libFuzzer entry for saved games: a small game (two rooms, the first persistent, objects with
// variables, alarms and a global) is loaded and started, then the input is loaded into it by
// game_load (as a file in the save area, first byte odd) or game_load_buffer, as the next step would
// apply it. A record that loads is saved again and that save must load too; a refusal aborts.
// Buffers and data structures are freed after each input, so a leak is a finding.
// QV_FUZZ_WRITE_SAVE=<file> writes the started game's own save there (the seed).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/load_save.h"
#include "runtime/game_save.h"
#include "script/error.h"
#include "source_game.h"
#include "started_game.h"

namespace {

using namespace source_game;

const std::vector<uint8_t>& Game() {
    static const std::vector<uint8_t> bytes = [] {
        gamepack::GameWriter game;
        game.objects = {
            Obj("Player", {On(kCreate, 0, "hp = 3; name = \"p\"; alarm[1] = 5; global.level = 2; arr[0] = 1; arr[1] = \"two\";"),
                           On(kStep, 0, "x += 1;")}),
            Obj("Wall", {On(kCreate, 0, "solid = true; tag = undefined;")}, 5)};
        gamepack::Room first = MakeRoom("room0", {Put(0, 10, "", 20), Put(1, 40), Put(1, 60, "visible = false;")});
        first.persistent = true;
        game.rooms = {first, MakeRoom("room1", {Put(0, 5)})};
        return game.Build();
    }();
    return bytes;
}

bool Load(const uint8_t* data, size_t size, bool asFile) {
    if (asFile) {
        LoadSave_WriteSaveFile("fuzz.sav", data, static_cast<int>(size));
        if (!Run_LoadGame("fuzz.sav")) return false;
    } else {
        int handle = CreateBuffer(static_cast<int>(size ? size : 1), eBuffer_Fixed, 1);
        if (IBuffer* b = Buffer_Get(handle); b && size) std::memcpy(b->m_pData, data, size);
        if (!Run_QueueLoadGame(handle)) return false;
    }
    return Run_ApplyQueuedLoad();
}

std::vector<uint8_t> Saved() {
    int handle = CreateBuffer(1, eBuffer_Grow, 1);
    Run_SaveGameToBuffer(handle);
    IBuffer* b = Buffer_Get(handle);
    std::vector<uint8_t> bytes(b->m_pData, b->m_pData + b->m_Position);
    Buffer_Delete(handle);
    return bytes;
}

// The game, loaded and started once per process; its own save, taken at the start, puts it back in
// that state before each input.
const std::vector<uint8_t>* Started() {
    static std::vector<uint8_t> start;
    static const bool ready = [] {
        if (!fuzz::StartGame(Game())) return false;
        start = Saved();
        if (const char* seed = std::getenv("QV_FUZZ_WRITE_SAVE"))
            if (FILE* f = std::fopen(seed, "wb")) {
                std::fputc(0, f); // loaded as a buffer
                std::fwrite(start.data(), 1, start.size(), f);
                std::fclose(f);
            }
        return true;
    }();
    return ready ? &start : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t>* start = Started();
    if (!start || size < 1 || size > (1u << 20)) return 0;
    if (!Load(start->data(), start->size(), false)) {
        std::fprintf(stderr, "the started game's own save does not load\n");
        std::abort();
    }
    if (Load(data + 1, size - 1, (data[0] & 1) != 0)) {
        std::vector<uint8_t> again = Saved();
        if (!Load(again.data(), again.size(), false)) {
            std::fprintf(stderr, "a loaded game's own save does not load\n");
            std::abort();
        }
    }
    Run_ClearQueuedLoad();
    Buffer_DeleteAll();
    DsPools_FreeAll();
    Error_Reset();
    return 0;
}
