#include "runtime/physics/particles.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "foundation/buffer.h"
#include "runtime/physics/world.h"
#include "script/value.h"

namespace {

// Particles of a group stand this many diameters apart.
constexpr float kLatticeSpacing = 0.75f;
// Pressure starts above the weight of a particle's neighbours at rest and stops growing at the
// maximum; its strength is a share of the pressure that would stop a particle in one step.
constexpr float kMinWeight = 1.0f;
constexpr float kMaxWeight = 5.0f;
constexpr float kPressureStrength = 0.05f;
constexpr float kViscousStrength = 0.25f;
// A sub-step moves no particle more than this share of a diameter; at most so many a step.
constexpr float kSubStepReach = 0.25f;
constexpr int kMaxSubSteps = 8;
// Against fixtures, sliding loses up to this share of the speed into the fixture.
constexpr float kFixtureFriction = 0.5f;
// Polygon points closer than this are one corner.
constexpr float kWeldDistance = 0.5f * b2_linearSlop;
// A lattice with more points than this many caps is refused without counting it.
constexpr double kLatticeScanLimit = 16.0 * kParticleCap;

constexpr const char* kBadPolygon = "Physics: a particle group polygon needs at least three corners";
constexpr const char* kTooMany = "Physics: the particle group would pass the limit of 100000 particles";

float Cross(const b2Vec2& a, const b2Vec2& b) { return a.x * b.y - a.y * b.x; }

b2Vec2 ClosestOnSegment(const b2Vec2& a, const b2Vec2& b, const b2Vec2& p) {
    b2Vec2 e = b - a;
    float len2 = e.LengthSquared();
    float t = len2 > 0 ? b2Clamp(b2Dot(p - a, e) / len2, 0.0f, 1.0f) : 0.0f;
    return a + t * e;
}

// Where the point lies against the fixture's shape: the distance from the shape's surface (below 0
// inside) and the outward normal, in world terms. from: where the point came from, which decides the
// side of an edge it lies on. False for shapes particles do not meet.
bool Surface(const b2Fixture* fixture, const b2Vec2& p, const b2Vec2& from, float* distance, b2Vec2* normal) {
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    b2Vec2 local = b2MulT(xf, p);
    b2Vec2 n;
    const b2Shape* shape = fixture->GetShape();
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        auto* c = static_cast<const b2CircleShape*>(shape);
        b2Vec2 d = local - c->m_p;
        float len = d.Length();
        n = len > b2_epsilon ? (1 / len) * d : b2Vec2(0, -1);
        *distance = len - c->m_radius;
        break;
    }
    case b2Shape::e_polygon: {
        auto* poly = static_cast<const b2PolygonShape*>(shape);
        int face = 0;
        float deepest = -FLT_MAX;
        for (int i = 0; i < poly->m_count; ++i) {
            float sep = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
            if (sep > deepest) {
                deepest = sep;
                face = i;
            }
        }
        n = poly->m_normals[face];
        if (deepest <= 0) {
            *distance = deepest - poly->m_radius;
            break;
        }
        float best = FLT_MAX;
        b2Vec2 nearest = local;
        for (int i = 0; i < poly->m_count; ++i) {
            b2Vec2 q = ClosestOnSegment(poly->m_vertices[i], poly->m_vertices[(i + 1) % poly->m_count], local);
            float d2 = b2DistanceSquared(q, local);
            if (d2 < best) {
                best = d2;
                nearest = q;
            }
        }
        float len = std::sqrt(best);
        if (len > b2_epsilon) n = (1 / len) * (local - nearest);
        *distance = len - poly->m_radius;
        break;
    }
    case b2Shape::e_edge: {
        auto* edge = static_cast<const b2EdgeShape*>(shape);
        b2Vec2 q = ClosestOnSegment(edge->m_vertex1, edge->m_vertex2, local);
        b2Vec2 d = local - q;
        float len = d.Length();
        if (len > b2_epsilon) {
            n = (1 / len) * d;
        } else {
            b2Vec2 along = edge->m_vertex2 - edge->m_vertex1;
            n = b2Vec2(-along.y, along.x);
            n.Normalize();
            if (b2Dot(n, b2MulT(xf, from) - q) < 0) n = -n;
        }
        *distance = len - edge->m_radius;
        break;
    }
    default:
        return false;
    }
    *normal = b2Mul(xf.q, n);
    return true;
}

// The nearest fixture a straight move crosses.
class SweepCallback : public b2RayCastCallback {
public:
    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override {
        if (fixture->IsSensor()) return -1;
        hit = true;
        this->point = point;
        this->normal = normal;
        return fraction;
    }
    bool hit = false;
    b2Vec2 point, normal;
};

class NearbyCallback : public b2QueryCallback {
public:
    bool ReportFixture(b2Fixture* fixture) override {
        if (!fixture->IsSensor()) found.push_back(fixture);
        return true;
    }
    std::vector<b2Fixture*> found;
};

// Keeps, in the order given, the entries of v at the listed indices.
template <typename T> void Reorder(std::vector<T>& v, const std::vector<int>& order) {
    std::vector<T> out;
    out.reserve(order.size());
    for (int i : order) out.push_back(v[i]);
    v.swap(out);
}

// Grid cell of a point for cells one diameter wide, as one sortable key.
constexpr int64_t kCellLimit = int64_t(1) << 30;
int64_t CellCoordinate(float v, float size) {
    double c = std::floor(static_cast<double>(v) / size);
    return static_cast<int64_t>(std::clamp(c, -double(kCellLimit), double(kCellLimit)));
}
uint64_t CellKey(int64_t cx, int64_t cy) {
    return static_cast<uint64_t>(cy + (int64_t(1) << 31)) << 32 | static_cast<uint32_t>(cx + (int64_t(1) << 31));
}

} // namespace

ParticleColour Particle_Colour(uint32_t colour, double alpha) {
    double a = std::trunc(alpha * 255);
    ParticleColour c;
    c.r = colour & 0xFF;
    c.g = colour >> 8 & 0xFF;
    c.b = colour >> 16 & 0xFF;
    c.a = a >= 255 ? 255 : a > 0 ? static_cast<uint8_t>(a) : 0;
    return c;
}

// --- shapes ----------------------------------------------------------------------------------------

bool ParticleShape::MakeHull() {
    std::vector<b2Vec2> ps;
    for (const b2Vec2& p : points)
        if (std::none_of(ps.begin(), ps.end(),
                         [&](const b2Vec2& q) { return b2DistanceSquared(p, q) < kWeldDistance * kWeldDistance; }))
            ps.push_back(p);
    if (ps.size() < 3) return false;
    std::sort(ps.begin(), ps.end(), [](const b2Vec2& a, const b2Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // Monotone chain; corners on a straight line are dropped.
    std::vector<b2Vec2> hull(2 * ps.size());
    size_t k = 0;
    auto turnsLeft = [&](const b2Vec2& p) { return Cross(hull[k - 1] - hull[k - 2], p - hull[k - 2]) > b2_epsilon; };
    for (const b2Vec2& p : ps) {
        while (k >= 2 && !turnsLeft(p)) --k;
        hull[k++] = p;
    }
    for (size_t i = ps.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && !turnsLeft(ps[i])) --k;
        hull[k++] = ps[i];
    }
    hull.resize(k - 1);
    if (hull.size() < 3) return false;
    points = hull;
    return true;
}

bool ParticleShape::Contains(const b2Vec2& p) const {
    switch (kind) {
    case ParticleShapeKind::Circle:
        return p.LengthSquared() <= radius * radius;
    case ParticleShapeKind::Box:
        return std::fabs(p.x) <= std::fabs(halfWidth) && std::fabs(p.y) <= std::fabs(halfHeight);
    case ParticleShapeKind::Polygon:
        if (points.size() < 3) return false;
        for (size_t i = 0; i < points.size(); ++i)
            if (Cross(points[(i + 1) % points.size()] - points[i], p - points[i]) < 0) return false;
        return true;
    default:
        return false;
    }
}

void ParticleShape::Bounds(b2Vec2* lower, b2Vec2* upper) const {
    switch (kind) {
    case ParticleShapeKind::Circle:
        lower->Set(-radius, -radius);
        upper->Set(radius, radius);
        return;
    case ParticleShapeKind::Box:
        lower->Set(-std::fabs(halfWidth), -std::fabs(halfHeight));
        upper->Set(std::fabs(halfWidth), std::fabs(halfHeight));
        return;
    case ParticleShapeKind::Polygon:
        if (!points.empty()) {
            *lower = *upper = points[0];
            for (const b2Vec2& p : points) {
                *lower = b2Min(*lower, p);
                *upper = b2Max(*upper, p);
            }
            return;
        }
        [[fallthrough]];
    default:
        lower->SetZero();
        upper->SetZero();
    }
}

// --- the store -------------------------------------------------------------------------------------

CParticleSystem::CParticleSystem() = default;
CParticleSystem::~CParticleSystem() = default;

bool CParticleSystem::Full() const {
    return Count() >= kParticleCap || (m_maxCount > 0 && Count() >= m_maxCount);
}

int CParticleSystem::Append(uint32_t flags, const b2Vec2& position, const b2Vec2& velocity, ParticleColour colour,
                            int32_t userData, ParticleGroup* group) {
    if (Full()) return -1;
    m_position.push_back(position);
    m_velocity.push_back(velocity);
    m_flags.push_back(flags);
    m_colour.push_back(colour);
    m_userData.push_back(userData);
    m_groupOf.push_back(group);
    if (flags & kParticleZombie) m_anyDestroyed = true;
    return Count() - 1;
}

int CParticleSystem::CreateParticle(uint32_t flags, const b2Vec2& position, const b2Vec2& velocity,
                                    ParticleColour colour, int32_t userData) {
    if (!Physics_Check(position.x, kPhysicsMaxLength, "Physics: the particle position is not a finite position within range") ||
        !Physics_Check(position.y, kPhysicsMaxLength, "Physics: the particle position is not a finite position within range") ||
        !Physics_Check(velocity.x, kPhysicsMaxLength, "Physics: the particle velocity is not a finite speed within range") ||
        !Physics_Check(velocity.y, kPhysicsMaxLength, "Physics: the particle velocity is not a finite speed within range"))
        return -1;
    return Append(flags, position, velocity, colour, userData, nullptr);
}

void CParticleSystem::DestroyParticle(int index) {
    if (index < 0 || index >= Count()) return;
    m_flags[index] |= kParticleZombie;
    m_anyDestroyed = true;
}

int CParticleSystem::DestroyInShape(const ParticleShape& shape, const b2Transform& xf) {
    int destroyed = 0;
    for (int i = 0; i < Count(); ++i) {
        if ((m_flags[i] & kParticleZombie) || !shape.Contains(b2MulT(xf, m_position[i]))) continue;
        m_flags[i] |= kParticleZombie;
        ++destroyed;
    }
    if (destroyed) m_anyDestroyed = true;
    return destroyed;
}

void CParticleSystem::SetFlags(int index, uint32_t flags) {
    if (index < 0 || index >= Count()) return;
    m_flags[index] = flags;
    if (flags & kParticleZombie) m_anyDestroyed = true;
}

void CParticleSystem::SetCategoryFlags(int32_t category, uint32_t flags) {
    for (int i = 0; i < Count(); ++i)
        if (category == 0 || m_userData[i] == category) SetFlags(i, flags);
}

void CParticleSystem::RecountGroups() {
    for (auto& g : m_groups) {
        g->first = Count();
        g->count = 0;
    }
    for (int i = 0; i < Count(); ++i) {
        ParticleGroup* g = m_groupOf[i];
        if (!g) continue;
        if (g->count++ == 0) g->first = i;
    }
}

void CParticleSystem::Compact() {
    if (m_anyDestroyed) {
        std::vector<int> keep;
        keep.reserve(m_position.size());
        for (int i = 0; i < Count(); ++i)
            if (!(m_flags[i] & kParticleZombie)) keep.push_back(i);
        Reorder(m_position, keep);
        Reorder(m_velocity, keep);
        Reorder(m_flags, keep);
        Reorder(m_colour, keep);
        Reorder(m_userData, keep);
        Reorder(m_groupOf, keep);
        m_anyDestroyed = false;
        RecountGroups();
    }
    // Groups left without particles go, and their slots empty.
    for (auto it = m_groups.begin(); it != m_groups.end();) {
        ParticleGroup* g = it->get();
        int slot = SlotOf(g);
        if (g->count > 0 || (!g->destroyAutomatically && slot >= 0)) {
            ++it;
            continue;
        }
        if (slot >= 0) m_slots[slot] = nullptr;
        it = m_groups.erase(it);
    }
}

void CParticleSystem::MoveToEnd(const std::vector<ParticleGroup*>& groups) {
    std::vector<int> order;
    order.reserve(m_position.size());
    auto listed = [&](const ParticleGroup* g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); };
    for (int i = 0; i < Count(); ++i)
        if (!m_groupOf[i] || !listed(m_groupOf[i])) order.push_back(i);
    for (const ParticleGroup* g : groups)
        for (int i = 0; i < Count(); ++i)
            if (m_groupOf[i] == g) order.push_back(i);
    Reorder(m_position, order);
    Reorder(m_velocity, order);
    Reorder(m_flags, order);
    Reorder(m_colour, order);
    Reorder(m_userData, order);
    Reorder(m_groupOf, order);
    RecountGroups();
}

// --- groups ----------------------------------------------------------------------------------------

void CParticleSystem::SetPendingCircle(float radius) {
    m_pendingShape = ParticleShape();
    m_pendingShape.kind = ParticleShapeKind::Circle;
    m_pendingShape.radius = std::fabs(radius);
}

void CParticleSystem::SetPendingBox(float halfWidth, float halfHeight) {
    m_pendingShape = ParticleShape();
    m_pendingShape.kind = ParticleShapeKind::Box;
    m_pendingShape.halfWidth = halfWidth;
    m_pendingShape.halfHeight = halfHeight;
}

void CParticleSystem::SetPendingPolygon() {
    m_pendingShape = ParticleShape();
    m_pendingShape.kind = ParticleShapeKind::Polygon;
}

bool CParticleSystem::AddPendingPoint(const b2Vec2& p) {
    if (m_pendingShape.kind != ParticleShapeKind::Polygon ||
        static_cast<int>(m_pendingShape.points.size()) >= kParticlePolygonMaxPoints)
        return false;
    m_pendingShape.points.push_back(p);
    return true;
}

int CParticleSystem::SlotOf(const ParticleGroup* group) const {
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i] == group) return static_cast<int>(i);
    return -1;
}

int CParticleSystem::EndGroup() {
    ParticleShape shape = m_pendingShape;
    if (shape.kind == ParticleShapeKind::Polygon && !shape.MakeHull()) return Physics_Refuse(kBadPolygon), -1;

    // The lattice points inside the shape, in rows from the top of the shape's frame.
    std::vector<b2Vec2> lattice;
    if (shape.kind != ParticleShapeKind::None) {
        float stride = kLatticeSpacing * Diameter();
        b2Vec2 lower, upper;
        shape.Bounds(&lower, &upper);
        double x0 = std::floor(lower.x / stride) * stride, y0 = std::floor(lower.y / stride) * stride;
        double columns = std::ceil((upper.x - x0) / stride), rows = std::ceil((upper.y - y0) / stride);
        if (!(columns * rows <= kLatticeScanLimit)) return Physics_Refuse(kTooMany), -1;
        for (int row = 0; y0 + row * double(stride) < upper.y; ++row)
            for (int column = 0; x0 + column * double(stride) < upper.x; ++column) {
                b2Vec2 p(static_cast<float>(x0 + column * double(stride)), static_cast<float>(y0 + row * double(stride)));
                if (shape.Contains(p)) lattice.push_back(p);
            }
        if (Count() + static_cast<double>(lattice.size()) > kParticleCap) return Physics_Refuse(kTooMany), -1;
    }

    const ParticleGroupDef& def = m_pending;
    auto group = std::make_unique<ParticleGroup>();
    group->groupFlags = def.groupFlags;
    group->strength = def.strength;
    group->userData = def.userData;
    group->destroyAutomatically = def.destroyAutomatically;
    group->position = def.position;
    group->angle = def.angle;
    group->first = Count();
    b2Transform xf(def.position, b2Rot(def.angle));
    for (const b2Vec2& local : lattice) {
        b2Vec2 p = b2Mul(xf, local);
        b2Vec2 v = def.velocity + b2Cross(def.angularVelocity, p - def.position);
        if (Append(def.flags, p, v, def.colour, def.userData, group.get()) < 0) break; // at the maximum count
        ++group->count;
    }

    int slot = SlotOf(nullptr);
    if (slot < 0) {
        slot = SlotCount();
        m_slots.resize((m_slots.size() * 3 + 3) / 2, nullptr);
    }
    m_slots[slot] = group.get();
    m_groups.push_back(std::move(group));
    return slot;
}

const ParticleGroup* CParticleSystem::Group(int slot) const {
    return slot >= 0 && slot < SlotCount() ? m_slots[slot] : nullptr;
}

ParticleGroup* CParticleSystem::Group(int slot) { return slot >= 0 && slot < SlotCount() ? m_slots[slot] : nullptr; }

void CParticleSystem::JoinGroups(int a, int b) {
    ParticleGroup* ga = Group(a);
    ParticleGroup* gb = Group(b);
    if (!ga || !gb || ga == gb) return;
    // A's particles, then B's, at the end of the store: one run again.
    MoveToEnd({ga, gb});
    for (ParticleGroup*& g : m_groupOf)
        if (g == gb) g = ga;
    ga->groupFlags |= gb->groupFlags;
    m_slots[b] = nullptr;
    m_groups.erase(std::find_if(m_groups.begin(), m_groups.end(), [&](const auto& g) { return g.get() == gb; }));
    RecountGroups();
}

void CParticleSystem::DeleteGroup(int slot) {
    ParticleGroup* g = Group(slot);
    if (!g) return;
    for (int i = g->first; i < g->first + g->count; ++i) m_flags[i] |= kParticleZombie;
    if (g->count > 0) m_anyDestroyed = true;
    // The record goes at the next step, with its particles.
    g->destroyAutomatically = true;
    m_slots[slot] = nullptr;
}

float CParticleSystem::GroupMass(int slot) const {
    const ParticleGroup* g = Group(slot);
    return g ? g->count * ParticleMass() : 0.0f;
}

b2Vec2 CParticleSystem::GroupCentre(int slot) const {
    const ParticleGroup* g = Group(slot);
    if (!g || g->count == 0) return b2Vec2_zero;
    b2Vec2 sum = b2Vec2_zero;
    for (int i = g->first; i < g->first + g->count; ++i) sum += m_position[i];
    return (1.0f / g->count) * sum;
}

b2Vec2 CParticleSystem::GroupVelocity(int slot) const {
    const ParticleGroup* g = Group(slot);
    if (!g || g->count == 0) return b2Vec2_zero;
    b2Vec2 sum = b2Vec2_zero;
    for (int i = g->first; i < g->first + g->count; ++i) sum += m_velocity[i];
    return (1.0f / g->count) * sum;
}

float CParticleSystem::GroupInertia(int slot) const {
    const ParticleGroup* g = Group(slot);
    if (!g) return 0;
    b2Vec2 c = GroupCentre(slot);
    float sum = 0;
    for (int i = g->first; i < g->first + g->count; ++i) sum += b2DistanceSquared(m_position[i], c);
    return sum * ParticleMass();
}

float CParticleSystem::GroupAngularVelocity(int slot) const {
    const ParticleGroup* g = Group(slot);
    float inertia = GroupInertia(slot);
    if (!g || !(inertia > 0)) return 0;
    b2Vec2 c = GroupCentre(slot), v = GroupVelocity(slot);
    float sum = 0;
    for (int i = g->first; i < g->first + g->count; ++i) sum += Cross(m_position[i] - c, m_velocity[i] - v);
    return sum * ParticleMass() / inertia;
}

// --- settings --------------------------------------------------------------------------------------

bool CParticleSystem::SetMaxCount(int count) {
    if (count < 0 || (count > 0 && count < Count()))
        return Physics_Refuse("Physics: the particle maximum is negative or below the particles there are");
    m_maxCount = count;
    return true;
}

bool CParticleSystem::SetRadius(float radius) {
    if (!(radius > 0) || !Physics_Within(radius, kPhysicsMaxLength))
        return Physics_Refuse("Physics: the particle radius is not a finite length above 0");
    m_radius = radius;
    return true;
}

bool CParticleSystem::SetDensity(float density) {
    if (!Physics_CheckNonNegative(density, kPhysicsBadDensity)) return false;
    m_density = density;
    return true;
}

bool CParticleSystem::SetDamping(float damping) {
    if (!Physics_CheckNonNegative(damping, kPhysicsBadDamping)) return false;
    m_damping = damping;
    return true;
}

bool CParticleSystem::SetGravityScale(float scale) {
    if (!Physics_Check(scale, kPhysicsMaxAmount, "Physics: the particle gravity scale is not a finite number within range"))
        return false;
    m_gravityScale = scale;
    return true;
}

float CParticleSystem::ParticleMass() const {
    float stride = kLatticeSpacing * Diameter();
    return m_density * stride * stride;
}

// --- data and drawing ------------------------------------------------------------------------------

void CParticleSystem::WriteData(IBuffer* buffer, uint32_t dataFlags, int first, int end, float pixelsPerMetre) const {
    if (!buffer || first < 0 || first >= Count() || end < first || end > Count()) return;
    int position = buffer->m_Position;
    auto write = [&](int type, double v) { buffer->Write(type, MakeReal(v)); };
    for (int i = first; i < end; ++i) {
        if (dataFlags & 1) write(eBuffer_U32, m_flags[i]);
        if (dataFlags & 2) {
            write(eBuffer_F32, m_position[i].x * pixelsPerMetre);
            write(eBuffer_F32, m_position[i].y * pixelsPerMetre);
        }
        if (dataFlags & 4) {
            write(eBuffer_F32, m_velocity[i].x * pixelsPerMetre);
            write(eBuffer_F32, m_velocity[i].y * pixelsPerMetre);
        }
        if (dataFlags & 8) {
            const ParticleColour& c = m_colour[i];
            write(eBuffer_U32, uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        }
        if (dataFlags & 16) write(eBuffer_S32, m_userData[i]);
    }
    buffer->Seek(0, position);
}

std::vector<int> CParticleSystem::Drawn(uint32_t mask, int32_t category) const {
    std::vector<int> out;
    for (int i = 0; i < Count(); ++i)
        if ((m_flags[i] == 0 || (m_flags[i] & mask)) && (category == 0 || m_userData[i] == category)) out.push_back(i);
    return out;
}

uint32_t CParticleSystem::DrawColour(int index) const {
    const ParticleColour& c = m_colour[index];
    int alpha = std::clamp(static_cast<int>(static_cast<float>(c.a / 255) * 255), 0, 255);
    return uint32_t(alpha) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

void CParticleSystem::WriteQuads(ParticleVertex* out, const int* indices, int count, const ParticleQuadFrame& f,
                                 float pixelsPerMetre, float angle, bool ownColour, uint32_t colour) const {
    b2Vec2 corner[4] = {{f.left, f.top}, {f.right, f.top}, {f.right, f.bottom}, {f.left, f.bottom}};
    if (std::fabs(angle) >= 0.001f) {
        float c = std::cos(angle), s = std::sin(angle);
        for (b2Vec2& k : corner) k = b2Vec2(k.x * c + k.y * s, -k.x * s + k.y * c);
    }
    const float us[4] = {f.u0, f.u1, f.u1, f.u0}, vs[4] = {f.v0, f.v0, f.v1, f.v1};
    static const int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int n = 0; n < count; ++n) {
        int i = indices[n];
        float x = m_position[i].x * pixelsPerMetre, y = m_position[i].y * pixelsPerMetre;
        uint32_t col = ownColour ? DrawColour(i) : colour;
        for (int k = 0; k < 6; ++k) {
            int c = kOrder[k];
            out[n * 6 + k] = ParticleVertex{x + corner[c].x, y + corner[c].y, f.depth, col, us[c], vs[c]};
        }
    }
}

// --- motion ----------------------------------------------------------------------------------------

void CParticleSystem::FindPairs() {
    m_pairs.clear();
    float size = Diameter();
    std::vector<std::pair<uint64_t, int>> cells(m_position.size());
    for (int i = 0; i < Count(); ++i)
        cells[i] = {CellKey(CellCoordinate(m_position[i].x, size), CellCoordinate(m_position[i].y, size)), i};
    std::sort(cells.begin(), cells.end());
    // Each pair once: the particle's own cell (later indices only) and four of its neighbours.
    static const int kNeighbours[5][2] = {{0, 0}, {1, -1}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < Count(); ++i) {
        int64_t cx = CellCoordinate(m_position[i].x, size), cy = CellCoordinate(m_position[i].y, size);
        for (const auto& d : kNeighbours) {
            uint64_t key = CellKey(cx + d[0], cy + d[1]);
            auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(key, INT32_MIN));
            for (; it != cells.end() && it->first == key; ++it) {
                int j = it->second;
                if (d[0] == 0 && d[1] == 0 && j <= i) continue;
                b2Vec2 delta = m_position[j] - m_position[i];
                float dist = delta.Length();
                if (dist >= size) continue;
                b2Vec2 n = dist > b2_epsilon ? (1 / dist) * delta : b2Vec2(0, 1);
                m_pairs.push_back({i, j, 1 - dist / size, n});
            }
        }
    }
}

void CParticleSystem::Step(float dt, b2World* world) {
    Compact();
    if (Count() == 0 || !(dt > 0)) return;
    // Short enough sub-steps that no particle moves more than a fraction of a diameter in one.
    float fastest = 0;
    for (const b2Vec2& v : m_velocity) fastest = std::max(fastest, v.Length());
    fastest += world->GetGravity().Length() * std::fabs(m_gravityScale) * dt;
    float reach = kSubStepReach * Diameter();
    int steps = std::clamp(static_cast<int>(std::ceil(fastest * dt / reach)), 1, kMaxSubSteps);
    for (int i = 0; i < steps; ++i) SubStep(dt / steps, dt, world);
}

void CParticleSystem::SubStep(float dt, float stepDt, b2World* world) {
    auto fixed = [&](int i) { return (m_flags[i] & kParticleWall) != 0; };
    // The pressure is measured against the speed that crosses a diameter in a whole step, so that
    // splitting the step does not make it stiffer.
    float diameter = Diameter(), critical = diameter / dt, stepCritical = diameter / stepDt, mass = ParticleMass();
    auto limit = [&](b2Vec2& v) {
        float speed = v.Length();
        if (speed > critical) v *= critical / speed;
    };
    // How much of a change along a pair each side takes: none for a wall particle.
    auto shareOf = [&](const Pair& p) { return fixed(p.a) ? 0.0f : fixed(p.b) ? 1.0f : 0.5f; };

    b2Vec2 gravity = (dt * m_gravityScale) * world->GetGravity();
    for (int i = 0; i < Count(); ++i) {
        if (fixed(i)) {
            m_velocity[i].SetZero();
            continue;
        }
        m_velocity[i] += gravity;
        limit(m_velocity[i]);
    }

    FindPairs();
    FindFixtureContacts(world);

    // Pressure: a particle with more neighbours than at rest pushes them, and the fixtures it
    // touches, away.
    std::vector<float> weight(Count(), 0.0f);
    for (const Pair& p : m_pairs) {
        weight[p.a] += p.weight;
        weight[p.b] += p.weight;
    }
    for (const FixtureContact& c : m_fixtureContacts) weight[c.index] += c.weight;
    float pressurePerWeight = kPressureStrength * m_density * stepCritical * stepCritical;
    float velocityPerPressure = dt / ((m_density > 0 ? m_density : 1) * diameter);
    for (float& w : weight) w = pressurePerWeight * std::max(0.0f, std::min(w, kMaxWeight) - kMinWeight);
    for (const Pair& p : m_pairs) {
        if (fixed(p.a) && fixed(p.b)) continue;
        b2Vec2 dv = (velocityPerPressure * p.weight * (weight[p.a] + weight[p.b])) * p.normal;
        float share = shareOf(p);
        m_velocity[p.a] -= share * dv;
        m_velocity[p.b] += (1 - share) * dv;
    }
    for (const FixtureContact& c : m_fixtureContacts) {
        if (fixed(c.index)) continue;
        b2Vec2 dv = (velocityPerPressure * c.weight * weight[c.index]) * c.normal;
        m_velocity[c.index] += dv;
        Push(c.fixture, -mass * dv, m_position[c.index]);
    }

    // Damping: approaching particles, and particles approaching a fixture, lose part of it.
    for (const Pair& p : m_pairs) {
        if (fixed(p.a) && fixed(p.b)) continue;
        float vn = b2Dot(m_velocity[p.b] - m_velocity[p.a], p.normal);
        if (vn < 0) {
            float damping = std::max(m_damping * p.weight, std::min(-vn / critical, 0.5f));
            b2Vec2 dv = (damping * vn) * p.normal;
            float share = shareOf(p);
            m_velocity[p.a] += 2 * share * 0.5f * dv;
            m_velocity[p.b] -= 2 * (1 - share) * 0.5f * dv;
        }
        if ((m_flags[p.a] | m_flags[p.b]) & kParticleViscous) {
            b2Vec2 dv = (kViscousStrength * p.weight) * (m_velocity[p.b] - m_velocity[p.a]);
            float share = shareOf(p);
            m_velocity[p.a] += share * dv;
            m_velocity[p.b] -= (1 - share) * dv;
        }
    }
    for (const FixtureContact& c : m_fixtureContacts) {
        if (fixed(c.index)) continue;
        b2Vec2 point = m_position[c.index];
        b2Vec2 relative = m_velocity[c.index] - c.fixture->GetBody()->GetLinearVelocityFromWorldPoint(point);
        float vn = b2Dot(relative, c.normal);
        if (vn < 0) {
            float stop = -std::max(m_damping * c.weight, std::min(-vn / critical, 0.5f)) * vn;
            b2Vec2 dv = stop * c.normal + Friction(relative, c.normal, stop);
            m_velocity[c.index] += dv;
            Push(c.fixture, -mass * dv, point);
        }
    }

    for (int i = 0; i < Count(); ++i)
        if (!fixed(i)) limit(m_velocity[i]);
    std::vector<b2Vec2> before = m_position;
    for (int i = 0; i < Count(); ++i)
        if (!fixed(i)) m_position[i] += dt * m_velocity[i];
    MoveRigidGroups(dt, before);
    Collide(dt, world, before);
}

b2Vec2 CParticleSystem::Friction(const b2Vec2& relative, const b2Vec2& normal, float stopped) {
    b2Vec2 along = relative - b2Dot(relative, normal) * normal;
    float slide = along.Length(), brake = kFixtureFriction * stopped;
    return slide > 0 ? -(std::min(slide, brake) / slide) * along : b2Vec2_zero;
}

void CParticleSystem::Push(b2Fixture* fixture, const b2Vec2& impulse, const b2Vec2& point) {
    b2Body* body = fixture->GetBody();
    if (body->GetType() == b2_dynamicBody && impulse.LengthSquared() > 0) body->ApplyLinearImpulse(impulse, point, true);
}

void CParticleSystem::FindFixtureContacts(b2World* world) {
    m_fixtureContacts.clear();
    float diameter = Diameter();
    NearbyCallback nearby;
    for (int i = 0; i < Count(); ++i) {
        if (m_flags[i] & kParticleWall) continue;
        const b2Vec2& p = m_position[i];
        b2AABB box;
        b2Vec2 reach(diameter + b2_polygonRadius, diameter + b2_polygonRadius);
        box.lowerBound = p - reach;
        box.upperBound = p + reach;
        nearby.found.clear();
        world->QueryAABB(&nearby, box);
        for (b2Fixture* f : nearby.found) {
            float distance;
            b2Vec2 normal;
            if (!Surface(f, p, p, &distance, &normal) || distance >= diameter) continue;
            m_fixtureContacts.push_back({i, f, std::min(1.0f, 1 - distance / diameter), normal});
        }
    }
}

void CParticleSystem::MoveRigidGroups(float dt, const std::vector<b2Vec2>& before) {
    for (auto& owned : m_groups) {
        ParticleGroup* g = owned.get();
        if (!(g->groupFlags & kParticleGroupRigid) || g->count == 0) continue;
        int end = g->first + g->count;
        b2Vec2 centre = b2Vec2_zero, velocity = b2Vec2_zero;
        for (int i = g->first; i < end; ++i) {
            centre += before[i];
            velocity += m_velocity[i];
        }
        centre *= 1.0f / g->count;
        velocity *= 1.0f / g->count;
        float spin = 0, spread = 0;
        for (int i = g->first; i < end; ++i) {
            b2Vec2 r = before[i] - centre;
            spin += Cross(r, m_velocity[i] - velocity);
            spread += r.LengthSquared();
        }
        float turn = spread > 0 ? spin / spread * dt : 0.0f;
        b2Rot q(turn);
        b2Vec2 moved = centre + dt * velocity;
        for (int i = g->first; i < end; ++i) m_position[i] = moved + b2Mul(q, before[i] - centre);
        g->position += dt * velocity;
        g->angle += turn;
    }
}

void CParticleSystem::Collide(float dt, b2World* world, const std::vector<b2Vec2>& before) {
    float mass = ParticleMass();
    NearbyCallback nearby;
    for (int i = 0; i < Count(); ++i) {
        if (m_flags[i] & kParticleWall) continue;
        b2Vec2& p = m_position[i];
        b2Vec2& v = m_velocity[i];
        // A move that crosses a fixture stops a radius short of it.
        if (b2DistanceSquared(before[i], p) > 0) {
            SweepCallback sweep;
            world->RayCast(&sweep, before[i], p);
            if (sweep.hit) p = sweep.point + m_radius * sweep.normal;
        }
        // Then a radius clear of every fixture, losing the speed into it and some of the sliding.
        b2AABB box;
        b2Vec2 reach(m_radius + b2_polygonRadius, m_radius + b2_polygonRadius);
        box.lowerBound = p - reach;
        box.upperBound = p + reach;
        nearby.found.clear();
        world->QueryAABB(&nearby, box);
        for (b2Fixture* f : nearby.found) {
            float distance;
            b2Vec2 n;
            if (!Surface(f, p, before[i], &distance, &n) || distance >= m_radius) continue;
            p += (m_radius - distance) * n;
            b2Vec2 relative = v - f->GetBody()->GetLinearVelocityFromWorldPoint(p);
            float vn = b2Dot(relative, n);
            if (vn >= 0) continue;
            b2Vec2 dv = -vn * n + Friction(relative, n, -vn);
            v += dv;
            Push(f, -mass * dv, p);
        }
    }
}
