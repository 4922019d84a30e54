#include "platform/audio_device.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

ALCdevice* g_device = nullptr;
ALCcontext* g_context = nullptr;
bool g_toolkit = false;
bool g_loopback = false;
ALenum g_ownError = ALUT_ERROR_NO_ERROR; // set when our own device opening fails
LPALCRENDERSAMPLESSOFT g_render = nullptr;

// The capture file: a 16-bit stereo WAV whose sizes are written when it is closed.
std::string g_captureName;
std::FILE* g_capture = nullptr;
uint32_t g_captureBytes = 0;
double g_captureDue = 0; // frames owed to the file, with the fraction left by earlier ticks

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void WriteWavHeader(std::FILE* f, uint32_t dataBytes) {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                     16,  0,   0,   0,   1, 0, 2, 0};
    PutU32(h + 4, 36 + dataBytes);
    PutU32(h + 24, kLoopbackRate);
    PutU32(h + 28, kLoopbackRate * 4);
    h[32] = 4;  // block align
    h[34] = 16; // bits
    h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
    PutU32(h + 40, dataBytes);
    std::fwrite(h, 1, sizeof h, f);
}

void CloseCapture() {
    if (!g_capture) return;
    std::fseek(g_capture, 0, SEEK_SET);
    WriteWavHeader(g_capture, g_captureBytes);
    std::fclose(g_capture);
    g_capture = nullptr;
    g_captureBytes = 0;
    g_captureDue = 0;
}

ALCdevice* OpenLoopback() {
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    g_render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    return open && g_render ? open(nullptr) : nullptr;
}

} // namespace

bool AudioDevice_Start(AudioOutput output) {
    if (g_device) return true;
    g_ownError = ALUT_ERROR_NO_ERROR;
    // The toolkit without its own context, so that the context can ask for enough mono sources.
    if (!alutInitWithoutContext(nullptr, nullptr)) return false;
    g_toolkit = true;

    const char* capture = std::getenv(kAudioCaptureVariable);
    if (capture && *capture) output = AudioOutput::Loopback;
    g_loopback = output == AudioOutput::Loopback;
    g_device = g_loopback ? OpenLoopback() : alcOpenDevice(nullptr);
    if (!g_device) {
        g_ownError = ALUT_ERROR_OPEN_DEVICE;
        return false;
    }
    std::vector<ALCint> attributes = {ALC_MONO_SOURCES, kMonoSources};
    if (g_loopback)
        attributes.insert(attributes.end(), {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                             ALC_SHORT_SOFT, ALC_FREQUENCY, kLoopbackRate});
    attributes.push_back(0);
    g_context = alcCreateContext(g_device, attributes.data());
    if (!g_context || !alcMakeContextCurrent(g_context)) {
        g_ownError = ALUT_ERROR_CREATE_CONTEXT;
        if (g_context) alcDestroyContext(g_context);
        g_context = nullptr;
        alcCloseDevice(g_device);
        g_device = nullptr;
        return false;
    }
    if (g_loopback && capture && *capture) {
        g_captureName = capture;
        g_capture = std::fopen(capture, "wb");
        if (g_capture) WriteWavHeader(g_capture, 0);
    }
    return true;
}

void AudioDevice_Stop() {
    CloseCapture();
    g_captureName.clear();
    if (g_context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(g_context);
        g_context = nullptr;
    }
    if (g_device) {
        alcCloseDevice(g_device);
        g_device = nullptr;
    }
    if (g_toolkit) {
        alutExit();
        g_toolkit = false;
    }
    g_loopback = false;
    g_ownError = ALUT_ERROR_NO_ERROR;
}

bool AudioDevice_Started() { return g_context != nullptr; }
bool AudioDevice_IsLoopback() { return g_loopback && g_context; }
bool AudioDevice_HasContext() { return alcGetCurrentContext() != nullptr; }

int AudioDevice_MonoSources() {
    if (!g_device) return 0;
    ALCint n = 0;
    alcGetIntegerv(g_device, ALC_MONO_SOURCES, 1, &n);
    return n;
}

const char* AudioDevice_TakeToolkitError() {
    const char* text = nullptr;
    AudioDevice_TakeToolkitErrorCode(&text);
    return text;
}

int AudioDevice_TakeToolkitErrorCode(const char** text) {
    ALenum e = g_ownError != ALUT_ERROR_NO_ERROR ? g_ownError : alutGetError();
    g_ownError = ALUT_ERROR_NO_ERROR;
    *text = e == ALUT_ERROR_NO_ERROR ? nullptr : alutGetErrorString(e);
    return e == ALUT_ERROR_NO_ERROR ? 0 : static_cast<int>(e);
}

unsigned AudioDevice_BufferFromWavImage(const void* data, int size) {
    return alutCreateBufferFromFileImage(data, size);
}

void AudioDevice_Render(int16_t* out, int frames) {
    if (g_loopback && g_device && g_render && frames > 0) g_render(g_device, out, frames);
}

void AudioDevice_CaptureTick(int stepsPerSecond) {
    if (!g_capture) return;
    g_captureDue += double(kLoopbackRate) / (stepsPerSecond > 0 ? stepsPerSecond : 30);
    int frames = static_cast<int>(g_captureDue);
    g_captureDue -= frames;
    std::vector<int16_t> mix(size_t(frames) * 2);
    AudioDevice_Render(mix.data(), frames);
    g_captureBytes += static_cast<uint32_t>(std::fwrite(mix.data(), 4, frames, g_capture) * 4);
}

const std::string& AudioDevice_CaptureFile() { return g_captureName; }
