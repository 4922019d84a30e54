/*
 * Keeps a table of paths by index and answers where a path is at a fraction of its length. A path
 * holds editable control points, from which Recompute derives a polyline with running lengths;
 * position queries and drawing read only that polyline. So a change to the points, kind, closing
 * or precision has to end in a recompute, or queries answer for the old shape. The table loads
 * from a game data chunk, and the last function hands instances two callbacks that look paths up
 * by index.
 */
#include "runtime/path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/console.h"
#include "foundation/name_index.h"
#include "render/draw_state.h"
#include "runtime/game_file.h"
#include "runtime/instance_geometry.h"
#include "script/error.h"

namespace {

// Names to indices, in place of a walk over the table.
NameIndex& g_nameIndex = *new NameIndex;

// A null path marks an unused index. The slot itself stays, so that the indices after it don't
// shift.
struct PathSlot {
    std::unique_ptr<CPath> path;
    std::string name;
};
std::vector<PathSlot> g_pathSlots;

// The length is left at 0 here and in FromControl because Recompute fills it in once the whole
// polyline exists.
PathComputedPoint Mid(const PathComputedPoint& a, const PathComputedPoint& b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2, 0};
}
PathComputedPoint FromControl(const PathPoint& p) { return {p.x, p.y, p.speed, 0}; }

float SquaredDistance(const PathComputedPoint& a, const PathComputedPoint& b) {
    float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

} // namespace

// --- the record ------------------------------------------------------------------------------------

PathPoint CPath::GetPoint(int i) const {
    return i >= 0 && i < GetNumber() ? m_points[static_cast<size_t>(i)] : PathPoint{};
}

// Emits the inner points of a quadratic curve from s to e with control c, in order along the
// curve; the caller supplies the ends. The midpoint m splits the curve in two: recursion takes the
// left half, the loop goes on with the right. For s (0,0), c (10,0), e (10,10), m is (7.5,2.5) and
// the left half has control (5,0). A budget of b gives at most 2^b - 1 points, so 255 for 8 and
// none for 0.
void CPath::Subdivide(int budget, PathComputedPoint s, PathComputedPoint c, PathComputedPoint e) {
    while (budget > 0) {
        PathComputedPoint m{(s.x + 2 * c.x + e.x) / 4, (s.y + 2 * c.y + e.y) / 4,
                            (s.speed + 2 * c.speed + e.speed) / 4, 0};
        // A half is split further only while its end lies more than 4 units from the control; 16
        // is that distance squared. The left half must be emitted before m to keep the points in
        // order.
        if (SquaredDistance(s, c) > 16) Subdivide(budget - 1, s, Mid(s, c), m);
        m_computed.push_back(m);
        if (SquaredDistance(c, e) <= 16) return;
        --budget;
        s = m;
        c = Mid(c, e);
    }
}

// Rebuilds the polyline from the control points. Kind 1 rounds the corners: each curve runs
// between the midpoints of two neighbouring sides, with the shared point as control, so the path
// bends towards inner points without having to touch them. Other kinds join the points with
// straight lines.
void CPath::Recompute() {
    m_computed.clear();
    const int n = GetNumber();
    if (m_kind == 1) {
        if (n > 0) {
            if (!m_closed) m_computed.push_back(FromControl(m_points[0]));
            // An open path has curves only at its inner points: with 4 points, i is 1 and 2. A
            // closed one bends at all of them, and the modulo wraps the neighbours, so i = 4 uses
            // points 3, 0 and 1.
            int last = m_closed ? n : n - 2;
            for (int i = 1; i <= last; ++i) {
                PathComputedPoint p = FromControl(m_points[static_cast<size_t>((i - 1) % n)]);
                PathComputedPoint c = FromControl(m_points[static_cast<size_t>(i % n)]);
                PathComputedPoint nx = FromControl(m_points[static_cast<size_t>((i + 1) % n)]);
                Subdivide(m_precision, Mid(p, c), c, Mid(c, nx));
            }
            if (m_closed) {
                // Repeating the first computed point closes the loop. With precision 0 no points
                // were emitted, and front() on an empty list would be undefined.
                if (!m_computed.empty()) m_computed.push_back(m_computed.front());
            } else {
                m_computed.push_back(FromControl(m_points[static_cast<size_t>(n - 1)]));
            }
        }
    } else {
        for (const PathPoint& p : m_points) m_computed.push_back(FromControl(p));
        if (m_closed && n > 0) m_computed.push_back(FromControl(m_points[0]));
    }
    // Each point stores the distance travelled up to it, which is what GetPosition searches by.
    m_length = 0;
    for (size_t i = 0; i < m_computed.size(); ++i) {
        if (i > 0) {
            float dx = m_computed[i].x - m_computed[i - 1].x, dy = m_computed[i].y - m_computed[i - 1].y;
            float sq = dx * dx + dy * dy;
            m_length += std::sqrt(sq);
        }
        m_computed[i].length = m_length;
    }
}

// Maps a fraction of the length, not of the point count, to a position and speed. All three
// outputs are always written: an empty path gives 0, 0 and speed 100, and fractions outside 0 to 1
// give the first or last point.
void CPath::GetPosition(float f, float* x, float* y, float* speed) const {
    *x = 0;
    *y = 0;
    *speed = 100;
    const int count = static_cast<int>(m_computed.size());
    if (count == 0) return;
    const PathComputedPoint* p = nullptr;
    if (count == 1 || m_length == 0 || f <= 0) {
        p = &m_computed.front();
    } else if (f >= 1) {
        p = &m_computed.back();
    }
    if (p) {
        *x = p->x;
        *y = p->y;
        *speed = p->speed;
        return;
    }
    // Finds the segment holding distance d, then interpolates in it. With lengths 0, 10, 30 and f
    // 0.5, d is 15, i stops at 1 and t is (15 - 10) / 20 = 0.25. The bound count - 2 keeps i + 1
    // inside the list.
    float d = m_length * f;
    int i = 0;
    while (i < count - 2 && d >= m_computed[static_cast<size_t>(i + 1)].length) ++i;
    const PathComputedPoint& a = m_computed[static_cast<size_t>(i)];
    const PathComputedPoint& b = m_computed[static_cast<size_t>(i + 1)];
    // Coinciding points would make the division below one by zero.
    if (b.length == a.length) {
        *x = a.x;
        *y = a.y;
        *speed = a.speed;
        return;
    }
    float t = (d - a.length) / (b.length - a.length);
    *x = a.x + (b.x - a.x) * t;
    *y = a.y + (b.y - a.y) * t;
    *speed = a.speed + (b.speed - a.speed) * t;
}

float CPath::GetX(float f) const {
    float x, y, s;
    GetPosition(f, &x, &y, &s);
    return x;
}
float CPath::GetY(float f) const {
    float x, y, s;
    GetPosition(f, &x, &y, &s);
    return y;
}
float CPath::GetSpeed(float f) const {
    float x, y, s;
    GetPosition(f, &x, &y, &s);
    return s;
}

int CPath::AddPoint(float x, float y, float speed) {
    m_points.push_back({x, y, speed});
    Recompute();
    return GetNumber() - 1;
}

// One recompute serves the whole batch, where repeated AddPoint calls would rebuild the polyline
// for every point.
void CPath::AddPoints(const std::vector<PathPoint>& points) {
    m_points.insert(m_points.end(), points.begin(), points.end());
    Recompute();
}

// An index equal to the number of points is allowed and appends.
void CPath::InsertPoint(int i, float x, float y, float speed) {
    if (i < 0 || i > GetNumber()) return;
    m_points.insert(m_points.begin() + i, PathPoint{x, y, speed});
    Recompute();
}

void CPath::ChangePoint(int i, float x, float y, float speed) {
    if (i >= 0 && i < GetNumber()) m_points[static_cast<size_t>(i)] = {x, y, speed};
    Recompute();
}

void CPath::DeletePoint(int i) {
    if (i < 0 || i >= GetNumber()) return;
    m_points.erase(m_points.begin() + i);
    Recompute();
}

// Gives the memory back as well. Kind, closing and precision stay as they were.
void CPath::ClearPoints() {
    m_points.clear();
    m_points.shrink_to_fit();
    m_computed.clear();
    m_computed.shrink_to_fit();
    m_length = 0;
}

void CPath::SetKind(int kind) {
    m_kind = kind == 0 || kind == 1 ? kind : 0;
    Recompute();
}

void CPath::SetClosed(bool closed) {
    m_closed = closed;
    Recompute();
}

// The precision is the budget of Subdivide, so the work per curve can double with each step.
void CPath::SetPrecision(int precision) {
    m_precision = std::clamp(precision, 0, 8);
    Recompute();
}

void CPath::Reverse() {
    const int n = GetNumber();
    if (n < 2) return;
    // For an odd count the middle point is swapped with itself, which is harmless.
    for (int i = 0; i <= (n - 1) / 2; ++i)
        std::swap(m_points[static_cast<size_t>(i)], m_points[static_cast<size_t>(n - 1 - i)]);
    Recompute();
}

void CPath::Shift(float dx, float dy) {
    for (PathPoint& p : m_points) {
        p.x += dx;
        p.y += dy;
    }
    Recompute();
}

void CPath::Append(const CPath& other) {
    if (other.m_points.empty()) return;
    // Past the limit nothing is appended, not even the part that would fit.
    if (m_points.size() + other.m_points.size() > kMostAppendedPoints) {
        g_MainConsole->Output("path_append: a path holds at most %zu points\n", kMostAppendedPoints);
        return;
    }
    std::vector<PathPoint> copy = other.m_points; // other may be this path
    m_points.insert(m_points.end(), copy.begin(), copy.end());
    Recompute();
}

// Copies the settings and control points and derives the polyline again. Assigning a path to
// itself changes nothing.
void CPath::Assign(const CPath& other) {
    if (&other == this) return;
    m_kind = other.m_kind;
    m_closed = other.m_closed;
    m_precision = other.m_precision;
    m_points = other.m_points;
    Recompute();
}

// The centre is that of the control points' bounding box, not their average: x values 0, 0 and 30
// give 15. fn receives offsets from it by reference and changes them in place.
template <typename Fn> void CPath::TransformAboutCentre(Fn&& fn) {
    float minX = 1e8f, minY = 1e8f, maxX = -1e8f, maxY = -1e8f;
    for (const PathPoint& p : m_points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    for (PathPoint& p : m_points) {
        float x = p.x - cx, y = p.y - cy;
        fn(x, y);
        p.x = x + cx;
        p.y = y + cy;
    }
    Recompute();
}

void CPath::Mirror() {
    TransformAboutCentre([](float& x, float&) { x = -x; });
}

void CPath::Flip() {
    TransformAboutCentre([](float&, float& y) { y = -y; });
}

// A turn of 90 degrees takes the offset (1,0) to (0,-1), which is anticlockwise where y grows
// downwards.
void CPath::Rotate(float degrees) {
    float a = degrees * kGeometryPi / 180.0f;
    float c = std::cos(a), s = std::sin(a);
    TransformAboutCentre([&](float& x, float& y) {
        float nx = c * x + s * y, ny = c * y - s * x;
        x = nx;
        y = ny;
    });
}

void CPath::Rescale(float sx, float sy) {
    TransformAboutCentre([&](float& x, float& y) {
        x *= sx;
        y *= sy;
    });
}

// Samples about one segment per 4 units of length, so a length of 100 gives 25 segments and 26
// vertices. A path too short for one segment gives none. Unless absolute, the vertices are shifted
// so that the path starts at (x, y).
std::vector<PathPoint> CPath::DrawVertices(float x, float y, bool absolute) const {
    std::vector<PathPoint> out;
    int segments = Geometry_Nearest(m_length / 4.0f);
    if (segments <= 0) return out;
    float dx = 0, dy = 0;
    if (!absolute) {
        dx = x - GetX(0);
        dy = y - GetY(0);
    }
    for (int i = 0; i <= segments; ++i) {
        float px, py, speed;
        GetPosition(static_cast<float>(i) / static_cast<float>(segments), &px, &py, &speed);
        out.push_back({px + dx, py + dy, speed});
    }
    return out;
}

void CPath::Draw(float x, float y, bool absolute) const {
    std::vector<PathPoint> vertices = DrawVertices(x, y, absolute);
    if (vertices.empty()) return;
    constexpr int kLineStrip = 3;
    GR_Draw_PrimitiveBegin(kLineStrip, -1);
    for (const PathPoint& v : vertices) GR_Draw_Vertex(v.x, v.y);
    GR_Draw_PrimitiveEnd();
}

bool CPath::LoadFromChunk(const unsigned char* image, unsigned size, unsigned offset) {
    GameDataView file{image, size};
    if (!file.Has(offset, 20)) return false;
    uint32_t count = file.U32(offset + 16);
    // The product is taken in 64 bits: a count of 2^30 times 12 would wrap to 0 in 32 bits and
    // pass the check. Both checks come before the path is touched or memory is sized by the count.
    if (!file.Has(offset + 20, uint64_t(count) * 12)) return false;
    m_kind = file.I32(offset + 4);
    m_closed = file.U32(offset + 8) != 0;
    // Subdivision grows with the precision: a damaged file must not ask for unbounded work.
    m_precision = std::clamp(file.I32(offset + 12), 0, 8);
    m_points.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = offset + 20 + 12 * i;
        uint32_t words[3] = {file.U32(at), file.U32(at + 4), file.U32(at + 8)};
        float v[3];
        // The words hold the bits of floats, so they are copied, not converted.
        std::memcpy(v, words, sizeof v);
        m_points[i] = {v[0], v[1], v[2]};
    }
    Recompute();
    return true;
}

// --- the table -------------------------------------------------------------------------------------

bool Path_Exists(int index) {
    return index >= 0 && index < Path_Count() && g_pathSlots[static_cast<size_t>(index)].path;
}

// The pointer survives growth of the table, since slots own their paths on the heap, but not
// deletion, a reload or Path_FreeAll.
CPath* Path_Get(int index) {
    return Path_Exists(index) ? g_pathSlots[static_cast<size_t>(index)].path.get() : nullptr;
}

// The text belongs to the slot, so use it before the table changes: growth can move a short name.
const char* Path_GetName(int index) {
    return Path_Exists(index) ? g_pathSlots[static_cast<size_t>(index)].name.c_str() : "<undefined>";
}

int Path_Find(const char* name) {
    return g_nameIndex.Lookup(name, Path_Count(), [](int i) -> const char* {
        return g_pathSlots[size_t(i)].path ? g_pathSlots[size_t(i)].name.c_str() : nullptr;
    });
}

int Path_Count() { return static_cast<int>(g_pathSlots.size()); }

int Path_Add() {
    int index = Path_Count();
    g_pathSlots.push_back({std::make_unique<CPath>(), "__newpath" + std::to_string(index)});
    return index;
}

int Path_Duplicate(int index) {
    if (!Path_Exists(index)) return -1;
    // Adding may move the slots, so the source is looked up by index again afterwards. The copy
    // keeps its generated name.
    int copy = Path_Add();
    g_pathSlots[static_cast<size_t>(copy)].path->Assign(*g_pathSlots[static_cast<size_t>(index)].path);
    return copy;
}

bool Path_Assign(int target, int source) {
    g_nameIndex.Invalidate();
    if (!Path_Exists(source) || target < 0 || target >= Path_Count()) return false;
    if (target == source) {
        ReportRuntimeError("ERROR: Can not assign a path to itself!", false);
        return false;
    }
    PathSlot& slot = g_pathSlots[static_cast<size_t>(target)];
    // The target may be a deleted index, which gets a new path here; an existing path is
    // overwritten in place and pointers to it stay good.
    if (!slot.path) slot.path = std::make_unique<CPath>();
    slot.path->Assign(*g_pathSlots[static_cast<size_t>(source)].path);
    return true;
}

bool Path_Delete(int index) {
    g_nameIndex.Invalidate();
    if (!Path_Exists(index)) return false;
    g_pathSlots[static_cast<size_t>(index)] = PathSlot{};
    return true;
}

bool Path_Load(const ChunkView& chunk) {
    g_nameIndex.Invalidate();
    if (!GameFile_CheckOffsetList(chunk, 20)) return false;
    GameDataView c{chunk.payload, chunk.length};
    uint32_t count = c.U32(0);
    std::vector<PathSlot> loaded(count);
    // Record offsets count from the start of the whole image, not from the chunk.
    GameDataView file = g_GameImage.View();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = c.U32(4 + 4 * i);
        // A zero offset leaves an empty slot, so later paths keep their indices.
        if (at == 0) continue;
        const char* name = nullptr;
        if (!file.StringAt(file.U32(at), &name)) return false;
        auto path = std::make_unique<CPath>();
        if (!path->LoadFromChunk(file.data, file.size, at)) return false;
        loaded[i] = {std::move(path), name ? name : ""};
    }
    // The table is replaced only once every record has loaded; a failure above leaves the old one
    // in place.
    g_pathSlots = std::move(loaded);
    return true;
}

void Path_FreeAll() {
    g_nameIndex.Invalidate();
    g_pathSlots.clear();
    g_pathSlots.shrink_to_fit();
}

// The callbacks look the path up on each call, so a deleted index is tolerated: its length is 0,
// and a position query leaves the outputs as the caller set them.
void Path_Install() {
    PathSource source;
    source.length = [](int path) {
        CPath* p = Path_Get(path);
        return p ? p->GetLength() : 0.0f;
    };
    source.point = [](int path, float position, float* x, float* y, float* speed) {
        if (CPath* p = Path_Get(path)) p->GetPosition(position, x, y, speed);
    };
    Instance_SetPathSource(source);
}
