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
#include <tuple>
#include <vector>

#include <strings.h>

#include "foundation/console.h"
#include "platform/signals.h"

namespace {

// Temporary files are ".qvpart~<pid>.<n>": a name that FAT, exFAT and NTFS (with Windows' rules for
// names) all take. Runs before used "\qvpart.<pid>.<n>", which those disks refuse; files of that
// spelling are still found and removed.
constexpr const char kPartialPrefix[] = ".qvpart~";
constexpr size_t kPartialPrefixLength = sizeof kPartialPrefix - 1;
constexpr const char kOldPartialPrefix[] = "\\qvpart.";
constexpr size_t kOldPartialPrefixLength = sizeof kOldPartialPrefix - 1;
// A call that a signal interrupted is tried again this many times in a row at most: a file system that
// answers EINTR for ever fails the write, as a full disk does, instead of freezing the game.
constexpr int kInterruptedTries = 100;
constexpr int kFolderDepth = 64; // folders below the save area searched for left temporary files
// A link in the save area leads the writers elsewhere (another drive): the folders links lead to are
// searched too, within these bounds, so that a link to "/" cannot have the start walk the whole disk.
constexpr int kLinksFollowed = 256;
constexpr int kLinkedFolders = 4096; // folders walked below linked folders, all links together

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

// A read or write with its interruptions taken out (a bounded number of them: -1 with EINTR past it).
template <class Call> ssize_t Uninterrupted(Call call) {
    ssize_t n = -1;
    for (int tries = 0; tries < kInterruptedTries; ++tries) {
        n = call();
        if (n >= 0 || errno != EINTR) break;
    }
    return n;
}

ssize_t WriteSome(int fd, const void* bytes, size_t count) {
    return Uninterrupted([&] { return g_hooks.write ? g_hooks.write(fd, bytes, count) : ::write(fd, bytes, count); });
}

ssize_t ReadSome(int fd, void* bytes, size_t count) {
    return Uninterrupted([&] { return g_hooks.read ? g_hooks.read(fd, bytes, count) : ::read(fd, bytes, count); });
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

// Why a file cannot be made in a folder that is missing: the folders for it were to be made before, and
// the first that is there but cannot take a new entry (a read-only file system, no right to write)
// says why they are not; "no such file" alone would hide it.
int MissingFolderReason(const std::string& folder) {
    std::string at = folder;
    struct stat st {};
    for (;;) {
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        if (at.empty() || ::stat(at.c_str(), &st) == 0 || errno != ENOENT) break;
        size_t slash = at.rfind('/');
        at = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
    }
    if (at.empty()) at = ".";
    return ::access(at.c_str(), W_OK) == 0 ? ENOENT : errno;
}

bool IsFolder(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a failed open of name in folder says, with errno set to the reason: a folder that is missing
// is named by why it could not be made, and an answer to a name in a folder that is there (FAT, exFAT
// and NTFS refuse some characters, with EINVAL or even ENOENT) names the refused name.
std::string OpenRefusal(const std::string& folder, const std::string& name, int error) {
    errno = error;
    if (!IsFolder(folder)) {
        if (error == ENOENT) errno = MissingFolderReason(folder);
        return "open";
    }
    if (error == ENOENT || error == EINVAL || error == EILSEQ || error == ENAMETOOLONG)
        return "the file system refused the name \"" + name + "\"";
    return "open";
}

bool StartsReserved(const char* name, size_t length) {
    return length >= kPartialPrefixLength && strncasecmp(name, kPartialPrefix, kPartialPrefixLength) == 0;
}

// The file a whole-file write replaces: path itself, or the file a link there names (through a chain
// of links), so that the link stays and the file behind it is replaced beside itself, as appending
// through the link writes into it. A link that names nothing yet names the file to make. Empty, with
// errno set, for a loop or a link that cannot be read.
std::string ReplacedFile(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
            if (n >= 0) errno = ENAMETOOLONG;
            return {};
        }
        std::string to(target.data(), static_cast<size_t>(n));
        at = to[0] == '/' ? to : FolderOf(at) + to;
    }
    errno = ELOOP;
    return {};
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

// The process id in a temporary file's full name (".qvpart~<pid>.<n>", or the old "\qvpart.<pid>.<n>"),
// or -1 for any other name.
long PartialOwner(const char* name) {
    const char* at = nullptr;
    if (std::strncmp(name, kPartialPrefix, kPartialPrefixLength) == 0)
        at = name + kPartialPrefixLength;
    else if (std::strncmp(name, kOldPartialPrefix, kOldPartialPrefixLength) == 0)
        at = name + kOldPartialPrefixLength;
    else
        return -1;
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

// What one start's search has seen and may still do.
struct Sweep {
    std::set<std::tuple<dev_t, ino_t, bool>> walked; // folders searched, and whether below them too
    std::vector<std::string> links;           // links met in the folders searched, by path
    int linkedLeft = kLinkedFolders;          // folders still to walk below linked folders
    int removed = 0;
};

// Takes ownership of fd, a folder open for reading. deep: the folders below it too, and the links met
// noted for the sweep; linked: it lies where a link led (counted against the bound).
void RemoveLeftIn(int fd, const std::string& path, int depth, bool deep, bool linked, Sweep& sweep) {
    // A folder reached twice is searched once (a deep search covers a shallow one).
    struct stat self {};
    bool seen = ::fstat(fd, &self) != 0 || sweep.walked.count({self.st_dev, self.st_ino, true}) ||
                (!deep && sweep.walked.count({self.st_dev, self.st_ino, false}));
    if (seen || (linked && sweep.linkedLeft-- <= 0)) {
        ::close(fd);
        return;
    }
    sweep.walked.insert({self.st_dev, self.st_ino, deep});
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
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
        else if (S_ISLNK(st.st_mode) && deep)
            sweep.links.push_back(path + name);
    }
    for (const std::string& name : left)
        if (::unlinkat(dfd, name.c_str(), 0) == 0) ++sweep.removed;
    if (deep && depth < kFolderDepth) {
        for (const std::string& name : folders) {
            int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) RemoveLeftIn(sub, path + name + "/", depth + 1, true, linked, sweep);
        }
    }
    ::closedir(dir);
}

// Where a link of the save area leads, the writers put their temporary files: beside the file it
// names (that folder alone), or in the folder it names and below it.
void SweepLinked(const std::string& link, Sweep& sweep) {
    std::string target = ReplacedFile(link);
    if (target.empty()) return;
    struct stat st {};
    bool folder = ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::string at = folder ? target : FolderOf(target);
    if (at.empty()) return;
    if (at.back() != '/') at += '/';
    int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) RemoveLeftIn(fd, at, 0, folder, true, sweep);
}

} // namespace

WholeFile::~WholeFile() { Abandon(); }

bool WholeFile::Fail(const std::string& what) {
    int error = m_failed && m_error ? m_error : errno;
    if (g_MainConsole && !m_quiet)
        g_MainConsole->Output("Could not write %s (%s: %s): the previous file is kept\n", m_path.c_str(),
                              what.c_str(), std::strerror(error));
    Abandon();
    errno = error; // for the caller's own report
    return false;
}

bool WholeFile::Open(const std::string& path, bool keepOld) {
    Abandon();
    m_path = path;
    m_failed = false;
    m_error = 0;
    if (File_IsReservedName(path.substr(FolderOf(path).size()))) {
        errno = EINVAL;
        return Fail("the name is kept for the engine's temporary files");
    }
    SaveWriteScope saving;
    struct stat old {};
    bool exists = ::stat(path.c_str(), &old) == 0;
    // An existing file that may not be written stays as it is, as writing it in place would; a folder
    // or a device is never replaced.
    if (exists && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return Fail("open");
    }
    if (exists && ::access(path.c_str(), W_OK) != 0) return Fail("open");
    m_target = ReplacedFile(path);
    if (m_target.empty()) return Fail("open");
    // A short name of its own, so a target whose name is near the length limit still gets one.
    std::string folder = FolderOf(m_target);
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temp = folder + kPartialPrefix + std::to_string(getpid()) + "." + std::to_string(g_counter++);
        m_fd = OpenNew(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (old.st_mode & 07777) : 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        std::string why = OpenRefusal(folder, m_temp.substr(folder.size()), errno);
        m_temp.clear();
        return Fail(why);
    }
    SetLive(m_temp, true);
    ::flock(m_fd, LOCK_EX | LOCK_NB); // held until the close: a start in another process leaves it be
    if (exists) ::fchmod(m_fd, old.st_mode & 07777);
    if (keepOld && exists) {
        int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return Fail("read");
        char buffer[65536];
        for (ssize_t n; (n = ReadSome(in, buffer, sizeof buffer)) != 0;) {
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
    SaveWriteScope saving;
    auto* at = static_cast<const char*>(bytes);
    while (!m_failed && count > 0) {
        ssize_t n = WriteSome(m_fd, at, count);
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
    SaveWriteScope saving;
    if (m_failed) return Fail("write");
    if (Sync(m_fd) != 0) return Fail("sync");
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return Fail("close");
    if (Rename(m_temp.c_str(), m_target.c_str()) != 0) return Fail("rename");
    SetLive(m_temp, false);
    m_temp.clear();
    if (int error = SyncFolder(m_target)) {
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

// ---- files open through handles ---------------------------------------------------------------------

namespace {

std::mutex g_openLock;
std::vector<SharedFile*> g_open; // every file handles are open on

// The open file of path: the same name, else, when no file has that name, one differing in case only
// (as a later open of another spelling would find the file once it is there).
// Called with g_openLock held.
SharedFile* FindOpen(const std::string& path) {
    if (g_open.empty()) return nullptr;
    for (SharedFile* f : g_open)
        if (f->Path() == path) return f;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return nullptr;
    for (SharedFile* f : g_open)
        if (strcasecmp(f->Path().c_str(), path.c_str()) == 0) return f;
    return nullptr;
}

} // namespace

SharedFile* SharedFile::Join(const std::string& path, Use use, bool quiet) {
    if (File_IsReservedName(path.substr(FolderOf(path).size()))) {
        if (g_MainConsole && !quiet)
            g_MainConsole->Output("Could not write %s: the name is kept for the engine's temporary files\n",
                                  path.c_str());
        errno = EINVAL;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(g_openLock);
    SharedFile* file = FindOpen(path);
    if (file) {
        // Another use than appending needs the file replaced whole: what was appended in place so
        // far is its start.
        bool ok = true;
        if (use == kCreate)
            ok = file->Empty();
        else if (use == kUpdate && file->m_inPlace)
            ok = file->ToReplacement(true);
        if (!ok) return nullptr;
        ++file->m_users;
        return file;
    }
    struct stat st {};
    if (use == kUpdate && ::stat(path.c_str(), &st) != 0) return nullptr;
    file = new SharedFile;
    file->m_path = path;
    file->m_quiet = quiet;
    file->m_whole.SetQuiet(quiet);
    if (!(use == kAppend ? file->OpenInPlace() : file->ToReplacement(use == kUpdate))) {
        delete file;
        return nullptr;
    }
    file->m_users = 1;
    g_open.push_back(file);
    return file;
}

bool SharedFile::OpenInPlace() {
    struct stat old {};
    bool exists = ::stat(m_path.c_str(), &old) == 0;
    int error = 0;
    std::string why = "open";
    if (exists && !S_ISREG(old.st_mode)) {
        error = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
    } else if ((m_fd = OpenNew(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) < 0) {
        std::string folder = FolderOf(m_path);
        why = OpenRefusal(folder, m_path.substr(folder.size()), errno);
        error = errno;
    }
    if (error) {
        if (g_MainConsole && !m_quiet)
            g_MainConsole->Output("Could not append to %s (%s: %s): it is kept as it was before\n",
                                  m_path.c_str(), why.c_str(), std::strerror(error));
        errno = error;
        return false;
    }
    m_inPlace = true;
    return true;
}

bool SharedFile::ToReplacement(bool keepOld) {
    FlushAll();
    if (!m_whole.Open(m_path, keepOld)) return false;
    if (m_inPlace) ::close(m_fd);
    m_inPlace = false;
    m_fd = m_whole.Descriptor();
    return true;
}

bool SharedFile::Leave(bool atRunEnd) {
    std::unique_lock<std::mutex> hold(g_openLock);
    if (--m_users > 0) return true;
    for (size_t i = 0; i < g_open.size(); ++i)
        if (g_open[i] == this) g_open.erase(g_open.begin() + static_cast<long>(i));
    hold.unlock();
    SaveWriteScope saving;
    bool ok = true;
    if (atRunEnd && m_cut) {
        ok = false;
        m_whole.Abandon();
        if (g_MainConsole && !m_quiet)
            g_MainConsole->Output("%s was being written when the game was asked to quit, and was not closed: "
                                  "the previous file is kept\n",
                                  m_path.c_str());
    } else if (m_inPlace) {
        // Each line is in the file already; the sync only guards it against a power cut.
        if (Sync(m_fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
            if (g_MainConsole && !m_quiet)
                g_MainConsole->Output("%s was written, but could not be synced (%s): it may not survive a "
                                      "power cut\n",
                                      m_path.c_str(), std::strerror(errno));
            ok = false;
        }
        ::close(m_fd);
    } else {
        ok = m_whole.Commit();
    }
    delete this;
    return ok;
}

void SharedFile::Attach(FILE* stream) { m_streams.push_back(stream); }

void SharedFile::Detach(FILE* stream) {
    for (size_t i = 0; i < m_streams.size(); ++i)
        if (m_streams[i] == stream) m_streams.erase(m_streams.begin() + static_cast<long>(i));
}

void SharedFile::FlushAll() {
    for (FILE* stream : m_streams) std::fflush(stream);
}

ssize_t SharedFile::Read(int64_t at, void* bytes, size_t count) { return ::pread(m_fd, bytes, count, at); }

bool SharedFile::Write(int64_t at, const void* bytes, size_t count) {
    SaveWriteScope saving;
    if (::lseek(m_fd, at, SEEK_SET) < 0) {
        MarkFailed();
        return false;
    }
    if (!m_inPlace) return m_whole.Write(bytes, count);
    for (auto* from = static_cast<const char*>(bytes); count > 0;) {
        ssize_t n = WriteSome(m_fd, from, count);
        if (n <= 0) {
            m_error = n == 0 ? ENOSPC : errno;
            return false;
        }
        from += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

int64_t SharedFile::Size() {
    struct stat st {};
    return ::fstat(m_fd, &st) == 0 ? st.st_size : 0;
}

bool SharedFile::Empty() {
    m_cut = false; // what the quit cut is gone: the content is written anew
    if (m_inPlace) return ToReplacement(false);
    FlushAll(); // what the handles still hold was written before the file was emptied
    return m_whole.Restart();
}

void SharedFile::MarkFailed() {
    if (!m_inPlace) m_whole.MarkFailed();
}

void SharedFile::CutBack(int64_t length) {
    if (!m_inPlace) return; // the replacement has failed as a whole: the old file stays
    bool cut = ::ftruncate(m_fd, length) == 0;
    if (g_MainConsole && !m_quiet)
        g_MainConsole->Output(cut ? "Could not append to %s (%s): it is kept as it was before this write\n"
                                  : "Could not append to %s (%s), nor take the part written back\n",
                              m_path.c_str(), std::strerror(m_error));
}

void File_MarkWritesCut() {
    std::lock_guard<std::mutex> hold(g_openLock);
    for (SharedFile* file : g_open) file->MarkCut();
}

std::string File_CurrentPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_openLock);
    SharedFile* file = FindOpen(path);
    if (!file) return path;
    file->FlushAll();
    return file->m_inPlace ? file->m_path : file->m_whole.TemporaryPath();
}

bool File_WriteWhole(const std::string& path, const void* bytes, size_t count, bool report) {
    SharedFile* file = SharedFile::Join(path, SharedFile::kCreate, !report);
    if (!file) return false;
    bool written = count == 0 || !bytes || file->Write(0, bytes, count);
    int error = errno;
    bool ok = file->Leave() && written;
    if (!written) errno = error;
    return ok;
}

bool File_IsPartialName(const char* name) {
    return name && (StartsReserved(name, std::strlen(name)) ||
                    std::strncmp(name, kOldPartialPrefix, kOldPartialPrefixLength) == 0);
}

bool File_IsReservedName(const std::string& name) {
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string::npos) end = name.size();
        if (StartsReserved(name.data() + at, end - at)) return true;
        at = end + 1;
    }
    return false;
}

const char* File_ReservedPrefix() { return kPartialPrefix; }

ssize_t File_ReadSome(int fd, void* bytes, size_t count) {
    return Uninterrupted([&] { return ::read(fd, bytes, count); });
}

int File_RemoveLeftPartials(const std::string& folder) {
    if (folder.empty()) return 0;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    Sweep sweep;
    RemoveLeftIn(fd, folder.back() == '/' ? folder : folder + "/", 0, true, false, sweep);
    // Links met in linked folders join the list as it is walked.
    for (size_t i = 0; i < sweep.links.size() && i < static_cast<size_t>(kLinksFollowed); ++i)
        SweepLinked(sweep.links[i], sweep);
    return sweep.removed;
}

void File_SetWriteHooks(const FileWriteHooks& hooks) { g_hooks = hooks; }
