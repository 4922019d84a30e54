// The older sound layer, for games whose options leave the new-audio flag clear: sound resources read
// from SOND and AUDO, samples of one OpenAL buffer and four sources used in turn, and music files
// played by name through the media-command stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/stream.h"

// One legacy sound resource.
class CSound {
public:
    int kind = -1; // 0 normal, 1 background music, 2 3D, 3 multimedia player
    std::string extension;
    std::string fileName;
    std::unique_ptr<CStream> stream; // a whole file added at run time
    int preload = 1;
    int effects = 0;
    double volume = 1.0;
    double pan = 0;
    int slot = -1;
    const uint8_t* audoData = nullptr; // size word, then bytes, inside the game image
    int audoIndex = 0;

    ~CSound();
    void Reset();
    // entry points at the SOND record inside the image.
    void LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t entry);
    // Reads a whole file for the kind. False when it is missing, or (why set) when the kind plays a
    // sample and the file holds no sound the engine plays.
    bool LoadFromFile(const char* file, int kind, bool preload, std::string* why);
    // The kind plays a sample (the others play music by name or nothing).
    bool PlaysSample() const;
    void Prepare();
    int GetSample();
    void Discard();
};

bool Sound_Init(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool Wave_Init(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool Sound_Prepare();
int Sound_Add(const char* file, int kind, bool preload);
bool Sound_Replace(int index, const char* file, int kind, bool preload);
bool Sound_Delete(int index);
bool Sound_Exists(int index);
// The name for a valid index ("" when it has none), "<undefined>" otherwise.
std::string Sound_GetName(int index);
int Sound_FindByName(const char* name);
CSound* Sound_Get(int index);
int Sound_Count();
void Sound_Reset();
void Sound_FreeAll();

// The sample table.
struct SoundHardwareSample {
    unsigned buffer = 0;
    unsigned sources[4] = {};
    int nextSource = 0;
    float volume = 1;
    float fadeStep = 0;
    int fadeFrames = 0;
};
struct SoundSlot {
    bool used = false;
    bool wasPlaying = false;
    int kind = 0;
    std::unique_ptr<SoundHardwareSample> sample;
};
int Sound_AllocSlot(int kind);
// A row for a sound of the kind, with a sample of its WAV (the AUDO entry or the file) for the kinds
// that play one; the sound's name is for the line that says it got no data.
int Sound_LoadSlot(const uint8_t* audoEntry, int kind, const std::string& name = "");
int Sound_LoadSlotFromStream(const CStream* stream, int kind, const std::string& name = "");
// Frees the row's sources and buffer and clears it for reuse.
void Sound_FreeSlot(int slot);
SoundSlot* Sound_GetSlot(int slot);
int Sound_SlotCount();
// Whether a sound image makes a sample: WAVs as the shared reader reads them; with the device started,
// other images by the toolkit's answer (without one, they are taken on trust). why when it does not.
bool Sound_SampleLoads(const void* bytes, int size, std::string* why);

// Script-level operations (the bindings call them only with the older layer selected).
void Sound_Play(const char* fileName, int slot, bool loop);
void Sound_Stop(const char* fileName, int slot);
bool Sound_IsPlaying(const char* fileName, int slot);
void Sound_StopAll();
void Sound_SetVolume(int slot, double volume, int milliseconds);
void Sound_SetGlobalVolume(double volume);

// The music player's state, for tests.
int MP3_AliasNumber();
float MP3_Volume();

// Starts the layer for a run: the per-frame tick is installed. Sound_LegacyQuit frees samples and
// closes the music.
void Sound_LegacyStart();
void Sound_LegacyQuit();
void SoundHardware_Tick();
