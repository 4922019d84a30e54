// libFuzzer entry for nested lists and maps. The first byte picks one of two checks of the input's
// calls: run through the built-ins beside the model of README's nesting rule (ds_ring_driver.h, four
// bytes a call), or as a scene a game keeps, against the game's own view of it (ds_ring_scene.h, three
// bytes a call). Any difference aborts with the calls that led to it: README allows none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bindings/service_routines.h"
#include "ds_ring_driver.h"
#include "ds_ring_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0; // the model is brute force: long sequences only cost time
    static const bool keyed = [] {
        SecureSave_SetKey("nest fuzz"); // secure saves go to the scratch save area of the process
        return true;
    }();
    (void)keyed;
    std::string failure;
    if (data[0] & 1) {
        nest_scene::Scene scene;
        if (!scene.Run(data + 1, size - 1)) failure = scene.failure;
    } else {
        nest_drive::Driver driver;
        driver.secure = (data[0] & 2) != 0;
        if (!driver.Run(data + 1, size - 1)) failure = driver.failure;
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
