// libFuzzer entry for the collector of nested lists and maps: the input is a sequence of operations
// (create, nest, delete, replace, clear, copy, destroy, step end, quiet steps) run on the engine and on
// a model of the ring rule side by side (ds_ring_model.h); the first byte picks an exact collection at
// each step end or a bounded one. Any divergence aborts with the operations that led to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ds_ring_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0; // the model is brute force: long sequences only cost time
    ds_ring::Driver driver;
    if (!driver.Run(data, size)) {
        std::fprintf(stderr, "%s\n", driver.failure.c_str());
        std::abort();
    }
    return 0;
}
