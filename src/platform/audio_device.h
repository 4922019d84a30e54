// The audio device under both audio engines: OpenAL Soft's default output opened through freealut,
// or a loopback device whose mix the engine renders itself. The loopback device serves headless runs
// that listen to their output (the capture file below) and unit tests (rendering straight to memory).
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

// An OpenAL buffer from a WAV file image; 0 when the toolkit refuses the image (its error is then
// pending).
unsigned AudioDevice_BufferFromWavImage(const void* data, int size);
// The same for any thread: success is judged from this call's own results, never from the OpenAL or
// toolkit error state that the main thread and other loaders share (plain PCM never reaches the
// toolkit; other encodings do, and are judged by its answer alone). 0 when no buffer was made; with
// a name (the sound's), a line then says that sound got no data and why.
unsigned AudioDevice_BufferFromWavImageAnyThread(const void* data, int size, const char* name = nullptr);

// Loopback only: mixes frames of interleaved 16-bit stereo into out.
void AudioDevice_Render(int16_t* out, int frames);
// Loopback with a capture file: mixes one tick's worth at the given steps per second into the file.
void AudioDevice_CaptureTick(int stepsPerSecond);
// The capture file being written, "" when none.
const std::string& AudioDevice_CaptureFile();
