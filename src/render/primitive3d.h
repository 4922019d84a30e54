// The 3D primitive builder of d3d_primitive_begin and the d3d_vertex calls, and the solids built on it
// (block, cylinder, cone, ellipsoid, wall, floor). A primitive collects up to 1000 vertices and goes
// to the batcher as 36-byte vertices, in several pieces when it outgrows that, or to a graphics
// recorder while a model is being recorded.
#pragma once

#include <cstdint>

// The 36-byte vertex of 3D drawing: the batcher's stride-36 layout (fixed-function format 0x152).
struct Vertex3D {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour; // ARGB
    float u, v;
};
static_assert(sizeof(Vertex3D) == 36, "the stride-36 layout");

class GraphicsRecorder;

// texture: a texture index in use, -1, or a texture-page entry handle; anything else draws
// untextured.
void GR_3D_PrimitiveBegin(int kind, int64_t texture);
void GR_3D_PrimitiveEnd();

// Vertices taking the drawing colour carry it with bit 0 cleared; vertices with their own colour
// (script colour and alpha) carry it with the lowest bit of red set.
void GR_3D_Vertex(float x, float y, float z);
void GR_3D_VertexColour(float x, float y, float z, uint32_t colour, double alpha);
void GR_3D_VertexTexture(float x, float y, float z, float u, float v);
void GR_3D_VertexTextureColour(float x, float y, float z, float u, float v, uint32_t colour, double alpha);
void GR_3D_VertexNormal(float x, float y, float z, float nx, float ny, float nz);
void GR_3D_VertexNormalColour(float x, float y, float z, float nx, float ny, float nz, uint32_t colour,
                              double alpha);
void GR_3D_VertexNormalTexture(float x, float y, float z, float nx, float ny, float nz, float u, float v);
void GR_3D_VertexNormalTextureColour(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                     uint32_t colour, double alpha);

// The colour word of vertices that take the drawing colour.
uint32_t GR_3D_ColourMark();

void GR_3D_DrawBlock(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                     float vrepeat);
// steps are clamped to 3 .. 128.
void GR_3D_DrawCylinder(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture,
                        float hrepeat, float vrepeat, bool closed, int steps);
void GR_3D_DrawCone(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                    float vrepeat, bool closed, int steps);
void GR_3D_DrawEllipsoid(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture,
                         float hrepeat, float vrepeat, int steps);
void GR_3D_DrawWall(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                    float vrepeat);
void GR_3D_DrawFloor(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                     float vrepeat);

// While set, finished primitives go to the recorder instead of the batcher (null: back to drawing).
void GR_3D_SetRecordingTarget(GraphicsRecorder* recorder);

// Back to the start (tests).
void GR_3D_Reset();
