// libFuzzer entry for the readers of files and texts that come from outside the game file. The first
// byte picks the reader, the rest is its input:
//   0 text: the UTF-8 walkers (line splitting of draw_text, the string built-ins, typed text)
//   1 hiscore.dat   2 the achievement cache   3 a ds_map_secure_save file   4 d3d_model_load text
//   5 a skeleton atlas, a zero byte, then skeleton JSON   6 a zip archive for zip_unzip
//   7 a -playback recording   8 a command line
// Every reader must answer bad input with its error, never a crash or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bindings/achievement_cache.h"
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
    for (const char* p = text.get(); p < end;) g_sink = Utf8Decode(&p, end, 4);
    g_sink = Utf8Length(text.get());
    TextLines lines;
    GR_Text_SplitLines(text.get(), -1, &lines);
    g_sink = static_cast<int>(lines.Count());
    IO_SetKeyboardString(text.get());
    std::string s(text.get());
    for (const char* name : {"string_length", "ord", "string_upper", "md5_string_utf8", "string_byte_length"}) {
        VMValue r = fuzz::Call(name, {fuzz::Str(s)});
        FreeValue(&r);
    }
    VMValue r = fuzz::Call("string_copy", {fuzz::Str(s), fuzz::Num(2), fuzz::Num(5)});
    FreeValue(&r);
    r = fuzz::Call("string_replace_all", {fuzz::Str(s), fuzz::Str(s.substr(0, 2)), fuzz::Str("\xE2\x82")});
    FreeValue(&r);
    g_sink = static_cast<int>(fuzz::Real("string_pos", {fuzz::Str(s.substr(s.size() / 2)), fuzz::Str(s)}));
}

void Skeleton(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t atlasLength = strnlen(text, size);
    std::unique_ptr<skel::Atlas> atlas(skel::AtlasFromText(text, static_cast<int>(atlasLength), ""));
    if (atlasLength >= size) return;
    std::string json(text + atlasLength + 1, size - atlasLength - 1);
    skel::JsonReader reader(atlas.get());
    std::unique_ptr<skel::SkeletonData> skeleton(reader.ReadData(json.c_str()));
    g_sink = skeleton ? static_cast<int>(skeleton->bones.size()) : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    static_cast<void>(fuzz::Prepare());
    uint8_t which = data[0];
    ++data;
    --size;
    switch (which % 9) {
    case 0:
        Text(data, size);
        break;
    case 1:
        g_sink = HighScore_Load(data, size);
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
        for (int step = 0; step < 4096 && InputRecord_Playing() && IO_ReadPlaybackStep(); ++step) {
        }
        InputRecord_Close();
        break;
    }
    case 8: {
        std::string line(reinterpret_cast<const char*>(data), size);
        ParseCommandLine(line.c_str());
        for (int i = 0; i < Parameter_Count(); ++i) g_sink = static_cast<int>(std::strlen(Parameter_String(i)));
        CommandLine_Clear();
        break;
    }
    }
    return 0;
}
