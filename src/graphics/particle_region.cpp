// The region records inside a particle system (emitters, attractors, destroyers, deflectors and
// changers) and emission into an emitter's region.
#include <cmath>

#include "foundation/common.h"
#include "graphics/particle.h"

namespace {

// The record of a live system's array, in use, else null.
template <typename Record> Record* Find(int ps, int index, std::vector<Record> ParticleSystem::*array) {
    // The pointer goes into the vector's own storage, so it holds only until a create grows the
    // array or a destroy-all empties it. A bad system, a bad index and a freed record all come
    // back as null, which is why the setters below simply do nothing for them.
    ParticleSystem* s = ParticleSystem_Get(ps);
    if (!s || index < 0 || size_t(index) >= (s->*array).size()) return nullptr;
    Record& r = (s->*array)[size_t(index)];
    return r.inUse ? &r : nullptr;
}

// The lowest free record, else a new one; cleared and in use. -1 without a system.
template <typename Record> int Create(int ps, std::vector<Record> ParticleSystem::*array, const Record& cleared) {
    ParticleSystem* s = ParticleSystem_Get(ps);
    if (!s) return -1;
    std::vector<Record>& v = s->*array;
    // Indices are the handles callers keep, so records never move and a freed place is filled
    // again. With 0 and 2 in use and 1 free the scan stops at 1; with all three in use it reaches
    // 3 and a record is appended.
    size_t i = 0;
    while (i < v.size() && v[i].inUse) i++;
    if (i == v.size()) v.emplace_back();
    // The whole-record copy also sets inUse, so a cleared value must have it true or the next
    // create would hand out the same index again.
    v[i] = cleared;
    return int(i);
}

template <typename Record> void DestroyAll(int ps, std::vector<Record> ParticleSystem::*array) {
    // Clearing keeps the capacity, hence the request to shrink. Old indices are then out of range
    // until new records are created, which start again from 0.
    if (ParticleSystem* s = ParticleSystem_Get(ps)) {
        (s->*array).clear();
        (s->*array).shrink_to_fit();
    }
}

// Destroy only marks the record free; the next create clears it.
template <typename Record> void Destroy(int ps, int index, std::vector<Record> ParticleSystem::*array) {
    // Erasing the record would shift the later ones and change what their indices mean. A second
    // destroy of the same index finds nothing and does nothing.
    if (Record* r = Find(ps, index, array)) r->inUse = false;
}

template <typename Record> void Clear(int ps, int index, std::vector<Record> ParticleSystem::*array, const Record& cleared) {
    // The record stays in use under the same index. A destroyed one is not revived, since Find
    // gives null for it.
    if (Record* r = Find(ps, index, array)) *r = cleared;
}

// These initialisers follow the field order of the structs, so a field added or moved there needs
// the same change here.
constexpr ParticleEmitter kEmitter{true, 0, {0, 0, 0, 0}, 0, 0, 0};
constexpr ParticleAttractor kAttractor{true, 0, 0, 0, 0, 0, true};
constexpr ParticleDestroyer kDestroyer{true, {0, 0, 0, 0}, 0};
constexpr ParticleDeflector kDeflector{true, {0, 0, 0, 0}, 0, 0};
constexpr ParticleChanger kChanger{true, {0, 0, 0, 0}, 0, -1, -1, 0};

} // namespace

// The five kinds share create, destroy, destroy-all, exists and clear.
#define QV_REGION_KIND(Kind, member, cleared)                                                                \
    int Kind##_Create(int ps) { return Create(ps, &ParticleSystem::member, cleared); }                        \
    void Kind##_Destroy(int ps, int index) { Destroy(ps, index, &ParticleSystem::member); }                   \
    void Kind##_DestroyAll(int ps) { DestroyAll(ps, &ParticleSystem::member); }                               \
    bool Kind##_Exists(int ps, int index) { return Find(ps, index, &ParticleSystem::member) != nullptr; }     \
    void Kind##_Clear(int ps, int index) { Clear(ps, index, &ParticleSystem::member, cleared); }

// Each line defines five functions, such as ParticleEmitter_Create and ParticleEmitter_Exists, so
// a text search for those names finds no written-out definition.
QV_REGION_KIND(ParticleEmitter, emitters, kEmitter)
QV_REGION_KIND(ParticleAttractor, attractors, kAttractor)
QV_REGION_KIND(ParticleDestroyer, destroyers, kDestroyer)
QV_REGION_KIND(ParticleDeflector, deflectors, kDeflector)
QV_REGION_KIND(ParticleChanger, changers, kChanger)

#undef QV_REGION_KIND

void ParticleEmitter_SetRegion(int ps, int index, float xMin, float xMax, float yMin, float yMax, int shape,
                               int distribution) {
    if (ParticleEmitter* e = Find(ps, index, &ParticleSystem::emitters)) {
        // The bounds are stored as given, without sorting them. A burst interpolates from minimum
        // to maximum, so swapped bounds still cover the same span.
        e->box = {xMin, xMax, yMin, yMax};
        e->shape = shape;
        e->distribution = distribution;
    }
}

void ParticleEmitter_SetStream(int ps, int index, int type, int count) {
    if (ParticleEmitter* e = Find(ps, index, &ParticleSystem::emitters)) {
        // Only stores the pair; nothing is emitted here.
        e->streamType = type;
        e->streamCount = count;
    }
}

void ParticleEmitter_Burst(int ps, int index, int type, int count) {
    ParticleEmitter* found = Find(ps, index, &ParticleSystem::emitters);
    if (!found) return;
    const ParticleEmitter e = *found; // creating particles never touches the emitters
    if (count < 0) {
        // A count of -4 thus creates a single particle in about one call out of four.
        if (Random_Int(count) != 0) return; // one with chance 1/|count|
        count = 1;
    }
    // Room for the whole burst at once, or none of it.
    if (!ParticleSystem_MakeRoom(*ParticleSystem_Get(ps), count, "part_emitter_burst")) return;
    for (int n = 0; n < count; n++) {
        double u, v;
        // Draws a point in the unit square again until it lies inside the shape. Redrawing, unlike
        // clamping, piles no rejected points up on the outline.
        for (;;) {
            u = Particle_RandomRange(0, 1, e.distribution);
            v = Particle_RandomRange(0, 1, e.distribution);
            // Inverse gaussian points gather near the edges of the region, not only at its corners.
            if (e.distribution == 2 && e.shape != 3) {
                // A toss picks the coordinate that becomes uniform, while the other keeps its
                // distribution. Shape 3 is left out because it places points by u alone.
                if (Random_Real(1.0) < 0.5)
                    u = Random_Real(1.0);
                else
                    v = Random_Real(1.0);
            }
            // A disc of radius 0.5 about the centre, stretched to an ellipse by the box: (0.9,
            // 0.5) gives 0.16 and stays, (0.9, 0.9) gives 0.32 and is drawn again.
            if (e.shape == 1 && (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) > 0.25) continue;
            // A diamond touching the middle of each side: (0.9, 0.5) gives 0.4 and stays, (0.8,
            // 0.8) gives 0.6 and is drawn again.
            if (e.shape == 2 && std::fabs(u - 0.5) + std::fabs(v - 0.5) > 0.5) continue;
            break;
        }
        const ParticleBox& b = e.box;
        double x = b.xMin + (double(b.xMax) - b.xMin) * u;
        // Shape 3 uses u for both axes, which puts the points on the line from (xMin, yMin) to
        // (xMax, yMax).
        double y = b.yMin + (double(b.yMax) - b.yMin) * (e.shape == 3 ? u : v);
        // Created one at a time because each particle has its own position; the room for them was
        // made before the loop.
        ParticleSystem_CreateParticles(ps, float(x), float(y), type, 1);
    }
}

void ParticleAttractor_SetPosition(int ps, int index, float x, float y) {
    if (ParticleAttractor* a = Find(ps, index, &ParticleSystem::attractors)) {
        a->x = x;
        a->y = y;
    }
}

void ParticleAttractor_SetForce(int ps, int index, float force, float distance, int kind, bool additive) {
    if (ParticleAttractor* a = Find(ps, index, &ParticleSystem::attractors)) {
        // All four values are replaced together, so a caller changing one passes the others again.
        a->force = force;
        a->distance = distance;
        a->kind = kind;
        a->additive = additive;
    }
}

void ParticleDestroyer_SetRegion(int ps, int index, float xMin, float xMax, float yMin, float yMax, int shape) {
    if (ParticleDestroyer* d = Find(ps, index, &ParticleSystem::destroyers)) {
        d->box = {xMin, xMax, yMin, yMax};
        d->shape = shape;
    }
}

void ParticleDeflector_SetRegion(int ps, int index, float xMin, float xMax, float yMin, float yMax) {
    // A deflector has a box but no shape, unlike the destroyer and the changer.
    if (ParticleDeflector* d = Find(ps, index, &ParticleSystem::deflectors)) d->box = {xMin, xMax, yMin, yMax};
}

void ParticleDeflector_SetKind(int ps, int index, int kind) {
    if (ParticleDeflector* d = Find(ps, index, &ParticleSystem::deflectors)) d->kind = kind;
}

void ParticleDeflector_SetFriction(int ps, int index, float friction) {
    if (ParticleDeflector* d = Find(ps, index, &ParticleSystem::deflectors)) d->friction = friction;
}

void ParticleChanger_SetRegion(int ps, int index, float xMin, float xMax, float yMin, float yMax, int shape) {
    if (ParticleChanger* c = Find(ps, index, &ParticleSystem::changers)) {
        c->box = {xMin, xMax, yMin, yMax};
        c->shape = shape;
    }
}

void ParticleChanger_SetTypes(int ps, int index, int from, int to) {
    if (ParticleChanger* c = Find(ps, index, &ParticleSystem::changers)) {
        c->typeFrom = from;
        c->typeTo = to;
    }
}

void ParticleChanger_SetKind(int ps, int index, int kind) {
    if (ParticleChanger* c = Find(ps, index, &ParticleSystem::changers)) c->kind = kind;
}
