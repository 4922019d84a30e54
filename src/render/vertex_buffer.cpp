/*
 * Holds vertex buffers in a slot table and carries them from writing to drawing.
 * VertexBuffer_Begin sets the format being written, the two write functions fill memory that grows
 * on demand, and VertexBuffer_SetFinished sets the format that reading, drawing and freezing use.
 * An unfrozen buffer is copied into the batcher's vertices at each submit. Freezing moves the
 * vertices into a device buffer and gives up the memory, after which submits draw straight from
 * the device.
 */
#include "render/vertex_buffer.h"

#include "data/buffer.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/device_vertex_buffer.h"
#include "render/texture_table.h"
#include "render/vertex_format.h"
#include "script/error.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The handle is the slot. Never destroyed, so that buffers stay reachable when the process ends on a
// fatal error.
std::vector<Buffer_Vertex*>& g_vertexBuffers = *new std::vector<Buffer_Vertex*>;

// Grows by half plus one stride until needed fits: from 100 bytes with stride 20, a need of 200
// goes to 170, then 275. When the step would be 0 (capacity 0 or 1, no stride) it jumps straight
// to needed, or the loop would not end.
void Grow(Buffer_Vertex* b, uint64_t needed) {
    uint64_t capacity = b->capacity;
    uint32_t stride = b->writingFormat ? static_cast<uint32_t>(b->writingFormat->stride) : 0;
    while (capacity < needed) {
        uint64_t step = capacity / 2 + stride;
        capacity += step ? step : needed - capacity;
    }
    capacity = std::min<uint64_t>(capacity, UINT32_MAX);
    b->data = static_cast<uint8_t*>(QV_REALLOC(b->data, static_cast<size_t>(capacity)));
    // Clears only the new tail; the vertices already written stay.
    std::memset(b->data + b->capacity, 0, static_cast<size_t>(capacity - b->capacity));
    b->capacity = static_cast<uint32_t>(capacity);
}

TextureNode* TextureOf(int64_t value) {
    int index = -1;
    TPageEntry* entry = nullptr;
    return GR_Texture_Resolve(value, &index, &entry) ? GR_Texture_Get(index) : nullptr;
}

} // namespace

int VertexBuffer_Create(uint32_t bytes) {
    // The first size is the game's: without the memory for it the buffer is refused.
    auto* data = static_cast<uint8_t*>(QV_TRY_ALLOC(std::max<uint32_t>(bytes, 1), true));
    if (!data) {
        g_MainConsole->Output("Not enough memory for a vertex buffer of %u bytes\n", bytes);
        return -1;
    }
    auto* b = new Buffer_Vertex;
    b->data = data;
    // Keeps the size asked for, even 0, although at least one byte is allocated; the first write
    // then grows it.
    b->capacity = bytes;
    auto slot = std::find(g_vertexBuffers.begin(), g_vertexBuffers.end(), nullptr);
    if (slot == g_vertexBuffers.end()) {
        size_t length = g_vertexBuffers.size();
        g_vertexBuffers.resize(length ? length * 2 : 32, nullptr);
        // The resize invalidated the iterator, so it is set again, to the first new slot.
        slot = g_vertexBuffers.begin() + static_cast<long>(length);
    }
    *slot = b;
    return static_cast<int>(slot - g_vertexBuffers.begin());
}

Buffer_Vertex* VertexBuffer_Get(int64_t handle) {
    return handle >= 0 && handle < static_cast<int64_t>(g_vertexBuffers.size())
               ? g_vertexBuffers[size_t(handle)]
               : nullptr;
}

bool VertexBuffer_Free(int64_t handle) {
    Buffer_Vertex* b = VertexBuffer_Get(handle);
    if (!b) return false;
    if (b->data) MemoryManager::Free(b->data);
    if (b->deviceCopy) {
        VertexBufferNode_Release(b->deviceCopy);
        // The release gives back only the device buffer; the node itself was allocated by
        // VertexBuffer_Freeze and is deleted here.
        delete b->deviceCopy;
    }
    delete b;
    g_vertexBuffers[size_t(handle)] = nullptr;
    return true;
}

int VertexBuffer_TableLength() { return static_cast<int>(g_vertexBuffers.size()); }

void VertexBuffer_FreeAll() {
    for (size_t i = 0; i < g_vertexBuffers.size(); i++) VertexBuffer_Free(static_cast<int64_t>(i));
    g_vertexBuffers.clear();
}

// Rewinds without giving up memory, so a buffer can be refilled at its grown size. The format is
// only pointed to and must outlive the writing.
void VertexBuffer_Begin(Buffer_Vertex* b, VertexFormat* format) {
    b->writtenMask = 0;
    b->writePosition = 0;
    b->vertexCount = 0;
    b->elementCounter = 0;
    b->writingFormat = format;
    b->elementsPerVertex = format->elementCount;
}

// Places one element at its own offset, so a vertex's elements may come in any order. Usage 0
// matches on type alone, and of several matches the first not yet written is taken. A match that
// was written before is reported apart from no match at all.
VertexWrite VertexBuffer_WriteChecked(Buffer_Vertex* b, uint32_t usage, uint32_t type, const void* bytes,
                                      uint32_t size) {
    const VertexFormat* f = b->writingFormat;
    // Room for the whole vertex is made at its first element, since a later offset may be written
    // next.
    if (b->writtenMask == 0 && b->capacity < uint64_t(b->writePosition) + uint32_t(f->stride))
        Grow(b, uint64_t(b->capacity) + b->capacity / 2 + uint32_t(f->stride));
    const VertexElement* found = nullptr;
    bool matched = false;
    for (const VertexElement& e : f->elements) {
        if (e.type != type || (usage && e.usage != usage)) continue;
        matched = true;
        if (!(b->writtenMask & e.bit)) {
            found = &e;
            break;
        }
    }
    if (!found) return matched ? VertexWrite::kAlreadyWritten : VertexWrite::kNoSuchElement;
    b->writtenMask |= found->bit;
    std::memcpy(b->data + b->writePosition + found->offset, bytes, size);
    // The position moves only when all elements are in, so an unfinished vertex is neither counted
    // nor stepped over.
    if (b->writtenMask == f->elementMask) {
        b->writtenMask = 0;
        b->vertexCount++;
        b->writePosition += uint32_t(f->stride);
    }
    return VertexWrite::kOk;
}

// Appends bytes without looking at type or usage: the caller must write the elements in the
// format's order. Each call counts as one element, so with three per vertex every third call
// completes one.
void VertexBuffer_WriteFast(int64_t handle, const void* bytes, uint32_t size) {
    // The checks a bad handle needs to stay harmless, each O(1).
    Buffer_Vertex* b = VertexBuffer_Get(handle);
    if (!b || b->frozen || !b->writingFormat) return;
    if (uint64_t(b->writePosition) + size > b->capacity) Grow(b, uint64_t(b->writePosition) + size);
    std::memcpy(b->data + b->writePosition, bytes, size);
    b->writePosition += size;
    if (++b->elementCounter >= b->elementsPerVertex) {
        b->vertexCount++;
        b->elementCounter = 0;
    }
}

// The count is held to what the memory can contain: 100 bytes at stride 24 allow 4 vertices. A
// frozen buffer has no memory left to measure, so its count is returned as it stands.
int32_t VertexBuffer_ReadableVertices(const Buffer_Vertex* b) {
    if (!b->format || b->format->stride <= 0) return 0;
    if (b->frozen) return b->vertexCount;
    return std::clamp<int32_t>(b->vertexCount, 0, static_cast<int32_t>(b->capacity / uint32_t(b->format->stride)));
}

void VertexBuffer_Submit(Buffer_Vertex* b, int primitive, int64_t texture) {
    TextureNode* node = TextureOf(texture);
    if (b->frozen) {
        GR_D3D_SubmitVertexBuffer(primitive, b->vertexCount, node, b->deviceCopy);
        return;
    }
    int32_t count = VertexBuffer_ReadableVertices(b);
    if (count < 1) return;
    size_t bytes = size_t(count) * size_t(b->format->stride);
    void* to = GR_D3D_AllocVerts(primitive, node, b->format->id, count);
    // Without room from the batcher nothing is drawn.
    if (to) std::memcpy(to, b->data, bytes);
}

// Needs a finished buffer, since the format is read at once, and one that is not yet frozen.
void VertexBuffer_Freeze(Buffer_Vertex* b) {
    auto* node = new VertexBufferNode{};
    VertexBufferNode_Create(node, static_cast<uint32_t>(b->format->id), b->vertexCount, 0);
    // Whole vertices only, and no more than was written: 100 bytes written with 4 vertices of 24
    // upload 96.
    uint64_t content = std::min<uint64_t>(b->writePosition, uint64_t(std::max(b->vertexCount, 0)) * uint32_t(b->format->stride));
    VertexBufferNode_Upload(node, b->data, static_cast<uint32_t>(content));
    b->deviceCopy = node;
    b->frozen = 1;
    MemoryManager::Free(b->data);
    b->data = nullptr;
}

// The nodes stay in their buffers, so a later VertexBuffer_Free still deletes them, and its second
// release finds nothing to do.
void VertexBuffer_ReleaseAllDeviceCopies() {
    for (Buffer_Vertex* b : g_vertexBuffers)
        if (b && b->deviceCopy) VertexBufferNode_Release(b->deviceCopy);
}

void VertexBuffer_SetFinished(Buffer_Vertex* b, VertexFormat* format, uint32_t writePosition, int32_t count) {
    b->format = format;
    // With no writing format VertexBuffer_WriteFast ignores the buffer until the next
    // VertexBuffer_Begin.
    b->writingFormat = nullptr;
    b->writtenMask = 0;
    b->elementCounter = 0;
    b->writePosition = writePosition;
    b->vertexCount = count;
    b->elementsPerVertex = format->elementCount;
}

bool VertexBuffer_Contents(int handle, BufferVertexData* out) {
    Buffer_Vertex* b = VertexBuffer_Get(handle);
    if (!b) return false;
    out->frozen = b->frozen != 0;
    // Null once frozen, while the vertex count is still reported.
    out->bytes = b->data;
    out->vertexSize = b->format ? b->format->stride : 0;
    out->vertexCount = VertexBuffer_ReadableVertices(b);
    return true;
}

// ---- frozen copies on the device ---------------------------------------------------------------

bool VertexBufferNode_Create(VertexBufferNode* node, uint32_t vertexFormat, int count, uint32_t createFlags) {
    node->format = vertexFormat;
    node->stride = GR_D3D_LayoutStride(vertexFormat);
    node->capacity = std::max(count, 0);
    node->batchStart = node->used = 0;
    node->lastUseFrame = 0;
    // A buffer of no vertices still gets a device buffer, which draws nothing.
    uint64_t bytes = std::max<uint64_t>(uint64_t(node->capacity) * uint64_t(std::max(node->stride, 0)), 1);
    bool dynamic = false;
    node->buffer = GR_D3D_CreateVertexBuffer(static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)),
                                             vertexFormat, (createFlags & 2) != 0, &dynamic);
    // Follows what the device answered, not what was asked for, because the upload chooses its
    // lock mode by this flag.
    node->flags = dynamic ? kNodeDynamic : 0;
    return true;
}

void VertexBufferNode_Upload(VertexBufferNode* node, const void* data, uint32_t bytes) {
    if ((node->flags & kNodeLocked) || !data || !node->buffer) return;
    // Cut to the size the node was made for, so the copy cannot run past the device buffer.
    bytes = static_cast<uint32_t>(
        std::min<uint64_t>(bytes, uint64_t(node->capacity) * uint64_t(std::max(node->stride, 0))));
    if (bytes == 0) return;
    void* to = nullptr;
    uint32_t lockFlags = (node->flags & kNodeDynamic) ? gfx::kLockDiscard : 0;
    if (node->buffer->Lock(0, bytes, &to, lockFlags) != gfx::kOk || !to) {
        ReportRuntimeError("Error: Could not update vertex buffer", false);
        return;
    }
    std::memcpy(to, data, bytes);
    if (node->buffer->Unlock() != gfx::kOk) ReportRuntimeError("Error: Could not unlock vertex buffer", false);
}

void VertexBufferNode_Release(VertexBufferNode* node) {
    if (!node->buffer) return;
    node->buffer->Release();
    // Cleared so that a repeated release does nothing.
    node->buffer = nullptr;
}

void GR_D3D_SubmitVertexBuffer(int type, int count, TextureNode* texture, VertexBufferNode* node) {
    if (!node || count < 1) return;
    // Batched vertices go out first: this keeps the drawing order and keeps the texture set below
    // from reaching them.
    GR_D3D_Flush();
    const BatchHooks& hooks = GR_BatchHooks();
    if (GR_BaseTextureStage >= 0 && GR_BaseTextureStage <= 8 && hooks.setTexture)
        hooks.setTexture(GR_BaseTextureStage, texture);
    GR_D3D_DrawNode(node, type, count);
}
