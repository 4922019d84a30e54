// A game whose output device goes for real: OpenAL Soft's wave writer plays the game's mix into a FIFO
// this test reads, and closing the reader ends the device as an unplugged one ends. The sound goes on
// through the device opened next.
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
#include "audio_fixture.h"
#include "test_paths.h"

using namespace audio_test;
using gamepack::MakeWav;

namespace {

using Clock = std::chrono::steady_clock;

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
