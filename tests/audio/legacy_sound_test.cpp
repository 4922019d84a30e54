// The older sound layer as scripts reach it: samples of four sources used in turn, volumes that arrive
// at the next tick, sounds added from files, discard and restore, MP3 music through the media-command
// stand-in (heard on the loopback output), the positional engine's silence, and recording.
#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/entry.h"
#include "app/startup.h"
#include "audio/audio_recorder.h"
#include "audio/legacy_sound.h"
#include "audio_fixture.h"
#include "sound_files.h"
#include "bindings/builtin_call.h"
#include "data/async_requests.h"
#include "data/buffer.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/memory.h"
#include "platform/audio_capture.h"
#include "platform/live_objects.h"
#include "platform/mci.h"
#include "runtime/run_state.h"
#include "services/async_pump.h"

using namespace audio_test;
using gamepack::MakeWav;

namespace {

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class LegacySoundTest : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        Code_Function_Free();
        Error_Reset();
        g_CommandLine.errorDisplay = 0;
        CaptureStdout([] { InitQVLFunctions(); });
        // The game lives in the scratch folder: music and added files are found beside it.
        m_savedPath = g_GamePath;
        g_GamePath = nullptr;
        Entry_FreeRunGlobals();
        g_GamePath = QV_STRDUP(dir.file("data.win").c_str());
        Mci_ClearLog();
    }
    void TearDown() override {
        // Recorders close through the table that opened them, before the real one returns.
        CaptureStdout([] { Audio_FreeRecorders(); });
        AudioCapture_SetApi(nullptr);
        AsyncPump_SetHooks({});
        AsyncRequests_FreeAll();
        AudioTest::TearDown();
        Mci_ClearLog();
        Code_Function_Free();
        Error_Reset();
        Entry_FreeRunGlobals();
        g_GamePath = m_savedPath;
    }

    int AddLegacy(const std::string& name, const std::string& fileName, int kind, std::vector<uint8_t> wav = {}) {
        gamepack::Sound s;
        s.name = name;
        s.kind = kind;
        s.fileName = fileName;
        s.extension = std::filesystem::path(fileName).extension().string();
        s.group = 1; // preload
        if (!wav.empty()) {
            s.audoIndex = static_cast<int32_t>(wavs.size());
            wavs.push_back(std::move(wav));
        }
        sounds.push_back(s);
        return static_cast<int>(sounds.size()) - 1;
    }

    // Loads the game as start-up does for a game of the older layer.
    void StartLegacy() {
        gamepack::GameWriter w;
        w.sounds = sounds;
        w.audio = wavs;
        image = w.Build();
        log = CaptureStdout([&] {
            GameFile_ForEachChunk(image.data(), static_cast<uint32_t>(image.size()), [&](const ChunkView& c) {
                if (c.tag == ChunkTag("SOND")) Sound_Init(c.payload, c.length, image.data(), image.size());
                if (c.tag == ChunkTag("AUDO")) Wave_Init(c.payload, c.length, image.data(), image.size());
            });
            AudioStartSettings settings;
            settings.output = AudioOutput::Loopback;
            Sound_InitHardware(settings);
            Sound_LegacyStart();
            Sound_Prepare();
        });
    }

    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
        double d = r.kind == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    std::string Text(const char* name, std::vector<Arg> args = {}) {
        VMValue r = CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
        std::string s = r.kind == VALUE_STRING ? (r.str ? r.str : "") : "<not a string>";
        FreeValue(&r);
        return s;
    }
    SoundHardwareSample* Sample(int sound) {
        CSound* s = Sound_Get(sound);
        SoundSlot* slot = s ? Sound_GetSlot(s->slot) : nullptr;
        return slot ? slot->sample.get() : nullptr;
    }
    static float Gain(unsigned source) {
        float g = -1;
        alGetSourcef(source, AL_GAIN, &g);
        return g;
    }
    static bool SourcePlaying(unsigned source) {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return state == AL_PLAYING;
    }
    // An MP3 of a 440 Hz tone beside the game, made with the Debian encoder.
    bool MakeMp3(const std::string& name, double seconds = 2) {
        std::string wav = dir.file("tone.wav");
        WriteBytes(wav, MakeWav(Tone(440, seconds), 1, 44100));
        std::string command = "lame --quiet -b 64 '" + wav + "' '" + dir.file(name) + "' 2>/dev/null";
        return std::system(command.c_str()) == 0 && std::filesystem::exists(dir.file(name));
    }

    ScratchDir dir;
    std::string printed;
    char* m_savedPath = nullptr;
};

TEST_F(LegacySoundTest, FivePlaysUseTheFourSourcesInTurnAndVolumesArriveAtTheNextTick) {
    AddLegacy("snd_blip", "blip.wav", 0, MakeWav(Tone(440, 2), 1, 44100));
    StartLegacy();
    EXPECT_NE(log.find("Sound_Init()"), std::string::npos);
    EXPECT_NE(log.find("Wave_Init()"), std::string::npos);
    SoundHardwareSample* sample = Sample(0);
    ASSERT_NE(sample, nullptr) << log;
    std::vector<int> used;
    for (int i = 0; i < 5; ++i) {
        used.push_back(sample->nextSource);
        Real("sound_play", {0});
    }
    EXPECT_EQ(used, (std::vector<int>{0, 1, 2, 3, 0}));
    for (unsigned s : sample->sources) EXPECT_TRUE(SourcePlaying(s));
    EXPECT_EQ(Real("sound_isplaying", {0}), 1);
    EXPECT_GT(Ticks(3).Rms(0), 1000);

    Real("sound_volume", {0, 0.5});
    EXPECT_FLOAT_EQ(Gain(sample->sources[0]), 1.0f);
    Ticks(1);
    for (unsigned s : sample->sources) EXPECT_FLOAT_EQ(Gain(s), 0.5f);
    // A later play starts at the volume times the master volume.
    Real("sound_global_volume", {0.5});
    Real("sound_play", {0});
    EXPECT_FLOAT_EQ(Gain(sample->sources[1]), 0.25f);
    Real("sound_stop", {0});
    EXPECT_EQ(Real("sound_isplaying", {0}), 0);
    // A missing sound: 0 without a report; other members report it.
    EXPECT_EQ(Real("sound_isplaying", {7}), 0);
    EXPECT_EQ(printed, "");
    Real("sound_play", {7});
    EXPECT_NE(printed.find("Sound does not exist."), std::string::npos);
}

// The older layer's samples resample as the positional engine's voices do: a 3.5 kHz tone of an 11 kHz
// sample plays as loud as the same tone at the device's rate (before, 2.8 dB lower).
TEST_F(LegacySoundTest, HighTonesOfLowRateSamplesKeepTheirLevel) {
    AddLegacy("snd_full", "full.wav", 0, MakeWav(Tone(3500, 2), 1, 44100));
    AddLegacy("snd_low", "low.wav", 0, MakeWav(Tone(3500, 2, 11025), 1, 11025));
    StartLegacy();
    double level[2];
    for (int i = 0; i < 2; ++i) {
        Real("sound_play", {i});
        Ticks(3);
        level[i] = 20 * std::log10(Ticks(15).Rms(0));
        Real("sound_stop", {i});
        Ticks(3);
    }
    EXPECT_NEAR(level[1], level[0], 0.3);
}

// Samples hold four sources each, music one on its own thread, the engine its voices: every one is
// deleted by the time the sound system has quit.
TEST_F(LegacySoundTest, LiveSourceCountReturnsAtShutdown) {
    bool mp3 = MakeMp3("song.mp3", 1);
    AddLegacy("snd_blip", "blip.wav", 0, MakeWav(Tone(440, 1), 1, 44100));
    AddLegacy("snd_beep", "beep.wav", 0, MakeWav(Tone(660, 1), 1, 44100));
    if (mp3) AddLegacy("mus_song", "song.mp3", 1);
    int64_t before = live_objects::ALSourceCount();
    StartLegacy();
    Real("sound_play", {0});
    Real("sound_play", {1});
    if (mp3) {
        Real("sound_play", {2});
        ASSERT_TRUE(Mci_WaitMusicQueued("MediaFile1", 10000));
    }
    Ticks(2);
    EXPECT_GE(live_objects::ALSourceCount(), before + 8 + (mp3 ? 1 : 0));
    CaptureStdout([] { Sound_Quit(); });
    EXPECT_EQ(live_objects::ALSourceCount(), before);
}

// A damaged sound or wave table must not leave rows that point into data already read (and freed).
TEST_F(LegacySoundTest, ADamagedTableDropsWhatAnEarlierTableLeft) {
    AddLegacy("a", "a.wav", 0, MakeWav(Tone(440, 1), 1, 44100));
    StartLegacy();
    ASSERT_EQ(Sound_Count(), 1);
    ASSERT_NE(Sound_Get(0)->audoData, nullptr);
    const uint8_t damaged[8] = {0xFF, 0xFF, 0xFF, 0x7F}; // a count that runs past the chunk
    CaptureStdout([&] { Wave_Init(damaged, sizeof damaged, image.data(), image.size()); });
    EXPECT_EQ(Sound_Get(0)->audoData, nullptr);
    CaptureStdout([&] { Sound_Init(damaged, sizeof damaged, image.data(), image.size()); });
    EXPECT_EQ(Sound_Count(), 0);
}

// A game without a sound table, loaded after one with, must not find the first game's rows.
TEST_F(LegacySoundTest, ShutdownDropsTheRowsThatPointIntoTheGameData) {
    AddLegacy("a", "a.wav", 0, MakeWav(Tone(440, 1), 1, 44100));
    StartLegacy();
    ASSERT_EQ(Sound_Count(), 1);
    ShutdownSubsystems();
    EXPECT_EQ(Sound_Count(), 0);
}

TEST_F(LegacySoundTest, AddedSoundsKeepTheirWholeNameAndSurviveManyDiscardsAndRestores) {
    StartLegacy();
    WriteBytes(dir.file("music/theme.mp3"), {0xFF, 0xFB, 0x90, 0x00});
    WriteBytes(dir.file("sfx/beep.wav"), MakeWav(Tone(440, 1), 1, 44100));
    // Found beside the game through the path mapping, not in the working folder.
    int theme = static_cast<int>(Real("sound_add", {"music/theme.mp3", 1, 1}));
    ASSERT_EQ(theme, 0);
    EXPECT_EQ(Text("sound_get_name", {theme}), "music/theme.mp3");
    EXPECT_EQ(Sound_Get(theme)->fileName, "theme.mp3");
    EXPECT_EQ(Sound_Get(theme)->extension, ".mp3");
    ASSERT_GE(Sound_Get(theme)->slot, 0);
    EXPECT_EQ(Sample(theme), nullptr); // music has a row without a sample
    EXPECT_EQ(Real("sound_get_kind", {theme}), 1);
    EXPECT_EQ(Real("sound_add", {"nothing.wav", 0, 0}), -1);
    EXPECT_EQ(Text("sound_get_name", {40}), "<undefined>");

    int beep = static_cast<int>(Real("sound_add", {"sfx/beep.wav", 0, 1}));
    ASSERT_EQ(beep, 2);
    ASSERT_NE(Sample(beep), nullptr) << printed;
    // Discard frees the row's sources and buffer, so the context never runs out of sources.
    for (int i = 0; i < 300; ++i) {
        Real("sound_discard", {beep});
        Real("sound_restore", {beep});
    }
    EXPECT_LE(Sound_SlotCount(), 3);
    Real("sound_play", {beep});
    EXPECT_GT(Ticks(3).Rms(0), 1000);

    EXPECT_EQ(Real("sound_delete", {theme}), 1);
    EXPECT_EQ(Real("sound_exists", {theme}), 0);
    EXPECT_EQ(Real("sound_add", {"sfx/beep.wav", 0, 0}), 3);
    EXPECT_EQ(Real("sound_delete", {theme}), 0);
    EXPECT_NE(printed.find("Trying to delete non-existing sound."), std::string::npos);
}

// Added WAVs play as gamepack packs them (one reader for both): before, each but the plain 16-bit file
// got an index and played silence with only "ALUT error on load", naming no file. One the engine cannot
// play answers -1 with a line naming the file, preloaded or not.
TEST_F(LegacySoundTest, AddedWavsOfEveryFormatPlayTheirSamplesOrAreRefusedByName) {
    using sound_files::PipedWav;
    using sound_files::ToneWav;
    StartLegacy();
    auto heard = [&](const std::string& file, bool preload) {
        const int id = static_cast<int>(Real("sound_add", {file, 0, preload ? 1 : 0}));
        if (id < 0) return Mix{};
        Real("sound_play", {id});
        const Mix mix = Ticks(4);
        Real("sound_stop", {id});
        return mix;
    };
    auto write = [&](const std::string& file, const std::string& bytes) { WriteBytes(dir.file(file), {bytes.begin(), bytes.end()}); };
    const std::string plain = ToneWav({1, 16});
    write("plain.wav", plain);
    const Mix reference = heard("plain.wav", true);
    ASSERT_GT(reference.Rms(0), 4000) << printed;
    const struct {
        const char* file;
        std::string bytes;
        bool preload;
    } played[] = {
        {"24-bit.wav", ToneWav({1, 24}), true},
        {"float.wav", ToneWav({3, 32}), true},
        {"double.wav", ToneWav({3, 64}), false},
        {"extensible.wav", ToneWav({1, 24, 1, true}), true},
        {"ffmpeg.wav", PipedWav(plain, "ffmpeg"), false},
        {"sox.wav", PipedWav(ToneWav({1, 24}), "sox"), true},
    };
    for (const auto& c : played) {
        SCOPED_TRACE(c.file);
        write(c.file, c.bytes);
        printed.clear();
        const Mix mix = heard(c.file, c.preload);
        ASSERT_EQ(mix.samples.size(), reference.samples.size()) << printed;
        // The same samples as the 16-bit file's, wherever in the first frames the mixer started them.
        int worst = INT_MAX;
        const size_t frames = mix.samples.size() / 2;
        for (size_t lag = 0; lag < 200 && worst > 4; ++lag)
            for (bool later : {false, true}) {
                int most = 0;
                for (size_t i = 200; i + 200 < frames; ++i) {
                    const size_t a = later ? i + lag : i, b = later ? i : i + lag;
                    most = std::max(most, std::abs(mix.samples[2 * a] - reference.samples[2 * b]));
                }
                worst = std::min(worst, most);
            }
        EXPECT_LE(worst, 4);
        EXPECT_EQ(printed.find("rror"), std::string::npos) << printed;
    }
    std::string three = ToneWav({1, 16});
    three[22] = 3;
    const struct {
        const char* file;
        std::string bytes;
        const char* why;
    } refused[] = {
        {"three.wav", three, "it has 3 channels; the engine plays 1 or 2"},
        {"text.wav", "not a sound", "it is neither a WAV the engine reads nor a file the audio toolkit reads"},
    };
    for (const auto& c : refused)
        for (int preload : {0, 1}) {
            SCOPED_TRACE(c.file);
            write(c.file, c.bytes);
            printed.clear();
            EXPECT_EQ(Real("sound_add", {c.file, 0, preload}), -1);
            EXPECT_NE(printed.find(std::string("sound_add: ") + c.file + " is not a sound the engine plays: " + c.why),
                      std::string::npos)
                << printed;
        }
}

TEST_F(LegacySoundTest, Mp3MusicGoesThroughTheMediaCommandsAndIsHeard) {
    if (!MakeMp3("song.mp3")) GTEST_SKIP() << "lame is not installed";
    AddLegacy("mus_song", "song.mp3", 1);
    AddLegacy("mus_mid", "song.mid", 1);
    AddLegacy("mus_midi", "song.midi", 1);
    StartLegacy();
    std::string path = dir.file("song.mp3");
    Real("sound_play", {0});
    std::vector<std::string> expected = {"open \"" + path + "\" type mpegvideo alias MediaFile1",
                                         "set MediaFile1 time format milliseconds", "set MediaFile1 seek exactly on",
                                         "play MediaFile1", "setaudio MediaFile1 volume to 1000"};
    EXPECT_EQ(Mci_CommandLog(), expected);
    EXPECT_EQ(Real("sound_isplaying", {0}), 1);
    // "play" returns before the music thread has queued anything.
    ASSERT_TRUE(Mci_WaitMusicQueued("MediaFile1", 10000));
    // Past the first two ticks: the encoder's and decoder's delay is silence.
    Mix mix = Ticks(8);
    mix.samples.erase(mix.samples.begin(), mix.samples.begin() + 4 * kTickFrames);
    EXPECT_GT(mix.Rms(0), 1000);
    EXPECT_NEAR(mix.Frequency(), 440, 20);

    Mci_ClearLog();
    Real("sound_volume", {0, 0.75});
    Ticks(1);
    EXPECT_EQ(Mci_CommandLog().back(), "setaudio MediaFile1 volume to 750");

    // MIDI names play the MP3 of the same name, ".midi" included; the old music is stopped first.
    for (int sound : {1, 2}) {
        Mci_ClearLog();
        Real("sound_play", {sound});
        const auto& sent = Mci_CommandLog();
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(sent[0], "status MediaFile1 mode");
        EXPECT_EQ(sent[1], "seek MediaFile1 to start");
        EXPECT_EQ(sent[4], "open \"" + path + "\" type mpegvideo alias MediaFile1");
        EXPECT_EQ(Real("sound_isplaying", {sound}), 1);
    }
    Real("sound_stop", {2});
    EXPECT_EQ(MP3_AliasNumber(), 0);
    // A missing file is one console line with the error text.
    AudioTest::log.clear();
    std::string out = CaptureStdout([] { Sound_Play("absent.mp3", -1, false); });
    EXPECT_NE(out.find("error opening mp3 file " + dir.file("absent.mp3") + " - The specified file cannot be found"),
              std::string::npos)
        << out;
}

// A game that polls its music every step and plays a jingle per level: neither the media-command log
// nor the music threads grow with play time.
TEST_F(LegacySoundTest, PollingMusicAndManyJinglesKeepTheLogBoundedAndAtMostOneMusicThread) {
    if (!MakeMp3("jingle.mp3", 0.2)) GTEST_SKIP() << "lame is not installed";
    AddLegacy("mus_jingle", "jingle.mp3", 1);
    StartLegacy();
    Real("sound_loop", {0});
    for (int step = 0; step < 10000; ++step) ASSERT_EQ(Real("sound_isplaying", {0}), 1);
    std::vector<std::string> sent = Mci_CommandLog();
    EXPECT_EQ(sent.size(), kMciLogLimit);
    EXPECT_EQ(sent.back(), "status MediaFile1 mode");
    Real("sound_stop", {0});

    auto threadsWithin = [](int most) {
        for (int i = 0; i < 2000 && Mci_MusicThreads() > most; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Mci_MusicThreads();
    };
    std::vector<double> startMs; // what starting the music takes of the step
    for (int jingle = 0; jingle < 50; ++jingle) {
        // What sound_play runs, timed without the test's capture of the console.
        CSound* jingleSound = Sound_Get(0);
        auto before = std::chrono::steady_clock::now();
        Sound_Play(jingleSound->fileName.c_str(), jingleSound->slot, false);
        startMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        EXPECT_LE(Mci_MusicThreads(), 1) << jingle;
        ASSERT_TRUE(Mci_WaitMusicQueued("MediaFile" + std::to_string(MP3_AliasNumber()), 10000));
        // Heard to its end: the output is rendered until the music says it stopped.
        double loudest = 0;
        for (int tick = 0; tick < 2000 && Real("sound_isplaying", {0}) == 1; ++tick) {
            loudest = std::max(loudest, Ticks(1).Rms(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(Real("sound_isplaying", {0}), 0) << jingle;
        if (jingle == 0) {
            EXPECT_GT(loudest, 1000);
        }
        EXPECT_EQ(threadsWithin(0), 0) << jingle;
    }
    // A figure for the record only: the time depends on the build and the machine.
    std::sort(startMs.begin(), startMs.end());
    RecordProperty("music_start_median_us", static_cast<int>(startMs[startMs.size() / 2] * 1000));
    RecordProperty("music_start_max_us", static_cast<int>(startMs.back() * 1000));
    // Ended music keeps its alias: each jingle opened the next number.
    EXPECT_EQ(MP3_AliasNumber(), 50);
    // An ended alias plays again from the start on its own command.
    ASSERT_EQ(Mci_SendString("play MediaFile50", nullptr, 0), 0);
    EXPECT_EQ(Mci_MusicThreads(), 1);
    ASSERT_TRUE(Mci_WaitMusicQueued("MediaFile50", 10000));
    double loudest = 0;
    for (int tick = 0; tick < 10; ++tick) loudest = std::max(loudest, Ticks(1).Rms(0));
    EXPECT_GT(loudest, 1000);
}

TEST_F(LegacySoundTest, ThePositionalEngineSilencesTheOlderMembersButNotAllLookUps) {
    AddSound("snd_blip", MakeWav(Tone(440, 1), 1, 44100));
    Start(true);
    Real("sound_play", {0});
    EXPECT_EQ(printed, "");
    Real("sound_3d_set_sound_velocity", {99, 0, 0, 0});
    EXPECT_NE(printed.find("Sound does not exist."), std::string::npos);
    EXPECT_EQ(Real("sound_add", {"x.wav", 0, 0}), 0);
    EXPECT_EQ(Real("sound_exists", {0}), 1); // the positional engine's sound
    Mci_ClearLog();
    EXPECT_EQ(Text("MCI_command", {"bogus"}), "");
    EXPECT_EQ(Text("MCI_command", {5}), "");
    EXPECT_EQ(Mci_CommandLog(), std::vector<std::string>{"bogus"});
    EXPECT_EQ(Real("cd_present"), 0);
    EXPECT_EQ(Real("cd_track_length", {0}), 0);
}

// A fake 16 kHz microphone whose ring fills by 620 samples each time it is asked. It can go, and the
// opening of it by name, or of any device, can fail; the names asked for are kept ("" for the default).
struct FakeCapture {
    static inline int pending = 0;
    static inline int opened = 0;
    static inline bool gone = false, refuseNamed = false, refuseAll = false;
    static inline std::vector<std::string> asked;
    static const AudioCaptureApi& Api() {
        static const AudioCaptureApi api = {
            [] { return "Fake Mic\0"; },
            [](const char* name, unsigned rate, int) -> void* {
                asked.push_back(name ? name : "");
                if (rate != 16000 || refuseAll || (name && refuseNamed)) return nullptr;
                gone = false;
                return ++opened, &pending;
            },
            [](void*) { --opened; },
            [](void*) {},
            [](void*) {},
            [](void*) { return pending += 620; },
            [](void*, void* out, int n) {
                std::memset(out, 0x11, static_cast<size_t>(n) * 2);
                pending -= n;
            },
            [](void*) { return 0; },
            [](void*) { return gone ? 0 : 1; },
        };
        return api;
    }
};

struct Delivery {
    double dataLen, bufferId, channel;
    int usedSize;
};
std::vector<Delivery> g_deliveries;

double MapReal(int map, const char* key) {
    CDS_Map* m = g_DsMapPool.Get(map);
    VMValue k = MakeString(key);
    DsMapEntry* e = m ? m->FindValue(&k) : nullptr;
    FreeValue(&k);
    return e ? e->value.val : -1;
}

TEST_F(LegacySoundTest, RecordingDeliversEvenSizedBuffersAsEvent73) {
    AudioCapture_SetApi(&FakeCapture::Api());
    Start(true);
    AsyncPumpHooks hooks;
    hooks.raise = [](int number) {
        if (number != 73) return;
        int map = g_Run.asyncLoad;
        IBuffer* b = Buffer_Get(static_cast<int>(MapReal(map, "buffer_id")));
        g_deliveries.push_back({MapReal(map, "data_len"), MapReal(map, "buffer_id"), MapReal(map, "channel_index"),
                                b ? b->m_UsedSize : -1});
    };
    AsyncPump_SetHooks(hooks);
    g_deliveries.clear();

    EXPECT_EQ(Logged([] { return Audio_GetRecorderInfo(0); }), -1);
    EXPECT_NE(log.find("audio_get_recorder_info: device 0 no longer attached"), std::string::npos);
    EXPECT_EQ(Real("audio_get_recorder_count"), 1);
    EXPECT_EQ(Real("audio_start_recording", {0}), 0);
    EXPECT_EQ(Real("audio_start_recording", {0}), -1);
    EXPECT_NE(printed.find("audio_start_recording: device 0 already recording"), std::string::npos);
    EXPECT_EQ(Real("audio_start_recording", {3}), -1);
    EXPECT_NE(printed.find("device 3 out of range"), std::string::npos);

    for (int i = 0; i < 8; ++i) {
        Ticks(1);
        Run_AsyncEvents();
    }
    ASSERT_GE(g_deliveries.size(), 2u);
    for (const Delivery& d : g_deliveries) {
        EXPECT_EQ(static_cast<int>(d.dataLen) % 2, 0);
        EXPECT_GT(d.dataLen, 3200);
        EXPECT_EQ(d.dataLen, d.usedSize);
        EXPECT_EQ(d.channel, 0);
    }
    EXPECT_EQ(Real("audio_stop_recording", {0}), 0);
    EXPECT_EQ(FakeCapture::opened, 0);
    EXPECT_EQ(Real("audio_stop_recording", {0}), -1);
    EXPECT_NE(printed.find("audio_stop_recording : recorder 0 is not currently recording"), std::string::npos);

    // A string is refused, not taken as device or recorder 0.
    EXPECT_EQ(Real("audio_start_recording", {0}), 0);
    for (const char* name : {"audio_start_recording", "audio_stop_recording", "audio_get_recorder_info"}) {
        printed.clear();
        EXPECT_EQ(Real(name, {"0"}), -1) << name;
        EXPECT_NE(printed.find("Illegal argument type"), std::string::npos) << name << ": " << printed;
    }
    EXPECT_EQ(FakeCapture::opened, 1); // still recording
    EXPECT_EQ(Real("audio_stop_recording", {0}), 0);
}

// A microphone that goes mid-recording: what it had recorded still arrives, and the recorder records on
// from the default device while its own stays away, with a line each time. With no capture device at
// all it waits, trying again ever more slowly, and records on from its own device once that is back.
// Before, the recorder delivered nothing more and said nothing.
TEST_F(LegacySoundTest, RecordingGoesOnFromAnotherDeviceWhenItsDeviceGoes) {
    AudioCapture_SetApi(&FakeCapture::Api());
    FakeCapture::gone = FakeCapture::refuseNamed = FakeCapture::refuseAll = false;
    FakeCapture::pending = 0;
    Start(true);
    AsyncPumpHooks hooks;
    hooks.raise = [](int number) {
        if (number == 73) g_deliveries.push_back({MapReal(g_Run.asyncLoad, "data_len"), 0, MapReal(g_Run.asyncLoad, "channel_index"), 0});
    };
    AsyncPump_SetHooks(hooks);
    g_deliveries.clear();
    auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            Ticks(1);
            Run_AsyncEvents();
        }
    };
    ASSERT_EQ(Real("audio_get_recorder_count"), 1);
    ASSERT_EQ(Real("audio_start_recording", {0}), 0);
    tick(3);
    ASSERT_EQ(g_deliveries.size(), 1u);

    FakeCapture::gone = FakeCapture::refuseNamed = true;
    FakeCapture::asked.clear();
    tick(1);
    ASSERT_EQ(g_deliveries.size(), 2u); // the ring as it was when the device went
    EXPECT_EQ(FakeCapture::asked, (std::vector<std::string>{"Fake Mic", ""}));
    EXPECT_EQ(FakeCapture::opened, 1);
    EXPECT_NE(log.find("Audio: recording device 'Fake Mic' went; recording goes on when a capture device opens\n"
                       "Audio: recording goes on from the default capture device\n"),
              std::string::npos)
        << log;
    tick(3);
    EXPECT_EQ(g_deliveries.size(), 3u);

    FakeCapture::gone = FakeCapture::refuseAll = true;
    FakeCapture::asked.clear();
    const auto gone = std::chrono::steady_clock::now();
    tick(20);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    EXPECT_EQ(FakeCapture::opened, 0);
    // Two names at once, then after 0.25 s, 0.5 s, 1 s, ...: at most this many in that time.
    EXPECT_LE(FakeCapture::asked.size(), 2u * (2 + static_cast<size_t>(std::log2(1 + seconds / 0.25)))) << seconds;
    EXPECT_EQ(Real("audio_get_recorder_count"), 1);

    FakeCapture::refuseAll = FakeCapture::refuseNamed = false;
    const size_t before = g_deliveries.size();
    log.clear();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (FakeCapture::opened == 0 && std::chrono::steady_clock::now() < until) {
        tick(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(log.find("Audio: recording goes on from 'Fake Mic'\n"), std::string::npos) << log;
    tick(3);
    EXPECT_GT(g_deliveries.size(), before);
    for (const Delivery& d : g_deliveries) EXPECT_EQ(d.channel, 0);
    EXPECT_EQ(Real("audio_stop_recording", {0}), 0);
    EXPECT_EQ(FakeCapture::opened, 0);
}

} // namespace
