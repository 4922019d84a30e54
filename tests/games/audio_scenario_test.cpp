// Games with sound played out of process: voice ids, a fade counted at the room's speed, the mix
// written by the loopback device into a capture file, and runs without audio that play on silently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/audio_device.h"
#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

// Sets an environment variable for the test's child processes and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

std::vector<int16_t> Tone(double hz, double seconds, int rate) {
    std::vector<int16_t> out;
    for (int i = 0; i < int(seconds * rate); ++i) out.push_back(int16_t(16000 * std::sin(2 * M_PI * hz * i / rate)));
    return out;
}

// A game of the positional engine with one 440 Hz sound; the object's code does the rest.
GameWriter SoundGame(const std::string& create, const std::string& step) {
    GameWriter game;
    game.options.flags |= gamepack::opt::kNewAudio;
    gamepack::Sound snd;
    snd.name = "snd_tone";
    snd.audoIndex = 0;
    game.sounds = {snd};
    game.audio = {gamepack::MakeWav(Tone(440, 0.5, 44100), 1, 44100)};
    game.objects = {Obj("Player", {On(kCreate, 0, "steps = 0;" + create), On(kStep, 0, "steps += 1;" + step)})};
    gamepack::Room room = MakeRoom("room", {Put(0, 0)});
    room.speed = 60;
    game.rooms = {room};
    return game;
}

// The lines after the game started (the first room's creation).
std::string AfterStart(const std::string& out) {
    size_t at = out.find("first ");
    return at == std::string::npos ? out : out.substr(at);
}

TEST(AudioScenario, VoiceIdsAFadeAtRoomSpeedAndTheCapturedMix) {
    GameWriter game = SoundGame(
        Say("\"first \" + string(audio_play_sound(snd_tone, 1, false)) + \" \" + "
            "string(audio_play_sound(snd_tone, 1, false))") +
            "audio_sound_gain(snd_tone, 0, 1000); faded = false;",
        "if (!faded && audio_sound_get_gain(snd_tone) < 0.001) { faded = true; " +
            Say("\"faded \" + string(steps)") + "} if (steps == 70) game_end();");
    ScratchDir dir;
    ScopedEnv capture(kAudioCaptureVariable, dir.file("mix.wav"));
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"first ", "faded "}), (Lines{"first 300001 300002", "faded 62"}));
    EXPECT_EQ(AfterStart(run.out).find("OpenAL"), std::string::npos) << run.out;

    // 70 ticks at 60 steps a second, 16-bit stereo: the tone fading out of the left channel.
    std::ifstream in(dir.file("mix.wav"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    size_t frames = (bytes.size() - 44) / 4;
    EXPECT_NEAR(double(frames), 70.0 * kLoopbackRate / 60, kLoopbackRate / 60.0 + 1);
    auto left = [&](size_t i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 44 + 4 * i, 2);
        return v;
    };
    int crossings = 0;
    double sum = 0;
    // A quarter second from the second twentieth: the mixer starts the voices inside the first tick.
    size_t from = kLoopbackRate / 20, quarter = kLoopbackRate / 4;
    for (size_t i = from; i < from + quarter && i < frames; ++i) {
        if (left(i - 1) < 0 && left(i) >= 0) ++crossings;
        sum += double(left(i)) * left(i);
    }
    EXPECT_NEAR(crossings * 4.0, 440, 12);
    EXPECT_GT(std::sqrt(sum / quarter), 2000);
}

// With -noaudio, or with no device that opens, the game plays to its end silently.
TEST(AudioScenario, WithoutAudioTheGamePlaysOnWithNeutralResults) {
    GameWriter game = SoundGame(Say("\"first \" + string(audio_play_sound(snd_tone, 1, false)) + \" \" + "
                                    "string(audio_system()) + \" \" + string(audio_is_playing(snd_tone))"),
                                "audio_stop_sound(snd_tone); audio_sound_gain(snd_tone, 0.5, 0); "
                                "if (steps == 5) { " +
                                    Say("\"end\"") + " game_end(); }");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* drivers;
    };
    for (const Case& c : {Case{"-noaudio", {"-noaudio"}, "null"}, Case{"no device", {}, "no-such-driver"}}) {
        ScopedEnv drivers("ALSOFT_DRIVERS", c.drivers);
        ScratchDir dir;
        ScenarioRun run = RunGame(dir, game, c.args);
        ASSERT_FALSE(run.timedOut) << c.what;
        EXPECT_EQ(run.exitCode, 0) << c.what << run.out << run.err;
        EXPECT_EQ(ChosenLines(run.out, {"first ", "end"}), (Lines{"first -1 0 0", "end"})) << c.what;
        std::string after = AfterStart(run.out);
        EXPECT_EQ(after.find("rror"), std::string::npos) << c.what << after;
        EXPECT_EQ(after.find("udio"), std::string::npos) << c.what << after;
        if (std::string(c.what) == "no device") {
            EXPECT_NE(run.out.find("ALUT Error : There was an error opening the ALC device\n"), std::string::npos)
                << run.out;
        }
    }
}

// A game of the older sound layer: its preloaded sample plays from start-up, and CD and media commands
// answer as on a machine without a disc.
TEST(AudioScenario, AnOlderLayerGamePlaysItsSamples) {
    GameWriter game = SoundGame(Say("\"first \" + string(sound_isplaying(snd_tone))") + "sound_play(snd_tone);",
                                "if (steps == 2) { " +
                                    Say("\"playing \" + string(sound_isplaying(snd_tone)) + \" \" + "
                                        "string(cd_present()) + \" [\" + MCI_command(\"bogus\") + \"]\"") +
                                    "} if (steps == 20) game_end();");
    game.options.flags &= ~gamepack::opt::kNewAudio;
    game.sounds[0].fileName = "tone.wav";
    game.sounds[0].group = 1; // preload
    ScratchDir dir;
    ScopedEnv capture(kAudioCaptureVariable, dir.file("mix.wav"));
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"first ", "playing "}), (Lines{"first 0", "playing 1 0 []"})) << run.out;
    EXPECT_NE(run.out.find("Sound_Init()"), std::string::npos);
    std::ifstream in(dir.file("mix.wav"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u + 4 * 4410);
    double sum = 0;
    for (size_t i = 0; i < 4410; ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 44 + 4 * (2205 + i), 2);
        sum += double(v) * v;
    }
    EXPECT_GT(std::sqrt(sum / 4410), 2000);
}

} // namespace
