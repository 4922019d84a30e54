// The positional audio engine's start-up, shutdown and per-frame tick, the pool of OpenAL sources and
// the one listener. Two engines share the device: this one serves games whose options set the
// new-audio flag; the older sound layer serves the others.
#pragma once

#include <cstdint>

#include "platform/audio_device.h"

// Process-wide engine state (main thread only).
struct AudioState {
    bool off = false;       // -noaudio, or no device: every operation answers its neutral result
    bool newEngine = false; // the game chose this engine
    bool deviceStarted = false;
    int sourceCount = 128;
    int voiceLimit = 127;
    uint32_t defaultListenerMask = 1;
};
extern AudioState g_Audio;
constexpr float kDefaultMaxDistance = 100000.0f;
constexpr int kFirstVoiceId = 300000;

// How a run starts its audio: from the command line and the game's options.
struct AudioStartSettings {
    bool off = false;
    bool newEngine = false;
    AudioOutput output = AudioOutput::Default;
};

// Opens the default output on a thread of its own, so that the audio driver's set-up overlaps the
// window's and the graphics device's; Sound_InitHardware (or Sound_Quit) waits for it. Only for a
// run whose audio is on and goes to the default output.
void Sound_OpenDeviceEarly();
// The preparation step's start: opens the device (logging the start-up check), then Audio_Init.
// When no device opens, audio stays off for the run as with -noaudio.
void Sound_InitHardware(const AudioStartSettings& settings);
void Audio_Init();
void Audio_CreateSources(int n);
// The per-frame step: the tick of the older layer when present, then Audio_Tick (recorders whose
// device went are opened again there), a tick's worth of the mix into the capture file of a headless
// run, and the output's lines (its device went, the sound goes on through another).
void Sound_Tick();
// The end of a run: frees the engine and closes the device.
void Sound_Quit();
void Audio_Free();
void Audio_SetChannelNum(int n);
int Audio_GetSystem();
// The next voice id, counted for the whole process (foundation/id_space.h: past 2^31 - 1 the count comes
// round over ids nothing can still name); -1, with a console line, when every id is in use or held.
int Audio_NextVoiceId();
class IdSpace;
IdSpace& Audio_VoiceIdSpace();
// The room's steps per second (30 without a room), for fades and the capture file.
int Audio_StepsPerSecond();
// Fade length in ticks for a time in milliseconds.
int Audio_FadeFrames(int milliseconds);

// Error checks after OpenAL calls.
int Audio_CheckError(const char* step);
// The start-up check of the device: the pending OpenAL error and the toolkit's error text.
void SoundHardware_CheckError();
// The pending OpenAL error, 0 for none (without a context, 0).
int Audio_TakeError();

// The older layer's per-frame tick, installed by that layer.
void Sound_SetLegacyTick(void (*tick)());

// The listener.
struct CAudioListener {
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    float orientation[6] = {0, 0, 1, 0, 1, 0}; // look-at, then up
    float gain = 1;
    void SetGain(float g);
    void Apply() const;
};
CAudioListener* Audio_Listener(); // null before Audio_Init
void Audio_ListenerSetPosition(int listener, float x, float y, float z);
void Audio_ListenerSetVelocity(int listener, float x, float y, float z);
void Audio_ListenerSetOrientation(int listener, float lx, float ly, float lz, float ux, float uy, float uz);
int Audio_ListenerGetData(int listener);
void Audio_SetMasterGain(int listener, float gain);
float Audio_GetMasterGain(int listener);
int Audio_GetListenerCount();
int Audio_GetListenerInfo(int index);
uint32_t Audio_GetListenerMask();
void Audio_SetListenerMask(uint32_t mask);

// Back to the process start (tests): the engine freed, the device closed, the emitters and the voice
// id counter reset.
void Audio_ClearProcessState();
