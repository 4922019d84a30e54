// Texel blocks that start as zeros without writing them: on this kind of machine the first touch of a
// page costs more than filling it, and textures are created cleared only to be overwritten at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gfx {

// count 32-bit texels, all zero. Large blocks are a mapping of their own, in huge pages where the
// system allows, which the kernel hands out zeroed on first write (the heap would clear them up front).
class ZeroTexels {
public:
    explicit ZeroTexels(size_t count);
    ~ZeroTexels();
    ZeroTexels(const ZeroTexels&) = delete;
    ZeroTexels& operator=(const ZeroTexels&) = delete;
    uint32_t* data() { return m_data; }

private:
    uint32_t* m_data = nullptr;
    void* m_mapping = nullptr; // null: m_data is a heap block
    size_t m_mappingBytes = 0;
};

// At least bytes of zeros to read from, never written: one shared mapping, so reading it faults in
// nothing but the kernel's zero page. Valid until the next call asks for more.
const void* ZeroSource(size_t bytes);

} // namespace gfx
