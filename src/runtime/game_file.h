// The game data file: finding it, reading it whole, the FORM container and its two chunk passes,
// the header, the texture chunk and the preparation steps that turn the chunks into a running game.
//
// Every chunk goes to its owner through a table of handlers by tag. Owners that are not part of the
// engine yet are represented by a handler that keeps the chunk (GameFile_KeptChunk) for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/game_data_view.h"

// What the header chunk told (defaults until one is read).
struct GameHeaderInfo {
    bool present = false;
    uint8_t debugServerDisable = 0;
    int version = 0;
    const char* configName = nullptr; // point into the image
    const char* projectName = nullptr;
    const char* displayName = "Made with Quillvane: Loft";
    uint32_t lastInstanceId = 0;
    uint32_t lastTileId = 0;
    int32_t gameId = 0;
    uint32_t windowWidth = 800;
    uint32_t windowHeight = 480;
    uint32_t displayFlags = 2;
    uint64_t value68 = 0;
    uint64_t featureFlags = ~0ull;
    uint32_t steamAppId = 0;
    uint32_t debuggerPort = 6502;
    std::vector<int32_t> roomOrder;
    int builtinDataVersion = 800; // 700 for the older header tags
};
extern GameHeaderInfo g_GameHeader;
constexpr uint32_t kDisplayFullScreen = 0x1;
constexpr uint32_t kDisplaySteam = 0x1000;

// Offsets of the room order (count, then entries) for each header version.
uint32_t GameHeader_RoomOrderOffset(int version);
// Reads a header payload into info; false when the payload is too short for its version or names
// text outside the file.
bool GameHeader_Read(const ChunkView& chunk, const GameDataView& file, GameHeaderInfo& info);

// Chunk handlers: false means the chunk is damaged and the load fails.
using ChunkHandler = bool (*)(const ChunkView& chunk);
void GameFile_SetChunkHandler(uint32_t tag, ChunkHandler handler);   // the main pass
ChunkHandler GameFile_ChunkHandler(uint32_t tag);                    // the main pass's, null for none
void GameFile_SetPreLoadHandler(uint32_t tag, ChunkHandler handler); // the first pass
// Keeps a chunk for its future owner after checking its table of offsets; the default handler of
// every chunk whose owner is not built yet.
bool GameFile_KeepChunk(const ChunkView& chunk);
const ChunkView* GameFile_KeptChunk(uint32_t tag);
std::vector<uint32_t> GameFile_KeptTags();
// Whether a chunk of the "count, then count offsets" form fits the file: the table inside the
// chunk, every non-zero offset inside the file.
// Entries must have entryBytes inside the file.
bool GameFile_CheckOffsetList(const ChunkView& chunk, uint32_t entryBytes = 1);
// Run at the start of the main pass, to empty the owners' tables.
void GameFile_AddResetHook(void (*hook)());

// The container: "FORM", the file size minus 8, then chunks that end exactly at the end of the file.
// On failure why says what is wrong.
bool GameFile_CheckContainer(const uint8_t* image, uint32_t size, std::string* why);
// Calls fn for each chunk in file order (the container must have been checked).
template <typename Fn> void GameFile_ForEachChunk(const uint8_t* image, uint32_t size, Fn&& fn);

// A whole file in a tracked block; false when it cannot be read or is too large for 32-bit offsets.
bool GameFile_ReadWholeFile(const std::string& path, uint8_t** out, uint32_t* outSize);

bool Game_PreLoad(const uint8_t* image, uint32_t size);
bool LoadGameData();
bool Game_LoadChunks(uint8_t* image, uint32_t size);
bool GEN8_Load(const ChunkView& chunk);
bool TXTR_Load(const ChunkView& chunk);
// Registers every built-in function family; run by the first pass right after the header.
void GameFile_SetBuiltinRegistration(void (*registerAll)());
using GameBuiltinRegistration = void (*)();
GameBuiltinRegistration GameFile_BuiltinRegistration();
// Whether the image holds compiled code (a CODE chunk was met by the first pass).
bool Game_HasCompiledCode();

// Texture images of the TXTR chunk, each with the bytes up to the next image (or the chunk end).
struct TextureData {
    const uint8_t* data;
    uint32_t size;
    bool flag;
};
const std::vector<TextureData>& GameFile_Textures();
// Creates a texture from image data; returns its id. Without one the textures are only kept.
using TextureCreator = int (*)(const uint8_t* data, uint32_t size, bool flag);
void GameFile_SetTextureCreator(TextureCreator creator);
// Takes the texture-page entries once their texture fields name the created textures.
using TexturePageLoader = void (*)(const uint8_t* image, uint32_t size, const ChunkView& pages);
void GameFile_SetTexturePageLoader(TexturePageLoader loader);

// The display mode the game options ask for when they set it (-1 keeps a value as it is).
struct DisplayMode {
    int width = -1, height = -1, frequency = -1, depth = -1;
};
DisplayMode Game_DisplayMode();

// The first game file of the process: the game a chained game returns to.
const std::string& Game_FirstGamePath();

enum class GameLoad { Loaded, NotChosen, Unreadable };
// Finds and reads the game data file and its side files (logging as it goes).
GameLoad VelmorLoadGame();
// The game file the player picks; "" when none is chosen (always so without a picker).
std::string Game_PickFile();
// The dialog layer's open-file picker; answers a UTF-8 path or "".
void GameFile_SetPicker(std::string (*picker)());

// Preparation steps, in their order.
enum class PrepareStep { Extensions, Constants, Scripts, TimeLines, Objects, Rooms, Sounds, Count };
void GameFile_SetPrepareStep(PrepareStep step, bool (*run)());
using GamePrepareStep = bool (*)();
GamePrepareStep GameFile_PrepareStep(PrepareStep step);
bool Game_PrepareResources();

// The main pass, the global variables, the preparation steps and the game start. A quit request
// before the game's code runs stops it between its steps: the game does not start (no event of it
// runs, the end events neither), and the run ends without an error.
bool PrepareGame();
// True, and said once on the console, when a quit request came while the game loads.
bool Game_QuitWhileLoading();
// The game start that raises the run flag (rooms, instances); until it exists a prepared game is
// reported and not started.
void GameFile_SetRunStart(void (*runStart)());
using GameRunStart = void (*)();
GameRunStart GameFile_RunStart();

// What this part owns at the end of a run: the image, the kept chunks, the options.
void Game_FreeData();
// What a test needs freed between games (the engine's own shutdown is ShutdownSubsystems).
void Game_ShutdownSubsystems();

// Back to process start: handlers, hooks, image and header.
void GameFile_ClearState();

template <typename Fn> void GameFile_ForEachChunk(const uint8_t* image, uint32_t size, Fn&& fn) {
    GameDataView file{image, size};
    for (uint32_t at = 8; file.Has(at, 8);) {
        ChunkView chunk;
        chunk.tag = file.U32(at);
        for (int i = 0; i < 4; ++i) {
            char c = static_cast<char>(image[at + i]);
            chunk.name[i] = c >= 32 && c < 127 ? c : '?';
        }
        chunk.length = file.U32(at + 4);
        chunk.offset = at + 8;
        if (!file.Has(chunk.offset, chunk.length)) return;
        chunk.payload = image + chunk.offset;
        fn(chunk);
        at = chunk.offset + chunk.length;
    }
}
