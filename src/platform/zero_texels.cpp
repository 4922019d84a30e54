#include "platform/zero_texels.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace gfx {

namespace {

// Below this a heap block is cheaper than a mapping of its own.
constexpr size_t kOwnMapping = size_t(256) << 10;
constexpr size_t kHugePage = size_t(2) << 20;

// A mapping of at least bytes whose start is *at, aligned to a huge page so that whole huge pages
// back it; *base and *length are what to unmap.
bool MapZeros(size_t bytes, int protection, void** at, void** base, size_t* length) {
    size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    *length = whole + kHugePage;
    void* p = mmap(nullptr, *length, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    *base = p;
    auto aligned = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    *at = reinterpret_cast<void*>(aligned);
    madvise(*at, whole, MADV_HUGEPAGE);
    return true;
}

} // namespace

ZeroTexels::ZeroTexels(size_t count) {
    size_t bytes = count * 4;
    void* at = nullptr;
    if (bytes >= kOwnMapping && MapZeros(bytes, PROT_READ | PROT_WRITE, &at, &m_mapping, &m_mappingBytes))
        m_data = static_cast<uint32_t*>(at);
    else
        m_data = static_cast<uint32_t*>(std::calloc(count ? count : 1, 4));
    if (!m_data) throw std::bad_alloc();
}

ZeroTexels::~ZeroTexels() {
    if (m_mapping)
        munmap(m_mapping, m_mappingBytes);
    else
        std::free(m_data);
}

const void* ZeroSource(size_t bytes) {
    static void *source = nullptr, *base = nullptr;
    static size_t size = 0, length = 0;
    if (bytes > size) {
        size_t grown = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void *at = nullptr, *newBase = nullptr;
        size_t newLength = 0;
        if (!MapZeros(grown, PROT_READ, &at, &newBase, &newLength)) return nullptr;
        if (base) munmap(base, length);
        source = at;
        base = newBase;
        size = grown;
        length = newLength;
    }
    return source;
}

} // namespace gfx
