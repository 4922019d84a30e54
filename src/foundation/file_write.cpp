#include "foundation/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/console.h"

namespace {

constexpr const char kPartialPrefix[] = "\\qvpart.";
constexpr size_t kPartialPrefixLength = sizeof kPartialPrefix - 1;
constexpr int kFolderDepth = 64; // folders below the save area searched for left temporary files

// Set by tests only, before the writes they watch.
FileWriteHooks g_hooks;
std::atomic<unsigned> g_counter{0};

// The temporary files this process is writing: never taken for left ones.
std::mutex g_liveLock;
std::set<std::string> g_live;

void SetLive(const std::string& temp, bool live) {
    std::lock_guard<std::mutex> hold(g_liveLock);
    if (live)
        g_live.insert(temp);
    else
        g_live.erase(temp);
}

bool IsLive(const std::string& temp) {
    std::lock_guard<std::mutex> hold(g_liveLock);
    return g_live.count(temp) != 0;
}

ssize_t WriteSome(int fd, const void* bytes, size_t count) {
    return g_hooks.write ? g_hooks.write(fd, bytes, count) : ::write(fd, bytes, count);
}

int OpenNew(const char* path, int flags, mode_t mode) {
    return g_hooks.open ? g_hooks.open(path, flags, mode) : ::open(path, flags, mode);
}

int Sync(int fd) { return g_hooks.sync ? g_hooks.sync(fd) : ::fsync(fd); }

int Rename(const char* from, const char* to) {
    return g_hooks.rename ? g_hooks.rename(from, to) : std::rename(from, to);
}

// The folder part of a path with its trailing "/"; empty for a bare name.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Syncs the folder that holds path, so that a rename in it is on the disk. File systems that cannot
// sync a folder keep their renames as they can; that is no failure of ours.
int SyncFolder(const std::string& path) {
    std::string folder = FolderOf(path);
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = Sync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error == EINVAL || error == ENOTSUP ? 0 : error;
}

// The process id in a temporary file's full name ("\qvpart.<pid>.<n>"), or -1 for any other name.
long PartialOwner(const char* name) {
    if (std::strncmp(name, kPartialPrefix, kPartialPrefixLength) != 0) return -1;
    const char* at = name + kPartialPrefixLength;
    long pid = 0;
    for (; *at >= '0' && *at <= '9' && pid < 100000000; ++at) pid = pid * 10 + (*at - '0');
    if (pid <= 0 || *at++ != '.' || *at == '\0') return -1;
    for (; *at; ++at)
        if (*at < '0' || *at > '9') return -1;
    return pid;
}

// A left temporary file: no running writer has it. Its process is gone (or is this one, which does
// not know it), and no one holds the lock every writer takes on its temporary file.
bool IsLeft(int folder, const std::string& path, const char* name) {
    long owner = PartialOwner(name);
    if (owner < 0 || IsLive(path)) return false;
    if (owner != static_cast<long>(getpid()) && (::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM))
        return false;
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Takes ownership of fd, a folder open for reading.
int RemoveLeftIn(int fd, const std::string& path, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    int dfd = ::dirfd(dir);
    std::vector<std::string> folders, left;
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.emplace_back(name);
        else if (S_ISREG(st.st_mode) && IsLeft(dfd, path + name, name))
            left.emplace_back(name);
    }
    int removed = 0;
    for (const std::string& name : left)
        if (::unlinkat(dfd, name.c_str(), 0) == 0) ++removed;
    if (depth < kFolderDepth) {
        for (const std::string& name : folders) {
            int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) removed += RemoveLeftIn(sub, path + name + "/", depth + 1);
        }
    }
    ::closedir(dir);
    return removed;
}

} // namespace

WholeFile::~WholeFile() { Abandon(); }

bool WholeFile::Fail(const char* what) {
    int error = m_failed && m_error ? m_error : errno;
    if (g_MainConsole && !m_quiet)
        g_MainConsole->Output("Could not write %s (%s: %s): the previous file is kept\n", m_path.c_str(), what,
                              std::strerror(error));
    Abandon();
    errno = error; // for the caller's own report
    return false;
}

bool WholeFile::Open(const std::string& path, bool keepOld) {
    Abandon();
    m_path = path;
    m_failed = false;
    m_error = 0;
    struct stat old {};
    bool exists = ::stat(path.c_str(), &old) == 0;
    // An existing file that may not be written stays as it is, as writing it in place would; a folder
    // or a device is never replaced.
    if (exists && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return Fail("open");
    }
    if (exists && ::access(path.c_str(), W_OK) != 0) return Fail("open");
    // A short name of its own, so a target whose name is near the length limit still gets one.
    std::string folder = FolderOf(path);
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temp = folder + kPartialPrefix + std::to_string(getpid()) + "." + std::to_string(g_counter++);
        m_fd = OpenNew(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (old.st_mode & 07777) : 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        m_temp.clear();
        return Fail("open");
    }
    SetLive(m_temp, true);
    ::flock(m_fd, LOCK_EX | LOCK_NB); // held until the close: a start in another process leaves it be
    if (exists) ::fchmod(m_fd, old.st_mode & 07777);
    if (keepOld && exists) {
        int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return Fail("read");
        char buffer[65536];
        for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || !Write(buffer, size_t(n))) {
                ::close(in);
                return Fail("copy");
            }
        }
        ::close(in);
    }
    return true;
}

bool WholeFile::Write(const void* bytes, size_t count) {
    auto* at = static_cast<const char*>(bytes);
    while (!m_failed && count > 0) {
        ssize_t n = WriteSome(m_fd, at, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_error = n == 0 ? ENOSPC : errno;
            m_failed = true;
            break;
        }
        at += n;
        count -= size_t(n);
    }
    return !m_failed && m_fd >= 0;
}

bool WholeFile::Restart() {
    if (m_fd < 0) return false;
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
        m_error = errno;
        m_failed = true;
        return false;
    }
    m_failed = false;
    m_error = 0;
    return true;
}

bool WholeFile::Commit() {
    if (m_fd < 0) return false;
    if (m_failed) return Fail("write");
    if (Sync(m_fd) != 0) return Fail("sync");
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return Fail("close");
    if (Rename(m_temp.c_str(), m_path.c_str()) != 0) return Fail("rename");
    SetLive(m_temp, false);
    m_temp.clear();
    if (int error = SyncFolder(m_path)) {
        if (g_MainConsole && !m_quiet)
            g_MainConsole->Output("%s was written, but its folder could not be synced (%s): it may not "
                                  "survive a power cut\n",
                                  m_path.c_str(), std::strerror(error));
        errno = error;
        return false;
    }
    return true;
}

void WholeFile::Abandon() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        SetLive(m_temp, false);
    }
    m_temp.clear();
}

bool File_WriteWhole(const std::string& path, const void* bytes, size_t count, bool report) {
    WholeFile file;
    file.SetQuiet(!report);
    if (!file.Open(path, false)) return false;
    if (count > 0 && bytes) file.Write(bytes, count);
    return file.Commit();
}

bool File_IsPartialName(const char* name) {
    return name && std::strncmp(name, kPartialPrefix, kPartialPrefixLength) == 0;
}

int File_RemoveLeftPartials(const std::string& folder) {
    if (folder.empty()) return 0;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return RemoveLeftIn(fd, folder.back() == '/' ? folder : folder + "/", 0);
}

void File_SetWriteHooks(const FileWriteHooks& hooks) { g_hooks = hooks; }
