// Sounds as tools write them, packed by gamepack: each is checked by what it holds, its kind taken from
// that or checked against it, and the packed game plays it, streamed ones from their own file beside
// the data file wherever that goes. Every row either plays as packed or is refused by name (exit 1).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "../audio/sound_files.h"
#include "../games/scenario.h"
#include "platform/audio_device.h"
#include "test_paths.h"

namespace {

using sound_files::OggChain;
using sound_files::Tone;

// A game with sounds (their entries' JSON) that plays the one named snd at the start and ends steps
// later, 60 a second; more keys of the description may follow.
std::string SoundGame(const std::string& sounds, bool positional, int steps = 20, const std::string& more = "") {
    const std::string play = positional ? "audio_play_sound(snd, 1, false);" : "sound_play(snd);";
    return std::string("{") + (positional ? R"("options": {"new_audio": true}, )" : "") + more + R"("sounds": [)" + sounds +
           R"(], "objects": [{"name": "o", "events": [{"type": 0, "number": 0, "code": "t = 0; )" + play +
           R"("}, {"type": 3, "number": 0, "code": "t += 1; if (t > )" + std::to_string(steps) +
           R"() game_end();"}]}], "rooms": [{"name": "r", "speed": 60, "instances": [{"object": "o"}]}]})";
}

// The left channel of what the packed game played, run from dir.
std::vector<int16_t> Heard(const ScratchDir& dir, const std::string& game) {
    const std::string capture = dir.file("mix.wav");
    ScenarioRun run = RunProgram(QV_ENGINE_BINARY, {"-game", game}, dir.path(), 120000,
                                 {std::string(kAudioCaptureVariable) + "=" + capture});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string running = run.out.substr(std::min(run.out.size(), run.out.find("Entering main loop")));
    for (const char* fault : {"got no data", "could not find audio file", "rror"})
        EXPECT_EQ(running.find(fault), std::string::npos) << run.out;
    const std::string mix = ReadFileText(capture);
    std::vector<int16_t> left;
    for (size_t at = 44; at + 4 <= mix.size(); at += 4) {
        int16_t v;
        std::memcpy(&v, mix.data() + at, 2);
        left.push_back(v);
    }
    return left;
}

int Peak(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t v : samples) peak = std::max(peak, std::abs(int(v)));
    return peak;
}

// Frequency from the rising zero crossings between two times in seconds.
double Pitch(const std::vector<int16_t>& samples, double from, double to) {
    const size_t first = size_t(from * kLoopbackRate), last = std::min(samples.size(), size_t(to * kLoopbackRate));
    int crossings = 0;
    for (size_t i = first + 1; i < last; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    return last > first ? crossings * double(kLoopbackRate) / double(last - first) : 0;
}

struct Row {
    std::string name;
    std::map<std::string, std::string> files; // in the game's folder
    std::vector<std::string> messages = {};   // none: it packs and the game is heard; else refused with them
    std::string output = "data.win";
    std::function<void(const ScratchDir&)> check = nullptr; // after a packing that succeeded
    std::vector<std::string> warnings = {};                 // of a packing that succeeds: on standard error
};

// Four rows at a time, each in its own folder and processes.
void RunRows(const std::vector<Row>& rows) {
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t k; (k = next++) < rows.size();) {
            const Row& row = rows[k];
            SCOPED_TRACE(row.name);
            ScratchDir dir;
            for (const auto& [name, bytes] : row.files) {
                std::filesystem::create_directories(std::filesystem::path(dir.file("g/" + name)).parent_path());
                WriteFileText(dir.file("g/" + name), bytes);
            }
            ScenarioRun r = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", row.output}, dir.path());
            EXPECT_EQ(r.exitCode, row.messages.empty() ? 0 : 1) << r.err;
            for (const std::string& message : row.messages)
                EXPECT_NE(r.err.find("gamepack: " + message + "\n"), std::string::npos) << r.err;
            for (const std::string& warning : row.warnings)
                EXPECT_NE(r.err.find("gamepack: warning: " + warning), std::string::npos) << r.err;
            if (row.messages.empty() && row.warnings.empty()) EXPECT_EQ(r.err, "");
            if (!row.messages.empty()) {
                EXPECT_FALSE(std::filesystem::exists(dir.file(row.output)));
                continue;
            }
            if (r.exitCode != 0) continue;
            EXPECT_GT(Peak(Heard(dir, row.output)), 4000);
            if (row.check) row.check(dir);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back(run);
    for (std::thread& worker : workers) worker.join();
}

// Before, every refused row packed with exit 0 and played silence (or, for the 6-channel Ogg and the MP3
// whose rate changes, garbled sound), and so did the Ogg left at the default kind and the WAV named .mp3
// (the older layer took it for music), and a WAV written to a pipe (its data chunk's size left at 0)
// without a word. WAVs sox and ffmpeg wrote to a pipe (sizes past the end of the file) were refused,
// and a chain whose links share a serial number was refused as it did not decode past its first link.
TEST(GamepackSound, ASoundIsCheckedByWhatItHoldsAndItsKindFitsIt) {
    const std::string ogg = Tone("ogg", 440, 0.5), wav = Tone("wav", 440, 0.5), mp3 = Tone("mp3", 440, 0.5);
    auto game = [](const std::string& file, const std::string& kind, bool positional = true) {
        return SoundGame(R"({"name": "snd", "file": ")" + file + "\"" + kind + "}", positional);
    };
    const std::string notPlayed = ", not a sound the engine plays (WAV, Ogg Vorbis or MP3)";
    RunRows({
        {"Ogg, no kind", {{"s.ogg", ogg}, {"game.json", game("s.ogg", "")}}},
        {"Ogg decoded on load", {{"s.ogg", ogg}, {"game.json", game("s.ogg", R"(, "kind": 103)")}}},
        {"WAV named .ogg, no kind", {{"s.ogg", wav}, {"game.json", game("s.ogg", "")}}},
        {"MP3 music of the older layer, no kind", {{"s.mp3", mp3}, {"game.json", game("s.mp3", "", false)}}},
        {"WAV named .mp3 in the older layer", {{"s.mp3", wav}, {"game.json", game("s.mp3", "", false)}}},
        {"Ogg given the WAV kind",
         {{"s.ogg", ogg}, {"game.json", game("s.ogg", R"(, "kind": 0)")}},
         {"sound snd: s.ogg holds Ogg Vorbis audio, but kind 0 plays a WAV loaded into memory"}},
        {"WAV named .ogg given an Ogg kind",
         {{"s.ogg", wav}, {"game.json", game("s.ogg", R"(, "kind": 102)")}},
         {"sound snd: s.ogg holds a RIFF/WAVE file, but kind 102 plays Ogg Vorbis kept compressed in memory"}},
        {"text named .ogg",
         {{"s.ogg", "not a sound\n"}, {"game.json", game("s.ogg", "")}},
         {"sound snd: s.ogg holds text" + notPlayed}},
        {"AIFF", {{"s.aiff", Tone("aiff", 440, 0.5)}, {"game.json", game("s.aiff", "")}},
         {"sound snd: s.aiff holds AIFF audio" + notPlayed}},
        {"MP3 in the positional engine",
         {{"s.mp3", mp3}, {"game.json", game("s.mp3", "")}},
         {"sound snd: s.mp3 holds MP3 audio, which the positional audio engine does not play (the older sound "
          "layer plays MP3 as music): convert it to Ogg Vorbis"}},
        {"Ogg in the older layer",
         {{"s.ogg", ogg}, {"game.json", game("s.ogg", "", false)}},
         {"sound snd: s.ogg holds Ogg Vorbis audio, which only the positional audio engine plays (\"options\" "
          "{\"new_audio\": true})"}},
        {"WAV given the music kind of the older layer",
         {{"s.wav", wav}, {"game.json", game("s.wav", R"(, "kind": 1)", false)}},
         {"sound snd: s.wav holds a RIFF/WAVE file, but kind 1 plays background music, an MP3 played from its own "
          "file beside the data file"}},
        {"Ogg of 6 channels",
         {{"s.ogg", Tone("ogg", 440, 0.5, 22050, 6)}, {"game.json", game("s.ogg", "")}},
         {"sound snd: s.ogg holds Ogg Vorbis audio, but it has 6 channels at 22050 Hz; the engine plays 1 or 2 "
          "channels"}},
        {"chain whose links share a serial number", {{"s.ogg", ogg + ogg}, {"game.json", game("s.ogg", "")}}},
        {"MP3 cut after its first frame header",
         {{"s.mp3", mp3.substr(0, 100)}, {"game.json", game("s.mp3", "", false)}},
         {"sound snd: s.mp3 holds MPEG audio headers but no frame that decodes"}},
        {"MP3 whose rate changes within the file",
         {{"s.mp3", mp3 + Tone("mp3", 440, 0.5, 44100)}, {"game.json", game("s.mp3", "", false)}},
         {"sound snd: s.mp3 changes format within the file (to 1 channel at 44100 Hz from 1 channel at 22050 Hz); "
          "the engine plays it in its first format throughout"}},
        {"WAV written to a pipe: its data chunk says 0 bytes and its samples follow",
         {{"s.wav", [&] {
               std::string piped = wav;
               const size_t data = piped.find("data");
               std::memset(&piped[data + 4], 0, 4);
               std::memset(&piped[4], 0, 4);
               return piped;
           }()},
          {"game.json", game("s.wav", "")}},
         {},
         "data.win",
         nullptr,
         {"sound snd: s.wav: its \"data\" chunk says 0 bytes, but " + std::to_string(wav.size() - wav.find("data") - 8) +
          " bytes follow it, as in a WAV written to a pipe: they are taken as its samples"}},
        {"WAV sox wrote to a pipe: its sizes say almost 2 GiB",
         {{"s.wav", Tone("piped wav", 440, 0.5)}, {"game.json", game("s.wav", "")}},
         {},
         "data.win",
         nullptr,
         {"sound snd: s.wav: its \"data\" chunk claims 2147479552 bytes, past the end of the file, as a WAV written "
          "to a pipe does: the 22050 bytes to the end are taken as its samples (11025 frames)"}},
        {"WAV ffmpeg wrote to a pipe: its sizes say 0xFFFFFFFF",
         {{"s.wav", sound_files::PipedWav(sound_files::ToneWav({1, 24, 2}), "ffmpeg")}, {"game.json", game("s.wav", "")}},
         {},
         "data.win",
         nullptr,
         {"sound snd: s.wav: its \"data\" chunk claims 4294967295 bytes, past the end of the file, as a WAV written "
          "to a pipe does: the 66150 bytes to the end are taken as its samples (11025 frames)"}},
        {"chain of a mono and a stereo link",
         {{"s.ogg", OggChain({{440, 1}, {440, 2}})}, {"game.json", game("s.ogg", "")}},
         {"sound snd: s.ogg chains Ogg Vorbis links of different formats: link 2 has 2 channels at 22050 Hz, link 1 "
          "1 channel at 22050 Hz; the engine plays a chain only when its links are alike"}},
    });
}

// A streamed sound plays from its own file, which the engine looks for by its bare name beside the data
// file: before, gamepack never wrote it there, and a game packed into another folder was silent.
TEST(GamepackSound, StreamedSoundsAreWrittenBesideTheDataFileWhereverItGoes) {
    const std::string ogg = Tone("ogg", 440, 0.5), other = Tone("ogg", 660, 0.5), mp3 = Tone("mp3", 440, 0.5);
    const std::string streamed = R"({"name": "snd", "file": "music/theme.ogg", "kind": 1})";
    auto two = [&](const std::string& second, const std::string& files) {
        return SoundGame(streamed + R"(, {"name": "snd_b", "file": ")" + second + R"(", "kind": 1})", true, 20,
                         R"("files": [)" + files + "], ");
    };
    auto besideOnly = [ogg](const ScratchDir& dir) {
        EXPECT_EQ(ReadFileText(dir.file("out/theme.ogg")), ogg);
        EXPECT_EQ(ReadFileText(dir.file("out/data.win")).find(ogg), std::string::npos);
    };
    RunRows({
        {"streamed Ogg in a subfolder, packed into another folder",
         {{"music/theme.ogg", ogg}, {"game.json", SoundGame(streamed, true)}},
         {},
         "out/data.win",
         besideOnly},
        {"older layer's MP3 music in a subfolder, packed into another folder",
         {{"music/Theme.MP3", mp3}, {"game.json", SoundGame(R"({"name": "snd", "file": "music/Theme.MP3"})", false)}},
         {},
         "out/data.win",
         [mp3](const ScratchDir& dir) { EXPECT_EQ(ReadFileText(dir.file("out/Theme.mp3")), mp3); }},
        {"the same file for two sounds and in \"files\"",
         {{"music/theme.ogg", ogg}, {"theme.ogg", ogg}, {"game.json", two("music/theme.ogg", R"("theme.ogg")")}},
         {},
         "out/data.win",
         besideOnly},
        {"two files of one name",
         {{"music/theme.ogg", ogg}, {"sfx/theme.ogg", other}, {"game.json", two("sfx/theme.ogg", "")}},
         {"sound snd_b: sfx/theme.ogg plays from beside the data file as theme.ogg, the name sound snd's "
          "music/theme.ogg takes there"}},
        {"another file listed under its name",
         {{"music/theme.ogg", ogg}, {"theme.ogg", other}, {"game.json", two("music/theme.ogg", R"("theme.ogg")")}},
         {"game.json: \"files\" lists theme.ogg, which would replace theme.ogg, a file gamepack writes itself"}},
        {"the data file's name",
         {{"music/theme.ogg", ogg}, {"game.json", SoundGame(streamed, true)}},
         {"game.json: theme.ogg, written beside the data file, has the name of the data file"},
         "out/theme.ogg"},
    });
}

// Links of one format play one after the other, each at its own pitch (decoded whole on load, so that
// the mix does not wait on a streaming thread).
TEST(GamepackSound, AChainedOggPlaysEachLinkAtItsOwnPitch) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g"));
    WriteFileText(dir.file("g/chain.ogg"), OggChain({{440, 1}, {880, 1}}));
    WriteFileText(dir.file("g/game.json"), SoundGame(R"({"name": "snd", "file": "chain.ogg", "kind": 103})", true, 150));
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::vector<int16_t> heard = Heard(dir, "data.win");
    size_t start = 0;
    while (start < heard.size() && std::abs(int(heard[start])) < 1000) ++start;
    const double at = double(start) / kLoopbackRate;
    EXPECT_NEAR(Pitch(heard, at + 0.1, at + 0.9), 440, 12);
    EXPECT_NEAR(Pitch(heard, at + 1.1, at + 1.9), 880, 12);
}

} // namespace
