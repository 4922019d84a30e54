#include "platform/os_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

std::string g_projectName;
uint32_t g_headerFlags = 0;

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return "";
}

void StripTrailingSeparators(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

} // namespace

void Process_OpenStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself: the ones below it are open by now.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

const std::string& Process_ExecutablePath() {
    static const std::string path = [] {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : p.string();
    }();
    return path;
}

std::string Process_AbsolutePath(const char* path) {
    if (!path || !*path) return path ? path : "";
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return p.lexically_normal().string();
}

std::string Process_SaveRoot(bool roaming) {
    // Relative values of the XDG variables are to be ignored.
    const char* xdg = std::getenv(roaming ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
    std::string root;
    if (xdg && xdg[0] == '/') {
        root = xdg;
    } else {
        std::string home = HomeFolder();
        if (home.empty()) return "";
        StripTrailingSeparators(home);
        root = home + (roaming ? "/.config" : "/.local/share");
    }
    // In its plain spelling: game names are compared against it by text, and "$HOME/.local/share"
    // with HOME ending in "/" (or a "." or ".." in either) must still hold the names made from it.
    root = std::filesystem::path(root).lexically_normal().string();
    StripTrailingSeparators(root);
    return root;
}

void Process_SetProjectName(const char* name) { g_projectName = name ? name : ""; }
const std::string& Process_ProjectName() { return g_projectName; }
void Process_SetHeaderFlags(uint32_t flags) { g_headerFlags = flags; }
uint32_t Process_HeaderFlags() { return g_headerFlags; }

std::vector<std::string> Process_ListPlainFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) continue;
        names.emplace_back(e->d_name);
    }
    closedir(dir);
    return names;
}

bool Process_MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

MoveHooks g_moveHooks;

int RenameNoReplace(const char* from, const char* to) {
    return g_moveHooks.renameNoReplace ? g_moveHooks.renameNoReplace(from, to)
                                       : renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int Link(const char* from, const char* to) { return g_moveHooks.link ? g_moveHooks.link(from, to) : link(from, to); }
int Rename(const char* from, const char* to) {
    return g_moveHooks.rename ? g_moveHooks.rename(from, to) : rename(from, to);
}

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

void Process_SetMoveHooks(const MoveHooks& hooks) { g_moveHooks = hooks; }

bool Process_MoveFileNoReplace(const std::string& from, const std::string& to) {
    if (RenameNoReplace(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // File systems without the no-replace rename: a hard link fails on an existing target too.
    if (Link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EINVAL) return false;
    // Neither (exFAT and FAT through FUSE): a plain rename where no entry has the new name. The target
    // is looked at just before, not with the rename itself; on a file system that ignores case the
    // entry of the same file in another case is no other file.
    struct stat source {}, target {};
    if (lstat(from.c_str(), &source) != 0) return false;
    if (lstat(to.c_str(), &target) == 0) {
        if (!SameEntry(source, target) || from == to) {
            errno = EEXIST;
            return false;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    return Rename(from.c_str(), to.c_str()) == 0;
}

void Process_SetPriority(int priority) {
    static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -20};
    int nice = priority >= -3 && priority <= 3 ? kNice[priority + 3] : 0;
    // Linux keeps a nice value per thread: every thread of the process gets it.
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks)) {
            int tid = std::atoi(e->d_name);
            if (tid > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
        }
        closedir(tasks);
    } else {
        setpriority(PRIO_PROCESS, 0, nice);
    }
}
