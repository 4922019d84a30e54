// The positional engine with Ogg sounds made by sox, a game folder for audio-group files, and the
// asynchronous events the engine posts captured as "<event> <json of async_load>".
#pragma once

#include <AL/al.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../foundation/save_area_fixture.h"
#include "../services/async_fixture.h"
#include "audio/audio_ogg.h"
#include "audio/audio_voice.h"
#include "audio_fixture.h"

namespace audio_test {

// A sine tone as an Ogg Vorbis image, made once per process.
inline const std::vector<uint8_t>& OggTone(int hz, double seconds, int rate = 22050, int channels = 1) {
    static std::map<std::string, std::vector<uint8_t>> made;
    static ScratchDir dir;
    std::string key = std::to_string(hz) + "_" + std::to_string(seconds) + "_" + std::to_string(rate) + "_" +
                      std::to_string(channels);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    std::string path = dir.path() + "/" + key + ".ogg";
    std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + path +
                          " synth " + std::to_string(seconds) + " sine " + std::to_string(hz) + " vol 0.5 2>/dev/null";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "sox failed: " << command;
    std::string bytes = ReadFileText(path);
    return made[key] = std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// True when the text holds every part (event maps list their keys in no fixed order).
inline bool Has(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        if (text.find(p) == std::string::npos) return false;
    return true;
}

class StreamTest : public AudioTest {
protected:
    SaveAreaFixture area;
    static inline std::vector<std::string> events;

    void SetUp() override {
        AudioTest::SetUp();
        ResetAsyncState();
        events.clear();
        AsyncPumpHooks hooks;
        hooks.raise = [](int number) {
            std::string json;
            DsMapToJsonText(g_Run.asyncLoad, &json);
            events.push_back(std::to_string(number) + " " + json);
        };
        AsyncPump_SetHooks(hooks);
    }
    void TearDown() override {
        AudioTest::TearDown();
        ResetAsyncState();
    }

    int AddOgg(const std::string& name, const std::vector<uint8_t>& ogg, int kind, int group = 0) {
        int id = AddSound(name, ogg);
        sounds.back().kind = kind;
        sounds.back().fileName = name + ".ogg";
        sounds.back().group = group;
        return id;
    }

    static int SourceOf(int voiceId) {
        CAudioVoice* v = Audio_FindVoice(voiceId);
        return v ? v->sourceIndex : -1;
    }

    // Ticks, each followed by its share of the mix and one whole cycle of the voice's streaming thread.
    Mix StreamTicks(int voiceId, int n, std::vector<double>* positions = nullptr) {
        int source = SourceOf(voiceId);
        Mix mix;
        for (int i = 0; i < n; ++i) {
            Mix one = Ticks(1);
            mix.samples.insert(mix.samples.end(), one.samples.begin(), one.samples.end());
            g_OggAudio.WaitCycles(source, 1);
            if (positions) positions->push_back(Audio_GetTrackPos(voiceId));
        }
        return mix;
    }

    // Ticks with the event pump after each, as the frame runs them.
    void TicksWithEvents(int n) {
        for (int i = 0; i < n; ++i) {
            Ticks(1);
            Run_AsyncEvents();
        }
    }
};

} // namespace audio_test
