/*
 * Opens a shared library and writes the address of each listed export into its slot.
 * LazyLibrary_Load runs Open through the library's once flag, so callers that arrive meanwhile
 * wait, and the outcome, failure included, stays in loaded and error.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>

namespace {

void Open(LazyLibrary& library) {
    std::string needed = std::string(library.soname) + " (needed for " + library.purpose + ")";
    void* module = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        library.error = needed + " could not be opened: " + (reason ? reason : "unknown error");
        return;
    }
    for (size_t i = 0; i < library.exportCount; ++i) {
        void* address = dlsym(module, library.exports[i].name);
        if (!address) {
            library.error = needed + " has no " + library.exports[i].name;
            // With the third export missing i is 2, and slots 0 and 1 are cleared before dlclose
            // makes their addresses stale.
            for (size_t j = 0; j < i; ++j) *library.exports[j].slot = nullptr;
            dlclose(module);
            return;
        }
        *library.exports[i].slot = address;
    }
    // Kept open for the life of the process: callers hold its functions.
    library.loaded = true;
}

} // namespace

bool LazyLibrary_Load(LazyLibrary& library, std::string* why) {
    std::call_once(library.once, [&library] { Open(library); });
    if (!library.loaded && why) *why = library.error;
    return library.loaded;
}
