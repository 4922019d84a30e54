// The default output followed through its changes: the device the mix plays to goes (as OpenAL Soft's
// disconnect says: through the test hook, and for real in a game whose device is a FIFO this test reads)
// and the playing sound is heard on the next device opened; with no device to be had the game goes on
// silently, its sounds ending in time, trying again ever more slowly, and sound comes back when a
// device opens.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "../games/scenario.h"
#include "audio/audio_voice.h"
#include "audio_stream_fixture.h"
#include "test_paths.h"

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

// Whether any process holds the file open.
bool HeldOpen(const std::string& path) {
    DIR* procs = opendir("/proc");
    bool held = false;
    while (dirent* p = procs && !held ? readdir(procs) : nullptr) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        std::error_code e;
        for (const auto& fd : std::filesystem::directory_iterator(fds, e))
            if (std::filesystem::read_symlink(fd.path(), e) == path) held = true;
    }
    if (procs) closedir(procs);
    return held;
}

// Reads the wave writer's float samples from the FIFO (after its 68-byte header) until one is louder
// than 0.2, within 60 s, and answers the loudest. With enough, that is called then and the reading
// goes on until the writer closes the FIFO.
float ReadUntilHeard(const std::string& fifo, std::function<void()> enough = nullptr) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // the engine must not share it
    EXPECT_GE(fd, 0) << std::strerror(errno);
    std::string got; // the bytes of the sample being read
    size_t total = 0;
    float peak = 0;
    const auto until = Clock::now() + std::chrono::seconds(60);
    bool draining = false;
    while (Clock::now() < until) {
        if (peak > 0.2f && !draining) {
            if (!enough) break;
            enough();
            draining = true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char block[65536];
        const ssize_t n = read(fd, block, sizeof block);
        if (n == 0 && (p.revents & POLLHUP)) break; // the writer closed it
        if (n <= 0) continue;
        for (ssize_t i = 0; i < n; ++i)
            if (++total > 68 && (got += block[i]).size() == 4) {
                float v;
                std::memcpy(&v, got.data(), 4);
                peak = std::max(peak, std::fabs(v));
                got.clear();
            }
    }
    close(fd);
    return peak;
}

// OpenAL Soft's own disconnect, without the hook: its wave writer plays the game's mix into a FIFO
// that this test reads. The reader closing makes the writer's next write fail, which ends the device
// (ALC_CONNECTED goes to 0); the engine's next device is the FIFO opened again, and the looping tone
// arrives there.
TEST(AudioOutputProcess, TheToneGoesOnThroughTheDeviceOpenedAfterTheOneItPlayedOnWent) {
    ScratchDir dir;
    const std::string fifo = dir.file("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WriteFileText(dir.file("wave.conf"), "[general]\ndrivers = wave\n[wave]\nfile = " + fifo + "\n");
    std::filesystem::create_directories(dir.file("g"));
    const std::vector<uint8_t> tone = MakeWav(Tone(440, 1), 1, 44100);
    WriteFileText(dir.file("g/s.wav"), std::string(tone.begin(), tone.end()));
    WriteFileText(dir.file("g/game.json"), R"({"options": {"new_audio": true}, "sounds": [{"name": "snd", "file": "s.wav"}],
        "objects": [{"name": "o", "events": [{"type": 0, "number": 0, "code": "audio_play_sound(snd, 1, true);"},
            {"type": 3, "number": 0, "code": "if (file_exists(\"stop\")) game_end();"}]}],
        "rooms": [{"name": "r", "speed": 30, "instances": [{"object": "o"}]}]})");
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    ScenarioRun run;
    std::thread engine([&] {
        run = RunProgram(QV_ENGINE_BINARY, {"-game", "data.win"}, dir.path(), 120000,
                         {"ALSOFT_CONF=" + dir.file("wave.conf"), "ALSOFT_DRIVERS", kAudioCaptureVariable});
    });
    EXPECT_GT(ReadUntilHeard(fifo), 0.2f);
    // The engine lets go of the device that went before it opens the next.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (HeldOpen(fifo) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(ReadUntilHeard(fifo, [&] { WriteFileText(dir.file("stop"), ""); }), 0.2f);
    engine.join();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(") went; the sound goes on silently until a device opens\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Audio: the sound goes on through "), std::string::npos) << run.out;
}

} // namespace
