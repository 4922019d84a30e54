// Sound assets of the positional engine: the SOND and AUDO chunks, the storage kinds, sound ids and
// the queries on sounds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Sound id ranges: assets 0..n-1, buffer sounds, play queues, voices.
constexpr int kBufferSoundBase = 100000;
constexpr int kQueueBase = 200000;
constexpr int kVoiceBase = 300000;
inline bool Audio_IsQueueId(int id) { return id >= kQueueBase && id < kVoiceBase; }

struct CAudioSound {
    std::string fileName;
    float gain = 1;
    float pitch = 1;
    const uint8_t* audoData = nullptr; // the AUDO entry: size word, then bytes
    int sourceBuffer = -1;             // the script buffer of a buffer sound
    int audoIndex = 0;
    int alBuffer = -1; // below 1: no buffer
    float fadeStep = 0;
    int fadeFrames = 0;
    bool streamed = false, compressed = false, decompressOnLoad = false;
    const uint8_t* compressedData = nullptr;
    uint32_t compressedSize = 0;
    std::string resolvedPath;
    float length = -1;
    int sampleRate = 0;
    int channels = 1;
    int64_t totalSamples = 0;
    float startOffset = 0;
    int group = 0;
    int queueFormat = 0;
    int queueLayout = 0;
    bool isQueue = false;

    ~CAudioSound();
    void FreeBuffer();
    bool StreamedOrCompressed() const { return streamed || compressed; }
};

// The storage flags of a SOND kind word.
void Audio_KindFlags(int32_t kind, bool* streamed, bool* compressed, bool* decompressOnLoad);

// The tables. Assets and their names are indexed by sound id; buffer sounds and play queues by slot.
extern std::vector<std::unique_ptr<CAudioSound>> g_AudioSounds;
extern std::vector<std::unique_ptr<std::string>> g_AudioNames;
extern std::vector<std::unique_ptr<CAudioSound>> g_BufferSounds;
extern std::vector<std::unique_ptr<CAudioSound>> g_QueueSounds;

CAudioSound* Audio_GetSound(int id);

bool Audio_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool Audio_WAVs(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize, int group);
void Audio_Prepare();
void Audio_LoadSoundData(CAudioSound* sound, int group);
// Deletes every asset and name, every buffer sound and queue.
void Audio_FreeSounds();

int Audio_FindByName(const char* name);
const char* Audio_GetName(int id);
int Audio_GetType(int id);
bool Audio_Exists(int id);
double Audio_SoundLength(int id);
// A streamed-from-file sound's file mapped for reading: true when it exists (kept as the resolved path).
bool Audio_ResolveSoundFile(CAudioSound* sound);
