// The positional engine on OpenAL Soft's loopback device: sounds from a writer-made game, ticks, and the
// mix rendered straight to memory so that tests listen to what played.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_group.h"
#include "audio/audio_sound.h"
#include "game_writer.h"
#include "runtime/game_file.h"
#include "test_support.h"

namespace audio_test {

constexpr int kTickFrames = kLoopbackRate / 30; // one tick's worth without a room

// A sine tone as interleaved 16-bit PCM, the same in every channel.
inline std::vector<int16_t> Tone(double hz, double seconds, int rate = 44100, int channels = 1,
                                 double amplitude = 16000) {
    std::vector<int16_t> out;
    int frames = static_cast<int>(seconds * rate);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return out;
}

// Interleaved stereo, as the loopback device renders it.
struct Mix {
    std::vector<int16_t> samples;
    double Rms(int channel) const {
        double sum = 0;
        size_t n = samples.size() / 2;
        for (size_t i = 0; i < n; ++i) sum += double(samples[2 * i + channel]) * samples[2 * i + channel];
        return n ? std::sqrt(sum / n) : 0;
    }
    // Frequency from the rising zero crossings of the left channel.
    double Frequency() const {
        size_t n = samples.size() / 2;
        int crossings = 0;
        for (size_t i = 1; i < n; ++i)
            if (samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0) ++crossings;
        return n ? crossings * double(kLoopbackRate) / n : 0;
    }
};

class AudioTest : public testing::Test {
protected:
    // The game's sounds: each a WAV image in the audio data chunk.
    std::vector<gamepack::Sound> sounds;
    std::vector<std::vector<uint8_t>> wavs;
    std::vector<std::string> groups; // AGRP names, when the game has groups
    std::vector<uint8_t> image;

    int AddSound(const std::string& name, std::vector<uint8_t> wav, float volume = 1) {
        gamepack::Sound s;
        s.name = name;
        s.volume = volume;
        s.audoIndex = static_cast<int32_t>(wavs.size());
        wavs.push_back(std::move(wav));
        sounds.push_back(s);
        return static_cast<int>(sounds.size()) - 1;
    }

    // Starts the engine on the loopback device (or the output given) and loads the sounds as the game
    // loader does.
    void Start(bool newEngine = true, AudioOutput output = AudioOutput::Loopback) {
        gamepack::GameWriter w;
        w.sounds = sounds;
        w.audio = wavs;
        w.audioGroups = groups;
        image = w.Build();
        log = CaptureStdout([&] {
            GameFile_ForEachChunk(image.data(), static_cast<uint32_t>(image.size()), [&](const ChunkView& c) {
                if (c.tag == ChunkTag("SOND")) Audio_Load(c.payload, c.length, image.data(), image.size());
                if (c.tag == ChunkTag("AUDO")) Audio_WAVs(c.payload, c.length, image.data(), image.size(), 0);
                if (c.tag == ChunkTag("AGRP")) AudioGroup_Load(c.payload, c.length, image.data(), image.size());
            });
            AudioStartSettings settings;
            settings.newEngine = newEngine;
            settings.output = output;
            Sound_InitHardware(settings);
            if (g_Audio.newEngine) Audio_Prepare();
        });
    }

    void SetUp() override {
        CaptureStdout([] { Audio_ClearProcessState(); });
    }
    void TearDown() override {
        CaptureStdout([] { Audio_ClearProcessState(); });
    }

    // Runs ticks, each followed by its share of the mix; the output is what was rendered.
    Mix Ticks(int n) {
        Mix mix;
        std::vector<int16_t> part(kTickFrames * 2);
        log += CaptureStdout([&] {
            for (int i = 0; i < n; ++i) {
                Sound_Tick();
                AudioDevice_Render(part.data(), kTickFrames);
                mix.samples.insert(mix.samples.end(), part.begin(), part.end());
            }
        });
        return mix;
    }

    // Runs an engine call with its console lines added to the log.
    template <typename Fn> auto Logged(Fn fn) {
        decltype(fn()) r{};
        log += CaptureStdout([&] { r = fn(); });
        return r;
    }

    std::string log;
};

} // namespace audio_test
