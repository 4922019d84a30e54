// Every writer of the save area replaces its file whole or not at all: with the disk full part-way
// through (a write hook that stops after some bytes, or leaves room for a small file only), the area
// read-only (an open hook that refuses), or the sync or the rename failing, the previous file stays
// byte for byte, no temporary file is left beside it, and a console line says the file was kept (the
// PNG writer answers false instead, as it always did, and file_copy answers -1). Without a fault each
// writer does replace the file; a failed folder sync after the rename is reported too. A file appended
// to grows in place instead: a write that fails is taken back, so the previous file stays there too.
// The same table runs on a real small tmpfs where the machine lets a test mount one, and on disks that
// refuse a backslash in a name (FAT, exFAT, NTFS with Windows' rules), where every writer saves.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
#include "services/async_pump.h"
#include "services/buffer_async.h"
#include "services/profiler.h"

namespace {

constexpr const char* kOld = "the previous file, which must survive\n";
constexpr const char* kKept = "the previous file is kept";
constexpr const char* kKeptAsBefore = "it is kept as it was before";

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

// A disk with room for g_room bytes: one file being written may grow to that size. A copy that fails
// there is removed, so a smaller file written next still fits.
size_t g_room = 0;
ssize_t WriteWithRoom(int fd, const void* bytes, size_t count) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || static_cast<size_t>(at) >= g_room) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, bytes, std::min(count, g_room - static_cast<size_t>(at)));
}

int RefuseOpen(const char*, int, mode_t) {
    errno = EROFS;
    return -1;
}

bool IsFolder(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
int FailFileSync(int fd) {
    if (IsFolder(fd)) return fsync(fd);
    errno = EIO;
    return -1;
}
int FailFolderSync(int fd) {
    if (!IsFolder(fd)) return fsync(fd);
    errno = EIO;
    return -1;
}
int FailRename(const char*, const char*) {
    errno = EIO;
    return -1;
}

constexpr const char* kNotSafe = "may not survive a power cut";

// A disk that refuses some characters in a name, as FAT, exFAT and ntfs-3g with windows_names do: a
// backslash, and what else the row names, answered with EINVAL (or, some do, with ENOENT).
const char* g_refusedCharacters = "\\";
int g_refusal = EINVAL;
int RefuseSomeNames(const char* path, int flags, mode_t mode) {
    const char* name = std::strrchr(path, '/');
    if (std::strpbrk(name ? name + 1 : path, g_refusedCharacters)) {
        errno = g_refusal;
        return -1;
    }
    return ::open(path, flags, mode);
}

// A disk whose every call answers EINTR (up to a bound, then it writes, so that a writer that retries
// for ever shows as one that wrote instead of hanging the test).
int g_interrupted = 0;
constexpr int kInterruptedForEver = 100000;
ssize_t InterruptedWrite(int fd, const void* bytes, size_t count) {
    if (++g_interrupted < kInterruptedForEver) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, bytes, count);
}
ssize_t InterruptedRead(int fd, void* bytes, size_t count) {
    if (++g_interrupted < kInterruptedForEver) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, bytes, count);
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
    struct Writer {
        const char* file;
        std::function<void(SaveWriters&)> write;
        const char* failure = kKept; // how the failure shows
        bool big = false;            // needs more than a page of room: a copy of the old file, a game save,
                                     // an INI file
        bool inPlace = false;        // appends to the old file instead of replacing it
    };
    std::vector<Writer> Writers();
    // Runs the writer over a file holding old (then runs ready); "" when the outcome is as expected,
    // else what went wrong.
    enum Outcome { kReplaced, kOldKept, kReplacedButReported };
    std::string Check(const Writer& w, const std::string& old, Outcome outcome,
                      const std::function<void()>& ready = nullptr);

    // The files of the save area (those in its folders too), but for hidden ones; temporary files are
    // hidden in their new spelling, so every dot name counts.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        std::function<void(const std::string&)> in = [&](const std::string& folder) {
            if (DIR* d = opendir((area.save() + folder).c_str())) {
                while (dirent* e = readdir(d)) {
                    std::string name = e->d_name;
                    if (name == "." || name == ".." || name == ".filler") continue;
                    struct stat st {};
                    if (lstat((area.save() + folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                        in(folder + name + "/");
                    else
                        names.push_back(folder + name);
                }
                closedir(d);
            }
        };
        in("");
        return names;
    }
    SaveAreaFixture area;
};

std::vector<SaveWriters::Writer> SaveWriters::Writers() {
    static const uint8_t pixels[4 * 4 * 4] = {255, 0, 0, 255};
    return {
        {"save.dat", [](SaveWriters& t) { t.Do("game_save", {"save.dat"}); }, kKept, true},
        // An INI file keeps the old text and adds to it: as big as the old file.
        {"cfg.ini",
         [](SaveWriters& t) {
             t.Do("ini_open", {"cfg.ini"});
             t.Do("ini_write_real", {"section", "key", 42});
             t.Do("ini_close");
         },
         kKept, true},
        {"text.txt",
         [](SaveWriters& t) {
             double h = t.Get("file_text_open_write", {"text.txt"});
             t.Do("file_text_write_string", {h, "a new text that is longer than a few bytes"});
             t.Do("file_text_close", {h});
         }},
        // Appending grows the file in place: a write that fails is taken back. The text is longer than
        // the room left in the old file's last page of a real disk, so a full one refuses it.
        {"text.txt",
         [](SaveWriters& t) {
             double h = t.Get("file_text_open_append", {"text.txt"});
             t.Do("file_text_write_string", {h, std::string(1000, 'a')});
             t.Do("file_text_close", {h});
         },
         kKeptAsBefore, false, true},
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
         },
         kKept, true},
        // Rewriting empties the copy, not the file: nothing reaches the disk before the close.
        {"bytes.bin",
         [](SaveWriters& t) {
             double h = t.Get("file_bin_open", {"bytes.bin", 1});
             t.Do("file_bin_rewrite", {h});
             for (int i = 0; i < 64; i++) t.Do("file_bin_write_byte", {h, i});
             t.Do("file_bin_close", {h});
         }},
        {"bytes.bin",
         [](SaveWriters& t) {
             double h = t.Get("file_bin_open", {"bytes.bin", 2});
             t.Do("file_bin_write_byte", {h, 'X'});
             t.Do("file_bin_rewrite", {h});
             for (int i = 0; i < 64; i++) t.Do("file_bin_write_byte", {h, i});
             t.Do("file_bin_close", {h});
         },
         kKept, true},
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
        // A JSON text written as a text file.
        {"save.json",
         [](SaveWriters& t) {
             double m = t.Get("ds_map_create");
             t.Do("ds_map_add", {m, "best", 101});
             VMValue json = CallBuiltin("json_encode", {m});
             double h = t.Get("file_text_open_write", {"save.json"});
             t.Do("file_text_write_string", {h, json.str ? json.str : ""});
             t.Do("file_text_close", {h});
             FreeValue(&json);
             t.Do("ds_map_destroy", {m});
         }},
        // Written when the asynchronous requests are polled, into the folder of its group.
        {"default/async.bin",
         [](SaveWriters& t) {
             double b = t.Get("buffer_create", {16, 1, 1});
             for (int i = 0; i < 64; i++) t.Do("buffer_write", {b, 1, 'A'});
             t.Do("buffer_save_async", {b, "async.bin", 0, 64});
             t.said += CaptureStdout([] { Run_AsyncEvents(); });
             t.Do("buffer_delete", {b});
         }},
        {"hiscore.dat",
         [](SaveWriters& t) {
             t.said += CaptureStdout([] {
                 HighScore_Clear(); // a table full of 1000s would take no more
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
         [](SaveWriters& t) {
             // screen_save and surface_save answer the writer's false.
             if (!write_png_file("shot.png", pixels, 4, 4)) t.said += "false";
         },
         "false"},
    };
}

std::string SaveWriters::Check(const Writer& w, const std::string& old, Outcome outcome,
                               const std::function<void()>& ready) {
    std::string path = area.save() + w.file;
    mkdir((area.save() + "default").c_str(), 0755);
    WriteFileText(path, old);
    if (ready) ready();
    said.clear();
    w.write(*this);
    std::string now = ReadFileText(path), wrong;
    const char* report =
        outcome == kReplacedButReported && (w.failure == std::string(kKept) || w.inPlace) ? kNotSafe : w.failure;
    if (outcome == kOldKept && now != old)
        wrong += "the previous file was not kept (" + std::to_string(now.size()) + " bytes); ";
    if (outcome != kOldKept && now == old) wrong += "the writer did not write; ";
    if ((outcome != kReplaced) != (said.find(report) != std::string::npos))
        wrong += outcome == kReplaced ? "a failure was reported; " : "the failure was not reported; ";
    if (Names() != std::vector<std::string>{w.file}) wrong += "a temporary file was left; ";
    unlink(path.c_str());
    return wrong.empty() ? wrong : wrong + "said: " + said;
}

TEST_F(SaveWriters, KeepThePreviousFileWhenTheDiskIsFullOrReadOnly) {
    // inPlace: the outcome for a file appended to in place, which is neither renamed nor replaced.
    struct Fault {
        const char* name;
        FileWriteHooks hooks;
        size_t budget, room;
        Outcome outcome, inPlace;
    } faults[] = {
        {"none", {}, 0, 0, kReplaced, kReplaced},
        {"full at once", {nullptr, WriteUntilFull}, 0, 0, kOldKept, kOldKept},
        {"full after 5 bytes", {nullptr, WriteUntilFull}, 5, 0, kOldKept, kOldKept},
        {"with room for 16 bytes", {nullptr, WriteWithRoom}, 0, 16, kOldKept, kOldKept},
        {"read-only", {RefuseOpen, nullptr}, 0, 0, kOldKept, kOldKept},
        {"failing to sync the file", {nullptr, nullptr, FailFileSync}, 0, 0, kOldKept, kReplacedButReported},
        {"failing to rename", {nullptr, nullptr, nullptr, FailRename}, 0, 0, kOldKept, kReplaced},
        {"failing to sync the folder", {nullptr, nullptr, FailFolderSync}, 0, 0, kReplacedButReported, kReplaced},
        // Every write and every read of the old file answers EINTR: the writer gives up, as on a full disk.
        {"interrupted for ever", {nullptr, InterruptedWrite, nullptr, nullptr, InterruptedRead}, 0, 0, kOldKept,
         kOldKept},
    };
    for (const Writer& w : Writers()) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(w.file) + ", disk " + f.name);
            g_budget = f.budget;
            g_room = f.room;
            g_interrupted = 0;
            File_SetWriteHooks(f.hooks);
            std::string wrong = Check(w, kOld, w.inPlace ? f.inPlace : f.outcome);
            File_SetWriteHooks({});
            EXPECT_EQ(wrong, "");
        }
    }
}

// FAT, exFAT and NTFS (ntfs-3g with windows_names) refuse a backslash in a name, some with EINVAL and
// some with ENOENT: every writer still saves there. When the disk refuses the temporary file's own
// name as well, the line names that refusal, not a missing folder.
TEST_F(SaveWriters, SaveOnDisksThatRefuseABackslashInAName) {
    File_SetWriteHooks({RefuseSomeNames});
    for (int refusal : {EINVAL, ENOENT}) {
        g_refusal = refusal;
        for (const Writer& w : Writers()) {
            SCOPED_TRACE(std::string(w.file) + ", " + std::strerror(refusal));
            g_refusedCharacters = "\\";
            EXPECT_EQ(Check(w, kOld, kReplaced), "");
            g_refusedCharacters = "\\~";
            std::string wrong = Check(w, kOld, kOldKept);
            if (w.inPlace) continue; // the file itself opens: the append is written
            EXPECT_EQ(wrong, "");
            // (The PNG writer and file_copy answer as they always did.)
            if (w.failure == std::string(kKept)) {
                EXPECT_NE(said.find("the file system refused the name \".qvpart~"), std::string::npos) << said;
            }
        }
    }
    g_refusedCharacters = "\\";
    File_SetWriteHooks({});
}

// Updating (mode 2) starts a new empty file only where there is none; a file that cannot be copied
// for updating is left alone and the open answers -1.
TEST_F(SaveWriters, UpdatingStartsEmptyOnlyWhereNoFileIs) {
    std::string path = area.save() + "save.bin";
    const struct {
        const char* name;
        bool exists;
        FileWriteHooks hooks;
        bool opens;
    } cases[] = {
        {"missing", false, {}, true},
        {"missing, read-only area", false, {RefuseOpen, nullptr}, false},
        {"there, copy cut short", true, {nullptr, WriteWithRoom}, false},
        {"there, read-only area", true, {RefuseOpen, nullptr}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) WriteFileText(path, kOld);
        g_room = 16;
        File_SetWriteHooks(c.hooks);
        double h = Get("file_bin_open", {"save.bin", 2});
        EXPECT_EQ(h >= 1, c.opens) << said;
        if (h >= 1) {
            EXPECT_EQ(Get("file_bin_size", {h}), 0);
            Do("file_bin_close", {h});
        } else {
            EXPECT_TRUE(Reported("Error opening binary file save.bin")) << said;
        }
        File_SetWriteHooks({});
        if (c.exists) {
            EXPECT_EQ(ReadFileText(path), kOld);
        }
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.exists || c.opens);
        unlink(path.c_str());
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
    // A folder of that name stays a folder.
    mkdir(path.c_str(), 0755);
    EXPECT_EQ(Get("file_bin_open", {"save.bin", 2}), -1);
    struct stat st {};
    EXPECT_TRUE(stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// ---- a real full disk ------------------------------------------------------------------------------

// Runs body in a child process with a tmpfs of `bytes` mounted on folder in a mount namespace of its
// own (a user namespace too where the test is not root), so the machine's mounts never change.
// Answers what body answered, or, with mounted false, why no tmpfs could be had.
struct TmpfsRun {
    bool mounted = false;
    std::string answer;
};
TmpfsRun OnSmallTmpfs(const std::string& folder, size_t bytes, const std::function<std::string()>& body,
                      unsigned long flags = 0) {
    int fds[2];
    if (pipe(fds) != 0) return {false, "no pipe"};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto put = [](int fd, const std::string& text) {
            for (size_t at = 0; at < text.size();) {
                ssize_t n = write(fd, text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        };
        uid_t uid = getuid();
        gid_t gid = getgid();
        bool own = unshare(CLONE_NEWNS) == 0;
        if (!own && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            own = true;
            WriteFileText("/proc/self/setgroups", "deny");
            WriteFileText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
            WriteFileText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
        }
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (!own || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("qvtest", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags, options.c_str()) != 0) {
            put(fds[1], std::string("mounting a tmpfs: ") + std::strerror(errno));
            _exit(77);
        }
        put(fds[1], body());
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    char block[4096];
    for (ssize_t n; (n = read(fds[0], block, sizeof block)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(block, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    bool mounted = !(WIFEXITED(status) && WEXITSTATUS(status) == 77);
    if (mounted && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        answer += "the child ended with " + std::to_string(status);
    return {mounted, answer};
}

// Fills the disk under folder with a hidden file, leaving `pages` pages free.
void FillLeaving(const std::string& folder, int pages) {
    int fd = open((folder + ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string page(4096, 'f');
    off_t size = 0;
    while (write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) size += 4096;
    EXPECT_EQ(ftruncate(fd, std::max<off_t>(0, size - 4096 * pages)), 0);
    close(fd);
}

// On a real tmpfs: a full disk keeps every old file; with one page free, the writers that need more
// (a copy of the old file of 20,000 bytes, five pages; a game save) keep it too, and the others, whose
// new file fits, replace it.
TEST_F(SaveWriters, KeepThePreviousFileOnARealFullDisk) {
    std::string old(20000, '\0');
    for (size_t i = 0; i < old.size(); i++) old[i] = static_cast<char>('a' + i % 26);
    TmpfsRun run = OnSmallTmpfs(area.save(), 256 * 1024, [&] {
        std::string wrong;
        for (const Writer& w : Writers()) {
            for (int pages : {0, 1}) {
                std::string row = Check(w, old, pages == 0 || w.big ? kOldKept : kReplaced,
                                        [&] { FillLeaving(area.save(), pages); });
                if (!row.empty())
                    wrong +=
                        std::string(w.file) + ", " + std::to_string(pages) + " pages free: " + row + "\n";
                unlink((area.save() + ".filler").c_str());
            }
        }
        return wrong;
    });
    if (!run.mounted) GTEST_SKIP() << run.answer;
    EXPECT_EQ(run.answer, "");
}

// A save area on a read-only disk that is not there yet (a read-only home): every writer's line names
// the read-only file system, not the missing folder it could not make.
TEST_F(SaveWriters, AMissingSaveAreaOnAReadOnlyDiskIsNamedSo) {
    mkdir((area.root() + "/data").c_str(), 0755);
    TmpfsRun run = OnSmallTmpfs(
        area.root() + "/data", 64 * 1024,
        [&] {
            std::string wrong;
            for (const Writer& w : Writers()) {
                said.clear();
                w.write(*this);
                // (The PNG writer answers false and says nothing, as it always did.)
                const bool speaks = std::string(w.failure) == kKept || std::string(w.failure) == kKeptAsBefore;
                if (speaks && (said.find("Read-only file system") == std::string::npos ||
                               said.find("No such file") != std::string::npos))
                    wrong += std::string(w.file) + ": " + said.substr(0, said.find('\n')) + "\n";
            }
            return wrong;
        },
        MS_RDONLY);
    if (!run.mounted) GTEST_SKIP() << run.answer;
    EXPECT_EQ(run.answer, "");
}

} // namespace
