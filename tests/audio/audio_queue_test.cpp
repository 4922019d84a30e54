// Buffer sounds made from script byte buffers, and play queues reporting each played buffer by event 74.
#include <cstring>

#include "audio/audio_queue.h"
#include "audio_stream_fixture.h"
#include "data/buffer.h"
#include "foundation/command_line.h"
#include "script/error.h"

using namespace audio_test;

namespace {

// Checks that sounds and play queues built on script buffers count their hold on each buffer in
// m_InUse and give it back. The fixture adds to StreamTest a clean error state and a helper that
// turns generated samples into a script buffer. One test makes sounds from regions of a single
// buffer and frees one; the other queues buffers, ticks the mix and reads the events that the pump
// hook stored as text. A use is returned when a sound is freed, or once a queue has played or been
// freed and the events were pumped.
class AudioQueueTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        Error_Reset();
        g_CommandLine.errorDisplay = 0; // error reports go to the log, not a dialog
    }
    void TearDown() override {
        Error_Reset();
        // The setting is global, so the value from SetUp would otherwise carry over into later
        // tests of the same process.
        g_CommandLine.errorDisplay = 1;
        StreamTest::TearDown();
    }
    // A script buffer holding the samples, all of it used.
    static int BufferOf(const std::vector<int16_t>& samples) {
        // Two bytes per sample: 0.1 s at 44100 Hz in mono is 4410 samples, so 8820 bytes.
        int bytes = static_cast<int>(samples.size() * 2);
        int handle = CreateBuffer(bytes, eBuffer_Fixed, 1);
        IBuffer* b = Buffer_Get(handle);
        std::memcpy(b->m_pData, samples.data(), bytes);
        // The raw copy bypasses the buffer's own bookkeeping, so the used size has to be set by
        // hand.
        b->m_UsedSize = bytes;
        return handle;
    }
};

TEST_F(AudioQueueTest, BufferSoundsTakeTheirRegionAndHoldOneUseOfTheBuffer) {
    Start();
    int stereo = BufferOf(Tone(500, 1, 48000, 2)); // 192,000 bytes
    int id = Audio_CreateBufferSound(stereo, eBuffer_S16, 48000, 0, 192000, 1);
    EXPECT_EQ(id, 100000);
    EXPECT_DOUBLE_EQ(Audio_SoundLength(id), 1.0);
    EXPECT_EQ(Buffer_Get(stereo)->m_InUse, 1);
    int v = Audio_PlaySimpleSound(id, 1, 0);
    // Ten ticks are about a third of a second, so this 1 s voice still has sound left when its
    // sound is freed below.
    EXPECT_GT(Ticks(10).Rms(0), 3000);

    // Rates are held to 1000 to 48000 and lengths count bytes: 2000 bytes of 16-bit mono asked for
    // at 500 Hz are 1000 samples stored at 1000 Hz, so 1.0 s. In the last row offset plus length
    // is 2147483648, one past the int limit, and must be refused rather than wrap round.
    struct Case {
        int type, rate, offset, length, layout;
        int id;           // -1: refused
        int storedRate;   // of a made sound
        double length_s;  // of a made sound
        const char* line; // in the log
    } cases[] = {
        {eBuffer_S16, 500, 0, 2000, 0, 100001, 1000, 1.0, ""},
        {eBuffer_S16, 96000, 0, 96000, 0, 100002, 48000, 1.0, ""},
        {eBuffer_U8, 48000, 1000, 0, 0, 100003, 48000, 191000 / 48000.0, ""}, // length 0: the rest
        {eBuffer_S16, 48000, -5, 4, 0, 100004, 48000, 2 / 48000.0, ""},      // offset taken as 0
        {2, 48000, 0, 0, 0, -1, 0, 0, "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)"},
        {eBuffer_S16, 48000, 0, 0, 3, -1, 0, 0,
         "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3D"},
        {eBuffer_S16, 48000, 0, -4, 0, -1, 0, 0,
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 0 length -4"},
        {eBuffer_S16, 48000, 1, 2147483647, 0, -1, 0, 0,
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 1 length 2147483647"},
    };
    for (const Case& c : cases) {
        log.clear();
        int made = Logged([&] { return Audio_CreateBufferSound(stereo, c.type, c.rate, c.offset, c.length, c.layout); });
        EXPECT_EQ(made, c.id) << c.line;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // A refused row has no sound whose rate or length could be read.
        if (made < 0) continue;
        EXPECT_EQ(Audio_GetSound(made)->sampleRate, c.storedRate);
        // One sample at 48000 Hz lasts about 0.00002 s, so this tolerance still catches a length
        // that is one sample off.
        EXPECT_NEAR(Audio_SoundLength(made), c.length_s, 1e-6);
    }
    // One use for the first sound and one for each of the four made in the loop; the refused rows
    // took none.
    EXPECT_EQ(Buffer_Get(stereo)->m_InUse, 5);
    EXPECT_EQ(Logged([] { return Audio_CreateBufferSound(77, eBuffer_S16, 48000, 0, 0, 0); }), -1);
    EXPECT_NE(log.find("audio_create_buffer_sound: Invalid buffer id: 77\n"), std::string::npos);

    // Freeing stops its voices and gives the use back; the slot is taken again first.
    EXPECT_EQ(Audio_FreeBufferSound(id), 1);
    EXPECT_FALSE(Audio_IsPlaying(v));
    EXPECT_EQ(Audio_FreeBufferSound(id), 0);
    EXPECT_EQ(Buffer_Get(stereo)->m_InUse, 4);
    EXPECT_EQ(Audio_CreateBufferSound(stereo, eBuffer_S16, 48000, 0, 0, 1), 100000);
}

TEST_F(AudioQueueTest, AQueueReportsEachPlayedBufferInOrderAndTheRestWhenFreed) {
    Start();
    EXPECT_EQ(Audio_CreatePlayQueue(eBuffer_S16, 44100, 3), -1);
    EXPECT_EQ(Audio_CreatePlayQueue(2, 44100, 0), -1);
    int queue = Audio_CreatePlayQueue(eBuffer_S16, 44100, 0);
    EXPECT_EQ(queue, 200000);
    int buffers[3];
    int voice = 0;
    for (int i = 0; i < 3; ++i) {
        buffers[i] = BufferOf(Tone(600, 0.1));
        int v = Audio_QueueSound(queue, buffers[i], 0, 0);
        if (i == 0) voice = v;
        EXPECT_EQ(v, voice); // one voice for the queue
        EXPECT_EQ(Buffer_Get(buffers[i])->m_InUse, 1);
    }
    EXPECT_EQ(Audio_QueueSound(200009, buffers[0], 0, 0), -1);
    int playing = Audio_PlaySimpleSound(queue, 1, 0);
    EXPECT_GT(playing, voice);
    EXPECT_EQ(Audio_PlaySimpleSound(queue, 1, 0), -1); // already playing
    // Three buffers of 0.1 s need 0.3 s, and 15 ticks give 0.5 s, so the queue has played out.
    TicksWithEvents(15);
    // Stops the test here on a wrong count, because the loop below indexes the events.
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        std::string buffer = "\"buffer_id\": " + std::to_string(buffers[i]);
        EXPECT_TRUE(Has(events[i], {"74 {", "\"queue_id\": 200000", buffer.c_str(), "\"queue_shutdown\": 0"}))
            << events[i];
    }
    for (int b : buffers) EXPECT_EQ(Buffer_Get(b)->m_InUse, 0);

    // Freed with two buffers still queued: both come back marked as a shutdown.
    events.clear();
    int second = Audio_CreatePlayQueue(eBuffer_S16, 44100, 0);
    int a = BufferOf(Tone(600, 0.1)), b = BufferOf(Tone(600, 0.1));
    Audio_QueueSound(second, a, 0, 0);
    Audio_QueueSound(second, b, 0, 0);
    EXPECT_EQ(Audio_FreePlayQueue(second), 1);
    EXPECT_EQ(Audio_FreePlayQueue(second), 0);
    // This queue was never played, so the events come from the free alone and one pump delivers
    // both.
    TicksWithEvents(1);
    ASSERT_EQ(events.size(), 2u);
    for (const std::string& e : events) EXPECT_NE(e.find("\"queue_shutdown\": 1"), std::string::npos) << e;
    EXPECT_EQ(Buffer_Get(a)->m_InUse, 0);
    EXPECT_EQ(Buffer_Get(b)->m_InUse, 0);
}

} // namespace
