/*
 * Turns recorded primitives into three plain lists and draws them from static vertex buffers.
 * Record sorts vertices into triangles, lines and points; Draw builds a missing buffer from the
 * kept vertices and reuses it afterwards. SetColour edits the kept vertices and drops the buffers
 * that no longer match, so the next Draw builds them again. The vectors are therefore the source
 * of truth and the buffers can be thrown away at any time between draws.
 */
#include "render/graphics_recorder.h"

#include "foundation/console.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/d3d_transform.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/state_cache.h"
#include "render/texture_table.h"

#include <cstring>

namespace {

// Has to describe Vertex3D field for field, since the buffer is filled by a plain copy of those
// structs.
constexpr uint32_t kFvf3D = 0x152;

// A static buffer holding the list; null (after one console line) when the device refuses it.
gfx::VertexBuffer* MakeBuffer(const std::vector<Vertex3D>& vertices) {
    gfx::Device* device = GR_D3D_Device();
    if (!device) return nullptr;
    auto bytes = static_cast<uint32_t>(vertices.size() * sizeof(Vertex3D));
    gfx::VertexBuffer* buffer = nullptr;
    void* data = nullptr;
    // The tests run in order: create, then check the pointer, then lock. A buffer that was created
    // but could not be locked is released below.
    if (device->CreateVertexBuffer(bytes, gfx::kUsageWriteOnly, kFvf3D, g_Display.resourcePool, &buffer) !=
            gfx::kOk ||
        !buffer || buffer->Lock(0, bytes, &data, 0) != gfx::kOk || !data) {
        if (buffer) buffer->Release();
        g_MainConsole->Output("Model draw: cannot make a vertex buffer of %u bytes\n", bytes);
        return nullptr;
    }
    std::memcpy(data, vertices.data(), bytes);
    buffer->Unlock();
    return buffer;
}

} // namespace

// The two vectors grow together, so index i means the same vertex in both; SetColour relies on
// that.
void GraphicsRecorder::Append(List& list, const Vertex3D& v, bool takesColour) {
    list.vertices.push_back(v);
    list.takesColour.push_back(takesColour);
}

// Recording has to be finished before the first Draw, or be followed by ReleaseBuffers: a built
// buffer is not extended, while Draw counts primitives from the vectors.
void GraphicsRecorder::Record(int type, int n, const Vertex3D* v, const bool* flags) {
    List& triangles = m_lists[0];
    List& lines = m_lists[1];
    auto add = [&](List& list, int i) { Append(list, v[i], flags[i]); };
    switch (type) {
    case 2:
        for (int i = 0; i < n; i++) add(lines, i);
        break;
    case 3:
        // Neighbouring segments share a point, which is stored twice: 4 vertices give 3 lines and
        // 6 stored vertices. Fewer than 2 vertices give nothing.
        for (int i = 0; i + 1 < n; i++) {
            add(lines, i);
            add(lines, i + 1);
        }
        break;
    case 4:
        for (int i = 0; i < n; i++) add(triangles, i);
        break;
    case 5:
        // Every other triangle of a strip is turned round, so that all keep the strip's winding.
        for (int i = 0; i + 2 < n; i++) {
            bool even = i % 2 == 0;
            add(triangles, even ? i : i + 2);
            add(triangles, i + 1);
            add(triangles, even ? i + 2 : i);
        }
        break;
    case 6:
        // Vertex 0 is shared by the whole fan: four vertices give (0,1,2) and (0,2,3).
        for (int i = 0; i + 2 < n; i++) {
            add(triangles, 0);
            add(triangles, i + 1);
            add(triangles, i + 2);
        }
        break;
    default:
        for (int i = 0; i < n; i++) add(m_lists[2], i);
        break;
    }
}

void GraphicsRecorder::Draw(float x, float y, float z) {
    gfx::Device* device = GR_D3D_Device();
    if (!device) return;
    // Batched drawing still waiting must go out before the matrix and texture change under it.
    GR_D3D_Flush();
    gfx::Matrix saved = GR_D3D_GetMatrix(2);
    Matrix4 moved, move = D3D_Translation(x, y, z), world = D3D_FromDevice(saved);
    // The translation is the left factor, so the offset is applied first and is itself turned and
    // scaled by the world matrix.
    Matrix4_Multiply(&moved, &move, &world);
    GR_D3D_SetMatrix(2, D3D_ToDevice(moved));
    bool repeat = GR_Texture_GetRepeat();
    GR_Texture_SetRepeat(true);
    // The draws below go straight to the device, so cached states, the repeat setting among them,
    // have to be sent first.
    RenderStateCache::Flush();
    // The texture is looked up now: one freed or replaced since the recording draws untextured.
    int index = -1;
    TPageEntry* entry = nullptr;
    TextureNode* texture = GR_Texture_Resolve(m_texture, &index, &entry) ? GR_Texture_Get(index) : nullptr;
    if (GR_BaseTextureStage >= 0) GR_D3D_SetTexture(GR_BaseTextureStage, texture);
    static const int kTypes[3] = {gfx::kTriangleList, gfx::kLineList, gfx::kPointList};
    static const size_t kPer[3] = {3, 2, 1};
    for (int i = 0; i < 3; i++) {
        List& list = m_lists[i];
        // Whole primitives only: 7 triangle vertices give 2 triangles and the last vertex is not
        // drawn.
        size_t primitives = list.vertices.size() / kPer[i];
        if (primitives == 0) continue;
        if (!list.buffer) {
            list.vertices.shrink_to_fit();
            list.takesColour.shrink_to_fit();
            list.buffer = MakeBuffer(list.vertices);
            // The list is skipped for this draw. Its buffer stays null, so the next Draw tries
            // again.
            if (!list.buffer) continue;
        }
        device->SetStreamSource(0, list.buffer, 0, sizeof(Vertex3D));
        device->SetFVF(kFvf3D);
        device->DrawPrimitive(kTypes[i], 0, static_cast<uint32_t>(primitives));
        g_BatchStats.drawCalls++;
    }
    GR_Texture_SetRepeat(repeat);
    GR_D3D_SetMatrix(2, saved);
}

void GraphicsRecorder::SetColour(uint32_t mark) {
    mark &= ~1u;
    // Bit 0 of the stamp locks the colours. Since mark has that bit cleared, 0xFF336699 is stored
    // as 0xFF336698, and asking for either again returns here.
    if ((m_stamp & 1u) || m_stamp == mark) return;
    for (List& list : m_lists) {
        bool changed = false;
        for (size_t i = 0; i < list.vertices.size(); i++) {
            if (!list.takesColour[i]) continue;
            list.vertices[i].colour = mark;
            changed = true;
        }
        // Only a list whose vertices changed is built again.
        if (changed && list.buffer) {
            list.buffer->Release();
            list.buffer = nullptr;
        }
    }
    // Stored even when no vertex took the colour, so a repeated call does not walk the lists
    // again.
    m_stamp = mark;
}

void GraphicsRecorder::ReleaseBuffers() {
    for (List& list : m_lists) {
        if (list.buffer) list.buffer->Release();
        // Nulling the pointer lets this run again, as the destructor does, and makes a later Draw
        // rebuild from the kept vertices.
        list.buffer = nullptr;
    }
}
