// Functions of native shared libraries that scripts call: one table of defined functions for the
// whole run, each bound by its plain export name or, failing that, the decorated one ("_%s@%d"),
// and called with its declared argument and result kinds. An entry's index is its handle; entries
// are never removed or reused.
//
// Libraries load only from the game's own folder: the name is tried there as given, then with ".dll"
// as ".so", then as "lib" + base + ".so" (each without regard to case when not found exactly), and the
// file, its links resolved, must lie inside the game folder and outside the save area and the temp
// folder, which the game itself can write.
#pragma once

#include <string>

struct VMValue;
struct DylibSignature;

constexpr int kExternalMaxArgs = 16;
// More arguments than this only as reals.
constexpr int kExternalMaxMixedArgs = 4;
constexpr int kExternalReal = 0;
constexpr int kExternalString = 1;

struct CExternalFunction {
    CExternalFunction() = default;
    CExternalFunction(const CExternalFunction&) = delete;
    CExternalFunction& operator=(const CExternalFunction&) = delete;
    ~CExternalFunction();

    std::string dllPath;    // the resolved path the library was loaded from
    void* module = nullptr; // shared by the entries of one library; null once freed
    std::string name;       // as the caller gave it
    void* entry = nullptr;
    int decorated = 0; // 1: bound under the decorated name (called the same way on this platform)
    int argCount = 0;
    int argTypes[kExternalMaxArgs] = {}; // kExternalReal or anything else for a string
    int resultType = kExternalReal;      // kExternalString gives a string result
    DylibSignature* signature = nullptr; // null for a count no call can give
};

// The index of the new entry, or -1: more than 16 arguments, strings among more than 4, a library
// that cannot be found or loaded (the console says why), or an export found under neither name.
// The calling-convention code is accepted and not read.
int DLL_Define(const char* path, const char* name, int callConvention, int argCount, const int* argTypes,
               int resultType);
// Calls entry index with argc arguments; the result is always written (real 0 when the index is
// unknown, the count differs from the declared one, the library was freed, or -ext is given).
// Each argument is passed as its declared kind: a string parameter given a number gets the
// number's text, a real parameter given a string gets 0.
void External_Call(int index, int argc, const VMValue* args, VMValue* result);
// Frees the library of every entry loaded from the path (as given at definition or as resolved);
// their calls then do nothing, and a new definition loads the library again.
void DLL_FreeByName(const char* path);
void DLL_FreeAll();
// Bytes of the decorated name: 8 per real argument, 4 per string.
int DLL_StdcallArgBytes(int argCount, const int* argTypes);

// The real path of the library a game names, or "" with the reason in why.
std::string DLL_ResolvePath(const char* name, std::string* why);

int DLL_FunctionCount();
const CExternalFunction* DLL_Function(int index); // null outside the table

// Forgets every definition and closes the libraries (tests; the engine keeps them for the run).
void DLL_Reset();
