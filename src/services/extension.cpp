/*
 * Reads extension packages from a chunk of the game image, builds tables indexed by function id
 * and dispatches calls through them. Extension_Load fills g_packages; Extension_Prepare then sizes
 * the tables by the largest id and fills them, and until it has run no id is valid for a call.
 * Native functions are called through the index DLL_Define gave, script functions through code
 * compiled from texts held here. Damage found while loading is only remembered, and shows when
 * preparation returns false. Extension_Free brings everything back to empty.
 */
#include "services/extension.h"

#include <cstdio>
#include <cstring>

#include "foundation/common.h"
#include "foundation/console.h"
#include "runtime/game_file.h"
#include "runtime/instance.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/value.h"
#include "services/native_calls.h"

namespace {

// Extension_GetKind returns these values as plain integers, so they must agree with the numbers
// its callers expect.
enum DispatchKind { eDispatchNative = 0, eDispatchScript = 1, eDispatchOther = 2 };

std::vector<std::unique_ptr<CExtensionPackage>> g_packages; // null: an empty slot
bool g_damaged = false;
int g_largestId = 0;
// This table and the three after it run in parallel, with one entry per id. ValidId looks only at
// the size of g_kind, so they must be sized and cleared together.
std::vector<int> g_dllIndex;
std::vector<int> g_kind;
// Owns its codes: ClearTables deletes them.
std::vector<CCode*> g_code;
std::vector<CExtensionFunction*> g_function;
// Each text sits behind a pointer because a growing vector moves its strings, and a short string
// carries its characters inside itself, which would leave a code pointing at the old place.
std::vector<std::unique_ptr<std::string>> g_sources; // the compiled codes borrow their text

bool ValidId(int id) { return id >= 0 && id < static_cast<int>(g_kind.size()); }

// Reads entries that must lie inside the chunk and texts that must lie inside the file.
struct ChunkReader {
    GameDataView file;
    uint32_t begin, end;

    // The word count is 64 bits wide so that multiplying by 4 cannot wrap, and offset <= end is
    // tested first so that the subtraction cannot go below zero. In a chunk from 100 to 140,
    // offset 120 has room for 5 words (20 bytes) but not 6.
    bool Entry(uint32_t offset, uint64_t words) const {
        return offset >= begin && offset <= end && words * 4 <= end - offset;
    }
    uint32_t U32(uint32_t offset) const { return file.U32(offset); }
    int32_t I32(uint32_t offset) const { return file.I32(offset); }
    bool Text(uint32_t offset, std::string* out) const {
        const char* text = nullptr;
        if (!file.StringAt(offset, &text)) return false;
        *out = text ? text : "";
        return true;
    }
};

// A function is six words (name, id, call kind, result type, external name, argument count)
// followed by one word per argument type.
bool ReadFunction(const ChunkReader& r, uint32_t at, CExtensionFunction* f) {
    if (!r.Entry(at, 6)) return false;
    if (!r.Text(r.U32(at), &f->name) || !r.Text(r.U32(at + 16), &f->externalName)) return false;
    f->id = r.I32(at + 4);
    // The id later sizes and indexes the dispatch tables, so its range is settled here, before
    // anything uses it.
    if (f->id < 0 || f->id > kExtensionMaxId) return false;
    f->callKind = r.I32(at + 8);
    f->resultType = r.I32(at + 12);
    f->argCount = r.I32(at + 20);
    // A count of -1, any number of arguments, brings no type words, and neither does 0.
    if (f->argCount <= 0) return true;
    // The whole list must lie in the chunk even though only the first kExtensionMaxArgTypes are
    // kept: 20 arguments need 80 bytes here, of which 16 types are stored.
    if (!r.Entry(at + 24, static_cast<uint32_t>(f->argCount))) return false;
    for (int i = 0; i < f->argCount && i < kExtensionMaxArgTypes; ++i) f->argTypes[i] = r.I32(at + 24 + 4 * i);
    return true;
}

bool ReadFile(const ChunkReader& r, uint32_t at, CExtensionFile* file) {
    if (!r.Entry(at, 5)) return false;
    if (!r.Text(r.U32(at), &file->fileName) || !r.Text(r.U32(at + 4), &file->finalName) ||
        !r.Text(r.U32(at + 8), &file->initName))
        return false;
    file->kind = r.I32(at + 12);
    uint32_t count = r.U32(at + 16);
    // Checks the header and the offset table together, so the reads in the loop stay in the chunk.
    // The sum is made in 64 bits: in 32, a count of 0xFFFFFFFF plus 5 would wrap to 4 and pass.
    if (!r.Entry(at, 5 + uint64_t(count))) return false;
    for (uint32_t i = 0; i < count; ++i) {
        auto f = std::make_unique<CExtensionFunction>();
        uint32_t offset = r.U32(at + 20 + 4 * i);
        // A zero offset still adds a default entry, so positions in the vector match those in the
        // chunk.
        if (offset && !ReadFunction(r, offset, f.get())) return false;
        file->functions.push_back(std::move(f));
    }
    return true;
}

bool ReadPackage(const ChunkReader& r, uint32_t at, CExtensionPackage* package) {
    if (!r.Entry(at, 4)) return false;
    if (!r.Text(r.U32(at), &package->folderName) || !r.Text(r.U32(at + 4), &package->name) ||
        !r.Text(r.U32(at + 8), &package->third))
        return false;
    uint32_t count = r.U32(at + 12);
    if (!r.Entry(at, 4 + uint64_t(count))) return false;
    for (uint32_t i = 0; i < count; ++i) {
        auto file = std::make_unique<CExtensionFile>();
        uint32_t offset = r.U32(at + 16 + 4 * i);
        if (offset && !ReadFile(r, offset, file.get())) return false;
        package->files.push_back(std::move(file));
    }
    return true;
}

// The codes go before g_sources, since they borrow its texts.
void ClearTables() {
    for (CCode* code : g_code) delete code;
    g_code.clear();
    g_dllIndex.clear();
    g_kind.clear();
    g_function.clear();
    g_sources.clear();
    g_largestId = 0;
}

// The script kind: compiled from the function's source, when it has one.
bool CompileScript(CExtensionPackage* package, CExtensionFunction* f) {
    if (f->source.empty()) return true;
    // The text moves to its lasting home before the code is made, because the code keeps pointing
    // at it.
    g_sources.push_back(std::make_unique<std::string>(std::move(f->source)));
    // A moved-from string may hold anything, so it is emptied explicitly.
    f->source.clear();
    CCode* code = CCode::FromSource(g_sources.back()->c_str(), false);
    char name[1024];
    std::snprintf(name, sizeof name, kCodeNameExtension, package->name.c_str(), f->name.c_str());
    if (!code->Compile(name)) {
        // This code was not entered in g_code, so nothing else would delete it.
        delete code;
        char text[2048];
        std::snprintf(text, sizeof text, "COMPILATION ERROR in extension package %s\n%s", package->name.c_str(),
                      Code_ErrorText ? Code_ErrorText : "");
        ShowError(text, true);
        return false;
    }
    g_code[f->id] = code;
    g_kind[f->id] = eDispatchScript;
    return true;
}

void DefineNative(const CExtensionFile& file, const CExtensionFunction& f) {
    int types[kExternalMaxArgs] = {};
    // A negative count makes the loop run zero times and leaves the type list zeroed.
    int count = f.argCount < kExternalMaxArgs ? f.argCount : kExternalMaxArgs;
    for (int i = 0; i < count; ++i) types[i] = f.argTypes[i] == eExtArgString ? kExternalString : kExternalReal;
    int result = f.resultType == eExtArgString ? kExternalString : kExternalReal;
    g_dllIndex[f.id] = DLL_Define(file.fileName.c_str(), f.externalName.c_str(),
                                  f.callKind == kExtensionStdcall ? 0 : 1, f.argCount, types, result);
    g_kind[f.id] = eDispatchNative;
}

// The init or final function of every file; false at the first that fails.
bool RunFileFunctions(bool init) {
    for (const auto& package : g_packages) {
        if (!package) continue;
        for (const auto& file : package->files) {
            std::string name = init ? file->initName : file->finalName;
            if (name.empty()) continue;
            CInstance* temp = new CInstance(0, 0, 0, 0, false);
            VMValue result{};
            bool ok = true;
            int script = Script_Find(name.c_str());
            if (script >= 0) {
                if (!Script_Execute(script, temp, temp, 0, &result, nullptr)) {
                    ShowError(Code_ErrorText ? Code_ErrorText : "", true);
                    ok = false;
                }
            } else if (CExtensionFunction* f = package->FindFunction(name)) {
                Extension_CallById(f->id, 0, nullptr, &result);
            } else {
                char text[1024];
                std::snprintf(text, sizeof text,
                              init ? "Could not locate initialization function %s"
                                   : "Could not locate finalization function %s",
                              name.c_str());
                ShowError(text, true);
                ok = false;
            }
            // Released before the result is tested, so a failing function leaves neither its value
            // nor the instance behind.
            FreeValue(&result);
            temp->FreeParts();
            delete temp;
            if (!ok) return false;
        }
    }
    return true;
}

} // namespace

CExtensionPackage::CExtensionPackage() : folderName("temp" + std::to_string(Random_Int(999))) {}

// The first match in file order wins; a later function of the same name is not reached.
CExtensionFunction* CExtensionFile::FindFunction(const std::string& name) const {
    for (const auto& f : functions)
        if (f->name == name) return f.get();
    return nullptr;
}

CExtensionFunction* CExtensionPackage::FindFunction(const std::string& name) const {
    for (const auto& file : files)
        if (CExtensionFunction* f = file->FindFunction(name)) return f;
    return nullptr;
}

CExtensionFunction* CExtensionPackage::FindFunctionById(int id) const {
    for (const auto& file : files)
        for (const auto& f : file->functions)
            if (f->id == id) return f.get();
    return nullptr;
}

void Extension_Load(const uint8_t* image, uint32_t imageSize, uint32_t chunkOffset, uint32_t chunkLength) {
    // Loading replaces what was there, including an earlier damage mark. An empty chunk then
    // counts as a game without extensions, not as damage.
    Extension_Free();
    if (chunkLength == 0) return;
    ChunkReader r{{image, imageSize}, chunkOffset, chunkOffset + chunkLength};
    // A chunk too short for its own count reads as 0 and is caught by the next test, which again
    // needs that one word.
    uint32_t count = r.Entry(chunkOffset, 1) ? r.U32(chunkOffset) : 0;
    if (!r.Entry(chunkOffset, 1 + uint64_t(count))) {
        g_damaged = true;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = r.U32(chunkOffset + 4 + 4 * i);
        if (!offset) {
            // The empty slot is kept so that package indexes equal positions in the chunk.
            g_packages.push_back(nullptr);
            continue;
        }
        auto package = std::make_unique<CExtensionPackage>();
        bool ok = ReadPackage(r, offset, package.get());
        // Stored before the outcome is looked at, so a damaged package keeps the files that were
        // read.
        g_packages.push_back(std::move(package));
        if (!ok) {
            g_damaged = true;
            return;
        }
    }
}

int Extension_PackageCount() { return static_cast<int>(g_packages.size()); }

CExtensionPackage* Extension_Package(int index) {
    return index >= 0 && index < Extension_PackageCount() ? g_packages[index].get() : nullptr;
}

// Works in passes: drop the maker's package, find the largest id, size the tables, then fill them.
// Sizing has to come first because the filling pass writes by id with no further range check.
bool Extension_Prepare() {
    if (g_damaged) return false;
    ClearTables();
    for (auto& package : g_packages) {
        if (!package) continue;
        // The slot is reset, not erased, so the other packages keep their indexes and the loop
        // stays valid.
        if (package->folderName == kExtensionMakerFolder) {
            package.reset();
            continue;
        }
        for (const auto& file : package->files)
            for (const auto& constant : file->constants) Code_Constant_Define(constant->name.c_str(), "0");
    }
    for (const auto& package : g_packages)
        if (package)
            for (const auto& file : package->files)
                for (const auto& f : file->functions)
                    if (f->id > g_largestId) g_largestId = f->id;
    // One more than the largest id: if that is 7, there are 8 entries, for ids 0 to 7.
    size_t size = static_cast<size_t>(g_largestId) + 1;
    g_dllIndex.assign(size, -1);
    g_kind.assign(size, eDispatchNative);
    g_code.assign(size, nullptr);
    g_function.assign(size, nullptr);

    for (const auto& package : g_packages) {
        if (!package) continue;
        for (const auto& file : package->files) {
            for (const auto& f : file->functions) {
                f->package = package.get();
                // When two functions share an id, the later one overwrites the table entries,
                // while Extension_GetFunctionName still reports the first with a name.
                g_function[f->id] = f.get();
                switch (file->kind) {
                case eExtDll:
                    DefineNative(*file, *f);
                    break;
                case eExtScript:
                    g_code[f->id] = nullptr;
                    if (!CompileScript(package.get(), f.get())) return false;
                    break;
                case eExtOther:
                    g_code[f->id] = nullptr;
                    f->source.clear();
                    g_kind[f->id] = eDispatchOther;
                    break;
                default:
                    break;
                }
            }
        }
    }
    return true;
}

int Extension_FindFunction(const char* name) {
    if (!name) return -1;
    for (const auto& package : g_packages) {
        if (!package) continue;
        CExtensionFunction* f = package->FindFunction(name);
        if (f && f->id >= 0) return f->id;
    }
    return -1;
}

// A package that gives a fixed count is preferred. If one says -1 and a later one says 3 for the
// same id, the result is 3; the negative count is returned only when no package does better.
int Extension_GetFunctionArgCount(int id) {
    int any = -100;
    for (const auto& package : g_packages) {
        if (!package) continue;
        CExtensionFunction* f = package->FindFunctionById(id);
        if (f && f->argCount >= 0) return f->argCount;
        if (f && any == -100) any = f->argCount;
    }
    return any;
}

std::string Extension_GetFunctionName(int id) {
    for (const auto& package : g_packages) {
        if (!package) continue;
        for (const auto& file : package->files)
            for (const auto& f : file->functions)
                if (f->id == id && !f->name.empty()) return f->name;
    }
    return {};
}

// An id outside the tables also reports native, so the kind alone does not prove that a function
// exists.
int Extension_GetKind(int id) { return ValidId(id) ? g_kind[id] : eDispatchNative; }
CCode* Extension_GetCode(int id) { return ValidId(id) ? g_code[id] : nullptr; }
int Extension_LargestId() { return g_largestId; }

bool Extension_CallById(int id, int argc, VMValue* args, VMValue* result) {
    if (!ValidId(id)) return false;
    switch (g_kind[id]) {
    case eDispatchNative:
        External_Call(g_dllIndex[id], argc, args, result);
        return true;
    // Nothing runs, and the result keeps what the caller put in it.
    case eDispatchOther:
        return true;
    default:
        return false; // script code runs only in the tree interpreter
    }
}

bool Extension_Call(int id, CInstance* self, CInstance* other, int argc, VMValue* args, VMValue* result) {
    if (!ValidId(id)) return false;
    if (g_kind[id] != eDispatchScript) return Extension_CallById(id, argc, args, result);
    CCode* code = g_code[id];
    if (!code) return false;
    bool ok = Code_ExecuteWithArguments(code, self, other, argc, args, result);
    if (!ok) {
        // Built in a local buffer because the new message contains the current error text, which
        // Code_SetErrorText is about to replace.
        char text[1024];
        std::snprintf(text, sizeof text, "In extension function %s: \n%s", Extension_GetFunctionName(id).c_str(),
                      Code_ErrorText ? Code_ErrorText : "");
        Code_SetErrorText(text);
    }
    return ok;
}

bool Extension_RunInit() { return RunFileFunctions(true); }
bool Extension_RunFinal() { return RunFileFunctions(false); }

void Extension_Free() {
    // Goes first because g_function points into the packages.
    ClearTables();
    g_packages.clear();
    g_damaged = false;
}
