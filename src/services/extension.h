// Extension packages: named groups of files (native libraries, script code, other files), each
// declaring functions that scripts call by name. The EXTN chunk describes them; preparation turns
// them into callable functions (id n is function 500000 + n), and each file's init and final
// functions run when the game starts and ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCode;
class CInstance;
class CExtensionPackage;
struct VMValue;

constexpr int kExtensionMaxArgTypes = 16;
// Ids above this are refused when the chunk is read: the dispatch tables have one entry per id.
constexpr int kExtensionMaxId = 65535;
// The maker's own package, which is dropped at preparation.
constexpr const char* kExtensionMakerFolder = "NuboGames";

enum ExtensionFileKind { eExtDll = 1, eExtScript = 2, eExtNoCode = 3, eExtOther = 4 };
enum ExtensionArgType { eExtArgString = 1, eExtArgReal = 2 };
constexpr int kExtensionStdcall = 12;

// Empty texts stand for absent ones.
class CExtensionConstant {
public:
    virtual ~CExtensionConstant() = default;
    std::string name, value;
};

class CExtensionFunction {
public:
    virtual ~CExtensionFunction() = default;
    std::string name;
    std::string externalName;
    int callKind = 0; // kExtensionStdcall, else cdecl
    int id = 0;
    int argCount = -1; // -1: any number
    int argTypes[kExtensionMaxArgTypes] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int resultType = eExtArgReal;
    std::string source;                    // script code, when a package file supplied it
    CExtensionPackage* package = nullptr; // set at preparation
};

class CExtensionFile {
public:
    virtual ~CExtensionFile() = default;
    std::string fileName;
    int kind = 0;
    std::string initName, finalName;
    std::vector<std::unique_ptr<CExtensionFunction>> functions;
    std::vector<std::unique_ptr<CExtensionConstant>> constants;

    CExtensionFunction* FindFunction(const std::string& name) const;
};

class CExtensionPackage {
public:
    CExtensionPackage();
    virtual ~CExtensionPackage() = default;
    std::string name;
    std::string folderName; // "temp<n>" until the reader assigns it
    std::string third;      // kept, not used
    std::vector<std::unique_ptr<CExtensionFile>> files;

    CExtensionFunction* FindFunction(const std::string& name) const;
    CExtensionFunction* FindFunctionById(int id) const;
};

// Reads the EXTN chunk (offsets count from the start of image). A damaged chunk (an offset or count
// that leaves the chunk, a text that leaves the file, an id outside 0 .. kExtensionMaxId) leaves the
// packages read so far and makes preparation fail.
void Extension_Load(const uint8_t* image, uint32_t imageSize, uint32_t chunkOffset, uint32_t chunkLength);
int Extension_PackageCount();
CExtensionPackage* Extension_Package(int index); // null for an empty slot

// Preparation: drops the maker's package, defines the native functions and compiles script code.
// False when the chunk was damaged or script code does not compile.
bool Extension_Prepare();
int Extension_FindFunction(const char* name);  // the id, or -1
int Extension_GetFunctionArgCount(int id);     // -1 any, -100 when no package knows the id
std::string Extension_GetFunctionName(int id); // "" when none
int Extension_GetKind(int id);                 // 0 native, 1 script, 2 other
CCode* Extension_GetCode(int id);
int Extension_LargestId();
// Calls from the virtual machine (the result is preset to real 0): native functions only.
bool Extension_CallById(int id, int argc, VMValue* args, VMValue* result);
// Calls from the tree interpreter, which also runs script code.
bool Extension_Call(int id, CInstance* self, CInstance* other, int argc, VMValue* args, VMValue* result);
// Each file's init (final) function, at game start (end); false after a fatal error.
bool Extension_RunInit();
bool Extension_RunFinal();

// Back to process start: packages, tables and compiled code.
void Extension_Free();
