// The vertex batcher and its pool of dynamic vertex buffers. Callers reserve vertices and write them
// in place; reservations with the same primitive type, texture and layout, and no pending state
// change, become one draw call.
#pragma once

#include "platform/gfx.h"

#include <cstdint>

struct TextureNode;

struct VertexBufferNode {
    VertexBufferNode* prev;
    VertexBufferNode* next;
    uint32_t flags; // bit 0 locked, bit 1 dynamic, bit 2 used in the current frame
    gfx::VertexBuffer* buffer;
    uint32_t format; // fixed-function bits, or a vertex-format id with bit 24 set
    int32_t stride;
    int32_t batchStart;
    int32_t used;
    int32_t capacity;
    uint8_t* lockPointer;
    uint64_t lastUseFrame;

    void Lock();
    void Unlock();
};

constexpr uint32_t kNodeLocked = 1, kNodeDynamic = 2, kNodeUsed = 4;
constexpr uint32_t kVertexFormatIdBit = 0x1000000;

// What the batcher needs of textures and vertex formats, which live elsewhere. Null entries: no
// texture is bound, and vertex-format ids have no stride.
struct BatchHooks {
    void (*setTexture)(int stage, TextureNode* texture) = nullptr;
    int (*vertexFormatStride)(uint32_t id) = nullptr;
    void (*setVertexDeclaration)(uint32_t id) = nullptr;
};
void GR_SetBatchHooks(const BatchHooks& hooks);
const BatchHooks& GR_BatchHooks();
// A texture about to be freed: the batch being collected on it goes on without texture.
void GR_D3D_ForgetBatchTexture(TextureNode* texture);

// The stage that receives each batch's texture (-1 none).
extern int GR_BaseTextureStage;

void* GR_D3D_AllocVerts(int type, TextureNode* texture, int strideOrFormat, int count);
void GR_D3D_UnallocVerts(int count);
void GR_D3D_Flush();
int GR_D3D_GetMaxBatchVertices();
void GR_D3D_DrawBatch(int type, int count);
void GR_D3D_ResetVertexPool();

VertexBufferNode* VertexPool_Find(int count, uint32_t format);
VertexBufferNode* VertexPool_Create(uint32_t format, int count);
void VertexPool_FreeAll();

// Statistics: buffers made, their bytes, draw calls since the overlay last reset the counter.
struct BatchStats {
    int buffers = 0;
    int64_t bytes = 0;
    int drawCalls = 0;
    uint64_t frame = 10;
    int minimumCapacity = 16384;
};
extern BatchStats g_BatchStats;

// Stride of a vertex layout as the batcher takes it.
int GR_D3D_LayoutStride(uint32_t format);
