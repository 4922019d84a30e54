/*
 * Keeps the particles of a physics system in parallel arrays, one index per particle, with springs
 * and triads that name particles by index and groups that cover one unbroken run of them. A group
 * starts as a pending shape and definition; EndGroup fills the shape with a lattice, bonds
 * neighbours and appends the result. Destroying only sets the zombie flag, and Compact later drops
 * the marked particles through Permute, which renumbers the bonds and recounts the groups.
 * MakeRoom tests new particles and bonds against the particle memory budget before they are added,
 * and Settle keeps the charged amount in step. The last methods read the arrays out into buffers
 * and vertices.
 */
#include "runtime/physics/particles.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "data/buffer.h"
#include "foundation/memory_budget.h"
#include "runtime/physics/world.h"
#include "script/value.h"

namespace {

// Polygon points closer than this are one corner.
constexpr float kWeldDistance = 0.5f * b2_linearSlop;
// A lattice with more points than this many caps is refused without counting it.
constexpr double kLatticeScanLimit = 16.0 * kParticleCap;

constexpr const char* kBadPolygon = "Physics: a particle group polygon needs at least three corners";
// The number is written out in the text, so it has to be changed by hand together with
// kParticleCap.
constexpr const char* kTooMany = "Physics: the particle group would pass the limit of 100000 particles";


// Positive when b lies counter-clockwise of a with y upwards: (1, 0) and (0, 1) give 1, swapped
// they give -1. The hull, the containment test and the seam triads all depend on this sign.
float ParticleCross(const b2Vec2& a, const b2Vec2& b) { return a.x * b.y - a.y * b.x; }

// The order may be shorter than the list: elements it does not name are left out, which is how
// Permute removes particles.
template <typename T> std::vector<T> Reordered(const std::vector<T>& v, const std::vector<int>& order) {
    std::vector<T> out;
    out.reserve(order.size());
    for (int i : order) out.push_back(v[i]);
    return out;
}

// Room for more records in a list: half again as much when the growth is counted, else just enough.
template <typename T> size_t Grown(const std::vector<T>& v, size_t more) {
    // With 100 records in a capacity of 100, 10 more need 110 but get 150; with 80 more, the
    // needed 180 wins over 150.
    size_t need = v.size() + more;
    return need <= v.capacity() ? v.capacity() : std::max(need, v.capacity() + v.capacity() / 2);
}

// The distance between the two particles at this moment becomes the rest length of the spring.
void AddSpring(int a, int b, const b2Vec2& pa, const b2Vec2& pb, float strength, std::vector<ParticleSpring>* out) {
    out->push_back({a, b, strength, b2Distance(pa, pb)});
}

// The rest shape is stored as three offsets from the triangle's centroid, so it does not depend on
// where the triangle stands in the world.
void AddTriad(int a, int b, int c, const b2Vec2& pa, const b2Vec2& pb, const b2Vec2& pc, float strength,
              std::vector<ParticleTriad>* out) {
    b2Vec2 mid = (1.0f / 3) * (pa + pb + pc);
    out->push_back({a, b, c, strength, pa - mid, pb - mid, pc - mid});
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
    // The chain needs its points from left to right, with equal x ordered by y, so that the first
    // and last point are sure to be corners.
    std::sort(ps.begin(), ps.end(), [](const b2Vec2& a, const b2Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // Monotone chain; corners on a straight line are dropped.
    std::vector<b2Vec2> hull(2 * ps.size());
    size_t k = 0;
    // The tolerance above 0 makes nearly straight corners count as straight. For (0,0), (1,0),
    // (2,0), (2,2), (0,2) the cross product at (1,0) is 0, so it is popped and four corners
    // remain.
    auto turnsLeft = [&](const b2Vec2& p) {
        return ParticleCross(hull[k - 1] - hull[k - 2], p - hull[k - 2]) > b2_epsilon;
    };
    for (const b2Vec2& p : ps) {
        while (k >= 2 && !turnsLeft(p)) --k;
        hull[k++] = p;
    }
    // Walks back from right to left for the upper side. The bound k + 1 keeps this pass from
    // popping the finished lower side, including the rightmost point that both sides share.
    for (size_t i = ps.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && !turnsLeft(ps[i])) --k;
        hull[k++] = ps[i];
    }
    // The upper pass ends on the point the lower one began with, so the last entry is a repeat and
    // is cut.
    hull.resize(k - 1);
    if (hull.size() < 3) return false;
    points = hull;
    return true;
}

// The point is in the shape's own frame, with circle and box centred on the origin. Points on the
// border count as inside.
bool ParticleShape::Contains(const b2Vec2& p) const {
    switch (kind) {
    case ParticleShapeKind::Circle:
        return p.LengthSquared() <= radius * radius;
    case ParticleShapeKind::Box:
        return std::fabs(p.x) <= std::fabs(halfWidth) && std::fabs(p.y) <= std::fabs(halfHeight);
    case ParticleShapeKind::Polygon:
        // The point must not be to the right of an edge. This works for a convex polygon in
        // counter-clockwise order, so MakeHull has to run first.
        if (points.size() < 3) return false;
        for (size_t i = 0; i < points.size(); ++i)
            if (ParticleCross(points[(i + 1) % points.size()] - points[i], p - points[i]) < 0) return false;
        return true;
    default:
        return false;
    }
}

// Gives the box EndGroup scans for lattice points. Half sizes lose their sign here as in Contains,
// so that a box given with negative sizes does not get lower and upper swapped.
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
        // A polygon without points has no first point to start from and gets the same empty bounds
        // at the origin as a shape of no kind.
        [[fallthrough]];
    default:
        lower->SetZero();
        upper->SetZero();
    }
}

// --- the store -------------------------------------------------------------------------------------

CParticleSystem::CParticleSystem() = default;
// Gives back to the particle memory count what Settle last charged for this system.
CParticleSystem::~CParticleSystem() { ParticleMemory_Add(-m_held); }

// Particles are charged by their number, bonds by the capacity of their lists. Only the difference
// from the last charge is passed on, so calling this twice without a change adds nothing. Code
// that changes the particle count or a bond list's capacity has to end with it.
void CParticleSystem::Settle() {
    int64_t now = Count() * kParticleLiquidBytes + int64_t(m_springs.capacity() * sizeof(ParticleSpring)) +
                  int64_t(m_triads.capacity() * sizeof(ParticleTriad));
    ParticleMemory_Add(now - m_held);
    m_held = now;
}

// A maximum of 0 means that only the fixed cap applies.
bool CParticleSystem::Full() const {
    return Count() >= kParticleCap || (m_maxCount > 0 && Count() >= m_maxCount);
}

// Checks the memory limit, then reserves. Limit means the budget would be passed and nothing was
// reserved; Memory means an allocation failed. No particle or bond is added here, so indices stay
// as they are.
CParticleSystem::Refusal CParticleSystem::MakeRoom(size_t particles, size_t springs, size_t triads) {
    // A bond list that must grow is made anew beside the old one: the new room must fit too. It grows
    // by half again where the memory allows, so that groups made one by one do not copy it each time.
    size_t springRoom = Grown(m_springs, springs), triadRoom = Grown(m_triads, triads);
    auto need = [&] {
        // A list that grows counts with its whole new size, not just the increase, because the old
        // block is still charged while it is copied. A list that already has the room counts
        // nothing.
        auto grown = [](size_t room, size_t capacity, size_t size) { return room > capacity ? int64_t(room * size) : 0; };
        return int64_t(particles) * kParticleLiquidBytes +
               grown(springRoom, m_springs.capacity(), sizeof(ParticleSpring)) +
               grown(triadRoom, m_triads.capacity(), sizeof(ParticleTriad));
    };
    if (!ParticleMemory_Fits(need())) {
        // Second try without the spare half: the lists get just what this request needs, so a
        // group can still fit close to the limit.
        springRoom = std::max(m_springs.capacity(), m_springs.size() + springs);
        triadRoom = std::max(m_triads.capacity(), m_triads.size() + triads);
        if (!ParticleMemory_Fits(need())) return Refusal::Limit;
    }
    // The particle arrays also grow by half: a capacity of 1000 that must take 1001 becomes 1500.
    // This keeps particles made one at a time from copying the arrays each time.
    size_t count = m_position.size() + particles, room = std::max(count, m_position.capacity() + m_position.capacity() / 2);
    bool made = ParticleMemory_Grow([&] {
        if (particles > 0 && count > m_position.capacity()) {
            m_position.reserve(room);
            m_velocity.reserve(room);
            m_flags.reserve(room);
            m_colour.reserve(room);
            m_userData.reserve(room);
            m_groupOf.reserve(room);
        }
        m_springs.reserve(springRoom);
        m_triads.reserve(triadRoom);
    });
    // Needed on failure too, since one bond list may have grown before the other was refused.
    Settle();
    return made ? Refusal::None : Refusal::Memory;
}

// The text is built in a fixed buffer and cut off if it is too long. The result is that of
// Physics_Refuse, so callers that return an index add their own -1 with the comma operator.
bool CParticleSystem::Report(Refusal refusal, const char* what) {
    char text[160];
    if (refusal == Refusal::Limit)
        std::snprintf(text, sizeof text, "Physics: %s would pass the particle memory of %lld MiB", what,
                      static_cast<long long>(ParticleMemory_Limit() / kMebibyte));
    else
        std::snprintf(text, sizeof text, "Physics: the system has no memory for %s", what);
    return Physics_Refuse(text);
}

// Adds one entry to each parallel array, so that an index means the same particle in all of them.
// MakeRoom has to come first, and the returned index holds until the next Permute.
int CParticleSystem::Append(uint32_t flags, const b2Vec2& position, const b2Vec2& velocity, ParticleColour colour,
                            int32_t userData, ParticleGroup* group) {
    // The arrays have room (MakeRoom): these do not allocate.
    m_position.push_back(position);
    m_velocity.push_back(velocity);
    m_flags.push_back(flags);
    m_colour.push_back(colour);
    m_userData.push_back(userData);
    m_groupOf.push_back(group);
    // A particle can be born with the zombie flag; without this Compact would skip its pass and
    // leave it in the store.
    if (flags & kParticleZombie) m_anyDestroyed = true;
    Settle();
    return Count() - 1;
}

// Makes a single particle outside any group and returns its index, or -1. Values out of range and
// a full store are turned down before memory is asked for.
int CParticleSystem::CreateParticle(uint32_t flags, const b2Vec2& position, const b2Vec2& velocity,
                                    ParticleColour colour, int32_t userData) {
    if (!Physics_Check(position.x, kPhysicsMaxLength, "Physics: the particle position is not a finite position within range") ||
        !Physics_Check(position.y, kPhysicsMaxLength, "Physics: the particle position is not a finite position within range") ||
        !Physics_Check(velocity.x, kPhysicsMaxLength, "Physics: the particle velocity is not a finite speed within range") ||
        !Physics_Check(velocity.y, kPhysicsMaxLength, "Physics: the particle velocity is not a finite speed within range"))
        return -1;
    // Being full is refused without a message here, unlike the memory limit below.
    if (Full()) return -1;
    if (Refusal refusal = MakeRoom(1, 0, 0); refusal != Refusal::None) {
        // Once until a particle is made again: a script loop refused for every particle says it once.
        if (!m_refusalLogged) Report(refusal, "the particle");
        m_refusalLogged = true;
        return -1;
    }
    m_refusalLogged = false;
    return Append(flags, position, velocity, colour, userData, nullptr);
}

// Only marks the particle. It keeps its index and still counts in Count and in its group until
// Compact runs, so a loop over indices can destroy as it goes.
void CParticleSystem::DestroyParticle(int index) {
    if (index < 0 || index >= Count()) return;
    m_flags[index] |= kParticleZombie;
    m_anyDestroyed = true;
}

// Positions are brought into the shape's frame by the inverse of xf. Particles already marked are
// passed over, so the result counts just the newly destroyed ones.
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

// Replaces the whole set of flags. Setting a word without the zombie flag before Compact therefore
// brings a marked particle back, and flags given here make no bonds: those come from EndGroup and
// JoinGroups.
void CParticleSystem::SetFlags(int index, uint32_t flags) {
    if (index < 0 || index >= Count()) return;
    m_flags[index] = flags;
    if (flags & kParticleZombie) m_anyDestroyed = true;
}

// Category 0 stands for all particles, so those whose user data is 0 cannot be picked out alone.
void CParticleSystem::SetCategoryFlags(int32_t category, uint32_t flags) {
    for (int i = 0; i < Count(); ++i)
        if (category == 0 || m_userData[i] == category) SetFlags(i, flags);
}

// Rebuilds first and count from m_groupOf. It takes the first index it meets and a plain count,
// which describes a group correctly only while its particles lie in one run. An empty group gets
// first = Count(), so loops over its run do nothing.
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

// Removes marked particles and then empty groups. Indices shift down here: with particle 1 of four
// gone, 2 and 3 become 1 and 2, so an index kept from before may name another particle.
void CParticleSystem::Compact() {
    if (m_anyDestroyed) {
        std::vector<int> keep;
        keep.reserve(m_position.size());
        for (int i = 0; i < Count(); ++i)
            if (!(m_flags[i] & kParticleZombie)) keep.push_back(i);
        Permute(keep);
        // Cleared after Permute, so that a failed allocation in there leaves the flag set and the
        // marked particles are still due for removal.
        m_anyDestroyed = false;
    }
    // Groups left without particles go, and their slots empty.
    for (auto it = m_groups.begin(); it != m_groups.end();) {
        ParticleGroup* g = it->get();
        int slot = SlotOf(g);
        // An empty group stays only while a slot still names it and it was not set to go by
        // itself. Permute has already brought the counts up to date at this point.
        if (g->count > 0 || (!g->destroyAutomatically && slot >= 0)) {
            ++it;
            continue;
        }
        if (slot >= 0) m_slots[slot] = nullptr;
        it = m_groups.erase(it);
    }
}

// Keeps the order of the other particles and puts each listed group behind them, in the order of
// the list. With groups A B C and the list {A, C} the store becomes B A C, so A and C touch and
// can be made one run.
void CParticleSystem::MoveToEnd(const std::vector<ParticleGroup*>& groups) {
    std::vector<int> order;
    order.reserve(m_position.size());
    auto listed = [&](const ParticleGroup* g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); };
    for (int i = 0; i < Count(); ++i)
        if (!m_groupOf[i] || !listed(m_groupOf[i])) order.push_back(i);
    for (const ParticleGroup* g : groups)
        for (int i = 0; i < Count(); ++i)
            if (m_groupOf[i] == g) order.push_back(i);
    Permute(order);
}

// Entry n of order is the old index of the particle that becomes n; old indices that are missing
// from it are removed. Both Compact and MoveToEnd work through this, so bonds and groups are
// brought along in one place.
void CParticleSystem::Permute(const std::vector<int>& order) {
    // Every new array is made before any is changed.
    std::vector<int> to(m_position.size(), -1);
    for (size_t n = 0; n < order.size(); ++n) to[order[n]] = static_cast<int>(n);
    auto position = Reordered(m_position, order), velocity = Reordered(m_velocity, order);
    auto flags = Reordered(m_flags, order);
    auto colour = Reordered(m_colour, order);
    auto userData = Reordered(m_userData, order);
    auto groupOf = Reordered(m_groupOf, order);
    m_position.swap(position);
    m_velocity.swap(velocity);
    m_flags.swap(flags);
    m_colour.swap(colour);
    m_userData.swap(userData);
    m_groupOf.swap(groupOf);
    // Bonds follow their particles; a bond that lost one goes.
    auto moved = [&](int& i) { return (i = to[i]) >= 0; };
    std::erase_if(m_springs, [&](ParticleSpring& b) { return !(moved(b.a) & moved(b.b)); });
    std::erase_if(m_triads, [&](ParticleTriad& t) { return !(moved(t.a) & moved(t.b) & moved(t.c)); });
    RecountGroups();
    Settle();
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

// Has to come before the first AddPendingPoint, which refuses points for another kind of shape.
// Calling it again discards the points gathered so far.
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

// Given nullptr it finds the first free slot, which is how EndGroup reuses the slots of groups
// that are gone. The result is -1 when there is no match.
int CParticleSystem::SlotOf(const ParticleGroup* group) const {
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i] == group) return static_cast<int>(i);
    return -1;
}

// Makes a group from the pending shape and definition and returns its slot, or -1. Lattice, bonds
// and room are all worked out first, and particles are appended after the last step that can be
// refused. The pending values are not reset, so another call makes the same group again. A shape
// of no kind gives a group without particles.
int CParticleSystem::EndGroup() {
    // MakeHull works on this copy, so the pending polygon keeps the points as they were added.
    ParticleShape shape = m_pendingShape;
    if (shape.kind == ParticleShapeKind::Polygon && !shape.MakeHull()) return Physics_Refuse(kBadPolygon), -1;

    // The lattice points inside the shape, in rows from the top of the shape's frame.
    std::vector<b2Vec2> lattice;
    std::vector<std::pair<int, int>> cell; // row and column of each lattice point
    const ParticleGroupDef& def = m_pending;
    std::vector<b2Vec2> place; // where the particles stand
    Bonds bonds;
    if (shape.kind != ParticleShapeKind::None) {
        float stride = kParticleStride * Diameter();
        b2Vec2 lower, upper;
        shape.Bounds(&lower, &upper);
        // The lattice starts on a whole multiple of the stride, not at the shape's edge. For a box
        // from -1.2 to 1.2 and a stride of 0.5, x0 is -1.5 and there are ceil(2.7 / 0.5) = 6
        // columns, -1.5 to 1; Contains then turns down the one at -1.5.
        double x0 = std::floor(lower.x / stride) * stride, y0 = std::floor(lower.y / stride) * stride;
        double columns = std::ceil((upper.x - x0) / stride), rows = std::ceil((upper.y - y0) / stride);
        // Checked before the scan, so that a huge shape does not hold up the program. Written with
        // a negation so that NaN is refused too.
        if (!(columns * rows <= kLatticeScanLimit)) return Physics_Refuse(kTooMany), -1;
        if (!ParticleMemory_Grow([&] {
                // Positions are computed from the row and column in double instead of adding up
                // the stride, so that rounding does not build up across a large shape.
                for (int row = 0; y0 + row * double(stride) < upper.y; ++row)
                    for (int column = 0; x0 + column * double(stride) < upper.x; ++column) {
                        b2Vec2 p(static_cast<float>(x0 + column * double(stride)),
                                 static_cast<float>(y0 + row * double(stride)));
                        if (!shape.Contains(p)) continue;
                        lattice.push_back(p);
                        cell.emplace_back(row, column);
                    }
            }))
            return Report(Refusal::Memory, "the particle group"), -1;
        // Passing the fixed cap refuses the whole group, whereas a lower maximum set by
        // SetMaxCount just shortens it. This has to be tested on the full lattice, before the cut.
        if (Count() + static_cast<double>(lattice.size()) > kParticleCap) return Physics_Refuse(kTooMany), -1;
        // A maximum count below the cap takes what it has room for.
        if (m_maxCount > 0) lattice.resize(std::min(lattice.size(), size_t(std::max(0, m_maxCount - Count()))));
        // Cells and points are matched by position in the lists, so both lose the same tail. With
        // a maximum of 100, 90 particles and 25 points, 10 of each stay, those of the first rows.
        cell.resize(lattice.size());
        b2Transform xf(def.position, b2Rot(def.angle));
        if (!ParticleMemory_Grow([&] {
                place.reserve(lattice.size());
                for (const b2Vec2& local : lattice) place.push_back(b2Mul(xf, local));
                // The bonds already use the indices the particles will get: the first one appended
                // below becomes Count(), the next Count() + 1, and so on. No particle may be added
                // or removed in between.
                Bond(Count(), cell, place, def.flags, def.strength, &bonds);
            }))
            return Report(Refusal::Memory, "the particle group"), -1;
    }
    if (Refusal refusal = MakeRoom(place.size(), bonds.springs.size(), bonds.triads.size()); refusal != Refusal::None)
        return Report(refusal, "the particle group"), -1;
    std::unique_ptr<ParticleGroup> group;
    int slot = SlotOf(nullptr);
    if (!ParticleMemory_Grow([&] {
            group = std::make_unique<ParticleGroup>();
            // Room for the record is made here, where failure can still be reported, so the
            // push_back at the end does not have to allocate.
            if (m_groups.size() == m_groups.capacity()) m_groups.reserve(2 * m_groups.size() + 4);
            if (slot < 0) {
                slot = SlotCount();
                // Sizes go 0, 1, 3, 6, 10: at least one more each time, so the slot chosen just
                // before exists afterwards. The spare slots are null and are found as free by the
                // next groups.
                m_slots.resize((m_slots.size() * 3 + 3) / 2, nullptr);
            }
        }))
        return Report(Refusal::Memory, "the particle group"), -1;
    group->groupFlags = def.groupFlags;
    group->strength = def.strength;
    group->userData = def.userData;
    group->destroyAutomatically = def.destroyAutomatically;
    group->position = def.position;
    group->angle = def.angle;
    group->first = Count();
    for (const b2Vec2& p : place) {
        // The group starts out moving as a rigid body: the turning part is at right angles to the
        // arm from the group's position and grows with its length.
        b2Vec2 v = def.velocity + b2Cross(def.angularVelocity, p - def.position);
        Append(def.flags, p, v, def.colour, def.userData, group.get());
    }
    // Set by hand, since Append does not touch group counts. Together with first it describes the
    // run just added.
    group->count = static_cast<int>(place.size());
    TakeBonds(bonds);
    m_slots[slot] = group.get();
    m_groups.push_back(std::move(group));
    return slot;
}

void CParticleSystem::TakeBonds(const Bonds& bonds) {
    // MakeRoom reserved the room: these do not allocate.
    m_springs.insert(m_springs.end(), bonds.springs.begin(), bonds.springs.end());
    m_triads.insert(m_triads.end(), bonds.triads.begin(), bonds.triads.end());
    Settle();
}

// Makes the bonds of a fresh lattice. A full square of 2 by 2 points gets six springs (four sides,
// two diagonals) and two triads; missing neighbours are simply left out.
void CParticleSystem::Bond(int first, const std::vector<std::pair<int, int>>& cell, const std::vector<b2Vec2>& place,
                           uint32_t flags, float strength, Bonds* out) {
    bool springs = flags & kParticleSpring, triads = flags & kParticleElastic;
    if (!springs && !triads) return;
    // Finding neighbours by cell is needed because the lattice holds just the points inside the
    // shape, so the point below is not a fixed number of entries further on.
    std::map<std::pair<int, int>, int> at;
    for (size_t n = 0; n < cell.size(); ++n) at[cell[n]] = static_cast<int>(n);
    auto find = [&](int row, int column) {
        auto it = at.find({row, column});
        return it == at.end() ? -1 : it->second;
    };
    auto spring = [&](int a, int b) {
        if (springs && a >= 0 && b >= 0) AddSpring(first + a, first + b, place[a], place[b], strength, &out->springs);
    };
    auto triad = [&](int a, int b, int c) {
        if (triads && a >= 0 && b >= 0 && c >= 0)
            AddTriad(first + a, first + b, first + c, place[a], place[b], place[c], strength, &out->triads);
    };
    // Each lattice point with its right, lower and diagonal neighbours: springs along every side
    // and diagonal of a square, two triangles per square.
    for (const auto& [key, i] : at) {
        auto [row, column] = key;
        int right = find(row, column + 1), down = find(row + 1, column), across = find(row + 1, column + 1);
        spring(i, right);
        spring(i, down);
        spring(i, across);
        spring(right, down);
        triad(i, right, down);
        triad(right, across, down);
    }
}

const ParticleGroup* CParticleSystem::Group(int slot) const {
    return slot >= 0 && slot < SlotCount() ? m_slots[slot] : nullptr;
}

ParticleGroup* CParticleSystem::Group(int slot) { return slot >= 0 && slot < SlotCount() ? m_slots[slot] : nullptr; }

// Joins B into A: A keeps its slot, strength and user data, takes B's group flags as well, and B's
// slot becomes free. A missing group, or joining one to itself, changes nothing.
void CParticleSystem::JoinGroups(int a, int b) {
    ParticleGroup* ga = Group(a);
    ParticleGroup* gb = Group(b);
    if (!ga || !gb || ga == gb) return;
    // The seam's bonds first, between the particles where they are now; then A's particles and B's
    // at the end of the store, one run again. Nothing changes when the memory is refused.
    Bonds bonds;
    if (!ParticleMemory_Grow([&] { BondSeam(*ga, *gb, ga->strength, &bonds); }))
        return (void)Report(Refusal::Memory, "joining the particle groups");
    if (Refusal refusal = MakeRoom(0, bonds.springs.size(), bonds.triads.size()); refusal != Refusal::None)
        return (void)Report(refusal, "joining the particle groups");
    // Added before the move on purpose: the seam's bonds hold the present indices, and Permute
    // renumbers them together with the older ones.
    TakeBonds(bonds);
    if (!ParticleMemory_Grow([&] { MoveToEnd({ga, gb}); })) {
        // The bonds just added hold the groups together where they are: take them back.
        m_springs.resize(m_springs.size() - bonds.springs.size());
        m_triads.resize(m_triads.size() - bonds.triads.size());
        return (void)Report(Refusal::Memory, "joining the particle groups");
    }
    // B's particles must point at A before B's record is erased below, or they would keep a
    // pointer to freed memory.
    for (ParticleGroup*& g : m_groupOf)
        if (g == gb) g = ga;
    ga->groupFlags |= gb->groupFlags;
    m_slots[b] = nullptr;
    m_groups.erase(std::find_if(m_groups.begin(), m_groups.end(), [&](const auto& g) { return g.get() == gb; }));
    RecountGroups();
}

// Collects the bonds in out and leaves the store unchanged, so JoinGroups can still give up. It
// reads the groups by first and count, which therefore have to be right.
void CParticleSystem::BondSeam(const ParticleGroup& a, const ParticleGroup& b, float strength, Bonds* out) const {
    // Each particle of B in reach of one of A is bonded to its nearest neighbours in reach (of
    // either group, at most kSeamNeighbours), as a lattice point is to its eight: a spring to each of
    // A's for spring particles, and for elastic ones a triad with each two of them in reach of each
    // other, not both of B. So a join makes a bounded set of bonds for each particle of B, however
    // deep the groups overlap.
    float reach = kSeamReach * Diameter(), reach2 = reach * reach;
    int bEnd = b.first + b.count;
    // Starts inside out, so that the first finite particle sets both corners. If B has none it
    // stays that way, and no particle of A passes the bounds test.
    b2AABB bounds{b2Vec2(FLT_MAX, FLT_MAX), b2Vec2(-FLT_MAX, -FLT_MAX)};
    for (int i = b.first; i < bEnd; ++i)
        if (Particle_Finite(m_position[i])) {
            bounds.lowerBound = b2Min(bounds.lowerBound, m_position[i]);
            bounds.upperBound = b2Max(bounds.upperBound, m_position[i]);
        }
    bounds.lowerBound -= b2Vec2(reach, reach);
    bounds.upperBound += b2Vec2(reach, reach);
    // B's particles and those of A inside B's bounds widened by the reach, on cells of the reach.
    struct Cell {
        int64_t row, column;
        int index;
    };
    std::vector<Cell> cells;
    auto add = [&](int i) {
        const b2Vec2& p = m_position[i];
        // Particles with a position that is not finite are left out; they have no cell and their
        // distances could not be compared.
        if (Particle_Finite(p)) cells.push_back({Particle_Cell(p.y, reach), Particle_Cell(p.x, reach), i});
    };
    for (int i = a.first; i < a.first + a.count; ++i)
        if (bounds.Contains({m_position[i], m_position[i]})) add(i);
    for (int i = b.first; i < bEnd; ++i) add(i);
    // Sorting by row, then column, puts neighbouring columns of a row next to each other, so the
    // search below reads three cells as one stretch.
    auto before = [](const Cell& x, const Cell& y) {
        return x.row != y.row ? x.row < y.row : x.column != y.column ? x.column < y.column : x.index < y.index;
    };
    std::sort(cells.begin(), cells.end(), before);
    // Enough to tell the groups apart, because the indices looked at here come from A's run or B's
    // run.
    auto ofA = [&](int i) { return i < b.first || i >= bEnd; };
    struct Near {
        float d2;
        int index;
    };
    std::vector<Near> nearest;
    for (int i = b.first; i < bEnd; ++i) {
        const b2Vec2& p = m_position[i];
        if (!Particle_Finite(p)) continue;
        // The nearest in reach, from the nine cells around i's own; ties go to the lower index.
        nearest.clear();
        bool seam = false;
        int64_t row = Particle_Cell(p.y, reach), column = Particle_Cell(p.x, reach);
        for (int64_t r = row - 1; r <= row + 1; ++r) {
            // INT_MIN sorts before every real index, so the search lands on the first particle of
            // the left-hand cell or, if that is empty, on whatever follows.
            auto it = std::lower_bound(cells.begin(), cells.end(), Cell{r, column - 1, INT_MIN}, before);
            for (; it != cells.end() && it->row == r && it->column <= column + 1; ++it) {
                float d2 = b2DistanceSquared(p, m_position[it->index]);
                if (it->index == i || !(d2 < reach2)) continue;
                // Notes that A is in reach even if this particle does not make it into the nearest
                // list. Particles of B without one of A in reach are skipped, since their bonds
                // inside B exist already.
                seam = seam || ofA(it->index);
                Near n{d2, it->index};
                // True when x comes before y: nearer first, then the lower index. The list stays
                // sorted this way, so when it is full a candidate only has to beat the last entry,
                // which then makes way.
                auto later = [](const Near& x, const Near& y) { return x.d2 != y.d2 ? x.d2 < y.d2 : x.index < y.index; };
                if (int(nearest.size()) == kSeamNeighbours && !later(n, nearest.back())) continue;
                if (int(nearest.size()) == kSeamNeighbours) nearest.pop_back();
                nearest.insert(std::upper_bound(nearest.begin(), nearest.end(), n, later), n);
            }
        }
        if (!seam) continue;
        uint32_t flags = m_flags[i];
        for (const Near& n : nearest)
            if (ofA(n.index) && ((flags | m_flags[n.index]) & kParticleSpring))
                AddSpring(i, n.index, p, m_position[n.index], strength, &out->springs);
        // Triads fan around i: each neighbour with the next by angle, when they are in reach of each
        // other, less than half a turn apart and not both of B.
        auto angle = [&](const Near& n) {
            b2Vec2 d = m_position[n.index] - p;
            return std::atan2(d.y, d.x);
        };
        // Replaces the order by distance with one counter-clockwise around i. The list is not used
        // by distance after this.
        std::sort(nearest.begin(), nearest.end(), [&](const Near& x, const Near& y) { return angle(x) < angle(y); });
        for (size_t x = 0; nearest.size() > 2 && x < nearest.size(); ++x) {
            // The modulo pairs the last neighbour with the first and closes the fan. One elastic
            // particle among the three is enough for a triad, and a positive cross product means
            // the turn from j to k is less than half a circle.
            int j = nearest[x].index, k = nearest[(x + 1) % nearest.size()].index;
            if (!(ofA(j) || ofA(k)) || !((flags | m_flags[j] | m_flags[k]) & kParticleElastic) ||
                !(b2DistanceSquared(m_position[j], m_position[k]) < reach2) ||
                !(ParticleCross(m_position[j] - p, m_position[k] - p) > 0))
                continue;
            // In index order, so that the same triad found from two of B's particles is one.
            int t[3] = {i, j, k};
            std::sort(t, t + 3);
            AddTriad(t[0], t[1], t[2], m_position[t[0]], m_position[t[1]], m_position[t[2]], strength, &out->triads);
        }
    }
    auto key = [](const ParticleTriad& t) { return std::tuple(t.a, t.b, t.c); };
    // Brings equal triads next to each other, since unique removes only neighbouring repeats.
    // Springs need no such pass: each joins one particle of B to one of A and is found from B's
    // side alone.
    std::sort(out->triads.begin(), out->triads.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
    out->triads.erase(std::unique(out->triads.begin(), out->triads.end(), [&](const auto& x, const auto& y) { return key(x) == key(y); }),
                      out->triads.end());
}

// Frees the slot at once, so a new group may take it before the old one is gone. The record itself
// must stay, because m_groupOf of the marked particles still points to it until Compact.
void CParticleSystem::DeleteGroup(int slot) {
    ParticleGroup* g = Group(slot);
    if (!g) return;
    for (int i = g->first; i < g->first + g->count; ++i) m_flags[i] |= kParticleZombie;
    if (g->count > 0) m_anyDestroyed = true;
    // The record goes at the next step, with its particles.
    g->destroyAutomatically = true;
    m_slots[slot] = nullptr;
}

// Counts the particles of the run, including those marked as destroyed since the last Compact. An
// unknown slot has mass 0.
float CParticleSystem::GroupMass(int slot) const {
    const ParticleGroup* g = Group(slot);
    return g ? g->count * ParticleMass() : 0.0f;
}

// A plain mean is the mean by mass as well, because the particles all weigh the same. A missing or
// empty group gives zero instead of a division by 0.
b2Vec2 CParticleSystem::GroupMean(int slot, const std::vector<b2Vec2>& values) const {
    const ParticleGroup* g = Group(slot);
    if (!g || g->count == 0) return b2Vec2_zero;
    b2Vec2 sum = b2Vec2_zero;
    for (int i = g->first; i < g->first + g->count; ++i) sum += values[i];
    return (1.0f / g->count) * sum;
}

b2Vec2 CParticleSystem::GroupCentre(int slot) const { return GroupMean(slot, m_position); }

b2Vec2 CParticleSystem::GroupVelocity(int slot) const { return GroupMean(slot, m_velocity); }

// Sum of mass times squared distance from the group's centre. Particles count as points, so a
// group of one has inertia 0.
float CParticleSystem::GroupInertia(int slot) const {
    const ParticleGroup* g = Group(slot);
    if (!g) return 0;
    b2Vec2 c = GroupCentre(slot);
    float sum = 0;
    for (int i = g->first; i < g->first + g->count; ++i) sum += b2DistanceSquared(m_position[i], c);
    return sum * ParticleMass();
}

// Angular momentum about the centre divided by inertia, with the group's mean velocity taken out
// first. Two particles of mass 1 at (-1, 0) and (1, 0), moving at (0, -2) and (0, 2), give 4 / 2 =
// 2 radians per second.
float CParticleSystem::GroupAngularVelocity(int slot) const {
    const ParticleGroup* g = Group(slot);
    float inertia = GroupInertia(slot);
    // Inertia is 0 for a single particle, for particles all in one place and for density 0; the
    // rate is then given as 0.
    if (!g || !(inertia > 0)) return 0;
    b2Vec2 c = GroupCentre(slot), v = GroupVelocity(slot);
    float sum = 0;
    for (int i = g->first; i < g->first + g->count; ++i)
        sum += ParticleCross(m_position[i] - c, m_velocity[i] - v);
    return sum * ParticleMass() / inertia;
}

// --- settings --------------------------------------------------------------------------------------

bool CParticleSystem::SetMaxCount(int count) {
    // 0 lifts the maximum. A smaller number than the present count is refused, so this does not
    // remove particles.
    if (count < 0 || (count > 0 && count < Count()))
        return Physics_Refuse("Physics: the particle maximum is negative or below the particles there are");
    m_maxCount = count;
    return true;
}

bool CParticleSystem::SetRadius(float radius) {
    // Negated so that NaN is refused along with 0 and negative values.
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
    float stride = kParticleStride * Diameter();
    return m_density * stride * stride;
}

// --- data and drawing ------------------------------------------------------------------------------

void CParticleSystem::WriteData(IBuffer* buffer, uint32_t dataFlags, int64_t first, int64_t end,
                                float pixelsPerMetre) const {
    if (!buffer || first < 0 || first >= Count() || end < first || end > Count()) return;
    int position = buffer->m_Position;
    auto write = [&](int type, double v) { buffer->Write(type, MakeReal(v)); };
    for (int i = static_cast<int>(first); i < end; ++i) {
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
            // Alpha is the top byte, then red, green and blue: opaque red is 0xFFFF0000, although
            // Particle_Colour reads red from 0x0000FF.
            write(eBuffer_U32, uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        }
        if (dataFlags & 16) write(eBuffer_S32, m_userData[i]);
    }
    // Puts the position back where it was before the writing, so the caller can read the data from
    // there.
    buffer->Seek(0, position);
}

// Indices to draw, in store order. Particles without flags match whatever the mask is; the others
// need a flag in common with it. Category 0 lets all user data through. The list holds until the
// particles are next renumbered.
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

// Writes six vertices per index, so out needs room for 6 * count, and the indices must lie inside
// the store. Positions are scaled to pixels, while the frame's corners are taken to be in pixels
// already.
void CParticleSystem::WriteQuads(ParticleVertex* out, const int* indices, int count, const ParticleQuadFrame& f,
                                 float pixelsPerMetre, float angle, bool ownColour, uint32_t colour) const {
    b2Vec2 corner[4] = {{f.left, f.top}, {f.right, f.top}, {f.right, f.bottom}, {f.left, f.bottom}};
    // The corners are turned once, as all the quads share one angle. At a quarter turn (1, 0)
    // becomes (0, -1), which is counter-clockwise where y points down. Very small angles leave
    // them exactly as given.
    if (std::fabs(angle) >= 0.001f) {
        float c = std::cos(angle), s = std::sin(angle);
        for (b2Vec2& k : corner) k = b2Vec2(k.x * c + k.y * s, -k.x * s + k.y * c);
    }
    // Listed in the same order as the corners: left top, right top, right bottom, left bottom.
    // Changing one order without the other would twist the picture.
    const float us[4] = {f.u0, f.u1, f.u1, f.u0}, vs[4] = {f.v0, f.v0, f.v1, f.v1};
    // Two triangles, 0-1-2 and 2-3-0, which share the diagonal from left top to right bottom.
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
