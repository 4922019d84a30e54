/*
 * Holds fixture prototypes in a table by id and turns them into Box2D shapes. A caller creates
 * one, picks a shape, adds points if it is a polygon or chain, and sets the material. Validate
 * then checks the outline as a whole, and BuildShapes relies on that check having passed. Setters
 * refuse a bad value before storing it, so a prototype keeps its last good setting.
 */
#include "runtime/physics/fixture.h"

#include <cstdio>
#include <map>

#include "runtime/physics/world.h"
#include "script/error.h"

namespace {

// The table owns the prototypes. Pointers from Create and Find hold until that id is deleted or
// the table is cleared; adding others does not move them.
std::map<int, std::unique_ptr<CPhysicsFixture>> g_fixtures;
int g_lastFixtureId = 0; // never reset: ids are not reused, not even across games

// A length the library can take as a size: finite, above its linear slop, within range.
bool SizeIsSound(float v) { return std::isfinite(v) && v > b2_linearSlop && v <= kPhysicsMaxLength; }

// Positive when j lies on the inner side of the edge from i to n, for the winding CheckConvex
// accepts: (0, 0), (1, 0), (1, 1) gives 1, and (0, 0), (1, 0), (1, -1) gives -1.
float Cross(const b2Vec2& i, const b2Vec2& n, const b2Vec2& j) {
    return (n.x - i.x) * (j.y - i.y) - (n.y - i.y) * (j.x - i.x);
}

// The format must hold exactly one %s for the name. A null name prints as empty, and text beyond
// the buffer is cut off.
void ReportFormatted(const char* format, const char* name, bool fatal) {
    char text[512];
    std::snprintf(text, sizeof text, format, name ? name : "");
    ReportRuntimeError(text, fatal);
}

} // namespace

bool PhysicsFixture_PointIsSound(float x, float y) {
    if (Physics_Within(x, kPhysicsMaxLength) && Physics_Within(y, kPhysicsMaxLength)) return true;
    return Physics_Refuse("Physics: a shape point is not a finite position within range");
}

// --- shapes ----------------------------------------------------------------------------------------

bool CPhysicsFixture::SetCircleShape(float r) {
    if (!SizeIsSound(r)) return Physics_Refuse("Physics: the circle radius is not a finite length above the linear slop");
    // Reached only with a good radius; a refused one leaves the previous shape and its points in
    // place.
    shape = PhysicsShape::Circle;
    radius = r;
    points.clear();
    return true;
}

// These are half extents: a box 2 wide and 1 high is given as 1 and 0.5.
bool CPhysicsFixture::SetBoxShape(float hw, float hh) {
    if (!SizeIsSound(hw) || !SizeIsSound(hh))
        return Physics_Refuse("Physics: the box half extents are not finite lengths above the linear slop");
    shape = PhysicsShape::Box;
    halfWidth = hw;
    halfHeight = hh;
    points.clear();
    return true;
}

bool CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    if (!PhysicsFixture_PointIsSound(x1, y1) || !PhysicsFixture_PointIsSound(x2, y2)) return false;
    b2Vec2 a(x1, y1), b(x2, y2);
    // The length is checked as well as the ends, since two points in range can still be too close
    // together, or too far apart.
    if (!SizeIsSound(b2Distance(a, b))) return Physics_Refuse("Physics: the edge is not longer than the linear slop");
    shape = PhysicsShape::Edge;
    points = {a, b};
    return true;
}

// Starts an empty outline. The points must follow through AddPoint, in order, and too few of them
// shows only in Validate.
void CPhysicsFixture::SetPolygonShape() {
    shape = PhysicsShape::Polygon;
    points.clear();
    points.reserve(kPolygonMaxPoints);
}

void CPhysicsFixture::SetChainShape(bool closed) {
    shape = PhysicsShape::Chain;
    loop = closed;
    points.clear();
    // Only a first guess at the room needed: AddPoint sets no upper limit for a chain.
    points.reserve(kPolygonMaxPoints);
}

bool CPhysicsFixture::AddPoint(float x, float y) {
    switch (shape) {
    case PhysicsShape::Polygon:
        if (static_cast<int>(points.size()) >= kPolygonMaxPoints) return false;
        points.emplace_back(x, y);
        // The point stays in the list even when this answers false; Validate runs the same test
        // again.
        return CheckConvex();
    case PhysicsShape::Chain:
        points.emplace_back(x, y);
        return true;
    default:
        // A box keeps no point list and a prototype without a shape has nothing to add to.
        return false;
    }
}

// Takes each edge in turn and wants all other points strictly on its inner side. The square (0,
// 0), (1, 0), (1, 1), (0, 1) passes, and the same points backwards fail. Three points in a line
// give 0 and fail too. The first failure is reported and ends the test.
bool CPhysicsFixture::CheckConvex() const {
    size_t n = points.size();
    if (n <= 2) return true;
    for (size_t i = 0; i < n; ++i) {
        size_t next = (i + 1) % n;
        for (size_t j = 0; j < n; ++j) {
            if (j == i || j == next) continue;
            if (Cross(points[i], points[next], points[j]) > 0.0f) continue;
            char text[128];
            std::snprintf(text, sizeof text, "ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
            ReportRuntimeError(text, false);
            return false;
        }
    }
    return true;
}

// Circle, box and edge were checked when they were set, so for them it is enough that a shape was
// chosen.
bool CPhysicsFixture::Validate(const char* objectName) const {
    size_t n = points.size();
    if (shape == PhysicsShape::Polygon) {
        if (n < 3) {
            // Too few points are reported as fatal for a polygon, but not for a chain.
            ReportFormatted("Too few vertices in polygon shape fixture for %s", objectName, true);
            return false;
        }
        if (!CheckConvex()) return false;
        // The library welds points closer than its slop and needs an area to take a centroid.
        float area = 0;
        for (size_t i = 0; i < n; ++i) {
            const b2Vec2& a = points[i];
            const b2Vec2& b = points[(i + 1) % n];
            // Shoelace sum, twice the area: the unit square adds up to 2, and half of that is 1.
            // The accepted winding makes it positive.
            area += a.x * b.y - b.x * a.y;
            for (size_t j = i + 1; j < n; ++j)
                if (b2Distance(points[i], points[j]) <= b2_linearSlop)
                    return Physics_Refuse("Physics: two polygon points lie within the linear slop of each other");
        }
        if (0.5f * area <= b2_linearSlop * b2_linearSlop)
            return Physics_Refuse("Physics: the polygon encloses no area");
        return true;
    }
    if (shape == PhysicsShape::Chain) {
        if (n < (loop ? 3u : 2u)) {
            ReportFormatted("Too few vertices in chain shape fixture for %s", objectName, false);
            return false;
        }
        // Four points make four segments in a loop but three in an open chain, whose two ends may
        // therefore lie close together.
        size_t segments = loop ? n : n - 1;
        for (size_t i = 0; i < segments; ++i)
            if (b2Distance(points[i], points[(i + 1) % n]) <= b2_linearSlop)
                return Physics_Refuse("Physics: two neighbouring chain points lie within the linear slop of each other");
        return true;
    }
    return shape != PhysicsShape::None;
}

// Reads the points without counting them, so Validate must have answered true first. The result is
// empty without a shape, two shapes for a chain and one for the rest; the caller owns them.
std::vector<std::unique_ptr<b2Shape>> CPhysicsFixture::BuildShapes() const {
    std::vector<std::unique_ptr<b2Shape>> out;
    switch (shape) {
    case PhysicsShape::Circle: {
        auto c = std::make_unique<b2CircleShape>();
        c->m_radius = radius;
        out.push_back(std::move(c));
        break;
    }
    case PhysicsShape::Box: {
        auto p = std::make_unique<b2PolygonShape>();
        p->SetAsBox(halfWidth, halfHeight);
        out.push_back(std::move(p));
        break;
    }
    case PhysicsShape::Polygon: {
        auto p = std::make_unique<b2PolygonShape>();
        p->Set(points.data(), static_cast<int32>(points.size()));
        out.push_back(std::move(p));
        break;
    }
    case PhysicsShape::Edge: {
        auto e = std::make_unique<b2EdgeShape>();
        e->SetTwoSided(points[0], points[1]);
        out.push_back(std::move(e));
        break;
    }
    case PhysicsShape::Chain: {
        // The library's chains are one-sided; a chain and its mirror make one that holds from both
        // sides, and the ghost vertices of each keep bodies from catching where segments meet.
        const std::vector<b2Vec2> reversed(points.rbegin(), points.rend());
        for (const std::vector<b2Vec2>* run : {&points, &reversed}) {
            const std::vector<b2Vec2>& v = *run;
            auto c = std::make_unique<b2ChainShape>();
            int32 n = static_cast<int32>(v.size());
            // A loop takes its ghost vertices from its own points. An open chain gets one past
            // each end, in line with the end segment: (0, 0), (1, 0) gets (-1, 0) and (2, 0).
            if (loop)
                c->CreateLoop(v.data(), n);
            else
                c->CreateChain(v.data(), n, v[0] + (v[0] - v[1]), v[n - 1] + (v[n - 1] - v[n - 2]));
            out.push_back(std::move(c));
        }
        break;
    }
    case PhysicsShape::None:
        break;
    }
    return out;
}

// --- material and body settings --------------------------------------------------------------------

bool CPhysicsFixture::SetDensity(float v) {
    if (!Physics_CheckNonNegative(v, kPhysicsBadDensity)) return false;
    density = v;
    return true;
}

bool CPhysicsFixture::SetFriction(float v) {
    if (!Physics_CheckNonNegative(v, kPhysicsBadFriction)) return false;
    friction = v;
    return true;
}

bool CPhysicsFixture::SetRestitution(float v) {
    if (!Physics_Check(v, kPhysicsMaxAmount, kPhysicsBadRestitution)) return false;
    restitution = v;
    return true;
}

bool CPhysicsFixture::SetLinearDamping(float v) {
    if (!Physics_CheckNonNegative(v, kPhysicsBadDamping)) return false;
    linearDamping = v;
    return true;
}

bool CPhysicsFixture::SetAngularDamping(float v) {
    if (!Physics_CheckNonNegative(v, kPhysicsBadDamping)) return false;
    angularDamping = v;
    return true;
}

// --- the table -------------------------------------------------------------------------------------

CPhysicsFixture* PhysicsFixture_Create() {
    // Counted up before use, so the first id is 1 and 0 never names a prototype.
    int id = ++g_lastFixtureId;
    auto& slot = g_fixtures[id];
    slot = std::make_unique<CPhysicsFixture>(id);
    return slot.get();
}

CPhysicsFixture* PhysicsFixture_Find(int id) {
    auto it = g_fixtures.find(id);
    return it == g_fixtures.end() ? nullptr : it->second.get();
}

// False when the id is unknown, so deleting twice does no harm.
bool PhysicsFixture_Delete(int id) { return g_fixtures.erase(id) != 0; }

// Leaves the id counter alone, so an id kept from before finds nothing rather than a newer
// prototype.
void PhysicsFixture_ClearAll() { g_fixtures.clear(); }
