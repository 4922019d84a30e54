#include "foundation/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/console.h"

namespace {

// Set by tests only, before the writes they watch.
FileWriteHooks g_hooks;
std::atomic<unsigned> g_counter{0};

ssize_t WriteSome(int fd, const void* bytes, size_t count) {
    return g_hooks.write ? g_hooks.write(fd, bytes, count) : ::write(fd, bytes, count);
}

int OpenNew(const char* path, int flags, mode_t mode) {
    return g_hooks.open ? g_hooks.open(path, flags, mode) : ::open(path, flags, mode);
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
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(g_counter++);
        m_fd = OpenNew(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (old.st_mode & 07777) : 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        m_temp.clear();
        return Fail("open");
    }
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

bool WholeFile::Commit() {
    if (m_fd < 0) return false;
    if (m_failed) return Fail("write");
    if (::fsync(m_fd) != 0) return Fail("sync");
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return Fail("close");
    if (std::rename(m_temp.c_str(), m_path.c_str()) != 0) return Fail("rename");
    m_temp.clear();
    return true;
}

void WholeFile::Abandon() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

bool File_WriteWhole(const std::string& path, const void* bytes, size_t count, bool report) {
    WholeFile file;
    file.SetQuiet(!report);
    if (!file.Open(path, false)) return false;
    if (count > 0 && bytes) file.Write(bytes, count);
    return file.Commit();
}

void File_SetWriteHooks(const FileWriteHooks& hooks) { g_hooks = hooks; }
