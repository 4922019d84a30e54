// Voices: one playing instance of a sound on one OpenAL source. Choosing a voice (reuse, growth,
// stealing by priority), the three plays, stopping with a two-tick fade, pausing, gains, pitches,
// track positions, and the per-frame tick of the whole engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct CAudioEmitter;
struct CAudioSound;

struct CAudioVoice {
    bool loop = false;
    bool active = false;
    int stopCountdown = 0;
    bool streamed = false;
    bool stopRequested = false;
    int sourceIndex = -1;
    int voiceId = 0;
    int soundId = 0;
    float priority = 0;
    float pitch = 1;
    float gain = 1;
    float fadeStep = 0;
    int fadeFrames = 0;
    uint32_t listenerMask = 1;
    CAudioEmitter* emitter = nullptr;

    // The OpenAL source of this voice, 0 when the table has none for it.
    unsigned Source() const;
};

// The voice table; record k uses source k.
extern std::vector<std::unique_ptr<CAudioVoice>> g_AudioVoices;
// The OpenAL sources.
extern std::vector<unsigned> g_AudioSources;

CAudioVoice* Audio_FindVoice(int voiceId);
CAudioVoice* Audio_FindVoiceOfSound(int soundId);
bool Audio_VoiceIsPlaying(const CAudioVoice* voice);
bool Audio_VoiceIsPaused(const CAudioVoice* voice);
CAudioVoice* Audio_AllocVoice(int soundId, float priority);
bool Audio_StartVoice(CAudioSound* sound, CAudioVoice* voice);
// A source (0: none) made to play at the listener, without distance falloff, at the gain and pitch.
void Audio_PlaceAtListener(unsigned source, float gain, float pitch);

int Audio_PlaySimpleSound(int soundId, float priority, int loop);
int Audio_PlaySoundAt(int soundId, float x, float y, float z, float refDistance, float maxDistance, float factor,
                      int loop, float priority);
int Audio_PlaySound(int emitter, int soundId, int loop, float priority);

void Audio_StopVoice(CAudioVoice* voice, bool immediate);
void Audio_ReleaseVoice(CAudioVoice* voice);
void Audio_StopSound(int id);
void Audio_StopAll(bool immediate);
void Audio_PauseSound(int id);
void Audio_ResumeSound(int id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_IsPlaying(int id);
bool Audio_IsPaused(int id);

void Audio_SoundSetGain(int id, float gain, int milliseconds);
float Audio_SoundGetGain(int id);
void Audio_SoundSetPitch(int id, float pitch);
float Audio_SoundGetPitch(int id);
double Audio_GetTrackPos(int id);
void Audio_SetTrackPos(int id, double seconds);
uint32_t Audio_SoundGetListenerMask(int voiceId);
void Audio_SoundSetListenerMask(int voiceId, uint32_t mask);

void Audio_Tick();
// Deletes every voice record (after the sources are gone or detached).
void Audio_DeleteVoices();
