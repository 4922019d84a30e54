// Vector blocks: the payload of a vector sprite record and the whole of a ".nbs" file. Coordinates
// are in file units (twentieths of a pixel); colours are 0xRRGGBBAA.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace gamepack {

struct VectorFillStyle {
    int kind = 1; // 1 solid, 2 gradient, 3 bitmap, others: an empty style (nothing after the kind)
    uint32_t colour = 0xFF0000FF;
    int gradientType = 0;                           // 0 linear, 1 radial
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // gradients and bitmaps: m00 m01 m02 m10 m11 m12 ...
    std::vector<std::pair<int, uint32_t>> stops;    // position, colour
    int fillType = 0;                               // bitmaps: 0 and 2 repeat
    int bitmapId = 0;
};

// Index words are written as given (tests may write values past 16 bits or past the lists).
struct VectorTriangles {
    int fill = -1, line = -1;
    std::vector<float> points;          // x, y
    std::vector<uint32_t> pairs;        // index pairs drawing does not use
    std::vector<uint32_t> triangles;    // three per triangle
    std::vector<float> linePoints;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> edges;        // version 5 and up: a, b per fringe edge
    std::vector<float> vectors;         // x, y per point
    std::vector<uint32_t> lineEdges;    // version 6
    std::vector<float> lineVectors;
};

struct VectorSubShape {
    std::vector<VectorFillStyle> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorTriangles> records;
};

struct VectorItem {
    int kind = 1; // 1 shape, 2 bitmap, others: kind and id only
    int id = 0;
    float bounds[4] = {};
    std::vector<VectorSubShape> shapes;
    int format = 6, width = 0, height = 0; // bitmaps
    std::vector<uint8_t> parts[3];
};

struct VectorPlacement {
    int draw = 1, item = 0, depth = 1, clipDepth = 0;
    int multiply[4] = {256, 256, 256, 256}; // red, green, blue, alpha
    int add[4] = {};
    float bounds[4] = {};
    float matrix[6] = {1, 0, 0, 0, 1, 0}; // a b tx c d ty
};

struct VectorFrame {
    float bounds[4] = {};
    std::vector<VectorPlacement> objects;
};

struct VectorBlock {
    int version = 6; // 4 writes the short head word
    std::vector<uint8_t> jpegTables;
    std::vector<VectorItem> items;
    float bounds[4] = {}; // left, right, top, bottom in file units
    std::vector<VectorFrame> frames;
    int maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> maskRuns;
};

std::vector<uint8_t> EncodeVectorBlock(const VectorBlock& block);
// Run-length bytes of a mask of cells (non-zero solid).
std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& cells);
// A block of one solid triangle (0, 0), (w, 0), (0, h) in file units, one frame, bounds (0, w, 0, h).
VectorBlock VectorTriangleBlock(float w, float h, uint32_t colour);

} // namespace gamepack
