// Ogg Vorbis: streams decoded by their threads are heard and loop, commands posted between two cycles
// combine as the last one says, a paused start stays silent, decompress-on-load makes one whole buffer.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "audio/audio_ogg.h"
#include "audio_stream_fixture.h"
#include "sound_files.h"

using namespace audio_test;

namespace {

constexpr int kCompressed = 102;
constexpr int kDecompressOnLoad = 103;
constexpr int kStreamedFile = 1;

class OggTest : public StreamTest {};

TEST_F(OggTest, ACompressedSoundStreamsItsToneAndALoopingStreamsPositionWraps) {
    int id = AddOgg("snd_tone", OggTone(1000, 1), kCompressed);
    Start();
    int v = Audio_PlaySimpleSound(id, 1, 1);
    ASSERT_GT(v, 0);
    EXPECT_TRUE(Audio_IsPlaying(v));
    ASSERT_TRUE(g_OggAudio.WaitCycles(SourceOf(v), 1));

    std::vector<double> positions;
    Mix heard = StreamTicks(v, 60, &positions); // two seconds of a one-second loop
    EXPECT_NEAR(heard.Frequency(), 1000, 20);
    EXPECT_GT(heard.Rms(0), 3000);
    int wraps = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_GE(positions[i], 0);
        EXPECT_LE(positions[i], 1.0);
        if (i > 0 && positions[i] < positions[i - 1]) ++wraps;
    }
    EXPECT_GE(wraps, 1);
    EXPECT_TRUE(Audio_IsPlaying(v));
    EXPECT_DOUBLE_EQ(Audio_SoundLength(id), 1.0);

    // Stopped, its thread closes the channel and the next tick releases the voice.
    Audio_StopAll(true);
    EXPECT_EQ(Audio_GetTrackPos(v), 0); // its stop is pending
    g_OggAudio.WaitCycles(SourceOf(v), 1);
    Ticks(1);
    EXPECT_FALSE(Audio_IsPlaying(v));
    EXPECT_EQ(log.find("OpenAL error"), std::string::npos) << log;
}

TEST_F(OggTest, AStopPostedWithItsStartNeverOpensTheChannel) {
    int id = AddOgg("snd_tone", OggTone(1000, 1), kCompressed);
    Start();
    g_OggAudio.HoldThreads(true);
    int v = Audio_PlaySimpleSound(id, 1, 0);
    int source = SourceOf(v);
    Audio_StopVoice(Audio_FindVoice(v), true);
    g_OggAudio.HoldThreads(false);
    ASSERT_TRUE(g_OggAudio.WaitCycles(source, 1));
    ALint state = 0;
    alGetSourcei(g_AudioSources[source], AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_INITIAL); // never played
    EXPECT_TRUE(g_AudioVoices[source]->active);
    EXPECT_LT(Ticks(1).Rms(0), 2);
    EXPECT_FALSE(g_AudioVoices[source]->active);
}

TEST_F(OggTest, AStreamPausedBeforeItsThreadStartedItStaysSilentUntilResumed) {
    int id = AddOgg("snd_tone", OggTone(1000, 1), kCompressed);
    Start();
    g_OggAudio.HoldThreads(true);
    int v = Audio_PlaySimpleSound(id, 1, 1);
    Audio_PauseSound(v);
    g_OggAudio.HoldThreads(false);
    ASSERT_TRUE(g_OggAudio.WaitCycles(SourceOf(v), 1));
    EXPECT_LT(StreamTicks(v, 5).Rms(0), 2);
    EXPECT_TRUE(Audio_IsPaused(v));
    Audio_ResumeSound(v);
    EXPECT_GT(StreamTicks(v, 5).Rms(0), 3000);

    // Pausing a started stream pauses its source at once.
    Audio_PauseSound(v);
    Ticks(1);
    EXPECT_LT(StreamTicks(v, 3).Rms(0), 2);
}

TEST_F(OggTest, DecompressOnLoadMakesOneBufferOfTheWholeStream) {
    int id = AddOgg("snd_whole", OggTone(1000, 1, 22050, 2), kDecompressOnLoad);
    AddOgg("snd_bad", {'O', 'g', 'g', 'S', 0, 0}, kDecompressOnLoad);
    Start();
    EXPECT_NE(log.find("Decoding ogg snd_whole.ogg ...\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" opening ogg stream for snd_bad.ogg\n"), std::string::npos) << log;
    CAudioSound* s = Audio_GetSound(id);
    ASSERT_GT(s->alBuffer, 0);
    ALint size = 0;
    alGetBufferi(s->alBuffer, AL_SIZE, &size);
    EXPECT_EQ(size, 22050 * 4); // ov_pcm_total frames of 16-bit stereo
    EXPECT_DOUBLE_EQ(Audio_SoundLength(id), 1.0);
    EXPECT_EQ(Audio_GetSound(1)->alBuffer, 0);

    int v = Audio_PlaySimpleSound(id, 1, 0);
    EXPECT_FALSE(Audio_GetSound(id)->StreamedOrCompressed());
    Mix heard = Ticks(15);
    EXPECT_NEAR(heard.Frequency(), 1000, 20);
    EXPECT_TRUE(Audio_IsPlaying(v));
}

// The largest block allocated while watching, from the sanitizer's allocation hook (0 where the build
// has none).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*))
    __attribute__((weak));
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};
bool WatchAllocations() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(
                                                         [](const volatile void*, size_t n) {
                                                             if (g_watching && n > g_largest) g_largest = n;
                                                         },
                                                         [](const volatile void*) {});
    g_largest = 0;
    return installed;
}

// An Ogg image whose last page claims the given sample count (its checksum made again).
std::vector<uint8_t> ClaimingSamples(std::vector<uint8_t> ogg, uint64_t samples) {
    if (ogg.size() < 27) return ogg; // no image made: its test fails on that
    size_t last = 0;
    for (size_t at = 0; at + 4 <= ogg.size(); ++at)
        if (std::memcmp(ogg.data() + at, "OggS", 4) == 0) last = at;
    for (int i = 0; i < 8; ++i) ogg[last + 6 + i] = static_cast<uint8_t>(samples >> (8 * i));
    size_t end = last + 27 + ogg[last + 26];
    for (size_t i = 0; i < ogg[last + 26]; ++i) end += ogg[last + 27 + i];
    std::memset(ogg.data() + last + 22, 0, 4);
    uint32_t crc = 0;
    for (size_t i = last; i < end; ++i) {
        crc ^= uint32_t(ogg[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) ogg[last + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return ogg;
}

// A stream whose last page claims 400 million samples decodes what it holds, in a block of about
// that size: the claim is never allocated.
TEST_F(OggTest, DecompressOnLoadAllocatesWhatTheStreamHoldsNotWhatItClaims) {
    // Long enough for several audio pages: the count is the last page's word less the first's start.
    const std::vector<uint8_t>& tone = OggTone(1000, 5);
    int id = AddOgg("snd_claims", ClaimingSamples(tone, 400000000), kDecompressOnLoad);
    const bool watched = WatchAllocations();
    g_watching = true;
    Start();
    g_watching = false;
    EXPECT_NE(log.find("Ogg unexpected decompressed size"), std::string::npos) << log;
    CAudioSound* s = Audio_GetSound(id);
    ASSERT_GT(s->alBuffer, 0);
    ALint size = 0;
    alGetBufferi(s->alBuffer, AL_SIZE, &size);
    EXPECT_NEAR(size, 5 * 22050 * 2, 8192); // the samples the data holds
    if (watched) EXPECT_LT(g_largest.load(), size_t(64) << 20);
}

TEST_F(OggTest, StreamedFilesAreFoundBesideTheGameAndAMissingOneDoesNotPlay) {
    int present = AddOgg("snd_file", {}, kStreamedFile);
    int missing = AddOgg("snd_gone", {}, kStreamedFile);
    const std::vector<uint8_t>& ogg = OggTone(1000, 1);
    std::FILE* f = std::fopen((area.game() + "/snd_file.ogg").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(ogg.data(), 1, ogg.size(), f);
    std::fclose(f);
    Start();

    int gone = Logged([&] { return Audio_PlaySimpleSound(missing, 1, 0); });
    EXPECT_NE(log.find("COggAudio::PlaySound- could not find audio file for sound snd_gone.ogg\n"), std::string::npos)
        << log;
    EXPECT_FALSE(Audio_IsPlaying(gone));
    EXPECT_EQ(Audio_GetType(present), 1);
    EXPECT_DOUBLE_EQ(Audio_SoundLength(present), 1.0);

    int v = Audio_PlaySimpleSound(present, 1, 0);
    ASSERT_TRUE(g_OggAudio.WaitCycles(SourceOf(v), 1));
    EXPECT_GT(StreamTicks(v, 10).Rms(0), 3000);
    // A seek past the end of a stream that does not loop leaves nothing to play.
    Audio_SetTrackPos(v, 5.0);
    g_OggAudio.WaitCycles(SourceOf(v), 1);
    Ticks(1);
    EXPECT_FALSE(Audio_IsPlaying(v));
}

// The ticks from first to last (from 0) of a mix.
Mix TickSpan(const Mix& mix, int first, int last) {
    Mix part;
    part.samples.assign(mix.samples.begin() + 2 * kTickFrames * first, mix.samples.begin() + 2 * kTickFrames * (last + 1));
    return part;
}

// A chain of two one-second links plays each in turn at its own pitch, from memory, from its file and
// decoded whole, loops to its first link and seeks into its second; a chain whose second link changes
// the format is not played, with a line naming it.
TEST_F(OggTest, AChainPlaysEveryLinkInTurnOrNotAtAll) {
    const std::string chain = sound_files::OggChain({{440, 1}, {880, 1}});
    const std::string mixed = sound_files::OggChain({{440, 1}, {440, 2}});
    WriteFileText(area.game() + "/snd_file.ogg", chain);
    const std::vector<uint8_t> bytes(chain.begin(), chain.end());
    const int played[] = {AddOgg("snd_memory", bytes, kCompressed), AddOgg("snd_file", {}, kStreamedFile),
                          AddOgg("snd_whole", bytes, kDecompressOnLoad)};
    const int refused[] = {AddOgg("snd_mixed", std::vector<uint8_t>(mixed.begin(), mixed.end()), kCompressed),
                           AddOgg("snd_mixed_whole", std::vector<uint8_t>(mixed.begin(), mixed.end()), kDecompressOnLoad)};
    Start();
    for (int id : played) {
        SCOPED_TRACE(Audio_GetName(id));
        EXPECT_DOUBLE_EQ(Audio_SoundLength(id), 2.0);
        const int v = Audio_PlaySimpleSound(id, 1, 1);
        g_OggAudio.WaitCycles(SourceOf(v), 1);
        const Mix heard = StreamTicks(v, 80);
        EXPECT_NEAR(TickSpan(heard, 3, 26).Frequency(), 440, 15);
        EXPECT_NEAR(TickSpan(heard, 33, 56).Frequency(), 880, 15);
        EXPECT_GT(TickSpan(heard, 33, 56).Rms(0), 3000);
        EXPECT_NEAR(TickSpan(heard, 63, 79).Frequency(), 440, 15);
        Audio_SetTrackPos(v, 1.2);
        g_OggAudio.WaitCycles(SourceOf(v), 1);
        EXPECT_NEAR(TickSpan(StreamTicks(v, 12), 2, 11).Frequency(), 880, 15);
        Audio_StopAll(true);
        g_OggAudio.WaitCycles(SourceOf(v), 1);
        Ticks(1);
    }
    EXPECT_NE(log.find("Ogg stream snd_mixed_whole.ogg changes format at link 2 (2 channels at 22050 Hz after 1 at "
                       "22050): not played\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(Audio_GetSound(refused[1])->alBuffer, 0);
    const int v = Audio_PlaySimpleSound(refused[0], 1, 0);
    g_OggAudio.WaitCycles(SourceOf(v), 1);
    EXPECT_LT(StreamTicks(v, 10).Rms(0), 2);
    EXPECT_NE(log.find("): Ogg stream snd_mixed.ogg changes format at link 2 (2 channels at 22050 Hz after 1 at 22050): "
                       "not played\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(Audio_IsPlaying(v));
    EXPECT_EQ(Audio_SoundLength(refused[0]), -1);
}

// Links whose serial numbers repeat an earlier link's play whole, each at its own pitch, from memory,
// from their file and decoded whole: before, a chain whose last link took the first one's number was
// read as one link and the link between was skipped (1.0 s of 1.7 s played), and two links of one
// number did not decode past the first.
TEST_F(OggTest, ChainsWhoseLinksRepeatASerialNumberPlayWhole) {
    using sound_files::Tone;
    struct Link {
        double hz, seconds;
        int serial;
    };
    const std::vector<Link> chains[] = {{{440, 0.5, 7}, {880, 0.7, 8}, {440, 0.5, 7}}, {{440, 0.5, 1}, {880, 0.5, 1}}};
    for (const std::vector<Link>& links : chains) {
        std::string chain;
        for (const Link& l : links) chain += Tone("ogg", l.hz, l.seconds, 22050, 1, l.serial);
        CaptureStdout([] { Audio_ClearProcessState(); });
        sounds.clear();
        wavs.clear();
        WriteFileText(area.game() + "/snd_file.ogg", chain);
        const std::vector<uint8_t> bytes(chain.begin(), chain.end());
        const int ids[] = {AddOgg("snd_memory", bytes, kCompressed), AddOgg("snd_file", {}, kStreamedFile),
                           AddOgg("snd_whole", bytes, kDecompressOnLoad)};
        Start();
        for (int id : ids) {
            SCOPED_TRACE(std::string(Audio_GetName(id)) + " of " + std::to_string(links.size()) + " links");
            double total = 0;
            for (const Link& l : links) total += l.seconds;
            EXPECT_NEAR(Audio_SoundLength(id), total, 0.001);
            const int v = Audio_PlaySimpleSound(id, 1, 0);
            g_OggAudio.WaitCycles(SourceOf(v), 1);
            const Mix heard = StreamTicks(v, static_cast<int>(total * 30) + 8);
            double start = 0;
            for (const Link& l : links) {
                const int first = static_cast<int>(start * 30) + 2, last = static_cast<int>((start + l.seconds) * 30) - 2;
                EXPECT_NEAR(TickSpan(heard, first, last).Frequency(), l.hz, 15) << "at " << start << " s";
                EXPECT_GT(TickSpan(heard, first, last).Rms(0), 3000) << "at " << start << " s";
                start += l.seconds;
            }
            const int end = static_cast<int>(total * 30) + 3;
            EXPECT_LT(TickSpan(heard, end, end + 4).Rms(0), 2);
            Audio_StopAll(true);
            g_OggAudio.WaitCycles(SourceOf(v), 1);
            Ticks(1);
        }
    }
}

TEST_F(OggTest, ThreadLinesArePrintedByTheTickBehindTheThreadIndex) {
    int bad = AddOgg("snd_bad", {'n', 'o', 't', ' ', 'o', 'g', 'g'}, kCompressed);
    Start();
    int v = Audio_PlaySimpleSound(bad, 1, 0);
    int source = SourceOf(v);
    g_OggAudio.WaitCycles(source, 1);
    Ticks(1);
    char expected[64];
    std::snprintf(expected, sizeof expected, "(%d): ov_open_callbacks error -", source % 4);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_FALSE(Audio_IsPlaying(v));
}

TEST(OggMemoryTest, SeeksOutsideTheImageFailAndNeverMoveBeforeIt) {
    const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        int64_t start, offset;
        int whence, result;
        int64_t pos;
    } cases[] = {
        {4, 2, SEEK_SET, 0, 2},   {4, 3, SEEK_CUR, 0, 7},   {4, -2, SEEK_END, 0, 8},
        {4, -5, SEEK_CUR, -1, 4}, {4, -11, SEEK_END, -1, 4}, {4, -1, SEEK_SET, -1, 4},
        {4, 20, SEEK_SET, -1, 10}, {4, 0, 7, -1, 4},
    };
    for (const Case& c : cases) {
        OggMemory m{bytes, 10, c.start};
        EXPECT_EQ(OggMemory_Seek(&m, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
        EXPECT_EQ(OggMemory_Tell(&m), c.pos) << c.offset << " " << c.whence;
    }
    OggMemory m{bytes, 10, 8};
    uint8_t out[4] = {};
    EXPECT_EQ(OggMemory_Read(out, 1, 4, &m), 2u);
    EXPECT_EQ(out[1], 9);
}

} // namespace
