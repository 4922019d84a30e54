// The audio device under both audio engines. Every context, source and buffer lives on a loopback
// device of OpenAL Soft's whose mix the engine renders itself: into the capture file below (headless
// runs that listen to their output), straight to memory (unit tests), or, for the default output, to
// one stream on the system's default device through a pump thread, which opens the default device
// again when the one it plays to goes, with nothing of the game's sound lost.
#pragma once

#include <cstdint>
#include <string>

enum class AudioOutput {
    Default,  // the system's default output; a named capture file switches it to Loopback
    Loopback, // rendered by the engine: into the capture file once per tick, or by AudioDevice_Render
};

// The environment variable naming the WAV file that a headless run writes its mix into.
constexpr const char* kAudioCaptureVariable = "QUILLVANE_AUDIO_CAPTURE";
// The loopback device's format: 16-bit stereo.
constexpr int kLoopbackRate = 44100;

// Starts the audio library's toolkit, opens the output and makes a context current that grants at
// least kMonoSources mono sources. False when no device or context could be had; the toolkit's error
// is then pending (AudioDevice_TakeToolkitError).
constexpr int kMonoSources = 256;
bool AudioDevice_Start(AudioOutput output);
// Closes the context and the device, writes out the capture file, and stops the toolkit.
void AudioDevice_Stop();
// Lets the system's sound server move the output (PulseAudio's "allow-moves", unless the player's
// OpenAL Soft configuration names it): before the library's first call, on the main thread, as it
// sets the environment for a moment. AudioDevice_Start does it too when it comes first.
void AudioDevice_PrepareLibrary();
// The main thread's look at the output, once a frame: prints the pump's lines (the device went, the
// sound goes on through another). Never waits on the pump.
void AudioDevice_Poll();

// What the pump did, for tests: all zero when the run does not play to a device of the system.
struct AudioOutputFacts {
    bool pumping = false;   // the run plays to a device of the system
    bool connected = false; // a device is open and takes the mix
    int opens = 0;          // devices opened after one went
    int attempts = 0;       // tries to open one since the first went
    int64_t frames = 0;     // frames of the mix given to the device open now
    float peak = 0;         // the loudest of them (1: full scale)
};
AudioOutputFacts AudioDevice_OutputFacts();
// Tests: the device the pump plays to is taken as gone at its next look, as ALC_CONNECTED says of a
// device that went; with refuse, no device of the system opens until it is cleared.
void AudioDevice_TestDropOutput();
void AudioDevice_TestRefuseOutput(bool refuse);
bool AudioDevice_Started();
bool AudioDevice_IsLoopback();
bool AudioDevice_HasContext();
// The mono sources the context grants (0 without a context).
int AudioDevice_MonoSources();
// Gives new sources the best resampler the library offers (the device's and the capture file's mix
// alike): every place that makes sources passes them here.
void AudioDevice_PrepareSources(const unsigned* sources, int count);
// That resampler's name; "" when the library offers no choice and its default plays.
const std::string& AudioDevice_ResamplerName();

// The toolkit's pending error text, which reading clears; null when there is none.
const char* AudioDevice_TakeToolkitError();
// The same with its code (0 and null when there is none).
int AudioDevice_TakeToolkitErrorCode(const char** text);

// An OpenAL buffer from a sound image: a WAV as the shared reader reads it (platform/wav_image.h, which
// gamepack packs with), anything else through the toolkit. 0 when none was made: the toolkit's error
// is then pending (a corrupt image's when the image never reached it), and why, when given, says
// what is wrong.
unsigned AudioDevice_BufferFromWavImage(const void* data, int size, std::string* why = nullptr);
// The same for any thread: success is judged from this call's own results, never from the OpenAL or
// toolkit error state that the main thread and other loaders share. With a name (the sound's), a line
// says that sound got no data and why.
unsigned AudioDevice_BufferFromWavImageAnyThread(const void* data, int size, const char* name = nullptr);

// Loopback only: mixes frames of interleaved 16-bit stereo into out.
void AudioDevice_Render(int16_t* out, int frames);
// Loopback with a capture file: mixes one tick's worth at the given steps per second into the file.
void AudioDevice_CaptureTick(int stepsPerSecond);
// The capture file being written, "" when none.
const std::string& AudioDevice_CaptureFile();
