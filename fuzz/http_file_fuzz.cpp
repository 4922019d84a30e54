// libFuzzer entry for http_get_file: the body of what the server answers written to a file of the save
// area. The input's first byte n is the length of the file name that follows it (the game's second
// argument; none: "download.bin"), the rest is the answer of the loopback listener (http_listener.h).
// A download that says it was written must name a regular file inside the save area: a name that leads
// out of it is refused, never written. The save area is emptied after each input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "data/ds_pool.h"
#include "foundation/load_save.h"
#include "foundation/process.h"
#include "http_listener.h"
#include "platform/os_process.h"
#include "runtime/run_state.h"

namespace {

std::string g_saveFolder;

std::string FindText(int map, const char* key) {
    VMValue v = fuzz::Call("ds_map_find_value", {fuzz::Num(map), fuzz::Str(key)});
    std::string text = v.kind == VALUE_STRING && v.str ? v.str : "";
    FreeValue(&v);
    return text;
}

// The asynchronous event of a delivered download.
void Delivered(int eventNumber) {
    if (eventNumber != 62 || g_Run.asyncLoad < 0) return;
    const double status = fuzz::Real("ds_map_find_value", {fuzz::Num(g_Run.asyncLoad), fuzz::Str("status")});
    if (status != 0) return;
    const std::string path = FindText(g_Run.asyncLoad, "result");
    // Names match folders of the area without regard to case, as the file functions read them back: an
    // answer that comes late (a request of an earlier input) lands in a folder of this input's name.
    const std::filesystem::path normal = std::filesystem::path(LoadSave_ResolveCase(path)).lexically_normal();
    std::error_code error;
    if (normal.string().rfind(g_saveFolder, 0) != 0 || !std::filesystem::is_regular_file(normal, error)) {
        std::fprintf(stderr, "http_get_file said it wrote %s, not a file of the save area %s\n", path.c_str(),
                     g_saveFolder.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool named = [] {
        Process_SetProjectName("Downloads");
        const char* folder = GetSaveFolder();
        g_saveFolder = folder ? folder : "";
        return !g_saveFolder.empty();
    }();
    const fuzz::Listener* listener = fuzz::HttpListener(Delivered);
    if (!named || !listener || size < 1 || size > (1u << 16)) return 0;
    const size_t nameLength = std::min<size_t>(data[0], size - 1);
    std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
    if (name.empty()) name = "download.bin";
    const double id = fuzz::Real("http_get_file", {fuzz::Str(listener->url), fuzz::Str(name)});
    if (id >= 0) fuzz::AnswerHttp(*listener, data + 1 + nameLength, size - 1 - nameLength);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(g_saveFolder, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    DsPools_FreeAll();
    return 0;
}
