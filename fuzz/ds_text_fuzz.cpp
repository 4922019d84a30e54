// libFuzzer entry for the text forms of the data structures: the first byte picks the kind (stack,
// queue, list, map, priority queue, grid) and the older cell layout, the rest is the text. A text that
// reads, written and read again, must give the same text; a difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/memory.h"

namespace {

template <typename T> std::string Written(const T& ds) {
    char* text = nullptr;
    ds.Write(&text);
    std::string s = text ? text : "";
    MemoryManager::Free(text);
    return s;
}

// Text in the older cell layout is written in the current one, so it is read back as current.
template <typename T, typename Make, typename ReadFn>
void RoundTrip(const char* text, Make make, ReadFn read, bool legacy) {
    T* first = make();
    if (read(first, text, legacy)) {
        const std::string once = Written(*first);
        T* second = make();
        const bool again = read(second, once.c_str(), false);
        const std::string twice = Written(*second);
        if (!again || once != twice) {
            std::fprintf(stderr, "written:  %s\nread back: %s (%s)\n", once.c_str(), twice.c_str(),
                         again ? "read" : "refused");
            std::abort();
        }
        delete second;
    }
    delete first;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const int kind = (data[0] & 0x7F) % 6; // the top bit is the layout, not part of the kind
    const bool legacy = (data[0] & 0x80) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto read = [](auto* ds, const char* t, bool older) { return ds->Read(t, older); };
    switch (kind) {
        case 0: RoundTrip<CDS_Stack>(text.c_str(), [] { return new CDS_Stack(); }, read, legacy); break;
        case 1: RoundTrip<CDS_Queue>(text.c_str(), [] { return new CDS_Queue(); }, read, legacy); break;
        case 2: RoundTrip<CDS_List>(text.c_str(), [] { return new CDS_List(); }, read, legacy); break;
        case 3:
            RoundTrip<CDS_Map>(text.c_str(), [] { return new CDS_Map(); },
                               [](CDS_Map* m, const char* t, bool) { return m->Read(t); }, legacy);
            break;
        case 4: RoundTrip<CDS_Priority>(text.c_str(), [] { return new CDS_Priority(); }, read, legacy); break;
        default: RoundTrip<CDS_Grid>(text.c_str(), [] { return new CDS_Grid(0, 0); }, read, legacy); break;
    }
    DsPools_FreeAll(); // nested structures a cell may have made
    return 0;
}
