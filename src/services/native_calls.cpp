/*
 * Keeps a table of native functions and calls them for scripts. DLL_Define turns a library name
 * into a checked real path, reuses or opens that library, finds the export and appends an entry
 * whose index the caller keeps. External_Call looks the entry up by index, converts the arguments
 * to its declared kinds and calls through its prepared signature. Entries of one library share a
 * handle, so freeing it clears the handle in all of them while the entries stay, and their indices
 * remain valid.
 */
#include "services/native_calls.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/file_system.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "platform/dylib.h"
#include "runtime/game_switch.h"
#include "script/value.h"

namespace {

// Held by pointer so that an entry's address, which DLL_Function hands out, survives growth of the
// vector; only DLL_Reset ends it.
std::vector<std::unique_ptr<CExternalFunction>> g_functions;

// The real path of an existing file or folder, "" when there is none.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return !path.empty() && realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Whether path lies inside the folder (both real paths).
bool Inside(const std::string& path, const std::string& folder) {
    // An empty folder contains nothing; without this test its prefix would be "/" and match every
    // absolute path.
    if (folder.empty()) return false;
    // The closing slash keeps siblings apart: "/a/game" becomes "/a/game/", which "/a/game2/x.so"
    // does not start with.
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// Only text is lowered, so tail must be given in lower case.
bool EndsWithNoCase(const std::string& text, const char* tail) {
    size_t n = std::char_traits<char>::length(tail);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
    return true;
}

// The names a library is looked for under, in order.
std::vector<std::string> Candidates(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    // "Sub\My.dll" gives "Sub/My.dll", "Sub/My.so" and "Sub/libMy.so"; "x.so" gives only "x.so"
    // and "libx.so", since its second form would repeat the first.
    std::vector<std::string> names{name};
    std::string base = name;
    if (EndsWithNoCase(base, ".dll"))
        base.resize(base.size() - 4);
    else if (EndsWithNoCase(base, ".so"))
        base.resize(base.size() - 3);
    if (base + ".so" != name) names.push_back(base + ".so");
    size_t slash = base.rfind('/');
    std::string dir = slash == std::string::npos ? "" : base.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
    if (!file.empty()) names.push_back(dir + "lib" + file + ".so");
    return names;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string TempFolder() {
    char* temp = File_GetTempDirectory();
    // Resolved like the library's own path, since Inside compares text and a link in either would
    // hide a match.
    std::string path = temp ? RealPath(temp) : std::string();
    MemoryManager::Free(temp);
    return path;
}

CExternalFunction* Entry(int index) {
    return index >= 0 && index < static_cast<int>(g_functions.size()) ? g_functions[index].get() : nullptr;
}

} // namespace

// Releases the signature only: the module is shared between entries and is closed by
// DLL_FreeByName.
CExternalFunction::~CExternalFunction() { Dylib_FreeSignature(signature); }

// Tries each candidate in turn and returns the first that passes every check. why must not be
// null, and it means something only when the result is empty: it then holds the reason of the last
// candidate that was found but turned down, or the default when none was found.
std::string DLL_ResolvePath(const char* name, std::string* why) {
    if (!name || !*name) {
        *why = "no library name was given";
        return {};
    }
    std::string game = RealPath(GetGameFolder());
    // With "/" as the game folder every absolute path would count as inside it.
    if (game.empty() || game == "/") {
        *why = "there is no game folder to load it from";
        return {};
    }
    // A game another game launched from its save area: its whole folder is one games write to, and
    // stays so however the game is started again (the folder's real path decides, not how it ran).
    if (Entry_GameFolderWritable() || Entry_InWritableFolder(game + "/")) {
        *why = "the game folder is one games write to";
        return {};
    }
    const char* saveFolder = GetSaveFolder();
    std::string save = saveFolder ? RealPath(saveFolder) : std::string();
    std::string temp = TempFolder();
    *why = "it is not in the game folder";
    for (const std::string& candidate : Candidates(name)) {
        // An absolute name is taken as it stands, but must still pass the folder checks below.
        std::string full = candidate[0] == '/' ? candidate : game + "/" + candidate;
        // Links are resolved before the checks, so a link in the game folder that points elsewhere
        // is judged by its target.
        std::string real = RealPath(LoadSave_ResolveCase(full));
        if (real.empty() || !IsRegularFile(real)) continue;
        // The save area and the temp folder hold what the game wrote, downloaded or unpacked.
        if (!Inside(real, game)) {
            *why = "it lies outside the game folder";
            continue;
        }
        if (Inside(real, save) || Inside(real, temp) || Entry_InWritableFolder(real)) {
            *why = "it lies where the game writes its own files";
            continue;
        }
        return real;
    }
    return {};
}

int DLL_StdcallArgBytes(int argCount, const int* argTypes) {
    int bytes = 0;
    // A real and a string give 8 + 4 = 12.
    for (int i = 0; i < argCount && i < kExternalMaxArgs; ++i) bytes += argTypes[i] == kExternalReal ? 8 : 4;
    return bytes;
}

int DLL_Define(const char* path, const char* name, int /*callConvention*/, int argCount, const int* argTypes,
               int resultType) {
    if (argCount > kExternalMaxArgs) return -1;
    // Five arguments with one string among them are refused, while up to sixteen reals pass.
    if (argCount > kExternalMaxMixedArgs)
        for (int i = 0; i < argCount; ++i)
            if (argTypes[i] != kExternalReal) return -1;
    if (!name || !*name) return -1;

    std::string why;
    std::string resolved = DLL_ResolvePath(path, &why);
    if (resolved.empty()) {
        g_MainConsole->Output("External library \"%s\" is not loaded: %s.\n", path ? path : "", why.c_str());
        return -1;
    }
    void* module = nullptr;
    // Freed entries hold null here, so a library that was freed is opened again below.
    for (const auto& f : g_functions)
        if (f->dllPath == resolved) module = f->module; // the last definition's handle
    bool opened = false;
    if (!module) {
        module = Dylib_Open(resolved.c_str(), &why);
        if (!module) {
            g_MainConsole->Output("External library \"%s\" is not loaded: %s.\n", path, why.c_str());
            return -1;
        }
        opened = true;
    }

    int types[kExternalMaxArgs] = {};
    for (int i = 0; i < argCount; ++i) types[i] = argTypes[i];
    int decorated = 0;
    void* entry = Dylib_Symbol(module, name);
    if (!entry) {
        char decoratedName[1024];
        // For "Foo" taking a real and a string this looks up "_Foo@12".
        std::snprintf(decoratedName, sizeof decoratedName, "_%s@%d", name, DLL_StdcallArgBytes(argCount, types));
        entry = Dylib_Symbol(module, decoratedName);
        decorated = 1;
    }
    if (!entry) {
        // A handle found in the table still serves other entries, so only one opened by this call
        // is closed.
        if (opened) Dylib_Close(module);
        return -1;
    }

    auto f = std::make_unique<CExternalFunction>();
    f->dllPath = resolved;
    f->module = module;
    f->name = name;
    f->entry = entry;
    f->decorated = decorated;
    f->argCount = argCount;
    std::copy(types, types + kExternalMaxArgs, f->argTypes);
    f->resultType = resultType;
    bool stringArgs[kExternalMaxArgs] = {};
    for (int i = 0; i < argCount; ++i) stringArgs[i] = types[i] != kExternalReal;
    // This may be null; the entry still gets its index, and External_Call then answers real 0.
    f->signature = Dylib_MakeSignature(argCount, stringArgs, resultType == kExternalString);
    g_functions.push_back(std::move(f));
    return static_cast<int>(g_functions.size()) - 1;
}

void External_Call(int index, int argc, const VMValue* args, VMValue* result) {
    // The old result is released before the arguments are read, so result must hold a valid value
    // and must not be one of args.
    FreeValue(result);
    *result = MakeReal(0);
    CExternalFunction* f = Entry(index);
    if (!f || argc != f->argCount || !f->module || !f->signature) return;
    // Definitions still succeed with the switch on; only the calls are skipped.
    if (g_CommandLine.extensionCallsOff) return;

    DylibArg native[kExternalMaxArgs];
    std::string texts[kExternalMaxArgs]; // held for the call
    for (int i = 0; i < argc; ++i) {
        const VMValue& v = args[i];
        bool isString = VMValue_Kind(v) == VALUE_STRING;
        if (f->argTypes[i] == kExternalReal) {
            native[i].real = isString ? 0.0 : ValueAsReal(v);
        } else if (isString) {
            // Points at the script value's own text, with "" for a null one, so the native
            // function never receives a null string argument.
            native[i].text = v.str ? v.str : "";
        } else {
            // native keeps only a pointer, so the converted text has to live in texts until
            // Dylib_Call returns.
            texts[i] = ValueToString(v);
            native[i].text = texts[i].c_str();
        }
    }
    DylibResult r = Dylib_Call(f->signature, f->entry, native);
    if (f->resultType == kExternalString)
        *result = MakeString(r.text); // a null answer: a string without text
    else
        *result = MakeReal(r.real);
}

void DLL_FreeByName(const char* path) {
    if (!path) return;
    std::string why;
    // Both spellings are compared: the stored path still matches when the file can no longer be
    // resolved, and a failed resolution gives "", which no entry has as its path.
    std::string resolved = DLL_ResolvePath(path, &why);
    bool freed = false;
    for (const auto& f : g_functions) {
        if (!f->module || (f->dllPath != path && f->dllPath != resolved)) continue;
        // Matching entries share one handle, so it is closed once and then cleared in each of
        // them.
        if (!freed) Dylib_Close(f->module);
        freed = true;
        f->module = nullptr;
    }
}

void DLL_FreeAll() {
    // The first entry of a library clears the handle in its fellows, which this test then passes
    // over.
    for (const auto& f : g_functions)
        if (f->module) DLL_FreeByName(f->dllPath.c_str());
}

int DLL_FunctionCount() { return static_cast<int>(g_functions.size()); }

const CExternalFunction* DLL_Function(int index) { return Entry(index); }

void DLL_Reset() {
    // The libraries must be closed first: destroying an entry does not close its module, and the
    // handles are lost with the table.
    DLL_FreeAll();
    g_functions.clear();
}
