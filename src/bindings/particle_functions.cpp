// Particle types, systems, emitters, attractors, destroyers, deflectors, changers and effects. Every
// argument is read as a real without a kind test (anything else counts as 0): handles, counts, colours
// and kinds rounded to the nearest integer with halves to even, flags true from 0.5, other values kept
// in single precision. Bad handles are ignored without a message.
#include "bindings/builtin_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "graphics/particle.h"

namespace {

// The argument readers of this family.
#define N(i) ArgRound(argc, args, i)
// Goes through int before becoming unsigned, so a negative number wraps: -1 arrives as 0xFFFFFFFF.
// No masking to 24 bits takes place here. Like its neighbours, the macro uses the names argc and
// args directly, so it works only inside a routine that has both.
#define C(i) static_cast<uint32_t>(ArgRound(argc, args, i))
#define F(i) (ArgReal(argc, args, i) >= 0.5)
// Narrows to float, which holds whole numbers exactly only up to 16777216; 16777217 would become
// 16777216. Handles and counts therefore go through N.
#define R(i) static_cast<float>(ArgReal(argc, args, i))

// ---- types ----
QV_BUILTIN(F_PartTypeCreate) { ReturnReal(result, ParticleType_Create()); }
// No routine in this family tests a handle before passing it on, so ignoring a bad one is up to
// the particle functions being called. Routines like this one do not touch the result either.
QV_BUILTIN(F_PartTypeDestroy) { ParticleType_Destroy(N(0)); }
QV_BUILTIN(F_PartTypeExists) { ReturnReal(result, ParticleType_Exists(N(0)) ? 1 : 0); }
// The script name says clear, but the call is a reset of the type under the same handle. No new
// handle is returned.
QV_BUILTIN(F_PartTypeClear) { ParticleType_Reset(N(0)); }
QV_BUILTIN(F_PartTypeShape) { ParticleType_SetShape(N(0), N(1)); }
// The sprite index is passed on without a lookup, and the last three arguments are independent
// flags.
QV_BUILTIN(F_PartTypeSprite) { ParticleType_SetSprite(N(0), N(1), F(2), F(3), F(4)); }
// Size, speed and direction share one layout: the handle, then four values in script order. The
// setters take the same argument types, so a swapped call would still compile.
QV_BUILTIN(F_PartTypeSize) { ParticleType_SetSize(N(0), R(1), R(2), R(3), R(4)); }
QV_BUILTIN(F_PartTypeScale) { ParticleType_SetScale(N(0), R(1), R(2)); }
// Both limits become whole numbers, so 2.5 is passed as 2 and 3.5 as 4.
QV_BUILTIN(F_PartTypeLife) { ParticleType_SetLife(N(0), N(1), N(2)); }
// Step and death take two integers after the handle. The compiler cannot tell these apart, so
// their order has to be kept by hand.
QV_BUILTIN(F_PartTypeStep) { ParticleType_SetStep(N(0), N(1), N(2)); }
QV_BUILTIN(F_PartTypeDeath) { ParticleType_SetDeath(N(0), N(1), N(2)); }
QV_BUILTIN(F_PartTypeSpeed) { ParticleType_SetSpeed(N(0), R(1), R(2), R(3), R(4)); }
QV_BUILTIN(F_PartTypeDirection) { ParticleType_SetDirection(N(0), R(1), R(2), R(3), R(4)); }
// Has the four values of the direction routine plus a flag as argument 5, which is why its table
// entry says 6.
QV_BUILTIN(F_PartTypeOrientation) { ParticleType_SetOrientation(N(0), R(1), R(2), R(3), R(4), F(5)); }
QV_BUILTIN(F_PartTypeGravity) { ParticleType_SetGravity(N(0), R(1), R(2)); }
QV_BUILTIN(F_PartTypeColourMix) { ParticleType_SetColourMix(N(0), C(1), C(2)); }
QV_BUILTIN(F_PartTypeColourRGB) {
    // Six arguments are packed in script order, because the setter takes them as one array. The
    // array lives only until this routine returns, so the setter must not keep the pointer. The
    // values are not clamped here.
    const uint32_t ranges[6] = {C(1), C(2), C(3), C(4), C(5), C(6)};
    ParticleType_SetColourRGB(N(0), ranges);
}
QV_BUILTIN(F_PartTypeColourHSV) {
    // Same packing as the RGB routine; only the setter gives the six numbers another meaning.
    const uint32_t ranges[6] = {C(1), C(2), C(3), C(4), C(5), C(6)};
    ParticleType_SetColourHSV(N(0), ranges);
}
QV_BUILTIN(F_PartTypeColour1) { ParticleType_SetColour1(N(0), C(1)); }
QV_BUILTIN(F_PartTypeColour2) { ParticleType_SetColour2(N(0), C(1), C(2)); }
// Serves four script names: the two spellings with a 3 and the two without a number.
QV_BUILTIN(F_PartTypeColour3) { ParticleType_SetColour3(N(0), C(1), C(2), C(3)); }
QV_BUILTIN(F_PartTypeAlpha1) { ParticleType_SetAlpha1(N(0), R(1)); }
QV_BUILTIN(F_PartTypeAlpha2) { ParticleType_SetAlpha2(N(0), R(1), R(2)); }
// Also registered as part_type_alpha, so the name without a number expects all three values.
QV_BUILTIN(F_PartTypeAlpha3) { ParticleType_SetAlpha3(N(0), R(1), R(2), R(3)); }
QV_BUILTIN(F_PartTypeBlend) { ParticleType_SetBlend(N(0), F(1)); }

// ---- systems ----
QV_BUILTIN(F_PartSystemCreate) { ReturnReal(result, ParticleSystem_Create()); }
QV_BUILTIN(F_PartSystemDestroy) { ParticleSystem_Destroy(N(0)); }
QV_BUILTIN(F_PartSystemExists) { ReturnReal(result, ParticleSystem_Exists(N(0)) ? 1 : 0); }
QV_BUILTIN(F_PartSystemClear) { ParticleSystem_Clear(N(0)); }
// The order is a flag, so there are just two choices, and any value from 0.5 up, such as 2,
// selects the same one.
QV_BUILTIN(F_PartSystemDrawOrder) { ParticleSystem_SetDrawOrder(N(0), F(1)); }
// Depth keeps its fraction here, so 2.5 stays 2.5, unlike object_set_depth, which truncates it.
QV_BUILTIN(F_PartSystemDepth) { ParticleSystem_SetDepth(N(0), R(1)); }
QV_BUILTIN(F_PartSystemPosition) { ParticleSystem_SetPosition(N(0), R(1), R(2)); }
// Updating and drawing have separate switches, so a script can take over one and leave the other
// automatic.
QV_BUILTIN(F_PartSystemAutomaticUpdate) { ParticleSystem_SetAutoUpdate(N(0), F(1)); }
QV_BUILTIN(F_PartSystemAutomaticDraw) { ParticleSystem_SetAutoDraw(N(0), F(1)); }
// Updates one system on request, which is how a script drives a system whose automatic update is
// off. part_system_drawit does the same for drawing.
QV_BUILTIN(F_PartSystemUpdate) { ParticleSystem_Update(N(0)); }
QV_BUILTIN(F_PartSystemDrawit) { ParticleSystem_Draw(N(0)); }
QV_BUILTIN(F_PartParticlesCreate) { ParticleSystem_CreateParticles(N(0), R(1), R(2), N(3), N(4)); }
QV_BUILTIN(F_PartParticlesCreateColour) {
    // The colour sits before the last argument, so the final number moves from position 4 in the
    // plain routine to position 5 here.
    ParticleSystem_CreateParticlesColour(N(0), R(1), R(2), N(3), C(4), N(5));
}
QV_BUILTIN(F_PartParticlesClear) { ParticleSystem_ClearParticles(N(0)); }
// Hands back whatever the count function gives for the handle; a bad handle gets no separate
// treatment here.
QV_BUILTIN(F_PartParticlesCount) { ReturnReal(result, ParticleSystem_CountParticles(N(0))); }

// ---- region records: the system first, then the record ----
QV_BUILTIN(F_PartEmitterCreate) { ReturnReal(result, ParticleEmitter_Create(N(0))); }
// A record is named by the pair of system and record, so both handles are needed. The other region
// records follow the same rule.
QV_BUILTIN(F_PartEmitterDestroy) { ParticleEmitter_Destroy(N(0), N(1)); }
// Needs only the system, since it covers all of that system's emitters. The other record kinds
// have the same form.
QV_BUILTIN(F_PartEmitterDestroyAll) { ParticleEmitter_DestroyAll(N(0)); }
// The answer is for the pair: a record number means nothing without the system it was created in.
QV_BUILTIN(F_PartEmitterExists) { ReturnReal(result, ParticleEmitter_Exists(N(0), N(1)) ? 1 : 0); }
QV_BUILTIN(F_PartEmitterClear) { ParticleEmitter_Clear(N(0), N(1)); }
// After the two handles come four bounds and then two whole-number selectors. Destroyers and
// changers take one selector after the bounds and deflectors none, so these calls are not
// interchangeable.
QV_BUILTIN(F_PartEmitterRegion) { ParticleEmitter_SetRegion(N(0), N(1), R(2), R(3), R(4), R(5), N(6), N(7)); }
// Takes the same four integers in the same order as part_emitter_stream. Only the function called
// differs, so a mix-up would not be caught by the compiler.
QV_BUILTIN(F_PartEmitterBurst) { ParticleEmitter_Burst(N(0), N(1), N(2), N(3)); }
QV_BUILTIN(F_PartEmitterStream) { ParticleEmitter_SetStream(N(0), N(1), N(2), N(3)); }

QV_BUILTIN(F_PartAttractorCreate) { ReturnReal(result, ParticleAttractor_Create(N(0))); }
QV_BUILTIN(F_PartAttractorDestroy) { ParticleAttractor_Destroy(N(0), N(1)); }
QV_BUILTIN(F_PartAttractorDestroyAll) { ParticleAttractor_DestroyAll(N(0)); }
QV_BUILTIN(F_PartAttractorExists) { ReturnReal(result, ParticleAttractor_Exists(N(0), N(1)) ? 1 : 0); }
QV_BUILTIN(F_PartAttractorClear) { ParticleAttractor_Clear(N(0), N(1)); }
// Attractors are placed by a single point, so there are two coordinates where the other records
// take four bounds.
QV_BUILTIN(F_PartAttractorPosition) { ParticleAttractor_SetPosition(N(0), N(1), R(2), R(3)); }
// Argument 4 is a rounded kind and argument 5 a flag, between them mixing three argument readers
// in one call. A kind read with F would collapse to true or false.
QV_BUILTIN(F_PartAttractorForce) { ParticleAttractor_SetForce(N(0), N(1), R(2), R(3), N(4), F(5)); }

QV_BUILTIN(F_PartDestroyerCreate) { ReturnReal(result, ParticleDestroyer_Create(N(0))); }
QV_BUILTIN(F_PartDestroyerDestroy) { ParticleDestroyer_Destroy(N(0), N(1)); }
QV_BUILTIN(F_PartDestroyerDestroyAll) { ParticleDestroyer_DestroyAll(N(0)); }
QV_BUILTIN(F_PartDestroyerExists) { ReturnReal(result, ParticleDestroyer_Exists(N(0), N(1)) ? 1 : 0); }
QV_BUILTIN(F_PartDestroyerClear) { ParticleDestroyer_Clear(N(0), N(1)); }
// One selector follows the bounds, so the highest argument read is 6 and the table entry says 7.
QV_BUILTIN(F_PartDestroyerRegion) { ParticleDestroyer_SetRegion(N(0), N(1), R(2), R(3), R(4), R(5), N(6)); }

QV_BUILTIN(F_PartDeflectorCreate) { ReturnReal(result, ParticleDeflector_Create(N(0))); }
QV_BUILTIN(F_PartDeflectorDestroy) { ParticleDeflector_Destroy(N(0), N(1)); }
QV_BUILTIN(F_PartDeflectorDestroyAll) { ParticleDeflector_DestroyAll(N(0)); }
QV_BUILTIN(F_PartDeflectorExists) { ReturnReal(result, ParticleDeflector_Exists(N(0), N(1)) ? 1 : 0); }
QV_BUILTIN(F_PartDeflectorClear) { ParticleDeflector_Clear(N(0), N(1)); }
// Takes bounds only. What else a deflector needs is set by the kind and friction routines.
QV_BUILTIN(F_PartDeflectorRegion) { ParticleDeflector_SetRegion(N(0), N(1), R(2), R(3), R(4), R(5)); }
QV_BUILTIN(F_PartDeflectorKind) { ParticleDeflector_SetKind(N(0), N(1), N(2)); }
// Friction stays a fraction, while the kind next to it is rounded; 0.3 read with N would become 0.
QV_BUILTIN(F_PartDeflectorFriction) { ParticleDeflector_SetFriction(N(0), N(1), R(2)); }

QV_BUILTIN(F_PartChangerCreate) { ReturnReal(result, ParticleChanger_Create(N(0))); }
QV_BUILTIN(F_PartChangerDestroy) { ParticleChanger_Destroy(N(0), N(1)); }
QV_BUILTIN(F_PartChangerDestroyAll) { ParticleChanger_DestroyAll(N(0)); }
QV_BUILTIN(F_PartChangerExists) { ReturnReal(result, ParticleChanger_Exists(N(0), N(1)) ? 1 : 0); }
QV_BUILTIN(F_PartChangerClear) { ParticleChanger_Clear(N(0), N(1)); }
QV_BUILTIN(F_PartChangerRegion) { ParticleChanger_SetRegion(N(0), N(1), R(2), R(3), R(4), R(5), N(6)); }
QV_BUILTIN(F_PartChangerKind) { ParticleChanger_SetKind(N(0), N(1), N(2)); }
// Both type handles are plain integers after the system and changer handles, so their order
// matters and is kept from the script call.
QV_BUILTIN(F_PartChangerTypes) { ParticleChanger_SetTypes(N(0), N(1), N(2), N(3)); }

// ---- effects ----
QV_BUILTIN(F_EffectCreateBelow) { Effect_Create(true, N(0), R(1), R(2), N(3), C(4)); }
// Differs from the below variant only in the leading flag, false here and true there. That flag is
// not a script argument, so script argument 0 becomes the second parameter.
QV_BUILTIN(F_EffectCreateAbove) { Effect_Create(false, N(0), R(1), R(2), N(3), C(4)); }
// Takes no handle, so it cannot be limited to one effect or one system.
QV_BUILTIN(F_EffectClear) { Effect_Clear(); }

#undef N
#undef C
#undef F
#undef R

// Links each script name to its argument count and routine. The count is one more than the highest
// argument index the routine reads: part_emitter_region reads 0 to 7 and is listed with 8. Change
// both together. The color and colour spellings are separate rows pointing at the same routine, so
// a new colour function needs two rows. The table is constexpr because it is used as a template
// argument below.
constexpr BuiltinEntry kParticleFunctions[] = {
    {"part_type_create", 0, F_PartTypeCreate},
    {"part_type_destroy", 1, F_PartTypeDestroy},
    {"part_type_exists", 1, F_PartTypeExists},
    {"part_type_clear", 1, F_PartTypeClear},
    {"part_type_shape", 2, F_PartTypeShape},
    {"part_type_sprite", 5, F_PartTypeSprite},
    {"part_type_size", 5, F_PartTypeSize},
    {"part_type_scale", 3, F_PartTypeScale},
    {"part_type_life", 3, F_PartTypeLife},
    {"part_type_step", 3, F_PartTypeStep},
    {"part_type_death", 3, F_PartTypeDeath},
    {"part_type_speed", 5, F_PartTypeSpeed},
    {"part_type_direction", 5, F_PartTypeDirection},
    {"part_type_orientation", 6, F_PartTypeOrientation},
    {"part_type_gravity", 3, F_PartTypeGravity},
    {"part_type_color_mix", 3, F_PartTypeColourMix},
    {"part_type_color_rgb", 7, F_PartTypeColourRGB},
    {"part_type_color_hsv", 7, F_PartTypeColourHSV},
    {"part_type_color1", 2, F_PartTypeColour1},
    {"part_type_color2", 3, F_PartTypeColour2},
    {"part_type_color3", 4, F_PartTypeColour3},
    {"part_type_color", 4, F_PartTypeColour3},
    {"part_type_colour_mix", 3, F_PartTypeColourMix},
    {"part_type_colour_rgb", 7, F_PartTypeColourRGB},
    {"part_type_colour_hsv", 7, F_PartTypeColourHSV},
    {"part_type_colour1", 2, F_PartTypeColour1},
    {"part_type_colour2", 3, F_PartTypeColour2},
    {"part_type_colour3", 4, F_PartTypeColour3},
    {"part_type_colour", 4, F_PartTypeColour3},
    {"part_type_alpha1", 2, F_PartTypeAlpha1},
    {"part_type_alpha2", 3, F_PartTypeAlpha2},
    {"part_type_alpha3", 4, F_PartTypeAlpha3},
    {"part_type_alpha", 4, F_PartTypeAlpha3},
    {"part_type_blend", 2, F_PartTypeBlend},
    {"part_system_create", 0, F_PartSystemCreate},
    {"part_system_destroy", 1, F_PartSystemDestroy},
    {"part_system_exists", 1, F_PartSystemExists},
    {"part_system_clear", 1, F_PartSystemClear},
    {"part_system_draw_order", 2, F_PartSystemDrawOrder},
    {"part_system_depth", 2, F_PartSystemDepth},
    {"part_system_position", 3, F_PartSystemPosition},
    {"part_system_automatic_update", 2, F_PartSystemAutomaticUpdate},
    {"part_system_automatic_draw", 2, F_PartSystemAutomaticDraw},
    {"part_system_update", 1, F_PartSystemUpdate},
    {"part_system_drawit", 1, F_PartSystemDrawit},
    {"part_particles_create", 5, F_PartParticlesCreate},
    {"part_particles_create_color", 6, F_PartParticlesCreateColour},
    {"part_particles_create_colour", 6, F_PartParticlesCreateColour},
    {"part_particles_clear", 1, F_PartParticlesClear},
    {"part_particles_count", 1, F_PartParticlesCount},
    {"part_emitter_create", 1, F_PartEmitterCreate},
    {"part_emitter_destroy", 2, F_PartEmitterDestroy},
    {"part_emitter_destroy_all", 1, F_PartEmitterDestroyAll},
    {"part_emitter_exists", 2, F_PartEmitterExists},
    {"part_emitter_clear", 2, F_PartEmitterClear},
    {"part_emitter_region", 8, F_PartEmitterRegion},
    {"part_emitter_burst", 4, F_PartEmitterBurst},
    {"part_emitter_stream", 4, F_PartEmitterStream},
    {"part_attractor_create", 1, F_PartAttractorCreate},
    {"part_attractor_destroy", 2, F_PartAttractorDestroy},
    {"part_attractor_destroy_all", 1, F_PartAttractorDestroyAll},
    {"part_attractor_exists", 2, F_PartAttractorExists},
    {"part_attractor_clear", 2, F_PartAttractorClear},
    {"part_attractor_position", 4, F_PartAttractorPosition},
    {"part_attractor_force", 6, F_PartAttractorForce},
    {"part_destroyer_create", 1, F_PartDestroyerCreate},
    {"part_destroyer_destroy", 2, F_PartDestroyerDestroy},
    {"part_destroyer_destroy_all", 1, F_PartDestroyerDestroyAll},
    {"part_destroyer_exists", 2, F_PartDestroyerExists},
    {"part_destroyer_clear", 2, F_PartDestroyerClear},
    {"part_destroyer_region", 7, F_PartDestroyerRegion},
    {"part_deflector_create", 1, F_PartDeflectorCreate},
    {"part_deflector_destroy", 2, F_PartDeflectorDestroy},
    {"part_deflector_destroy_all", 1, F_PartDeflectorDestroyAll},
    {"part_deflector_exists", 2, F_PartDeflectorExists},
    {"part_deflector_clear", 2, F_PartDeflectorClear},
    {"part_deflector_region", 6, F_PartDeflectorRegion},
    {"part_deflector_kind", 3, F_PartDeflectorKind},
    {"part_deflector_friction", 3, F_PartDeflectorFriction},
    {"part_changer_create", 1, F_PartChangerCreate},
    {"part_changer_destroy", 2, F_PartChangerDestroy},
    {"part_changer_destroy_all", 1, F_PartChangerDestroyAll},
    {"part_changer_exists", 2, F_PartChangerExists},
    {"part_changer_clear", 2, F_PartChangerClear},
    {"part_changer_region", 7, F_PartChangerRegion},
    {"part_changer_kind", 3, F_PartChangerKind},
    {"part_changer_types", 4, F_PartChangerTypes},
    {"effect_create_below", 5, F_EffectCreateBelow},
    {"effect_create_above", 5, F_EffectCreateAbove},
    {"effect_clear", 0, F_EffectClear},
};

} // namespace

// The only way into this family from outside: the routines and the table sit in an unnamed
// namespace, so scripts can reach them only after this has run.
void InitParticleFunctions() { RegisterFamily<kParticleFunctions>(); }
