/*
 * Reads a compiled game file into memory, checks its FORM container and hands its chunks to the
 * subsystems that own them, then prepares and starts the game. VelmorLoadGame fills g_GameImage,
 * Game_PreLoad makes a first pass for the header and bytecode chunks, and PrepareGame makes the
 * main pass, runs the preparation steps in order and calls the run start. Both passes look their
 * handlers up by chunk tag, in tables that other modules may change. Kept chunks and textures
 * point into the image, so they live only as long as it does.
 */
#include "runtime/game_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "foundation/command_line.h"
#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/heap_warm.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "graphics/background.h"
#include "graphics/font.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "platform/os_process.h"
#include "render/shader.h"
#include "render/vertex_buffer.h"
#include "render/vertex_format.h"
#include "runtime/frame.h"
#include "runtime/game_options.h"
#include "runtime/instance.h"
#include "runtime/motion_planning.h"
#include "runtime/object.h"
#include "runtime/path.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/room_table.h"
#include "runtime/run_state.h"
#include "runtime/side_files.h"
#include "runtime/skeleton_instance.h"
#include "runtime/step_events.h"
#include "runtime/timeline.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/variables.h"

GameHeaderInfo g_GameHeader;

namespace {

// Keeps a size non-negative when it is cast to int, as the log lines do.
constexpr uint32_t kMaxGameFile = 0x7fffffff;

// First-pass handlers by tag. The keys matter too: Game_LoadChunks keeps the stored chunks whose
// tag is in this map and drops the others.
std::map<uint32_t, ChunkHandler> g_preload;
std::map<uint32_t, ChunkHandler> g_main;
bool g_handlersInstalled = false;
// Views, not copies: each points into g_GameImage, which is why Game_FreeData clears this map when
// it frees the image.
std::map<uint32_t, ChunkView> g_kept;
std::vector<void (*)()> g_resetHooks;
std::vector<TextureData> g_textures;
TextureCreator g_textureCreator = nullptr;
TexturePageLoader g_pageLoader = nullptr;
std::string (*g_picker)() = nullptr;
void (*g_runStart)() = nullptr;
void (*g_registerBuiltins)() = nullptr;
// Indexed by PrepareStep, in the same order as kSteps. A null entry means that the step has no
// owner yet; the entries not listed here start as null.
bool (*g_prepareSteps[static_cast<int>(PrepareStep::Count)])() = {nullptr, Code_Constant_Prepare,
                                                                  Script_Prepare, TimeLine_Prepare, Object_Prepare};
bool g_containerBad = false; // found by the first pass; the main pass then fails
// Set by Game_PreLoad and read again by Game_LoadChunks, so damage found in the first pass also
// fails the main pass.
bool g_preloadDamaged = false;
bool g_firstLoad = true;
std::string g_returnGamePath; // the game a chained game returns to

void Log(const char* text) { g_MainConsole->Output("%s", text); }

// Accepts a chunk without reading it. The main pass needs a handler for such a tag, since a
// non-empty chunk without one counts as unknown and fails the load.
bool SkipChunk(const ChunkView&) { return true; }

// Reads into a local header first, so g_GameHeader stays as it was when the chunk is damaged. The
// names, flags and game id are then passed on before the main pass begins.
bool HeaderPreLoad(const ChunkView& chunk) {
    Log("Get Header Information\n");
    GameHeaderInfo info;
    if (!GameHeader_Read(chunk, g_GameImage.View(), info)) return false;
    g_GameHeader = info;
    // The project name is read from version 8 on only, so it may be null here.
    Process_SetProjectName(info.projectName ? info.projectName : "");
    ShowMessage_SetCaption(info.displayName);
    Process_SetHeaderFlags(info.displayFlags);
    if (info.displayFlags & kDisplaySteam) g_CommandLine.steamMode = true;
    g_Run.gameId = info.gameId;
    // Set after the copy above, which would overwrite it. OldHeaderLoad lowers it to 700 in the
    // main pass for GEN7 and GENL.
    g_GameHeader.builtinDataVersion = 800;
    Log("InitQVLFunctions\n");
    if (g_registerBuiltins) g_registerBuiltins();
    return true;
}

// The bytecode chunks go to the binding (which logs them); CODE and STRG are kept as well.
bool CodePreLoad(const ChunkView& chunk) {
    // The VARI test comes before GameFile_KeepChunk, so a VARI chunk is neither stored nor held to
    // the count-and-offsets layout which that function demands.
    return Binding_FirstPass(chunk.name, const_cast<uint8_t*>(chunk.payload), chunk.length) &&
           (chunk.tag == ChunkTag("VARI") || GameFile_KeepChunk(chunk));
}

bool CodeMainPass(const ChunkView& chunk) {
    return Binding_MainPass(chunk.name, const_cast<uint8_t*>(chunk.payload), chunk.length);
}

bool ScriptsLoad(const ChunkView& chunk) {
    // Each script entry must have 8 bytes inside the file before Script_Load gets the chunk.
    return GameFile_CheckOffsetList(chunk, 8) && Script_Load(chunk.payload, chunk.length);
}

// GLBV, a chunk of our own in compiled games: a count, then the text offsets of the names the game's
// globalvar statements declare (the compiler declared them; the loaded code only names them).
bool GlobalNamesLoad(const ChunkView& chunk) {
    GameDataView c{chunk.payload, chunk.length}, file = g_GameImage.View();
    // Dividing the length avoids an overflow in count * 4: a chunk of 12 bytes has room for (12 -
    // 4) / 4 = 2 names. The Has test comes first, so the subtraction cannot wrap.
    if (!c.Has(0, 4) || c.U32(0) > (chunk.length - 4) / 4) return false;
    for (uint32_t i = 0; i < c.U32(0); ++i) {
        const char* name = nullptr;
        // One unreadable name fails the whole chunk, so a chunk that gets kept has a readable name
        // at each offset.
        if (!file.StringAt(c.U32(4 + 4 * i), &name) || !name) return false;
    }
    return GameFile_KeepChunk(chunk);
}

// Declares those names global (the global variables have just been made anew).
void DeclareGlobalNames() {
    // A game without the chunk simply declares nothing here.
    const ChunkView* chunk = GameFile_KeptChunk(ChunkTag("GLBV"));
    if (!chunk) return;
    GameDataView c{chunk->payload, chunk->length}, file = g_GameImage.View();
    for (uint32_t i = 0; i < c.U32(0); ++i) {
        const char* name = nullptr;
        if (file.StringAt(c.U32(4 + 4 * i), &name) && name) Variable_Global_Declare(Code_Variable_GetId(name));
    }
}

// Reads the old headers with the same code as GEN8. The version is set afterwards because
// GEN8_Load carries over the 800 that the first pass stored.
bool OldHeaderLoad(const ChunkView& chunk) {
    bool ok = GEN8_Load(chunk);
    g_GameHeader.builtinDataVersion = 700;
    return ok;
}

bool OptionsLoad(const ChunkView& chunk) {
    // Only Malformed fails the load; the other results are accepted. The header version comes from
    // the first pass, so OPTN need not follow the header chunk in the file.
    OptionLoad r =
        Option_Load(chunk.payload, chunk.length, g_GameImage.data, g_GameImage.size, g_GameHeader.version);
    return r != OptionLoad::Malformed;
}

void InstallDefaultHandlers() {
    // Runs once until GameFile_ClearState. The setters call this before storing their own handler,
    // so that a later call cannot put a default back over it.
    if (g_handlersInstalled) return;
    g_handlersInstalled = true;
    for (uint32_t tag : {ChunkTag("GEN7"), ChunkTag("GEN8"), ChunkTag("GENL")})
        g_preload[tag] = HeaderPreLoad;
    for (uint32_t tag : {ChunkTag("CODE"), ChunkTag("STRG"), ChunkTag("VARI")}) g_preload[tag] = CodePreLoad;

    g_main[ChunkTag("GEN8")] = GEN8_Load;
    g_main[ChunkTag("GEN7")] = OldHeaderLoad;
    g_main[ChunkTag("GENL")] = OldHeaderLoad;
    g_main[ChunkTag("OPTN")] = OptionsLoad;
    g_main[ChunkTag("TXTR")] = TXTR_Load;
    // These are only checked and stored; their users fetch them through GameFile_KeptChunk, as
    // TXTR_Load does with TPAG.
    for (const char* tag : {"EXTN", "SOND", "AGRP", "AUDO", "ROOM", "TPAG"}) {
        char t[5] = {tag[0], tag[1], tag[2], tag[3], 0};
        g_main[ChunkTag(t)] = GameFile_KeepChunk;
    }
    g_main[ChunkTag("SPRT")] = Sprite_Load;
    g_main[ChunkTag("FONT")] = Font_Load;
    g_main[ChunkTag("BGND")] = Background_Load;
    g_main[ChunkTag("SHDR")] = Shader_Load;
    g_main[ChunkTag("OBJT")] = Object_Load;
    g_main[ChunkTag("PATH")] = Path_Load;
    g_main[ChunkTag("TMLN")] = TimeLine_Load;
    g_main[ChunkTag("CODE")] = CodeMainPass;
    g_main[ChunkTag("FUNC")] = CodeMainPass;
    g_main[ChunkTag("SCPT")] = ScriptsLoad;
    g_main[ChunkTag("GLBV")] = GlobalNamesLoad;
    // STRG and VARI were dealt with in the first pass. The other three are accepted unread, so a
    // file that has them still loads.
    for (const char* tag : {"STRG", "VARI", "DAFL", "HELP", "STAT"}) {
        char t[5] = {tag[0], tag[1], tag[2], tag[3], 0};
        g_main[ChunkTag(t)] = SkipChunk;
    }
}

// The leading word of a kept chunk is its entry count. A chunk that was not kept gives 0, which
// NeededBy's caller takes as nothing to prepare.
uint32_t FirstWord(uint32_t tag) {
    const ChunkView* c = GameFile_KeptChunk(tag);
    return c && c->length >= 4 ? GameDataView{c->payload, c->length}.U32(0) : 0;
}

// Until a step's owner exists, a game that needs the step cannot be prepared.
struct StepText {
    const char* log;
    const char* failure;
    const char* what;
};
// The order must match PrepareStep, since Game_PrepareResources uses one index for both. A null
// failure text marks a step whose missing owner does not stop the game.
constexpr StepText kSteps[] = {
    {"Extension_Prepare() \n", "Failed to prepare extension packages.", "extension packages"},
    {"Code_Constant_Prepare() \n", "Failed to define the constants.", "game constants"},
    {"Script_Prepare() \n", "Failed to compile the scripts.", "scripts"},
    {"TimeLine_Prepare() \n", "Failed to compile the actions in the time lines.", "time lines"},
    {"Object_Prepare() \n", "Failed to compile the actions in the objects.", "objects"},
    {"Room_Prepare() \n", "Failed to compile the actions in the objects.", "rooms"},
    {"Sound_Prepare() \n", nullptr, "sounds"},
};

// How many items the game has for a step. It is asked only when the step has no owner, to tell a
// game that can do without it from one that cannot.
uint32_t NeededBy(PrepareStep step) {
    switch (step) {
    case PrepareStep::Extensions:
        return FirstWord(ChunkTag("EXTN"));
    case PrepareStep::Constants:
        // The constants are counted by the options, not by a chunk of their own.
        return static_cast<uint32_t>(Option_ConstantCount());
    case PrepareStep::Scripts:
        return FirstWord(ChunkTag("SCPT"));
    case PrepareStep::TimeLines:
        return FirstWord(ChunkTag("TMLN"));
    case PrepareStep::Objects:
        return FirstWord(ChunkTag("OBJT"));
    case PrepareStep::Rooms:
        return FirstWord(ChunkTag("ROOM"));
    case PrepareStep::Sounds:
        return FirstWord(ChunkTag("SOND"));
    default:
        return 0;
    }
}

bool FileExists(const std::string& path) {
    struct stat st;
    // Only a regular file counts, so a folder with the game's name is not taken for the game.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// On success the caller owns the buffer and releases it with MemoryManager::Free. On failure
// neither output is written. An empty file succeeds with size 0.
bool GameFile_ReadWholeFile(const std::string& path, uint8_t** out, uint32_t* outSize) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        // ftell gives -1 on failure, hence the sign test before the cast to unsigned.
        if (size >= 0 && static_cast<unsigned long>(size) <= kMaxGameFile &&
            std::fseek(f, 0, SEEK_SET) == 0) {
            // At least one byte is requested, so an empty file gets a real block as well.
            uint8_t* data = static_cast<uint8_t*>(QV_ALLOC(size > 0 ? size : 1, false));
            // A short read counts as failure: a partly filled buffer is freed, not handed out.
            if (std::fread(data, 1, size, f) == static_cast<size_t>(size)) {
                *out = data;
                *outSize = static_cast<uint32_t>(size);
                ok = true;
            } else {
                MemoryManager::Free(data);
            }
        }
    }
    std::fclose(f);
    return ok;
}

namespace {

// The game's full name: the file itself when it exists, else the same name in the save area (a game
// that a game switch started from there).
std::string MapGamePath(const std::string& path) {
    if (FileExists(path)) return path;
    const char* save = GetSaveFolder();
    if (!save) return path;
    // Only the last path component is looked for in the save area: "games/two.win" becomes the
    // save folder followed by "two.win". No separator is added, so the folder text must end with
    // one.
    size_t slash = path.find_last_of("/\\");
    std::string inSave = std::string(save) + (slash == std::string::npos ? path : path.substr(slash + 1));
    // When neither file exists the path comes back as given, so the later error names what was
    // asked for.
    return FileExists(inSave) ? inSave : path;
}

} // namespace

// The room order follows the last header field, so its offset grows as versions add fields:
// version 10 adds a 4-byte word at 0x64 and moves the order to 0x68, version 11 adds 8 bytes there
// and moves it to 0x70.
uint32_t GameHeader_RoomOrderOffset(int version) {
    if (version >= 0 && version <= 7) return 0x24;
    switch (version) {
    case 8:
    case 9:
        return 0x64;
    case 10:
        return 0x68;
    case 11:
        return 0x70;
    case 12:
        return 0x78;
    case 13:
        return 0x7C;
    case 14:
        return 0x80;
    default:
        return 0x64;
    }
}

// Fills info as it goes, so a false result can leave it partly written; the callers here pass a
// local copy and store it only on success. Fields are read from the chunk, while names are offsets
// from the start of the file and are looked up there.
bool GameHeader_Read(const ChunkView& chunk, const GameDataView& file, GameHeaderInfo& info) {
    GameDataView h{chunk.payload, chunk.length};
    // 0x18 bytes cover the fields that each version has, up to the game id at 0x14.
    if (!h.Has(0, 0x18)) return false;
    info.present = true;
    info.debugServerDisable = chunk.payload[0];
    info.version = chunk.payload[1];
    int v = info.version;
    if (!file.StringAt(h.U32(0x08), &info.configName)) return false;
    info.lastInstanceId = h.U32(0x0C);
    info.lastTileId = h.U32(0x10);
    info.gameId = h.I32(0x14);
    // Below version 8 the word at 0x28 is the first room of the order, not a name.
    if (v >= 8) {
        // 0x48 is the end of the display flags, the last of the fields read in this block.
        if (!h.Has(0, 0x48) || !file.StringAt(h.U32(0x28), &info.projectName)) return false;
        info.windowWidth = h.U32(0x3C);
        info.windowHeight = h.U32(0x40);
        info.displayFlags = h.U32(0x44);
    }
    struct Field {
        int since;
        uint32_t end;
    };
    // Each entry gives the header size needed from a version on. Version 12 must pass 0x68, 0x70
    // and 0x78, so the versioned reads below need no bounds test of their own.
    for (Field f : {Field{10, 0x68}, Field{11, 0x70}, Field{12, 0x78}, Field{13, 0x7C}, Field{14, 0x80}})
        if (v >= f.since && !h.Has(0, f.end)) return false;
    if (v >= 10) {
        const char* name = nullptr;
        if (!file.StringAt(h.U32(0x64), &name)) return false;
        // A null name leaves the display name as it was in info.
        if (name) info.displayName = name;
    }
    if (v >= 11) info.value68 = h.U64(0x68);
    // Headers before version 12 hold no feature flags; they count as having each bit set.
    info.featureFlags = v >= 12 ? h.U64(0x70) : ~0ull;
    if (v >= 13) info.steamAppId = h.U32(0x78);
    if (v >= 14) info.debuggerPort = h.U32(0x7C);

    uint32_t at = GameHeader_RoomOrderOffset(v);
    if (!h.Has(at, 4)) return false;
    uint32_t count = h.U32(at);
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass. Testing before the resize also keeps a damaged count from requesting a huge
    // vector.
    if (!h.Has(at + 4, uint64_t(count) * 4)) return false;
    info.roomOrder.resize(count);
    for (uint32_t i = 0; i < count; ++i) info.roomOrder[i] = h.I32(at + 4 + 4 * i);
    return true;
}

// Replaces the main-pass handler for a tag, defaults included. Storing null makes a non-empty
// chunk of that tag count as unknown, which fails the load.
void GameFile_SetChunkHandler(uint32_t tag, ChunkHandler handler) {
    InstallDefaultHandlers();
    g_main[tag] = handler;
}
// Does not install the defaults, so before the first setter call or pass it finds nothing and
// gives null.
ChunkHandler GameFile_ChunkHandler(uint32_t tag) {
    auto it = g_main.find(tag);
    return it == g_main.end() ? nullptr : it->second;
}

// A null handler makes the first pass skip the tag. The key still stays in the map, so
// Game_LoadChunks does not drop a kept chunk of that tag.
void GameFile_SetPreLoadHandler(uint32_t tag, ChunkHandler handler) {
    InstallDefaultHandlers();
    g_preload[tag] = handler;
}

// Checks a chunk laid out as a count followed by that many file offsets. Each offset must leave
// entryBytes inside the loaded image, not just inside the chunk; 0 stands for an absent entry and
// is let through, so readers must test for it.
bool GameFile_CheckOffsetList(const ChunkView& chunk, uint32_t entryBytes) {
    GameDataView c{chunk.payload, chunk.length};
    if (!c.Has(0, 4)) return false;
    uint32_t count = c.U32(0);
    if (!c.Has(4, uint64_t(count) * 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = c.U32(4 + 4 * i);
        if (offset != 0 && !g_GameImage.View().Has(offset, entryBytes)) return false;
    }
    return true;
}

// Stores the view after the check, replacing an earlier one of the same tag. Readers can then walk
// the count and offsets without testing the list's bounds again.
bool GameFile_KeepChunk(const ChunkView& chunk) {
    if (!GameFile_CheckOffsetList(chunk)) return false;
    g_kept[chunk.tag] = chunk;
    return true;
}

// The pointer stays valid while the entry is in the map; keeping other chunks does not move it.
const ChunkView* GameFile_KeptChunk(uint32_t tag) {
    auto it = g_kept.find(tag);
    return it == g_kept.end() ? nullptr : &it->second;
}

std::vector<uint32_t> GameFile_KeptTags() {
    std::vector<uint32_t> tags;
    for (const auto& [tag, chunk] : g_kept) tags.push_back(tag);
    return tags;
}

// Hooks run at the start of each Game_LoadChunks, in the order added. Nothing filters duplicates,
// so a hook added twice runs twice.
void GameFile_AddResetHook(void (*hook)()) { g_resetHooks.push_back(hook); }

// Walks the chunk headers without calling a handler. A 28-byte file must give 20 as its FORM
// length, and one chunk of 12 bytes fills it: 8 + 8 + 12 = 28. The reason goes to why when that is
// not null.
bool GameFile_CheckContainer(const uint8_t* image, uint32_t size, std::string* why) {
    auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (size < 8 || std::memcmp(image, "FORM", 4) != 0) return fail("the file does not start with FORM");
    GameDataView file{image, size};
    if (file.U32(4) != size - 8) return fail("the FORM length is not the file size minus 8");
    // Each owner reads its chunk into tables of its own: a second chunk of a kind would replace or
    // patch again what the first one made.
    std::vector<uint32_t> seen;
    uint32_t at = 8;
    while (at < size) {
        if (!file.Has(at, 8)) return fail("a chunk header runs past the end of the file");
        uint32_t length = file.U32(at + 4);
        char name[5] = {};
        std::memcpy(name, image + at, 4);
        // The name goes into the log, so unprintable characters become question marks; the tag
        // compared below is the raw word.
        for (char& c : name)
            if (c && (c < 32 || c > 126)) c = '?';
        if (!file.Has(at + 8, length)) return fail(std::string("chunk ") + name + " runs past the end of the file");
        uint32_t tag = file.U32(at);
        if (std::find(seen.begin(), seen.end(), tag) != seen.end())
            return fail(std::string("chunk ") + name + " appears twice");
        seen.push_back(tag);
        // Cannot run past size, since the header and the payload were both found to lie inside the
        // file.
        at += 8 + length;
    }
    return true;
}

// The first pass, to be run before PrepareGame. Handlers resolve offsets through g_GameImage, not
// through these arguments, so the image given must be the one held there. The two flags are set
// anew on each call.
bool Game_PreLoad(const uint8_t* image, uint32_t size) {
    InstallDefaultHandlers();
    std::string why;
    Code_SetImage(const_cast<uint8_t*>(image), size);
    g_containerBad = !GameFile_CheckContainer(image, size, &why);
    g_preloadDamaged = false;
    if (g_containerBad) {
        g_MainConsole->Output("Bad game data: %s\n", why.c_str());
        return false;
    }
    GameFile_ForEachChunk(image, size, [](const ChunkView& chunk) {
        // The walk itself is not cut short; after damage the remaining chunks just fall through
        // here.
        if (chunk.length == 0 || g_preloadDamaged) return;
        auto it = g_preload.find(chunk.tag);
        if (it != g_preload.end() && it->second && !it->second(chunk)) {
            g_MainConsole->Output("Damaged chunk %s\n", chunk.name);
            g_preloadDamaged = true;
        }
    });
    return !g_preloadDamaged;
}

// The code is verified only after the main pass has succeeded.
bool LoadGameData() {
    Log("LoadGameData()\n");
    return Game_LoadChunks(g_GameImage.data, g_GameImage.size) && Binding_VerifyCode();
}

// The main pass: empties the resource tables, then feeds each chunk to its owner in file order. It
// relies on Game_PreLoad having run for the same image, since the header, the kept bytecode chunks
// and the two damage flags come from there.
bool Game_LoadChunks(uint8_t* image, uint32_t size) {
    InstallDefaultHandlers();
    Log("initialise everything!\n");
    for (auto hook : g_resetHooks) hook();
    Script_Clear();
    Sprite_Clear();
    Font_Reset();
    Background_Clear();
    Shader_FreeAll();
    Sprite_InstallFacts();
    Skeleton_InstallHooks();
    Object_ResetTable();
    Path_FreeAll();
    TimeLine_InitTables();
    Room_InitTables(); // with the GUI layer's settings; the header's room order is read again below
    Option_Defaults();
    g_textures.clear();
    // The first pass's chunks stay; the main pass's owners start empty.
    for (auto it = g_kept.begin(); it != g_kept.end();)
        it = g_preload.count(it->first) ? std::next(it) : g_kept.erase(it);

    std::string why;
    if (g_containerBad || !GameFile_CheckContainer(image, size, &why)) {
        // The reason is empty when the first pass found the fault, because the check is then not
        // repeated; Game_PreLoad has already logged it.
        if (!why.empty()) g_MainConsole->Output("Bad game data: %s\n", why.c_str());
        return false;
    }
    if (g_preloadDamaged) return false;
    // An unknown chunk is only logged: the walk goes on and the load fails at its end. A damaged
    // chunk stops the walk, since what follows may rely on it.
    bool damaged = false, unknown = false;
    GameFile_ForEachChunk(image, size, [&](const ChunkView& chunk) {
        if (damaged) return;
        g_MainConsole->Output("Process Chunk: %s   %d\n", chunk.name, static_cast<int>(chunk.length));
        // An empty chunk is passed over before the lookup, so even an unknown tag does no harm
        // when its length is 0.
        if (chunk.length == 0) return;
        auto it = g_main.find(chunk.tag);
        if (it == g_main.end() || !it->second) {
            g_MainConsole->Output("unknown Chunk %s:%d\n", chunk.name, static_cast<int>(chunk.tag));
            unknown = true;
            return;
        }
        if (!it->second(chunk)) {
            g_MainConsole->Output("Damaged chunk %s\n", chunk.name);
            damaged = true;
        }
    });
    // The debug information's names get their ids once every variable and function is known.
    if (!damaged && DebugFile_Loaded()) DebugFile_BindNames();
    return !damaged && !unknown;
}

bool GEN8_Load(const ChunkView& chunk) {
    // Starts from the first pass's header, so fields that GameHeader_Read does not set, such as
    // builtinDataVersion, survive the assignment below.
    GameHeaderInfo info = g_GameHeader;
    if (!GameHeader_Read(chunk, g_GameImage.View(), info)) return false;
    g_GameHeader = info;
    g_Run.gameId = info.gameId;
    Instance_SetLastId(static_cast<int>(info.lastInstanceId));
    Room_SetLastTileId(static_cast<int>(info.lastTileId));
    Room_LoadOrder(info.roomOrder);
    return true;
}

// Collects the texture images, creates the textures and writes their ids into the texture page
// entries inside the game image. The entries are found only if TPAG came earlier in the file.
// Since the image is changed in place, a second pass over it would take the ids for indices, so a
// reload needs a freshly read image.
bool TXTR_Load(const ChunkView& chunk) {
    if (!GameFile_CheckOffsetList(chunk)) return false;
    GameDataView c{chunk.payload, chunk.length};
    GameDataView file = g_GameImage.View();
    uint32_t count = c.U32(0);
    uint32_t chunkEnd = chunk.offset + chunk.length;
    std::vector<uint32_t> starts;
    struct Entry {
        uint32_t flags, data;
    };
    std::vector<Entry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = c.U32(4 + 4 * i);
        if (!file.Has(at, 8)) return false;
        entries[i] = {file.U32(at), file.U32(at + 4)};
        // The data must start inside this chunk; otherwise the size worked out below would be
        // wrong or wrap.
        if (entries[i].data < chunk.offset || entries[i].data >= chunkEnd) return false;
        starts.push_back(entries[i].data);
    }
    std::sort(starts.begin(), starts.end());
    g_textures.clear();
    for (const Entry& e : entries) {
        // An image ends where the next one starts, or at the end of the chunk.
        auto next = std::upper_bound(starts.begin(), starts.end(), e.data);
        uint32_t end = next == starts.end() ? chunkEnd : *next;
        g_textures.push_back({g_GameImage.data + e.data, end - e.data, (e.flags & 1) != 0});
    }
    // Without a creator the list is still there for GameFile_Textures, and the page entries keep
    // their indices.
    if (!g_textureCreator) return true;

    std::vector<int> ids;
    for (const TextureData& t : g_textures) ids.push_back(g_textureCreator(t.data, t.size, t.flag));
    const ChunkView* pages = GameFile_KeptChunk(ChunkTag("TPAG"));
    if (!pages) return true;
    GameDataView p{pages->payload, pages->length};
    for (uint32_t i = 0, n = p.U32(0); i < n; ++i) {
        uint32_t at = p.U32(4 + 4 * i);
        if (at == 0) continue;
        if (!file.Has(at, kTexturePageEntrySize)) return false;
        uint8_t* field = g_GameImage.data + at + kTexturePageTextureField;
        // Put together from two bytes, low byte first, so neither alignment nor the machine's byte
        // order matters. With ids 4 and 7, an index of 1 is rewritten as 7.
        uint16_t texture = uint16_t(field[0] | field[1] << 8);
        if (texture < ids.size()) {
            uint16_t id = static_cast<uint16_t>(ids[texture]);
            field[0] = id & 0xff;
            field[1] = id >> 8;
        } else {
            // An index past the texture list is logged and left as it is; the load goes on.
            Log("what!!!!\n");
        }
    }
    // Runs after the rewriting, so the loader sees texture ids and not indices.
    if (g_pageLoader) g_pageLoader(g_GameImage.data, g_GameImage.size, *pages);
    return true;
}

// Called from HeaderPreLoad, so it has to be set before Game_PreLoad to take effect for that game.
void GameFile_SetBuiltinRegistration(void (*registerAll)()) { g_registerBuiltins = registerAll; }
GameBuiltinRegistration GameFile_BuiltinRegistration() { return g_registerBuiltins; }
bool Game_HasCompiledCode() { return g_CompiledCode; }
const std::vector<TextureData>& GameFile_Textures() { return g_textures; }
void GameFile_SetTextureCreator(TextureCreator creator) { g_textureCreator = creator; }
void GameFile_SetTexturePageLoader(TexturePageLoader loader) { g_pageLoader = loader; }

// An empty result means that no file was chosen; it is also the answer when no picker is set.
std::string Game_PickFile() { return g_picker ? g_picker() : std::string(); }
void GameFile_SetPicker(std::string (*picker)()) { g_picker = picker; }

// The options hold 1-based choices: resolution 3 is 800 by 600, colour depth 2 is 32 bits,
// frequency 4 is 100. A value outside its table leaves that part of the mode at its default.
DisplayMode Game_DisplayMode() {
    const GameOptions& o = Option_Get();
    DisplayMode mode;
    if (!o.setDisplayMode) return mode;
    static const int kDepths[] = {16, 32};
    static const int kSizes[][2] = {{320, 240},  {640, 480},   {800, 600},
                                    {1024, 768}, {1280, 1024}, {1600, 1200}};
    static const int kFrequencies[] = {60, 70, 85, 100, 120};
    if (o.colourDepth >= 1 && o.colourDepth <= 2) mode.depth = kDepths[o.colourDepth - 1];
    if (o.resolution >= 1 && o.resolution <= 6) {
        mode.width = kSizes[o.resolution - 1][0];
        mode.height = kSizes[o.resolution - 1][1];
    }
    if (o.frequency >= 1 && o.frequency <= 5) mode.frequency = kFrequencies[o.frequency - 1];
    return mode;
}

const std::string& Game_FirstGamePath() { return g_returnGamePath; }

// Finds and reads the game file but does not look at its chunks. The path comes from g_GamePath
// or, when that is empty, from the picker, and the mapped result becomes the new g_GamePath.
GameLoad VelmorLoadGame() {
    g_MainConsole->Output("VelmorLoadGame: %s\n", g_GamePath ? g_GamePath : "");
    std::string name;
    if (g_GamePath && *g_GamePath) {
        name = MapGamePath(g_GamePath);
    } else {
        name = Game_PickFile();
        if (name.empty()) {
            Log("No game to run: no data.win beside the executable, no -game option and no file chosen.\n");
            return GameLoad::NotChosen;
        }
    }
    g_MainConsole->Output("VelmorLoadGame() - %s\n", name.c_str());
    // The name holds its own copy of the text, so the old path can be freed before the new one is
    // made.
    MemoryManager::Free(g_GamePath);
    g_GamePath = QV_STRDUP(name.c_str());
    LoadSave_SetWorkingDirectory(GetGameFolder());

    SideFiles_Load(g_GamePath);

    g_MainConsole->Output("Reading File %s\n", g_GamePath);
    MemoryManager::Free(g_GameImage.data);
    // Reset before the read, so a failed read leaves an empty image and not a pointer to freed
    // memory.
    g_GameImage = GameImage{};
    if (GameFile_ReadWholeFile(g_GamePath, &g_GameImage.data, &g_GameImage.size)) {
        g_MainConsole->Output("Loaded File %s(%d)\n", g_GamePath, static_cast<int>(g_GameImage.size));
    } else {
        g_MainConsole->Output("FAILED to load File %s\n", g_GamePath);
        std::string text = std::string("Unable to find game!!: ") + g_GamePath;
        ShowMessage(text.c_str());
        return GameLoad::Unreadable;
    }
    // This only writes a log line. A file starting with MROF gets it too, but
    // GameFile_CheckContainer later accepts nothing but FORM.
    if (g_GameImage.size >= 4 &&
        (std::memcmp(g_GameImage.data, "FORM", 4) == 0 || std::memcmp(g_GameImage.data, "MROF", 4) == 0))
        Log("IFF wad found\n");
    // Set by the first successful read only; games chained from it do not change where to return.
    if (g_firstLoad) {
        g_returnGamePath = g_GamePath;
        g_firstLoad = false;
    }
    return GameLoad::Loaded;
}

// Null takes the owner away again, and Game_PrepareResources then falls back on NeededBy.
void GameFile_SetPrepareStep(PrepareStep step, bool (*run)()) {
    g_prepareSteps[static_cast<int>(step)] = run;
}
GamePrepareStep GameFile_PrepareStep(PrepareStep step) { return g_prepareSteps[static_cast<int>(step)]; }

bool Game_QuitWhileLoading() {
    if (!Entry_QuitRequested()) return false;
    static bool said = false; // for the process: a quit ends its last run
    // The exchange gives the old value, so the message appears on the first call that sees the
    // request and not on the later ones.
    if (!std::exchange(said, true)) Log("Quit signal: the loading stops, the game does not start\n");
    return true;
}

// Runs the steps in PrepareStep order and stops at the first failure. With an owner, its result
// decides; without one, the step passes if the game has nothing for it. A game with 3 rooms and no
// room step logs that count, shows the failure text and stops.
bool Game_PrepareResources() {
    for (int i = 0; i < static_cast<int>(PrepareStep::Count); ++i) {
        if (Game_QuitWhileLoading()) return false;
        const StepText& text = kSteps[i];
        Log(text.log);
        bool ok;
        if (g_prepareSteps[i]) {
            ok = g_prepareSteps[i]();
        } else if (uint32_t needed = NeededBy(static_cast<PrepareStep>(i)); needed != 0) {
            g_MainConsole->Output("The game has %u %s, which this engine cannot prepare yet.\n", needed,
                                  text.what);
            ok = text.failure == nullptr; // a game without its sounds still runs, silently
        } else {
            ok = true;
        }
        if (!ok) {
            ShowMessage(text.failure);
            return false;
        }
    }
    Log("InitGraphics() \n");
    Log("Finished PrepareGame() \n");
    return true;
}

void GameFile_SetRunStart(void (*runStart)()) { g_runStart = runStart; }
GameRunStart GameFile_RunStart() { return g_runStart; }

// Takes an image that has been through Game_PreLoad up to the running game. False means a failure
// or a quit request; the exit code is set to 1 only for a failure.
bool PrepareGame() {
    // The tables the load builds take a few times the file's size of fresh heap: a thread faults it in
    // while the chunks are read and the code compiles (at most kWarmLimit, the rest comes as needed).
    constexpr size_t kWarmLimit = size_t(32) << 20;
    // A 2 MiB file asks for 12 MiB; one of 10 MiB would ask for 60 and gets the limit of 32.
    Heap_WarmAhead(std::min(6 * static_cast<size_t>(g_GameImage.size), kWarmLimit));
    // A fixed seed makes the C library's rand start from the same sequence for each game.
    std::srand(0);
    if (Game_QuitWhileLoading()) return false;
    if (!LoadGameData()) {
        Log("Failed to load the game\n");
        Entry_SetExitCode(1);
        return false;
    }
    Variable_Global_Prepare();
    DeclareGlobalNames();
    Log("PrepareGame()\n");
    if (!Game_PrepareResources()) {
        // Preparation also returns false when a quit was requested, which is no error and leaves
        // the exit code alone.
        if (!Game_QuitWhileLoading()) Entry_SetExitCode(1);
        return false;
    }
    if (!g_runStart) {
        g_MainConsole->Output("Cannot start %s: rooms and instances are not available yet.\n",
                              g_GamePath ? g_GamePath : "");
        Entry_SetExitCode(1);
        return false;
    }
    // The last moment a request stops the start; one from here on lets the start-up events end.
    if (Game_QuitWhileLoading()) return false;
    Log("Run_Start\n");
    g_runStart();
    return true;
}

// Drops the image together with the kept chunks and textures that point into it. Handlers, hooks
// and preparation steps stay installed for the next game.
void Game_FreeData() {
    MemoryManager::Free(g_GameImage.data);
    g_GameImage = GameImage{};
    g_kept.clear();
    g_textures.clear();
    g_GameHeader = GameHeaderInfo{};
    g_containerBad = g_preloadDamaged = false;
    SideFiles_Free();
}

// Frees what the game loaded or made, but not what modules registered here, so another game can be
// loaded afterwards. GameFile_ClearState goes further and drops the registrations as well.
void Game_ShutdownSubsystems() {
    Game_FreeData();
    Option_Free();
    Code_Constant_Free(); // the game's constants were defined by its preparation
    Script_FreeAll();
    MotionGrid_FreeAll();
    Run_FreeRoomArray();
    Room_FreeAll();
    Instance_FreeAll();
    Object_FreeAll();
    TimeLine_FreeAll();
    Path_FreeAll();
    Sprite_FreeAll();
    Font_FreeAll();
    Background_FreeAll();
    Shader_FreeAll();
    VertexBuffer_FreeAll(); // they point at their formats
    VertexFormat_FreeAll();
    Code_FreeAll();
    Binding_Reset();
}

// Puts this module back to its state at program start. Clearing the installed flag along with the
// maps lets the next call fill in the default handlers again.
void GameFile_ClearState() {
    Game_ShutdownSubsystems();
    g_preload.clear();
    g_main.clear();
    g_handlersInstalled = false;
    g_resetHooks.clear();
    g_textureCreator = nullptr;
    g_pageLoader = nullptr;
    g_picker = nullptr;
    g_runStart = nullptr;
    g_registerBuiltins = nullptr;
    for (auto& step : g_prepareSteps) step = nullptr;
    // These four must match the initial values of g_prepareSteps, or a game prepared after a reset
    // would lack a step that the first one had.
    g_prepareSteps[static_cast<int>(PrepareStep::Constants)] = Code_Constant_Prepare;
    g_prepareSteps[static_cast<int>(PrepareStep::Scripts)] = Script_Prepare;
    g_prepareSteps[static_cast<int>(PrepareStep::TimeLines)] = TimeLine_Prepare;
    g_prepareSteps[static_cast<int>(PrepareStep::Objects)] = Object_Prepare;
    g_firstLoad = true;
    g_returnGamePath.clear();
}
