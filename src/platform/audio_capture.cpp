/*
 * Adapts OpenAL's capture calls to untyped device handles, which callers reach through one
 * swappable table pointer.
 */
#include "platform/audio_capture.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

namespace {

ALCdevice* Dev(void* d) { return static_cast<ALCdevice*>(d); }

// Entries match the struct's fields by position, so both must keep the same order.
const AudioCaptureApi kOpenAL = {
    [] { return static_cast<const char*>(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER)); },
    [](const char* name, unsigned rate, int ringSamples) -> void* {
        // The size counts sample frames; in mono a frame is one sample.
        return alcCaptureOpenDevice(name, rate, AL_FORMAT_MONO16, ringSamples);
    },
    [](void* d) { alcCaptureCloseDevice(Dev(d)); },
    [](void* d) { alcCaptureStart(Dev(d)); },
    [](void* d) { alcCaptureStop(Dev(d)); },
    [](void* d) {
        ALCint n = 0;
        alcGetIntegerv(Dev(d), ALC_CAPTURE_SAMPLES, 1, &n);
        return static_cast<int>(n);
    },
    [](void* d, void* out, int count) { alcCaptureSamples(Dev(d), out, count); },
    [](void* d) { return static_cast<int>(alcGetError(Dev(d))); },
    [](void* d) {
        // Preset to true: a library without ALC_EXT_disconnect rejects the query and leaves this
        // alone, so its devices count as connected.
        ALCint connected = ALC_TRUE;
        alcGetIntegerv(Dev(d), ALC_CONNECTED, 1, &connected);
        return connected == ALC_TRUE ? 1 : 0;
    },
};

const AudioCaptureApi* g_api = &kOpenAL;

} // namespace

const AudioCaptureApi& AudioCapture_Api() { return *g_api; }
// Only the pointer is kept, so a replacement table must outlive its use.
void AudioCapture_SetApi(const AudioCaptureApi* api) { g_api = api ? api : &kOpenAL; }
