// The graphics recorder: the primitives of one model drawn with one texture, turned into plain
// triangle, line and point lists, kept in memory and drawn from static device vertex buffers with at
// most three draw calls.
#pragma once

#include "render/primitive3d.h"

#include <cstdint>
#include <vector>

namespace gfx {
class VertexBuffer;
}

class GraphicsRecorder {
public:
    // texture: the texture argument of the draw that records; resolved again at every draw.
    GraphicsRecorder(int64_t texture, uint32_t stamp) : m_texture(texture), m_stamp(stamp) {}
    ~GraphicsRecorder() { ReleaseBuffers(); }
    GraphicsRecorder(const GraphicsRecorder&) = delete;
    GraphicsRecorder& operator=(const GraphicsRecorder&) = delete;

    // One finished primitive of the builder; takesColour marks the vertices that carry the drawing
    // colour (the ones a recolouring changes). Strips, fans and line strips become plain lists.
    void Record(int type, int count, const Vertex3D* vertices, const bool* takesColour);
    // Draws the lists moved by (x, y, z), before the current world transform.
    void Draw(float x, float y, float z);
    // The vertices that took the drawing colour get mark (bit 0 cleared); nothing while the stamp has
    // bit 0 set or equals the mark already.
    void SetColour(uint32_t mark);
    void ReleaseBuffers();

    int64_t Texture() const { return m_texture; }
    uint32_t Stamp() const { return m_stamp; }
    void SetStamp(uint32_t stamp) { m_stamp = stamp; }

    struct List {
        std::vector<Vertex3D> vertices;
        std::vector<bool> takesColour;
        gfx::VertexBuffer* buffer = nullptr;
    };
    // Triangles, lines, points.
    const List& Lists(int i) const { return m_lists[i]; }

private:
    void Append(List& list, const Vertex3D& v, bool takesColour);

    int64_t m_texture;
    uint32_t m_stamp;
    List m_lists[3];
};
