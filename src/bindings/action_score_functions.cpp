// Actions for score, lives and health with their captions and the high-score table, the one particle
// system the actions drive, and CD audio.
#include <cstdio>
#include <string>

#include "audio/cd_audio.h"
#include "bindings/action_args.h"
#include "bindings/action_routines.h"
#include "bindings/dialog_functions.h"
#include "foundation/memory.h"
#include "graphics/particle.h"
#include "graphics/sprite.h"
#include "graphics/text_layout.h"
#include "render/draw_state.h"
#include "runtime/event.h"
#include "runtime/high_score.h"
#include "runtime/run_state.h"
#include "script/error.h"

using namespace action_args;

namespace {

// Numbers of the ev_other events that are run for all instances when lives or health run out.
constexpr int kNoMoreLives = 6, kNoMoreHealth = 9;

// Red sits in the lowest byte and blue in the third: Rgb(255, 0, 0) is 255 and Rgb(0, 0, 255) is
// 16711680.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r + 256 * g + 65536 * b; }

// The editor's sixteen colours, from black on.
constexpr uint32_t kNamedColours[16] = {
    Rgb(0, 0, 0),     Rgb(128, 128, 128), Rgb(192, 192, 192), Rgb(255, 255, 255), Rgb(128, 0, 0),   Rgb(0, 128, 0),
    Rgb(128, 128, 0), Rgb(0, 0, 128),     Rgb(128, 0, 128),   Rgb(0, 128, 128),   Rgb(255, 0, 0),   Rgb(0, 255, 0),
    Rgb(255, 255, 0), Rgb(0, 0, 255),     Rgb(255, 0, 255),   Rgb(0, 255, 255)};

// A named colour by its index counted from first (black); anything outside the table is black.
uint32_t NamedColour(int index, int first) {
    // Widening comes before the subtraction, which could overflow in 32 bits. With first 2, index
    // 12 becomes entry 10, red, while index 1 becomes -1 and falls back to black.
    int64_t i = int64_t(index) - first; // the index may be INT32_MIN
    return i >= 0 && i < 16 ? kNamedColours[i] : kNamedColours[0];
}

// Arguments 0 and 1 are the position and 2 the caption. The number follows the caption with
// nothing between, so "Score: " and 50 give "Score: 50".
void DrawCaptioned(CInstance* self, int argc, const VMValue* args, int value) {
    char text[1024];
    // snprintf stops at 1023 characters and the terminator, so a very long caption is cut and the
    // number after it is lost.
    std::snprintf(text, sizeof text, "%s%d", TextOrEmpty(argc, args, 2), value);
    GR_Text_Draw(X(self, argc, args, 0), Y(self, argc, args, 1), text, -1, -1);
}

// Reads a pair of arguments: the show flag at i and the text at i + 1. Only a flag that rounds to
// 1 shows the caption.
void SetCaption(uint8_t* show, char** caption, int argc, const VMValue* args, int i) {
    *show = Round(argc, args, i) == 1 ? 1 : 0;
    // The run state owns its caption strings. The old one is freed before the pointer is replaced
    // by a fresh copy, so nothing else may keep this pointer or store memory here that
    // MemoryManager did not allocate.
    MemoryManager::Free(*caption);
    const char* text = Text(argc, args, i + 1);
    *caption = text ? QV_STRDUP(text) : nullptr;
}

// --- the action particle system --------------------------------------------------------------------

constexpr int kScoreSlots = 16;
// A negative number means none, here and in both slot arrays. The arrays start out as zeros, which
// do not count as empty, so ActionParticles_Reset must run before the slots are used.
int g_system = -1;
int g_types[kScoreSlots];
int g_emitters[kScoreSlots];

bool InSlots(int slot) { return slot >= 0 && slot < kScoreSlots; }

// Makes the system on first use, and again when the remembered one no longer exists, so callers
// get a usable id without a separate set-up step.
int System() {
    if (g_system < 0 || !ParticleSystem_Exists(g_system)) g_system = ParticleSystem_Create();
    return g_system;
}

// The particle type of the slot, made when the slot is empty; -1 for a number that has no slot.
int TypeOf(int slot) {
    if (!InSlots(slot)) return -1;
    System();
    // The stored id is checked as well as the slot, because a type can be destroyed while its id
    // is still held here. A new type then takes over the same slot.
    if (g_types[slot] < 0 || !ParticleType_Exists(g_types[slot])) g_types[slot] = ParticleType_Create();
    return g_types[slot];
}

// The type action's slot: numbers outside the 16 slots are ignored.
int TypeArg(int argc, const VMValue* args) { return TypeOf(Round(argc, args, 0)); }

// Shared body of burst and stream: argument 0 is the emitter slot, 1 the type slot and 2 the
// number. Slots are translated into ids here, and act receives the system, emitter, type and
// number in that order.
void EmitterAction(int argc, const VMValue* args, void (*act)(int, int, int, int)) {
    int slot = Round(argc, args, 0), type = Round(argc, args, 1);
    if (!InSlots(slot) || !InSlots(type)) return;
    int ps = System();
    // An emitter is not made on demand as a type is, because its region has to come from
    // F_ActionPartemitCreate.
    if (g_emitters[slot] < 0) {
        ReportRuntimeError("The particle emitter must first be created.", false);
        return;
    }
    act(ps, g_emitters[slot], g_types[type], Round(argc, args, 2));
}

} // namespace

int ActionParticles_System() { return g_system; }

// Only forgets the ids; it destroys nothing. Use it when the particle resources themselves are
// going away or before any exist.
void ActionParticles_Reset() {
    g_system = -1;
    for (int i = 0; i < kScoreSlots; ++i) g_types[i] = g_emitters[i] = -1;
}

// --- score, lives and health -------------------------------------------------------------------------

QV_BUILTIN(F_ActionSetScore) {
    int value = Round(argc, args, 0);
    // The argument is rounded before it is added, so a relative 0.4 changes nothing.
    g_Run.score = Relative() ? g_Run.score + value : value;
}

QV_BUILTIN(F_ActionSetLife) {
    int old = g_Run.lives, value = Round(argc, args, 0);
    g_Run.lives = Relative() ? old + value : value;
    // The event runs only on the step from above zero to zero or below: 3 to 0 runs it, 0 to -1
    // does not. Without the test on old, each further loss would run it again.
    if (old > 0 && g_Run.lives <= 0) PerformEvent_All(ev_other, kNoMoreLives);
}

QV_BUILTIN(F_ActionSetHealth) {
    // Health stays a double and is not rounded, so 0.5 still counts as alive and the event waits
    // until the value reaches zero.
    double old = g_Run.health, value = Real(argc, args, 0);
    g_Run.health = Relative() ? old + value : value;
    if (old > 0 && g_Run.health <= 0) PerformEvent_All(ev_other, kNoMoreHealth);
}

QV_BUILTIN(F_ActionIfScore) {
    ReturnReal(result, Compare(g_Run.score, Real(argc, args, 0), Round(argc, args, 1)) ? 1 : 0);
}
QV_BUILTIN(F_ActionIfLife) {
    ReturnReal(result, Compare(g_Run.lives, Real(argc, args, 0), Round(argc, args, 1)) ? 1 : 0);
}
QV_BUILTIN(F_ActionIfHealth) {
    ReturnReal(result, Compare(g_Run.health, Real(argc, args, 0), Round(argc, args, 1)) ? 1 : 0);
}

QV_BUILTIN(F_ActionDrawScore) { DrawCaptioned(self, argc, args, g_Run.score); }
QV_BUILTIN(F_ActionDrawLife) { DrawCaptioned(self, argc, args, g_Run.lives); }

QV_BUILTIN(F_ActionDrawVariable) {
    // With no argument an empty text is drawn.
    std::string text = argc > 0 ? ValueToString(args[0]) : "";
    GR_Text_Draw(X(self, argc, args, 1), Y(self, argc, args, 2), text.c_str(), -1, -1);
}

QV_BUILTIN(F_ActionDrawLifeImages) {
    int index = Round(argc, args, 2);
    if (!Sprite_Exists(index)) return;
    CSprite* s = Sprite_Get(index);
    float x = X(self, argc, args, 0), y = Y(self, argc, args, 1);
    // Draws subimage 0 once per life, one sprite width apart. With x 100, width 16 and three lives
    // the copies stand at 100, 116 and 132. Zero or negative lives draw nothing.
    for (int i = 0; i < g_Run.lives; ++i)
        s->Draw(0, x + static_cast<float>(i * s->width), y, 1, 1, 0, 0xFFFFFF, 1);
}

// Back colour 0 draws no back; bar colours 0 and 1 run through three colours as health rises.
QV_BUILTIN(F_ActionDrawHealth) {
    int back = Round(argc, args, 4), bar = Round(argc, args, 5);
    uint32_t low, middle, high;
    if (bar == 0) {
        low = Rgb(255, 0, 0), middle = Rgb(255, 255, 0), high = Rgb(0, 255, 0);
    } else if (bar == 1) {
        low = Rgb(0, 0, 0), middle = Rgb(128, 128, 128), high = Rgb(255, 255, 255);
    } else {
        // Bar colours from 2 on are named colours, 2 being black. All three stops are equal, so
        // the bar keeps one colour at any health.
        low = middle = high = NamedColour(bar, 2);
    }
    // Argument 4 serves twice: as a colour counted from 1, and as the flag that decides whether
    // the back is drawn.
    GR_Draw_Healthbar(X(self, argc, args, 0), Y(self, argc, args, 1), X(self, argc, args, 2), Y(self, argc, args, 3),
                      static_cast<float>(g_Run.health), NamedColour(back, 1), low, middle, high, 0,
                      Flag(argc, args, 4), true);
}

QV_BUILTIN(F_ActionSetCaption) {
    g_Run.scoreDisplaySet = 1;
    // The arguments come in pairs of flag and text: 0 and 1 for score, 2 and 3 for lives, 4 and 5
    // for health.
    SetCaption(&g_Run.showScore, &g_Run.captionScore, argc, args, 0);
    SetCaption(&g_Run.showLives, &g_Run.captionLives, argc, args, 2);
    SetCaption(&g_Run.showHealth, &g_Run.captionHealth, argc, args, 4);
}

// The table in a 200 x 200 box at the room's centre; the action's own arguments are not used.
QV_BUILTIN(F_ActionHighscoreShow) {
    InstanceRoom* room = InstanceRoom_Current();
    // In a 640 x 480 room the box runs from 220, 140 to 420, 340. Without a current room the
    // centre is taken as 0, 0.
    int cx = room ? room->Width() / 2 : 0, cy = room ? room->Height() / 2 : 0;
    VMValue box[4] = {MakeReal(cx - 100), MakeReal(cy - 100), MakeReal(cx + 100), MakeReal(cy + 100)};
    F_DrawHighscore(result, self, other, 4, box);
}
QV_BUILTIN(F_ActionHighscoreClear) { HighScore_Clear(); }

// --- particles ---------------------------------------------------------------------------------------

QV_BUILTIN(F_ActionPartsystCreate) {
    int ps = System();
    // An existing system is cleared and reused under the same id instead of being replaced.
    ParticleSystem_Clear(ps);
    ParticleSystem_SetDepth(ps, static_cast<float>(Round(argc, args, 0)));
    for (int i = 0; i < kScoreSlots; ++i) g_types[i] = g_emitters[i] = -1;
}
QV_BUILTIN(F_ActionPartsystDestroy) {
    if (g_system >= 0) ParticleSystem_Destroy(g_system);
    g_system = -1;
}
QV_BUILTIN(F_ActionPartsystClear) {
    // Does not go through System(), so clearing when there is no system does not create one. Type
    // and emitter slots keep their ids.
    if (g_system >= 0) ParticleSystem_ClearParticles(g_system);
}

QV_BUILTIN(F_ActionParttypeCreateOld) {
    int t = TypeArg(argc, args);
    if (t < 0) return;
    ParticleType_SetShape(t, Round(argc, args, 1));
    ParticleType_SetSize(t, Single(argc, args, 2), Single(argc, args, 3), 0, 0);
    ParticleType_SetColour2(t, Colour(argc, args, 4), Colour(argc, args, 5));
}
QV_BUILTIN(F_ActionParttypeCreate) {
    int t = TypeArg(argc, args);
    if (t < 0) return;
    ParticleType_SetShape(t, Round(argc, args, 1));
    ParticleType_SetSprite(t, Round(argc, args, 2), true, false, false);
    ParticleType_SetSize(t, Single(argc, args, 3), Single(argc, args, 4), Single(argc, args, 5), 0);
}
QV_BUILTIN(F_ActionParttypeColour) {
    int t = TypeArg(argc, args);
    if (t < 0) return;
    // Mode 0 chooses the colour mix; any other number chooses the two-colour form. The alpha pair
    // is set in both cases.
    if (Round(argc, args, 1) == 0)
        ParticleType_SetColourMix(t, Colour(argc, args, 2), Colour(argc, args, 3));
    else
        ParticleType_SetColour2(t, Colour(argc, args, 2), Colour(argc, args, 3));
    ParticleType_SetAlpha2(t, Single(argc, args, 4), Single(argc, args, 5));
}
QV_BUILTIN(F_ActionParttypeLife) {
    int t = TypeArg(argc, args);
    if (t >= 0) ParticleType_SetLife(t, Round(argc, args, 1), Round(argc, args, 2));
}
QV_BUILTIN(F_ActionParttypeSpeed) {
    int t = TypeArg(argc, args);
    if (t < 0) return;
    // Argument 5 is negated to become the speed change, so a positive value slows the particles:
    // 0.25 is passed as -0.25.
    ParticleType_SetSpeed(t, Single(argc, args, 1), Single(argc, args, 2), -Single(argc, args, 5), 0);
    ParticleType_SetDirection(t, Single(argc, args, 3), Single(argc, args, 4), 0, 0);
}
QV_BUILTIN(F_ActionParttypeGravity) {
    int t = TypeArg(argc, args);
    if (t >= 0) ParticleType_SetGravity(t, Single(argc, args, 1), Single(argc, args, 2));
}
QV_BUILTIN(F_ActionParttypeSecondary) {
    int stepSlot = Round(argc, args, 1), deathSlot = Round(argc, args, 3);
    // Both secondary slots are checked before TypeArg, which may create a type, so a bad slot
    // leaves the state untouched.
    if (!InSlots(stepSlot) || !InSlots(deathSlot)) return;
    int t = TypeArg(argc, args);
    if (t < 0) return;
    ParticleType_SetStep(t, Round(argc, args, 2), g_types[stepSlot]);
    ParticleType_SetDeath(t, Round(argc, args, 4), g_types[deathSlot]);
}

QV_BUILTIN(F_ActionPartemitCreate) {
    int slot = Round(argc, args, 0);
    if (!InSlots(slot)) return;
    int ps = System();
    // A filled slot keeps its emitter and only gets the new region, so repeating the action moves
    // the emitter instead of adding another.
    if (g_emitters[slot] < 0) g_emitters[slot] = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, g_emitters[slot], Single(argc, args, 2), Single(argc, args, 3), Single(argc, args, 4),
                              Single(argc, args, 5), Round(argc, args, 1), 0);
}
QV_BUILTIN(F_ActionPartemitDestroy) {
    int slot = Round(argc, args, 0);
    if (!InSlots(slot)) return;
    int ps = System();
    if (g_emitters[slot] < 0) return;
    ParticleEmitter_Destroy(ps, g_emitters[slot]);
    // Marking the slot empty makes a later burst or stream report the missing emitter instead of
    // using a destroyed id.
    g_emitters[slot] = -1;
}
QV_BUILTIN(F_ActionPartemitBurst) { EmitterAction(argc, args, ParticleEmitter_Burst); }
QV_BUILTIN(F_ActionPartemitStream) { EmitterAction(argc, args, ParticleEmitter_SetStream); }

// --- CD audio --------------------------------------------------------------------------------------------

QV_BUILTIN(F_ActionCdPlay) { CD_Play(Round(argc, args, 0), Round(argc, args, 1)); }
QV_BUILTIN(F_ActionCdStop) { CD_Stop(); }
QV_BUILTIN(F_ActionCdPause) { CD_Pause(); }
QV_BUILTIN(F_ActionCdResume) { CD_Resume(); }
QV_BUILTIN(F_ActionCdPresent) { ReturnReal(result, CD_Present() ? 1 : 0); }
QV_BUILTIN(F_ActionCdPlaying) { ReturnReal(result, CD_Playing() ? 1 : 0); }
