// Particle types, particle systems with their step, the region records inside a system (emitters,
// attractors, destroyers, deflectors, changers), particle drawing and the ready-made effects.
//
// Types and systems live in two global tables addressed by small indices that scripts hold; a slot
// keeps its record for the whole run and a destroyed one is reused by the next create. Every
// operation on an index that is out of range or not in use does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/memory_budget.h"

constexpr int kParticleShapeCount = 14;
constexpr int kParticleShapeFirstImage = 1; // in the table of embedded images

// A setting drawn per particle from [min, max), changed by increment each step and wiggled.
struct ParticleRange {
    float min, max, increment, wiggle;
};

struct ParticleType {
    bool inUse = false;
    int32_t sprite = -1;
    bool animate = true, stretch = false, randomFrame = false;
    int32_t shape = 0;
    ParticleRange size{1, 1, 0, 0};
    float xScale = 1, yScale = 1;
    int32_t lifeMin = 100, lifeMax = 100;
    int32_t deathType = 0, deathCount = 0;
    int32_t stepType = 0, stepCount = 0;
    ParticleRange speed{0, 0, 0, 0};
    ParticleRange direction{0, 0, 0, 0};
    float gravity = 0, gravityDirection = 270;
    ParticleRange orientation{0, 0, 0, 0};
    bool orientationRelative = false;
    int32_t colourMode = 0;
    uint32_t colours[6] = {}; // a new record starts with zero words
    float alpha[3] = {1, 1, 1};
    bool additive = false;

    // The defaults; the additive flag and the last three colour words are kept.
    void Reset();
};

struct Particle {
    uint8_t alive;
    int32_t type, age, life;
    float x, y, xPrevious, yPrevious;
    float speed, direction, angle;
    uint32_t colour;
    float alpha, size;
    int32_t firstFrame, seed;
};

// A region; inert unless xMin < xMax and yMin < yMax.
struct ParticleBox {
    float xMin, xMax, yMin, yMax;
};

struct ParticleEmitter {
    bool inUse;
    int32_t streamCount;
    ParticleBox box;
    int32_t distribution, shape, streamType;
};
struct ParticleAttractor {
    bool inUse;
    float x, y, force, distance;
    int32_t kind;
    bool additive;
};
struct ParticleDestroyer {
    bool inUse;
    ParticleBox box;
    int32_t shape;
};
struct ParticleDeflector {
    bool inUse;
    ParticleBox box;
    int32_t kind;
    float friction;
};
struct ParticleChanger {
    bool inUse;
    ParticleBox box;
    int32_t shape, typeFrom, typeTo, kind;
};

struct ParticleSystem {
    bool inUse = false;
    // Live particles are 0 .. count - 1, oldest first; the slots beyond are kept for reuse. The records
    // count in the particle memory of every system together.
    std::vector<Particle, ParticleMemoryAllocator<Particle>> particles;
    int32_t count = 0;
    bool refusalLogged = false; // a step's refusal was printed and the array has not grown since
    std::vector<ParticleEmitter> emitters;
    std::vector<ParticleAttractor> attractors;
    std::vector<ParticleDestroyer> destroyers;
    std::vector<ParticleDeflector> deflectors;
    std::vector<ParticleChanger> changers;
    bool oldToNew = true;
    float depth = 0, x = 0, y = 0;
    bool autoUpdate = true, autoDraw = true;
};

// ---- types ----
int ParticleType_Create();
void ParticleType_Destroy(int index);
bool ParticleType_Exists(int index);
void ParticleType_Reset(int index);
// The record of an index inside the table (in use or not), else null.
ParticleType* ParticleType_Get(int index);
int ParticleType_Count();
void ParticleType_SetShape(int index, int shape);
void ParticleType_SetSprite(int index, int sprite, bool animate, bool stretch, bool randomFrame);
void ParticleType_SetSize(int index, float min, float max, float increment, float wiggle);
void ParticleType_SetScale(int index, float x, float y);
void ParticleType_SetLife(int index, int min, int max);
void ParticleType_SetStep(int index, int count, int type);
void ParticleType_SetDeath(int index, int count, int type);
void ParticleType_SetSpeed(int index, float min, float max, float increment, float wiggle);
void ParticleType_SetDirection(int index, float min, float max, float increment, float wiggle);
void ParticleType_SetOrientation(int index, float min, float max, float increment, float wiggle, bool relative);
void ParticleType_SetGravity(int index, float amount, float direction);
void ParticleType_SetColour1(int index, uint32_t c1);
void ParticleType_SetColour2(int index, uint32_t c1, uint32_t c2);
void ParticleType_SetColour3(int index, uint32_t c1, uint32_t c2, uint32_t c3);
void ParticleType_SetColourMix(int index, uint32_t c1, uint32_t c2);
void ParticleType_SetColourRGB(int index, const uint32_t ranges[6]);
void ParticleType_SetColourHSV(int index, const uint32_t ranges[6]);
void ParticleType_SetAlpha1(int index, float a);
void ParticleType_SetAlpha2(int index, float start, float end);
void ParticleType_SetAlpha3(int index, float a1, float a2, float a3);
void ParticleType_SetBlend(int index, bool additive);
void ParticleType_FreeAll();

// A value in [min, max) by distribution (0 linear, 1 gaussian, 2 inverse gaussian); min without a
// draw when the range is empty.
float Particle_RandomRange(float min, float max, int distribution);

// ---- systems ----
int ParticleSystem_Create();
void ParticleSystem_Destroy(int index);
bool ParticleSystem_Exists(int index);
// The record of a system in use, else null.
ParticleSystem* ParticleSystem_Get(int index);
int ParticleSystem_Count();
void ParticleSystem_Clear(int index);
void ParticleSystem_SetDrawOrder(int index, bool oldToNew);
void ParticleSystem_SetDepth(int index, float depth);
void ParticleSystem_SetPosition(int index, float x, float y);
void ParticleSystem_SetAutoUpdate(int index, bool on);
void ParticleSystem_SetAutoDraw(int index, bool on);
void ParticleSystem_Update(int index);
void ParticleSystem_CreateParticles(int index, float x, float y, int type, int count);
void ParticleSystem_CreateParticlesColour(int index, float x, float y, int type, uint32_t colour, int count);
void ParticleSystem_ClearParticles(int index);
int ParticleSystem_CountParticles(int index);
void ParticleSystem_UpdateAll();
void Particle_InitAll();
void Particle_FreeAll();
// Particles the age pass may visit beyond those it starts with, so that self-feeding emission ends.
constexpr int kParticleAgeBudget = 100000;
// Live particles one system may hold: what its count holds. Memory bounds them long before that (the
// particle memory of foundation/memory_budget.h, shared by every system and the physics liquid).
constexpr int kParticleSystemMax = INT32_MAX;
// Makes room for count more particles, whole: true when there is room, else prints "<who> :: <count>
// particles would pass ..." and answers false, creating nothing (inside the system's step the line is
// printed once until its array next grows). A larger array must fit in the particle memory beside
// the one it replaces.
bool ParticleSystem_MakeRoom(ParticleSystem& s, int64_t count, const char* who);

// ---- region records (index of the system first, then of the record) ----
int ParticleEmitter_Create(int ps);
void ParticleEmitter_Destroy(int ps, int index);
void ParticleEmitter_DestroyAll(int ps);
bool ParticleEmitter_Exists(int ps, int index);
void ParticleEmitter_Clear(int ps, int index);
void ParticleEmitter_SetRegion(int ps, int index, float xMin, float xMax, float yMin, float yMax, int shape,
                               int distribution);
void ParticleEmitter_Burst(int ps, int index, int type, int count);
void ParticleEmitter_SetStream(int ps, int index, int type, int count);

int ParticleAttractor_Create(int ps);
void ParticleAttractor_Destroy(int ps, int index);
void ParticleAttractor_DestroyAll(int ps);
bool ParticleAttractor_Exists(int ps, int index);
void ParticleAttractor_Clear(int ps, int index);
void ParticleAttractor_SetPosition(int ps, int index, float x, float y);
void ParticleAttractor_SetForce(int ps, int index, float force, float distance, int kind, bool additive);

int ParticleDestroyer_Create(int ps);
void ParticleDestroyer_Destroy(int ps, int index);
void ParticleDestroyer_DestroyAll(int ps);
bool ParticleDestroyer_Exists(int ps, int index);
void ParticleDestroyer_Clear(int ps, int index);
void ParticleDestroyer_SetRegion(int ps, int index, float xMin, float xMax, float yMin, float yMax, int shape);

int ParticleDeflector_Create(int ps);
void ParticleDeflector_Destroy(int ps, int index);
void ParticleDeflector_DestroyAll(int ps);
bool ParticleDeflector_Exists(int ps, int index);
void ParticleDeflector_Clear(int ps, int index);
void ParticleDeflector_SetRegion(int ps, int index, float xMin, float xMax, float yMin, float yMax);
void ParticleDeflector_SetKind(int ps, int index, int kind);
void ParticleDeflector_SetFriction(int ps, int index, float friction);

int ParticleChanger_Create(int ps);
void ParticleChanger_Destroy(int ps, int index);
void ParticleChanger_DestroyAll(int ps);
bool ParticleChanger_Exists(int ps, int index);
void ParticleChanger_Clear(int ps, int index);
void ParticleChanger_SetRegion(int ps, int index, float xMin, float xMax, float yMin, float yMax, int shape);
void ParticleChanger_SetTypes(int ps, int index, int from, int to);
void ParticleChanger_SetKind(int ps, int index, int kind);

// ---- drawing (particle_draw.cpp) ----
void ParticleSystem_Draw(int index);
double ParticleSystem_MaxDepth();
double ParticleSystem_NextDepthBelow(double depth);
void ParticleSystem_DrawAtDepth(double depth);
// Makes the shape textures (after the graphics device exists); drawing makes them again when the
// device or its texture table was started anew.
void Particle_InitShapes();
void Particle_FreeShapes();

// ---- effects (particle_effect.cpp) ----
void Effect_Create(bool below, int kind, float x, float y, int size, uint32_t colour);
void Effect_Clear();
// The step factor from the room speed and the frames counted in the last second.
double Effect_GetScale(int roomSpeed, int fps);
// The two effect systems (-1 before the first effect).
int Effect_SystemBelow();
int Effect_SystemAbove();
// Forgets the systems and types (with Particle_InitAll and Particle_FreeAll).
void Effect_Forget();
