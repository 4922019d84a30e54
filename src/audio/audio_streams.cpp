#include "audio/audio_streams.h"

#include "audio/audio_sound.h"
#include "foundation/console.h"
#include "runtime/game_file.h"

COggAudio g_OggAudio;

namespace {

int g_groupCount = 0;

void SayNotAvailable(CAudioSound* sound) {
    // Once per sound, so a looping game does not fill the log.
    if (sound->unavailableSaid) return;
    sound->unavailableSaid = true;
    g_MainConsole->Output("Ogg Vorbis sound %s is not available yet\n", sound->fileName.c_str());
}

} // namespace

void COggAudio::Init(int, int) {}
void COggAudio::Shutdown() {}
void COggAudio::Update(std::vector<CAudioVoice*>&) {}
bool COggAudio::PlaySound(int, CAudioSound* sound, bool, float) {
    SayNotAvailable(sound);
    return false;
}
void COggAudio::Stop(int) {}
void COggAudio::Pause(int) {}
void COggAudio::Resume(int) {}
void COggAudio::Seek(int, double) {}
bool COggAudio::GetChannel(int, int*, double*) { return false; }

unsigned DecompressOgg(CAudioSound* sound) {
    SayNotAvailable(sound);
    return 0;
}

bool Audio_ReadOggInfo(CAudioSound*) { return false; }

bool AudioGroup_Load(const uint8_t* payload, uint32_t length) {
    g_groupCount = length >= 4 ? static_cast<int>(GameDataView{payload, length}.U32(0)) : 0;
    return true;
}
int AudioGroup_Count() { return g_groupCount; }
bool AudioGroup_IsLoaded(int group) { return group == 0; }
void AudioGroup_AssignSounds() {}
void AudioGroup_Tick() {}
void AudioGroup_FreeAll() { g_groupCount = 0; }

void Audio_ReportQueueBuffers(CAudioVoice*, int, bool) {}
void Audio_TickQueues() {}
void Audio_TickRecorders() {}
