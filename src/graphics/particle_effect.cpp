// Ready-made effects: two private particle systems (one behind everything, one in front) and private
// types configured anew before every effect, with their numbers scaled by the step factor so that an
// effect lasts about as long at any room speed.
#include <cmath>

#include "foundation/common.h"
#include "foundation/run_facts.h"
#include "graphics/particle.h"

namespace {

// Each effect runs through these handles: Effect_Create makes sure the systems and types exist,
// picks the system and the scale e, and hands over to one routine that first configures a type
// from its size row and then creates particles of it. The handles stay at -1 until the first
// effect.
int g_below = -1, g_above = -1;
bool g_typesMade = false;

// Private types in the order they are made: explosion (main, dark) per size, then one per size for
// ring, ellipse, firework, smoke, smoke-up, star, spark, flare and cloud, then rain and snow.
enum TypeSlot {
    // The dark type follows its main one, so a row's pair sits at 2 * row and 2 * row + 1: the
    // large explosion (row 2) uses slots 4 and 5.
    kExplosion = 0, // 6: main and dark per size
    kRing = 6,
    kEllipse = 9,
    kFirework = 12,
    kSmoke = 15,
    kSmokeUp = 18,
    kStar = 21,
    kSpark = 24,
    kFlare = 27,
    kCloud = 30,
    kRain = 33,
    kSnow = 34,
    kTypeCount = 35
};
// Holds plain zeros, not -1, until g_typesMade is set, so it may be read only after
// EnsureSystemsAndTypes. Live particles refer to their type by index and drawing reads the type
// again, so separate slots per size keep one size from changing another's particles.
int g_effectTypes[kTypeCount];

constexpr int kShapeLine = 3, kShapeStar = 4, kShapeRing = 6, kShapeFlare = 8, kShapeSpark = 9,
              kShapeExplosion = 10, kShapeSnow = 13;

// 0 small, 2 large, anything else medium.
int SizeRow(int size) { return size == 0 ? 0 : (size == 2 ? 2 : 1); }

// Lives are divided by e while speeds and growth are multiplied by it: at e = 0.5 a life of 10
// steps becomes 20. Effect_GetScale never returns zero, which this division relies on.
int Life(double steps, double e) { return int(std::lround(steps / e)); }

void SetLife(int t, double a, double b, double e) { ParticleType_SetLife(t, Life(a, e), Life(b, e)); }

// The main burst uses s, i, v, a, l1 and l2 as start size, growth, speed, slowdown and life range;
// the dark puff shares s and takes j and d as growth and life.
void Explosion(int ps, float x, float y, int row, uint32_t colour, double e) {
    struct Row {
        float s, i, v, a;
        int l1, l2;
        float j;
        int d;
    };
    static constexpr Row kRows[3] = {{0.1f, 0.05f, 2, 0.1f, 10, 15, 0.1f, 15},
                                     {0.3f, 0.1f, 4, 0.18f, 12, 17, 0.2f, 17},
                                     {0.4f, 0.2f, 7, 0.2f, 15, 20, 0.4f, 20}};
    const Row& r = kRows[row];
    int main = g_effectTypes[kExplosion + 2 * row], dark = g_effectTypes[kExplosion + 2 * row + 1];
    ParticleType_SetShape(main, kShapeExplosion);
    ParticleType_SetSize(main, r.s, r.s, float(e * r.i), 0);
    ParticleType_SetOrientation(main, 0, 360, 0, 0, false);
    ParticleType_SetDirection(main, 0, 360, 0, 0);
    ParticleType_SetSpeed(main, float(e * r.v), float(e * r.v), float(-e * r.a), 0);
    ParticleType_SetAlpha2(main, 0.6f, 0);
    SetLife(main, r.l1, r.l2, e);
    ParticleSystem_CreateParticlesColour(ps, x, y, main, colour, 20);
    ParticleType_SetShape(dark, kShapeExplosion);
    ParticleType_SetSize(dark, r.s, r.s, float(e * r.j), 0);
    ParticleType_SetOrientation(dark, 0, 360, 0, 0, false);
    ParticleType_SetAlpha2(dark, 0.8f, 0);
    SetLife(dark, r.d, r.d, e);
    // Colour 0 makes this single puff black whatever colour was asked for. It is created last, so
    // oldest-first drawing puts it over the burst, and with no speed set it stays at the centre.
    ParticleSystem_CreateParticlesColour(ps, x, y, dark, 0, 1);
}

void Ring(int ps, float x, float y, int row, uint32_t colour, double e, bool ellipse) {
    static constexpr float kRingGrowth[3] = {0.15f, 0.25f, 0.4f}, kEllipseGrowth[3] = {0.2f, 0.35f, 0.6f};
    static constexpr int kLives[3][2] = {{10, 12}, {13, 15}, {18, 20}};
    int t = g_effectTypes[(ellipse ? kEllipse : kRing) + row];
    ParticleType_SetShape(t, kShapeRing);
    // Only the ellipse slots are ever flattened; ring slots keep the default scale of 1.
    if (ellipse) ParticleType_SetScale(t, 1, 0.5f);
    ParticleType_SetAlpha2(t, 1, 0);
    // Growth starts from nothing and e cancels out: a small ring living 10 steps at 0.15 reaches
    // size 1.5, and at e = 0.5 it takes 20 steps of 0.075 to get there. Shapes are 64 pixels wide
    // at size 1, so that is 96 pixels.
    ParticleType_SetSize(t, 0, 0, float(e * (ellipse ? kEllipseGrowth : kRingGrowth)[row]), 0);
    SetLife(t, kLives[row][0], kLives[row][1], e);
    ParticleSystem_CreateParticlesColour(ps, x, y, t, colour, 1);
}

void Firework(int ps, float x, float y, int row, uint32_t colour, double e) {
    static constexpr float kSpeed[3] = {3, 6, 8}, kGravity[3] = {0.1f, 0.15f, 0.17f};
    static constexpr int kLives[3][2] = {{15, 25}, {20, 30}, {30, 40}}, kCount[3] = {75, 150, 250};
    int t = g_effectTypes[kFirework + row];
    ParticleType_SetShape(t, kShapeFlare);
    ParticleType_SetSize(t, 0.1f, 0.2f, 0, 0);
    // The wide speed range spreads the sparks over a disc; equal speeds would leave them on one
    // expanding circle.
    ParticleType_SetSpeed(t, float(0.5 * e), float(e * kSpeed[row]), 0, 0);
    ParticleType_SetDirection(t, 0, 360, 0, 0);
    ParticleType_SetAlpha2(t, 1, 0.4f);
    SetLife(t, kLives[row][0], kLives[row][1], e);
    ParticleType_SetGravity(t, float(e * kGravity[row]), 270);
    ParticleSystem_CreateParticlesColour(ps, x, y, t, colour, kCount[row]);
}

void Smoke(int ps, float x, float y, int row, uint32_t colour, double e, bool up) {
    static constexpr float kMin[3] = {0.2f, 0.4f, 0.4f}, kMax[3] = {0.4f, 0.7f, 1.0f};
    static constexpr int kLife[3] = {25, 30, 50}, kCount[3] = {6, 11, 16}, kSpread[3] = {5, 15, 30};
    static constexpr float kUp[3][2] = {{3, 4}, {5, 6}, {6, 7}};
    int t = g_effectTypes[(up ? kSmokeUp : kSmoke) + row];
    ParticleType_SetShape(t, kShapeExplosion);
    ParticleType_SetSize(t, kMin[row], kMax[row], float(-0.01 * e), 0);
    ParticleType_SetAlpha2(t, 0.4f, 0);
    SetLife(t, kLife[row], kLife[row], e);
    // Plain smoke has its own slots, which keep the default speed of 0, so it hangs where it was
    // created.
    if (up) {
        ParticleType_SetSpeed(t, float(e * kUp[row][0]), float(e * kUp[row][1]), 0, 0);
        ParticleType_SetDirection(t, 90, 90, 0, 0);
    }
    int d = kSpread[row];
    for (int i = 0; i < kCount[row]; i++) {
        // The two draws are separate statements because C++ does not fix the order in which
        // arguments are evaluated, and swapping them would place the puffs differently for the
        // same random sequence. Subtracting d centres the square of side 2 * d on the point.
        int r1 = int(Random_Int(2 * d)); // the offset for y first
        int r2 = int(Random_Int(2 * d));
        ParticleSystem_CreateParticlesColour(ps, float(x - d + r2), float(y - d + r1), t, colour, 1);
    }
}

// Star, spark and flare: one shrinking, turned particle.
void Single(int ps, float x, float y, int row, uint32_t colour, double e, int slot, int shape) {
    // Each size divided by its shrink equals the life in kLife (0.4 / 0.02 = 20, 0.75 / 0.03 = 25,
    // 1.2 / 0.04 = 30), so the particle vanishes by reaching size zero as it expires. No alpha is
    // set here, so changing one table alone makes it pop out or shrink away early.
    static constexpr float kSize[3] = {0.4f, 0.75f, 1.2f}, kShrink[3] = {0.02f, 0.03f, 0.04f};
    static constexpr int kLife[3] = {20, 25, 30};
    int t = g_effectTypes[slot + row];
    ParticleType_SetShape(t, shape);
    ParticleType_SetSize(t, kSize[row], kSize[row], float(-e * kShrink[row]), 0);
    ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
    SetLife(t, kLife[row], kLife[row], e);
    ParticleSystem_CreateParticlesColour(ps, x, y, t, colour, 1);
}

void Cloud(int ps, float x, float y, int row, uint32_t colour, double e) {
    static constexpr float kSize[3] = {2, 4, 8};
    int t = g_effectTypes[kCloud + row];
    ParticleType_SetShape(t, kShapeExplosion);
    ParticleType_SetSize(t, kSize[row], kSize[row], 0, 0);
    ParticleType_SetScale(t, 1, 0.5f);
    // The cloud fades in to 0.3 and out again at constant size, so it neither appears nor ends
    // abruptly.
    ParticleType_SetAlpha3(t, 0, 0.3f, 0);
    SetLife(t, 100, 100, e);
    ParticleSystem_CreateParticlesColour(ps, x, y, t, colour, 1);
}

void RoomSize(double* w, double* h) { RunFacts_RoomSize(w, h); }

// Rain and snow fall over 1.2 times the room's width from just above its top; x and y are not used.
void Weather(int ps, int row, uint32_t colour, double e, bool snow) {
    double w, h;
    RoomSize(&w, &h);
    // One type serves all three sizes, since size changes only the number of particles here.
    int t = g_effectTypes[snow ? kSnow : kRain];
    int count;
    double left;
    if (snow) {
        static constexpr int kCount[3] = {1, 3, 7};
        ParticleType_SetShape(t, kShapeSnow);
        ParticleType_SetSize(t, 0.1f, 0.25f, 0, 0);
        ParticleType_SetAlpha1(t, 0.6f);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        ParticleType_SetSpeed(t, float(2.5 * e), float(3 * e), 0, 0);
        ParticleType_SetDirection(t, 240, 300, 0, 20);
        // At 2.5 to 3 pixels a step, half the height in steps gives a path of 1.25 to 1.5 room
        // heights, enough slack for slanted falls. The e in the speed and the one in the life
        // cancel.
        int life = Life(h * 0.5, e);
        ParticleType_SetLife(t, life, life);
        count = kCount[row];
        // Flakes drift to both sides, so the band starts left of the room: for a width of 1000 it
        // runs from -60 to 1140.
        left = -60;
    } else {
        static constexpr int kCount[3] = {2, 5, 9};
        ParticleType_SetShape(t, kShapeLine);
        ParticleType_SetSize(t, 0.2f, 0.3f, 0, 0);
        // The relative flag adds the direction of travel to the angle, which lays the line along
        // its 260 degree fall.
        ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
        ParticleType_SetSpeed(t, float(7 * e), float(7 * e), 0, 0);
        ParticleType_SetDirection(t, 260, 260, 0, 0);
        ParticleType_SetAlpha1(t, 0.4f);
        // Rain covers 7 * 0.2 = 1.4 room heights before it expires.
        int life = Life(h * 0.2, e);
        ParticleType_SetLife(t, life, life);
        count = kCount[row];
        left = 0;
    }
    for (int i = 0; i < count; i++) {
        double q = Random_Real(20.0); // the height first
        double r = Random_Real(1.0);
        ParticleSystem_CreateParticlesColour(ps, float(r * 1.2 * w + left), float(q - 30), t, colour, 1);
    }
}

// Systems are checked on every effect and made again if they were destroyed, while the types are
// made once and trusted until Effect_Forget. Rooms are drawn from the greatest depth down, so
// 100000 comes first and -100000 last.
void EnsureSystemsAndTypes() {
    if (!ParticleSystem_Exists(g_below)) {
        g_below = ParticleSystem_Create();
        ParticleSystem_SetDepth(g_below, 100000);
    }
    if (!ParticleSystem_Exists(g_above)) {
        g_above = ParticleSystem_Create();
        ParticleSystem_SetDepth(g_above, -100000);
    }
    if (!g_typesMade) {
        for (int& t : g_effectTypes) t = ParticleType_Create();
        g_typesMade = true;
    }
}

} // namespace

// Effects are tuned for 30 steps a second. At room speed 60 and 60 fps the result is 0.5; at 40
// fps the ratio 1.5 passes 1.2, so the real rate counts and it is 30 / 40 = 0.75. With either
// number at 30 or less it is 1, so the result stays above 0 and never exceeds 1.
double Effect_GetScale(int roomSpeed, int fps) {
    if (roomSpeed > 30 && fps > 30)
        return double(roomSpeed) / fps < 1.2 ? 30.0 / roomSpeed : 30.0 / fps;
    return 1.0;
}

void Effect_Create(bool below, int kind, float x, float y, int size, uint32_t colour) {
    // Must come before the handles are read, as it may replace them. An unknown kind still makes
    // the systems and types but creates no particles.
    EnsureSystemsAndTypes();
    int ps = below ? g_below : g_above;
    double e = Effect_GetScale(RunFacts_RoomSpeed(), RunFacts_Fps());
    int row = SizeRow(size);
    switch (kind) {
    case 0:
        Explosion(ps, x, y, row, colour, e);
        break;
    case 1:
    case 2:
        Ring(ps, x, y, row, colour, e, kind == 2);
        break;
    case 3:
        Firework(ps, x, y, row, colour, e);
        break;
    case 4:
    case 5:
        Smoke(ps, x, y, row, colour, e, kind == 5);
        break;
    case 6:
        Single(ps, x, y, row, colour, e, kStar, kShapeStar);
        break;
    case 7:
        Single(ps, x, y, row, colour, e, kSpark, kShapeSpark);
        break;
    case 8:
        Single(ps, x, y, row, colour, e, kFlare, kShapeFlare);
        break;
    case 9:
        Cloud(ps, x, y, row, colour, e);
        break;
    case 10:
    case 11:
        Weather(ps, row, colour, e, kind == 11);
        break;
    default:
        break;
    }
}

// Removes the particles but keeps systems and types for the next effect; before the first one the
// -1 handles make both calls do nothing.
void Effect_Clear() {
    ParticleSystem_ClearParticles(g_below);
    ParticleSystem_ClearParticles(g_above);
}

int Effect_SystemBelow() { return g_below; }
int Effect_SystemAbove() { return g_above; }

// Destroys nothing itself. It has to accompany any emptying of the global tables, or the next
// effect would configure slots that are no longer its own.
void Effect_Forget() {
    g_below = g_above = -1;
    g_typesMade = false;
}
