#include "platform/audio_device.h"

#include "foundation/console.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

ALCdevice* g_device = nullptr;
ALCcontext* g_context = nullptr;
bool g_toolkit = false;
bool g_loopback = false;
ALenum g_ownError = ALUT_ERROR_NO_ERROR; // set when our own device opening fails
LPALCRENDERSAMPLESSOFT g_render = nullptr;
// The library's index of the resampler sources get; -1: its default. Read by the music threads too.
std::atomic<int> g_resampler{-1};
std::string g_resamplerName;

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

// The library's default resampler is linear, which takes about 3 dB off the top of a sound at 11 or
// 22 kHz played at the device's rate: the best one it offers is taken instead, by its exact name, since
// the list and its order differ between versions (later ones add faster, coarser sincs beside these).
void ChooseResampler() {
    g_resampler = -1;
    g_resamplerName.clear();
    if (!alIsExtensionPresent("AL_SOFT_source_resampler")) return;
    auto name = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
    if (!name) return;
    const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    static const char* const best[] = {"23rd order Sinc", "11th order Sinc", "Cubic Spline", "Cubic"};
    for (const char* wanted : best)
        for (ALint i = 0; i < count && g_resampler < 0; ++i)
            if (const ALchar* n = name(AL_RESAMPLER_NAME_SOFT, i); n && std::strcmp(n, wanted) == 0) {
                g_resampler = i;
                g_resamplerName = n;
            }
    alGetError(); // a library that lists none leaves an error that is nobody's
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
    ChooseResampler();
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
    g_resampler = -1;
    g_resamplerName.clear();
}

void AudioDevice_PrepareSources(const unsigned* sources, int count) {
    const int resampler = g_resampler.load();
    if (resampler < 0 || !alcGetCurrentContext()) return;
    for (int i = 0; i < count; ++i)
        if (alIsSource(sources[i])) alSourcei(sources[i], AL_SOURCE_RESAMPLER_SOFT, resampler);
}

const std::string& AudioDevice_ResamplerName() { return g_resamplerName; }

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

namespace {

uint32_t U32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32BigAt(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The toolkit believes every length its images hold: it reads and allocates what a chunk or an AU
// header claims, and skips a huge chunk forever. WAV and AU images go to it only when every length
// up to the samples lies within the image; other kinds it refuses by itself.
bool ToolkitImageFits(const uint8_t* p, size_t size) {
    if (size >= 4 && std::memcmp(p, ".snd", 4) == 0) {
        if (size < 24) return false;
        uint32_t offset = U32BigAt(p + 4), length = U32BigAt(p + 8);
        return offset >= 24 && offset <= size && length <= size - offset;
    }
    if (size < 4 || std::memcmp(p, "RIFF", 4) != 0) return true;
    if (size < 12) return false;
    for (size_t at = 12; at + 8 <= size;) {
        uint32_t length = U32At(p + at + 4);
        size_t left = size - at - 8;
        if (length > left) return false;
        if (std::memcmp(p + at, "fmt ", 4) == 0 && length < 16) return false;
        if (std::memcmp(p + at, "data", 4) == 0) return true;
        at += 8 + length + (length & 1 && length < left ? 1 : 0);
    }
    return false; // no samples before the end
}

} // namespace

unsigned AudioDevice_BufferFromWavImage(const void* data, int size) {
    if (!data || size <= 0 ||
        !ToolkitImageFits(static_cast<const uint8_t*>(data), static_cast<size_t>(size))) {
        g_ownError = ALUT_ERROR_CORRUPT_OR_TRUNCATED_DATA;
        return 0;
    }
    return alutCreateBufferFromFileImage(data, size);
}

namespace {

// Plain PCM WAV (8 or 16 bits, mono or stereo): the format, rate and sample bytes. False for anything
// else, which the toolkit reads.
bool ParsePcmWav(const uint8_t* p, size_t size, ALenum* format, ALsizei* rate, const uint8_t** samples,
                 size_t* bytes) {
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= size;) {
        uint32_t length = U32At(p + at + 4);
        const uint8_t* body = p + at + 8;
        size_t left = size - at - 8;
        if (std::memcmp(p + at, "fmt ", 4) == 0) {
            if (length < 16 || length > left) return false;
            uint16_t kind = U16At(body), channels = U16At(body + 2), bits = U16At(body + 14);
            if (kind != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return false;
            *format = channels == 1 ? (bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16)
                                    : (bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16);
            uint32_t r = U32At(body + 4);
            if (r == 0 || r > 1000000) return false;
            *rate = static_cast<ALsizei>(r);
            haveFormat = true;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            if (!haveFormat || length > left) return false;
            int frame = (*format == AL_FORMAT_MONO8 ? 1 : *format == AL_FORMAT_STEREO16 ? 4 : 2);
            *samples = body;
            *bytes = length - length % frame;
            return true;
        }
        if (length > left) return false;
        at += 8 + length + (length & 1); // chunks are padded to an even size
    }
    return false;
}

} // namespace

namespace {

unsigned BufferAnyThread(const void* data, int size, const char** why) {
    if (!data || size <= 0) return *why = "there is none", 0;
    ALenum format = 0;
    ALsizei rate = 0;
    const uint8_t* samples = nullptr;
    size_t bytes = 0;
    if (!ParsePcmWav(static_cast<const uint8_t*>(data), static_cast<size_t>(size), &format, &rate, &samples, &bytes)) {
        // Other encodings go to the toolkit; its answer alone says whether a buffer was made.
        *why = "it is neither 8 nor 16-bit PCM WAV, nor a file the audio toolkit reads";
        if (!ToolkitImageFits(static_cast<const uint8_t*>(data), static_cast<size_t>(size))) return 0;
        ALuint b = alutCreateBufferFromFileImage(data, size);
        return b != 0 && alIsBuffer(b) ? b : 0;
    }
    *why = "the audio device took no buffer of it";
    ALuint b = 0;
    alGenBuffers(1, &b);
    if (b == 0 || !alIsBuffer(b)) return 0;
    alBufferData(b, format, samples, static_cast<ALsizei>(bytes), rate);
    // The buffer holds what was given, or the data call failed.
    ALint held = -1;
    alGetBufferi(b, AL_SIZE, &held);
    if (held != static_cast<ALint>(bytes)) {
        alDeleteBuffers(1, &b);
        return 0;
    }
    return b;
}

} // namespace

unsigned AudioDevice_BufferFromWavImageAnyThread(const void* data, int size, const char* name) {
    const char* why = "";
    unsigned buffer = BufferAnyThread(data, size, &why);
    // A sound that plays as silence must say so once, where it is loaded.
    if (!buffer && name) g_MainConsole->Output("Audio: sound %s got no data: %s\n", name, why);
    return buffer;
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
