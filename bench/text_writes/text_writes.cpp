// Text saves written line by line: file_text_open_write, then file_text_write_string and
// file_text_writeln for every line, then file_text_close (the commit: a sync and a rename), against a
// plain buffered writer (stdio) of the same bytes, with and without a sync at its end. 20,000 and
// 1,000,000 lines; the best of three runs each, wall-clock time (the disk's time counts). The files go
// to $QV_BENCH_DIR (default: a new folder under $TMPDIR), so a USB stick can be measured too.
// bench/text_writes/run runs it; on demand only.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bindings/registry.h"
#include "foundation/command_line.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "platform/os_process.h"
#include "script/builtins.h"

namespace {

constexpr const char kLine[] = "a line of the save, 34 characters";

int Id(const char* name) {
    int id = -1;
    if (!FindFunction(name, &id)) {
        std::fprintf(stderr, "no built-in %s\n", name);
        std::exit(2);
    }
    return id;
}

// As the machine calls a built-in: the arguments are the callee's to read and are released after.
VMValue Call(int id, std::initializer_list<VMValue> args) {
    VMValue result = MakeReal(0);
    std::vector<VMValue> values(args);
    Builtin_Row(id)->fn(result, nullptr, nullptr, static_cast<int>(values.size()), values.data());
    for (VMValue& v : values) FreeValue(&v);
    return result;
}

void EngineWrites(int lines) {
    static const int open = Id("file_text_open_write"), write = Id("file_text_write_string"),
                     writeln = Id("file_text_writeln"), close = Id("file_text_close");
    VMValue h = Call(open, {MakeString("lines.txt")});
    for (int i = 0; i < lines; ++i) {
        Call(write, {h, MakeString(kLine)});
        Call(writeln, {h});
    }
    Call(close, {h});
}

void StdioWrites(const std::string& path, int lines, bool sync) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (int i = 0; i < lines; ++i) {
        std::fputs(kLine, f);
        std::fputs("\r\n", f);
    }
    std::fflush(f);
    if (sync) fsync(fileno(f));
    std::fclose(f);
}

double BestSeconds(const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main() {
    std::string dir;
    if (const char* given = std::getenv("QV_BENCH_DIR"); given && *given) {
        dir = given;
    } else {
        std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qv_text_XXXXXX";
        if (!mkdtemp(pattern.data())) return 2;
        dir = pattern;
    }
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    g_GamePath = QV_STRDUP((dir + "/data.win").c_str());
    Process_SetProjectName("TextBench");
    LoadSave_SetWorkingDirectory(dir.c_str());
    std::freopen("/dev/null", "w", stdout); // the engine's console
    InitQVLFunctions();
    std::filesystem::create_directories(dir + "/TextBench");
    const std::string peer = dir + "/TextBench/peer.txt";
    for (int lines : {20000, 1000000}) {
        double engine = BestSeconds([&] { EngineWrites(lines); });
        double plain = BestSeconds([&] { StdioWrites(peer, lines, false); });
        double synced = BestSeconds([&] { StdioWrites(peer, lines, true); });
        const auto size = std::filesystem::file_size(dir + "/TextBench/lines.txt");
        if (size != std::filesystem::file_size(peer)) {
            std::fprintf(stderr, "the engine wrote %zu bytes, stdio %zu\n", static_cast<size_t>(size),
                         static_cast<size_t>(std::filesystem::file_size(peer)));
            return 1;
        }
        std::fprintf(stderr, "%9d lines (%6.1f MB): engine %8.2f ms  stdio %8.2f ms (ratio %5.2f)  stdio+fsync %8.2f ms "
                    "(ratio %5.2f)\n",
                    lines, static_cast<double>(size) / 1e6, engine * 1e3, plain * 1e3, engine / plain,
                    synced * 1e3, engine / synced);
    }
    if (!std::getenv("QV_BENCH_DIR")) std::filesystem::remove_all(dir);
    return 0;
}
