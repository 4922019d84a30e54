// Ogg Vorbis through Tremor: the four streaming threads that decode sounds while they play, the
// whole-stream decode of decompress-on-load sounds, and the stream facts of a sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct CAudioSound;
struct CAudioVoice;
class COggThread;

// Source s is served by thread s mod 4 as that thread's channel s div 4. The main thread talks to a
// channel only through its command byte (under the thread's lock) and reads back its playing flag.
class COggAudio {
public:
    COggAudio();
    ~COggAudio();
    void Init(int sources, int threads);
    // Stops every thread (each closes its channels) and frees them.
    void Shutdown();
    // Prints the threads' deferred lines and releases streamed voices whose channel stopped.
    void Update(std::vector<CAudioVoice*>& voices);
    bool PlaySound(int source, CAudioSound* sound, bool loop, float startOffset);
    void Stop(int source);
    void Pause(int source);
    void Resume(int source);
    void Seek(int source, double seconds);
    // The channel's buffers played and its seek base in seconds; false when its thread does not exist.
    bool GetChannel(int source, int* buffersPlayed, double* seekBase);

    // Tests: held threads start no new cycle; WaitCycles wakes the source's thread and returns once it
    // has run n whole cycles that began after the call (false when the thread does not exist).
    void HoldThreads(bool held);
    bool WaitCycles(int source, int n);
    // Tests: called on a streaming thread before each read of a sound image in memory.
    static void SetStreamReadHook(void (*hook)());

private:
    COggThread* ThreadFor(int source, bool create);
    void PauseOrResume(int source, bool pause);

    std::vector<std::unique_ptr<COggThread>> m_threads;
    int m_sourceCount = 0;
    int m_channelCount = 0;
    bool m_held = false;
};
extern COggAudio g_OggAudio;

// An Ogg image in memory, read by the decoder through these callbacks.
struct OggMemory {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t pos = 0;
};
size_t OggMemory_Read(void* dest, size_t size, size_t count, void* memory);
// 0, or -1 for an unknown whence or a position outside the data (a position past the end stops at the
// end, one before the start leaves the position where it was).
int OggMemory_Seek(void* memory, int64_t offset, int whence);
long OggMemory_Tell(void* memory);

// An Ogg Vorbis image as the engine decodes it: the channels and rate of each link (a chained file has
// several, one after the other) and, when every link has the first one's, where decoding first fails.
struct OggLinkFormat {
    int channels = 0;
    long rate = 0;
};
struct OggContents {
    int openError = 0; // negative: the image does not open
    std::vector<OggLinkFormat> links;
    int readError = 0;       // negative: the first read that failed
    double readErrorAt = 0;  // the seconds decoded before it
};
OggContents Ogg_Examine(const uint8_t* data, size_t size);

// Decodes a whole Ogg Vorbis image into one OpenAL buffer; 0 when it cannot. Any thread.
unsigned DecompressOgg(CAudioSound* sound);
// Reads the stream's rate, channels, sample count and length into the sound; false when the stream
// cannot be opened.
bool Audio_ReadOggInfo(CAudioSound* sound);
