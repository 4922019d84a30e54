// What the engine asks of Ogg Vorbis streaming, audio groups, buffer sounds, play queues and
// recording. Until those parts exist, these answer as a game without any of them: streamed and
// compressed sounds do not start (saying so once per sound), only group 0 exists and is loaded, and
// there are no queues or recorders.
#pragma once

#include <cstdint>
#include <vector>

struct CAudioSound;
struct CAudioVoice;

// The four streaming threads and their channels, one per source.
class COggAudio {
public:
    void Init(int sources, int threads);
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
};
extern COggAudio g_OggAudio;

// Decodes a whole Ogg Vorbis image into one OpenAL buffer; 0 when it cannot.
unsigned DecompressOgg(CAudioSound* sound);
// Reads the stream's rate, channels, sample count and length into the sound; false when the stream
// cannot be opened.
bool Audio_ReadOggInfo(CAudioSound* sound);

// Audio groups: the AGRP chunk, group 0 always loaded.
bool AudioGroup_Load(const uint8_t* payload, uint32_t length);
int AudioGroup_Count();
bool AudioGroup_IsLoaded(int group);
void AudioGroup_AssignSounds();
void AudioGroup_Tick();
void AudioGroup_FreeAll();

// Play queues report their processed buffers (async events).
void Audio_ReportQueueBuffers(CAudioVoice* voice, int soundId, bool shutdown);
void Audio_TickQueues();
// Recorders deliver captured audio (async events).
void Audio_TickRecorders();
