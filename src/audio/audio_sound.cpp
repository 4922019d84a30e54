/*
 * Holds the sound tables and fills the assets from the game file in steps. Audio_Load builds
 * sounds and names from the SOND entries, Audio_WAVs points the sounds of one group at their AUDO
 * bytes, and Audio_LoadSoundData turns those bytes into an OpenAL buffer or keeps them as a
 * compressed range. audoData and compressedData point into the file image, so the image must
 * outlive their use. Audio_GetName and Audio_SoundLength also take a voice id and swap it for the
 * voice's sound.
 */
#include "audio/audio_sound.h"

#include <AL/al.h>

#include <cstring>

#include "audio/audio_engine.h"
#include "audio/audio_streams.h"
#include "audio/audio_voice.h"
#include "foundation/console.h"
#include "foundation/game_data_view.h"
#include "foundation/load_save.h"

std::vector<std::unique_ptr<CAudioSound>> g_AudioSounds;
std::vector<std::unique_ptr<std::string>> g_AudioNames;
std::vector<std::unique_ptr<CAudioSound>> g_BufferSounds;
std::vector<std::unique_ptr<CAudioSound>> g_QueueSounds;

namespace {

constexpr uint32_t kSondEntrySize = 36;

// Tests by opening the mapped path for reading. path is written only on success, so a failed
// lookup leaves it empty and the next caller looks again.
bool MappedFileExists(const std::string& name, std::string* path) {
    char mapped[1024];
    LoadSave_MapReadPath(mapped, sizeof mapped, name.c_str());
    std::FILE* f = std::fopen(mapped, "rb");
    if (!f) return false;
    std::fclose(f);
    *path = mapped;
    return true;
}

} // namespace

CAudioSound::~CAudioSound() { FreeBuffer(); }

// Touches OpenAL only while the device is started, so a sound may be destroyed after the device
// has closed. The handle is forgotten either way, which makes a second call harmless.
void CAudioSound::FreeBuffer() {
    if (alBuffer > 0 && g_Audio.deviceStarted && alIsBuffer(static_cast<ALuint>(alBuffer))) {
        ALuint b = static_cast<ALuint>(alBuffer);
        alDeleteBuffers(1, &b);
    }
    alBuffer = -1;
}

// Kinds 1 to 100 are both streamed and compressed, 102 is compressed only and 103 is decompressed
// on load. Any other kind, such as 0 or 101, sets no flag and is loaded as a wave image.
void Audio_KindFlags(int32_t kind, bool* streamed, bool* compressed, bool* decompressOnLoad) {
    *streamed = (kind > 0 && kind < 100) || kind == 100;
    *compressed = (kind > 0 && kind <= 100) || kind == 102;
    *decompressOnLoad = kind == 103;
}

// Each id range has its own table: 100003 is slot 3 of the buffer sounds, 200000 slot 0 of the
// queues. The result is null for an empty slot as well as for an id outside the tables.
CAudioSound* Audio_GetSound(int id) {
    if (id >= 0 && id < static_cast<int>(g_AudioSounds.size())) return g_AudioSounds[id].get();
    if (id >= kBufferSoundBase && id - kBufferSoundBase < static_cast<int>(g_BufferSounds.size()))
        return g_BufferSounds[id - kBufferSoundBase].get();
    if (id >= kQueueBase && id - kQueueBase < static_cast<int>(g_QueueSounds.size()))
        return g_QueueSounds[id - kQueueBase].get();
    return nullptr;
}

bool Audio_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
    g_MainConsole->Output("Audio_Load()\n");
    GameDataView chunk{payload, length};
    GameDataView file{image, imageSize};
    if (!chunk.Has(0, 4)) return false;
    uint32_t count = chunk.U32(0);
    // Widened to 64 bits because a count of 0x40000000 times 4 would wrap to 0 and pass the check.
    if (!chunk.Has(4, uint64_t(count) * 4)) return false;
    // Built aside and moved in at the end, so a malformed entry leaves the current tables as they
    // were.
    std::vector<std::unique_ptr<CAudioSound>> sounds(count);
    std::vector<std::unique_ptr<std::string>> names(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = chunk.U32(4 + 4 * i);
        // A zero offset keeps its place as a null sound, so the ids after it still match their
        // positions in the chunk.
        if (at == 0) continue;
        if (!file.Has(at, kSondEntrySize)) return false;
        const char* name = nullptr;
        const char* fileName = nullptr;
        if (!file.StringAt(file.U32(at), &name) || !file.StringAt(file.U32(at + 12), &fileName)) return false;
        auto s = std::make_unique<CAudioSound>();
        if (fileName) s->fileName = fileName;
        float volume;
        uint32_t bits = file.U32(at + 20);
        // The word holds the bits of a float, not a number to convert: 0x3F800000 gives 1.0.
        std::memcpy(&volume, &bits, 4);
        s->gain = volume;
        s->group = file.I32(at + 28);
        s->audoIndex = file.I32(at + 32);
        s->alBuffer = 0;
        Audio_KindFlags(file.I32(at + 4), &s->streamed, &s->compressed, &s->decompressOnLoad);
        sounds[i] = std::move(s);
        names[i] = std::make_unique<std::string>(name ? name : "");
    }
    g_AudioSounds = std::move(sounds);
    g_AudioNames = std::move(names);
    return true;
}

bool Audio_WAVs(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize, int group) {
    g_MainConsole->Output("Audio_WAVs()\n");
    GameDataView chunk{payload, length};
    GameDataView file{image, imageSize};
    if (!chunk.Has(0, 4)) return false;
    uint32_t count = chunk.U32(0);
    if (!chunk.Has(4, uint64_t(count) * 4)) return false;
    for (auto& s : g_AudioSounds) {
        if (!s) continue;
        // Without audio groups every sound belongs to group 0.
        if (AudioGroup_Count() == 0) s->group = 0;
        if (s->group != group) continue;
        // Cleared first, so a sound with no usable entry is left without data and
        // Audio_LoadSoundData passes over it.
        s->audoData = nullptr;
        if (s->audoIndex < 0 || static_cast<uint32_t>(s->audoIndex) >= count) continue;
        uint32_t at = chunk.U32(4 + 4 * static_cast<uint32_t>(s->audoIndex));
        // An entry whose bytes would run past the file gives no data rather than a read outside it.
        if (at != 0 && file.Has(at, 4) && file.Has(at + 4, file.U32(at))) s->audoData = image + at;
    }
    return true;
}

void Audio_Prepare() {
    // The groups must be settled first, as the loading below takes only sounds of group 0.
    AudioGroup_AssignSounds();
    for (auto& s : g_AudioSounds)
        if (s) Audio_LoadSoundData(s.get(), 0);
}

void Audio_LoadSoundData(CAudioSound* sound, int group) {
    if (g_Audio.off || !sound || !sound->audoData) return;
    if (AudioGroup_Count() == 0)
        sound->group = 0;
    else if (sound->group != group)
        return;
    // Audio_WAVs sets audoData only when this size word and the bytes it counts lie inside the
    // image, so they are not checked again here.
    uint32_t size = GameDataView{sound->audoData, 4}.U32(0);
    const uint8_t* bytes = sound->audoData + 4;
    if (sound->streamed) {
        // Nothing is read now; the file is looked up when the sound is played or its length is
        // asked.
        sound->resolvedPath.clear();
    } else if (sound->decompressOnLoad) {
        sound->compressedData = bytes;
        sound->compressedSize = size;
        sound->alBuffer = static_cast<int>(DecompressOgg(sound));
    } else if (sound->compressed) {
        // Only the range is kept, not a copy.
        sound->compressedData = bytes;
        sound->compressedSize = size;
    } else {
        // Group loaders run this on their own threads: only this call's own results count.
        const std::string& name = sound->fileName;
        // If this fails alBuffer keeps its old value, 0 after Audio_Load, and Audio_StartVoice
        // refuses a buffer below 1.
        if (unsigned buffer = AudioDevice_BufferFromWavImageAnyThread(bytes, static_cast<int>(size),
                                                                      name.empty() ? "(no file name)" : name.c_str()))
            sound->alBuffer = static_cast<int>(buffer);
    }
}

void Audio_FreeSounds() {
    // Loaders write into these sounds.
    AudioGroup_FreeAll();
    g_AudioSounds.clear();
    g_AudioNames.clear();
    g_BufferSounds.clear();
    g_QueueSounds.clear();
}

// The search runs to the end, so of several equal names the highest id wins. A null name gives -1.
int Audio_FindByName(const char* name) {
    int found = -1;
    for (size_t i = 0; name && i < g_AudioNames.size(); ++i)
        if (g_AudioNames[i] && *g_AudioNames[i] == name) found = static_cast<int>(i);
    return found;
}

// The text belongs to g_AudioNames and lasts until the names are loaded again or freed. Buffer
// sounds and queues have no entry there and give "<undefined>".
const char* Audio_GetName(int id) {
    constexpr const char* kUndefined = "<undefined>";
    if (!g_Audio.newEngine) return kUndefined;
    if (id >= kVoiceBase) {
        CAudioVoice* v = Audio_FindVoice(id);
        if (!v) return kUndefined;
        id = v->soundId;
    }
    if (id >= 0 && id < static_cast<int>(g_AudioNames.size()) && g_AudioNames[id])
        return g_AudioNames[id]->c_str();
    return kUndefined;
}

int Audio_GetType(int id) {
    if (g_Audio.off) return -1;
    CAudioSound* s = Audio_GetSound(id);
    if (!s) return -1;
    return s->streamed ? 1 : 0;
}

// A voice id exists while its voice is playing or paused. A sound id is looked up among the assets
// only, not among buffer sounds or queues.
bool Audio_Exists(int id) {
    if (g_Audio.off) return false;
    if (id >= kVoiceBase) return Audio_VoiceIsPlaying(Audio_FindVoice(id));
    return id >= 0 && id < static_cast<int>(g_AudioSounds.size()) && g_AudioSounds[id];
}

double Audio_SoundLength(int id) {
    if (g_Audio.off || !g_Audio.newEngine) return -1;
    if (id >= kVoiceBase) {
        CAudioVoice* v = Audio_FindVoice(id);
        if (!v) return -1;
        id = v->soundId;
    }
    CAudioSound* s = Audio_GetSound(id);
    if (!s) return -1;
    // The group's loader is still writing this sound's buffer.
    if (AudioGroup_IsLoading(s->group)) return -1;
    // The length is worked out once and kept; a negative value means not yet known.
    if (s->length >= 0) return s->length;
    if (s->StreamedOrCompressed()) {
        if (s->streamed && s->resolvedPath.empty()) MappedFileExists(s->fileName, &s->resolvedPath);
        return Audio_ReadOggInfo(s) ? s->length : -1;
    }
    if (s->alBuffer < 1) return -1;
    ALint size = 0, bits = 0, channels = 0, rate = 0;
    ALuint b = static_cast<ALuint>(s->alBuffer);
    alGetBufferi(b, AL_SIZE, &size);
    alGetBufferi(b, AL_BITS, &bits);
    alGetBufferi(b, AL_CHANNELS, &channels);
    alGetBufferi(b, AL_FREQUENCY, &rate);
    if (Audio_TakeError() != 0) return -1;
    // A buffer that names no whole sample size, channel or rate has no length to tell.
    uint32_t bytesPerSample = static_cast<uint32_t>(bits) / 8;
    if (bytesPerSample == 0 || channels <= 0 || rate <= 0) return -1;
    // 176400 bytes of 16-bit stereo are 176400 / 2 / 2 = 44100 frames, which is 1 second at 44100
    // Hz.
    uint32_t frames = static_cast<uint32_t>(size) / static_cast<uint32_t>(channels) / bytesPerSample;
    s->length = static_cast<float>(frames / static_cast<double>(rate));
    return s->length;
}

// Voices start streamed-from-file sounds through this: the resolved path of the sound's own file.
bool Audio_ResolveSoundFile(CAudioSound* sound) {
    return !sound->resolvedPath.empty() || MappedFileExists(sound->fileName, &sound->resolvedPath);
}
