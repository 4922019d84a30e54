// Vertex formats of script vertex buffers: their elements, offsets and stride, their ids (bit 24 set,
// so that the batcher tells them from fixed-function layouts) and their device declarations.
// Formats live until the game ends.
#pragma once

#include <cstdint>
#include <vector>

namespace gfx {
class VertexDeclaration;
}

struct VertexElement {
    uint32_t offset;
    uint32_t type;  // 1-4 floats, 5 colour, 6 four bytes
    uint32_t usage; // 1 position ... 14 sample
    uint32_t bit;   // 1 << position in the format
};

struct VertexFormat {
    int32_t id = 0; // 0 while it is built
    int32_t elementCount = 0;
    std::vector<VertexElement> elements;
    gfx::VertexDeclaration* declaration = nullptr; // made for the current device when first needed
    uint32_t elementMask = 0;
    int32_t stride = 0;
};

constexpr int32_t kVertexFormatIdBase = 0x1000000;

extern VertexFormat* VertexFormat_Building;
extern uint32_t VertexFormat_NextBit;

// Bytes of an element type, 0 for an unknown type.
int VertexFormat_ElementSize(uint32_t type);
VertexFormat* VertexFormat_Get(int64_t id);
void VertexFormat_AddElement(VertexFormat* format, uint32_t type, uint32_t usage, uint32_t bit);
int VertexFormat_Finish(VertexFormat* format);
int VertexFormat_Count();
// Game end: every format goes, and the one being built.
void VertexFormat_FreeAll();

// What the batcher asks of a format id: its stride (0 when unknown), and its declaration set on the
// device.
int VertexFormat_Stride(uint32_t id);
void VertexFormat_SetDeclaration(uint32_t id);
// The device is going: declarations are made again for the next one.
void VertexFormat_ReleaseDeclarations();
