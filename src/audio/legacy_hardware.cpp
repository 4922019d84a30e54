// The older layer's device: sample rows, plays by file extension, fades and master volume, and the MP3
// player's media-command strings.
#include <AL/al.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/legacy_sound.h"
#include "foundation/console.h"
#include "foundation/process.h"
#include "platform/audio_device.h"
#include "platform/live_objects.h"
#include "platform/mci.h"
#include "platform/wav_image.h"

namespace {

// Kept past static destruction: sound records freed late still release their rows here.
std::vector<SoundSlot>& g_slots = *new std::vector<SoundSlot>;
// Multiplied into a source's gain when it starts and at each fade step; music does not use it.
float g_masterVolume = 1;

// Music: at most 255 characters of name and 1,023 of path, as the command texts allow.
constexpr size_t kMaxMusicName = 255;
constexpr size_t kMaxMusicPath = 1023;
// The name as handed to the MP3 player. For a MIDI sound it differs from g_musicSound: "a.mid" is
// kept there, "a.mp3" here.
std::string g_currentMusic;
std::string g_musicSound; // the file name of the sound last played as music, "" when none
bool g_hasMusicSound = false;
// Names the device alias MediaFile<n> of the latest file; 0 means there is none to command.
int g_aliasNumber = 0;
// Outlives the single file: it is sent again after each successful start, and the fade moves it
// even while nothing plays.
float g_musicVolume = 1;
float g_musicFadeStep = 0;
int g_musicFadeFrames = 0;

bool HardwareOn() { return !g_Audio.off && g_Audio.deviceStarted; }

void CheckError() {
    if (int e = Audio_TakeError()) g_MainConsole->Output("AL Error : %08x(%d)\n", e, e);
}

// Sends a command; a failure is one console line whose last field is the error text.
template <typename... Args> bool Send(const char* command, char* reply, int replySize, const char* errorLine, Args... args) {
    // The caller's extra arguments fill the first fields of errorLine and the error text the last,
    // so their order must match the format.
    int code = Mci_SendString(command, reply, replySize);
    if (code == 0) return true;
    char text[1024];
    Mci_GetErrorString(code, text, sizeof text);
    g_MainConsole->Output(errorLine, args..., text);
    return false;
}

std::string Format(const char* format, int number) {
    char text[64];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

void MP3_SetVolume(float volume) {
    if (g_aliasNumber == 0) return;
    // The device's scale is a thousandth of ours, so 0.5 is sent as 500.
    int n = static_cast<int>(volume * 1000);
    char command[96];
    std::snprintf(command, sizeof command, "setaudio MediaFile%d volume to %d", g_aliasNumber, n);
    Send(command, nullptr, 0, "error setting mp3 volume to %g(%d) - %s\n", static_cast<double>(volume), n);
}

std::string MP3_Mode() {
    char reply[1024];
    // A failed query becomes an empty mode, which matches neither "playing" nor "paused" and so
    // counts as inactive.
    if (!Send(Format("status MediaFile%d mode", g_aliasNumber).c_str(), reply, sizeof reply, "error getting mp3 status - %s\n"))
        reply[0] = 0;
    return reply;
}

bool MP3_IsActive() {
    std::string mode = MP3_Mode();
    return strcasecmp(mode.c_str(), "playing") == 0 || strcasecmp(mode.c_str(), "paused") == 0;
}

bool MP3_IsPlaying() {
    if (g_aliasNumber == 0) return false;
    return strcasecmp(MP3_Mode().c_str(), "playing") == 0;
}

// Acts on a playing or paused file. Each command runs even if the one before it failed, and the
// alias number is cleared last because all three texts are built from it.
void MP3_Stop() {
    if (g_aliasNumber == 0 || !MP3_IsActive()) return;
    Send(Format("seek MediaFile%d to start", g_aliasNumber).c_str(), nullptr, 0, "error stopping mp3 file seeking - %s\n");
    Send(Format("stop MediaFile%d", g_aliasNumber).c_str(), nullptr, 0, "error stopping mp3 - %s\n");
    Send(Format("close MediaFile%d", g_aliasNumber).c_str(), nullptr, 0, "error closing mp3 - %s\n");
    g_aliasNumber = 0;
}

void MP3_Play(const std::string& name, bool loop) {
    // A name that starts with a slash or backslash is used as it stands; others are taken from the
    // game folder.
    std::string path = !name.empty() && (name[0] == '\\' || name[0] == '/') ? name : std::string(GetGameFolder()) + name;
    char text[1024];
    if (path.size() > kMaxMusicPath) {
        // Refused whole: a cut path could name another file.
        Mci_GetErrorString(kMciErrNameTooLong, text, sizeof text);
        g_MainConsole->Output("error opening mp3 file %s - %s\n", path.c_str(), text);
        return;
    }
    ++g_aliasNumber;
    // The quotes keep a path with spaces together as one argument.
    std::string open = "open \"" + path + "\" type mpegvideo alias MediaFile" + std::to_string(g_aliasNumber);
    if (!Send(open.c_str(), nullptr, 0, "error opening mp3 file %s - %s\n", path.c_str())) return;
    if (!Send(Format("set MediaFile%d time format milliseconds", g_aliasNumber).c_str(), nullptr, 0,
              "error opening set file time format for %s - %s\n", path.c_str()))
        return;
    if (!Send(Format("set MediaFile%d seek exactly on", g_aliasNumber).c_str(), nullptr, 0,
              "error opening set file seek exactly for %s - %s\n", path.c_str()))
        return;
    std::string play = Format(loop ? "play MediaFile%d repeat" : "play MediaFile%d", g_aliasNumber);
    if (!Send(play.c_str(), nullptr, 0, "error playing file for %s - %s\n", path.c_str())) return;
    // MP3_SetVolume reaches the current alias alone, so a new file has to be given the kept
    // volume.
    MP3_SetVolume(g_musicVolume);
}

void StopMusic() {
    g_currentMusic.clear();
    MP3_Stop();
}

void PlayMP3(const std::string& name, bool loop) {
    // Checked before the old music is stopped, so a refused name leaves it playing.
    if (name.size() > kMaxMusicName) {
        char text[1024];
        Mci_GetErrorString(kMciErrNameTooLong, text, sizeof text);
        g_MainConsole->Output("error opening mp3 file %s - %s\n", name.c_str(), text);
        return;
    }
    // Must come before MP3_Play, which raises the alias number; after that the old file could no
    // longer be addressed.
    if (!g_currentMusic.empty()) StopMusic();
    g_currentMusic = name;
    MP3_Play(name, loop);
}

// A MIDI name plays the MP3 of the same name: the extension after the last dot is replaced.
void PlayMIDI(const std::string& name, bool loop) {
    // "song.v2.mid" becomes "song.v2.mp3", and "song" becomes "song.mp3".
    size_t dot = name.rfind('.');
    PlayMP3(dot == std::string::npos ? name + ".mp3" : name.substr(0, dot) + ".mp3", loop);
}

// Compares case exactly, so "a.MP3" is not taken for music.
bool EndsWith(const char* text, const char* suffix) {
    size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

// Null for a number out of range and for a row without a sample; Play, Stop and Playing accept
// that null.
SoundHardwareSample* SampleAt(int slot) {
    SoundSlot* s = Sound_GetSlot(slot);
    return s ? s->sample.get() : nullptr;
}

// Makes one buffer and four sources that share it, so one sound can overlap itself. Null means no
// device or no usable data, and the row then stays silent.
std::unique_ptr<SoundHardwareSample> Load(const void* bytes, int size, const std::string& name) {
    if (!HardwareOn() || !AudioDevice_HasContext()) return nullptr;
    std::string why;
    unsigned buffer = AudioDevice_BufferFromWavImage(bytes, size, &why);
    // The buffer is judged by its own making: errors left pending by other calls are only reported.
    const char* text = nullptr;
    if (int code = AudioDevice_TakeToolkitErrorCode(&text); code != 0)
        g_MainConsole->Output("ALUT error on load %08x(%d) : %s\n", code, code, text ? text : "");
    if (int e = Audio_TakeError()) g_MainConsole->Output("AL error on load %08x(%d)\n", e, e);
    if (buffer == 0) {
        g_MainConsole->Output("Audio: sound %s got no data: %s\n", name.empty() ? "(no file name)" : name.c_str(),
                              why.c_str());
        return nullptr;
    }
    auto sample = std::make_unique<SoundHardwareSample>();
    sample->buffer = buffer;
    alGenSources(4, sample->sources);
    live_objects::ALSources(4);
    CheckError();
    AudioDevice_PrepareSources(sample->sources, 4);
    for (unsigned source : sample->sources) {
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        CheckError();
    }
    return sample;
}

// Releases the OpenAL objects but not the record, which its row owns. The order matters: OpenAL
// refuses to delete a buffer still attached to a source, so the sources are stopped, detached and
// deleted first.
void FreeSample(SoundHardwareSample* sample) {
    if (!sample || !AudioDevice_HasContext()) return;
    alSourceStopv(4, sample->sources);
    for (unsigned s : sample->sources) alSourcei(s, AL_BUFFER, 0);
    alDeleteSources(4, sample->sources);
    live_objects::ALSources(-4);
    ALuint b = sample->buffer;
    alDeleteBuffers(1, &b);
    // Clears any error left by the release, so that a later check does not report it as its own.
    alGetError();
}

// Takes the four sources in turn: 0, 1, 2, 3, then 0 again. A fifth play while four still sound
// restarts the oldest one.
void Play(SoundHardwareSample* sample, bool loop) {
    if (!sample || !HardwareOn()) return;
    unsigned source = sample->sources[sample->nextSource];
    alSourcef(source, AL_GAIN, sample->volume * g_masterVolume);
    CheckError();
    alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    CheckError();
    alSourcePlay(source);
    CheckError();
    sample->nextSource = (sample->nextSource + 1) % 4;
}

void Stop(SoundHardwareSample* sample) {
    if (sample && HardwareOn()) alSourceStopv(4, sample->sources);
}

bool Playing(SoundHardwareSample* sample) {
    if (!sample || !HardwareOn()) return false;
    for (unsigned s : sample->sources) {
        ALint state = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &state);
        if (state == AL_PLAYING) return true;
    }
    return false;
}

} // namespace

// Reuses the first free row or adds one. The index is the caller's handle, so rows are never moved
// to other indexes; growth can move them in memory, so a SoundSlot pointer must not be kept across
// this call.
int Sound_AllocSlot(int kind) {
    auto it = std::find_if(g_slots.begin(), g_slots.end(), [](const SoundSlot& s) { return !s.used; });
    if (it == g_slots.end()) it = g_slots.insert(g_slots.end(), SoundSlot{});
    it->used = true;
    it->wasPlaying = false;
    // Kind 3 is stored as 1, the kind whose volume is the music volume.
    it->kind = kind == 3 ? 1 : kind;
    it->sample.reset();
    return static_cast<int>(it - g_slots.begin());
}

int Sound_LoadSlot(const uint8_t* audoEntry, int kind, const std::string& name) {
    int slot = Sound_AllocSlot(kind);
    // The entry is a 4-byte length followed by the sample image. Kind 1 gets a row without a
    // sample, since its sound is played by file name.
    if (g_slots[slot].kind != 1 && audoEntry) {
        uint32_t size;
        std::memcpy(&size, audoEntry, 4);
        g_slots[slot].sample = Load(audoEntry + 4, static_cast<int>(size), name);
    }
    return slot;
}

int Sound_LoadSlotFromStream(const CStream* stream, int kind, const std::string& name) {
    int slot = Sound_AllocSlot(kind);
    if (stream && stream->GetBuffer())
        g_slots[slot].sample = Load(stream->GetBuffer(), static_cast<int>(stream->GetSize()), name);
    return slot;
}

// Numbers out of range, such as the -1 of an unprepared sound, are ignored. FreeSample must run
// before the reset, as the record holds the OpenAL names to delete.
void Sound_FreeSlot(int slot) {
    SoundSlot* s = Sound_GetSlot(slot);
    if (!s) return;
    FreeSample(s->sample.get());
    s->sample.reset();
    s->used = false;
}

SoundSlot* Sound_GetSlot(int slot) {
    return slot >= 0 && slot < static_cast<int>(g_slots.size()) ? &g_slots[slot] : nullptr;
}
int Sound_SlotCount() { return static_cast<int>(g_slots.size()); }

bool Sound_SampleLoads(const void* bytes, int size, std::string* why) {
    WavImage wav;
    // The reader's clear yes or no is final; other results are settled by making a trial buffer,
    // which is deleted again.
    switch (Wav_Read(static_cast<const uint8_t*>(bytes), size > 0 ? static_cast<size_t>(size) : 0, &wav, why)) {
    case WavRead::Read: return true;
    case WavRead::Refused: return false;
    default: break;
    }
    // Without a device no trial is possible, so the sample is accepted.
    if (!HardwareOn() || !AudioDevice_HasContext()) return true;
    ALuint buffer = AudioDevice_BufferFromWavImage(bytes, size, why);
    const char* text = nullptr;
    AudioDevice_TakeToolkitErrorCode(&text);
    if (buffer) alDeleteBuffers(1, &buffer);
    return buffer != 0;
}

// The extension decides: music goes to the MP3 player and the slot is not used; the rest plays
// from its row.
void Sound_Play(const char* fileName, int slot, bool loop) {
    if (!HardwareOn() || !fileName) return;
    if (EndsWith(fileName, ".mp3")) {
        g_musicSound = fileName;
        g_hasMusicSound = true;
        PlayMP3(fileName, loop);
    } else if (EndsWith(fileName, ".mid") || EndsWith(fileName, ".midi")) {
        g_musicSound = fileName;
        g_hasMusicSound = true;
        PlayMIDI(fileName, loop);
    } else {
        Play(SampleAt(slot), loop);
    }
}

void Sound_Stop(const char* fileName, int slot) {
    if (!HardwareOn()) return;
    // Compares the name as the caller gave it, so a MIDI sound is found although an MP3 plays for
    // it.
    if (g_hasMusicSound && fileName && g_musicSound == fileName) {
        StopMusic();
        g_hasMusicSound = false;
        g_musicSound.clear();
    } else {
        Stop(SampleAt(slot));
    }
}

bool Sound_IsPlaying(const char* fileName, int slot) {
    if (!HardwareOn()) return false;
    if (g_hasMusicSound && fileName && g_musicSound == fileName) return MP3_IsPlaying();
    return Playing(SampleAt(slot));
}

void Sound_StopAll() {
    if (!HardwareOn()) return;
    for (auto& s : g_slots)
        if (s.used) Stop(s.sample.get());
    StopMusic();
}

// Only sets up the fade; SoundHardware_Tick moves the volume. From 1 to 0.4 in 30 frames the step
// is -0.02. A new call replaces a running fade and starts from the volume reached. The frame count
// is a divisor, so it must not be 0, even for 0 milliseconds.
void Sound_SetVolume(int slot, double volume, int milliseconds) {
    SoundSlot* s = Sound_GetSlot(slot);
    if (!s || !HardwareOn()) return;
    int frames = Audio_FadeFrames(milliseconds);
    float v = static_cast<float>(volume);
    // Kind 1 rows share the one music volume, so setting it through any of them changes it for
    // all.
    if (s->kind == 1) {
        g_musicFadeStep = (v - g_musicVolume) / frames;
        g_musicFadeFrames = frames;
    } else if (SoundHardwareSample* sample = s->sample.get()) {
        sample->fadeStep = (v - sample->volume) / frames;
        sample->fadeFrames = frames;
    }
}

void Sound_SetGlobalVolume(double volume) {
    // Sources already sounding keep their gain until their next fade step or play.
    if (HardwareOn()) g_masterVolume = static_cast<float>(volume);
}

int MP3_AliasNumber() { return g_aliasNumber; }
float MP3_Volume() { return g_musicVolume; }

// One call is one fade frame, so a fade's length depends on this running once per frame.
void SoundHardware_Tick() {
    Audio_CheckError("SoundHardware::Tick");
    for (auto& slot : g_slots) {
        SoundHardwareSample* s = slot.sample.get();
        if (!slot.used || !s || s->fadeFrames <= 0) continue;
        s->volume = std::clamp(s->volume + s->fadeStep, 0.0f, 1.0f);
        --s->fadeFrames;
        for (unsigned source : s->sources) {
            ALint state = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            CheckError();
            // Idle sources are skipped because Play sets the gain anew.
            if (state != AL_PLAYING) continue;
            alSourcef(source, AL_GAIN, s->volume * g_masterVolume);
            CheckError();
        }
    }
    if (g_musicFadeFrames > 0) {
        --g_musicFadeFrames;
        // The volume itself is not clamped; the music device clamps what it plays.
        g_musicVolume += g_musicFadeStep;
        MP3_SetVolume(g_musicVolume);
    }
}

// Fades stand still until this has registered the tick.
void Sound_LegacyStart() { Sound_SetLegacyTick(SoundHardware_Tick); }

void Sound_LegacyQuit() {
    // Goes first, while the rows exist: each sound destroyed here frees its own row. The loop then
    // releases rows that no sound owned. After the clear, slot numbers still held elsewhere are
    // out of range and ignored.
    Sound_FreeAll();
    for (auto& s : g_slots) FreeSample(s.sample.get());
    g_slots.clear();
    Mci_CloseAll();
    g_currentMusic.clear();
    g_musicSound.clear();
    g_hasMusicSound = false;
    g_aliasNumber = 0;
    g_masterVolume = 1;
    g_musicVolume = 1;
    g_musicFadeStep = 0;
    g_musicFadeFrames = 0;
}
