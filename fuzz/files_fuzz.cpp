// libFuzzer entry for the readers of files and texts that come from outside the game file. The first
// byte picks the reader, the rest is its input:
//   0 text: the UTF-8 walkers (line splitting of draw_text, the string built-ins, typed text)
//   1 hiscore.dat   2 the achievement cache   3 a ds_map_secure_save file (key "fuzz")   4 d3d_model_load text
//   5 a skeleton atlas, a zero byte, then skeleton JSON   6 a zip archive for zip_unzip
//   7 a -playback recording   8 a command line   9 the debug-information side file
//   10 @-names: file names separated by zero bytes, made in a scratch folder and expanded into folders
//   11 options.ini beside the game file (orientations, debugger address, virtual buttons)
//   12 a text file read through file_text_* (reals, strings, line ends), from the save area and from
//      a string, and the same file read through file_bin_* (bytes, seeks inside and past its end)
// Every reader must answer bad input with its error, never a crash or a read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/entry.h"
#include "bindings/achievement_cache.h"
#include "bindings/service_routines.h"
#include "bindings/utf8.h"
#include "foundation/command_line.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "fuzz_support.h"
#include "graphics/text_layout.h"
#include "platform/skeleton/skeleton.h"
#include "render/d3d_model.h"
#include "runtime/high_score.h"
#include "runtime/input.h"
#include "runtime/input_record.h"
#include "runtime/side_files.h"
#include "runtime/virtual_buttons.h"

namespace {

volatile int g_sink;

// The bytes as a file of the save area; its full path.
std::string SaveFile(const char* name, const uint8_t* data, size_t size) {
    LoadSave_WriteSaveFile(name, data, static_cast<int>(size));
    char path[2048];
    LoadSave_MapWritePath(path, sizeof path, name);
    return path;
}

void Text(const uint8_t* data, size_t size) {
    // An exact block with a terminator: a walker that reads past the end is caught.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    const char* end = text.get() + size;
    // The decoder stays at a zero byte: the walk ends there, as the engine's walkers do.
    for (const char* p = text.get(); p < end && *p;) g_sink = static_cast<int>(Utf8DecodeChar(&p, end));
    g_sink = Utf8Length(text.get());
    TextLines lines;
    GR_Text_SplitLines(text.get(), -1, &lines);
    g_sink = static_cast<int>(lines.Count());
    IO_SetKeyboardString(text.get());
    std::string s(text.get());
    for (const char* name : {"string_length", "ord", "string_upper", "md5_string_utf8", "string_byte_length", "real", "string"}) {
        VMValue r = fuzz::Call(name, {fuzz::Str(s)});
        FreeValue(&r);
    }
    VMValue r = fuzz::Call("string_copy", {fuzz::Str(s), fuzz::Num(2), fuzz::Num(5)});
    FreeValue(&r);
    r = fuzz::Call("string_delete", {fuzz::Str(s), fuzz::Num(2), fuzz::Num(3)});
    FreeValue(&r);
    r = fuzz::Call("string_char_at", {fuzz::Str(s), fuzz::Num(3)});
    FreeValue(&r);
    g_sink = static_cast<int>(fuzz::Real("string_width", {fuzz::Str(s)}) + fuzz::Real("string_height", {fuzz::Str(s)}));
    r = fuzz::Call("string_replace_all", {fuzz::Str(s), fuzz::Str(s.substr(0, 2)), fuzz::Str("\xE2\x82")});
    FreeValue(&r);
    g_sink = static_cast<int>(fuzz::Real("string_pos", {fuzz::Str(s.substr(s.size() / 2)), fuzz::Str(s)}));
}

// The skeleton reader takes its files through a hook: here the two parts of the input, by file kind.
std::string g_atlasText, g_skeletonText;

bool ReadSkeletonPart(const char* path, std::string* out) {
    const std::string name = path;
    const bool atlas = name.ends_with(".atlas");
    if (!atlas && !name.ends_with(".json")) return false;
    *out = atlas ? g_atlasText : g_skeletonText;
    return true;
}

void Skeleton(const uint8_t* data, size_t size) {
    static const bool hooked = [] {
        skel::Hooks hooks;
        hooks.readFile = ReadSkeletonPart;
        skel::SetHooks(hooks);
        return true;
    }();
    static_cast<void>(hooked);
    const char* text = reinterpret_cast<const char*>(data);
    size_t atlasLength = strnlen(text, size);
    g_atlasText.assign(text, atlasLength);
    std::unique_ptr<skel::Atlas> atlas(skel::AtlasFromFile("fuzz/skeleton.atlas"));
    if (atlasLength >= size) return;
    g_skeletonText.assign(text + atlasLength + 1, size - atlasLength - 1);
    skel::JsonReader reader(atlas.get());
    std::unique_ptr<skel::SkeletonData> skeleton(reader.ReadFile("fuzz/skeleton.json"));
    g_sink = skeleton ? static_cast<int>(skeleton->bones.size()) : -1;
}

void DebugInformation(const uint8_t* data, size_t size) {
    auto* image = static_cast<uint8_t*>(QV_ALLOC(size ? size : 1, false));
    std::memcpy(image, data, size);
    DebugFile_Load(image, static_cast<uint32_t>(size));
    g_sink = DebugFile_Loaded();
    for (int i = 0; i < 64; ++i) {
        if (const char* text = DebugFile_Source(i)) g_sink = static_cast<int>(std::strlen(text));
        uint32_t words = 0;
        if (const uint32_t* lines = DebugFile_LineTable(i, &words))
            for (uint32_t k = 0; k < words; ++k) g_sink = static_cast<int>(lines[k]);
    }
    for (int i = 0; i < DebugFile_InstanceCount() && i < 64; ++i)
        if (const char* text = DebugFile_InstanceSource(i)) g_sink = static_cast<int>(std::strlen(text));
    // The debugger names variables and functions through these tables, and finds code through the lookup.
    DebugFile_BindNames();
    for (bool functions : {false, true})
        for (int i = 0; i < DebugFile_NameCount(functions) && i < 64; ++i) {
            if (const char* name = DebugFile_Name(functions, i)) g_sink = static_cast<int>(std::strlen(name));
            g_sink = DebugFile_NameId(functions, i);
        }
    for (int i = 0; i < 64; ++i) {
        const char* source = nullptr;
        uint8_t* words = nullptr;
        size_t available = 0;
        if (DebugFile_CodeLookup(i, &source, &words, &available) && words && available >= 4)
            g_sink = words[available - 1];
    }
    SideFiles_Free();
}

void AtNames(const uint8_t* data, size_t size) {
    const char* home = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path folder = std::filesystem::path(home ? home : "/tmp") / "at_names";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size;) {
        size_t n = strnlen(text + at, size - at);
        // A name of one folder entry: no separator, within the file system's limit.
        std::string name(text + at, std::min<size_t>(n, 255));
        for (char& c : name)
            if (c == '/') c = '_';
        at += n + 1;
        if (name.empty() || name == "." || name == "..") continue;
        if (std::FILE* f = std::fopen((folder / name).c_str(), "wb")) std::fclose(f);
    }
    g_sink = ExpandAtFileNamesIn(folder.string());
    std::filesystem::remove_all(folder, ignored);
}

// The options file is read when the game starts; what it sets is put back for the next input.
void Options(const uint8_t* data, size_t size) {
    const std::string path = SaveFile("options.ini", data, size);
    const CommandLineOptions kept = g_CommandLine;
    SideFiles_Load((path.substr(0, path.rfind('/')) + "/data.win").c_str());
    g_CommandLine.debugMode = kept.debugMode;
    g_CommandLine.debugOverlayFlags = kept.debugOverlayFlags;
    g_CommandLine.trace = kept.trace;
    VirtualButton_RemoveAll();
    SideFiles_Free();
}

// Reads an open text file to its end as a game does, every reader in turn, then closes it.
void TextFile(double file) {
    if (file < 0) return;
    const VMValue f = fuzz::Num(file);
    for (int step = 0; step < 4096 && fuzz::Real("file_text_eof", {f}) == 0; ++step) {
        switch (step % 4) {
        case 0: g_sink = fuzz::Real("file_text_read_real", {f}) > 0; break;
        case 1: {
            VMValue text = fuzz::Call("file_text_read_string", {f});
            FreeValue(&text);
            break;
        }
        case 2: g_sink = static_cast<int>(fuzz::Real("file_text_eoln", {f})); break;
        default: {
            VMValue rest = fuzz::Call("file_text_readln", {f});
            FreeValue(&rest);
            break;
        }
        }
    }
    fuzz::Real("file_text_close", {f});
}

// Reads an open binary file byte by byte, then around seeks inside, at and past its end.
void BinaryFile(double file) {
    if (file < 0) return;
    const VMValue f = fuzz::Num(file);
    const double size = fuzz::Real("file_bin_size", {f});
    for (int i = 0; i < 4096 && i < size; ++i) g_sink = static_cast<int>(fuzz::Real("file_bin_read_byte", {f}));
    for (double at : {size / 2, size, size + 5, -1.0}) {
        fuzz::Real("file_bin_seek", {f, fuzz::Num(at)});
        g_sink = static_cast<int>(fuzz::Real("file_bin_read_byte", {f}) + fuzz::Real("file_bin_position", {f}));
    }
    fuzz::Real("file_bin_close", {f});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    // Secure saves are bound to a key: a fixed one, so that kept inputs load on any machine.
    static const bool prepared = (fuzz::Prepare(), SecureSave_SetKey("fuzz"), true);
    static_cast<void>(prepared);
    uint8_t which = data[0];
    ++data;
    --size;
    switch (which % 13) {
    case 0:
        Text(data, size);
        break;
    case 1:
        // As the start reads it from the save area, then every row as the table built-ins give it.
        SaveFile("hiscore.dat", data, size);
        HighScore_LoadFile();
        for (int row = 1; row <= kHighScoreRows; ++row) {
            const char* name = HighScore_GetName(row);
            g_sink = HighScore_GetValue(row) + (name ? static_cast<int>(std::strlen(name)) : 0);
        }
        HighScore_Clear();
        break;
    case 2:
        SaveFile(kAchievementCacheFile, data, size);
        AchievementCache_Load();
        g_sink = static_cast<int>(AchievementCache_Entries().size());
        AchievementCache_Reset();
        break;
    case 3: {
        SaveFile("fuzz.dat", data, size);
        double map = fuzz::Real("ds_map_secure_load", {fuzz::Str("fuzz.dat")});
        if (map >= 0) g_sink = static_cast<int>(fuzz::Real("ds_map_destroy", {fuzz::Num(map)}));
        break;
    }
    case 4: {
        int model = D3D_ModelCreate();
        g_sink = D3D_ModelFromText(model, reinterpret_cast<const char*>(data), size);
        g_sink = static_cast<int>(D3D_ModelToText(model).size());
        D3D_ModelDestroy(model);
        break;
    }
    case 5:
        Skeleton(data, size);
        break;
    case 6: {
        SaveFile("fuzz.zip", data, size);
        g_sink = static_cast<int>(fuzz::Real("zip_unzip", {fuzz::Str("fuzz.zip"), fuzz::Str("unzipped/")}));
        break;
    }
    case 7: {
        std::string path = SaveFile("fuzz.rec", data, size);
        InputRecord_Open(path.c_str(), true);
        // Every whole record, the cut one and one step past the end (where the input stays as it was).
        const size_t steps = size / kInputRecordSize + 2;
        for (size_t step = 0; step < steps && InputRecord_Playing() && IO_ReadPlaybackStep(); ++step) {
        }
        InputRecord_Close();
        break;
    }
    case 8: {
        std::string line(reinterpret_cast<const char*>(data), size);
        ParseCommandLine(line.c_str());
        for (int i = 0; i < Parameter_Count(); ++i) g_sink = static_cast<int>(std::strlen(Parameter_String(i)));
        CommandLine_Clear();
        g_CommandLine.errorDisplay = 0; // as fuzz::Prepare left it: a report is a console line, not a dialog
        // The same bytes as the arguments of a start, split at zero bytes.
        std::vector<char*> argv;
        for (size_t at = 0; at < line.size(); at += std::strlen(&line[at]) + 1) argv.push_back(&line[at]);
        CommandLine_SetFromArguments(static_cast<int>(argv.size()), argv.data());
        break;
    }
    case 9:
        DebugInformation(data, size);
        break;
    case 10:
        AtNames(data, size);
        break;
    case 11:
        Options(data, size);
        break;
    case 12:
        SaveFile("fuzz.txt", data, size);
        TextFile(fuzz::Real("file_text_open_read", {fuzz::Str("fuzz.txt")}));
        TextFile(fuzz::Real("file_text_open_from_string",
                            {fuzz::Str(std::string(reinterpret_cast<const char*>(data), size))}));
        BinaryFile(fuzz::Real("file_bin_open", {fuzz::Str("fuzz.txt"), fuzz::Num(0)}));
        break;
    }
    return 0;
}
