#include "foundation/file_system.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/memory.h"
#include "platform/os_files.h"

namespace {

char* g_tempDir = nullptr;  // the temp directory we created, null when none
char* g_tempBase = nullptr; // the folder it was made in
pid_t g_tempOwner = 0;      // a forked child must not delete its parent's directory

constexpr uint32_t kTempNames = 32768; // the draws 0 to 32767 scaled to 0 to 100000

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string ToOsPath(const char* path) {
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

void DeleteTempDirAtExit() {
    if (getpid() == g_tempOwner) File_TempDirDelete();
}

const char* LastSeparator(const char* path) {
    const char* back = std::strrchr(path, '\\');
    return back ? back : std::strrchr(path, '/');
}

char* NewString(const std::string& s) { return QV_STRDUP(s.c_str()); }

} // namespace

bool File_Init() { return File_TempDirBase(); }

bool File_TempDirBase() { return File_TempDirCreate(OS_TempBase().c_str()); }

bool File_TempDirCreate(const char* base) {
    MemoryManager::Free(g_tempBase);
    g_tempBase = QV_STRDUP(base ? base : "");
    MemoryManager::Free(g_tempDir);
    g_tempDir = nullptr;

    std::string folder = ToOsPath(base);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Starts from the system's random source (a name others can predict invites squatting) and walks
    // on through every possible name, so a crowded folder still ends in an answer.
    uint32_t first = OS_RandomU32() % kTempNames;
    for (uint32_t i = 0; i < kTempNames; ++i) {
        uint32_t r = (first + i) % kTempNames;
        int n = static_cast<int>(static_cast<double>(r) / 32767.0 * 100000.0);
        std::string name = folder + "/qv_ttt_" + std::to_string(n);
        int err = OS_MakePrivateDirectory(name.c_str());
        if (err == EEXIST) continue;
        if (err != 0) return false;
        g_tempDir = NewString(name);
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit(DeleteTempDirAtExit);
        }
        g_tempOwner = getpid();
        return true;
    }
    return false;
}

bool File_TempDirDelete() {
    if (!g_tempDir) return false;
    bool ok = File_DirectoryDelete(g_tempDir);
    MemoryManager::Free(g_tempDir);
    g_tempDir = nullptr;
    return ok;
}

char* File_GetTempDirectory() { return g_tempDir ? QV_STRDUP(g_tempDir) : nullptr; }

char* File_GetCurrentDirectory() { return NewString(OS_CurrentDirectory()); }

bool File_Exists(const char* path) { return path && OS_IsFile(ToOsPath(path).c_str()); }

bool File_DirectoryExists(const char* path) { return path && OS_IsDirectory(ToOsPath(path).c_str()); }

bool File_DirectoryCreate(const char* path) {
    if (!path || !*path) return false;
    std::string p = ToOsPath(path);
    if (p.size() >= 2 && p.back() == '/') p.pop_back();
    if (p == "/" || OS_IsDirectory(p.c_str())) return true;
    char* parentBlock = File_ExtractDir(p.c_str());
    std::string parent = parentBlock;
    MemoryManager::Free(parentBlock);
    if (parent == p) return true;
    // An absolute path's empty folder part is the root, which exists; a bare relative name has no
    // folder to stand in and fails.
    if (parent.empty() && p[0] == '/') return OS_MakeDirectory(p.c_str());
    if (!File_DirectoryCreate(parent.c_str())) return false;
    return OS_MakeDirectory(p.c_str());
}

bool File_DirectoryDelete(const char* path) {
    if (!path) return false;
    std::string p = ToOsPath(path);
    // A trailing separator would make the system follow a link named as the path itself.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/") return false;
    return OS_DeleteTree(p.c_str());
}

void File_DirectoryDeleteA(const char* path) {
    if (path) File_DirectoryDelete(path);
}

char* File_ExtractDir(const char* path) {
    if (!path) return NewString("");
    const char* sep = LastSeparator(path);
    if (!sep) return NewString("");
    return NewString(std::string(path, sep));
}

char* File_ExtractName(const char* path) {
    if (!path) return NewString("");
    const char* sep = LastSeparator(path);
    return NewString(sep ? sep + 1 : path);
}

char* File_ExtractDrive(const char* /*path*/) { return NewString(""); }

char* File_ExtractExt(const char* path) {
    if (!path) return NewString("");
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (IsPathSeparator(*c)) name = c + 1;
    const char* dot = std::strrchr(name, '.');
    return NewString(dot ? dot : "");
}

char* File_StripTrailingBackslash(char* text) {
    if (!text) return text;
    size_t n = std::strlen(text);
    if (n >= 2 && IsPathSeparator(text[n - 1])) text[n - 1] = '\0';
    return text;
}
