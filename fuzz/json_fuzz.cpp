// libFuzzer entry for json_decode: the text into maps and lists, json_encode of what it made, and the
// encoded text decoded once more (the engine's own JSON must always read back), then all destroyed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/ds_pool.h"
#include "fuzz_support.h"

namespace {

std::string Encoded(double map) {
    VMValue text = fuzz::Call("json_encode", {fuzz::Num(map)});
    std::string s = text.kind == VALUE_STRING && text.str ? text.str : "";
    FreeValue(&text);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double map = fuzz::Real("json_decode", {fuzz::Str(text)});
    if (map >= 0) {
        const std::string once = Encoded(map);
        const double again = fuzz::Real("json_decode", {fuzz::Str(once)});
        if (again < 0) {
            std::fprintf(stderr, "encoded text does not decode: %s\n", once.c_str());
            std::abort();
        }
        fuzz::Real("ds_map_destroy", {fuzz::Num(again)});
        fuzz::Real("ds_map_destroy", {fuzz::Num(map)});
    }
    DsPools_FreeAll(); // the nested lists and maps
    return 0;
}
