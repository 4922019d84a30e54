#include "foundation/load_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/console.h"
#include "foundation/file_system.h"
#include "foundation/file_write.h"
#include "foundation/memory.h"
#include "foundation/process.h"

PickedFile* PickedOpenFiles = nullptr;
PickedFile* PickedSaveFiles = nullptr;

namespace {

constexpr int kPathArea = 2048;

std::string g_workingDirectory;

// "\" and "/" both separate; the folder gets exactly one trailing "/" (empty stays empty).
std::string FolderText(const char* folder) {
    if (!folder || !*folder) return {};
    std::string f(folder);
    for (char& c : f)
        if (c == '\\') c = '/';
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (f != "/") f += '/';
    return f;
}

// Stands for a working folder the system cannot name (removed after the engine was started in it,
// or past PATH_MAX): relative names still have a folder to be rooted in, and no real path lies under it.
constexpr const char* kUnnamedFolder = "/\n(working folder without a name)";

std::string CurrentDirectory() {
    std::vector<char> area(PATH_MAX);
    while (!getcwd(area.data(), area.size())) {
        if (errno != ERANGE || area.size() > (1u << 20)) return kUnnamedFolder;
        area.resize(area.size() * 2);
    }
    return area.data();
}

// Absolute form of a game name: separators unified, resolved against the current directory, "." and
// ".." removed lexically (so no name can climb out of the folder it is mapped into).
std::string FullPath(const char* name) {
    std::string n(name);
    for (char& c : n)
        if (c == '\\') c = '/';
    if (n.empty() || n[0] != '/') n = CurrentDirectory() + "/" + n;
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= n.size()) {
        size_t slash = n.find('/', at);
        if (slash == std::string::npos) slash = n.size();
        std::string part = n.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string full;
    for (const auto& p : parts) full += "/" + p;
    if (full.empty()) full = "/";
    // A name that ends in a separator names a folder; keep that visible.
    if (full != "/" && (n.back() == '/')) full += '/';
    return full;
}

// Whether path lies in folder, comparing whole components: /gameX/f is not under /game.
// Answers the length of the folder prefix without its trailing "/", or -1.
long UnderFolder(const std::string& path, const std::string& folder) {
    if (folder.empty()) return -1;
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (f == "/") return 0;
    if (path.compare(0, f.size(), f) != 0) return -1;
    if (path.size() != f.size() && path[f.size()] != '/') return -1;
    return static_cast<long>(f.size());
}

bool InPickedList(const PickedFile* list, const std::string& full) {
    for (const PickedFile* p = list; p; p = p->next)
        if (strcasecmp(FullPath(p->path).c_str(), full.c_str()) == 0) return true;
    return false;
}

void Store(char* out, int outSize, const std::string& text) {
    if (!out || outSize <= 0) return;
    if (static_cast<long>(text.size()) >= outSize) {
        out[0] = '\0'; // would not fit: refused
        return;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
}

// Joins a folder (with or without trailing "/") and a rest (with or without leading "/").
std::string Join(const std::string& folder, const std::string& rest) {
    std::string f = folder;
    while (!f.empty() && f.back() == '/') f.pop_back();
    size_t start = 0;
    while (start < rest.size() && rest[start] == '/') ++start;
    return f + "/" + rest.substr(start);
}

bool IsRelative(const char* name) { return name[0] != '/' && name[0] != '\\'; }

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CreateFoldersFor(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    File_DirectoryCreate(path.substr(0, slash).c_str());
}

std::string GameFolder() { return FolderText(GetGameFolder()); }
std::string SaveFolder() { return FolderText(GetSaveFolder()); }

std::string MappedWrite(const char* name) {
    char area[kPathArea];
    LoadSave_MapWritePath(area, sizeof area, name);
    return area;
}

std::string MappedRead(const char* name) {
    char area[kPathArea];
    LoadSave_MapReadPath(area, sizeof area, name);
    return area;
}

} // namespace

void LoadSave_SetWorkingDirectory(const char* folder) { g_workingDirectory = FolderText(folder); }

void PickedFiles_Add(PickedFile** list, const char* path) {
    if (!list || !path) return;
    auto* node = static_cast<PickedFile*>(QV_ALLOC(sizeof(PickedFile), true));
    node->path = QV_STRDUP(path);
    node->next = *list;
    *list = node;
}

void PickedFiles_Clear(PickedFile** list) {
    while (list && *list) {
        PickedFile* next = (*list)->next;
        MemoryManager::Free((*list)->path);
        MemoryManager::Free(*list);
        *list = next;
    }
}

// A relative name is a name in the game's folder, or in the save area, whatever the current directory:
// started from the home folder or the root, the save area and the game's folder lie under the current
// directory, and a name already inside one of them must not be rooted there a second time. A full
// path (or a name that climbs out of the current directory) is placed by the folder it lies in, the
// target folder first and the current directory last.
void LoadSave_MapReadPath(char* out, int outSize, const char* name) {
    Store(out, outSize, "");
    if (!name) return;
    std::string full = FullPath(name);
    long n = UnderFolder(full, CurrentDirectory());
    std::string gameFolder = GameFolder();
    std::string root = gameFolder.empty() ? g_workingDirectory : gameFolder;
    if (IsRelative(name) && n >= 0)
        Store(out, outSize, root.empty() ? full : Join(root, full.substr(n)));
    else if (UnderFolder(full, gameFolder) >= 0)
        Store(out, outSize, full);
    else if (long w = UnderFolder(full, g_workingDirectory); w >= 0)
        Store(out, outSize, Join(root, full.substr(w)));
    else if (n >= 0)
        Store(out, outSize, root.empty() ? full : Join(root, full.substr(n)));
    else if (InPickedList(PickedOpenFiles, full))
        Store(out, outSize, full);
}

void LoadSave_MapWritePath(char* out, int outSize, const char* name) {
    Store(out, outSize, "");
    if (!name) return;
    std::string full = FullPath(name);
    // The engine's temporary files are named so: no game file may look like one.
    if (File_IsReservedName(name)) {
        g_MainConsole->Output("Error! not allowing save with filename '%s': names beginning with \"%s\" are kept "
                              "for the engine's temporary files\n",
                              full.c_str(), File_ReservedPrefix());
        return;
    }
    bool picked = InPickedList(PickedSaveFiles, full);
    std::string saveFolder = SaveFolder();
    long n = UnderFolder(full, CurrentDirectory());
    std::string result;
    bool mapped = true;
    if (saveFolder.empty()) {
        mapped = false; // no save area yet: nothing may be written by name
    } else if (IsRelative(name) && n >= 0) {
        result = Join(saveFolder, full.substr(n));
    } else if (UnderFolder(full, saveFolder) >= 0) {
        result = full;
    } else if (long w = UnderFolder(full, g_workingDirectory); w >= 0) {
        result = Join(saveFolder, full.substr(w));
    } else if (n >= 0) {
        result = Join(saveFolder, full.substr(n));
    } else {
        mapped = false;
    }
    if (mapped) {
        if (picked) g_MainConsole->Output("Warning! Save location - redirected to: '%s'\n", result.c_str());
        Store(out, outSize, result);
    } else if (picked) {
        Store(out, outSize, full);
    } else {
        g_MainConsole->Output("Error! not allowing save with filename '%s'\n", full.c_str());
    }
}

bool LoadSave_InSaveArea(const char* path) {
    std::string saveFolder = SaveFolder();
    return path && *path && !saveFolder.empty() && UnderFolder(FullPath(path), saveFolder) >= 0;
}

std::string LoadSave_ResolveCase(const std::string& path) {
    if (path.empty()) return path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return path;
    bool absolute = path[0] == '/';
    std::string resolved = absolute ? "/" : "";
    size_t at = 0;
    bool matching = true;
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty()) continue;
        std::string candidate = resolved + part;
        if (matching && stat(candidate.c_str(), &st) != 0 && part != "." && part != "..") {
            // Pick the lowest-sorting match so the answer does not depend on directory order.
            std::string best;
            if (DIR* dir = opendir(resolved.empty() ? "." : resolved.c_str())) {
                while (dirent* e = readdir(dir)) {
                    if (strcasecmp(e->d_name, part.c_str()) == 0 && (best.empty() || best > e->d_name))
                        best = e->d_name;
                }
                closedir(dir);
            }
            if (best.empty())
                matching = false;
            else
                candidate = resolved + best;
        }
        resolved = candidate;
        if (at <= path.size()) resolved += '/';
    }
    if (resolved.size() > 1 && resolved.back() == '/' && path.back() != '/') resolved.pop_back();
    return resolved;
}

void* LoadSave_ReadFile(const char* path, int* outSize) {
    if (outSize) *outSize = 0;
    if (!path || !*path) return nullptr;
    // A file being written is read as written so far.
    std::string p = File_CurrentPath(LoadSave_ResolveCase(path));
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX - 16) {
        close(fd);
        return nullptr;
    }
    auto size = static_cast<int>(st.st_size);
    // At least one byte, so an empty file still gives a block.
    auto* block = static_cast<unsigned char*>(QV_ALLOC(size > 0 ? size : 1, true));
    int got = 0;
    while (got < size) {
        ssize_t n = File_ReadSome(fd, block + got, static_cast<size_t>(size - got));
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    close(fd);
    if (outSize) *outSize = got;
    return block;
}

bool LoadSave_FileExists(const char* path) {
    if (!path || !*path) return false;
    std::string p = File_CurrentPath(LoadSave_ResolveCase(path));
    return IsRegularFile(p) && access(p.c_str(), R_OK) == 0;
}

int LoadSave_FileSize(const char* path) {
    if (!LoadSave_FileExists(path)) return -1;
    struct stat st;
    if (stat(File_CurrentPath(LoadSave_ResolveCase(path)).c_str(), &st) != 0) return -1;
    return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
}

bool _WriteFile(const char* path, const void* bytes, int count) {
    if (!path || !*path) return false;
    if (File_WriteWhole(LoadSave_ResolveCase(path), bytes, bytes && count > 0 ? static_cast<size_t>(count) : 0))
        return true;
    std::perror("_WriteFile");
    return false;
}

void LoadSave_CreateParentFolders(const char* path) {
    if (path && *path) CreateFoldersFor(LoadSave_ResolveCase(path));
}

bool LoadSave_WriteSaveFile(const char* name, const void* bytes, int count) {
    std::string mapped = MappedWrite(name);
    return !mapped.empty() && LoadSave_WriteMappedFile(mapped.c_str(), bytes, count);
}

bool LoadSave_WriteMappedFile(const char* path, const void* bytes, int count) {
    if (!path || !*path) return false;
    std::string p = LoadSave_ResolveCase(path);
    CreateFoldersFor(p);
    return File_WriteWhole(p, bytes, bytes && count > 0 ? static_cast<size_t>(count) : 0);
}

void* LoadSave_ReadSaveFile(const char* name, int* outSize) {
    if (outSize) *outSize = 0;
    std::string mapped = MappedWrite(name);
    return mapped.empty() ? nullptr : LoadSave_ReadFile(mapped.c_str(), outSize);
}

void* LoadSave_ReadBundleFile(const char* name, int* outSize) {
    if (outSize) *outSize = 0;
    std::string mapped = MappedRead(name);
    return mapped.empty() ? nullptr : LoadSave_ReadFile(mapped.c_str(), outSize);
}

bool LoadSave_SaveFileExists(const char* name) {
    std::string mapped = MappedWrite(name);
    return !mapped.empty() && LoadSave_FileExists(mapped.c_str());
}

bool LoadSave_BundleFileExists(const char* name) {
    std::string mapped = MappedRead(name);
    return !mapped.empty() && LoadSave_FileExists(mapped.c_str());
}

int LoadSave_SaveFileSize(const char* name) {
    std::string mapped = MappedWrite(name);
    return mapped.empty() ? -1 : LoadSave_FileSize(mapped.c_str());
}

int LoadSave_BundleFileSize(const char* name) {
    std::string mapped = MappedRead(name);
    return mapped.empty() ? -1 : LoadSave_FileSize(mapped.c_str());
}

void LoadSave_Init() {}
