// The motion of the particle layer: each sub-step finds the neighbouring pairs on a grid and the
// particles' fixture contacts, weighs each particle by the closeness of its neighbours, runs the
// passes its particles' flags ask for, and moves the particles, keeping them out of the fixtures.
// Strengths are shares of the critical speed, the speed that crosses a diameter in one sub-step.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "runtime/physics/body.h"
#include "runtime/physics/particles.h"

namespace {

// Pressure starts above the weight of a particle's neighbours at rest and stops growing at the
// maximum; its strength is a share of the pressure that would stop a particle in one sub-step.
constexpr float kMinWeight = 1.0f;
constexpr float kMaxWeight = 5.0f;
constexpr float kPressureStrength = 0.05f;
constexpr float kMaxPressure = 0.25f;
constexpr float kStaticPressureStrength = 0.2f;
constexpr float kStaticPressureRelaxation = 0.2f;
constexpr int kStaticPressureIterations = 8;
constexpr float kViscousStrength = 0.25f;
constexpr float kRepulsiveStrength = 1.0f;
constexpr float kPowderStrength = 0.5f;
// Powder grains in contact lose this share of their sliding speed per sub-step, which lets them pile.
constexpr float kPowderFriction = 1.0f;
constexpr float kTensilePressure = 0.2f;
constexpr float kTensileNormal = 0.2f;
constexpr float kMaxVelocityChange = 0.5f;
constexpr float kElasticStrength = 0.25f;
constexpr float kSpringStrength = 0.25f;
constexpr float kEjectionStrength = 0.5f;
constexpr int kColourMixing = 128; // of 256
// A particle with less neighbour weight than this lies on its group's surface.
constexpr float kSurfaceWeight = 0.8f;
constexpr int kMaxIterations = 8;
// Up to this many fixtures near the particles are tested directly, more through the world's tree.
constexpr size_t kDirectFixtures = 32;
// Against fixtures, sliding loses up to this share of the speed into the fixture.
constexpr float kFixtureFriction = 0.5f;

float SolverCross(const b2Vec2& a, const b2Vec2& b) { return a.x * b.y - a.y * b.x; }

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
    case b2Shape::e_edge:
    case b2Shape::e_chain: {
        // Both sides of an edge, and of the nearest segment of a chain, hold particles.
        b2Vec2 v1, v2;
        float best = FLT_MAX;
        b2Vec2 q;
        if (shape->GetType() == b2Shape::e_edge) {
            auto* edge = static_cast<const b2EdgeShape*>(shape);
            v1 = edge->m_vertex1;
            v2 = edge->m_vertex2;
            q = ClosestOnSegment(v1, v2, local);
        } else {
            auto* chain = static_cast<const b2ChainShape*>(shape);
            for (int32 i = 0; i + 1 < chain->m_count; ++i) {
                b2Vec2 c = ClosestOnSegment(chain->m_vertices[i], chain->m_vertices[i + 1], local);
                float d2 = b2DistanceSquared(c, local);
                if (d2 < best) {
                    best = d2;
                    q = c;
                    v1 = chain->m_vertices[i];
                    v2 = chain->m_vertices[i + 1];
                }
            }
        }
        b2Vec2 d = local - q;
        float len = d.Length();
        if (len > b2_epsilon) {
            n = (1 / len) * d;
        } else {
            b2Vec2 along = v2 - v1;
            n = b2Vec2(-along.y, along.x);
            n.Normalize();
            if (b2Dot(n, b2MulT(xf, from) - q) < 0) n = -n;
        }
        *distance = len - shape->m_radius;
        break;
    }
    default:
        return false;
    }
    *normal = b2Mul(xf.q, n);
    return true;
}

// The mirror of a two-sided chain: particles meet its first part only, which they see two-sided.
bool IsMirror(b2Fixture* fixture) {
    auto* bound = reinterpret_cast<const PhysicsBoundFixture*>(fixture->GetUserData().pointer);
    return bound && fixture->GetType() == b2Shape::e_chain && bound->parts.size() > 1 && bound->parts[1] == fixture;
}

class NearbyCallback : public b2QueryCallback {
public:
    bool ReportFixture(b2Fixture* fixture) override {
        if (!fixture->IsSensor() && !IsMirror(fixture)) found.push_back(fixture);
        return true;
    }
    std::vector<b2Fixture*> found;
};

// The box a fixture must overlap to lie within the distance of the point.
b2AABB Around(const b2Vec2& p, float distance) {
    b2Vec2 reach(distance + b2_polygonRadius, distance + b2_polygonRadius);
    b2AABB box;
    box.lowerBound = p - reach;
    box.upperBound = p + reach;
    return box;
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

// --- the step --------------------------------------------------------------------------------------

void CParticleSystem::Step(float dt, b2World* world, int iterations) {
    Compact();
    m_touches.clear();
    if (Count() == 0 || !(dt > 0)) return;
    int steps = std::clamp(iterations, 1, kMaxIterations);
    for (int i = 0; i < steps; ++i) SubStep(dt / steps, world);
}

void CParticleSystem::SubStep(float dt, b2World* world) {
    int n = Count();
    float diameter = Diameter(), critical = diameter / dt;
    m_allFlags = 0;
    for (uint32_t f : m_flags) m_allFlags |= f;
    uint32_t groupFlags = 0;
    for (const auto& g : m_groups) groupFlags |= g->groupFlags;

    FindPairs();
    GatherFixtures(world);
    FindFixtureContacts(world);
    m_weight.assign(n, 0.0f);
    for (const Pair& p : m_pairs) {
        m_weight[p.a] += p.weight;
        m_weight[p.b] += p.weight;
    }
    for (const FixtureContact& c : m_fixtureContacts) m_weight[c.index] += c.weight;
    if (groupFlags & kParticleGroupSolid) ComputeDepth();

    if (m_allFlags & kParticleViscous) SolveViscous();
    if (m_allFlags & kParticleRepulsive) SolveRepulsive(critical);
    if (m_allFlags & kParticlePowder) SolvePowder(critical);
    if (m_allFlags & kParticleTensile) SolveTensile(critical);
    if (groupFlags & kParticleGroupSolid) SolveSolid(dt);
    if (m_allFlags & kParticleColourMixing) SolveColourMixing();

    b2Vec2 gravity = (dt * m_gravityScale) * world->GetGravity();
    for (b2Vec2& v : m_velocity) v += gravity;

    SolvePressure(dt);
    SolveDamping(dt);
    if (!m_triads.empty()) SolveElastic(dt);
    if (!m_springs.empty()) SolveSpring(dt);
    for (b2Vec2& v : m_velocity) {
        float speed = v.Length();
        if (speed > critical) v *= critical / speed;
    }
    if (m_allFlags & kParticleWall)
        for (int i = 0; i < n; ++i)
            if (m_flags[i] & kParticleWall) m_velocity[i].SetZero();
    if (m_allFlags & kParticleBarrier) SolveBarrier(dt);

    m_before = m_position;
    for (int i = 0; i < n; ++i) m_position[i] += dt * m_velocity[i];
    MoveRigidGroups(dt, m_before);
    Collide(world, m_before);
}

// --- neighbours ------------------------------------------------------------------------------------

void CParticleSystem::FindPairs() {
    m_pairs.clear();
    float size = Diameter();
    int n = Count();
    auto& cells = m_cells;
    cells.resize(n);
    for (int i = 0; i < n; ++i)
        cells[i] = {CellKey(CellCoordinate(m_position[i].x, size), CellCoordinate(m_position[i].y, size)), i};
    std::sort(cells.begin(), cells.end());
    auto pair = [&](int i, int j) {
        // Two wall particles never move against each other; barrier walls still make a barrier.
        uint32_t both = m_flags[i] & m_flags[j];
        if ((both & kParticleWall) && !(both & kParticleBarrier)) return;
        b2Vec2 delta = m_position[j] - m_position[i];
        float d2 = delta.LengthSquared();
        if (d2 >= size * size) return;
        float dist = std::sqrt(d2);
        b2Vec2 normal = dist > b2_epsilon ? (1 / dist) * delta : b2Vec2(0, 1);
        m_pairs.push_back({i, j, 1 - dist / size, normal});
    };
    // In key order (row, then column) each particle meets the later ones of its own cell and the
    // cell to its right, which follow it, and the three cells of the row below, whose run a cursor
    // finds moving only forward.
    size_t below = 0;
    for (size_t k = 0; k < cells.size(); ++k) {
        uint64_t key = cells[k].first;
        int i = cells[k].second;
        uint64_t right = key + 1;
        for (size_t m = k + 1; m < cells.size() && cells[m].first <= right; ++m) pair(i, cells[m].second);
        uint64_t first = key + (uint64_t(1) << 32) - 1, last = first + 2;
        while (below < cells.size() && cells[below].first < first) ++below;
        for (size_t m = below; m < cells.size() && cells[m].first <= last; ++m) pair(i, cells[m].second);
    }
}

void CParticleSystem::GatherFixtures(b2World* world) {
    // Every fixture near the particles at all; when there are few, particles test them directly
    // instead of asking the world's tree one by one.
    b2AABB all;
    all.lowerBound = all.upperBound = m_position[0];
    for (const b2Vec2& p : m_position) {
        all.lowerBound = b2Min(all.lowerBound, p);
        all.upperBound = b2Max(all.upperBound, p);
    }
    float reach = 2 * Diameter() + b2_polygonRadius;
    all.lowerBound -= b2Vec2(reach, reach);
    all.upperBound += b2Vec2(reach, reach);
    NearbyCallback nearby;
    world->QueryAABB(&nearby, all);
    m_near.clear();
    for (b2Fixture* f : nearby.found) {
        b2AABB box = f->GetAABB(0);
        for (int32 c = 1; c < f->GetShape()->GetChildCount(); ++c) box.Combine(f->GetAABB(c));
        m_near.push_back({f, box});
    }
    m_nearIsShort = m_near.size() <= kDirectFixtures;
}

template <typename Visit> void CParticleSystem::FixturesNear(b2World* world, const b2AABB& box, Visit visit) {
    if (m_nearIsShort) {
        for (const auto& [f, bounds] : m_near)
            if (b2TestOverlap(bounds, box)) visit(f);
        return;
    }
    NearbyCallback nearby;
    world->QueryAABB(&nearby, box);
    for (b2Fixture* f : nearby.found) visit(f);
}

void CParticleSystem::FindFixtureContacts(b2World* world) {
    m_fixtureContacts.clear();
    float diameter = Diameter();
    for (int i = 0; i < Count(); ++i) {
        if (m_flags[i] & kParticleWall) continue;
        const b2Vec2& p = m_position[i];
        FixturesNear(world, Around(p, diameter), [&](b2Fixture* f) {
            float distance;
            b2Vec2 normal;
            if (!Surface(f, p, p, &distance, &normal) || distance >= diameter) return;
            m_fixtureContacts.push_back({i, f, std::min(1.0f, 1 - distance / diameter), normal});
            if (m_flags[i] & kParticleFixtureContacts) m_touches.push_back({f, p - distance * normal, normal});
        });
    }
}

template <typename Pass> void CParticleSystem::EachPair(uint32_t mask, Pass pass) {
    for (const Pair& p : m_pairs)
        if ((m_flags[p.a] | m_flags[p.b]) & mask) pass(p);
}

// The depth of each particle of a solid group below its group's surface, in metres: surface
// particles 0, the others relaxed along the group's own pairs.
void CParticleSystem::ComputeDepth() {
    int n = Count();
    auto solidPair = [&](const Pair& p) {
        return m_groupOf[p.a] && m_groupOf[p.a] == m_groupOf[p.b] && (m_groupOf[p.a]->groupFlags & kParticleGroupSolid);
    };
    m_scratch.assign(n, 0.0f);
    for (const Pair& p : m_pairs)
        if (solidPair(p)) {
            m_scratch[p.a] += p.weight;
            m_scratch[p.b] += p.weight;
        }
    m_depth.assign(n, 0.0f);
    for (int i = 0; i < n; ++i)
        if (m_groupOf[i] && (m_groupOf[i]->groupFlags & kParticleGroupSolid))
            m_depth[i] = m_scratch[i] < kSurfaceWeight ? 0.0f : FLT_MAX;
    for (int round = 0; round < n; ++round) {
        bool changed = false;
        for (const Pair& p : m_pairs) {
            if (!solidPair(p)) continue;
            float r = 1 - p.weight;
            if (m_depth[p.b] + r < m_depth[p.a]) m_depth[p.a] = m_depth[p.b] + r, changed = true;
            if (m_depth[p.a] + r < m_depth[p.b]) m_depth[p.b] = m_depth[p.a] + r, changed = true;
        }
        if (!changed) break;
    }
    for (float& d : m_depth) d = d < FLT_MAX ? d * Diameter() : 0.0f;
}

// --- the passes ------------------------------------------------------------------------------------

void CParticleSystem::SolveStaticPressure(float pressurePerWeight, float maxPressure) {
    int n = Count();
    m_staticPressure.assign(n, 0.0f);
    for (int round = 0; round < kStaticPressureIterations; ++round) {
        m_scratch.assign(n, 0.0f);
        EachPair(kParticleStaticPressure, [&](const Pair& p) {
            m_scratch[p.a] += p.weight * m_staticPressure[p.b];
            m_scratch[p.b] += p.weight * m_staticPressure[p.a];
        });
        for (int i = 0; i < n; ++i) {
            if (!(m_flags[i] & kParticleStaticPressure)) continue;
            float w = m_weight[i];
            float h = (m_scratch[i] + pressurePerWeight * (w - kMinWeight)) / (w + kStaticPressureRelaxation);
            m_staticPressure[i] = std::clamp(h, 0.0f, maxPressure);
        }
    }
}

void CParticleSystem::SolvePressure(float dt) {
    int n = Count();
    float critical = Diameter() / dt, density = m_density > 0 ? m_density : 1;
    float criticalPressure = density * critical * critical;
    float pressurePerWeight = kPressureStrength * criticalPressure;
    m_pressure.assign(n, 0.0f);
    for (int i = 0; i < n; ++i)
        m_pressure[i] = pressurePerWeight * std::max(0.0f, std::min(m_weight[i], kMaxWeight) - kMinWeight);
    if (m_allFlags & kParticleStaticPressure) {
        SolveStaticPressure(kStaticPressureStrength * criticalPressure, kMaxPressure * criticalPressure);
        for (int i = 0; i < n; ++i) m_pressure[i] += m_staticPressure[i];
    }
    // Powder and tensile particles keep their own spacing: their pressure is not raised.
    float velocityPerPressure = dt / (density * Diameter());
    float mass = ParticleMass();
    for (const FixtureContact& c : m_fixtureContacts) {
        // The fixture's push is the normal force of its friction.
        float h = m_pressure[c.index];
        float push = velocityPerPressure * c.weight * h;
        b2Vec2 point = m_position[c.index];
        b2Vec2 relative = m_velocity[c.index] - c.fixture->GetBody()->GetLinearVelocityFromWorldPoint(point);
        b2Vec2 dv = push * c.normal + Friction(relative, c.normal, push);
        m_velocity[c.index] += dv;
        Push(c.fixture, -mass * dv, point);
    }
    for (const Pair& p : m_pairs) {
        b2Vec2 dv = (velocityPerPressure * p.weight * (m_pressure[p.a] + m_pressure[p.b])) * p.normal;
        m_velocity[p.a] -= dv;
        m_velocity[p.b] += dv;
    }
}

void CParticleSystem::SolveDamping(float dt) {
    float critical = Diameter() / dt, mass = ParticleMass();
    // Approaching particles, and particles approaching a fixture, lose part of it: more the closer
    // they are and the faster they come.
    auto damping = [&](float weight, float vn) { return std::max(m_damping * weight, std::min(-vn / critical, 0.5f)); };
    for (const FixtureContact& c : m_fixtureContacts) {
        b2Vec2 point = m_position[c.index];
        b2Vec2 relative = m_velocity[c.index] - c.fixture->GetBody()->GetLinearVelocityFromWorldPoint(point);
        float vn = b2Dot(relative, c.normal);
        if (vn >= 0) continue;
        float stop = -damping(c.weight, vn) * vn;
        b2Vec2 dv = stop * c.normal + Friction(relative, c.normal, stop);
        m_velocity[c.index] += dv;
        Push(c.fixture, -mass * dv, point);
    }
    for (const Pair& p : m_pairs) {
        float vn = b2Dot(m_velocity[p.b] - m_velocity[p.a], p.normal);
        if (vn >= 0) continue;
        b2Vec2 dv = (damping(p.weight, vn) * vn) * p.normal;
        m_velocity[p.a] += dv;
        m_velocity[p.b] -= dv;
    }
}

void CParticleSystem::SolveViscous() {
    float mass = ParticleMass();
    for (const FixtureContact& c : m_fixtureContacts) {
        if (!(m_flags[c.index] & kParticleViscous)) continue;
        b2Vec2 point = m_position[c.index];
        b2Vec2 relative = c.fixture->GetBody()->GetLinearVelocityFromWorldPoint(point) - m_velocity[c.index];
        b2Vec2 dv = (kViscousStrength * c.weight) * relative;
        m_velocity[c.index] += dv;
        Push(c.fixture, -mass * dv, point);
    }
    EachPair(kParticleViscous, [&](const Pair& p) {
        b2Vec2 dv = (kViscousStrength * p.weight) * (m_velocity[p.b] - m_velocity[p.a]);
        m_velocity[p.a] += dv;
        m_velocity[p.b] -= dv;
    });
}

void CParticleSystem::SolveRepulsive(float critical) {
    EachPair(kParticleRepulsive, [&](const Pair& p) {
        if (m_groupOf[p.a] == m_groupOf[p.b]) return;
        b2Vec2 dv = (kRepulsiveStrength * critical * p.weight) * p.normal;
        m_velocity[p.a] -= dv;
        m_velocity[p.b] += dv;
    });
}

void CParticleSystem::SolvePowder(float critical) {
    // Grains push apart once closer than the lattice spacing and rub against each other.
    float minWeight = 1 - kParticleStride, mass = ParticleMass();
    for (const FixtureContact& c : m_fixtureContacts) {
        if (!(m_flags[c.index] & kParticlePowder) || c.weight <= minWeight) continue;
        b2Vec2 dv = (kPowderStrength * critical * (c.weight - minWeight)) * c.normal;
        m_velocity[c.index] += dv;
        Push(c.fixture, -mass * dv, m_position[c.index]);
    }
    EachPair(kParticlePowder, [&](const Pair& p) {
        if (p.weight > minWeight) {
            b2Vec2 dv = (kPowderStrength * critical * (p.weight - minWeight)) * p.normal;
            m_velocity[p.a] -= dv;
            m_velocity[p.b] += dv;
        }
        b2Vec2 relative = m_velocity[p.b] - m_velocity[p.a];
        b2Vec2 slide = relative - b2Dot(relative, p.normal) * p.normal;
        b2Vec2 rub = (0.5f * kPowderFriction) * slide;
        m_velocity[p.a] += rub;
        m_velocity[p.b] -= rub;
    });
    // Grains on a fixture do not slide along it.
    for (const FixtureContact& c : m_fixtureContacts) {
        if (!(m_flags[c.index] & kParticlePowder)) continue;
        b2Vec2 point = m_position[c.index];
        b2Vec2 relative = m_velocity[c.index] - c.fixture->GetBody()->GetLinearVelocityFromWorldPoint(point);
        b2Vec2 dv = -kPowderFriction * (relative - b2Dot(relative, c.normal) * c.normal);
        m_velocity[c.index] += dv;
        Push(c.fixture, -mass * dv, point);
    }
}

void CParticleSystem::SolveTensile(float critical) {
    // A surface particle's neighbours lie to one side: the sum of their weighted directions points
    // inward. Pairs are drawn together where the weight is below that of the inside, and along the
    // difference of their inward directions, which rounds the surface.
    m_normalSum.assign(Count(), b2Vec2_zero);
    EachPair(kParticleTensile, [&](const Pair& p) {
        b2Vec2 weighted = ((1 - p.weight) * p.weight) * p.normal;
        m_normalSum[p.a] -= weighted;
        m_normalSum[p.b] += weighted;
    });
    float pressureStrength = kTensilePressure * critical, normalStrength = kTensileNormal * critical;
    float maxChange = kMaxVelocityChange * critical;
    EachPair(kParticleTensile, [&](const Pair& p) {
        float h = m_weight[p.a] + m_weight[p.b];
        b2Vec2 s = m_normalSum[p.b] - m_normalSum[p.a];
        float fn = std::min(pressureStrength * (h - 2) + normalStrength * b2Dot(s, p.normal), maxChange) * p.weight;
        b2Vec2 dv = fn * p.normal;
        m_velocity[p.a] -= dv;
        m_velocity[p.b] += dv;
    });
}

void CParticleSystem::SolveSolid(float dt) {
    // Particles of different groups, one of them solid, are pushed apart by how deep they are.
    float strength = kEjectionStrength / dt;
    for (const Pair& p : m_pairs) {
        const ParticleGroup* ga = m_groupOf[p.a];
        const ParticleGroup* gb = m_groupOf[p.b];
        if (ga == gb) continue;
        bool solid = (ga && (ga->groupFlags & kParticleGroupSolid)) || (gb && (gb->groupFlags & kParticleGroupSolid));
        if (!solid) continue;
        float h = m_depth[p.a] + m_depth[p.b];
        b2Vec2 dv = (strength * p.weight * h) * p.normal;
        m_velocity[p.a] -= dv;
        m_velocity[p.b] += dv;
    }
}

void CParticleSystem::SolveColourMixing() {
    auto mix = [](uint8_t& a, uint8_t& b) {
        int d = (kColourMixing * (int(b) - int(a))) / 256;
        a = static_cast<uint8_t>(a + d);
        b = static_cast<uint8_t>(b - d);
    };
    for (const Pair& p : m_pairs) {
        if (!(m_flags[p.a] & m_flags[p.b] & kParticleColourMixing)) continue;
        ParticleColour& a = m_colour[p.a];
        ParticleColour& b = m_colour[p.b];
        mix(a.r, b.r);
        mix(a.g, b.g);
        mix(a.b, b.b);
        mix(a.a, b.a);
    }
}

void CParticleSystem::SolveElastic(float dt) {
    // Each triad is turned to best fit where its particles are heading, and its particles are drawn
    // toward their places in the turned rest shape.
    float strength = kElasticStrength / dt;
    for (const ParticleTriad& t : m_triads) {
        b2Vec2 pa = m_position[t.a] + dt * m_velocity[t.a];
        b2Vec2 pb = m_position[t.b] + dt * m_velocity[t.b];
        b2Vec2 pc = m_position[t.c] + dt * m_velocity[t.c];
        b2Vec2 mid = (1.0f / 3) * (pa + pb + pc);
        pa -= mid;
        pb -= mid;
        pc -= mid;
        float s = SolverCross(t.pa, pa) + SolverCross(t.pb, pb) + SolverCross(t.pc, pc);
        float c = b2Dot(t.pa, pa) + b2Dot(t.pb, pb) + b2Dot(t.pc, pc);
        float length = std::sqrt(s * s + c * c);
        if (!(length > 0)) continue;
        b2Rot r;
        r.s = s / length;
        r.c = c / length;
        float k = strength * t.strength;
        m_velocity[t.a] += k * (b2Mul(r, t.pa) - pa);
        m_velocity[t.b] += k * (b2Mul(r, t.pb) - pb);
        m_velocity[t.c] += k * (b2Mul(r, t.pc) - pc);
    }
}

void CParticleSystem::SolveSpring(float dt) {
    float strength = kSpringStrength / dt;
    for (const ParticleSpring& b : m_springs) {
        b2Vec2 pa = m_position[b.a] + dt * m_velocity[b.a];
        b2Vec2 pb = m_position[b.b] + dt * m_velocity[b.b];
        b2Vec2 d = pb - pa;
        float length = d.Length();
        if (!(length > b2_epsilon)) continue;
        b2Vec2 dv = (strength * b.strength * (b.rest - length) / length) * d;
        m_velocity[b.a] -= dv;
        m_velocity[b.b] += dv;
    }
}

void CParticleSystem::SolveBarrier(float dt) {
    // A particle whose move would cross the line between two neighbouring barrier particles of one
    // group takes the line's velocity there instead.
    int n = Count();
    std::vector<int> start(n + 1, 0), near;
    for (const Pair& p : m_pairs) ++start[p.a + 1], ++start[p.b + 1];
    for (int i = 0; i < n; ++i) start[i + 1] += start[i];
    near.resize(start[n]);
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (const Pair& p : m_pairs) near[fill[p.a]++] = p.b, near[fill[p.b]++] = p.a;
    for (const Pair& bar : m_pairs) {
        int a = bar.a, b = bar.b;
        if (!(m_flags[a] & m_flags[b] & kParticleBarrier) || m_groupOf[a] != m_groupOf[b]) continue;
        b2Vec2 qa = m_position[a] + dt * m_velocity[a], qb = m_position[b] + dt * m_velocity[b];
        b2Vec2 e = qb - qa;
        for (int side : {a, b})
            for (int k = start[side]; k < start[side + 1]; ++k) {
                int c = near[k];
                if (c == a || c == b || (m_flags[c] & kParticleBarrier)) continue;
                b2Vec2 p0 = m_position[c], d = dt * m_velocity[c];
                float denominator = SolverCross(d, e);
                if (std::fabs(denominator) <= b2_epsilon) continue;
                b2Vec2 w = qa - p0;
                float t = SolverCross(w, e) / denominator, s = SolverCross(w, d) / denominator;
                if (t < 0 || t > 1 || s < 0 || s > 1) continue;
                m_velocity[c] = (1 - s) * m_velocity[a] + s * m_velocity[b];
            }
    }
}

// --- fixtures and rigid groups ---------------------------------------------------------------------

b2Vec2 CParticleSystem::Friction(const b2Vec2& relative, const b2Vec2& normal, float stopped) {
    b2Vec2 along = relative - b2Dot(relative, normal) * normal;
    float slide = along.Length(), brake = kFixtureFriction * stopped;
    return slide > 0 ? -(std::min(slide, brake) / slide) * along : b2Vec2_zero;
}

void CParticleSystem::Push(b2Fixture* fixture, const b2Vec2& impulse, const b2Vec2& point) {
    b2Body* body = fixture->GetBody();
    if (body->GetType() == b2_dynamicBody && impulse.LengthSquared() > 0) body->ApplyLinearImpulse(impulse, point, true);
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
            spin += SolverCross(r, m_velocity[i] - velocity);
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

void CParticleSystem::Collide(b2World* world, const std::vector<b2Vec2>& before) {
    float mass = ParticleMass();
    for (int i = 0; i < Count(); ++i) {
        if (m_flags[i] & kParticleWall) continue;
        b2Vec2& p = m_position[i];
        b2Vec2& v = m_velocity[i];
        // A move that crosses a fixture stops a radius short of it.
        if (b2DistanceSquared(before[i], p) > 0) {
            b2RayCastInput ray{before[i], p, 1};
            b2AABB span;
            span.lowerBound = b2Min(before[i], p);
            span.upperBound = b2Max(before[i], p);
            float nearest = 1;
            b2Vec2 normal;
            bool hit = false;
            FixturesNear(world, span, [&](b2Fixture* f) {
                if (f->IsSensor()) return;
                const b2Shape* shape = f->GetShape();
                for (int32 c = 0; c < shape->GetChildCount(); ++c) {
                    b2RayCastOutput out;
                    bool crossed;
                    if (shape->GetType() == b2Shape::e_chain) {
                        // Both sides of a chain hold particles.
                        b2EdgeShape edge;
                        static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, c);
                        edge.m_oneSided = false;
                        crossed = edge.RayCast(&out, ray, f->GetBody()->GetTransform(), 0);
                    } else {
                        crossed = f->RayCast(&out, ray, c);
                    }
                    if (!crossed || out.fraction > nearest) continue;
                    nearest = out.fraction;
                    normal = out.normal;
                    hit = true;
                }
            });
            if (hit) p = before[i] + nearest * (p - before[i]) + m_radius * normal;
        }
        // Then a radius clear of every fixture, losing the speed into it and some of the sliding.
        FixturesNear(world, Around(p, m_radius), [&](b2Fixture* f) {
            float distance;
            b2Vec2 n;
            if (!Surface(f, p, before[i], &distance, &n) || distance >= m_radius) return;
            p += (m_radius - distance) * n;
            b2Vec2 relative = v - f->GetBody()->GetLinearVelocityFromWorldPoint(p);
            float vn = b2Dot(relative, n);
            if (vn >= 0) return;
            b2Vec2 dv = -vn * n + Friction(relative, n, -vn);
            v += dv;
            Push(f, -mass * dv, p);
        });
    }
}
