/*
 * Starts and stops the sound system and holds the state its parts share in g_Audio, the OpenAL
 * sources and the single listener. The device may be opened early on a thread; Sound_InitHardware
 * joins that thread, keeps or replaces the device and goes on to Audio_Init, which creates the
 * listener and the sources. Each tick then runs the legacy sounds, the engine, the capture and the
 * device in turn. Shutdown goes the other way, and its order matters: threads end before the
 * memory they use is freed, and the sources go before the device.
 */
#include "audio/audio_engine.h"

#include <AL/al.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <thread>

#include "audio/audio_emitter.h"
#include "audio/audio_recorder.h"
#include "audio/audio_sound.h"
#include "audio/audio_streams.h"
#include "audio/audio_voice.h"
#include "audio/legacy_sound.h"
#include "data/ds_map.h"
#include "foundation/console.h"
#include "foundation/id_space.h"
#include "foundation/run_facts.h"
#include "platform/audio_device.h"
#include "platform/live_objects.h"

AudioState g_Audio;

namespace {

// Counted for the whole process: a restart or a new game goes on with the count. Past 2^31 - 1 ids
// come round again over those nothing can still name (foundation/id_space.h).
IdSpace& VoiceIds() {
    // The first function tells whether an id is still in use and the second lists the ids of
    // active voices. The table must hold no null entries, as each one is read without a check.
    static IdSpace space(
        kFirstVoiceId + 1, INT_MAX, [](int id) { return Audio_FindVoice(id) != nullptr; },
        [](const IdSpace::Visitor& visit) {
            for (const auto& v : g_AudioVoices)
                if (v->active) visit(v->voiceId);
        });
    return space;
}
std::unique_ptr<CAudioListener> g_listener;
void (*g_legacyTick)() = nullptr;

// The default output opened ahead of the preparation step (Sound_OpenDeviceEarly). A joining thread:
// a process that exits before the preparation waits for the opening instead of aborting.
std::jthread g_earlyDevice;
bool g_earlyOpened = false;

// Waits for the early opening; false when none was started.
bool JoinEarlyDevice(bool* opened) {
    // A thread can be joined once, so only the first call after an early opening returns true. The
    // result is read after the join, when the thread can no longer be writing it.
    if (!g_earlyDevice.joinable()) return false;
    g_earlyDevice.join();
    *opened = g_earlyOpened;
    return true;
}

void FreeSources() {
    for (unsigned s : g_AudioSources) {
        // OpenAL refuses to delete a buffer that is still attached to a source, so each source
        // lets go of its buffer here, before the sounds are freed.
        if (alIsSource(s)) alSourcei(s, AL_BUFFER, 0);
    }
    std::vector<ALuint> names;
    for (unsigned s : g_AudioSources)
        if (alIsSource(s)) names.push_back(s);
    if (!names.empty()) alDeleteSources(static_cast<ALsizei>(names.size()), names.data());
    live_objects::ALSources(-static_cast<int64_t>(names.size()));
    g_AudioSources.clear();
}

} // namespace

int Audio_TakeError() {
    if (!AudioDevice_HasContext()) return 0;
    // Reading the error also clears it, so a caller learns only of calls made since the last read.
    return static_cast<int>(alGetError());
}

int Audio_CheckError(const char* step) {
    int e = Audio_TakeError();
    if (e == 0) return 0;
    if (step)
        g_MainConsole->Output("OpenAL error: %d (%s)\n", e, step);
    else
        g_MainConsole->Output("OpenAL error: %d\n", e);
    return e;
}

void SoundHardware_CheckError() {
    int e = Audio_TakeError();
    g_MainConsole->Output("AL Error : %08x(%d)\n", e, e);
    if (const char* text = AudioDevice_TakeToolkitError()) g_MainConsole->Output("ALUT Error : %s\n", text);
}

int Audio_NextVoiceId() {
    // A negative id means none is free, and the caller must then not start the sound.
    int id = VoiceIds().Next();
    if (id < 0)
        g_MainConsole->Output("Out of sound voice ids: every id from %d to %d is in use or held by the game; the "
                              "sound does not play\n",
                              kFirstVoiceId + 1, INT_MAX);
    return id;
}

IdSpace& Audio_VoiceIdSpace() { return VoiceIds(); }

int Audio_StepsPerSecond() {
    int speed = RunFacts_RoomSpeed();
    // With no positive room speed, time is counted at 30 steps a second.
    return speed > 0 ? speed : 30;
}

int Audio_FadeFrames(int milliseconds) {
    // Both divisions round down: at 30 steps a second a frame is 33 ms, so a 500 ms fade takes 15
    // frames. The inner limit prevents a division by zero at speeds above 1000, and the outer one
    // gives even a 0 ms fade one frame.
    int perFrame = std::max(1, 1000 / Audio_StepsPerSecond());
    return std::max(1, milliseconds / perFrame);
}

void Sound_SetLegacyTick(void (*tick)()) { g_legacyTick = tick; }

void Sound_OpenDeviceEarly() {
    // Assigning over a running thread would block until it ended, so a second request is dropped
    // while one is pending.
    if (g_earlyDevice.joinable() || AudioDevice_Started()) return;
    AudioDevice_PrepareLibrary(); // on this thread: it sets the environment for a moment
    g_earlyDevice = std::jthread([] { g_earlyOpened = AudioDevice_Start(AudioOutput::Default); });
}

void Sound_InitHardware(const AudioStartSettings& settings) {
    g_Audio.off = settings.off;
    g_Audio.newEngine = settings.newEngine;
    if (!g_Audio.off) {
        bool early = false;
        bool joined = JoinEarlyDevice(&early);
        if (joined && settings.output != AudioOutput::Default) {
            AudioDevice_Stop(); // opened for another output than this run wants
            joined = false;
        }
        bool opened = joined ? early : AudioDevice_Start(settings.output);
        g_Audio.deviceStarted = true;
        SoundHardware_CheckError();
        if (!opened) {
            // Without a device every later call would fail and log each tick: the run goes on silent,
            // as with -noaudio.
            AudioDevice_Stop();
            g_Audio.deviceStarted = false;
            g_Audio.off = true;
        }
    }
    Audio_Init();
}

void Audio_Init() {
    if (g_Audio.off) {
        // Clearing this flag lets later code test newEngine alone and still cover a run without
        // sound.
        g_Audio.newEngine = false;
        return;
    }
    if (!g_Audio.newEngine) return;
    g_listener = std::make_unique<CAudioListener>();
    Audio_CreateSources(g_Audio.voiceLimit + 1);
    alDistanceModel(AL_INVERSE_DISTANCE);
    g_listener->x = g_listener->y = g_listener->z = 0;
    // The first three numbers are the direction looked in and the last three are up: here along
    // +z, with +y up.
    const float orientation[6] = {0, 0, 1, 0, 1, 0};
    std::copy(orientation, orientation + 6, g_listener->orientation);
    if (int e = Audio_TakeError()) g_MainConsole->Output("OpenAL error: %d (%s)\n", e, "Audio_Init");
}

void Audio_CreateSources(int n) {
    g_Audio.voiceLimit = n - 1;
    // The count asked for is kept even when fewer sources are granted, as Audio_SetChannelNum
    // compares against it to skip a needless rebuild.
    g_Audio.sourceCount = n;
    g_AudioSources.assign(n, 0);
    alGenSources(n, g_AudioSources.data());
    if (int e = Audio_TakeError()) {
        g_MainConsole->Output("Error creating audio sources %d\n", e);
        // Voices are handed out only against sources that exist.
        g_AudioSources.clear();
        // Sources are now requested one by one until the first failure. If 129 were asked for and
        // 100 can be had, the list ends with 100 and voiceLimit becomes 100, while sourceCount
        // stays 129.
        for (int i = 0; i < n; ++i) {
            ALuint s = 0;
            alGenSources(1, &s);
            if (Audio_TakeError() != 0) break;
            g_AudioSources.push_back(s);
        }
    }
    AudioDevice_PrepareSources(g_AudioSources.data(), static_cast<int>(g_AudioSources.size()));
    live_objects::ALSources(static_cast<int64_t>(g_AudioSources.size()));
    g_OggAudio.Init(n, 4);
    g_Audio.voiceLimit = static_cast<int>(g_AudioSources.size());
    Audio_CheckError("Audio_CreateSources");
}

void Sound_Tick() {
    if (g_Audio.off) return;
    if (g_legacyTick) g_legacyTick();
    Audio_Tick();
    AudioDevice_CaptureTick(Audio_StepsPerSecond());
    AudioDevice_Poll();
}

void Sound_Quit() {
    // The music threads stop before the device closes under them.
    Sound_LegacyQuit();
    Audio_FreeRecorders();
    // A device opened early for a run that stopped before its preparation closes here.
    if (bool opened; JoinEarlyDevice(&opened) && !g_Audio.deviceStarted) AudioDevice_Stop();
    // The flag is cleared at the end, so a second call stops here and does not close the device
    // twice.
    if (g_Audio.off || !g_Audio.deviceStarted) return;
    // Deleting sources needs the context, so this comes before the device stops.
    Audio_Free();
    AudioDevice_Stop();
    g_Audio.deviceStarted = false;
}

void Audio_Free() {
    if (!g_Audio.newEngine) return;
    // Loaders write into the sounds freed below: they are stopped and waited for first.
    AudioGroup_StopLoaders();
    Audio_StopAll(true);
    // Streaming threads read compressed sounds from the groups' file images: they end before the
    // groups free them.
    g_OggAudio.Shutdown();
    AudioGroup_FreeAll();
    // The lists hold plain pointers to voices deleted below, so they are emptied first; the
    // emitters themselves stay.
    Audio_ClearEmitterVoices();
    FreeSources();
    Audio_FreeSounds();
    Audio_DeleteVoices();
}

void Audio_SetChannelNum(int n) {
    if (g_Audio.off || !g_Audio.newEngine) return;
    // A request for 1 becomes 2, and one for 64 on a context that grants 32 becomes 32. A grant
    // below 2 is ignored, so it cannot push the count under the minimum.
    n = std::max(n, 2);
    // No more voices than the context grants sources.
    if (int granted = AudioDevice_MonoSources(); granted >= 2) n = std::min(n, granted);
    if (n == g_Audio.sourceCount) return;
    g_MainConsole->Output("Audio setting channel count to %d\n", n);
    AudioGroup_WaitLoaders();
    Audio_StopAll(true);
    // Audio_CreateSources starts the streaming again with the new count.
    g_OggAudio.Shutdown();
    // The voices are about to be deleted, so no emitter may still point at one. The sounds stay
    // loaded, unlike in Audio_Free.
    Audio_DetachAllVoices();
    FreeSources();
    Audio_DeleteVoices();
    Audio_CreateSources(n);
}

int Audio_GetSystem() { return g_Audio.newEngine ? 1 : 0; }

// The listener.

void CAudioListener::SetGain(float g) {
    // Gain reaches OpenAL at once; position, velocity and orientation wait in the record until
    // Apply sends them.
    gain = g;
    alListenerf(AL_GAIN, g);
}

void CAudioListener::Apply() const {
    if (!AudioDevice_HasContext()) return;
    alListener3f(AL_POSITION, x, y, z);
    // The error is read after each call, so a message names the setting that failed.
    if (int e = Audio_TakeError()) g_MainConsole->Output("Error setting listener position %d\n", e);
    alListener3f(AL_VELOCITY, vx, vy, vz);
    if (int e = Audio_TakeError()) g_MainConsole->Output("Error setting listener velocity %d\n", e);
    alListenerfv(AL_ORIENTATION, orientation);
    if (int e = Audio_TakeError()) g_MainConsole->Output("Error setting listener orientation %d\n", e);
}

CAudioListener* Audio_Listener() { return g_listener.get(); }

namespace {
// Index 0 is the only listener, and it is null until Audio_Init has run with the new engine.
// Setters then do nothing, the data query returns -1 and the gain reads 0.
CAudioListener* ListenerAt(int index) { return index == 0 ? g_listener.get() : nullptr; }
} // namespace

void Audio_ListenerSetPosition(int listener, float x, float y, float z) {
    if (CAudioListener* l = ListenerAt(listener)) l->x = x, l->y = y, l->z = z;
}

void Audio_ListenerSetVelocity(int listener, float x, float y, float z) {
    if (CAudioListener* l = ListenerAt(listener)) l->vx = x, l->vy = y, l->vz = z;
}

void Audio_ListenerSetOrientation(int listener, float lx, float ly, float lz, float ux, float uy, float uz) {
    if (CAudioListener* l = ListenerAt(listener)) {
        const float o[6] = {lx, ly, lz, ux, uy, uz};
        std::copy(o, o + 6, l->orientation);
    }
}

int Audio_ListenerGetData(int listener) {
    CAudioListener* l = ListenerAt(listener);
    if (!l) return -1;
    const float* o = l->orientation;
    return CreateDsMap({{"x", l->x, nullptr},
                        {"y", l->y, nullptr},
                        {"z", l->z, nullptr},
                        {"vx", l->vx, nullptr},
                        {"vy", l->vy, nullptr},
                        {"vz", l->vz, nullptr},
                        {"lookat_x", o[0], nullptr},
                        {"lookat_y", o[1], nullptr},
                        {"lookat_z", o[2], nullptr},
                        {"up_x", o[3], nullptr},
                        {"up_y", o[4], nullptr},
                        {"up_z", o[5], nullptr}});
}

void Audio_SetMasterGain(int listener, float gain) {
    if (g_Audio.off || !g_Audio.newEngine) return;
    // Negative gains are raised to 0, so -0.5 silences the output.
    if (CAudioListener* l = ListenerAt(listener)) l->SetGain(std::max(0.0f, gain));
}

float Audio_GetMasterGain(int listener) {
    CAudioListener* l = ListenerAt(listener);
    return l ? l->gain : 0.0f;
}

int Audio_GetListenerCount() { return 1; }

int Audio_GetListenerInfo(int index) {
    if (index != 0) return -1;
    return CreateDsMap({{"name", 0, "default"}, {"mask", 1, nullptr}, {"index", 0, nullptr}});
}

uint32_t Audio_GetListenerMask() { return g_Audio.defaultListenerMask; }
// The new default reaches an emitter only through Reset; records that already exist keep their
// mask.
void Audio_SetListenerMask(uint32_t mask) { g_Audio.defaultListenerMask = mask; }

void Audio_ClearProcessState() {
    // This goes first because it reads the flags in g_Audio that are cleared below. The frees
    // after it matter when Audio_Free did not run, as with the sound off or the legacy engine.
    // Voices are deleted before the emitters they may point to.
    Sound_Quit();
    Audio_FreeSounds();
    Audio_DeleteVoices();
    Audio_DeleteEmitters();
    AudioGroup_FreeAll();
    g_listener.reset();
    g_Audio = AudioState{};
    // Numbering begins again from the same first id the space was built with.
    VoiceIds().Start(kFirstVoiceId + 1);
    g_legacyTick = nullptr;
}
