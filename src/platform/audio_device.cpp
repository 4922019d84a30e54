#include "platform/audio_device.h"

#include "foundation/console.h"
#include "platform/wav_image.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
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

// The output of a run that plays to the system's default device. The engine mixes on a loopback device
// of its own, which holds every context, source and buffer the game makes; a pump thread plays that
// mix through one stream on the default device. When the device goes (ALC_EXT_disconnect says so: a
// headset unplugged, the sound server restarted) the pump opens the default device again and the mix
// goes on where it was: OpenAL Soft 1.19 cannot reopen a device in place, and a device that went
// stops every source it has for good. While no device opens, the mix is rendered in time and
// dropped, so that sounds end when they would and the game goes on silently; opening is tried again
// after a quarter of a second, then after twice as long each time, up to every 8 seconds.
namespace {

constexpr int kOutputBuffers = 3;
constexpr auto kPumpWait = std::chrono::milliseconds(3);
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLastRetry = std::chrono::milliseconds(8000);

using Clock = std::chrono::steady_clock;

struct Pump {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;                   // under the lock
    std::vector<std::string> lines;      // under the lock: for the main thread's console
    std::atomic<bool> linesWaiting{false};
    int rate = 0;
    int chunkFrames = 0;
    // Facts for tests.
    std::atomic<int> opens{0}, attempts{0};
    std::atomic<int64_t> frames{0};
    std::atomic<float> peak{0};
    std::atomic<bool> connected{false};
};
Pump* g_pump = nullptr;
// Tests: the device is taken as gone at the pump's next look; no device of the system opens.
std::atomic<bool> g_dropOutput{false}, g_refuseOutput{false};

void PumpLine(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_pump->lock);
    g_pump->lines.push_back(line);
    g_pump->linesWaiting = true;
}

ALCdevice* OpenDefaultOutput() {
    if (g_refuseOutput) return nullptr;
    return alcOpenDevice(nullptr);
}

std::string DeviceName(ALCdevice* device) {
    const ALCchar* name = alcGetString(device, ALC_DEVICE_SPECIFIER);
    return name && *name ? name : "the default output";
}

// The mix, one chunk of interleaved float stereo at a time (the pump thread only).
void RenderMix(std::vector<float>& chunk) { g_render(g_device, chunk.data(), g_pump->chunkFrames); }

// The pump thread's own context (ALC_EXT_thread_local_context): the main thread's stays current.
ALCboolean SetThreadContext(ALCcontext* context) {
    static const auto set = reinterpret_cast<PFNALCSETTHREADCONTEXTPROC>(alcGetProcAddress(nullptr, "alcSetThreadContext"));
    return set ? set(context) : ALC_FALSE;
}

// One stream on a device of the system, fed from the mix (the pump thread only).
class OutputStream {
public:
    // Takes the device over; false (the device closed) when no stream could be set up on it.
    bool Attach(ALCdevice* device) {
        m_device = device;
        m_context = alcCreateContext(device, nullptr);
        if (!m_context || !SetThreadContext(m_context)) return Close(), false;
        alGetError();
        alGenSources(1, &m_source);
        alGenBuffers(kOutputBuffers, m_buffers);
        if (alGetError() != AL_NO_ERROR) return Close(), false;
        // The mix goes to the speakers as it is: no distance, no panning of its two channels.
        alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(m_source, AL_ROLLOFF_FACTOR, 0);
        if (alIsExtensionPresent("AL_SOFT_direct_channels")) alSourcei(m_source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        g_pump->frames = 0;
        g_pump->peak = 0;
        for (ALuint b : m_buffers) Fill(b);
        alSourceQueueBuffers(m_source, kOutputBuffers, m_buffers);
        alSourcePlay(m_source);
        if (alGetError() != AL_NO_ERROR) return Close(), false;
        m_name = DeviceName(device);
        g_pump->connected = true;
        return true;
    }

    bool Open() const { return m_device != nullptr; }
    const std::string& Name() const { return m_name; }

    // Whether the device is still there: ALC_CONNECTED, or a test's word that it went.
    bool Connected() {
        ALCint connected = ALC_TRUE;
        alcGetIntegerv(m_device, ALC_CONNECTED, 1, &connected);
        return connected == ALC_TRUE && !g_dropOutput.exchange(false);
    }

    // Refills what the device played; a stream that ran dry starts again.
    void Feed() {
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        for (ALint i = 0; i < processed; ++i) {
            ALuint b = 0;
            alSourceUnqueueBuffers(m_source, 1, &b);
            Fill(b);
            alSourceQueueBuffers(m_source, 1, &b);
        }
        ALint state = AL_PLAYING;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) alSourcePlay(m_source);
    }

    void Close() {
        g_pump->connected = false;
        if (m_context && SetThreadContext(m_context)) {
            if (m_source) alSourceStop(m_source), alSourcei(m_source, AL_BUFFER, 0), alDeleteSources(1, &m_source);
            alDeleteBuffers(kOutputBuffers, m_buffers);
            alGetError();
        }
        SetThreadContext(nullptr);
        if (m_context) alcDestroyContext(m_context);
        if (m_device) alcCloseDevice(m_device);
        *this = OutputStream{};
    }

private:
    void Fill(ALuint buffer) {
        RenderMix(m_chunk);
        float peak = g_pump->peak;
        for (float v : m_chunk) peak = std::max(peak, std::fabs(v));
        g_pump->peak = peak;
        g_pump->frames += g_pump->chunkFrames;
        alBufferData(buffer, AL_FORMAT_STEREO_FLOAT32, m_chunk.data(),
                     static_cast<ALsizei>(m_chunk.size() * sizeof(float)), g_pump->rate);
    }

    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    ALuint m_source = 0;
    ALuint m_buffers[kOutputBuffers] = {};
    std::string m_name;
    std::vector<float> m_chunk = std::vector<float>(size_t(g_pump->chunkFrames) * 2);
};

void PumpMain(ALCdevice* first) {
    OutputStream out;
    std::vector<float> dropped(size_t(g_pump->chunkFrames) * 2);
    Clock::duration retry = kFirstRetry;
    Clock::time_point nextTry{}, silentFrom{};
    int64_t silentFrames = 0;
    if (!out.Attach(first)) {
        PumpLine("Audio: the default output took no stream; the sound goes on silently until a device opens\n");
        silentFrom = Clock::now();
        nextTry = silentFrom + retry;
    }
    std::unique_lock<std::mutex> hold(g_pump->lock);
    while (!g_pump->stop) {
        hold.unlock();
        if (out.Open() && !out.Connected()) {
            PumpLine("Audio: the output device (" + out.Name() +
                     ") went; the sound goes on silently until a device opens\n");
            out.Close();
            retry = kFirstRetry;
            silentFrom = Clock::now();
            silentFrames = 0;
            nextTry = silentFrom; // at once: the default is often another device already there
        }
        if (out.Open()) {
            out.Feed();
        } else {
            // Nobody hears the mix, but it goes on in time.
            const auto now = Clock::now();
            const int64_t due = std::chrono::duration_cast<std::chrono::microseconds>(now - silentFrom).count() *
                                g_pump->rate / 1000000;
            for (int n = 0; silentFrames + g_pump->chunkFrames <= due && n < 100; ++n) {
                RenderMix(dropped);
                silentFrames += g_pump->chunkFrames;
            }
            if (silentFrames + g_pump->chunkFrames <= due) silentFrames = due; // a stall is not made up
            if (now >= nextTry) {
                ++g_pump->attempts;
                if (ALCdevice* device = OpenDefaultOutput(); device && out.Attach(device)) {
                    ++g_pump->opens;
                    PumpLine("Audio: the sound goes on through " + out.Name() + "\n");
                } else {
                    nextTry = now + retry;
                    retry = std::min<Clock::duration>(retry * 2, kLastRetry);
                }
            }
        }
        hold.lock();
        g_pump->wake.wait_for(hold, kPumpWait, [] { return g_pump->stop; });
    }
    hold.unlock();
    out.Close();
}

void StopPump() {
    if (!g_pump) return;
    {
        std::lock_guard<std::mutex> hold(g_pump->lock);
        g_pump->stop = true;
    }
    g_pump->wake.notify_all();
    if (g_pump->thread.joinable()) g_pump->thread.join();
}

// OpenAL Soft reads its configuration once, at its first call: its files, then the file ALSOFT_CONF
// names. Its PulseAudio back end pins its stream to the device it opened unless "allow-moves" is set
// (off in 1.19): the desktop's sound settings could not move the game ("Invalid argument"), and a
// sink that went (a headset unplugged) took the stream with it rather than handing it to the next. So
// that the server may move the stream, to a new default too, the engine adds the key unless the
// player's configuration names it either way; the environment is put back as it was once read.
void PrepareLibraryConfig() {
    static bool done = false;
    if (done) return;
    done = true;
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    std::vector<std::string> files = {"/etc/openal/alsoft.conf"};
    std::stringstream dirs(env("XDG_CONFIG_DIRS").empty() ? "/etc/xdg" : env("XDG_CONFIG_DIRS"));
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty()) files.push_back(dir + "/alsoft.conf");
    const std::string home = env("HOME");
    if (!home.empty()) files.push_back(home + "/.alsoftrc");
    files.push_back(!env("XDG_CONFIG_HOME").empty() ? env("XDG_CONFIG_HOME") + "/alsoft.conf" : home + "/.config/alsoft.conf");
    char exe[4096];
    if (ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1); n > 0) {
        std::string path(exe, size_t(n));
        files.push_back(path.substr(0, path.rfind('/') + 1) + "alsoft.conf");
    }
    const std::string own = env("ALSOFT_CONF");
    if (!own.empty()) files.push_back(own);
    std::string ownText;
    for (const std::string& file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        if (file == own) ownText = text.str();
        for (std::string line; std::getline(text, line);) {
            const size_t at = line.find_first_not_of(" \t");
            if (at != std::string::npos && line.compare(at, 11, "allow-moves") == 0) return;
        }
    }
    std::string path = (env("TMPDIR").empty() ? std::string("/tmp") : env("TMPDIR")) + "/quillvane-alsoft-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return;
    const std::string text = ownText + "\n[pulse]\nallow-moves = true\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (written) {
        setenv("ALSOFT_CONF", path.c_str(), 1);
        // The library reads its configuration at its first device.
        if (auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT")))
            if (ALCdevice* probe = open(nullptr)) alcCloseDevice(probe);
        if (own.empty())
            unsetenv("ALSOFT_CONF");
        else
            setenv("ALSOFT_CONF", own.c_str(), 1);
    }
    unlink(path.c_str());
}

} // namespace

void AudioDevice_PrepareLibrary() { PrepareLibraryConfig(); }

bool AudioDevice_Start(AudioOutput output) {
    if (g_device) return true;
    g_ownError = ALUT_ERROR_NO_ERROR;
    PrepareLibraryConfig();
    // The toolkit without its own context, so that the context can ask for enough mono sources.
    if (!alutInitWithoutContext(nullptr, nullptr)) return false;
    g_toolkit = true;

    const char* capture = std::getenv(kAudioCaptureVariable);
    if (capture && *capture) output = AudioOutput::Loopback;
    g_loopback = output == AudioOutput::Loopback;
    // The default output: the mix goes to it at its own rate, through the pump.
    ALCdevice* speakers = nullptr;
    ALCint rate = kLoopbackRate;
    if (!g_loopback) {
        speakers = OpenDefaultOutput();
        if (!speakers) {
            g_ownError = ALUT_ERROR_OPEN_DEVICE;
            return false;
        }
        if (ALCint r = 0; alcGetIntegerv(speakers, ALC_FREQUENCY, 1, &r), r > 0) rate = r;
    }
    g_device = OpenLoopback();
    const ALCint attributes[] = {ALC_MONO_SOURCES, kMonoSources, ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT, g_loopback ? ALC_SHORT_SOFT : ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, rate, 0};
    g_context = g_device ? alcCreateContext(g_device, attributes) : nullptr;
    if (!g_context || !alcMakeContextCurrent(g_context)) {
        g_ownError = g_device ? ALUT_ERROR_CREATE_CONTEXT : ALUT_ERROR_OPEN_DEVICE;
        if (g_context) alcDestroyContext(g_context);
        g_context = nullptr;
        if (g_device) alcCloseDevice(g_device);
        g_device = nullptr;
        if (speakers) alcCloseDevice(speakers);
        return false;
    }
    ChooseResampler();
    if (speakers) {
        // A run that ends by exit() without stopping the audio (a fatal error) stops the pump first:
        // the library's own teardown, which comes after, would find it still calling in.
        static const bool stopAtExit = std::atexit(StopPump) == 0;
        (void)stopAtExit;
        g_pump = new Pump;
        g_pump->rate = rate;
        g_pump->chunkFrames = std::max(rate / 100, 64);
        g_pump->thread = std::thread(PumpMain, speakers);
    }
    if (g_loopback && capture && *capture) {
        g_captureName = capture;
        g_capture = std::fopen(capture, "wb");
        if (g_capture) WriteWavHeader(g_capture, 0);
    }
    return true;
}

void AudioDevice_Stop() {
    StopPump();
    AudioDevice_Poll();
    delete g_pump;
    g_pump = nullptr;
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

void AudioDevice_Poll() {
    if (!g_pump || !g_pump->linesWaiting) return;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(g_pump->lock);
        lines.swap(g_pump->lines);
        g_pump->linesWaiting = false;
    }
    for (const std::string& line : lines) g_MainConsole->Output("%s", line.c_str());
}

AudioOutputFacts AudioDevice_OutputFacts() {
    AudioOutputFacts facts;
    if (!g_pump) return facts;
    facts.pumping = true;
    facts.connected = g_pump->connected;
    facts.opens = g_pump->opens;
    facts.attempts = g_pump->attempts;
    facts.frames = g_pump->frames;
    facts.peak = g_pump->peak;
    return facts;
}

void AudioDevice_TestDropOutput() { g_dropOutput = true; }
void AudioDevice_TestRefuseOutput(bool refuse) { g_refuseOutput = refuse; }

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

ALenum FormatOf(const WavImage& wav) {
    if (wav.channels == 1) return wav.bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
    return wav.bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

// A buffer of a sound image's samples: WAVs as the shared reader reads them (gamepack packs them the
// same way), other encodings (mu-law WAV, AU) from the toolkit. Success is judged from this call's
// own results, never from the OpenAL or toolkit error state other threads share. 0 with why when no
// buffer was made; refused says the image never reached the toolkit.
unsigned MakeBuffer(const void* data, int size, std::string* why, bool* refused) {
    *refused = true;
    if (!data || size <= 0) return *why = "there is none", 0;
    const auto* p = static_cast<const uint8_t*>(data);
    WavImage wav;
    const WavRead read = Wav_Read(p, static_cast<size_t>(size), &wav, why);
    if (read == WavRead::Refused) return 0;
    if (read != WavRead::Read) {
        if (read == WavRead::NotWav)
            *why = "it is neither a WAV the engine reads nor a file the audio toolkit reads";
        else
            *why += ", and the audio toolkit does not read it either";
        if (!ToolkitImageFits(p, static_cast<size_t>(size))) return 0;
        *refused = false;
        ALuint b = alutCreateBufferFromFileImage(data, size);
        return b != 0 && alIsBuffer(b) ? b : 0;
    }
    *why = "the audio device took no buffer of it";
    ALuint b = 0;
    alGenBuffers(1, &b);
    if (b == 0 || !alIsBuffer(b)) return 0;
    alBufferData(b, FormatOf(wav), wav.Data(), static_cast<ALsizei>(wav.bytes), static_cast<ALsizei>(wav.rate));
    // The buffer holds what was given, or the data call failed.
    ALint held = -1;
    alGetBufferi(b, AL_SIZE, &held);
    if (held != static_cast<ALint>(wav.bytes)) {
        alDeleteBuffers(1, &b);
        return 0;
    }
    return b;
}

} // namespace

unsigned AudioDevice_BufferFromWavImage(const void* data, int size, std::string* why) {
    std::string reason;
    bool refused = false;
    unsigned buffer = MakeBuffer(data, size, &reason, &refused);
    if (!buffer && refused) g_ownError = ALUT_ERROR_CORRUPT_OR_TRUNCATED_DATA;
    if (why) *why = buffer ? "" : reason;
    return buffer;
}

unsigned AudioDevice_BufferFromWavImageAnyThread(const void* data, int size, const char* name) {
    std::string why;
    bool refused = false;
    unsigned buffer = MakeBuffer(data, size, &why, &refused);
    // A sound that plays as silence must say so once, where it is loaded.
    if (!buffer && name) g_MainConsole->Output("Audio: sound %s got no data: %s\n", name, why.c_str());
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
