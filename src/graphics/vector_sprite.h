// Vector sprites: pre-triangulated shapes, bitmaps and a timeline of frames that place them, read from
// the vector block of a sprite record or of a ".nbs" file. Coordinates stay in file units (twentieths
// of a pixel); colours are ARGB words. Reading is vector_sprite.cpp, drawing vector_draw.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/maths.h"

constexpr int kVectorShape = 1, kVectorBitmap = 2;
constexpr int kVectorFillSolid = 1, kVectorFillGradient = 2, kVectorFillBitmap = 3;
// Indices are 16 bits wide, so no list is drawn past this many points.
constexpr int kVectorMaxPoints = 65536;
// The stencil counts active clip layers in 8 bits.
constexpr int kVectorMaxClipLayers = 255;

struct VectorGradientStop {
    int32_t position; // 0 ... 255
    uint32_t colour;  // ARGB
};

struct VectorFill {
    int32_t kind = 0; // 0: draws nothing
    uint32_t colour = 0;
    int32_t gradientType = 0; // 0 linear, 1 radial
    int32_t fillType = 0;     // bitmap fills: 0 and 2 repeat, others clamp
    int32_t bitmapId = 0;
    int32_t bitmapItem = -1;
    Matrix4 matrix{}; // gradient square or bitmap space from file units, row vectors
    std::vector<VectorGradientStop> stops;
    int32_t texture = -1;
};

// One triangle record. Indices point into the record's own lists; those that do not are dropped at load.
struct VectorRecord {
    int32_t fill = -1, line = -1;
    std::vector<float> points, lineXY;         // x, y pairs
    std::vector<uint16_t> triangles, lineTriangles;
    std::vector<uint16_t> edges, lineEdges;    // a, b pairs
    std::vector<float> vectors, lineVectors;   // x, y per point (zeros where the file has none)
};

struct VectorSubShape {
    std::vector<VectorFill> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorRecord> records;
};

struct VectorItem {
    int32_t kind = 0, id = 0;
    float bounds[4] = {};
    std::vector<VectorSubShape> shapes;
    // Bitmaps
    int32_t texture = -1;
    int32_t width = 0, height = 0;
};

struct VectorObject {
    int32_t draw = 0, item = 0, depth = 0, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256}; // blue, green, red, alpha
    int32_t add[4] = {};
    int32_t fringeAdd[4] = {};
    float bounds[4] = {};
    Matrix4 matrix{};
};

struct VectorFrame {
    std::vector<VectorObject> objects;
    float bounds[4] = {};
};

struct VectorData {
    int32_t version = 4;
    std::vector<VectorItem> items;
    int32_t t0 = 0;
    std::vector<VectorFrame> frames;
    float bounds[4] = {}; // left, right, top, bottom in pixels
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> maskRuns;

    ~VectorData();
};

// Reads a vector block of size bytes. Null when any count or length runs past the block's end; why
// then says where. Textures are made as the items are read (none without a device).
VectorData* VectorData_Read(const uint8_t* block, uint64_t size, const char** why);

// Makes a bitmap item's texture from its three parts (null when their size is 0).
void VectorBitmap_Decode(VectorItem* item, int format, int width, int height, const uint8_t* part1, uint32_t size1,
                         const uint8_t* part2, uint32_t size2, const uint8_t* part3, uint32_t size3,
                         const uint8_t* tables, uint32_t tableSize);
// The ARGB pixels a bitmap item decodes to (width x height), empty when it does not decode.
std::vector<uint32_t> VectorBitmap_Pixels(int format, int width, int height, const uint8_t* part1, uint32_t size1,
                                          const uint8_t* part2, uint32_t size2, const uint8_t* part3,
                                          uint32_t size3, const uint8_t* tables, uint32_t tableSize, int* outW,
                                          int* outH);

uint32_t VectorGradient_ColourAt(const VectorFill& fill, int position);
// The texels of a gradient fill's texture: 256 x 1 linear, 64 x 64 radial; empty for other types.
std::vector<uint32_t> VectorGradient_Texels(const VectorFill& fill, int* width, int* height);
void VectorGradient_CreateTexture(VectorFill* fill);

// Run-length mask data into cells: each byte writes (b & 0x7F) + 1 cells of b >> 7; runs past the
// end are dropped.
void VectorMask_Expand(const uint8_t* runs, size_t count, uint8_t* cells, size_t cellCount);

// Anti-aliasing fringes of vector sprites (draw_enable_swf_aa, draw_set_swf_aa_level).
struct VectorAntialias {
    bool on = false;
    float level = 1.0f;
};
extern VectorAntialias g_VectorAntialias;
