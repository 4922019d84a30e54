// The motion of the particle layer: each sub-step finds the neighbouring pairs on a grid and the
// particles' fixture contacts, weighs each particle by the closeness of its neighbours, runs the
// passes its particles' flags ask for, and moves the particles, keeping them out of the fixtures.
// Strengths are shares of the critical speed, the speed that crosses a diameter in one sub-step.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "foundation/memory_budget.h"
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
// Up to this many fixture children near a block of particles are tested directly, more through the
// block's grid of cells a diameter wide; a child spanning more cells than the large limit is tested
// directly too. A block is kBlockCells cells on a side, its grid kBlockMargin cells more on each side:
// a query box reaching that far out of the block is still answered by it.
constexpr size_t kDirectChildren = 32;
constexpr int kBlockCells = 32;
constexpr int kBlockMargin = 3;
constexpr int kBlockSide = kBlockCells + 2 * kBlockMargin;
constexpr int kLargeChildCells = 1024;
// A step's block grids hold at most this many grids' cells and so many more for each particle.
constexpr size_t kGridsAlways = 64;
constexpr size_t kGridCellsPerParticle = 16;
// Blocks lie where floats still tell a cell from the next, within 2^24 cells of the origin; queries
// farther out ask the world's broad phase.
constexpr int64_t kBlockReach = (int64_t(1) << 24) / kBlockCells;
// A particle this many diameters clear of every fixture needs no tests against them in a sub-step.
constexpr float kClearDiameters = 2;
// Against fixtures, sliding loses up to this share of the speed into the fixture.
constexpr float kFixtureFriction = 0.5f;

float SolverCross(const b2Vec2& a, const b2Vec2& b) { return a.x * b.y - a.y * b.x; }


b2Vec2 ClosestOnSegment(const b2Vec2& a, const b2Vec2& b, const b2Vec2& p) {
    b2Vec2 e = b - a;
    float len2 = e.LengthSquared();
    float t = len2 > 0 ? b2Clamp(b2Dot(p - a, e) / len2, 0.0f, 1.0f) : 0.0f;
    return a + t * e;
}

// Where the point lies against the fixture's shape (for a chain, its segment child): the distance
// from the shape's surface (below 0 inside) and the outward normal, in world terms. from: where the
// point came from, which decides the side of an edge it lies on. False for shapes particles do not
// meet.
bool Surface(const b2Fixture* fixture, int32 child, const b2Vec2& p, const b2Vec2& from, float* distance,
             b2Vec2* normal) {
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
        // Both sides of an edge, and of a chain's segment, hold particles.
        b2Vec2 v1, v2;
        if (shape->GetType() == b2Shape::e_edge) {
            auto* edge = static_cast<const b2EdgeShape*>(shape);
            v1 = edge->m_vertex1;
            v2 = edge->m_vertex2;
        } else {
            auto* chain = static_cast<const b2ChainShape*>(shape);
            v1 = chain->m_vertices[child];
            v2 = chain->m_vertices[child + 1];
        }
        b2Vec2 q = ClosestOnSegment(v1, v2, local);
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

// The broad-phase query of the fixture children overlapping a box: the world's own query names the
// fixture of each child found but not the child.
template <typename NearChild> struct ChildQuery {
    bool QueryCallback(int32 proxyId) {
        auto* proxy = static_cast<const b2FixtureProxy*>(broadPhase->GetUserData(proxyId));
        b2Fixture* f = proxy->fixture;
        if (!f->IsSensor() && !IsMirror(f) && b2TestOverlap(proxy->aabb, box))
            found->push_back({f, proxy->childIndex, proxy->aabb});
        return found->size() <= most;
    }
    const b2BroadPhase* broadPhase;
    b2AABB box;
    std::vector<NearChild>* found;
    size_t most = SIZE_MAX; // the query stops once it has found more
};

// The box a fixture must overlap to lie within the distance of the point.
b2AABB Around(const b2Vec2& p, float distance) {
    b2Vec2 reach(distance + b2_polygonRadius, distance + b2_polygonRadius);
    b2AABB box;
    box.lowerBound = p - reach;
    box.upperBound = p + reach;
    return box;
}

} // namespace

int64_t Particle_Cell(float v, float size) {
    constexpr double kFar = 0x1p62;
    double q = std::floor(static_cast<double>(v) / size);
    if (q > -kFar && q < kFar) return static_cast<int64_t>(q);
    // Past 2^62 cells a float's neighbours lie 2^38 cells away or more: each value its own cell, four
    // apart so that none is next to another, beyond every nearer cell.
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    int64_t own = (int64_t(1) << 62) + 4 * int64_t(bits & 0x7FFFFFFF);
    return std::signbit(v) ? -own : own;
}

// --- the step --------------------------------------------------------------------------------------

void CParticleSystem::Step(float dt, b2World* world, int iterations) {
    // A step the system has no memory for leaves the particles where they stand: said once, until a
    // step moves them again.
    bool moved = ParticleMemory_Grow([&] {
        Compact();
        if (Count() == 0 || !(dt > 0)) return;
        int steps = std::clamp(iterations, 1, kMaxIterations);
        // Fixtures stand still through the sub-steps: their children are gathered once a step.
        m_world = world;
        m_looks = 0;
        m_nearValid = false;
        m_nearIsShort = true;
        m_blocks.clear();
        m_blockAt.clear();
        m_lastBlock = -1;
        m_near.clear();
        m_nearStamp.clear();
        m_queryStamp = 0;
        m_gridStart.clear();
        m_gridItems.clear();
        m_gridLarge.clear();
        m_gridCrowded.clear();
        for (int i = 0; i < steps; ++i) SubStep(dt / steps, world);
    });
    if (moved) {
        m_stepRefused = false;
    } else if (!m_stepRefused) {
        m_stepRefused = true;
        Report(Refusal::Memory, "the particles' step; they stand still");
    }
}

void CParticleSystem::SubStep(float dt, b2World* world) {
    int n = Count();
    float diameter = Diameter(), critical = diameter / dt;
    m_allFlags = 0;
    for (uint32_t f : m_flags) m_allFlags |= f;
    uint32_t groupFlags = 0;
    for (const auto& g : m_groups) groupFlags |= g->groupFlags;

    FindPairs();
    GatherFixtures();
    FindFixtureContacts();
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
    Collide(m_before);
}

// --- neighbours ------------------------------------------------------------------------------------

namespace {

// Renumbers the rows (or columns) of the cells in order from 0: neighbours stay neighbours, others
// stay two apart or more. Cells spread wider than a key holds then fit it.
void Renumber(std::vector<std::pair<int64_t, int64_t>>& cells, int64_t std::pair<int64_t, int64_t>::*field) {
    std::vector<int64_t> values;
    values.reserve(cells.size());
    for (const auto& c : cells) values.push_back(c.*field);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<int64_t> number(values.size(), 0);
    for (size_t k = 1; k < values.size(); ++k) number[k] = number[k - 1] + (values[k - 1] + 1 == values[k] ? 1 : 2);
    for (auto& c : cells) c.*field = number[std::lower_bound(values.begin(), values.end(), c.*field) - values.begin()];
}

} // namespace

void CParticleSystem::FindPairs() {
    m_pairs.clear();
    float size = Diameter();
    // Each particle's row and column; a particle at no finite place is near nothing. They are taken
    // in the order the last search sorted them, which particles moving little keep nearly sorted.
    if (m_sortOrder.size() != m_position.size()) {
        m_sortOrder.resize(m_position.size());
        for (size_t i = 0; i < m_sortOrder.size(); ++i) m_sortOrder[i] = static_cast<int>(i);
    }
    m_cells.clear();
    m_keys.clear();
    int64_t low[2] = {INT64_MAX, INT64_MAX}, high[2] = {INT64_MIN, INT64_MIN};
    for (int i : m_sortOrder) {
        const b2Vec2& p = m_position[i];
        if (!Particle_Finite(p)) continue;
        int64_t row = Particle_Cell(p.y, size), column = Particle_Cell(p.x, size);
        low[0] = std::min(low[0], row), high[0] = std::max(high[0], row);
        low[1] = std::min(low[1], column), high[1] = std::max(high[1], column);
        m_cells.emplace_back(row, column);
        m_keys.emplace_back(0, i);
    }
    // One key per cell, counted from the lowest row and column: the row above 32 bits, the column
    // below, so that the next column's key is one more and the next row's 2^32 more. Cells spread
    // wider than that (far apart, or a tiny radius) are renumbered first.
    constexpr uint64_t kSpan = (uint64_t(1) << 32) - 2;
    auto span = [&](int axis) { return uint64_t(high[axis]) - uint64_t(low[axis]); }; // up to 2^64 - 1
    if (!m_cells.empty() && (span(0) >= kSpan || span(1) >= kSpan)) {
        Renumber(m_cells, &std::pair<int64_t, int64_t>::first);
        Renumber(m_cells, &std::pair<int64_t, int64_t>::second);
        low[0] = low[1] = 0;
    }
    for (size_t k = 0; k < m_cells.size(); ++k)
        m_keys[k].first = uint64_t(m_cells[k].first - low[0]) << 32 | uint64_t(m_cells[k].second - low[1]);
    std::sort(m_keys.begin(), m_keys.end());
    size_t sorted = 0;
    for (const auto& k : m_keys) m_sortOrder[sorted++] = k.second;
    for (int i = 0; i < Count(); ++i)
        if (!Particle_Finite(m_position[i])) m_sortOrder[sorted++] = i;
    auto pair = [&](int i, int j) {
        // Two wall particles never move against each other; barrier walls still make a barrier.
        uint32_t both = m_flags[i] & m_flags[j];
        if ((both & kParticleWall) && !(both & kParticleBarrier)) return;
        b2Vec2 delta = m_position[j] - m_position[i];
        float d2 = delta.LengthSquared();
        if (!(d2 < size * size)) return;
        float dist = std::sqrt(d2);
        b2Vec2 normal = dist > b2_epsilon ? (1 / dist) * delta : b2Vec2(0, 1);
        m_pairs.push_back({i, j, 1 - dist / size, normal});
    };
    // In key order each particle meets the later ones of its own cell and the cell to its right,
    // which follow it, and the three cells of the row below, whose run a cursor finds moving only
    // forward. No column reaches 2^32 - 2: the column before the first and after the last are keys
    // of no cell.
    const auto& keys = m_keys;
    size_t below = 0, n = keys.size();
    for (size_t k = 0; k < n; ++k) {
        uint64_t key = keys[k].first;
        int i = keys[k].second;
        for (size_t m = k + 1; m < n && keys[m].first <= key + 1; ++m) pair(i, keys[m].second);
        uint64_t first = key + (uint64_t(1) << 32) - 1, last = first + 2;
        while (below < n && keys[below].first < first) ++below;
        for (size_t m = below; m < n && keys[m].first <= last; ++m) pair(i, keys[m].second);
    }
}

void CParticleSystem::GatherFixtures() {
    // When few fixture children lie near the particles at all, particles test them directly; else
    // through blocks. Fixtures stay where they are through the sub-steps of a step, so what was
    // gathered serves them while the particles stay inside the region it was gathered for, which
    // allows for a step's moves. Once the step has turned to blocks, they serve for the rest of it.
    if (!m_nearIsShort) return;
    b2AABB all{b2Vec2(FLT_MAX, FLT_MAX), b2Vec2(-FLT_MAX, -FLT_MAX)};
    for (const b2Vec2& p : m_position)
        if (Particle_Finite(p)) {
            all.lowerBound = b2Min(all.lowerBound, p);
            all.upperBound = b2Max(all.upperBound, p);
        }
    b2Vec2 reach(2 * Diameter() + b2_polygonRadius, 2 * Diameter() + b2_polygonRadius);
    all.lowerBound -= reach;
    all.upperBound += reach;
    if (m_nearValid && m_nearRegion.Contains(all)) return;
    b2Vec2 moves(kMaxIterations * Diameter(), kMaxIterations * Diameter());
    m_nearRegion.lowerBound = all.lowerBound - moves;
    m_nearRegion.upperBound = all.upperBound + moves;
    m_nearValid = true;
    m_near.clear();
    // However far apart the particles, the query stops after a few more than the direct ones.
    ChildQuery<NearChild> query{&m_world->GetContactManager().m_broadPhase, m_nearRegion, &m_near, kDirectChildren};
    if (Particle_Finite(m_nearRegion.lowerBound) && Particle_Finite(m_nearRegion.upperBound)) query.broadPhase->Query(&query, m_nearRegion);
    if (m_near.size() > kDirectChildren) {
        m_near.clear();
        m_nearIsShort = false;
    }
}

inline const CParticleSystem::NearBlock* CParticleSystem::BlockFor(const b2AABB& box, int i) {
    // The block whose core holds the box's centre answers, whatever answered before, so that what a
    // particle meets never hangs on the particles before it. The particle's block of its last query
    // is looked at first, then the last block asked (particles near each other in the store mostly
    // stand near each other).
    b2Vec2 centre = box.GetCenter();
    int& hint = m_blockHint[i];
    for (int guess : {hint, m_lastBlock}) {
        if (guess < 0 || guess >= static_cast<int>(m_blocks.size())) continue;
        const NearBlock& block = m_blocks[guess];
        if (centre.x >= block.core.lowerBound.x && centre.x < block.core.upperBound.x &&
            centre.y >= block.core.lowerBound.y && centre.y < block.core.upperBound.y) {
            hint = m_lastBlock = guess;
            return block.box.Contains(box) ? &block : nullptr;
        }
    }
    const NearBlock* block = FindBlock(box);
    hint = m_lastBlock;
    return block;
}

const CParticleSystem::NearBlock* CParticleSystem::FindBlock(const b2AABB& box) {
    b2Vec2 centre = box.GetCenter();
    double size = kBlockCells * Diameter();
    int64_t column = Particle_Cell(centre.x, static_cast<float>(size)), row = Particle_Cell(centre.y, static_cast<float>(size));
    if (!(std::abs(column) < kBlockReach && std::abs(row) < kBlockReach)) return nullptr;
    // The cores' float edges decide, where the division rounded the other way.
    auto edge = [&](int64_t k) { return static_cast<float>(double(k) * size); };
    column += centre.x < edge(column) ? -1 : centre.x >= edge(column + 1) ? 1 : 0;
    row += centre.y < edge(row) ? -1 : centre.y >= edge(row + 1) ? 1 : 0;
    auto [at, made] = m_blockAt.try_emplace({row, column}, static_cast<int>(m_blocks.size()));
    if (made) {
        m_blocks.emplace_back();
        NearBlock& block = m_blocks.back();
        block.core.lowerBound.Set(edge(column), edge(row));
        block.core.upperBound.Set(edge(column + 1), edge(row + 1));
        BuildBlock(&block, column, row);
    }
    m_lastBlock = at->second;
    const NearBlock& block = m_blocks[at->second];
    return block.box.Contains(box) ? &block : nullptr;
}

inline void CParticleSystem::GridRange(const NearBlock& block, const b2AABB& box, int* x0, int* y0, int* x1,
                                       int* y1) const {
    auto cell = [](float v, float origin, float inverse) {
        float c = (v - origin) * inverse;
        return !(c > 0) ? 0 : c >= float(kBlockSide - 1) ? kBlockSide - 1 : static_cast<int>(c);
    };
    const b2Vec2& origin = block.box.lowerBound;
    *x0 = cell(box.lowerBound.x, origin.x, block.inverse.x);
    *x1 = cell(box.upperBound.x, origin.x, block.inverse.x);
    *y0 = cell(box.lowerBound.y, origin.y, block.inverse.y);
    *y1 = cell(box.upperBound.y, origin.y, block.inverse.y);
}

void CParticleSystem::BuildBlock(NearBlock* block, int64_t column, int64_t row) {
    // The block and its margin, rounded outward to floats.
    double cell = Diameter(), size = kBlockCells * Diameter(), margin = kBlockMargin * cell;
    auto down = [](double v) {
        float f = static_cast<float>(v);
        return f > v ? std::nextafter(f, -FLT_MAX) : f;
    };
    auto up = [](double v) {
        float f = static_cast<float>(v);
        return f < v ? std::nextafter(f, FLT_MAX) : f;
    };
    b2AABB& box = block->box;
    box.lowerBound.Set(down(column * size - margin), down(row * size - margin));
    box.upperBound.Set(up((column + 1) * size + margin), up((row + 1) * size + margin));
    b2Vec2 extent = box.upperBound - box.lowerBound;
    block->inverse.Set(kBlockSide / extent.x, kBlockSide / extent.y);
    // Every child within the clear distance of the box, so that each cell's crowded mark counts all.
    float clear = kClearDiameters * Diameter() + b2_polygonRadius;
    b2AABB region{box.lowerBound - b2Vec2(clear, clear), box.upperBound + b2Vec2(clear, clear)};
    block->firstChild = static_cast<int>(m_near.size());
    ChildQuery<NearChild> query{&m_world->GetContactManager().m_broadPhase, region, &m_near};
    query.broadPhase->Query(&query, region);
    block->endChild = static_cast<int>(m_near.size());
    m_nearStamp.resize(m_near.size(), 0);
    block->firstLarge = block->endLarge = static_cast<int>(m_gridLarge.size());
    block->grid = -1;
    // The grids of a step hold a bounded room per particle: blocks past it test their children
    // directly, as particles scattered one to a block along a long level may ask for.
    constexpr int kCells = kBlockSide * kBlockSide;
    size_t room = kGridsAlways * (kCells + 1) + kGridCellsPerParticle * m_position.size();
    if (size_t(block->endChild - block->firstChild) <= kDirectChildren || m_gridStart.size() + kCells + 1 > room) return;

    // Counted, then placed from each cell's end back to its start.
    int base = static_cast<int>(m_gridStart.size());
    block->grid = base;
    m_gridStart.resize(base + kCells + 1, 0);
    int* start = &m_gridStart[base];
    auto binned = [&](const b2AABB& child, int* x0, int* y0, int* x1, int* y1) {
        GridRange(*block, child, x0, y0, x1, y1);
        return (*x1 - *x0 + 1) * (*y1 - *y0 + 1) <= kLargeChildCells;
    };
    for (int n = block->firstChild; n < block->endChild; ++n) {
        int x0, y0, x1, y1;
        if (!binned(m_near[n].box, &x0, &y0, &x1, &y1)) continue;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) ++start[y * kBlockSide + x];
    }
    start[0] += static_cast<int>(m_gridItems.size());
    for (int k = 0; k < kCells; ++k) start[k + 1] += start[k];
    m_gridItems.resize(start[kCells]);
    for (int n = block->firstChild; n < block->endChild; ++n) {
        int x0, y0, x1, y1;
        if (!binned(m_near[n].box, &x0, &y0, &x1, &y1)) {
            m_gridLarge.push_back(n);
            continue;
        }
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) m_gridItems[--start[y * kBlockSide + x]] = n;
    }
    block->endLarge = static_cast<int>(m_gridLarge.size());

    // The cells within the clear distance of a cell with a child, or of a large child: first the
    // cells holding some, then spread along rows and then along columns by running counts.
    m_gridCrowded.resize(base + kCells + 1, 0);
    char* crowded = &m_gridCrowded[base];
    for (int k = 0; k < kCells; ++k) crowded[k] = start[k] < start[k + 1];
    for (int k = block->firstLarge; k < block->endLarge; ++k) {
        int x0, y0, x1, y1;
        GridRange(*block, m_near[m_gridLarge[k]].box, &x0, &y0, &x1, &y1);
        for (int y = y0; y <= y1; ++y) std::fill_n(&crowded[y * kBlockSide + x0], x1 - x0 + 1, 1);
    }
    auto spread = [&](int step, int across, float inverse) {
        int reach = static_cast<int>(std::min(std::ceil(clear * inverse), float(kBlockSide)));
        std::vector<int>& run = m_gridRun;
        for (int line = 0; line < kBlockSide; ++line) {
            char* at = &crowded[line * across];
            run.assign(kBlockSide + 1, 0);
            for (int k = 0; k < kBlockSide; ++k) run[k + 1] = run[k] + at[k * step];
            for (int k = 0; k < kBlockSide; ++k)
                at[k * step] = run[std::min(kBlockSide, k + reach + 1)] > run[std::max(0, k - reach)];
        }
    };
    spread(1, kBlockSide, block->inverse.x);
    spread(kBlockSide, 1, block->inverse.y);
}

void CParticleSystem::QueryWorld(const b2AABB& box) {
    ChildQuery<NearChild> query{&m_world->GetContactManager().m_broadPhase, box, &m_nearCandidates};
    query.broadPhase->Query(&query, box);
}

bool CParticleSystem::ClearOfFixtures(const b2Vec2& p, int i) {
    if (!Particle_Finite(p)) return true;
    b2AABB wide = Around(p, kClearDiameters * Diameter());
    if (m_nearIsShort) {
        m_looks += m_near.size();
        for (const NearChild& c : m_near)
            if (b2TestOverlap(c.box, wide)) return false;
        return true;
    }
    const NearBlock* block = BlockFor({p, p}, i);
    if (!block) {
        m_nearCandidates.clear();
        QueryWorld(wide);
        m_looks += m_nearCandidates.size();
        return m_nearCandidates.empty();
    }
    if (block->grid < 0) {
        for (int n = block->firstChild; n < block->endChild; ++n) {
            ++m_looks;
            if (b2TestOverlap(m_near[n].box, wide)) return false;
        }
        return true;
    }
    int x0, y0, x1, y1;
    GridRange(*block, {p, p}, &x0, &y0, &x1, &y1);
    return !m_gridCrowded[block->grid + y0 * kBlockSide + x0];
}

void CParticleSystem::GatherNear(const b2AABB& box, int i) {
    m_nearCandidates.clear();
    if (!Particle_Finite(box.lowerBound) || !Particle_Finite(box.upperBound)) return;
    if (m_nearIsShort) {
        m_looks += m_near.size();
        for (const NearChild& c : m_near)
            if (b2TestOverlap(c.box, box)) m_nearCandidates.push_back(c);
        return;
    }
    const NearBlock* block = BlockFor(box, i);
    if (!block) {
        QueryWorld(box);
        m_looks += m_nearCandidates.size();
        return;
    }
    if (block->grid < 0) {
        m_looks += block->endChild - block->firstChild;
        for (int n = block->firstChild; n < block->endChild; ++n)
            if (b2TestOverlap(m_near[n].box, box)) m_nearCandidates.push_back(m_near[n]);
        return;
    }
    m_looks += block->endLarge - block->firstLarge;
    for (int k = block->firstLarge; k < block->endLarge; ++k)
        if (b2TestOverlap(m_near[m_gridLarge[k]].box, box)) m_nearCandidates.push_back(m_near[m_gridLarge[k]]);
    ++m_queryStamp;
    int x0, y0, x1, y1;
    GridRange(*block, box, &x0, &y0, &x1, &y1);
    // The cells of a row follow each other, and so do their children.
    for (int y = y0; y <= y1; ++y) {
        int row = block->grid + y * kBlockSide;
        m_looks += m_gridStart[row + x1 + 1] - m_gridStart[row + x0];
        for (int k = m_gridStart[row + x0], end = m_gridStart[row + x1 + 1]; k < end; ++k) {
            int n = m_gridItems[k];
            if (m_nearStamp[n] == m_queryStamp) continue;
            m_nearStamp[n] = m_queryStamp;
            if (b2TestOverlap(m_near[n].box, box)) m_nearCandidates.push_back(m_near[n]);
        }
    }
}

template <typename Visit> void CParticleSystem::NearestSurfaces(const b2Vec2& p, const b2Vec2& from, Visit visit) {
    size_t count = m_nearCandidates.size();
    for (size_t k = 0; k < count; ++k) {
        b2Fixture* f = m_nearCandidates[k].fixture;
        bool seen = false;
        for (size_t j = 0; j < k && !seen; ++j) seen = m_nearCandidates[j].fixture == f;
        if (seen) continue;
        // The fixture's nearest child here, at p as it stands now (earlier visits may move it).
        float distance = FLT_MAX;
        b2Vec2 normal = b2Vec2_zero;
        if (f->GetShape()->GetType() == b2Shape::e_chain) {
            // Segments are compared by their squared distance in the chain's frame.
            const b2Vec2* v = static_cast<const b2ChainShape*>(f->GetShape())->m_vertices;
            b2Vec2 local = b2MulT(f->GetBody()->GetTransform(), p);
            float best = FLT_MAX;
            int32 nearest = -1;
            for (size_t j = k; j < count; ++j) {
                const NearChild& c = m_nearCandidates[j];
                if (c.fixture != f) continue;
                float d2 = b2DistanceSquared(ClosestOnSegment(v[c.child], v[c.child + 1], local), local);
                if (d2 < best) best = d2, nearest = c.child;
            }
            if (!Surface(f, nearest, p, from, &distance, &normal)) continue;
        } else {
            for (size_t j = k; j < count; ++j) {
                const NearChild& c = m_nearCandidates[j];
                float d;
                b2Vec2 n;
                if (c.fixture == f && Surface(f, c.child, p, from, &d, &n) && d < distance) distance = d, normal = n;
            }
            if (distance == FLT_MAX) continue;
        }
        visit(f, distance, normal);
    }
}

void CParticleSystem::FindFixtureContacts() {
    m_fixtureContacts.clear();
    float diameter = Diameter();
    // Particles clear of every fixture by two diameters need no look in Collide either.
    m_nothingNear.assign(Count(), 0);
    m_blockHint.resize(Count(), -1);
    for (int i = 0; i < Count(); ++i) {
        if (m_flags[i] & kParticleWall) continue;
        const b2Vec2& p = m_position[i];
        if (ClearOfFixtures(p, i)) {
            m_nothingNear[i] = 1;
            continue;
        }
        GatherNear(Around(p, diameter), i);
        NearestSurfaces(p, p, [&](b2Fixture* f, float distance, const b2Vec2& normal) {
            if (distance >= diameter) return;
            m_fixtureContacts.push_back({i, f, std::min(1.0f, 1 - distance / diameter), normal});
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
    // Nothing that is not a finite number reaches the library.
    if (body->GetType() == b2_dynamicBody && impulse.IsValid() && point.IsValid() && impulse.LengthSquared() > 0)
        body->ApplyLinearImpulse(impulse, point, true);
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

void CParticleSystem::Collide(const std::vector<b2Vec2>& before) {
    float mass = ParticleMass();
    for (int i = 0; i < Count(); ++i) {
        if (m_flags[i] & kParticleWall) continue;
        b2Vec2& p = m_position[i];
        b2Vec2& v = m_velocity[i];
        // Nothing within two diameters of where it was, and it moved no more than one.
        if (m_nothingNear[i] && b2DistanceSquared(before[i], p) <= Diameter() * Diameter()) continue;
        // One look for the children the move may cross and those near where it ends, which lies
        // within a radius of the move.
        b2AABB span;
        span.lowerBound = b2Min(before[i], p);
        span.upperBound = b2Max(before[i], p);
        b2Vec2 margin(2 * m_radius + b2_polygonRadius, 2 * m_radius + b2_polygonRadius);
        GatherNear({span.lowerBound - margin, span.upperBound + margin}, i);
        if (m_nearCandidates.empty()) continue;
        // A move that crosses a fixture stops a radius short of it.
        if (b2DistanceSquared(before[i], p) > 0) {
            b2RayCastInput ray{before[i], p, 1};
            float nearest = 1;
            b2Vec2 normal = b2Vec2_zero;
            bool hit = false;
            for (const NearChild& c : m_nearCandidates) {
                if (!b2TestOverlap(c.box, span)) continue;
                const b2Shape* shape = c.fixture->GetShape();
                b2RayCastOutput out;
                bool crossed;
                if (shape->GetType() == b2Shape::e_chain) {
                    // Both sides of a chain hold particles.
                    b2EdgeShape edge;
                    static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, c.child);
                    edge.m_oneSided = false;
                    crossed = edge.RayCast(&out, ray, c.fixture->GetBody()->GetTransform(), 0);
                } else {
                    crossed = c.fixture->RayCast(&out, ray, c.child);
                }
                if (!crossed || out.fraction > nearest) continue;
                nearest = out.fraction;
                normal = out.normal;
                hit = true;
            }
            if (hit) p = before[i] + nearest * (p - before[i]) + m_radius * normal;
        }
        // Then a radius clear of every fixture, losing the speed into it and some of the sliding.
        b2AABB around = Around(p, m_radius);
        std::erase_if(m_nearCandidates, [&](const NearChild& c) { return !b2TestOverlap(c.box, around); });
        NearestSurfaces(p, before[i], [&](b2Fixture* f, float distance, const b2Vec2& n) {
            if (distance >= m_radius) return;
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
