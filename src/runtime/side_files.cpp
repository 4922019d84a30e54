/*
 * Finds two optional files beside the game file, keeps what they hold for the run and answers
 * lookups in the debug one. SideFiles_Load derives both paths, passes the options through
 * Options_Apply into g_SideOptions and g_CommandLine, and gives the raw debug image to
 * DebugFile_Load. That function records only where each table starts and how many entries it has,
 * and the lookups read the image through those tables on each call. DebugFile_BindNames has to
 * follow a load, because loading clears the ids with the rest of g_debug.
 */
#include "runtime/side_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/ini_file.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "runtime/game_file.h"
#include "runtime/virtual_buttons.h"
#include "script/builtins.h"
#include "script/variables.h"

SideOptions g_SideOptions;

namespace {

// Stays null until SideFiles_SetOrientationHook is called, so each use tests it first.
void (*g_orientationHook)(bool, bool, bool, bool) = nullptr;

// A table of count 32-bit offsets inside the debug image.
struct DebugTable {
    uint32_t count = 0;
    uint32_t at = 0; // offset of the first entry
};

struct DebugFile {
    uint8_t* image = nullptr;
    uint32_t size = 0;
    DebugTable lines, sources, instances;
    // Chunks of our own, laid out like INST: the instance-variable and function names the code uses,
    // and the ids they get once the game data is read (-1 when a name has none).
    DebugTable variables, functions;
    std::vector<int> variableIds, functionIds;
};
// There is one image at a time. The id vectors stay empty until DebugFile_BindNames sizes them, so
// DebugFile_NameId checks an index against the vector and not against the table's count.
DebugFile g_debug;

// Only a regular file counts, so a folder called "options.ini" is treated as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Text that does not start with a number gives 0, so a flag written as "true" or "yes" reads as
// off.
int Number(const char* text) { return std::atoi(text); }

// The text two offsets away: table entry -> word -> zero-terminated text.
const char* TextThrough(const DebugTable& table, int index) {
    if (!g_debug.image || index < 0 || static_cast<uint32_t>(index) >= table.count) return nullptr;
    GameDataView file{g_debug.image, g_debug.size};
    // With the table at 100 and index 3 the entry is read at 112. If it holds 500, the word at 500
    // is the offset of the text itself.
    uint32_t entry = file.U32(table.at + 4 * index);
    // The entry comes from the file and may point anywhere, so its target is checked before the
    // second read.
    if (!file.Has(entry, 4)) return nullptr;
    const char* text = nullptr;
    return file.StringAt(file.U32(entry), &text) ? text : nullptr;
}

IniFile* g_optionsFile = nullptr; // open for the run

} // namespace

std::string SideFiles_OptionsPath(const std::string& gamePath) {
    size_t cut = gamePath.rfind('/');
    // The backslash is tried only when the path has no forward slash at all, so a mixed path is
    // cut at its last forward slash.
    if (cut == std::string::npos) cut = gamePath.rfind('\\');
    if (cut == std::string::npos) return "";
    return gamePath.substr(0, cut) + "/options.ini";
}

std::string SideFiles_DebugPath(const std::string& gamePath) {
    size_t nameStart = gamePath.find_last_of("/\\");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = gamePath.rfind('.');
    // For "a.b/game" the name starts at 4 and the last dot is at 1, so the dot belongs to the
    // folder and there is no extension to replace.
    if (dot == std::string::npos || dot < nameStart) return "";
    return gamePath.substr(0, dot) + ".nbdebug";
}

// An absent orientation key counts as allowed. The other keys leave their setting alone when
// absent, so values already in g_CommandLine survive a file that does not name them.
void Options_Apply(const std::function<const char*(const char* key)>& read) {
    SideOptions& o = g_SideOptions;
    auto flag = [&](const char* key) {
        const char* v = read(key);
        return v ? Number(v) != 0 : true;
    };
    o.orientation.landscape = flag("OrientLandscape");
    o.orientation.landscapeFlipped = flag("OrientLandscapeFlipped");
    o.orientation.portrait = flag("OrientPortrait");
    o.orientation.portraitFlipped = flag("OrientPortraitFlipped");
    o.orientationSet = true;
    if (g_orientationHook)
        g_orientationHook(o.orientation.landscape, o.orientation.portrait, o.orientation.landscapeFlipped,
                          o.orientation.portraitFlipped);

    if (const char* v = read("Debug")) {
        g_CommandLine.debugMode = Number(v) != 0;
        // Turning debug mode off leaves the overlay flags as they were.
        if (g_CommandLine.debugMode) g_CommandLine.debugOverlayFlags = 2;
    }
    if (const char* v = read("Trace")) g_CommandLine.trace = Number(v) != 0;
    if (const char* v = read("NewDebugger")) o.newDebugger = Number(v) != 0;
    if (const char* v = read("debugIP")) {
        // The host text is an owned copy: a new value releases the previous one here, and
        // SideFiles_Free releases the last.
        MemoryManager::Free(o.debugHost);
        o.debugHost = QV_STRDUP(v);
        // "box:6502" gives host "box" and port 6502 and also turns the new debugger on. The port
        // is read before the colon is overwritten, since strrchr would find no colon in the
        // shortened text. Without a colon the port and newDebugger keep their values.
        if (char* colon = std::strchr(o.debugHost, ':')) {
            o.debugPort = Number(std::strrchr(o.debugHost, ':') + 1);
            *colon = '\0';
            o.newDebugger = true;
        }
        g_MainConsole->Output("debugIP=%s Port=%d\n", o.debugHost, o.debugPort);
    }
}

void SideFiles_SetOrientationHook(void (*hook)(bool, bool, bool, bool)) { g_orientationHook = hook; }

// The flags are passed on without being stored, so g_SideOptions.orientation keeps what the
// options file said.
void SideFiles_AllowOrientations(const OrientationFlags& allowed) {
    if (g_orientationHook)
        g_orientationHook(allowed.landscape, allowed.portrait, allowed.landscapeFlipped, allowed.portraitFlipped);
}

void SideFiles_Load(const char* gamePath) {
    std::string path = gamePath ? gamePath : "";
    std::string options = SideFiles_OptionsPath(path);
    if (!options.empty()) {
        g_MainConsole->Output("Checking if INIFile %s Exists\n", options.c_str());
        if (Exists(options)) {
            delete g_optionsFile;
            g_optionsFile = new IniFile();
            g_optionsFile->Open(options.c_str(), false);
            // Options_Apply copies the host text and turns the other values into numbers or flags,
            // so the settings do not point into the INI file.
            Options_Apply([](const char* key) { return g_optionsFile->ReadString("DEFAULT", key, nullptr); });
            IO_LoadVirtualButtons([](const char* section, const char* key) {
                return g_optionsFile->ReadString(section, key, nullptr);
            });
        } else {
            g_MainConsole->Output("!!!!No INI File %s\n", options.c_str());
        }
    }

    std::string debug = SideFiles_DebugPath(path);
    if (!debug.empty() && LoadSave_BundleFileExists(debug.c_str())) {
        int size = 0;
        if (void* image = LoadSave_ReadBundleFile(debug.c_str(), &size))
            DebugFile_Load(static_cast<uint8_t*>(image), static_cast<uint32_t>(size));
    }
}

// The result is true for every input. A non-null image that fails the container check is still
// owned and makes DebugFile_Loaded true, but lookups in it find nothing.
bool DebugFile_Load(uint8_t* image, uint32_t size) {
    // The old block is freed before the reset, which drops the pointer to it.
    MemoryManager::Free(g_debug.image);
    g_debug = DebugFile{};
    g_debug.image = image;
    g_debug.size = size;
    if (!GameFile_CheckContainer(image, size, nullptr)) return true; // ignored: the tables stay empty
    GameFile_ForEachChunk(image, size, [](const ChunkView& chunk) {
        g_MainConsole->Output("Process Chunk: %s   %d\n", chunk.name, static_cast<int>(chunk.length));
        if (chunk.length < 4) return;
        // A repeated tag replaces the table found earlier, and chunks with other tags are logged
        // and then skipped.
        DebugTable* table = chunk.tag == ChunkTag("DBGI")   ? &g_debug.lines
                            : chunk.tag == ChunkTag("SCPT") ? &g_debug.sources
                            : chunk.tag == ChunkTag("INST") ? &g_debug.instances
                            : chunk.tag == ChunkTag("VARS") ? &g_debug.variables
                            : chunk.tag == ChunkTag("FUNS") ? &g_debug.functions
                                                            : nullptr;
        if (!table) return;
        GameDataView c{chunk.payload, chunk.length};
        uint32_t count = c.U32(0);
        // A table longer than its chunk keeps only the entries the chunk holds.
        uint32_t fits = (chunk.length - 4) / 4;
        // A chunk of 20 bytes has room for (20 - 4) / 4 = 4 entries, so a stored count of 10
        // becomes 4.
        table->count = count < fits ? count : fits;
        // The start is kept relative to the whole image, because the lookups view the image and
        // not the chunk. The 4 steps over the count word.
        table->at = chunk.offset + 4;
    });
    return true;
}

// Both id lists are sized to their tables first, so an entry with unreadable text keeps -1 and the
// indexes stay in line with DebugFile_Name.
void DebugFile_BindNames() {
    g_debug.variableIds.assign(g_debug.variables.count, -1);
    g_debug.functionIds.assign(g_debug.functions.count, -1);
    for (uint32_t i = 0; i < g_debug.variables.count; ++i)
        if (const char* name = TextThrough(g_debug.variables, static_cast<int>(i)))
            g_debug.variableIds[i] = Code_Variable_GetId(name);
    for (uint32_t i = 0; i < g_debug.functions.count; ++i) {
        int id = -1;
        const char* name = TextThrough(g_debug.functions, static_cast<int>(i));
        if (name && FindFunction(name, &id)) g_debug.functionIds[i] = id;
    }
}

int DebugFile_NameCount(bool functions) {
    return static_cast<int>((functions ? g_debug.functions : g_debug.variables).count);
}
const char* DebugFile_Name(bool functions, int index) {
    return TextThrough(functions ? g_debug.functions : g_debug.variables, index);
}
int DebugFile_NameId(bool functions, int index) {
    const std::vector<int>& ids = functions ? g_debug.functionIds : g_debug.variableIds;
    return index >= 0 && static_cast<size_t>(index) < ids.size() ? ids[static_cast<size_t>(index)] : -1;
}

const char* DebugFile_Source(int codeIndex) { return TextThrough(g_debug.sources, codeIndex); }
const char* DebugFile_InstanceSource(int index) { return TextThrough(g_debug.instances, index); }
int DebugFile_InstanceCount() { return static_cast<int>(g_debug.instances.count); }
bool DebugFile_Loaded() { return g_debug.image != nullptr; }

const uint32_t* DebugFile_LineTable(int codeIndex, uint32_t* wordCount) {
    *wordCount = 0;
    const DebugTable& t = g_debug.lines;
    if (!g_debug.image || codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= t.count) return nullptr;
    GameDataView file{g_debug.image, g_debug.size};
    uint32_t block = file.U32(t.at + 4 * codeIndex);
    if (!file.Has(block, 4)) return nullptr;
    uint32_t n = file.U32(block);
    // The count is widened before the multiplication: 0x40000000 words times 4 would wrap to 0 in
    // 32 bits and pass the check. The block must start at a multiple of 4 because its words are
    // handed out as uint32_t.
    if (!file.Has(block + 4, uint64_t(n) * 4) || block % 4 != 0) return nullptr;
    *wordCount = n;
    // The words are little-endian like the host.
    return reinterpret_cast<const uint32_t*>(g_debug.image + block + 4);
}

// True means only that an image is present. A missing source or line block shows as a null
// pointer, and on false the outputs are left untouched.
bool DebugFile_CodeLookup(int codeIndex, const char** source, uint8_t** words, size_t* available) {
    if (!g_debug.image) return false;
    *source = DebugFile_Source(codeIndex);
    uint32_t n = 0;
    // The table pointer lies just past the count word, so four bytes back is the start of the
    // block. A table of 3 words is reported as 16 bytes.
    const uint32_t* table = DebugFile_LineTable(codeIndex, &n);
    *words = table ? const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(table)) - 4 : nullptr;
    *available = table ? 4 + size_t(n) * 4 : 0;
    return true;
}

// The owned blocks go first, since resetting the structs forgets their pointers. Debug lookups
// then answer as they did before the first load, while the orientation hook stays set.
void SideFiles_Free() {
    MemoryManager::Free(g_debug.image);
    g_debug = DebugFile{};
    MemoryManager::Free(g_SideOptions.debugHost);
    g_SideOptions = SideOptions{};
    delete g_optionsFile;
    g_optionsFile = nullptr;
}
