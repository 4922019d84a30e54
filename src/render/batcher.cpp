/*
 * Gathers the vertices of consecutive draws that share a primitive type, texture and vertex format
 * into one open batch, so that they reach the device as a single draw call. GR_D3D_AllocVerts
 * reserves room and returns the address to write to, flushing first when a request cannot join the
 * batch; GR_D3D_Flush draws what was gathered and then applies the pending render states. The
 * vertices live in a linked pool of buffers, locked when a batch opens and unlocked just before
 * its draw. GR_D3D_ResetVertexPool empties the used buffers and advances the frame counter, so a
 * pending batch has to be flushed before it.
 */
#include "render/batcher.h"

#include "foundation/console.h"
#include "foundation/memory.h"
#include "platform/gfx_quads.h"
#include "platform/leak_report.h"
#include "render/d3d_device.h"
#include "render/device_vertex_buffer.h"
#include "render/frame.h"
#include "render/state_cache.h"
#include "script/error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

BatchStats g_BatchStats;
int GR_BaseTextureStage = 0;

namespace {

// A batch texture after a flush: matches no texture, none included.
TextureNode* const kUnsetTexture = reinterpret_cast<TextureNode*>(~uintptr_t(0));

// The one open batch; type -1 means there is none. lockPointer is the address of the vertex at
// node->batchStart, not of the buffer's first vertex.
struct Batch {
    int type = -1;
    TextureNode* texture = kUnsetTexture;
    int stride = 0;
    VertexBufferNode* node = nullptr;
    uint8_t* lockPointer = nullptr;
} g_batch;

VertexBufferNode* g_head = nullptr;
VertexBufferNode* g_tail = nullptr;
BatchHooks g_hooks;

// A stride of 16, 24 or 36 selects a fixed format; any other value is taken to be a format
// already, so callers may pass either kind.
uint32_t FormatOfStride(int stride) {
    switch (stride) {
    case 16:
        return 0x42;
    case 24:
        return 0x142;
    case 36:
        return 0x152;
    default:
        return static_cast<uint32_t>(stride);
    }
}

} // namespace

void GR_SetBatchHooks(const BatchHooks& hooks) { g_hooks = hooks; }

int GR_D3D_LayoutStride(uint32_t format) {
    if (format & kVertexFormatIdBit)
        return g_hooks.vertexFormatStride ? g_hooks.vertexFormatStride(format) : 0;
    return gfx::FvfStride(format);
}

// Maps the free tail of the buffer and starts a batch there: with 100 of 4096 vertices used at
// stride 24, the lock covers 95904 bytes from offset 2400. The first lock since a pool reset
// discards a dynamic buffer's old contents; later ones promise not to overwrite, because earlier
// draws may still be reading the vertices before the offset.
void VertexBufferNode::Lock() {
    if (flags & kNodeLocked) return;
    batchStart = used;
    uint32_t offset = static_cast<uint32_t>(used) * stride;
    uint32_t size = static_cast<uint32_t>(capacity - used) * stride;
    uint32_t lockFlags = 0;
    if (!(flags & kNodeUsed)) {
        flags |= kNodeUsed;
        if (flags & kNodeDynamic) lockFlags = gfx::kLockDiscard;
    } else if (flags & kNodeDynamic) {
        lockFlags = offset > 0 ? gfx::kLockNoOverwrite : gfx::kLockDiscard;
    }
    void* data = nullptr;
    if (buffer->Lock(offset, size, &data, lockFlags) != gfx::kOk || !data) {
        // Without a writable address no reservation can be served: fatal like a buffer that
        // cannot be made.
        g_MainConsole->Output("Fatal Error: Can not lock vertex buffer\n");
        ReportRuntimeError("Fatal Error: Can not lock vertex buffer\n", true);
        Platform_LeakCheckBeforeFatalExit();
        std::exit(kFatalErrorExitCode);
    }
    flags |= kNodeLocked;
    lockPointer = static_cast<uint8_t*>(data);
}

// The written size comes from used and batchStart, so code that resets or fills up used has to do
// it after this call.
void VertexBufferNode::Unlock() {
    if (!(flags & kNodeLocked)) return;
    // Only the vertices reserved since the lock go to the device, not the rest of the buffer.
    buffer->UnlockWritten(static_cast<uint32_t>(std::max(used - batchStart, 0)) *
                          static_cast<uint32_t>(stride));
    flags &= ~kNodeLocked;
    lockPointer = nullptr;
}

// Tries the wanted kind first, then a static buffer in the default pool. After that fallback
// *dynamic stays false, which keeps Lock from passing discard or no-overwrite flags for it. Does
// not return when both attempts fail.
gfx::VertexBuffer* GR_D3D_CreateVertexBuffer(uint32_t bytes, uint32_t format, bool wantDynamic, bool* dynamic) {
    gfx::Device* device = GR_D3D_Device();
    uint32_t fvf = (format & kVertexFormatIdBit) ? 0 : format;
    gfx::VertexBuffer* buffer = nullptr;
    *dynamic = false;
    if (device) {
        uint32_t usage = wantDynamic ? gfx::kUsageDynamic : gfx::kUsageWriteOnly;
        uint32_t pool = wantDynamic ? gfx::kPoolSystemMem : gfx::kPoolManaged;
        if (device->CreateVertexBuffer(bytes, usage, fvf, pool, &buffer) == gfx::kOk && buffer) {
            *dynamic = wantDynamic;
        } else if (device->CreateVertexBuffer(bytes, gfx::kUsageWriteOnly, fvf, gfx::kPoolDefault, &buffer) !=
                   gfx::kOk) {
            buffer = nullptr;
        }
    }
    if (!buffer) {
        char text[256];
        std::snprintf(
            text, sizeof text,
            "Fatal Error: Can not create vertex buffer of size %d bytes\n%d vertex buffers allocated "
            "with total size of %d KB\n",
            static_cast<int>(bytes), g_BatchStats.buffers, static_cast<int>(g_BatchStats.bytes / 1024));
        // The process ends with a failure code: nothing can be drawn from here on.
        ReportRuntimeError(text, true);
        Platform_LeakCheckBeforeFatalExit();
        std::exit(kFatalErrorExitCode);
    }
    g_BatchStats.buffers++;
    g_BatchStats.bytes += bytes;
    return buffer;
}

VertexBufferNode* VertexPool_Create(uint32_t format, int count) {
    int capacity = std::max(count, g_BatchStats.minimumCapacity);
    int stride = GR_D3D_LayoutStride(format);
    uint32_t bytes = static_cast<uint32_t>(capacity) * static_cast<uint32_t>(stride);
    bool dynamic = false;
    gfx::VertexBuffer* buffer = GR_D3D_CreateVertexBuffer(bytes, format, true, &dynamic);
    auto* node = static_cast<VertexBufferNode*>(QV_ALLOC(sizeof(VertexBufferNode), true));
    node->flags = dynamic ? kNodeDynamic : 0;
    node->buffer = buffer;
    node->format = format;
    node->stride = stride;
    node->capacity = capacity;
    // Back-dated so that the waiting time in VertexPool_Find does not hold up a new node: frame -
    // 7 + 4 is already below frame.
    node->lastUseFrame = g_BatchStats.frame - 7;
    node->prev = g_tail;
    if (g_tail)
        g_tail->next = node;
    else
        g_head = node;
    g_tail = node;
    return node;
}

// First fit. lastUseFrame moves only at a pool reset, so a node can serve several batches in one
// frame while it has room; a used node reset at frame 100 is then passed over until the counter
// reaches 105.
VertexBufferNode* VertexPool_Find(int count, uint32_t format) {
    for (VertexBufferNode* n = g_head; n; n = n->next) {
        if (n->format == format && n->capacity - n->used >= count && n->lastUseFrame + 4 < g_BatchStats.frame)
            return n;
    }
    return VertexPool_Create(format, count);
}

void VertexPool_FreeAll() {
    VertexBufferNode* n = g_head;
    while (n) {
        VertexBufferNode* next = n->next;
        n->Unlock();
        if (n->buffer) n->buffer->Release();
        MemoryManager::Free(n);
        n = next;
    }
    g_head = g_tail = nullptr;
    // The batch may point at a node just freed; vertices still pending in it are dropped undrawn.
    g_batch = Batch{};
    g_BatchStats.buffers = 0;
    g_BatchStats.bytes = 0;
}

void* GR_D3D_AllocVerts(int type, TextureNode* texture, int strideOrFormat, int count) {
    if (count < 0) count = 0;
    Batch& b = g_batch;
    uint32_t format = FormatOfStride(strideOrFormat);
    // Strips and fans never continue, since appended vertices would connect separate shapes. A
    // dirty state cache ends the batch too, so that the vertices already gathered are drawn before
    // the new states apply.
    bool continues = b.node && b.type == type && b.texture == texture &&
                     b.stride == GR_D3D_LayoutStride(format) && b.node->format == format &&
                     type != gfx::kLineStrip && type != gfx::kTriangleStrip && type != gfx::kTriangleFan &&
                     b.node->used + count <= b.node->capacity && !RenderStateCache::Dirty();
    if (!continues) {
        GR_D3D_Flush();
        b.type = type;
        b.texture = texture;
        b.stride = GR_D3D_LayoutStride(format);
        b.node = VertexPool_Find(count, format);
        b.node->Lock();
        b.lockPointer = b.node->lockPointer;
    }
    // With 6 vertices of stride 24 already in the batch, the next reservation starts 144 bytes
    // past lockPointer. The address is good only until the batch is flushed.
    uint8_t* result = b.lockPointer + static_cast<size_t>(b.node->used - b.node->batchStart) * b.stride;
    b.node->used += count;
    return result;
}

// Gives back the latest reservations, stopping at batchStart so that vertices of earlier batches
// in the same node stay reserved.
void GR_D3D_UnallocVerts(int count) {
    Batch& b = g_batch;
    if (!b.node || count <= 0) return;
    b.node->used = std::max(b.node->batchStart, b.node->used - count);
}

// Leftover vertices are ignored: 7 make 2 triangles as a list, but 5 as a strip or fan. Very small
// n can give zero or less, which GR_D3D_DrawNode turns away.
int GR_D3D_PrimitiveCount(int type, int n) {
    switch (type) {
    case gfx::kPointList:
        return n;
    case gfx::kLineList:
        return n / 2;
    case gfx::kLineStrip:
        return n - 1;
    case gfx::kTriangleList:
        return n / 3;
    case gfx::kQuadList:
        return n / 4;
    default:
        return n - 2;
    }
}

void GR_D3D_DrawBatch(int type, int n) {
    GR_D3D_DrawNode(g_batch.node, type, n);
}

void GR_D3D_DrawNode(VertexBufferNode* node, int type, int n) {
    int primitives = GR_D3D_PrimitiveCount(type, n);
    if (!node) return;
    // Done even when nothing will be drawn: a node left locked would make the next Lock return
    // early and keep the old batchStart.
    node->Unlock();
    gfx::Device* device = GR_D3D_Device();
    if (primitives < 1 || !device || !node->buffer) return;
    if (node->format & kVertexFormatIdBit) {
        if (g_hooks.setVertexDeclaration) g_hooks.setVertexDeclaration(node->format);
    } else {
        device->SetFVF(node->format);
    }
    // The stream begins at the batch's first vertex, which is why the draw below starts at vertex
    // 0.
    device->SetStreamSource(0, node->buffer, static_cast<uint32_t>(node->batchStart * node->stride),
                            static_cast<uint32_t>(node->stride));
    device->DrawPrimitive(type, 0, static_cast<uint32_t>(primitives));
    g_BatchStats.drawCalls++;
}

void GR_D3D_Flush() {
    ProfileScope scope(14);
    Batch& b = g_batch;
    if (b.type >= 0) {
        if (GR_BaseTextureStage >= 0 && GR_BaseTextureStage <= 8 && g_hooks.setTexture)
            g_hooks.setTexture(GR_BaseTextureStage, b.texture);
        if (b.node) {
            GR_D3D_DrawBatch(b.type, b.node->used - b.node->batchStart);
            // Marks the node full so that the next batch needing vertices goes to another one. It
            // must follow the draw, which takes its vertex count and unlock size from used.
            if (g_Display.separateBatches) b.node->used = b.node->capacity;
        }
        b.type = -1;
        b.texture = kUnsetTexture;
        b.stride = 0;
        b.node = nullptr;
        b.lockPointer = nullptr;
    }
    RenderStateCache::Flush();
}

int GR_D3D_GetMaxBatchVertices() { return 65536; }

// The pending batch stays open but will be drawn with a null texture instead of a pointer that is
// no longer valid.
void GR_D3D_ForgetBatchTexture(TextureNode* texture) {
    if (texture && g_batch.type >= 0 && g_batch.texture == texture) g_batch.texture = nullptr;
}

const BatchHooks& GR_BatchHooks() { return g_hooks; }

void GR_D3D_ResetVertexPool() {
    for (VertexBufferNode* n = g_head; n; n = n->next) {
        n->Unlock();
        if (n->flags & kNodeUsed) {
            n->used = 0;
            n->lastUseFrame = g_BatchStats.frame;
            n->flags &= ~kNodeUsed;
        }
    }
    g_BatchStats.frame++;
    g_batch.node = nullptr;
    g_batch.type = -1;
    // Affects only nodes created from here on; existing ones keep their capacity.
    if (g_Display.separateBatches) g_BatchStats.minimumCapacity = 4096;
}
