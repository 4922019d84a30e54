/*
 * Loads shared objects and calls their functions through libffi with argument kinds known only at
 * run time. Dylib_MakeSignature prepares the call description once, and Dylib_Call can then use it
 * repeatedly with an address from Dylib_Symbol. The module must stay open as long as its functions
 * are called or texts inside it are read.
 */
#include "platform/dylib.h"

#include <dlfcn.h>
#include <ffi.h>

struct DylibSignature {
    ffi_cif cif;
    // cif keeps a pointer to this array, so a prepared signature must not be copied or moved.
    ffi_type* types[kDylibMaxArgs];
    int argCount = 0;
    bool stringArgs[kDylibMaxArgs] = {};
    bool stringResult = false;
};

void* Dylib_Open(const char* path, std::string* why) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module && why) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* error = dlerror();
        *why = error ? error : "unknown error";
    }
    return module;
}

void Dylib_Close(void* module) {
    if (module) dlclose(module);
}

void* Dylib_Symbol(void* module, const char* name) {
    if (!module || !name || !*name) return nullptr;
    return dlsym(module, name);
}

DylibSignature* Dylib_MakeSignature(int argCount, const bool* stringArgs, bool stringResult) {
    if (argCount < 0 || argCount > kDylibMaxArgs) return nullptr;
    auto* s = new DylibSignature;
    s->argCount = argCount;
    s->stringResult = stringResult;
    for (int i = 0; i < argCount; ++i) {
        s->stringArgs[i] = stringArgs[i];
        s->types[i] = stringArgs[i] ? &ffi_type_pointer : &ffi_type_double;
    }
    if (ffi_prep_cif(&s->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(argCount),
                     stringResult ? &ffi_type_pointer : &ffi_type_double, s->types) != FFI_OK) {
        delete s;
        return nullptr;
    }
    return s;
}

void Dylib_FreeSignature(DylibSignature* signature) { delete signature; }

DylibResult Dylib_Call(const DylibSignature* s, void* fn, const DylibArg* args) {
    void* values[kDylibMaxArgs];
    // libffi wants the address of each argument's value, so a text passes the address of its char
    // pointer, not the pointer itself. args must hold argCount entries.
    for (int i = 0; i < s->argCount; ++i)
        values[i] = s->stringArgs[i] ? static_cast<void*>(const_cast<const char**>(&args[i].text))
                                     : static_cast<void*>(const_cast<double*>(&args[i].real));
    // The return area must hold at least an ffi_arg.
    union {
        double real;
        void* pointer;
        ffi_arg pad;
    } r{};
    ffi_call(const_cast<ffi_cif*>(&s->cif), FFI_FN(fn), &r, values);
    DylibResult result;
    if (s->stringResult)
        result.text = static_cast<const char*>(r.pointer);
    else
        result.real = r.real;
    return result;
}
