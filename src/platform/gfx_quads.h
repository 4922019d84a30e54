// A primitive type of our own beside Direct3D's: quads of 4 vertices (corners in order round the
// quad), each drawn as two triangles through one shared list of 16-bit indices. Counts are in quads.
#pragma once

#include <cstdint>

namespace gfx {

constexpr int kQuadList = 7;
// Quads one index list reaches; a longer draw goes out in pieces of this many.
constexpr uint32_t kQuadListQuads = 16384;

} // namespace gfx
