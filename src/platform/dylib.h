// Shared objects opened by full path, their exports, and calls whose signature is chosen at run time
// (reals as doubles, texts as pointers), through libffi. There is one calling convention on this
// platform, so a signature needs nothing but its kinds.
#pragma once

#include <string>

// Opens the shared object at a full path (no loader search path applies); null with the loader's
// reason in why.
void* Dylib_Open(const char* path, std::string* why);
void Dylib_Close(void* module);
// The exported symbol's address, or null.
void* Dylib_Symbol(void* module, const char* name);

constexpr int kDylibMaxArgs = 16;

// A prepared call interface: up to kDylibMaxArgs arguments, each a double or a text pointer, and a
// double or text-pointer result.
struct DylibSignature;
DylibSignature* Dylib_MakeSignature(int argCount, const bool* stringArgs, bool stringResult);
void Dylib_FreeSignature(DylibSignature* signature);

struct DylibArg {
    double real = 0;
    const char* text = nullptr;
};
struct DylibResult {
    double real = 0;
    const char* text = nullptr; // the callee's pointer, not copied
};
// Calls fn with args in order, each passed as its parameter's kind in the signature.
DylibResult Dylib_Call(const DylibSignature* signature, void* fn, const DylibArg* args);
