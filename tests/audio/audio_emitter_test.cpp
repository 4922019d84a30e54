// Emitters: the table and its reuse, gains and pitches reaching their voices, falloff models, and
// placement heard in the loopback mix.
#include <AL/al.h>

#include "audio/audio_emitter.h"
#include "audio/audio_voice.h"
#include "audio_fixture.h"

using namespace audio_test;
using gamepack::MakeWav;

namespace {

class AudioEmitterTest : public AudioTest {};

// Fills the table past its first eight slots, then frees one in the middle and checks what the
// next create finds there.
TEST_F(AudioEmitterTest, AFreedEmitterIsReusedWithItsSettingsAndTheTableGrowsByEight) {
    Start();
    std::vector<int> made;
    for (int i = 0; i < 8; ++i) made.push_back(Audio_EmitterCreate());
    EXPECT_EQ(made, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(g_AudioEmitters.size(), 8u);
    // The ninth emitter does not fit in eight slots, so the table grows to 16 and slots 9 to 15
    // stay free.
    EXPECT_EQ(Audio_EmitterCreate(), 8);
    EXPECT_EQ(g_AudioEmitters.size(), 16u);

    Audio_EmitterSetPosition(3, 10, 20, 30);
    Audio_EmitterSetFalloff(3, 50, 500, 2);
    Audio_EmitterSetGain(3, 0.5f);
    Audio_EmitterSetGain(3, -1); // ignored
    Audio_EmitterSetPitch(3, 1.5f);
    Audio_EmitterFree(3);
    EXPECT_FALSE(Audio_EmitterExists(3));
    // The search takes the first free slot, so 3 comes back before 9. Its position, falloff, gain
    // and pitch are still the old ones: a caller that needs defaults has to set them after
    // creating.
    EXPECT_EQ(Audio_EmitterCreate(), 3);
    EXPECT_TRUE(Audio_EmitterExists(3));
    float at[3];
    Audio_EmitterGetPosition(3, at);
    EXPECT_EQ(at[0], 10);
    EXPECT_EQ(at[2], 30);
    CAudioEmitter* e = Audio_GetEmitter(3);
    EXPECT_EQ(e->falloffRef, 50);
    EXPECT_EQ(e->falloffMax, 500);
    EXPECT_EQ(Audio_EmitterGetGain(3), 0.5f);
    EXPECT_EQ(Audio_EmitterGetPitch(3), 1.5f);
    // Indexes outside the table give the neutral values.
    EXPECT_EQ(Audio_EmitterGetGain(40), 0);
    EXPECT_EQ(Audio_EmitterGetPitch(40), 1);
    EXPECT_EQ(Audio_EmitterGetListenerMask(-1), 1u);
}

TEST_F(AudioEmitterTest, EmitterPitchAndGainReachTheVoicesOnIt) {
    int tone = AddSound("snd", MakeWav(Tone(440, 0.2), 1, 44100));
    Start();
    Audio_SoundSetPitch(tone, 0.5f);
    int e = Audio_EmitterCreate();
    int v = Audio_PlaySound(e, tone, 0, 0);
    CAudioVoice* voice = Audio_FindVoice(v);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->emitter, Audio_GetEmitter(e));
    Audio_EmitterSetPitch(e, 2);
    ALfloat value = 0;
    alGetSourcef(voice->Source(), AL_PITCH, &value);
    // Sound pitch 0.5 times emitter pitch 2 gives 1. No tick has run, so the pitch must reach the
    // source within the set call, whereas the gain below is read after a tick.
    EXPECT_FLOAT_EQ(value, 1);
    Audio_EmitterSetGain(e, 0.25f);
    Ticks(1);
    alGetSourcef(voice->Source(), AL_GAIN, &value);
    EXPECT_FLOAT_EQ(value, 0.25f);

    // A voice that ends by itself leaves its emitter on the next tick.
    Ticks(20);
    // Twenty ticks of 1/30 s are about 0.67 s, well past the 0.2 s tone at pitch 1. The voice is
    // still read here, so the object has to outlive its playing.
    EXPECT_FALSE(voice->active);
    EXPECT_EQ(voice->emitter, nullptr);
    EXPECT_EQ(Audio_GetEmitter(e)->voices[0], nullptr);

    Audio_EmitterFree(e);
    EXPECT_EQ(Logged([&] { return Audio_PlaySound(e, tone, 0, 0); }), -1);
    EXPECT_NE(log.find("Audio_PlaySound Attempting to play sound on inactive emitter 0\n"), std::string::npos);
}

TEST_F(AudioEmitterTest, FalloffModelsSelectOpenALsDistanceModels) {
    Start();
    // OpenAL's own default is the clamped inverse model, so this value shows that the engine has
    // set its own.
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE);
    // The position in this array is the engine's model number, so the order matters.
    const ALint models[] = {AL_NONE,
                            AL_INVERSE_DISTANCE,
                            AL_INVERSE_DISTANCE_CLAMPED,
                            AL_LINEAR_DISTANCE,
                            AL_LINEAR_DISTANCE_CLAMPED,
                            AL_EXPONENT_DISTANCE,
                            AL_EXPONENT_DISTANCE_CLAMPED};
    for (int i = 0; i < 7; ++i) {
        Audio_SetFalloffModel(i);
        EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), models[i]) << i;
    }
    // Logged stores the call's result, so a function that returns nothing needs a dummy value.
    Logged([] {
        Audio_SetFalloffModel(7);
        return 0;
    });
    EXPECT_EQ(log.find("Attempting to set audio falloff to unknown model\n") != std::string::npos, true);
    // The unknown model 7 is refused and leaves model 6 from the loop in force.
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_EXPONENT_DISTANCE_CLAMPED);
}

// With the listener facing into the screen and up pointing up the screen, +x is its right.
TEST_F(AudioEmitterTest, AnEmitterToTheListenersRightIsLouderOnTheRight) {
    // The tone is mono because OpenAL Soft does not place stereo buffers by default. One second is
    // 30 ticks, more than the 13 run below.
    int tone = AddSound("snd", MakeWav(Tone(440, 1), 1, 44100));
    Start();
    // The last six numbers are the facing and up vectors. Right is facing cross up: (0, 0, 1) x
    // (0, -1, 0) = (1, 0, 0), so +x is on the right.
    Audio_ListenerSetOrientation(0, 0, 0, 1, 0, -1, 0);
    int e = Audio_EmitterCreate();
    Audio_EmitterSetPosition(e, 200, 0, 0);
    Audio_PlaySound(e, tone, 1, 0);
    Mix mix = Ticks(6);
    EXPECT_GT(mix.Rms(1), 1.5 * mix.Rms(0));
    // The ratio alone could hold for a nearly silent mix, so the level is checked as well.
    EXPECT_GT(mix.Rms(1), 1000);

    // Moved to the left, it follows from the next tick.
    Audio_EmitterSetPosition(e, -200, 0, 0);
    // This tick applies the move and its mix is thrown away, so the measured part holds just the
    // new position.
    Ticks(1);
    mix = Ticks(6);
    EXPECT_GT(mix.Rms(0), 1.5 * mix.Rms(1));
}

TEST_F(AudioEmitterTest, ThePlayAtAPositionIsPlacedOnceWithItsOwnFalloff) {
    int tone = AddSound("snd", MakeWav(Tone(440, 1), 1, 44100));
    Start();
    int v = Audio_PlaySoundAt(tone, 3, 4, 5, 10, 1000, 2, 0, 1);
    CAudioVoice* voice = Audio_FindVoice(v);
    ASSERT_NE(voice, nullptr);
    ALfloat ref = 0, max = 0, rolloff = 0, pos[3] = {};
    // No tick runs between the play and these reads, so position and falloff must be on the source
    // as soon as the call returns.
    alGetSourcef(voice->Source(), AL_REFERENCE_DISTANCE, &ref);
    alGetSourcef(voice->Source(), AL_MAX_DISTANCE, &max);
    alGetSourcef(voice->Source(), AL_ROLLOFF_FACTOR, &rolloff);
    alGetSourcefv(voice->Source(), AL_POSITION, pos);
    EXPECT_EQ(ref, 10);
    EXPECT_EQ(max, 1000);
    EXPECT_EQ(rolloff, 2);
    EXPECT_EQ(pos[0], 3);
    EXPECT_EQ(pos[2], 5);
    // Without an emitter there is nothing for later ticks to follow, which is why the sound keeps
    // its place.
    EXPECT_EQ(voice->emitter, nullptr);
}

} // namespace
