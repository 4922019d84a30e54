// Audio groups: a group file loads on its own thread and is announced by event 72, a bad file leaves
// the group unloaded, unloading waits for the group's voices, and the game may end during any of it.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <AL/alut.h>

#include "audio/audio_group.h"
#include "audio_stream_fixture.h"

using namespace audio_test;
using gamepack::MakeWav;

namespace {

class AudioGroupTest : public StreamTest {
protected:
    // Group 1 holds three WAV sounds in audiogroup1.dat; sound 0 stays in group 0.
    void MakeGame() {
        groups = {"audiogroup_default", "music"};
        AddSound("snd_base", MakeWav(Tone(440, 0.2), 1, 44100));
        std::vector<std::vector<uint8_t>> entries;
        for (int i = 0; i < 3; ++i) {
            gamepack::Sound s;
            s.name = "snd_g" + std::to_string(i);
            s.group = 1;
            s.audoIndex = i;
            sounds.push_back(s);
            entries.push_back(MakeWav(Tone(440 + 220 * i, 0.2), 1, 44100));
        }
        WriteGroupFile(1, gamepack::MakeAudioGroupFile(entries));
    }
    void WriteGroupFile(int group, const std::vector<uint8_t>& bytes) {
        std::string path = area.game() + "/audiogroup" + std::to_string(group) + ".dat";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Ticks (with the event pump) until the group is loaded, waiting for its loader.
    void TickUntilLoaded(int group) {
        for (int i = 0; i < 1000 && !AudioGroup_IsLoaded(group); ++i) {
            AudioGroup_WaitLoaders();
            TicksWithEvents(1);
        }
    }
};

TEST_F(AudioGroupTest, AGroupFileLoadsOnItsThreadAndIsAnnouncedByEvent72) {
    MakeGame();
    Start();
    EXPECT_STREQ(AudioGroup_GetName(1), "music");
    EXPECT_STREQ(AudioGroup_GetName(5), "<undefined>");
    // Group 0 is always there.
    EXPECT_FALSE(AudioGroup_BeginLoad(0));
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_EQ(AudioGroup_GetProgress(0), 100);

    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(Logged([] { return Audio_PlaySimpleSound(1, 1, 0); }), -1);
    EXPECT_NE(log.find("snd_g0: Audio Group 1 is not loaded\n"), std::string::npos) << log;

    EXPECT_TRUE(Logged([] { return AudioGroup_BeginLoad(1); }));
    EXPECT_FALSE(AudioGroup_BeginLoad(1)); // already loading
    TickUntilLoaded(1);
    EXPECT_EQ(AudioGroup_GetProgress(1), 100);
    EXPECT_LT(log.find("Audio group 1 -> Loading...\n"), log.find("Audio group 1 -> Loaded\n")) << log;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(Has(events[0], {"72 {", "\"type\": \"audiogroup_load\"", "\"group_id\": 1"})) << events[0];
    int v = Audio_PlaySimpleSound(3, 1, 0);
    EXPECT_NEAR(Ticks(5).Frequency(), 880, 15);

    // Unloading waits for the group's voices to stop, then the group loads again from its file.
    EXPECT_TRUE(Logged([] { return AudioGroup_Unload(1); }));
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    EXPECT_FALSE(AudioGroup_BeginLoad(1)); // still unloading
    Ticks(1);
    EXPECT_EQ(log.find("Audio group 1 -> Unloaded"), std::string::npos);
    Ticks(3);
    EXPECT_NE(log.find("Audio group 1 -> Unloading...\nAudio group 1 -> Unloaded\n"), std::string::npos) << log;
    EXPECT_FALSE(Audio_IsPlaying(v));
    EXPECT_LT(Audio_GetSound(3)->alBuffer, 1);
    EXPECT_TRUE(AudioGroup_BeginLoad(1));
    TickUntilLoaded(1);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_GT(Audio_GetSound(3)->alBuffer, 0);
}

TEST_F(AudioGroupTest, AMissingOrMisshapenFileLeavesTheGroupUnloaded) {
    MakeGame();
    std::vector<uint8_t> txtr = gamepack::MakeAudioGroupFile({MakeWav(Tone(440, 0.1), 1, 44100)});
    std::copy_n("TXTR", 4, txtr.begin() + 8);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* line;
    } cases[] = {
        {txtr, "Format error loading audiogroup1.dat\n"},
        {{'F', 'O', 'R', 'M', 8, 0, 0, 0, 'A', 'U', 'D', 'O', 0, 0, 0, 0}, "Format error loading audiogroup1.dat\n"},
        {{'F', 'O', 'R', 'M', 8, 0, 0, 0, 'A', 'U', 'D', 'O', 99, 0, 0, 0}, "Format error loading audiogroup1.dat\n"},
        {{}, "Failed to load audiogroup1.dat\n"},
    };
    Start();
    for (const Case& c : cases) {
        if (c.bytes.empty())
            std::remove((area.game() + "/audiogroup1.dat").c_str());
        else
            WriteGroupFile(1, c.bytes);
        log.clear();
        EXPECT_FALSE(Logged([] { return AudioGroup_BeginLoad(1); }));
        EXPECT_EQ(log, c.line);
        EXPECT_FALSE(AudioGroup_IsLoaded(1));
        EXPECT_EQ(AudioGroup_GetProgress(1), 0);
    }
    TicksWithEvents(2);
    EXPECT_TRUE(events.empty());
}

// Ending the game while a group loads Ogg sounds and four streams play frees nothing under a thread.
TEST_F(AudioGroupTest, TheGameEndsCleanlyDuringALoadAndDuringFourStreams) {
    groups = {"audiogroup_default", "big"};
    std::vector<std::vector<uint8_t>> entries;
    std::vector<int> streams;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(AddOgg("snd_stream" + std::to_string(i), OggTone(500 + 100 * i, 1), 102));
        gamepack::Sound s;
        s.name = "snd_load" + std::to_string(i);
        s.fileName = s.name + ".ogg";
        s.kind = 103;
        s.group = 1;
        s.audoIndex = i;
        sounds.push_back(s);
        entries.push_back(OggTone(300, 1, 44100, 2));
    }
    WriteGroupFile(1, gamepack::MakeAudioGroupFile(entries));
    // The loaders' lines are written while the runs end.
    CaptureStdout([&] {
        for (int run = 0; run < 20; ++run) {
            Start();
            ASSERT_TRUE(AudioGroup_BeginLoad(1));
            int last = 0;
            for (int id : streams) last = Audio_PlaySimpleSound(id, 1, 1);
            if (run % 2) g_OggAudio.WaitCycles(SourceOf(last), 1);
            Ticks(1);
            Audio_ClearProcessState();
        }
    });
}

// A loader judges each WAV from its own results: errors pending on the main thread (OpenAL's and the
// toolkit's) neither drop a good buffer nor are taken away from the main thread.
TEST_F(AudioGroupTest, ALoaderKeepsGoodWavsWhateverErrorsTheMainThreadHasPending) {
    groups = {"audiogroup_default", "level"};
    // A chunk of odd length before the samples, padded to an even size.
    std::vector<uint8_t> listed = MakeWav(Tone(880, 0.3), 1, 44100);
    const uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    listed.insert(listed.begin() + 36, std::begin(list), std::end(list));
    listed[4] = static_cast<uint8_t>(listed[4] + sizeof list);
    struct Case {
        std::vector<uint8_t> wav;
        double hz;
    } cases[] = {
        {MakeWav(Tone(440, 0.3), 1, 44100), 440},
        {MakeWav(Tone(660, 0.3, 22050, 2), 2, 22050, 8), 660},
        {listed, 880},
    };
    std::vector<std::vector<uint8_t>> entries;
    for (size_t i = 0; i < std::size(cases); ++i) {
        gamepack::Sound s;
        s.name = "snd_" + std::to_string(i);
        s.group = 1;
        s.audoIndex = static_cast<int32_t>(i);
        sounds.push_back(s);
        entries.push_back(cases[i].wav);
    }
    WriteGroupFile(1, gamepack::MakeAudioGroupFile(entries));
    Start();
    const char junk[] = "not a sound";
    EXPECT_EQ(AudioDevice_BufferFromWavImage(junk, sizeof junk), 0u);
    alSourcei(0x7FFFFFF0, AL_LOOPING, AL_FALSE);
    ASSERT_TRUE(Logged([] { return AudioGroup_BeginLoad(1); }));
    AudioGroup_WaitLoaders();
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    EXPECT_NE(AudioDevice_TakeToolkitError(), nullptr);
    TickUntilLoaded(1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        int id = static_cast<int>(i);
        ASSERT_GT(Audio_GetSound(id)->alBuffer, 0) << i;
        Audio_PlaySimpleSound(id, 1, 0);
        EXPECT_NEAR(Ticks(5).Frequency(), cases[i].hz, 30) << i;
        Audio_StopAll(true);
        Ticks(1);
    }
}

// WAV and AU images whose lengths run past their end are refused before the toolkit reads them (it
// read past the image, allocated what a length claimed, or skipped a huge chunk forever); sound images
// whose lengths fit still load, and so do samples that run to the end of the file.
TEST_F(AudioGroupTest, WavsWhoseLengthsRunPastTheirEndNeverReachTheToolkit) {
    MakeGame();
    Start();
    const std::vector<uint8_t> wav = MakeWav(Tone(440, 0.05), 1, 22050);
    auto withU32 = [](std::vector<uint8_t> bytes, size_t at, uint32_t v, bool bigEndian = false) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i));
        return bytes;
    };
    // A junk chunk before the samples, its length given.
    auto withChunk = [&](uint32_t length) {
        std::vector<uint8_t> bytes = wav;
        const uint8_t chunk[] = {'j', 'u', 'n', 'k', 0, 0, 0, 0};
        bytes.insert(bytes.begin() + 36, std::begin(chunk), std::end(chunk));
        return withU32(bytes, 40, length);
    };
    // 16-bit linear AU, mono 8000 Hz, 64 sample bytes.
    std::vector<uint8_t> au = {'.', 's', 'n', 'd', 0, 0, 0,    24,   0, 0, 0, 64,
                               0,   0,   0,   3,   0, 0, 0x1F, 0x40, 0, 0, 0, 1};
    au.resize(24 + 64, 0x10);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool loads;
    } cases[] = {
        {"whole WAV", wav, true},
        {"whole AU", au, true},
        // Samples whose size runs past the end, as a writer to a pipe leaves it: read to the end.
        {"data longer than the file", withU32(wav, 40, static_cast<uint32_t>(wav.size())), true},
        {"data of 1.2 GB", withU32(wav, 40, 1200000000u), true},
        {"chunk of 0xFFFFFFFF", withChunk(0xFFFFFFFFu), false},
        {"format chunk shorter than a format", withU32(wav, 16, 8), false},
        {"no data chunk", std::vector<uint8_t>(wav.begin(), wav.begin() + 36), false},
        {"AU samples past the end", withU32(au, 8, 65, true), false},
        {"AU samples start past the end", withU32(au, 4, 0x7FFFFFF0u, true), false},
        {"AU header inside itself", withU32(au, 4, 8, true), false},
    };
    const char* pending = nullptr;
    AudioDevice_TakeToolkitErrorCode(&pending);
    for (const Case& c : cases) {
        const int size = static_cast<int>(c.image.size());
        unsigned buffer = AudioDevice_BufferFromWavImage(c.image.data(), size);
        const char* text = nullptr;
        int code = AudioDevice_TakeToolkitErrorCode(&text);
        EXPECT_EQ(buffer != 0, c.loads) << c.name;
        EXPECT_EQ(code, c.loads ? 0 : ALUT_ERROR_CORRUPT_OR_TRUNCATED_DATA)
            << c.name << ": " << (text ? text : "");
        if (buffer) alDeleteBuffers(1, &buffer);
        // A sound that got no data says so, once, by its name.
        const std::string said = CaptureStdout([&] { buffer = AudioDevice_BufferFromWavImageAnyThread(c.image.data(), size, "snd_case"); });
        EXPECT_EQ(buffer != 0, c.loads) << c.name;
        EXPECT_EQ(said.find("Audio: sound snd_case got no data: ") != std::string::npos, !c.loads) << c.name << ": " << said;
        if (buffer) alDeleteBuffers(1, &buffer);
    }
}

// Holds a streaming thread inside its next read of a sound image, for a while or until released.
struct ReadHold {
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool armed = false, entered = false, released = false;

    static void Hook() {
        std::unique_lock<std::mutex> hold(lock);
        if (!armed) return;
        armed = false;
        entered = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::milliseconds(300), [] { return released; });
    }
    static void Arm() {
        std::lock_guard<std::mutex> hold(lock);
        armed = true;
        entered = released = false;
    }
    static bool WaitEntered() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [] { return entered; });
    }
    static void Release() {
        std::lock_guard<std::mutex> hold(lock);
        armed = false;
        released = true;
        changed.notify_all();
    }
};

// The end of a run (as a game switch ends it) while a compressed sound of group 1 streams from the
// group's file image: the thread held inside its read still reads from a live image.
TEST_F(AudioGroupTest, AGameSwitchWhileAStreamReadsFromAGroupImageFreesTheImageAfterTheThread) {
    groups = {"audiogroup_default", "music"};
    gamepack::Sound song;
    song.name = "snd_song";
    song.fileName = "snd_song.ogg";
    song.kind = 102;
    song.group = 1;
    song.audoIndex = 0;
    sounds.push_back(song);
    WriteGroupFile(1, gamepack::MakeAudioGroupFile({OggTone(600, 2)}));
    struct Installed {
        Installed() { COggAudio::SetStreamReadHook(ReadHold::Hook); }
        ~Installed() {
            COggAudio::SetStreamReadHook(nullptr);
            ReadHold::Release();
        }
    } installed;
    for (int run = 0; run < 3; ++run) {
        Start();
        ASSERT_TRUE(Logged([] { return AudioGroup_BeginLoad(1); }));
        TickUntilLoaded(1);
        int v = Audio_PlaySimpleSound(0, 1, 1);
        ASSERT_TRUE(g_OggAudio.WaitCycles(SourceOf(v), 1));
        EXPECT_GT(StreamTicks(v, 3).Rms(0), 1000);
        // A seek makes the thread read from the image again.
        ReadHold::Arm();
        Audio_SetTrackPos(v, 1.0 + 0.25 * run);
        ASSERT_TRUE(ReadHold::WaitEntered());
        CaptureStdout([] { Sound_Quit(); });
        ReadHold::Release();
        CaptureStdout([] { Audio_ClearProcessState(); });
    }
}

} // namespace
