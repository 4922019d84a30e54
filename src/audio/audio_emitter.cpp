/*
 * Keeps a table of emitters addressed by index and links each one to the voices it plays. Position
 * and velocity are only stored by their setters and reach the OpenAL sources in the tick's pass,
 * while falloff and pitch are also sent at once to voices already playing. A voice and its emitter
 * point at each other, so both links have to be cut before either is deleted. With the new engine
 * off, index lookups find nothing: setters do nothing and getters give fixed defaults.
 */
#include "audio/audio_emitter.h"

#include <AL/al.h>

#include "audio/audio_engine.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "foundation/console.h"

// Each record is allocated on its own, so the emitter pointers kept by voices stay valid when the
// table is resized.
std::vector<std::unique_ptr<CAudioEmitter>> g_AudioEmitters;

namespace {

constexpr int kEmitterGrowth = 8;
// The position in this list is the model number callers pass, so the order must stay: 2 selects
// AL_INVERSE_DISTANCE_CLAMPED, and 7 is already out of range.
constexpr ALenum kModels[] = {AL_NONE,
                              AL_INVERSE_DISTANCE,
                              AL_INVERSE_DISTANCE_CLAMPED,
                              AL_LINEAR_DISTANCE,
                              AL_LINEAR_DISTANCE_CLAMPED,
                              AL_EXPONENT_DISTANCE,
                              AL_EXPONENT_DISTANCE_CLAMPED};

// The record of an emitter index when the slot holds one and the engine is this one.
CAudioEmitter* Emitter(int index) { return g_Audio.newEngine ? Audio_GetEmitter(index) : nullptr; }

void LogPendingError() {
    if (Audio_TakeError()) g_MainConsole->Output("Error updating emitter\n");
}

} // namespace

// The assignment also empties the voice list and clears the active flag, so a caller that claims
// the slot sets the flag afterwards. The mask comes from the engine's current default, not from
// the struct's initial 1.
void CAudioEmitter::Reset() {
    *this = CAudioEmitter{};
    listenerMask = g_Audio.defaultListenerMask;
}

// The voice takes a copy of the emitter's mask as it joins. Slots that are null or hold an
// inactive voice are reused first, so the list grows only when every slot is active.
void CAudioEmitter::AddVoice(CAudioVoice* voice) {
    voice->emitter = this;
    voice->listenerMask = listenerMask;
    for (CAudioVoice*& slot : voices) {
        if (!slot || !slot->active) {
            slot = voice;
            return;
        }
    }
    voices.push_back(voice);
}

int CAudioEmitter::RemoveVoice(CAudioVoice* voice) {
    for (size_t i = 0; i < voices.size(); ++i) {
        if (voices[i] == voice) {
            voices[i] = nullptr;
            voice->emitter = nullptr;
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(voices.size());
}

CAudioEmitter* Audio_GetEmitter(int index) {
    if (index < 0 || index >= static_cast<int>(g_AudioEmitters.size())) return nullptr;
    return g_AudioEmitters[index].get();
}

void Audio_SetFalloffModel(int model) {
    if (g_Audio.off || !g_Audio.newEngine) return;
    if (model < 0 || model >= static_cast<int>(std::size(kModels))) {
        g_MainConsole->Output("Attempting to set audio falloff to unknown model\n");
        return;
    }
    alDistanceModel(kModels[model]);
}

int Audio_EmitterCreate() {
    if (!g_Audio.newEngine) return -1;
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i) {
        auto& slot = g_AudioEmitters[i];
        if (!slot) {
            slot = std::make_unique<CAudioEmitter>();
            slot->Reset();
        }
        if (!slot->active) {
            slot->active = true;
            return static_cast<int>(i);
        }
    }
    // With every slot taken the first new one is used: a full table of 8 grows to 16 and returns
    // index 8, leaving 9 to 15 null until they are claimed above.
    size_t first = g_AudioEmitters.size();
    g_AudioEmitters.resize(first + kEmitterGrowth);
    g_AudioEmitters[first] = std::make_unique<CAudioEmitter>();
    g_AudioEmitters[first]->Reset();
    g_AudioEmitters[first]->active = true;
    return static_cast<int>(first);
}

void Audio_EmitterFree(int index) {
    CAudioEmitter* e = Emitter(index);
    if (!e) return;
    for (CAudioVoice* v : e->voices)
        if (v && v->active && v->stopCountdown == 0 && v->Source()) Audio_StopSound(v->voiceId);
    // The record stays in the table for Audio_EmitterCreate to claim again; until then
    // Audio_UpdateEmitters passes over it.
    e->active = false;
}

bool Audio_EmitterExists(int index) {
    if (g_Audio.off) return false;
    CAudioEmitter* e = Emitter(index);
    return e && e->active;
}

void Audio_EmitterSetPosition(int index, float x, float y, float z) {
    if (CAudioEmitter* e = Emitter(index)) e->x = x, e->y = y, e->z = z;
}

void Audio_EmitterSetVelocity(int index, float x, float y, float z) {
    if (CAudioEmitter* e = Emitter(index)) e->vx = x, e->vy = y, e->vz = z;
}

void Audio_EmitterGetPosition(int index, float out[3]) {
    CAudioEmitter* e = Emitter(index);
    out[0] = e ? e->x : 0, out[1] = e ? e->y : 0, out[2] = e ? e->z : 0;
}

void Audio_EmitterGetVelocity(int index, float out[3]) {
    CAudioEmitter* e = Emitter(index);
    out[0] = e ? e->vx : 0, out[1] = e ? e->vy : 0, out[2] = e ? e->vz : 0;
}

void Audio_EmitterSetFalloff(int index, float ref, float max, float factor) {
    CAudioEmitter* e = Emitter(index);
    if (!e) return;
    e->falloffRef = ref;
    e->falloffMax = max;
    e->falloffFactor = factor;
    if (g_Audio.off) return;
    for (CAudioVoice* v : e->voices) {
        if (!Audio_VoiceIsPlaying(v)) continue;
        alSourcef(v->Source(), AL_MAX_DISTANCE, max);
        alSourcef(v->Source(), AL_REFERENCE_DISTANCE, ref);
        alSourcef(v->Source(), AL_ROLLOFF_FACTOR, factor);
    }
    LogPendingError();
}

void Audio_EmitterSetGain(int index, float gain) {
    CAudioEmitter* e = Emitter(index);
    if (e && gain >= 0) e->gain = gain;
}

float Audio_EmitterGetGain(int index) {
    if (g_Audio.off) return 0;
    CAudioEmitter* e = Emitter(index);
    return e ? e->gain : 0.0f;
}

void Audio_EmitterSetPitch(int index, float pitch) {
    CAudioEmitter* e = Emitter(index);
    if (!e || pitch < 0) return;
    e->pitch = pitch;
    if (g_Audio.off) return;
    for (CAudioVoice* v : e->voices) {
        if (!v || !v->active || v->stopCountdown != 0 || !v->Source()) continue;
        // The emitter's pitch multiplies the sound's own: 1.5 on a sound of pitch 0.5 plays at
        // 0.75.
        if (CAudioSound* s = Audio_GetSound(v->soundId)) alSourcef(v->Source(), AL_PITCH, pitch * s->pitch);
    }
}

float Audio_EmitterGetPitch(int index) {
    CAudioEmitter* e = Emitter(index);
    // A missing emitter reads as 1, which changes nothing when multiplied in, whereas the gain
    // getter gives 0.
    return e ? e->pitch : 1.0f;
}

uint32_t Audio_EmitterGetListenerMask(int index) {
    CAudioEmitter* e = Emitter(index);
    return e ? e->listenerMask : 1;
}

void Audio_EmitterSetListenerMask(int index, uint32_t mask) {
    // Voices already attached keep the mask they copied in AddVoice.
    if (CAudioEmitter* e = Emitter(index)) e->listenerMask = mask;
}

void Audio_UpdateEmitters() {
    for (auto& e : g_AudioEmitters) {
        if (!e || !e->active) continue;
        for (CAudioVoice*& slot : e->voices) {
            CAudioVoice* v = slot;
            if (!v) continue;
            // A streamed voice follows as long as it is active, even when its source is not
            // reported as playing.
            bool follows = v->active && (v->streamed || Audio_VoiceIsPlaying(v));
            if (follows) {
                alSource3f(v->Source(), AL_POSITION, e->x, e->y, e->z);
                alSource3f(v->Source(), AL_VELOCITY, e->vx, e->vy, e->vz);
                LogPendingError();
                continue;
            }
            // A finished voice has its flags cleared and both links cut, which leaves a null slot
            // for AddVoice to fill.
            v->active = false;
            v->stopCountdown = 0;
            v->stopRequested = false;
            v->emitter = nullptr;
            slot = nullptr;
        }
    }
}

void Audio_ClearEmitterVoices() {
    for (auto& e : g_AudioEmitters)
        if (e) e->voices.clear();
}

void Audio_DetachAllVoices() {
    // RemoveVoice nulls the slot and does not erase it, so the list can be walked while it is
    // being emptied.
    for (auto& e : g_AudioEmitters)
        if (e)
            for (CAudioVoice* v : e->voices)
                if (v) e->RemoveVoice(v);
}

// Voices must be detached or deleted first, since their emitter pointers would be left dangling.
void Audio_DeleteEmitters() { g_AudioEmitters.clear(); }
