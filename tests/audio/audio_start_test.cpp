// The default output opened on a thread during start-up: the preparation step takes it over as if it
// had opened it itself, and a run that ends before that step still closes it.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alext.h>

#include <cstring>
#include <string>

#include "audio/audio_engine.h"
#include "audio/audio_voice.h"
#include "platform/audio_device.h"
#include "test_support.h"

namespace {

class AudioStart : public testing::Test {
protected:
    void SetUp() override {
        CaptureStdout([] { Audio_ClearProcessState(); });
    }
    void TearDown() override {
        CaptureStdout([] { Audio_ClearProcessState(); });
    }

    // The preparation step's start for the default output; its console lines.
    static std::string Prepare() {
        return CaptureStdout([] {
            AudioStartSettings settings;
            settings.newEngine = true;
            Sound_InitHardware(settings);
        });
    }
};

TEST_F(AudioStart, DeviceOpenedEarlyIsTakenOverByThePreparation) {
    std::string direct = Prepare();
    ASSERT_TRUE(g_Audio.deviceStarted) << direct;
    int sources = g_Audio.sourceCount;
    CaptureStdout([] { Audio_ClearProcessState(); });

    Sound_OpenDeviceEarly();
    std::string early = Prepare();
    EXPECT_TRUE(g_Audio.deviceStarted);
    EXPECT_FALSE(g_Audio.off);
    EXPECT_TRUE(AudioDevice_Started());
    EXPECT_TRUE(AudioDevice_HasContext());
    EXPECT_EQ(g_Audio.sourceCount, sources);
    EXPECT_EQ(early, direct);
}

// The speakers' sources take the best resampler the library offers, as the loopback device's do (the
// capture file and the tests listen there): before, every source kept the library's linear default.
TEST_F(AudioStart, TheSpeakersSourcesTakeTheBestResampler) {
    std::string log = Prepare();
    ASSERT_TRUE(g_Audio.deviceStarted) << log;
    ASSERT_FALSE(AudioDevice_IsLoopback());
    ASSERT_FALSE(g_AudioSources.empty());
    auto name = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
    ASSERT_NE(name, nullptr);
    for (unsigned source : g_AudioSources) {
        ALint chosen = -1;
        alGetSourcei(source, AL_SOURCE_RESAMPLER_SOFT, &chosen);
        ASSERT_GE(chosen, 0);
        EXPECT_STREQ(name(AL_RESAMPLER_NAME_SOFT, chosen), "23rd order Sinc");
    }
}

// A run that wants its own mix (the loopback device) does not keep the default output opened early.
TEST_F(AudioStart, DeviceOpenedEarlyGivesWayToAnotherOutput) {
    Sound_OpenDeviceEarly();
    CaptureStdout([] {
        AudioStartSettings settings;
        settings.newEngine = true;
        settings.output = AudioOutput::Loopback;
        Sound_InitHardware(settings);
    });
    EXPECT_TRUE(g_Audio.deviceStarted);
    EXPECT_TRUE(AudioDevice_IsLoopback());
}

TEST_F(AudioStart, DeviceOpenedEarlyClosesWhenTheRunEndsFirst) {
    Sound_OpenDeviceEarly();
    CaptureStdout([] { Sound_Quit(); });
    EXPECT_FALSE(AudioDevice_Started());
    EXPECT_FALSE(g_Audio.deviceStarted);
    // A later start opens the device again as usual.
    Prepare();
    EXPECT_TRUE(AudioDevice_Started());
}

} // namespace
