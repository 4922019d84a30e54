// Every writer of the save area replaces its file whole or not at all: with the disk full part-way
// through (a write hook that stops after some bytes) or the area read-only (an open hook that
// refuses), the previous file stays byte for byte, no temporary file is left beside it, and a console
// line says the file was kept (the PNG writer answers false instead, as it always did, and file_copy
// answers -1). Without a fault each writer does replace the file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "../foundation/save_area_fixture.h"
#include "bindings/achievement_cache.h"
#include "bindings/file_routines.h"
#include "builtin_call.h"
#include "foundation/file_write.h"
#include "render/png_write.h"
#include "runtime/high_score.h"
#include "services/profiler.h"

namespace {

constexpr const char* kOld = "the previous file, which must survive\n";
constexpr const char* kKept = "the previous file is kept";

size_t g_budget = 0; // bytes the "disk" still takes

ssize_t WriteUntilFull(int fd, const void* bytes, size_t count) {
    if (g_budget == 0) {
        errno = ENOSPC;
        return -1;
    }
    size_t n = count < g_budget ? count : g_budget;
    g_budget -= n;
    return ::write(fd, bytes, n);
}

int RefuseOpen(const char*, int, mode_t) {
    errno = EROFS;
    return -1;
}

class SaveWriters : public BuiltinCall {
public:
    // A call whose printed lines are kept in `said`, and one answering a real.
    void Do(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        FreeValue(&r);
        said += printed;
    }
    double Get(const char* name, std::vector<Arg> args = {}) {
        double d = Real(name, std::move(args));
        said += printed;
        return d;
    }
    std::string said;

protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        mkdir((area.root() + "/data").c_str(), 0755);
        mkdir(area.save().c_str(), 0755);
    }
    void TearDown() override {
        File_SetWriteHooks({});
        CloseAllFiles();
        Ini_Discard();
        BuiltinCall::TearDown();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(area.save().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    SaveAreaFixture area;
};

TEST_F(SaveWriters, KeepThePreviousFileWhenTheDiskIsFullOrReadOnly) {
    struct Writer {
        const char* file;
        std::function<void(SaveWriters&)> write;
        const char* failure = kKept; // how the failure shows
    };
    const uint8_t pixels[4 * 4 * 4] = {255, 0, 0, 255};
    std::vector<Writer> writers = {
        {"save.dat", [](SaveWriters& t) { t.Do("game_save", {"save.dat"}); }},
        {"cfg.ini",
         [](SaveWriters& t) {
             t.Do("ini_open", {"cfg.ini"});
             t.Do("ini_write_real", {"section", "key", 42});
             t.Do("ini_close");
         }},
        {"text.txt",
         [](SaveWriters& t) {
             double h = t.Get("file_text_open_write", {"text.txt"});
             t.Do("file_text_write_string", {h, "a new text that is longer than a few bytes"});
             t.Do("file_text_close", {h});
         }},
        {"text.txt",
         [](SaveWriters& t) {
             double h = t.Get("file_text_open_append", {"text.txt"});
             t.Do("file_text_write_string", {h, "appended"});
             t.Do("file_text_close", {h});
         }},
        {"bytes.bin",
         [](SaveWriters& t) {
             double h = t.Get("file_bin_open", {"bytes.bin", 1});
             for (int i = 0; i < 64; i++) t.Do("file_bin_write_byte", {h, i});
             t.Do("file_bin_close", {h});
         }},
        {"bytes.bin",
         [](SaveWriters& t) {
             double h = t.Get("file_bin_open", {"bytes.bin", 2}); // update in place
             t.Do("file_bin_write_byte", {h, 'X'});
             t.Do("file_bin_close", {h});
         }},
        {"buffer.bin",
         [](SaveWriters& t) {
             double b = t.Get("buffer_create", {16, 1, 1});
             for (int i = 0; i < 64; i++) t.Do("buffer_write", {b, 1, 'B'});
             t.Do("buffer_save", {b, "buffer.bin"});
             t.Do("buffer_delete", {b});
         }},
        {"map.dat",
         [](SaveWriters& t) {
             double m = t.Get("ds_map_create");
             t.Do("ds_map_add", {m, "key", "value"});
             t.Do("ds_map_secure_save", {m, "map.dat"});
             t.Do("ds_map_destroy", {m});
         }},
        {"hiscore.dat",
         [](SaveWriters& t) {
             t.said += CaptureStdout([] {
                 HighScore_Add("someone", 1000);
                 HighScore_SaveIfChanged();
             });
         }},
        {kAchievementCacheFile,
         [](SaveWriters& t) {
             t.said += CaptureStdout([] { AchievementCache_Add(1, "an achievement", 100); });
             AchievementCache_Reset();
         }},
        {"copy.txt",
         [this](SaveWriters& t) {
             WriteFileText(area.game() + "/source.txt", "the file copied over the previous one\n");
             if (t.Get("file_copy", {"source.txt", "copy.txt"}) == -1) t.said += "answered -1";
         },
         "answered -1"},
        {"profile.txt",
         [](SaveWriters& t) {
             t.said += CaptureStdout([] {
                 Profiler_Init("profile.txt", 0);
                 Profiler_Dump();
             });
             Profiler_Shutdown();
         }},
        {"shot.png",
         [&pixels](SaveWriters& t) {
             // screen_save and surface_save answer the writer's false.
             if (!write_png_file("shot.png", pixels, 4, 4)) t.said += "false";
         },
         "false"},
    };
    struct Fault {
        const char* name;
        FileWriteHooks hooks;
        size_t budget;
    } faults[] = {
        {"none", {}, 0},
        {"full at once", {nullptr, WriteUntilFull}, 0},
        {"full after 5 bytes", {nullptr, WriteUntilFull}, 5},
        {"read-only", {RefuseOpen, nullptr}, 0},
    };
    for (const Writer& w : writers) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(w.file) + ", disk " + f.name);
            std::string path = area.save() + w.file;
            WriteFileText(path, kOld);
            said.clear();
            g_budget = f.budget;
            File_SetWriteHooks(f.hooks);
            w.write(*this);
            File_SetWriteHooks({});
            std::string now = ReadFileText(path);
            if (f.hooks.open || f.hooks.write) {
                EXPECT_EQ(now, kOld);
                EXPECT_NE(said.find(w.failure), std::string::npos) << said;
            } else {
                EXPECT_NE(now, kOld) << "the writer did not write " << w.file;
            }
            EXPECT_EQ(Names(), std::vector<std::string>{w.file}) << "a temporary file was left";
            unlink(path.c_str());
        }
    }
}

} // namespace
