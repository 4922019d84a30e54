// Particle types, particle systems and their step. How effects look depends on the order of the
// passes and of the random draws here: a seeded game must show the same particles on every run.
#include "graphics/particle.h"

#include <algorithm>
#include <cmath>

#include "foundation/colour.h"
#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/maths.h"
#include "render/frame.h"

namespace {

// A position in either table is the index the rest of the program holds. Records sit on the heap,
// so a pointer to one survives the table growing, and a destroyed record stays in place, marked
// unused, until FreeSlot hands it out again.
std::vector<std::unique_ptr<ParticleType>> g_types;
std::vector<std::unique_ptr<ParticleSystem>> g_systems;
// Once set, the over-budget message stays silent for every system until Particle_InitAll clears
// it.
bool g_budgetLogged = false;
bool g_stepping = false; // inside a system's step

constexpr double kRadians = 3.1415927 / 180.0;
constexpr float kSixth = 0.16666667f;

// Null both for an index outside the table and for a destroyed type, so new particles cannot be
// made from either.
ParticleType* UsedType(int index) {
    ParticleType* t = ParticleType_Get(index);
    return t && t->inUse ? t : nullptr;
}

// A wiggle phase: the step count within the period, as 0 .. 2 and back.
double Fold(double v) { return v > 2 ? 4 - v : v; }

// Each channel's integer part keeps its low byte; the words reach 2^32, past the int range.
uint32_t RandomChannels(const uint32_t w[6]) {
    // Three separate statements fix the order of the draws; joined in one expression, the compiler
    // could choose the order and a seeded run would change.
    uint32_t a = uint32_t(int64_t(Particle_RandomRange(float(w[0]), float(w[1]), 0)));
    uint32_t b = uint32_t(int64_t(Particle_RandomRange(float(w[2]), float(w[3]), 0)));
    uint32_t c = uint32_t(int64_t(Particle_RandomRange(float(w[4]), float(w[5]), 0)));
    return (a & 0xFF) | (b & 0xFF) << 8 | (c & 0xFF) << 16;
}

// Modes 3 and 4 take up to three random draws, mode 5 one, the others none. Modes 1 and 2 start at
// the first colour and are blended by age in AppearancePass.
uint32_t InitialColour(const ParticleType& t) {
    switch (t.colourMode) {
    case 3:
        return RandomChannels(t.colours);
    case 4: {
        uint32_t hsv = RandomChannels(t.colours);
        return Colour_FromHSV(ColourTriple{{uint8_t(hsv), uint8_t(hsv >> 8), uint8_t(hsv >> 16)}});
    }
    // A single draw picks one point on the blend between the two colours, so the channels move
    // together instead of varying apart as in mode 3.
    case 5: {
        float r = float(Random_Real(1.0));
        return MergeColour(t.colours[0], t.colours[1], r);
    }
    default:
        return t.colours[0];
    }
}

// Fills the record from type t; a type that does not exist leaves it untouched.
void InitParticle(float x, float y, int type, Particle& p) {
    const ParticleType* t = UsedType(type);
    if (!t) return;
    // Each ranged field may take a number from the shared random stream, in the order written
    // here. A range whose maximum does not exceed its minimum takes none, nor does the first frame
    // unless randomFrame is set.
    p.alive = 1;
    p.type = type;
    p.x = p.xPrevious = x;
    p.y = p.yPrevious = y;
    p.speed = Particle_RandomRange(t->speed.min, t->speed.max, 0);
    p.direction = Particle_RandomRange(t->direction.min, t->direction.max, 0);
    p.angle = Particle_RandomRange(t->orientation.min, t->orientation.max, 0);
    // In single precision a life near the int range's end rounds past it.
    p.life = ClampToInt(Particle_RandomRange(float(t->lifeMin), float(t->lifeMax), 0));
    p.age = 0;
    p.colour = InitialColour(*t);
    p.alpha = t->alpha[0];
    p.size = Particle_RandomRange(t->size.min, t->size.max, 0);
    p.firstFrame = t->randomFrame ? int32_t(Random_Int(10000)) : 0;
    p.seed = int32_t(Random_Int(100000));
}

// New particles go to the end, so the array stays ordered from oldest to newest.
// The caller made room for them (ParticleSystem_MakeRoom), so the array is not moved here.
void AddParticles(ParticleSystem& s, float x, float y, int type, int count, const uint32_t* colour) {
    if (count <= 0) return;
    // The array's size is the most slots ever filled and s.count the part in use, so after a
    // compaction the spare slots are filled again before the array is lengthened.
    if (s.particles.size() < size_t(s.count) + size_t(count)) s.particles.resize(size_t(s.count) + size_t(count));
    for (int i = 0; i < count; i++) {
        Particle& p = s.particles[size_t(s.count++)];
        p = Particle{};
        InitParticle(x, y, type, p);
        // The given colour replaces the type's only after InitParticle has made its draws, so the
        // random stream advances the same with or without it. For types in colour modes 1 and 2,
        // AppearancePass overwrites it as the particle ages.
        if (colour) p.colour = *colour;
    }
}

void CreateParticles(int index, float x, float y, int type, int count, const uint32_t* colour) {
    ParticleSystem* s = ParticleSystem_Get(index);
    if (!s) {
        g_MainConsole->Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!UsedType(type)) {
        g_MainConsole->Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    if (!ParticleSystem_MakeRoom(*s, count, "part_particles_create")) return;
    AddParticles(*s, x, y, type, count, colour);
}

} // namespace

// All or nothing: on true the whole batch fits without moving the array, on false nothing was
// reserved and the caller must add none. A count of zero or less needs no room and succeeds.
bool ParticleSystem_MakeRoom(ParticleSystem& s, int64_t count, const char* who) {
    if (count <= 0) return true;
    int64_t need = int64_t(s.count) + count, capacity = int64_t(s.particles.capacity());
    // These two flags pick the message at the end: counted is false past the limit for one system,
    // given is false when the reservation itself failed, and both still true means the particle
    // memory limit stood in the way.
    bool counted = need <= kParticleSystemMax, given = true;
    if (counted && need <= capacity) return true;
    if (counted) {
        // The new array is made before the old one goes: both must fit. It grows by half again (at
        // least 100) when the memory allows, so that a stream rising step by step does not move the
        // whole array every step.
        int64_t room = (ParticleMemory_Limit() - ParticleMemory_Used()) / int64_t(sizeof(Particle));
        if (need <= room) {
            int64_t more = std::max<int64_t>(capacity / 2, 100);
            // With a capacity of 100 and 101 needed, the growth is max(50, 100), so 200 slots are
            // asked for; from 1000 it is 500, giving 1500. The memory room and the system limit
            // then cap the figure, neither of which is below need here.
            size_t wanted = size_t(std::min({std::max(need, capacity + more), room, int64_t(kParticleSystemMax)}));
            // The system may refuse it all the same.
            given = ParticleMemory_Grow([&] { s.particles.reserve(wanted); });
            if (given) {
                s.refusalLogged = false;
                return true;
            }
        }
    }
    // A script's call is answered every time; a step's emissions, refused for every particle, once
    // until the system next grows.
    if (g_stepping && s.refusalLogged) return false;
    // A refusal outside a step clears the flag, so the next refusal inside a step is reported
    // again.
    s.refusalLogged = g_stepping;
    if (!given)
        g_MainConsole->Output("%s :: the system has no memory for %lld particles; none created\n", who,
                              static_cast<long long>(count));
    else if (counted)
        g_MainConsole->Output("%s :: %lld particles would pass the particle memory of %lld MiB; none created\n", who,
                              static_cast<long long>(count), static_cast<long long>(ParticleMemory_Limit() / kMebibyte));
    else
        g_MainConsole->Output("%s :: %lld particles would pass the limit of %d in one system; none created\n", who,
                              static_cast<long long>(count), kParticleSystemMax);
    return false;
}

namespace {

// n > 0 particles, or one with chance 1/|n| for n < 0.
void Emit(int system, float x, float y, int type, int n) {
    if (n < 0) {
        // For n = -4, a draw of 0.2 gives 0.8, which truncates to 0 and emits; 0.3 gives 1.2 and
        // emits nothing. The draw is spent either way, while n = 0 spends none.
        double r = Random_Real(1.0);
        if (int64_t(r * -double(n)) != 0) return;
        n = 1;
    }
    if (n > 0) CreateParticles(system, x, y, type, n, nullptr);
}

// Removes the dead, keeping the order; the slots beyond stay for reuse.
void Compact(ParticleSystem& s) {
    // The write position never passes the read position, so a survivor only lands on a slot that
    // was already examined.
    int32_t out = 0;
    for (int32_t i = 0; i < s.count; i++) {
        if (!s.particles[size_t(i)].alive) continue;
        if (out != i) s.particles[size_t(out)] = s.particles[size_t(i)];
        out++;
    }
    s.count = out;
}

// Inside the region's box and its shape (0 box, 1 ellipse, 2 diamond; others nothing).
bool Active(const ParticleBox& b) { return b.xMin < b.xMax && b.yMin < b.yMax; }

// All four edges count as inside, so a particle lying exactly on the border is caught.
bool InBox(float x, float y, const ParticleBox& b) { return x >= b.xMin && x <= b.xMax && y >= b.yMin && y <= b.yMax; }

bool InRegion(float x, float y, const ParticleBox& b, int shape) {
    if (!InBox(x, y, b)) return false;
    // The position is scaled so that the box runs from -1 to 1 on both axes: in a box from 0 to
    // 200, x = 150 gives 0.5. With ny = 0.6 the ellipse sum is 0.61, inside, but the diamond sum
    // is 1.1, outside. Callers check Active first, which keeps the divisors above zero.
    double nx = (x - (double(b.xMin) + b.xMax) * 0.5) * 2 / (double(b.xMax) - b.xMin);
    double ny = (y - (double(b.yMin) + b.yMax) * 0.5) * 2 / (double(b.yMax) - b.yMin);
    switch (shape) {
    case 0:
        return true;
    case 1:
        return nx * nx + ny * ny <= 1;
    case 2:
        return std::fabs(nx) + std::fabs(ny) <= 1;
    default:
        return false;
    }
}

// The index and s must name the same system: births go through the index, while the loop reads
// s.count afresh each turn and so sees them. Particles present at the start come first in the
// array, so the budget always reaches them.
void AgePass(int index, ParticleSystem& s) {
    // Particles made in this pass are visited in it too, up to a budget: a type that feeds itself
    // would otherwise never end the pass. The rest wait for the next step.
    int64_t budget = int64_t(s.count) + kParticleAgeBudget, visited = 0;
    for (int32_t i = 0; i < s.count; i++) {
        if (visited++ >= budget) {
            if (!g_budgetLogged) {
                g_MainConsole->Output("Particle system %d: more than %d particles made in one step; the "
                                      "rest wait for the next step\n",
                                      index, kParticleAgeBudget);
                g_budgetLogged = true;
            }
            // Particles left unvisited keep age 0 but still go through the later passes of this
            // step, so they move, and AppearancePass draws their starting colour again.
            break;
        }
        Particle& p = s.particles[size_t(i)];
        if (!p.alive) continue;
        // Looked up without the inUse test: particles of a destroyed type live on, driven by the
        // values its reset left in the record.
        const ParticleType* t = ParticleType_Get(p.type);
        if (!t) {
            p.alive = 0; // its type is gone from the table: nothing to age it by
            continue;
        }
        p.age++;
        // Emit may grow the array and leave p dangling, so the position is copied out and the
        // alive flag written before the call; p must not be touched after it.
        float x = p.x, y = p.y;
        // A particle with life 3 emits its step particles at ages 1 and 2 and its death particles
        // at age 3, never both in one step. With life 1 or less it dies on its first visit.
        if (p.age >= p.life) {
            p.alive = 0;
            Emit(index, x, y, t->deathType, t->deathCount);
        } else {
            Emit(index, x, y, t->stepType, t->stepCount);
        }
    }
    Compact(s);
}

// The type's increments are applied first, then gravity and attractors rewrite speed and
// direction, and last the wiggle bends only this step's movement. The previous position is saved
// before the move because DeflectorPass needs it.
void MotionPass(ParticleSystem& s) {
    bool attractors = !s.attractors.empty();
    for (int32_t i = 0; i < s.count; i++) {
        Particle& p = s.particles[size_t(i)];
        const ParticleType* t = ParticleType_Get(p.type);
        if (!t) {
            p.alive = 0;
            continue;
        }
        p.xPrevious = p.x;
        p.yPrevious = p.y;
        p.speed += t->speed.increment;
        if (p.speed < 0) p.speed = 0;
        p.direction += t->direction.increment;
        p.angle += t->orientation.increment;
        double sx = 0, sy = 0;
        // Without gravity or attractors the trip through a velocity vector is skipped, so speed
        // and direction are not rounded by it and the direction may run outside 0 to 360. Since y
        // grows downwards, the vertical parts carry a minus sign: direction 90 moves up.
        if (t->gravity != 0 || attractors) {
            double d = p.direction * kRadians;
            double vx = p.speed * std::cos(d), vy = -p.speed * std::sin(d);
            if (t->gravity != 0) {
                double g = t->gravityDirection * kRadians;
                vx += t->gravity * std::cos(g);
                vy -= t->gravity * std::sin(g);
            }
            for (const ParticleAttractor& a : s.attractors) {
                if (!a.inUse) continue;
                double dx = double(a.x) - p.x, dy = double(a.y) - p.y;
                double dist = std::sqrt(dx * dx + dy * dy);
                // The negated comparison also drops a distance that is not a number. A particle
                // exactly on the attractor has no direction to be pulled in, and dividing by dist
                // would fail.
                if (!(dist <= a.distance) || dist == 0 || a.force == 0 || a.distance == 0) continue;
                double fx = a.force * dx / dist, fy = a.force * dy / dist;
                if (a.kind == 1 || a.kind == 2) {
                    // The pull fades towards the edge of the reach: with a distance of 100 and the
                    // particle 25 away, kind 1 keeps 0.75 of the force and kind 2 0.5625. Other
                    // kinds pull with full force anywhere in reach.
                    double k = (a.distance - dist) / a.distance;
                    if (a.kind == 2) k *= k;
                    fx *= k;
                    fy *= k;
                }
                // An additive force becomes part of the stored speed and direction and so builds
                // up over steps; otherwise it shifts the position for this step alone.
                if (a.additive) {
                    vx += fx;
                    vy += fy;
                } else {
                    sx += fx;
                    sy += fy;
                }
            }
            // Back from vector to degrees, turned for the downward y: vx = 1, vy = -1 gives c =
            // -45 and direction 45, while vy = 1 gives 315. When both parts are zero the old
            // direction is kept, so a particle at rest does not lose its heading.
            double dir = p.direction;
            if (vx != 0) {
                double c = std::atan2(vy, vx) / kRadians;
                dir = c <= 0 ? -c : 360 - c;
            } else if (vy > 0) {
                dir = 270;
            } else if (vy < 0) {
                dir = 90;
            }
            dir -= 360 * std::floor(dir / 360);
            p.direction = float(dir);
            p.speed = float(std::sqrt(vx * vx + vy * vy));
        }
        // The seed shifts the phase, so particles of one age do not wiggle in unison. Speed
        // repeats every 20 steps: a remainder of 0 gives -1 times the wiggle, 5 gives 0, 10 gives
        // +1 and 15 gives 0 again. Direction does the same over 24 steps. The sums are 64-bit so
        // that a great age cannot overflow.
        double ws = Fold(double((int64_t(p.age) + 4 * int64_t(p.seed)) % 20) / 5);
        double wd = Fold(double((int64_t(p.age) + 3 * int64_t(p.seed)) % 24) / 6);
        // The wiggled values stay local; written back to the particle they would add up from step
        // to step.
        double speed = p.speed + t->speed.wiggle * (ws - 1);
        double a = (p.direction + t->direction.wiggle * (wd - 1)) * kRadians;
        p.x = float(p.x + speed * std::cos(a) + sx);
        p.y = float(p.y - speed * std::sin(a) + sy);
    }
}

// Must follow MotionPass, whose saved previous position is the mirror point. Deflectors act in
// list order on the position left by the one before, so one particle may bounce, and pay friction,
// more than once in a step.
void DeflectorPass(ParticleSystem& s) {
    for (const ParticleDeflector& d : s.deflectors) {
        if (!d.inUse || !Active(d.box)) continue;
        for (int32_t i = 0; i < s.count; i++) {
            Particle& p = s.particles[size_t(i)];
            if (!InBox(p.x, p.y, d.box)) continue;
            if (d.kind == 1) {
                // Mirrors left and right: direction 30 becomes 150, and 200 becomes -20, then 340.
                // A particle that went from x = 10 to 12 is put at 8.
                p.direction = 180 - p.direction;
                if (p.direction < 0) p.direction += 360;
                p.x = p.xPrevious - (p.x - p.xPrevious);
            } else {
                // Mirrors up and down: direction 90 becomes 270, and the vertical step just taken
                // is reversed about the previous y.
                p.direction = 360 - p.direction;
                p.y = p.yPrevious - (p.y - p.yPrevious);
            }
            p.speed -= d.friction;
            if (p.speed < 0) p.speed = 0;
        }
    }
}

void ChangerPass(ParticleSystem& s) {
    for (const ParticleChanger& c : s.changers) {
        if (!c.inUse || !Active(c.box)) continue;
        // Shapes other than the ellipse and the diamond take the whole box.
        int shape = c.shape == 1 || c.shape == 2 ? c.shape : 0;
        for (int32_t i = 0; i < s.count; i++) {
            Particle& p = s.particles[size_t(i)];
            // The type is tested as it stands now, so a particle switched by one changer can be
            // switched again by a later one in the same step.
            if (p.type != c.typeFrom || !InRegion(p.x, p.y, c.box, shape)) continue;
            Particle fresh{};
            // A whole new particle is drawn whatever the kind, so all kinds use the random stream
            // alike. Kind 0 takes all of it, with age back at 0; the others keep age, life and
            // position and take only the looks or only the motion.
            InitParticle(p.x, p.y, c.typeTo, fresh);
            p.type = fresh.type;
            if (c.kind == 0) {
                p = fresh; // a missing target leaves an empty record, removed at the next compaction
            } else if (c.kind == 1) {
                p.colour = fresh.colour;
                p.alpha = fresh.alpha;
                p.size = fresh.size;
                p.firstFrame = fresh.firstFrame;
                p.angle = fresh.angle;
            } else {
                p.speed = fresh.speed;
                p.direction = fresh.direction;
            }
        }
    }
}

// Here the shape goes in as stored, unlike in ChangerPass: a value outside 0 to 2 destroys
// nothing. The dead are only marked inside the loops and removed once, after the last destroyer.
void DestroyerPass(ParticleSystem& s) {
    for (const ParticleDestroyer& d : s.destroyers) {
        if (!d.inUse || !Active(d.box)) continue;
        for (int32_t i = 0; i < s.count; i++) {
            Particle& p = s.particles[size_t(i)];
            if (InRegion(p.x, p.y, d.box, d.shape)) p.alive = 0;
        }
    }
    Compact(s);
}

// Runs after the changers, so a particle that switched type this step already grows, colours and
// fades by its new type.
void AppearancePass(ParticleSystem& s) {
    for (int32_t i = 0; i < s.count; i++) {
        Particle& p = s.particles[size_t(i)];
        const ParticleType* t = ParticleType_Get(p.type);
        if (!t) {
            p.alive = 0;
            continue;
        }
        p.size += t->size.increment;
        if (p.size < 0) p.size = 0;
        // Age 0 is met here when a changer of kind 0 has just replaced the particle or AgePass ran
        // out of budget. Taking this branch also keeps a life of zero out of the divisions below.
        // In modes 0, 3, 4 and 5 the colour is otherwise left alone.
        if (p.age < 1 || p.life < 1) {
            p.colour = InitialColour(*t);
        } else if (t->colourMode == 1) {
            double f = std::min(double(p.age) / p.life, 1.0);
            p.colour = MergeColour(t->colours[0], t->colours[1], float(f));
        } else if (t->colourMode == 2) {
            // Runs from 0 to 2 over the life, with the second colour at the middle: for life 40,
            // age 10 gives 0.5, halfway from first to second, and age 30 gives 1.5, halfway from
            // second to third.
            double f = std::min(2.0 * p.age / p.life, 2.0);
            p.colour = f < 1 ? MergeColour(t->colours[0], t->colours[1], float(f))
                             : MergeColour(t->colours[1], t->colours[2], float(f - 1));
        }
        // The same two-part scale for alpha: with values 1, 0.5 and 0 and life 40, age 10 gives
        // 0.75 and age 30 gives 0.25. A life below 1 takes the middle value.
        double f = p.life < 1 ? 1.0 : 2.0 * p.age / p.life;
        p.alpha = float(f < 1 ? (1 - f) * t->alpha[0] + f * t->alpha[1] : (2 - f) * t->alpha[1] + (f - 1) * t->alpha[2]);
    }
}

// Takes the lowest unused slot before lengthening the table, so an index kept after a destroy may
// come to name a new record. It neither clears nor marks the slot: the caller must set inUse, or
// the next call returns the same one.
template <typename Record> Record* FreeSlot(std::vector<std::unique_ptr<Record>>& table, int* index) {
    for (size_t i = 0; i < table.size(); i++)
        if (!table[i]->inUse) {
            *index = int(i);
            return table[i].get();
        }
    table.push_back(std::make_unique<Record>());
    *index = int(table.size() - 1);
    return table.back().get();
}

} // namespace

// ---- types ----

void ParticleType::Reset() {
    // The blend flag and the last three colour words outlive a reset, and so also the reuse of a
    // destroyed type's slot. Everything else returns to its default, with the first three colours
    // white.
    bool keepAdditive = additive;
    uint32_t keep[3] = {colours[3], colours[4], colours[5]};
    bool used = inUse;
    *this = ParticleType{};
    inUse = used;
    additive = keepAdditive;
    colours[0] = colours[1] = colours[2] = 0xFFFFFF;
    colours[3] = keep[0];
    colours[4] = keep[1];
    colours[5] = keep[2];
}

// Answers destroyed records as well; code that must have a type in use goes through UsedType.
ParticleType* ParticleType_Get(int index) {
    return index >= 0 && size_t(index) < g_types.size() ? g_types[size_t(index)].get() : nullptr;
}

int ParticleType_Count() { return int(g_types.size()); }

int ParticleType_Create() {
    int index = 0;
    ParticleType* t = FreeSlot(g_types, &index);
    t->inUse = true;
    t->Reset();
    return index;
}

void ParticleType_Destroy(int index) {
    if (ParticleType* t = UsedType(index)) {
        // Reset keeps inUse as it finds it, so the flag is cleared after it.
        t->Reset();
        t->inUse = false;
    }
}

bool ParticleType_Exists(int index) { return UsedType(index) != nullptr; }

void ParticleType_Reset(int index) {
    if (ParticleType* t = UsedType(index)) t->Reset();
}

// The body arrives as variadic arguments because braces do not shield commas from the
// preprocessor: an initialiser such as {min, max, increment, wiggle} would otherwise split it.
// Inside the body t is never null.
#define QV_TYPE_SETTER(params, ...)                                                                          \
    void params {                                                                                            \
        ParticleType* t = UsedType(index);                                                                   \
        if (!t) return;                                                                                      \
        __VA_ARGS__;                                                                                         \
    }

// Setters also reach living particles wherever a pass reads the type at each step: increments,
// wiggles, gravity, step and death emissions, blended colours and alpha. The minimum and maximum
// values count only when a particle is filled in by InitParticle.
QV_TYPE_SETTER(ParticleType_SetShape(int index, int shape), {
    t->shape = shape;
    t->sprite = -1;
})
QV_TYPE_SETTER(ParticleType_SetSprite(int index, int sprite, bool animate, bool stretch, bool randomFrame), {
    t->sprite = sprite;
    t->animate = animate;
    t->stretch = stretch;
    t->randomFrame = randomFrame;
})
QV_TYPE_SETTER(ParticleType_SetSize(int index, float min, float max, float increment, float wiggle),
               { t->size = {min, max, increment, wiggle}; })
QV_TYPE_SETTER(ParticleType_SetScale(int index, float x, float y), {
    t->xScale = x;
    t->yScale = y;
})
QV_TYPE_SETTER(ParticleType_SetLife(int index, int min, int max), {
    t->lifeMin = min;
    t->lifeMax = max;
})
QV_TYPE_SETTER(ParticleType_SetStep(int index, int count, int type), {
    t->stepCount = count;
    t->stepType = type;
})
QV_TYPE_SETTER(ParticleType_SetDeath(int index, int count, int type), {
    t->deathCount = count;
    t->deathType = type;
})
QV_TYPE_SETTER(ParticleType_SetSpeed(int index, float min, float max, float increment, float wiggle),
               { t->speed = {min, max, increment, wiggle}; })
QV_TYPE_SETTER(ParticleType_SetDirection(int index, float min, float max, float increment, float wiggle),
               { t->direction = {min, max, increment, wiggle}; })
QV_TYPE_SETTER(ParticleType_SetOrientation(int index, float min, float max, float increment, float wiggle,
                                           bool relative),
               {
                   t->orientation = {min, max, increment, wiggle};
                   t->orientationRelative = relative;
               })
QV_TYPE_SETTER(ParticleType_SetGravity(int index, float amount, float direction), {
    t->gravity = amount;
    t->gravityDirection = direction;
})
QV_TYPE_SETTER(ParticleType_SetColour1(int index, uint32_t c1), {
    t->colourMode = 0;
    t->colours[0] = c1;
})
QV_TYPE_SETTER(ParticleType_SetColour2(int index, uint32_t c1, uint32_t c2), {
    t->colourMode = 1;
    t->colours[0] = c1;
    t->colours[1] = c2;
})
QV_TYPE_SETTER(ParticleType_SetColour3(int index, uint32_t c1, uint32_t c2, uint32_t c3), {
    t->colourMode = 2;
    t->colours[0] = c1;
    t->colours[1] = c2;
    t->colours[2] = c3;
})
QV_TYPE_SETTER(ParticleType_SetColourMix(int index, uint32_t c1, uint32_t c2), {
    t->colourMode = 5;
    t->colours[0] = c1;
    t->colours[1] = c2;
})
QV_TYPE_SETTER(ParticleType_SetColourRGB(int index, const uint32_t ranges[6]), {
    t->colourMode = 3;
    for (int i = 0; i < 6; i++) t->colours[i] = ranges[i];
})
QV_TYPE_SETTER(ParticleType_SetColourHSV(int index, const uint32_t ranges[6]), {
    t->colourMode = 4;
    for (int i = 0; i < 6; i++) t->colours[i] = ranges[i];
})
QV_TYPE_SETTER(ParticleType_SetAlpha1(int index, float a), { t->alpha[0] = t->alpha[1] = t->alpha[2] = a; })
QV_TYPE_SETTER(ParticleType_SetAlpha2(int index, float start, float end), {
    t->alpha[0] = start;
    t->alpha[1] = float((double(start) + end) * 0.5);
    t->alpha[2] = end;
})
QV_TYPE_SETTER(ParticleType_SetAlpha3(int index, float a1, float a2, float a3), {
    t->alpha[0] = a1;
    t->alpha[1] = a2;
    t->alpha[2] = a3;
})
QV_TYPE_SETTER(ParticleType_SetBlend(int index, bool additive), { t->additive = additive; })

#undef QV_TYPE_SETTER

void ParticleType_FreeAll() { g_types.clear(); }

// Distribution 1 gathers values round the middle of the range and 2 towards its two ends; anything
// else is even. An empty or reversed range answers min without touching the random stream, so 10
// to 5 gives 10.
float Particle_RandomRange(float min, float max, int distribution) {
    double range = double(max) - min;
    if (range <= 0) return min;
    if (distribution == 1 || distribution == 2) {
        double x, p;
        // Picks x between -3 and 3 and keeps it with the chance given by the bell curve, else
        // tries again. The number of draws therefore varies from call to call.
        do {
            x = (Random_Real(1.0) - 0.5) * 6;
            p = std::exp(-x * x / 2);
        } while (!(Random_Real(1.0) < p));
        if (distribution == 1) return float(min + (x + 3) * kSixth * range);
        // Moves the lower half of the bell above the upper one: x = 0 lands on min, and x = -1
        // becomes 5, five sixths of the way to max.
        if (x < 0) x += 6;
        return float(min + x * kSixth * range);
    }
    return float(min + Random_Real(1.0) * range);
}

// ---- systems ----

ParticleSystem* ParticleSystem_Get(int index) {
    if (index < 0 || size_t(index) >= g_systems.size()) return nullptr;
    ParticleSystem* s = g_systems[size_t(index)].get();
    return s->inUse ? s : nullptr;
}

int ParticleSystem_Count() { return int(g_systems.size()); }

int ParticleSystem_Create() {
    int index = 0;
    ParticleSystem* s = FreeSlot(g_systems, &index);
    *s = ParticleSystem{};
    // Set after the record was replaced by a fresh one, which would have wiped the flag.
    s->inUse = true;
    return index;
}

void ParticleSystem_Destroy(int index) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) *s = ParticleSystem{};
}

bool ParticleSystem_Exists(int index) { return ParticleSystem_Get(index) != nullptr; }

// Keeps the index but puts everything else back to defaults: emitters, attractors and the other
// helpers, depth, position and the automatic flags go along with the particles.
// ParticleSystem_ClearParticles drops the particles alone.
void ParticleSystem_Clear(int index) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) {
        *s = ParticleSystem{};
        s->inUse = true;
    }
}

void ParticleSystem_SetDrawOrder(int index, bool oldToNew) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) s->oldToNew = oldToNew;
}
void ParticleSystem_SetDepth(int index, float depth) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) s->depth = depth;
}
void ParticleSystem_SetPosition(int index, float x, float y) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) {
        s->x = x;
        s->y = y;
    }
}
void ParticleSystem_SetAutoUpdate(int index, bool on) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) s->autoUpdate = on;
}
void ParticleSystem_SetAutoDraw(int index, bool on) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) s->autoDraw = on;
}

void ParticleSystem_Update(int index) {
    ParticleSystem* s = ParticleSystem_Get(index);
    if (!s) return;
    // Restores the earlier value on every way out, so that refusals are reported per call again
    // once the step is over.
    struct Stepping {
        bool was = g_stepping;
        Stepping() { g_stepping = true; }
        ~Stepping() { g_stepping = was; }
    } stepping;
    // The order matters: deflectors need the previous position from the motion pass, changers and
    // destroyers judge the final position, and appearance follows the final type. Streams come
    // last, so their particles are first aged and moved in the next step.
    AgePass(index, *s);
    MotionPass(*s);
    if (!s->deflectors.empty()) DeflectorPass(*s);
    if (!s->changers.empty()) ChangerPass(*s);
    if (!s->destroyers.empty()) DestroyerPass(*s);
    AppearancePass(*s);
    // Streams may make the system go away (a burst never does), so look it up for each emitter.
    for (size_t e = 0; (s = ParticleSystem_Get(index)) && e < s->emitters.size(); e++) {
        const ParticleEmitter& em = s->emitters[e];
        if (em.inUse && em.streamCount != 0) ParticleEmitter_Burst(index, int(e), em.streamType, em.streamCount);
    }
}

void ParticleSystem_CreateParticles(int index, float x, float y, int type, int count) {
    CreateParticles(index, x, y, type, count, nullptr);
}

void ParticleSystem_CreateParticlesColour(int index, float x, float y, int type, uint32_t colour, int count) {
    CreateParticles(index, x, y, type, count, &colour);
}

void ParticleSystem_ClearParticles(int index) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) {
        // The size and s.count must fall together, since the passes index the array up to count.
        // Clearing alone would keep the capacity, hence the request to shrink.
        s->particles.clear();
        s->particles.shrink_to_fit();
        s->count = 0;
    }
}

int ParticleSystem_CountParticles(int index) {
    ParticleSystem* s = ParticleSystem_Get(index);
    // Records marked dead since the last compaction are still counted until the next one.
    return s ? s->count : 0;
}

void ParticleSystem_UpdateAll() {
    ProfileScope sample(11);
    // Steps the systems in index order, which fixes the order of their random draws. A system with
    // autoUpdate off moves only when ParticleSystem_Update is called for it.
    for (size_t i = 0; i < g_systems.size(); i++)
        if (g_systems[i]->inUse && g_systems[i]->autoUpdate) ParticleSystem_Update(int(i));
}

void Particle_InitAll() {
    ParticleType_FreeAll();
    g_systems.clear();
    g_budgetLogged = false;
    Effect_Forget();
}

// Unlike Particle_InitAll, this also releases the shapes and leaves the budget message flag as it
// is.
void Particle_FreeAll() {
    g_systems.clear();
    ParticleType_FreeAll();
    Effect_Forget();
    Particle_FreeShapes();
}
