// The file family's whole-file and folder members, finding, attributes, file names, programs and the
// environment. Everything that changes the disk changes only the save area.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bindings/file_routines.h"
#include "foundation/console.h"
#include "foundation/file_system.h"
#include "foundation/file_write.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "platform/os_files.h"
#include "platform/os_find.h"
#include "platform/os_process.h"
#include "platform/os_shell.h"

namespace {

// Carries out the script calls that act on whole files and folders, step through found names, cut
// up path texts, start programs and read the environment. Most disk calls turn the game's name
// into a path through the write or read mapping and then through LoadSave_ResolveCase, with an
// empty path marking a refused name. Lookups consider the save area and the game's own files,
// while deleting, renaming, creating and removing use the write mapping alone. The find calls
// share one list, so a new search replaces the last.
std::string TextArg(int argc, VMValue* args, int i) {
    std::string holder;
    const char* text = ArgText(argc, args, i, &holder);
    return text ? text : "";
}

// An empty path is passed through as it is, so callers can still recognise a refused name after
// this step.
std::string Resolved(const std::string& path) { return path.empty() ? path : LoadSave_ResolveCase(path); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Either separator counts, whichever comes last; without one the answer is npos, which callers
// must test before cutting.
size_t LastSeparator(const std::string& path) {
    size_t at = path.find_last_of("\\/");
    return at;
}

// The save area's own folder, without its trailing separator.
std::string SaveRoot() {
    // Trailing slashes are dropped so that F_DirectoryDestroy can compare paths as text. The size
    // test there keeps a lone "/" from becoming empty.
    std::string root = GetSaveFolder() ? GetSaveFolder() : "";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// Compares device and inode, so two spellings of a path, or a link and its target, count as one
// file. If either is missing the answer is false, which is the normal case for a copy to a new
// name.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The find list of file_find_first and file_find_next.
struct FindList {
    std::vector<std::string> names;
    // Index of the name to hand out next, not of the last one given.
    size_t next = 0;
    bool active = false;
} g_find;

} // namespace

QV_BUILTIN(F_FileExists) {
    std::string name = TextArg(argc, args, 0);
    ReturnReal(result, LoadSave_SaveFileExists(name.c_str()) || LoadSave_BundleFileExists(name.c_str()) ? 1 : 0);
}

QV_BUILTIN(F_FileDelete) {
    std::string name = TextArg(argc, args, 0);
    // Only the save area's copy can go. A shipped file of the same name stays, so F_FileExists can
    // still answer 1 after a successful delete.
    if (!LoadSave_SaveFileExists(name.c_str())) return;
    std::string path = Resolved(File_MapWrite(name.c_str()));
    if (path.empty()) return;
    ReturnReal(result, unlink(path.c_str()) == 0 ? 1 : 0);
}

// Never replaces a file already standing under the new name.
QV_BUILTIN(F_FileRename) {
    std::string from = TextArg(argc, args, 0), to = TextArg(argc, args, 1);
    // A file that exists only beside the game is not renamed; the result then stays as the caller
    // preset it.
    if (!LoadSave_SaveFileExists(from.c_str())) return;
    std::string fromPath = Resolved(File_MapWrite(from.c_str()));
    std::string toPath = Resolved(File_MapWrite(to.c_str()));
    if (fromPath.empty() || toPath.empty()) return;
    ReturnReal(result, Process_MoveFileNoReplace(fromPath, toPath) ? 1 : 0);
}

QV_BUILTIN(F_FileCopy) {
    ReturnReal(result, -1);
    std::string from = TextArg(argc, args, 0), to = TextArg(argc, args, 1);
    std::string source = Resolved(File_ReadName(from.c_str()));
    std::string destination = Resolved(File_MapWrite(to.c_str()));
    int size = 0;
    // The whole source is in memory before the destination is opened. Each return below has to
    // free these bytes.
    void* bytes = source.empty() ? nullptr : LoadSave_ReadFile(source.c_str(), &size);
    if (!bytes) {
        g_MainConsole->Output("Unable to open source file %s\n", from.c_str());
        return;
    }
    // A file copied onto itself is there already.
    if (SameFile(source, destination)) {
        MemoryManager::Free(bytes);
        ReturnReal(result, 0);
        return;
    }
    // The copy replaces the destination only once it is written whole: a full disk keeps the old file.
    WholeFile out;
    bool opened = false;
    if (!destination.empty()) {
        LoadSave_CreateParentFolders(destination.c_str());
        opened = out.Open(destination, false);
    }
    if (!opened) {
        g_MainConsole->Output("Unable to open destination file %s\n", to.c_str());
        MemoryManager::Free(bytes);
        return;
    }
    out.Write(bytes, static_cast<size_t>(size));
    MemoryManager::Free(bytes);
    // Only a successful Commit turns the preset -1 into 0.
    if (out.Commit()) ReturnReal(result, 0);
}

QV_BUILTIN(F_DirectoryExists) {
    std::string name = TextArg(argc, args, 0);
    std::string write = Resolved(File_MapWrite(name.c_str())), read = Resolved(File_MapRead(name.c_str()));
    // Either place is enough, and a refused mapping on one side does not stop the other from being
    // looked at.
    bool found = (!write.empty() && File_DirectoryExists(write.c_str())) ||
                 (!read.empty() && File_DirectoryExists(read.c_str()));
    ReturnReal(result, found ? 1 : 0);
}

QV_BUILTIN(F_DirectoryCreate) {
    std::string path = Resolved(File_MapWrite(TextArg(argc, args, 0).c_str()));
    if (!path.empty()) File_DirectoryCreate(path.c_str());
}

// The save area itself is never removed as a whole: that would take every save of the game with it.
QV_BUILTIN(F_DirectoryDestroy) {
    std::string path = Resolved(File_MapWrite(TextArg(argc, args, 0).c_str()));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Both sides have lost their trailing slashes, so a name that maps to "/data/save/" still
    // matches the root "/data/save".
    if (path.empty() || path == SaveRoot()) return;
    File_DirectoryDeleteA(path.c_str());
}

QV_BUILTIN(F_FileFindFirst) {
    // Dropping the old list first means that a search without matches also ends the previous one.
    g_find = FindList{};
    std::string mask = TextArg(argc, args, 0);
    File_FindFiles(g_find.names, Resolved(File_MapWrite(mask.c_str())), Resolved(File_MapRead(mask.c_str())),
                   ArgRound(argc, args, 1));
    if (g_find.names.empty()) {
        ReturnText(result, "");
        return;
    }
    g_find.active = true;
    // Name 0 is returned by this call, so F_FileFindNext starts at 1. With two names found, the
    // next call gives the second and later ones give an empty text.
    g_find.next = 1;
    ReturnText(result, g_find.names[0]);
}

QV_BUILTIN(F_FileFindNext) {
    if (!g_find.active || g_find.next >= g_find.names.size()) {
        ReturnText(result, "");
        return;
    }
    ReturnText(result, g_find.names[g_find.next++]);
}

QV_BUILTIN(F_FileFindClose) { g_find = FindList{}; }

QV_BUILTIN(F_FileAttributes) {
    std::string name = TextArg(argc, args, 0);
    int attributes = 0;
    if (std::string save = Resolved(File_MapWrite(name.c_str())); !save.empty()) attributes = File_GetAttributes(save);
    // Zero counts as nothing found, and only then is the game's own file looked at.
    if (attributes == 0)
        if (std::string game = Resolved(File_MapRead(name.c_str())); !game.empty())
            attributes = File_GetAttributes(game);
    ReturnReal(result, attributes);
}

// ---- names: the text alone -------------------------------------------------------------------------

QV_BUILTIN(F_FilenameName) {
    std::string path = TextArg(argc, args, 0);
    size_t at = LastSeparator(path);
    ReturnText(result, at == std::string::npos ? path : path.substr(at + 1));
}

std::string PathPart(const std::string& path) {
    size_t at = LastSeparator(path);
    // "a/b/c.txt" gives "a/b". A name without a separator, or with its only one in front as in
    // "/c.txt", gives an empty text.
    return at == std::string::npos || at == 0 ? std::string() : path.substr(0, at);
}

QV_BUILTIN(F_FilenamePath) { ReturnText(result, PathPart(TextArg(argc, args, 0))); }

QV_BUILTIN(F_FilenameDir) {
    std::string dir = PathPart(TextArg(argc, args, 0));
    // Matters for doubled separators: "a//b.txt" leaves "a/" in PathPart, which F_FilenamePath
    // returns as it is and this call shortens to "a".
    if (!dir.empty() && IsSeparator(dir.back())) dir.pop_back();
    ReturnText(result, dir);
}

// The drive and extension split the C library of the original platform makes: a drive is a letter
// part before a colon in the second place; the extension runs from the last dot of the last name.
QV_BUILTIN(F_FilenameDrive) {
    std::string path = TextArg(argc, args, 0);
    // Only the place of the colon is tested: "C:\x.txt" gives "C:", and "x.txt" an empty text.
    ReturnText(result, path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string());
}

QV_BUILTIN(F_FilenameExt) {
    std::string path = TextArg(argc, args, 0);
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
    size_t at = LastSeparator(path);
    // Cutting down to the last name first keeps a dot in a folder from counting: "v1.2/readme" has
    // no extension, while "a.tar.gz" has ".gz", dot included.
    std::string name = at == std::string::npos ? path : path.substr(at + 1);
    size_t dot = name.rfind('.');
    ReturnText(result, dot == std::string::npos ? std::string() : name.substr(dot));
}

QV_BUILTIN(F_FilenameChangeExt) {
    std::string path = TextArg(argc, args, 0), ext = TextArg(argc, args, 1);
    // An empty extension gives an empty text and not the bare name, so this call cannot be used to
    // strip an extension.
    if (path.empty() || ext.empty()) {
        ReturnText(result, "");
        return;
    }
    size_t dot = path.rfind('.');
    ReturnText(result, dot == std::string::npos ? path + "." + ext : path.substr(0, dot) + ext);
}

// ---- programs and the environment ------------------------------------------------------------------

QV_BUILTIN(F_ExecuteProgram) {
    std::string program = TextArg(argc, args, 0), arguments = TextArg(argc, args, 1);
    std::string here = OS_CurrentDirectory();
    // The third argument is a script real read as a yes or no, with 0.5 and above as yes. On
    // success the result is left as the caller preset it; only a failure writes -1.
    if (!Shell_ExecuteProgram(program.c_str(), arguments.c_str(), here.c_str(), ArgReal(argc, args, 2) >= 0.5)) {
        g_MainConsole->Output("Cannot execute %s\n", program.c_str());
        ReturnReal(result, -1);
    }
}

QV_BUILTIN(F_ExecuteShell) {
    std::string file = TextArg(argc, args, 0), parameters = TextArg(argc, args, 1);
    std::string here = OS_CurrentDirectory();
    if (!Shell_Execute(file.c_str(), parameters.c_str(), here.c_str())) {
        g_MainConsole->Output("Cannot execute %s\n", file.c_str());
        ReturnReal(result, -1);
    }
}

QV_BUILTIN(F_EnvironmentGetVariable) {
    const char* value = std::getenv(TextArg(argc, args, 0).c_str());
    // A variable that is not set reads the same as one set to an empty text.
    ReturnText(result, value ? value : "");
}
