#include "platform/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Without search and write permission on a directory we cannot empty it; it is ours to delete, so
// grant them (the equivalent of clearing a read-only attribute).
void MakeEmptiable(int fd, mode_t mode) {
    if ((mode & 0700) != 0700) fchmod(fd, (mode & 07777) | 0700);
}

// Empties the directory open on fd; takes ownership of fd.
bool DeleteContents(int fd) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    int dfd = dirfd(dir);
    bool ok = true;
    for (;;) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) {
            ok = errno == 0; // a listing error is a failure, the end of the entries is not
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = false;
                break;
            }
            MakeEmptiable(sub, st.st_mode);
            if (!DeleteContents(sub) || unlinkat(dfd, name, AT_REMOVEDIR) != 0) {
                ok = false;
                break;
            }
        } else if (unlinkat(dfd, name, 0) != 0) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    return ok;
}

} // namespace

std::string OS_TempBase() {
    const char* base = std::getenv("TMPDIR");
    return (base && *base) ? base : "/tmp";
}

int OS_MakePrivateDirectory(const char* path) {
    if (mkdir(path, 0700) != 0) return errno;
    // The umask may have taken bits away; the mode must be exactly 0700.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = fchmod(fd, 0700) == 0 ? 0 : errno;
    close(fd);
    return err;
}

bool OS_MakeDirectory(const char* path) {
    if (mkdir(path, 0777) != 0) return false;
    // The new entry reaches the disk with its parent folder: a file saved in it then survives a power cut.
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

bool OS_DeleteTree(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) == 0) MakeEmptiable(fd, st.st_mode);
    if (!DeleteContents(fd)) return false;
    return rmdir(path) == 0;
}

bool OS_IsDirectory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool OS_IsFile(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return false;
    return !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode);
}

std::string OS_CurrentDirectory() {
    std::string dir(256, '\0');
    while (!getcwd(dir.data(), dir.size())) {
        if (errno != ERANGE) return "";
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

uint32_t OS_RandomU32() {
    uint32_t v = 0;
    if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
    static std::random_device device;
    return device();
}
