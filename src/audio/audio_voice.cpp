/*
 * Plays sounds through a pool of voices, each tied to one OpenAL source by sourceIndex. A play
 * checks the sound and its group, gets a voice from Audio_AllocVoice, gives it a fresh voice id,
 * sets up its source and passes it to Audio_StartVoice, which plays the source itself or hands the
 * voice to the Ogg streamer. Most other calls take either a voice id or a sound id. Audio_Tick
 * advances fades, completes delayed stops and runs the streams, emitters, recorders and queues.
 * Voices stay in the pool after they end and are used again.
 */
#include "audio/audio_voice.h"

#include <AL/al.h>

#include <algorithm>
#include <cmath>

#include "audio/audio_emitter.h"
#include "audio/audio_engine.h"
#include "audio/audio_sound.h"
#include "audio/audio_streams.h"
#include "foundation/console.h"

std::vector<std::unique_ptr<CAudioVoice>> g_AudioVoices;
std::vector<unsigned> g_AudioSources;

namespace {

// Far below normal priorities, so a voice already on its way out is the first choice when a victim
// is needed.
constexpr float kStoppingPriority = -1e9f;
constexpr float kMinPitch = 0.0039f;
constexpr float kMaxPitch = 256.0f;

bool On() { return !g_Audio.off && g_Audio.newEngine; }

// A voice without a source reads as AL_INITIAL, which the rest of the code treats as not playing.
ALint SourceState(const CAudioVoice* v) {
    ALint state = AL_INITIAL;
    if (unsigned s = v->Source()) alGetSourcei(s, AL_SOURCE_STATE, &state);
    return state;
}

// A sound that no longer exists counts as gain 1, which leaves the voice's own gain as it is.
float SoundGain(int soundId) {
    CAudioSound* s = Audio_GetSound(soundId);
    return s ? s->gain : 1.0f;
}

// The source gets the product of three gains: voice 0.5, sound 0.8 and emitter 0.5 give 0.2. A
// stopping voice is left out, as this would make it audible again.
void UpdateVoiceGain(CAudioVoice* v) {
    if (!v->active || v->stopCountdown != 0 || !v->Source()) return;
    float emitterGain = v->emitter ? v->emitter->gain : 1.0f;
    alSourcef(v->Source(), AL_GAIN, v->gain * SoundGain(v->soundId) * emitterGain);
}

void UpdateSoundGain(int soundId) {
    for (auto& v : g_AudioVoices)
        if (v->soundId == soundId) UpdateVoiceGain(v.get());
}

// A fade's step and length, or the value at once for time 0 (nothing when it is already there).
void SetGain(float* gain, float* step, int* frames, float target, int milliseconds, bool* changed) {
    *changed = false;
    if (milliseconds <= 0) {
        // With frames left the call still counts as a change even at the target value, because the
        // running fade has to end.
        if (*gain == target && *frames == 0) return;
        *gain = target;
        *frames = 0;
        *changed = true;
        return;
    }
    // From gain 1 to 0.4 over 30 frames the step is -0.02. changed stays false, since Audio_Tick
    // writes the gains of active voices to their sources and so carries the fade.
    int n = Audio_FadeFrames(milliseconds);
    *step = (target - *gain) / static_cast<float>(n);
    *frames = n;
}

// Adds one step per tick until the frames run out. The clamp keeps each faded value within 0 to 1.
void RunFade(float* gain, float step, int* frames) {
    if (*frames <= 0) return;
    *gain = std::clamp(*gain + step, 0.0f, 1.0f);
    --*frames;
}

// Applies op to the voice of a voice id, or to every voice of a sound id.
template <typename Op> void ForVoices(int id, Op op) {
    // A voice id reaches only a live voice that is not stopping. A sound id also reaches idle and
    // stopping voices, so op has to check for those itself.
    if (id >= kVoiceBase) {
        if (CAudioVoice* v = Audio_FindVoice(id)) op(v);
        return;
    }
    for (auto& v : g_AudioVoices)
        if (v->soundId == id) op(v.get());
}

// The common checks of the three plays; the sound or null with the result to return.
CAudioSound* SoundToPlay(int soundId, int missingGroupResult, int* result) {
    CAudioSound* sound = Audio_GetSound(soundId);
    if (!sound) {
        g_MainConsole->Output("Error: no sound exists for soundid %d\n", soundId);
        *result = 0;
        return nullptr;
    }
    // The answer for an unloaded group is the caller's choice: Audio_PlaySimpleSound passes -1,
    // the two positional plays pass 0.
    if (!AudioGroup_IsLoaded(sound->group)) {
        g_MainConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId), sound->group);
        *result = missingGroupResult;
        return nullptr;
    }
    return sound;
}

// Clears what the voice's last use left behind: a delayed stop leaves the gain at 0, and an
// unfinished fade would carry on into the new sound.
void NewPlay(CAudioVoice* v, int voiceId, int soundId, float priority, int loop) {
    v->voiceId = voiceId;
    v->soundId = soundId;
    v->priority = priority;
    v->loop = loop > 0;
    v->gain = 1;
    v->fadeFrames = 0;
    v->fadeStep = 0;
}

} // namespace

void Audio_PlaceAtListener(unsigned s, float gain, float pitch) {
    if (!s) return;
    alSourcef(s, AL_MAX_DISTANCE, kDefaultMaxDistance);
    alSourcef(s, AL_GAIN, gain);
    alSourcef(s, AL_PITCH, pitch);
    // Relative to the listener at offset zero, the sound moves with the listener. A reused source
    // may still hold the world position of an earlier play, so position and velocity are both
    // reset.
    alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(s, AL_POSITION, 0, 0, 0);
    alSource3f(s, AL_VELOCITY, 0, 0, 0);
}

// Returns 0 for an index outside the table. OpenAL gives no source that name, so callers test for
// 0 before using it.
unsigned CAudioVoice::Source() const {
    return sourceIndex >= 0 && sourceIndex < static_cast<int>(g_AudioSources.size()) ? g_AudioSources[sourceIndex]
                                                                                     : 0;
}

// A stopping voice is not found, so its id stops answering as soon as the stop is asked, although
// the source runs on for a moment.
CAudioVoice* Audio_FindVoice(int voiceId) {
    for (auto& v : g_AudioVoices)
        if (v->active && v->stopCountdown == 0 && v->voiceId == voiceId) return v.get();
    return nullptr;
}

// Unlike Audio_FindVoice this accepts an inactive voice. Audio_AllocVoice relies on that to give a
// queue the voice it already has, playing or not.
CAudioVoice* Audio_FindVoiceOfSound(int soundId) {
    for (auto& v : g_AudioVoices)
        if (v->stopCountdown == 0 && v->soundId == soundId) return v.get();
    return nullptr;
}

bool Audio_VoiceIsPlaying(const CAudioVoice* voice) {
    if (!voice || !voice->active) return false;
    // A stream's source can run out of buffers and stop while more data is to come, so its state
    // does not decide; the active flag does.
    if (voice->streamed) return true;
    ALint state = SourceState(voice);
    return state == AL_PLAYING || state == AL_PAUSED;
}

bool Audio_VoiceIsPaused(const CAudioVoice* voice) {
    return voice && voice->active && SourceState(voice) == AL_PAUSED;
}

// Tries in turn a queue's own voice, an idle voice, a new voice while the pool is below
// voiceLimit, and last a voice of lower priority. Returns null when none of these can be had.
CAudioVoice* Audio_AllocVoice(int soundId, float priority) {
    if (g_Audio.off) return nullptr;
    if (Audio_IsQueueId(soundId))
        if (CAudioVoice* v = Audio_FindVoiceOfSound(soundId)) return v;
    CAudioSound* wanted = Audio_GetSound(soundId);
    bool wantsStream = wanted && wanted->StreamedOrCompressed();
    for (auto& v : g_AudioVoices) {
        if (Audio_IsQueueId(v->soundId)) {
            ALint queued = 0;
            if (v->Source()) alGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
            // A queue's voice that still holds buffers is not idle, even if it is inactive or its
            // source has stopped.
            if (queued > 0) continue;
        }
        if (!v->active) return v.get();
        if (!v->streamed) {
            ALint state = SourceState(v.get());
            if (state == AL_STOPPED || state == AL_INITIAL) {
                // The sound ended by itself and nothing has cleaned up yet; releasing takes the
                // voice off its emitter and detaches the old buffer.
                Audio_ReleaseVoice(v.get());
                return v.get();
            }
        } else if (v->stopRequested && wantsStream) {
            // A streamed voice asked to stop is handed over only to another streamed or compressed
            // sound; a plain one has to look further.
            if (v->emitter) v->emitter->RemoveVoice(v.get());
            return v.get();
        }
    }
    if (static_cast<int>(g_AudioVoices.size()) < g_Audio.voiceLimit) {
        auto v = std::make_unique<CAudioVoice>();
        // Taken before the voice is added, so the index equals its place in the pool: the sixth
        // voice uses g_AudioSources[5].
        v->sourceIndex = static_cast<int>(g_AudioVoices.size());
        v->listenerMask = g_Audio.defaultListenerMask;
        g_AudioVoices.push_back(std::move(v));
        return g_AudioVoices.back().get();
    }
    CAudioVoice* victim = nullptr;
    for (auto& v : g_AudioVoices) {
        if (v->streamed && !wantsStream) continue;
        // Only a strictly lower priority gives way, the lowest first: with voices at 5 and 3, a
        // request at 4 takes the 3, while a request at 3 gets nothing.
        if (v->priority < priority && (!victim || v->priority < victim->priority)) victim = v.get();
    }
    if (victim) Audio_StopVoice(victim, true);
    return victim;
}

bool Audio_StartVoice(CAudioSound* sound, CAudioVoice* voice) {
    if (g_Audio.off || !sound || !voice) return false;
    unsigned source = voice->Source();
    if (sound->isQueue) {
        // A queue's buffers are already on the source, so there is nothing to attach.
        alSourcePlay(source);
    } else if (!sound->StreamedOrCompressed()) {
        if (sound->alBuffer < 1) return false;
        alSourcei(source, AL_BUFFER, sound->alBuffer);
        if (Audio_TakeError()) g_MainConsole->Output("Error setting sample buffer\n");
        alSourcei(source, AL_LOOPING, voice->loop ? AL_TRUE : AL_FALSE);
        if (sound->startOffset > 0) {
            // The offset refers to the attached buffer, so it is set after AL_BUFFER, and before
            // the play so that the sound starts there.
            alSourcef(source, AL_SEC_OFFSET, sound->startOffset);
            Audio_CheckError("set track position offset failed");
        }
        alSourcePlay(source);
    } else {
        if (sound->streamed && sound->resolvedPath.empty()) Audio_ResolveSoundFile(sound);
        // The streamer knows the voice by its source index, not by the OpenAL source itself.
        if (!g_OggAudio.PlaySound(voice->sourceIndex, sound, voice->loop, sound->startOffset)) return false;
    }
    voice->stopRequested = false;
    voice->streamed = sound->StreamedOrCompressed();
    voice->active = true;
    return true;
}

int Audio_PlaySimpleSound(int soundId, float priority, int loop) {
    if (!On()) return -1;
    int result = 0;
    CAudioSound* sound = SoundToPlay(soundId, -1, &result);
    if (!sound) return result;
    CAudioVoice* v = Audio_AllocVoice(soundId, priority);
    if (!v) return -1;
    // A queue always gets its own voice back, so this is the queue already playing. Refusing here
    // keeps its current voice id valid.
    if (Audio_IsQueueId(soundId) && SourceState(v) == AL_PLAYING) return -1;
    // Takes any older error away, so that one found after the start belongs to this play.
    if (int e = Audio_TakeError()) g_MainConsole->Output("Error before playing sample %d\n", e);
    // A fresh id for each play means an id kept from the voice's earlier sound no longer finds it.
    int voiceId = Audio_NextVoiceId();
    if (voiceId < 0) return -1;
    NewPlay(v, voiceId, soundId, priority, loop);
    v->listenerMask = g_Audio.defaultListenerMask;
    Audio_PlaceAtListener(v->Source(), sound->gain, sound->pitch);
    Audio_StartVoice(sound, v);
    if (int e = Audio_TakeError()) g_MainConsole->Output("Error playing simple sound %d\n", e);
    return v->voiceId;
}

int Audio_PlaySoundAt(int soundId, float x, float y, float z, float refDistance, float maxDistance, float factor,
                      int loop, float priority) {
    if (!On()) return -1;
    int result = 0;
    CAudioSound* sound = SoundToPlay(soundId, 0, &result);
    if (!sound) return result;
    CAudioVoice* v = Audio_AllocVoice(soundId, priority);
    if (!v) return -1;
    int voiceId = Audio_NextVoiceId();
    if (voiceId < 0) return -1;
    NewPlay(v, voiceId, soundId, priority, loop);
    if (Audio_TakeError()) g_MainConsole->Output("Error prior to playing sample\n");
    if (unsigned s = v->Source()) {
        // A source last used by Audio_PlaySimpleSound is still relative to the listener, and x, y,
        // z would then count as offsets from it.
        alSourcei(s, AL_SOURCE_RELATIVE, AL_FALSE);
        alSourcef(s, AL_GAIN, sound->gain);
        alSourcef(s, AL_PITCH, sound->pitch);
        if (Audio_TakeError()) g_MainConsole->Output("Error setting sample buffer\n");
        alSourcef(s, AL_MAX_DISTANCE, maxDistance);
        if (Audio_TakeError()) g_MainConsole->Output("Error playing sample\n");
        alSourcef(s, AL_REFERENCE_DISTANCE, refDistance);
        alSourcef(s, AL_ROLLOFF_FACTOR, factor);
        alSource3f(s, AL_POSITION, x, y, z);
        alSource3f(s, AL_VELOCITY, 0, 0, 0);
        if (Audio_TakeError()) g_MainConsole->Output("Error updating sample position\n");
    }
    Audio_StartVoice(sound, v);
    return v->voiceId;
}

int Audio_PlaySound(int emitterIndex, int soundId, int loop, float priority) {
    if (!On()) return -1;
    if (int e = Audio_TakeError()) g_MainConsole->Output("Error prior to playing sample 2 %d\n", e);
    if (emitterIndex < 0 || emitterIndex >= static_cast<int>(g_AudioEmitters.size())) return -1;
    CAudioEmitter* emitter = g_AudioEmitters[emitterIndex].get();
    if (!emitter || !emitter->active) {
        g_MainConsole->Output("Audio_PlaySound Attempting to play sound on inactive emitter %d\n", emitterIndex);
        return -1;
    }
    int result = 0;
    CAudioSound* sound = SoundToPlay(soundId, 0, &result);
    if (!sound) return result;
    CAudioVoice* v = Audio_AllocVoice(soundId, priority);
    if (!v) return -1;
    int voiceId = Audio_NextVoiceId();
    if (voiceId < 0) return -1;
    NewPlay(v, voiceId, soundId, priority, loop);
    // Joins the voice to its emitter, whose gain and pitch then count in the voice's later
    // updates.
    emitter->AddVoice(v);
    if (int e = Audio_TakeError()) g_MainConsole->Output("Error prior to playing sample %d\n", e);
    if (unsigned s = v->Source()) {
        alSourcei(s, AL_SOURCE_RELATIVE, AL_FALSE);
        alSourcef(s, AL_MAX_DISTANCE, emitter->falloffMax);
        // The voice's own gain is left out because NewPlay has just set it to 1: emitter 0.5 and
        // sound 0.8 give 0.4.
        alSourcef(s, AL_GAIN, emitter->gain * sound->gain);
        alSourcef(s, AL_PITCH, emitter->pitch * sound->pitch);
        alSourcef(s, AL_REFERENCE_DISTANCE, emitter->falloffRef);
        alSourcef(s, AL_ROLLOFF_FACTOR, emitter->falloffFactor);
        alSource3f(s, AL_POSITION, emitter->x, emitter->y, emitter->z);
        alSource3f(s, AL_VELOCITY, emitter->vx, emitter->vy, emitter->vz);
    }
    Audio_StartVoice(sound, v);
    if (int e = Audio_TakeError()) g_MainConsole->Output("Error playing sample %d\n", e);
    return v->voiceId;
}

void Audio_StopVoice(CAudioVoice* v, bool immediate) {
    if (g_Audio.off || !v) return;
    // An inactive queue voice goes on, as its source may still hold buffers to give back.
    if (!v->active && !Audio_IsQueueId(v->soundId)) return;
    if (immediate) {
        v->stopRequested = true;
        if (v->streamed) {
            v->stopCountdown = 0;
            // A stream is only asked to stop; the voice is not released here, and stopRequested
            // marks it until then.
            g_OggAudio.Stop(v->sourceIndex);
        } else {
            if (unsigned s = v->Source()) alSourceStop(s);
            if (int e = Audio_TakeError())
                g_MainConsole->Output("Error stopping sound %d error code %d\n", v->soundId, e);
            // Comes after alSourceStop, because OpenAL does not let a playing source change its
            // buffer.
            Audio_ReleaseVoice(v);
        }
        return;
    }
    if (v->stopCountdown != 0) return;
    // A delayed stop silences the source now and leaves the real stop to Audio_Tick. The countdown
    // goes from 1 to 2 on the next tick and to 3 on the one after, which stops the voice, so the
    // source is cut while already silent.
    v->gain = 0;
    v->stopCountdown = 1;
    v->priority = kStoppingPriority;
    if (unsigned s = v->Source()) alSourcef(s, AL_GAIN, 0);
}

// Makes the voice idle again; the source must not be playing or paused. The voice keeps its place
// in the pool and its sourceIndex.
void Audio_ReleaseVoice(CAudioVoice* v) {
    v->active = false;
    v->stopCountdown = 0;
    v->stopRequested = false;
    if (v->emitter) v->emitter->RemoveVoice(v);
    v->emitter = nullptr;
    // Has to come before the detach: setting buffer 0 empties the source's queue, and the played
    // buffers could then no longer be taken back.
    Audio_ReportQueueBuffers(v, v->soundId, true);
    if (unsigned s = v->Source()) alSourcei(s, AL_BUFFER, 0);
}

void Audio_StopSound(int id) {
    ForVoices(id, [](CAudioVoice* v) { Audio_StopVoice(v, false); });
}

void Audio_StopAll(bool immediate) {
    for (auto& v : g_AudioVoices) Audio_StopVoice(v.get(), immediate);
}

namespace {

// Pausing and resuming mirror each other: the stream's own call, or the source between its playing
// and paused states.
void PauseOrResume(CAudioVoice* v, bool pause) {
    if (g_Audio.off || !v || !v->active || !Audio_GetSound(v->soundId)) return;
    if (v->streamed) {
        pause ? g_OggAudio.Pause(v->sourceIndex) : g_OggAudio.Resume(v->sourceIndex);
    } else if (SourceState(v) == (pause ? AL_PLAYING : AL_PAUSED)) {
        // alSourcePlay on a source already playing starts it from the beginning, so resuming acts
        // only on a paused one.
        pause ? alSourcePause(v->Source()) : alSourcePlay(v->Source());
        if (int e = Audio_TakeError())
            g_MainConsole->Output(pause ? "Error pausing sound %d error code %d\n"
                                        : "Error resuming sound %d error code %d\n",
                                  v->soundId, e);
    }
}

void PauseVoice(CAudioVoice* v) { PauseOrResume(v, true); }
void ResumeVoice(CAudioVoice* v) { PauseOrResume(v, false); }

// A voice id asks its voice; a sound id is true when any voice of the sound answers true.
bool AnyVoice(int id, bool (*ask)(const CAudioVoice*)) {
    if (!On()) return false;
    // The voice may be null here; both questions answer false for that.
    if (id >= kVoiceBase) return ask(Audio_FindVoice(id));
    for (auto& v : g_AudioVoices)
        if (v->soundId == id && ask(v.get())) return true;
    return false;
}

} // namespace

// A sound id pauses every active voice of that sound that is not already paused; a voice id pauses
// just the one.
void Audio_PauseSound(int id) { ForVoices(id, PauseVoice); }
void Audio_ResumeSound(int id) { ForVoices(id, ResumeVoice); }

void Audio_PauseAll() {
    for (auto& v : g_AudioVoices) PauseVoice(v.get());
}

void Audio_ResumeAll() {
    for (auto& v : g_AudioVoices) ResumeVoice(v.get());
}

bool Audio_IsPlaying(int id) { return AnyVoice(id, Audio_VoiceIsPlaying); }
bool Audio_IsPaused(int id) { return AnyVoice(id, Audio_VoiceIsPaused); }

void Audio_SoundSetGain(int id, float gain, int milliseconds) {
    if (!On()) return;
    bool changed = false;
    if (id >= kVoiceBase) {
        if (CAudioVoice* v = Audio_FindVoice(id)) {
            // A voice's gain is its own factor on top of the sound's, so other voices of the same
            // sound do not change.
            SetGain(&v->gain, &v->fadeStep, &v->fadeFrames, gain, milliseconds, &changed);
            if (changed) UpdateVoiceGain(v);
        }
        return;
    }
    CAudioSound* s = Audio_GetSound(id);
    if (!s) return;
    SetGain(&s->gain, &s->fadeStep, &s->fadeFrames, gain, milliseconds, &changed);
    // The sound's gain is part of each of its voices' products, so a change at once is passed on
    // to all of them. A fade reaches them through the tick.
    if (changed) UpdateSoundGain(id);
}

namespace {

// A voice's own value for a voice id, the sound's for a sound id, else the neutral value.
float VoiceOrSound(int id, float CAudioVoice::*voiceField, float CAudioSound::*soundField, float none) {
    if (!g_Audio.newEngine) return none;
    if (id >= kVoiceBase) {
        CAudioVoice* v = Audio_FindVoice(id);
        return v ? v->*voiceField : none;
    }
    CAudioSound* s = Audio_GetSound(id);
    return s ? s->*soundField : none;
}

} // namespace

// A voice id that is stopping or unknown reads as 0; the pitch query below gives 1 instead.
float Audio_SoundGetGain(int id) { return VoiceOrSound(id, &CAudioVoice::gain, &CAudioSound::gain, 0); }

void Audio_SoundSetPitch(int id, float pitch) {
    if (!On()) return;
    // Keeps the pitch above zero and within about eight octaves either way, as 256 is 2 to the
    // eighth. An emitter's factor is applied after this clamp.
    pitch = std::clamp(pitch, kMinPitch, kMaxPitch);
    if (id >= kVoiceBase) {
        if (CAudioVoice* v = Audio_FindVoice(id)) {
            v->pitch = pitch;
            if (unsigned s = v->Source()) alSourcef(s, AL_PITCH, pitch);
        }
        return;
    }
    // Stored for later plays first, then given to the voices already playing: a pitch of 1.5 on an
    // emitter with pitch 2 reaches the source as 3.
    if (CAudioSound* s = Audio_GetSound(id)) s->pitch = pitch;
    for (auto& v : g_AudioVoices) {
        if (v->soundId != id || !v->active || v->stopCountdown != 0 || !v->Source()) continue;
        alSourcef(v->Source(), AL_PITCH, pitch * (v->emitter ? v->emitter->pitch : 1.0f));
    }
}

float Audio_SoundGetPitch(int id) { return VoiceOrSound(id, &CAudioVoice::pitch, &CAudioSound::pitch, 1); }

double Audio_GetTrackPos(int id) {
    if (!On()) return 0;
    CAudioVoice* v = nullptr;
    if (id >= kVoiceBase) {
        v = Audio_FindVoice(id);
    } else if (Audio_IsQueueId(id)) {
        v = Audio_FindVoiceOfSound(id);
    } else {
        CAudioSound* s = id >= 0 ? Audio_GetSound(id) : nullptr;
        // For an asset or buffer sound this is the position its next play starts from, not where a
        // playing voice is.
        return s ? s->startOffset : 0;
    }
    if (!v) return 0;
    CAudioSound* sound = Audio_GetSound(v->soundId);
    if (!sound) return 0;
    if (!v->streamed) {
        ALfloat seconds = 0;
        if (unsigned s = v->Source()) alGetSourcef(s, AL_SEC_OFFSET, &seconds);
        return seconds;
    }
    if (v->stopRequested) return 0;
    ALint offset = 0;
    if (unsigned s = v->Source()) alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    Audio_CheckError("Audio_GetTrackPos");
    // The rate is needed to turn samples into seconds and may not have been read yet.
    if (sound->sampleRate < 1) Audio_ReadOggInfo(sound);
    int buffersPlayed = 0;
    double seekBase = 0;
    if (!g_OggAudio.GetChannel(v->sourceIndex, &buffersPlayed, &seekBase) || sound->sampleRate < 1) return 0;
    // Samples per channel in one 32768-byte stream buffer of 16-bit data: 16384 for mono, 8192 for
    // stereo.
    int perBuffer = 32768 / (std::max(1, sound->channels) * 2);
    // The source counts only within the buffers it still holds, so those already played are added.
    // Stereo at 44100 Hz with 10 played and offset 2000 gives (81920 + 2000) / 44100, about 1.9 s,
    // plus the point last sought to.
    double position = double(int64_t(perBuffer) * buffersPlayed + offset) / sound->sampleRate + seekBase;
    // With a length of 10 s, a position of 12.5 reads as 2.5 on a looping voice and as 10 on one
    // that plays once.
    if (sound->length > 0 && position > sound->length)
        position = v->loop ? std::fmod(position, double(sound->length)) : sound->length;
    return position;
}

void Audio_SetTrackPos(int id, double seconds) {
    if (!On()) return;
    seconds = std::max(0.0, seconds);
    if (Audio_IsQueueId(id)) {
        g_MainConsole->Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    if (id >= 0 && id < kVoiceBase) {
        CAudioSound* s = Audio_GetSound(id);
        // Sets where later plays start; voices already playing do not move. An unknown length is
        // -1, so nothing is stored then.
        if (s && seconds < Audio_SoundLength(id)) s->startOffset = static_cast<float>(seconds);
        return;
    }
    CAudioVoice* v = Audio_FindVoice(id);
    if (!v) return;
    if (v->streamed) {
        // The source holds only part of a stream, so the streamer has to move the position.
        g_OggAudio.Seek(v->sourceIndex, seconds);
    } else if (Audio_VoiceIsPlaying(v)) {
        alSourcef(v->Source(), AL_SEC_OFFSET, static_cast<float>(seconds));
        Audio_CheckError("Set track position failed");
    }
}

uint32_t Audio_SoundGetListenerMask(int voiceId) {
    if (!On()) return 1;
    CAudioVoice* v = Audio_FindVoice(voiceId);
    return v ? v->listenerMask : 1;
}

void Audio_SoundSetListenerMask(int voiceId, uint32_t mask) {
    if (!On()) return;
    if (CAudioVoice* v = Audio_FindVoice(voiceId)) v->listenerMask = mask;
}

void Audio_Tick() {
    if (!g_Audio.newEngine) return;
    AudioGroup_Tick();
    if (CAudioListener* l = Audio_Listener()) l->Apply();
    Audio_CheckError("Audio_Tick Start");
    // The pointers are gathered anew each tick because the pool may have grown since the last one.
    std::vector<CAudioVoice*> voices;
    for (auto& v : g_AudioVoices) voices.push_back(v.get());
    g_OggAudio.Update(voices);

    // Sound fades run before the voice loop, so this tick's sound gain is already in the products
    // written there.
    for (auto* table : {&g_AudioSounds, &g_BufferSounds, &g_QueueSounds})
        for (auto& s : *table)
            if (s) RunFade(&s->gain, s->fadeStep, &s->fadeFrames);

    for (auto& vp : g_AudioVoices) {
        CAudioVoice* v = vp.get();
        if (!v->active) continue;
        if (v->stopCountdown != 0) {
            // Counting starts at 1, so the second tick after the stop was asked gets here.
            if (++v->stopCountdown > 2) Audio_StopVoice(v, true);
            // Skips the gain update, which would otherwise bring a stopping voice's fade back to
            // life.
            continue;
        }
        RunFade(&v->gain, v->fadeStep, &v->fadeFrames);
        if (unsigned s = v->Source()) {
            float emitterGain = v->emitter ? v->emitter->gain : 1.0f;
            alSourcef(s, AL_GAIN, v->gain * SoundGain(v->soundId) * emitterGain);
        }
    }
    Audio_UpdateEmitters();
    Audio_TickRecorders();
    Audio_TickQueues();
    if (int e = Audio_TakeError()) g_MainConsole->Output("OpenAL error: %d (%s)\n", e, "Audio_Tick End");
}

// g_AudioSources is not touched, so voices made afterwards count from source index 0 again.
void Audio_DeleteVoices() { g_AudioVoices.clear(); }
