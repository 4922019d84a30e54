// The default output followed through its changes: the device the mix plays to goes (as OpenAL Soft's
// disconnect says, here through the test hook; audio_output_process_test.cpp has a real one) and the
// playing sound is heard on the next device opened; with no device to be had the game goes on
// silently, its sounds ending in time, trying again ever more slowly, and sound comes back when a
// device opens.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/audio_voice.h"
#include "audio_stream_fixture.h"

using namespace audio_test;
using gamepack::MakeWav;

namespace {

using Clock = std::chrono::steady_clock;

class AudioOutputTest : public StreamTest {
protected:
    void TearDown() override {
        AudioDevice_TestRefuseOutput(false);
        StreamTest::TearDown();
    }

    // Runs ticks until the output facts satisfy done, for at most 20 s (the device plays in real time).
    template <typename Done> bool TickUntil(Done done) {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (!done(AudioDevice_OutputFacts())) {
            if (Clock::now() > until) {
                const AudioOutputFacts f = AudioDevice_OutputFacts();
                log += "output: connected " + std::to_string(f.connected) + ", opens " + std::to_string(f.opens) +
                       ", attempts " + std::to_string(f.attempts) + ", frames " + std::to_string(f.frames) + ", peak " +
                       std::to_string(f.peak) + "\n";
                return false;
            }
            log += CaptureStdout([] { Sound_Tick(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

// A tenth of a second of the looping tone (16000 of 32767, a mono source at the centre: 0.29 of full scale).
bool Heard(const AudioOutputFacts& f) { return f.connected && f.frames > 4800 && f.peak > 0.2f; }

// Before, the device going ended every source for good: audio_is_playing answered 0 and nothing was
// heard again, with no line.
TEST_F(AudioOutputTest, APlayingSoundIsHeardOnTheDeviceOpenedWhenItsDeviceGoes) {
    AddSound("snd_tone", MakeWav(Tone(440, 1), 1, 44100));
    AddOgg("snd_stream", OggTone(660, 1), 102); // decoded by a streaming thread as it plays
    Start(true, AudioOutput::Default); // OpenAL Soft's null back end in tests
    ASSERT_TRUE(AudioDevice_OutputFacts().pumping) << log;
    const int voice = Audio_PlaySimpleSound(0, 1, 1), stream = Audio_PlaySimpleSound(1, 1, 1);
    ASSERT_TRUE(TickUntil(Heard)) << log;
    AudioDevice_TestDropOutput();
    ASSERT_TRUE(TickUntil([](const AudioOutputFacts& f) { return f.opens == 1 && Heard(f); })) << log;
    EXPECT_TRUE(Audio_IsPlaying(voice));
    EXPECT_TRUE(Audio_IsPlaying(stream));
    EXPECT_NE(log.find("Audio: the output device ("), std::string::npos) << log;
    EXPECT_NE(log.find(") went; the sound goes on silently until a device opens\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Audio: the sound goes on through "), std::string::npos) << log;
    // Gone again, and again: each time the sound comes back.
    for (int again = 2; again <= 3; ++again) {
        AudioDevice_TestDropOutput();
        ASSERT_TRUE(TickUntil([again](const AudioOutputFacts& f) { return f.opens == again && Heard(f); })) << log;
    }
    EXPECT_TRUE(Audio_IsPlaying(voice));
    EXPECT_TRUE(Audio_IsPlaying(stream));
}

// With no device to be had, time goes on in the mix: a sound ends when it would, and opening is tried
// again ever more slowly, never in a busy loop. Sound comes back once a device opens.
TEST_F(AudioOutputTest, GoneForGoodTheGameGoesOnSilentlyAndSoundComesBackWithADevice) {
    AddSound("snd_short", MakeWav(Tone(440, 0.3), 1, 44100));
    AddSound("snd_tone", MakeWav(Tone(440, 1), 1, 44100));
    Start(true, AudioOutput::Default); // OpenAL Soft's null back end in tests
    ASSERT_TRUE(AudioDevice_OutputFacts().pumping) << log;
    AudioDevice_TestRefuseOutput(true);
    AudioDevice_TestDropOutput();
    ASSERT_TRUE(TickUntil([](const AudioOutputFacts& f) { return !f.connected && f.attempts >= 1; })) << log;
    const auto gone = Clock::now();
    const int voice = Audio_PlaySimpleSound(0, 1, 0);
    ASSERT_TRUE(Audio_IsPlaying(voice));
    ASSERT_TRUE(TickUntil([voice](const AudioOutputFacts&) { return !Audio_IsPlaying(voice); })) << log;
    const double seconds = std::chrono::duration<double>(Clock::now() - gone).count();
    EXPECT_GE(seconds, 0.25); // it played out in time, unheard
    // At once, then after 0.25 s, 0.5 s, 1 s, ...: at most this many tries in that time.
    const int attempts = AudioDevice_OutputFacts().attempts;
    EXPECT_LE(attempts, 2 + static_cast<int>(std::log2(1 + seconds / 0.25))) << seconds << " s";

    AudioDevice_TestRefuseOutput(false);
    Audio_PlaySimpleSound(1, 1, 1);
    ASSERT_TRUE(TickUntil([](const AudioOutputFacts& f) { return f.opens == 1 && Heard(f); })) << log;
}

} // namespace
