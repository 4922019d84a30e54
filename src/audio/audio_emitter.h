// Emitters: points in the game world that play voices and carry falloff settings, and the choice of
// OpenAL's distance model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct CAudioVoice;

struct CAudioEmitter {
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    bool active = false;
    float falloffRef = 100;
    float falloffMax = 100000;
    float falloffFactor = 1;
    float gain = 1;
    float pitch = 1;
    uint32_t listenerMask = 1;
    std::vector<CAudioVoice*> voices; // empty slots are null

    void Reset();
    void AddVoice(CAudioVoice* voice);
    // The slot that held the voice, or the list length when it was not there.
    int RemoveVoice(CAudioVoice* voice);
};

// Slots grow 8 at a time and are never deleted while the engine runs.
extern std::vector<std::unique_ptr<CAudioEmitter>> g_AudioEmitters;
CAudioEmitter* Audio_GetEmitter(int index); // null outside the table or for an empty slot

void Audio_SetFalloffModel(int model);
int Audio_EmitterCreate();
void Audio_EmitterFree(int emitter);
bool Audio_EmitterExists(int emitter);
void Audio_EmitterSetPosition(int emitter, float x, float y, float z);
void Audio_EmitterSetVelocity(int emitter, float x, float y, float z);
void Audio_EmitterGetPosition(int emitter, float out[3]);
void Audio_EmitterGetVelocity(int emitter, float out[3]);
void Audio_EmitterSetFalloff(int emitter, float ref, float max, float factor);
void Audio_EmitterSetGain(int emitter, float gain);
float Audio_EmitterGetGain(int emitter);
void Audio_EmitterSetPitch(int emitter, float pitch);
float Audio_EmitterGetPitch(int emitter);
uint32_t Audio_EmitterGetListenerMask(int emitter);
void Audio_EmitterSetListenerMask(int emitter, uint32_t mask);

// The tick's pass: voices follow their emitters; finished ones are detached.
void Audio_UpdateEmitters();
// Every emitter's voice list emptied, the voices left as they are.
void Audio_ClearEmitterVoices();
// Every voice detached from its emitter.
void Audio_DetachAllVoices();
// The whole table deleted (process start).
void Audio_DeleteEmitters();
