// Voices on the loopback device: what plays is heard, stops fall silent within their two ticks,
// voices run out and are stolen by priority, and the sound queries answer from the buffers.
#include <AL/al.h>

#include <climits>
#include <functional>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_voice.h"
#include "platform/audio_device.h"
#include "audio_fixture.h"
#include "foundation/id_space.h"

using namespace audio_test;
using gamepack::MakeWav;

namespace {

class AudioVoiceTest : public AudioTest {};

TEST_F(AudioVoiceTest, APlayedToneIsHeardUntilItsEndAndAStopSilencesItWithinTwoTicks) {
    int tone = AddSound("snd_tone", MakeWav(Tone(440, 0.5), 1, 44100));
    int loop = AddSound("snd_loop", MakeWav(Tone(660, 0.25), 1, 44100));
    Start();
    ASSERT_EQ(Audio_GetSystem(), 1);

    int first = Audio_PlaySimpleSound(tone, 1, 0);
    EXPECT_EQ(first, 300001);
    EXPECT_TRUE(Audio_IsPlaying(first));
    EXPECT_TRUE(Audio_IsPlaying(tone)); // by its sound id too
    Mix heard = Ticks(15);              // 0.5 s
    EXPECT_NEAR(heard.Frequency(), 440, 10);
    EXPECT_GT(heard.Rms(0), 3000);
    Ticks(2);
    EXPECT_FALSE(Audio_IsPlaying(first));

    int second = Audio_PlaySimpleSound(loop, 1, 1);
    EXPECT_EQ(second, 300002);
    EXPECT_GT(Ticks(15).Rms(0), 3000); // loops past its length
    EXPECT_TRUE(Audio_IsPlaying(second));
    Audio_StopSound(second);
    EXPECT_FALSE(Audio_IsPlaying(second)); // no longer found by its id
    Ticks(1); // the mixer fades the gain change over its next block
    EXPECT_LT(Ticks(1).Rms(0), 50);
    EXPECT_LT(Ticks(3).Rms(0), 2); // only the output's dither is left
    EXPECT_EQ(log.find("OpenAL error"), std::string::npos) << log;
}

// A tone near the top of a sound's band plays as loud as it was made, whatever the sound's rate: the
// sources resample with the best resampler the library offers. Before, OpenAL Soft's default (linear)
// played a 3.5 kHz tone of an 11 kHz sound 2.8 dB low, and one of a 22 kHz sound 0.7 dB low.
TEST_F(AudioVoiceTest, HighTonesOfLowRateSoundsKeepTheirLevel) {
    const int rates[] = {44100, 22050, 11025};
    for (int rate : rates) AddSound("snd_" + std::to_string(rate), MakeWav(Tone(3500, 1, rate), 1, rate));
    Start();
    EXPECT_EQ(AudioDevice_ResamplerName(), "23rd order Sinc");
    double level[3];
    for (int i = 0; i < 3; ++i) {
        int voice = Audio_PlaySimpleSound(i, 1, 0);
        Ticks(3); // past the start of the mix
        level[i] = 20 * std::log10(Ticks(15).Rms(0));
        Audio_StopSound(voice);
        Ticks(3);
    }
    EXPECT_NEAR(level[1], level[0], 0.3) << "22050 Hz";
    EXPECT_NEAR(level[2], level[0], 0.3) << "11025 Hz";
}

TEST_F(AudioVoiceTest, LengthsComeFromTheBuffersAndABufferWithoutWholeSamplesHasNone) {
    int stereo = AddSound("stereo", MakeWav(Tone(440, 1, 44100, 2), 2, 44100));
    int bytes = AddSound("bytes", MakeWav(Tone(440, 0.5, 22050), 1, 22050, 8));
    AddSound("broken", {'R', 'I', 'F', 'F'});
    Start();
    EXPECT_DOUBLE_EQ(Audio_SoundLength(stereo), 1.0);
    EXPECT_DOUBLE_EQ(Audio_SoundLength(bytes), 0.5);
    EXPECT_EQ(Audio_SoundLength(2), -1); // the toolkit refused the image: no buffer
    EXPECT_EQ(Audio_SoundLength(3), -1);
    // A voice id tells its sound's length.
    int v = Audio_PlaySimpleSound(stereo, 0, 0);
    EXPECT_DOUBLE_EQ(Audio_SoundLength(v), 1.0);
    EXPECT_EQ(Audio_GetType(stereo), 0);
    EXPECT_EQ(Audio_GetType(v), -1);
    EXPECT_STREQ(Audio_GetName(v), "stereo");
    EXPECT_STREQ(Audio_GetName(7), "<undefined>");
    EXPECT_TRUE(Audio_Exists(stereo));
    EXPECT_TRUE(Audio_Exists(v));
    EXPECT_FALSE(Audio_Exists(100000));
}

TEST_F(AudioVoiceTest, VoicesRunOutAndAreStolenFromTheLowestPriorityInTableOrder) {
    int tone = AddSound("snd", MakeWav(Tone(440, 2), 1, 44100));
    Start();
    std::vector<int> ids;
    for (int i = 0; i < 128; ++i) ids.push_back(Audio_PlaySimpleSound(tone, 5, 0));
    ASSERT_EQ(g_AudioVoices.size(), 128u);
    EXPECT_EQ(Audio_PlaySimpleSound(tone, 5, 0), -1);
    int stolen = Audio_PlaySimpleSound(tone, 6, 0);
    EXPECT_GT(stolen, ids.back());
    EXPECT_EQ(Audio_FindVoice(stolen), g_AudioVoices[0].get());
    EXPECT_FALSE(Audio_IsPlaying(ids[0]));
    EXPECT_TRUE(Audio_IsPlaying(ids[1]));

    // A fading stop: not found by its id at once, over on the second tick, and the first one stolen.
    Audio_StopSound(ids[5]);
    EXPECT_EQ(Audio_FindVoice(ids[5]), nullptr);
    CAudioVoice* fading = g_AudioVoices[5].get();
    EXPECT_TRUE(fading->active);
    Ticks(1);
    EXPECT_TRUE(fading->active);
    Ticks(1);
    EXPECT_FALSE(fading->active);
    Audio_StopSound(ids[9]);
    Audio_PlaySimpleSound(tone, 5, 0); // takes the record released above
    int next = Audio_PlaySimpleSound(tone, 5, 0);
    EXPECT_EQ(Audio_FindVoice(next), g_AudioVoices[9].get());
}

// Past 2^31 - 1 voice ids come round to the first, over the voices that play and the numbers the game
// holds; a voice that ended and that nothing holds gives its id again.
TEST_F(AudioVoiceTest, VoiceIdsComeRoundPastTheIntLimitOverIdsNothingNames) {
    int tone = AddSound("snd", MakeWav(Tone(440, 2), 1, 44100));
    Start();
    Audio_VoiceIdSpace().Start(kFirstVoiceId + 1);
    int playing = Audio_PlaySimpleSound(tone, 5, 1);
    static int held;
    held = Audio_PlaySimpleSound(tone, 5, 0);
    int ended = Audio_PlaySimpleSound(tone, 5, 0);
    EXPECT_EQ(playing, kFirstVoiceId + 1);
    EXPECT_EQ(ended, kFirstVoiceId + 3);
    Audio_StopSound(held);
    Audio_StopSound(ended);
    Ticks(2);
    IdSpace_SetHeldNumbersScan([](const HeldNumbersVisit& visit) {
        const double number = held;
        visit(&number, 1);
    });
    Audio_VoiceIdSpace().Start(INT_MAX - 1);
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(Audio_PlaySimpleSound(tone, 5, 0));
    EXPECT_EQ(ids, (std::vector<int>{INT_MAX - 1, INT_MAX, ended}));
    EXPECT_TRUE(Audio_IsPlaying(playing));
    IdSpace_SetHeldNumbersScan(nullptr);
}

TEST_F(AudioVoiceTest, GainsAndPitchesAreStoredClampedAndFaded) {
    int tone = AddSound("snd", MakeWav(Tone(440, 1), 1, 44100), 0.5f);
    Start();
    int v = Audio_PlaySimpleSound(tone, 0, 1);
    ALfloat gain = 0;
    alGetSourcef(g_AudioSources[0], AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.5f);

    struct PitchCase {
        float given, stored;
    };
    for (PitchCase c : {PitchCase{1000, 256}, PitchCase{0, 0.0039f}, PitchCase{2, 2}}) {
        Audio_SoundSetPitch(tone, c.given);
        EXPECT_FLOAT_EQ(Audio_SoundGetPitch(tone), c.stored) << c.given;
    }
    Audio_SoundSetPitch(v, 0.5f);
    EXPECT_FLOAT_EQ(Audio_SoundGetPitch(v), 0.5f);

    // Without a room a fade counts 30 ticks a second: 1000 ms take 1000 / 33 = 30 ticks.
    Audio_SoundSetGain(tone, 0, 1000);
    Ticks(29);
    EXPECT_GT(Audio_SoundGetGain(tone), 0.01f);
    Ticks(1);
    EXPECT_NEAR(Audio_SoundGetGain(tone), 0, 1e-5);
    alGetSourcef(g_AudioSources[0], AL_GAIN, &gain);
    EXPECT_NEAR(gain, 0, 1e-5);

    // A direct set is stored as given; only fades clamp.
    Audio_SoundSetGain(v, 3, 0);
    EXPECT_FLOAT_EQ(Audio_SoundGetGain(v), 3);
    Audio_SoundSetGain(v, 1, 0);
    Audio_SoundSetGain(v, 0.25f, 100); // three ticks
    Ticks(3);
    EXPECT_FLOAT_EQ(Audio_SoundGetGain(v), 0.25f);
}

TEST_F(AudioVoiceTest, PauseResumeAndTrackPositions) {
    int tone = AddSound("snd", MakeWav(Tone(440, 2), 1, 44100));
    Start();
    int v = Audio_PlaySimpleSound(tone, 0, 0);
    Ticks(15);
    Audio_PauseSound(tone);
    EXPECT_TRUE(Audio_IsPaused(v));
    EXPECT_TRUE(Audio_IsPlaying(v)); // paused still counts as playing
    Ticks(1);
    EXPECT_LT(Ticks(2).Rms(0), 2);
    double at = Audio_GetTrackPos(v);
    EXPECT_NEAR(at, 0.5, 0.1);
    Audio_ResumeAll();
    EXPECT_FALSE(Audio_IsPaused(v));
    EXPECT_GT(Ticks(3).Rms(0), 3000);

    Audio_SetTrackPos(v, 1.5);
    EXPECT_NEAR(Audio_GetTrackPos(v), 1.5, 0.01);
    // A sound id sets where new voices start, when inside the sound.
    Audio_SetTrackPos(tone, 1.0);
    EXPECT_DOUBLE_EQ(Audio_GetTrackPos(tone), 1.0);
    Audio_SetTrackPos(tone, 5.0);
    EXPECT_DOUBLE_EQ(Audio_GetTrackPos(tone), 1.0);
    int w = Audio_PlaySimpleSound(tone, 0, 0);
    EXPECT_NEAR(Audio_GetTrackPos(w), 1.0, 0.01);
    Logged([] {
        Audio_SetTrackPos(200000, 1);
        return 0;
    });
    EXPECT_NE(log.find("Error: audio_sound_set_track_position not supported on sound queues.\n"),
              std::string::npos);
}

TEST_F(AudioVoiceTest, ChannelCountsAreClampedToWhatTheContextGrants) {
    int tone = AddSound("snd", MakeWav(Tone(440, 1), 1, 44100));
    Start();
    int before = Audio_PlaySimpleSound(tone, 0, 0);
    Logged([] {
        Audio_SetChannelNum(1);
        return 0;
    });
    EXPECT_EQ(g_Audio.sourceCount, 2);
    EXPECT_FALSE(Audio_IsPlaying(before));
    log.clear();
    Logged([] {
        Audio_SetChannelNum(2);
        return 0;
    });
    EXPECT_EQ(log, "");
    Logged([] {
        Audio_SetChannelNum(1 << 30);
        return 0;
    });
    int granted = AudioDevice_MonoSources();
    EXPECT_EQ(g_Audio.sourceCount, granted);
    EXPECT_NE(log.find("Audio setting channel count to " + std::to_string(granted) + "\n"), std::string::npos);
    EXPECT_GT(Audio_PlaySimpleSound(tone, 0, 0), before); // ids keep counting
    EXPECT_EQ(log.find("OpenAL error"), std::string::npos) << log;
}

TEST_F(AudioVoiceTest, MissingSoundsAndUnloadedGroupsGiveTheirResults) {
    int tone = AddSound("snd", MakeWav(Tone(440, 1), 1, 44100));
    sounds[tone].group = 3;
    AddSound("snd2", MakeWav(Tone(440, 1), 1, 44100));
    Start();
    // No group chunk: every sound is group 0.
    EXPECT_GT(Audio_PlaySimpleSound(tone, 0, 0), 300000);
    g_AudioSounds[1]->group = 2; // as if its group were not loaded
    EXPECT_EQ(Logged([] { return Audio_PlaySimpleSound(1, 0, 0); }), -1);
    EXPECT_EQ(Logged([] { return Audio_PlaySoundAt(1, 0, 0, 0, 100, 1000, 1, 0, 0); }), 0);
    EXPECT_NE(log.find("snd2: Audio Group 2 is not loaded\n"), std::string::npos);
    EXPECT_EQ(Logged([] { return Audio_PlaySimpleSound(999, 0, 0); }), 0);
    EXPECT_NE(log.find("Error: no sound exists for soundid 999\n"), std::string::npos);
}

TEST_F(AudioVoiceTest, WithAudioOffOrTheOlderLayerEverythingIsNeutral) {
    int tone = AddSound("snd", MakeWav(Tone(440, 1), 1, 44100));
    Start(false);
    EXPECT_EQ(Audio_GetSystem(), 0);
    EXPECT_EQ(Audio_PlaySimpleSound(tone, 0, 0), -1);
    EXPECT_FALSE(Audio_IsPlaying(tone));
    EXPECT_EQ(Audio_SoundLength(tone), -1);
    EXPECT_STREQ(Audio_GetName(tone), "<undefined>");
    EXPECT_LT(Ticks(3).Rms(0), 2);
    EXPECT_EQ(log.find("OpenAL"), std::string::npos) << log;
}

} // namespace
