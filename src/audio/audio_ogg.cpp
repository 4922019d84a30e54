#include "audio/audio_ogg.h"

#include <AL/al.h>
#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "audio/audio_engine.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "foundation/console.h"
#include "foundation/timing.h"

COggAudio g_OggAudio;

namespace {

constexpr int kHalfBytes = 32768;
constexpr int kCycleMs = 16;
constexpr int kLogBytes = 2048;
constexpr int kPathBytes = 1024;

// The command byte of a channel.
constexpr uint8_t kStart = 0x01;
constexpr uint8_t kLoop = 0x02;
constexpr uint8_t kStartPaused = 0x04;
constexpr uint8_t kStop = 0x08;
constexpr uint8_t kPosition = 0x10;

enum StreamState { kClosed = 0, kOpen = 1, kLooping = 2, kEnded = 3 };

} // namespace

size_t OggMemory_Read(void* dest, size_t size, size_t count, void* source) {
    auto* m = static_cast<OggMemory*>(source);
    int64_t want = static_cast<int64_t>(size * count);
    int64_t n = std::min(want, m->size - m->pos);
    if (n <= 0) return 0;
    std::memcpy(dest, m->data + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return static_cast<size_t>(n);
}

// A position before the data fails and leaves the position where it was: the next read would
// otherwise copy from before the image.
int OggMemory_Seek(void* source, int64_t offset, int whence) {
    auto* m = static_cast<OggMemory*>(source);
    int64_t to;
    switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = m->pos + offset; break;
    case SEEK_END: to = m->size + offset; break;
    default: return -1;
    }
    if (to < 0) return -1;
    if (to > m->size) {
        m->pos = m->size;
        return -1;
    }
    m->pos = to;
    return 0;
}

long OggMemory_Tell(void* source) { return static_cast<long>(static_cast<OggMemory*>(source)->pos); }

namespace {

// An Ogg image as a decoder reads it: from memory or a file, with the serial numbers of links that
// repeat an earlier link's number replaced by numbers of their own. Tremor finds where a link ends by
// its serial number: a chain whose last link took the first one's number was read as one link, and
// every link between was skipped (a 1.7 s chain played 1.0 s); two links of one number decoded the
// second with the first one's set-up.
struct OggInput {
    OggMemory memory;          // the image in memory, when file is null
    std::FILE* file = nullptr; // the image's own file, closed with the decoder
    bool hooked = false;       // a streaming thread's reads (tests may hold one)
    // Four bytes each, in order of place: a page's serial number and its checksum.
    struct Patch {
        int64_t at;
        uint8_t bytes[4];
    };
    std::vector<Patch> patches;
};

std::atomic<void (*)()> g_streamReadHook{nullptr};

size_t ReadAt(OggInput& in, int64_t at, uint8_t* out, size_t n) {
    if (!in.file) {
        if (at < 0 || at >= in.memory.size) return 0;
        const size_t got = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), in.memory.size - at));
        std::memcpy(out, in.memory.data + at, got);
        return got;
    }
    if (fseeko(in.file, at, SEEK_SET) != 0) return 0;
    return std::fread(out, 1, n, in.file);
}

uint32_t U32Le(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

uint32_t OggCrc(const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

// Walks the image's pages (27-byte headers, lacing, bodies) and gives every page of a link that
// repeats an earlier link's serial number a number no page of the image has. A link starts with its
// beginning-of-stream pages; the walk stops at the first place that is no page.
void RenumberRepeatedLinks(OggInput& in) {
    struct Page {
        int64_t at;
        size_t length;
        uint32_t serial;
        int link;
    };
    std::vector<Page> pages;
    std::vector<std::vector<uint32_t>> linkSerials;
    std::vector<uint32_t> all;
    uint8_t head[27 + 255];
    bool lastBos = false;
    for (int64_t at = 0;;) {
        if (ReadAt(in, at, head, 27) != 27 || std::memcmp(head, "OggS", 4) != 0 || head[4] != 0) break;
        const size_t segments = head[26];
        if (ReadAt(in, at + 27, head + 27, segments) != segments) break;
        size_t body = 0;
        for (size_t k = 0; k < segments; ++k) body += head[27 + k];
        const uint32_t serial = U32Le(head + 14);
        const bool bos = head[5] & 2;
        if (bos && (!lastBos || linkSerials.empty())) linkSerials.emplace_back();
        if (linkSerials.empty()) break; // no stream begins here
        if (bos) linkSerials.back().push_back(serial);
        lastBos = bos;
        all.push_back(serial);
        pages.push_back({at, 27 + segments + body, serial, static_cast<int>(linkSerials.size()) - 1});
        at += static_cast<int64_t>(27 + segments + body);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    // Each repeated (link, serial) gets a fresh number.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> renumber(linkSerials.size());
    uint32_t fresh = all.empty() ? 1 : all.back();
    for (size_t link = 1; link < linkSerials.size(); ++link)
        for (uint32_t serial : linkSerials[link]) {
            bool repeated = false;
            for (size_t earlier = 0; earlier < link && !repeated; ++earlier)
                repeated = std::find(linkSerials[earlier].begin(), linkSerials[earlier].end(), serial) !=
                           linkSerials[earlier].end();
            if (!repeated) continue;
            do ++fresh;
            while (std::binary_search(all.begin(), all.end(), fresh));
            renumber[link].push_back({serial, fresh});
        }
    std::vector<uint8_t> page;
    for (const Page& p : pages) {
        uint32_t to = 0;
        bool found = false;
        for (const auto& [from, number] : renumber[p.link])
            if (from == p.serial) to = number, found = true;
        if (!found) continue;
        page.resize(p.length);
        if (ReadAt(in, p.at, page.data(), p.length) != p.length) break;
        for (int k = 0; k < 4; ++k) page[14 + k] = static_cast<uint8_t>(to >> (8 * k)), page[22 + k] = 0;
        const uint32_t crc = OggCrc(page.data(), page.size());
        OggInput::Patch serial{p.at + 14, {}}, check{p.at + 22, {}};
        for (int k = 0; k < 4; ++k) serial.bytes[k] = page[14 + k], check.bytes[k] = static_cast<uint8_t>(crc >> (8 * k));
        in.patches.push_back(serial);
        in.patches.push_back(check);
    }
}

// A file's walk reads every page header, the whole file: a sound streamed from its own file is walked
// once a run, not at every play. Keyed by the file's identity, size and change time.
struct WalkedFile {
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t changedNs;
    std::vector<OggInput::Patch> patches;
};
constexpr size_t kWalkedFilesKept = 64;

void PatchRepeatedLinks(OggInput& in) {
    struct stat st {};
    if (!in.file || fstat(fileno(in.file), &st) != 0) {
        RenumberRepeatedLinks(in);
        return;
    }
    static std::mutex lock;
    static std::vector<WalkedFile> walked;
    const int64_t changed = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const WalkedFile& w : walked)
            if (w.device == st.st_dev && w.inode == st.st_ino && w.size == st.st_size && w.changedNs == changed) {
                in.patches = w.patches;
                return;
            }
    }
    RenumberRepeatedLinks(in);
    std::lock_guard<std::mutex> hold(lock);
    if (walked.size() >= kWalkedFilesKept) walked.erase(walked.begin());
    walked.push_back({st.st_dev, st.st_ino, st.st_size, changed, in.patches});
}

int64_t InputTell(OggInput& in) { return in.file ? ftello(in.file) : in.memory.pos; }

size_t InputRead(void* dest, size_t size, size_t count, void* source) {
    auto& in = *static_cast<OggInput*>(source);
    if (in.hooked)
        if (void (*hook)() = g_streamReadHook.load()) hook();
    const int64_t from = InputTell(in);
    const size_t n = in.file ? std::fread(dest, 1, size * count, in.file) : OggMemory_Read(dest, size, count, &in.memory);
    // The patches that overlap the bytes read.
    auto it = std::lower_bound(in.patches.begin(), in.patches.end(), from - 3,
                               [](const OggInput::Patch& p, int64_t at) { return p.at < at; });
    for (; it != in.patches.end() && it->at < from + static_cast<int64_t>(n); ++it)
        for (int k = 0; k < 4; ++k)
            if (const int64_t at = it->at + k; at >= from && at < from + static_cast<int64_t>(n))
                static_cast<uint8_t*>(dest)[at - from] = it->bytes[k];
    return n;
}

int InputSeek(void* source, ogg_int64_t offset, int whence) {
    auto& in = *static_cast<OggInput*>(source);
    return in.file ? fseeko(in.file, offset, whence) : OggMemory_Seek(&in.memory, offset, whence);
}

long InputTellCallback(void* source) { return static_cast<long>(InputTell(*static_cast<OggInput*>(source))); }

int InputClose(void* source) {
    auto& in = *static_cast<OggInput*>(source);
    if (in.file) std::fclose(in.file);
    in.file = nullptr;
    return 0;
}

const ov_callbacks kInputCallbacks{InputRead, InputSeek, InputClose, InputTellCallback};

// Opens the decoder on an image in memory, or on a file (taken over: closed with the decoder, or here
// when the decoder does not open). The decoder's error, or 0.
int OpenInput(OggVorbis_File* vf, OggInput* in, const uint8_t* data, int64_t size, std::FILE* file, bool hooked = false) {
    *in = OggInput{};
    in->memory = OggMemory{data, size, 0};
    in->file = file;
    in->hooked = hooked;
    PatchRepeatedLinks(*in);
    if (file && fseeko(file, 0, SEEK_SET) != 0) {
        InputClose(in);
        return OV_EREAD;
    }
    const int e = ov_open_callbacks(in, vf, nullptr, 0, kInputCallbacks);
    if (e < 0) InputClose(in);
    return e;
}

// Where a stream's bytes come from: the sound's own file (streamed-from-file) or its image in memory.
struct OggSource {
    bool fromFile = false;
    char path[kPathBytes] = {};
    char name[256] = {}; // the sound's file name, for lines
    const uint8_t* data = nullptr;
    uint32_t size = 0;

    void From(const CAudioSound* s) {
        fromFile = s->streamed;
        std::snprintf(path, sizeof path, "%s", s->resolvedPath.c_str());
        std::snprintf(name, sizeof name, "%s", s->fileName.c_str());
        data = s->compressedData;
        size = s->compressedSize;
    }
};

ALenum Format16(int channels) { return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

// A chained stream (links one after the other) plays whole only when every link has the first one's
// channels and rate: a buffer, and a source's queue, hold one format. The link (from 0) that changes
// it, or 0. A chain of one format is rewound to its start: once Tremor has scanned the links it
// stands at the second, and would skip the first.
long ReadyChain(OggVorbis_File* vf) {
    const long links = ov_streams(vf);
    if (links < 2) return 0;
    const vorbis_info* first = ov_info(vf, 0);
    for (long i = 1; i < links; ++i) {
        const vorbis_info* other = ov_info(vf, i);
        if (!first || !other || other->channels != first->channels || other->rate != first->rate) return i;
    }
    ov_raw_seek(vf, 0);
    return 0;
}

// The line for a chain that changes format at link (from 0), without its end of line.
void ChainLine(char* out, size_t size, OggVorbis_File* vf, long link, const char* name) {
    const vorbis_info* first = ov_info(vf, 0);
    const vorbis_info* other = ov_info(vf, link);
    std::snprintf(out, size, "Ogg stream %s changes format at link %ld (%d channels at %ld Hz after %d at %ld): not played",
                  name, link + 1, other ? other->channels : 0, other ? static_cast<long>(other->rate) : 0L,
                  first ? first->channels : 0, first ? static_cast<long>(first->rate) : 0L);
}

} // namespace

// One decoding channel: a source, its two buffers and the stream it plays.
struct SOggChannel {
    OggVorbis_File vf{};
    OggInput input;
    int rate = 0;
    int channels = 1;
    ALuint buffers[2] = {0, 0};
    ALuint source = 0;
    int sourceIndex = 0;
    OggSource stream; // the stream being decoded (thread side)
    int state = kClosed;
    bool buffersCreated = false;
    std::atomic<bool> playing{false};
    uint8_t command = 0;  // under the lock
    OggSource posted;     // the last posted start (under the lock)
    std::atomic<int> buffersPlayed{0};
    int seekMs = 0;
    double seekSeconds = 0; // written by the main thread under the lock
};

class COggThread {
public:
    ~COggThread() { Shutdown(); }
    bool Create(int index, int threadCount, int channelCount, const std::vector<unsigned>& sources, bool held);
    void Shutdown();
    bool Created() const { return m_created; }
    SOggChannel* Channel(int i) { return i >= 0 && i < m_channelCount ? &m_channels[i] : nullptr; }
    int ChannelCount() const { return m_channelCount; }
    void FlushLog();
    void SetHeld(bool held);
    bool WaitCycles(int n);

    void Post(int channel, const CAudioSound* sound, bool loop, float startOffset);
    void PostStop(int channel);
    void PostSeek(int channel, double seconds);
    void MarkPaused(int channel, bool paused);
    bool Playing(int channel);

private:
    void Main();
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ClearPlaying(SOggChannel& ch);
    void Step(SOggChannel& ch, uint8_t command);
    void Close(SOggChannel& ch);
    void Open(SOggChannel& ch, bool loop, int startMs, bool paused);
    bool OpenStream(SOggChannel& ch);
    int Fill(SOggChannel& ch, ALuint buffer, bool loop);
    void QueueAndPlay(SOggChannel& ch, int secondBytes, bool paused);
    void Refill(SOggChannel& ch, bool loop);
    void SeekChannel(SOggChannel& ch, int ms);
    void UnqueueAll(SOggChannel& ch);

    char m_log[kLogBytes] = {};
    bool m_logPending = false;
    bool m_quit = false;
    bool m_created = false;
    bool m_held = false;
    bool m_kick = false;
    std::unique_ptr<SOggChannel[]> m_channels;
    int m_channelCount = 0;
    int m_index = 0;
    std::unique_ptr<char[]> m_decode; // both halves
    char* m_half[2] = {nullptr, nullptr};
    int m_toggle = 0;
    std::unique_ptr<uint8_t[]> m_snapshot;
    uint64_t m_cyclesStarted = 0;
    uint64_t m_cyclesDone = 0;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_cycleDone;
    std::thread m_thread;
};

// Main-thread side.

bool COggThread::Create(int index, int threadCount, int channelCount, const std::vector<unsigned>& sources,
                        bool held) {
    m_index = index;
    m_channelCount = channelCount;
    m_channels = std::make_unique<SOggChannel[]>(channelCount);
    for (int i = 0; i < channelCount; ++i) {
        SOggChannel& ch = m_channels[i];
        ch.sourceIndex = index + threadCount * i;
        // Channels past the source count exist on paper only.
        if (ch.sourceIndex >= static_cast<int>(sources.size())) continue;
        ch.source = sources[ch.sourceIndex];
        Audio_CheckError("SOggChannel before alGenBuffers");
        alGenBuffers(2, ch.buffers);
        ch.buffersCreated = Audio_CheckError("SOggChannel alGenBuffers") == 0;
    }
    m_decode = std::make_unique<char[]>(2 * kHalfBytes);
    m_half[0] = m_decode.get();
    m_half[1] = m_decode.get() + kHalfBytes;
    m_toggle = 0;
    m_snapshot = std::make_unique<uint8_t[]>(8 * static_cast<size_t>(channelCount));
    m_quit = false;
    m_held = held;
    try {
        m_thread = std::thread([this] { Main(); });
    } catch (const std::system_error& e) {
        g_MainConsole->Output("Error %d creating ogg thread\n", e.code().value());
        m_created = true; // so that Shutdown frees the parts
        Shutdown();
        return false;
    }
    m_created = true;
    return true;
}

void COggThread::Shutdown() {
    if (!m_created) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    bool context = AudioDevice_HasContext();
    for (int i = 0; i < m_channelCount; ++i) {
        SOggChannel& ch = m_channels[i];
        if (ch.buffersCreated && context) alDeleteBuffers(2, ch.buffers);
        ch.buffersCreated = false;
    }
    m_channels.reset();
    m_channelCount = 0;
    m_decode.reset();
    m_snapshot.reset();
    m_created = false;
    m_cycleDone.notify_all();
}

void COggThread::FlushLog() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_logPending) return;
    g_MainConsole->Output("(%d): ", m_index);
    g_MainConsole->Output("%s", m_log);
    m_log[0] = 0;
    m_logPending = false;
}

void COggThread::SetHeld(bool held) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_held = held;
    }
    m_wake.notify_all();
}

bool COggThread::WaitCycles(int n) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_created || m_quit || m_held) return false;
    uint64_t target = m_cyclesStarted + static_cast<uint64_t>(n);
    m_kick = true;
    m_wake.notify_all();
    m_cycleDone.wait(hold, [&] { return m_cyclesDone >= target || m_quit; });
    return m_cyclesDone >= target;
}

void COggThread::Post(int channel, const CAudioSound* sound, bool loop, float startOffset) {
    std::lock_guard<std::mutex> hold(m_lock);
    SOggChannel& ch = m_channels[channel];
    ch.command = loop ? kStart | kLoop : kStart;
    if (startOffset > 0) {
        ch.command |= kPosition;
        ch.seekSeconds = startOffset;
    } else {
        ch.seekSeconds = 0;
    }
    ch.posted.From(sound);
    ch.playing = true;
    ch.buffersPlayed = 0;
}

void COggThread::PostStop(int channel) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_channels[channel].command = kStop;
}

void COggThread::PostSeek(int channel, double seconds) {
    std::lock_guard<std::mutex> hold(m_lock);
    SOggChannel& ch = m_channels[channel];
    // A pending stop stays a stop: a seek on top of it would otherwise turn it into a seek alone.
    if (ch.command != kStop) ch.command |= kPosition;
    ch.seekSeconds = seconds;
}

void COggThread::MarkPaused(int channel, bool paused) {
    std::lock_guard<std::mutex> hold(m_lock);
    SOggChannel& ch = m_channels[channel];
    if (!(ch.command & kStart)) return;
    if (paused)
        ch.command |= kStartPaused;
    else
        ch.command &= static_cast<uint8_t>(~kStartPaused);
}

bool COggThread::Playing(int channel) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_channels[channel].playing;
}

// Thread side.

void COggThread::Log(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(m_lock);
    size_t have = std::strlen(m_log);
    size_t room = kLogBytes - 1 - have;
    size_t add = std::min(room, std::strlen(line));
    std::memcpy(m_log + have, line, add);
    m_log[have + add] = 0;
    m_logPending = true;
}

// A start posted after this cycle's snapshot keeps its flag: the voice it belongs to is still to play.
void COggThread::ClearPlaying(SOggChannel& ch) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!(ch.command & kStart)) ch.playing = false;
}

void COggThread::Main() {
    for (;;) {
        uint64_t t0 = Timing_Time();
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_wake.wait(hold, [&] { return m_quit || !m_held; });
            if (m_quit) break;
            ++m_cyclesStarted;
            for (int i = 0; i < m_channelCount; ++i) {
                SOggChannel& ch = m_channels[i];
                m_snapshot[8 * i] = ch.command;
                if (ch.command & kStart) ch.stream = ch.posted;
                ch.seekMs = static_cast<int>(ch.seekSeconds * 1000);
                ch.command = 0;
            }
        }
        for (int i = 0; i < m_channelCount; ++i) Step(m_channels[i], m_snapshot[8 * i]);
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_cyclesDone;
        m_cycleDone.notify_all();
        int elapsedMs = static_cast<int>((Timing_Time() - t0) / 1000);
        if (kCycleMs - elapsedMs > 0)
            m_wake.wait_for(hold, std::chrono::milliseconds(kCycleMs - elapsedMs), [&] { return m_quit || m_kick; });
        m_kick = false;
    }
    // Quitting: every open channel closes.
    for (int i = 0; i < m_channelCount; ++i) {
        Close(m_channels[i]);
        std::lock_guard<std::mutex> hold(m_lock);
        m_channels[i].playing = false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_cycleDone.notify_all();
}

void COggThread::Step(SOggChannel& ch, uint8_t c) {
    if (c == 0 && ch.state == kClosed) return;
    if ((c & kStart) || c == kStop) {
        Close(ch);
        if (c == kStop) ClearPlaying(ch);
    }
    if (c & kStart)
        Open(ch, (c & kLoop) != 0, (c & kPosition) ? ch.seekMs : 0, (c & kStartPaused) != 0);
    else if (c & kPosition)
        SeekChannel(ch, ch.seekMs);
    if (ch.state != kClosed) Refill(ch, ch.state == kLooping);
}

void COggThread::UnqueueAll(SOggChannel& ch) {
    ALint queued = 0;
    alGetSourcei(ch.source, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = 0; i < queued; ++i) {
        ALuint b = 0;
        alSourceUnqueueBuffers(ch.source, 1, &b);
    }
}

void COggThread::Close(SOggChannel& ch) {
    if (ch.state == kClosed) return;
    alSourceStop(ch.source);
    UnqueueAll(ch);
    ov_clear(&ch.vf);
    ch.state = kClosed;
    ch.buffersPlayed = 0;
}

bool COggThread::OpenStream(SOggChannel& ch) {
    if (ch.stream.fromFile) {
        std::FILE* f = std::fopen(ch.stream.path, "rb");
        if (!f) {
            Log("Could not open Ogg file %s\n", ch.stream.path);
            return false;
        }
        if (int e = OpenInput(&ch.vf, &ch.input, nullptr, 0, f); e < 0) {
            Log("ov_open error %d\n", e);
            return false;
        }
    } else {
        if (int e = OpenInput(&ch.vf, &ch.input, ch.stream.data, ch.stream.size, nullptr, true); e < 0) {
            Log("ov_open_callbacks error %d\n", e);
            return false;
        }
    }
    if (long link = ReadyChain(&ch.vf)) {
        char line[256];
        ChainLine(line, sizeof line, &ch.vf, link, ch.stream.name);
        Log("%s\n", line);
        ov_clear(&ch.vf);
        return false;
    }
    return true;
}

void COggThread::Open(SOggChannel& ch, bool loop, int startMs, bool paused) {
    if (!ch.source || !ch.buffersCreated || !OpenStream(ch)) {
        ClearPlaying(ch);
        return;
    }
    ch.state = loop ? kLooping : kOpen;
    vorbis_info* info = ov_info(&ch.vf, -1);
    ch.rate = info ? static_cast<int>(info->rate) : 44100;
    ch.channels = info ? info->channels : 1;
    ch.buffersPlayed = 0;
    alSourcei(ch.source, AL_BUFFER, 0);
    if (ALenum e = alGetError()) Log("AL Error %x detaching buffer", e);
    alSourcei(ch.source, AL_LOOPING, AL_FALSE);
    if (ALenum e = alGetError()) Log("AL Error %x set looping to false", e);
    if (startMs > 0) ov_time_seek(&ch.vf, startMs);
    m_toggle = 0;
    int first = Fill(ch, ch.buffers[0], loop);
    if (first < 1) {
        Close(ch);
        ClearPlaying(ch);
        return;
    }
    QueueAndPlay(ch, Fill(ch, ch.buffers[1], loop), paused);
}

// Buffer A is filled; B holds secondBytes. A start marked paused begins paused.
void COggThread::QueueAndPlay(SOggChannel& ch, int secondBytes, bool paused) {
    alSourceQueueBuffers(ch.source, secondBytes > 0 ? 2 : 1, ch.buffers);
    alSourcePlay(ch.source);
    if (paused) alSourcePause(ch.source);
}

int COggThread::Fill(SOggChannel& ch, ALuint buffer, bool loop) {
    char* half = m_half[m_toggle];
    int got = 0;
    bool rewound = false;
    while (got < kHalfBytes) {
        int bitstream = 0;
        long n = ov_read(&ch.vf, half + got, kHalfBytes - got, &bitstream);
        if (n > 0) {
            got += static_cast<int>(n);
            rewound = false;
        } else if (n < 0) {
            Log("ov_read error: %d\n", static_cast<int>(n));
            m_toggle ^= 1;
            return 0;
        } else {
            // A looping stream that gives nothing even right after its rewind has nothing to loop.
            if (!loop || rewound) break;
            if (int e = ov_raw_seek(&ch.vf, 0)) {
                Log("ov_raw_seek error %d\n", e);
                break;
            }
            rewound = true;
        }
    }
    if (got > 0) alBufferData(buffer, Format16(ch.channels), half, got, ch.rate);
    m_toggle ^= 1;
    return got;
}

void COggThread::Refill(SOggChannel& ch, bool loop) {
    ALint processed = 0;
    alGetSourcei(ch.source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint b = 0;
        alSourceUnqueueBuffers(ch.source, 1, &b);
        ++ch.buffersPlayed;
        if (Fill(ch, b, loop) <= 0)
            ch.state = kEnded;
        else
            alSourceQueueBuffers(ch.source, 1, &b);
    }
    ALint state = AL_STOPPED;
    alGetSourcei(ch.source, AL_SOURCE_STATE, &state);
    if (state != AL_STOPPED) return;
    if (ch.state == kEnded) {
        Close(ch);
        ClearPlaying(ch);
    } else {
        alSourcePlay(ch.source); // it had run dry
    }
}

void COggThread::SeekChannel(SOggChannel& ch, int ms) {
    if (ch.state == kClosed) return;
    ALint state = AL_STOPPED;
    alGetSourcei(ch.source, AL_SOURCE_STATE, &state);
    bool paused = state == AL_PAUSED;
    alSourceStop(ch.source);
    UnqueueAll(ch);
    ch.buffersPlayed = 0;
    bool loop = ch.state == kLooping;
    // Past the end: a looping stream starts over, any other has nothing left to play.
    if (ov_time_seek(&ch.vf, ms) != 0 && (!loop || ov_raw_seek(&ch.vf, 0) != 0)) {
        Close(ch);
        ClearPlaying(ch);
        return;
    }
    m_toggle = 0;
    int first = Fill(ch, ch.buffers[0], loop);
    if (first < 1) {
        Close(ch);
        ClearPlaying(ch);
        return;
    }
    int second = Fill(ch, ch.buffers[1], loop);
    alSourceQueueBuffers(ch.source, second > 0 ? 2 : 1, ch.buffers);
    alSourcePlay(ch.source);
    alSourcei(ch.source, AL_SAMPLE_OFFSET, 0);
    if (paused) alSourcePause(ch.source);
}

// The pool.

COggAudio::COggAudio() = default;
COggAudio::~COggAudio() { Shutdown(); }

void COggAudio::Init(int sources, int threads) {
    Shutdown();
    threads = std::max(threads, 1);
    m_sourceCount = sources;
    m_channelCount = threads * ((sources + threads - 1) / threads);
    for (int t = 0; t < threads; ++t) m_threads.push_back(std::make_unique<COggThread>());
}

void COggAudio::Shutdown() {
    for (auto& t : m_threads) t->Shutdown();
    m_threads.clear();
}

COggThread* COggAudio::ThreadFor(int source, bool create) {
    if (source < 0 || m_threads.empty() || source >= m_channelCount) return nullptr;
    int count = static_cast<int>(m_threads.size());
    COggThread* t = m_threads[source % count].get();
    if (!t->Created()) {
        if (!create) return nullptr;
        if (!t->Create(source % count, count, m_channelCount / count, g_AudioSources, m_held)) return nullptr;
    }
    return t;
}

void COggAudio::Update(std::vector<CAudioVoice*>& voices) {
    int count = static_cast<int>(m_threads.size());
    for (int ti = 0; ti < count; ++ti) {
        COggThread* t = m_threads[ti].get();
        if (!t->Created()) continue;
        t->FlushLog();
        for (int i = 0; i < t->ChannelCount(); ++i) {
            int source = t->Channel(i)->sourceIndex;
            if (source >= static_cast<int>(voices.size())) break;
            CAudioVoice* v = voices[source];
            if (v && v->active && v->streamed && !t->Playing(i)) Audio_ReleaseVoice(v);
        }
    }
}

bool COggAudio::PlaySound(int source, CAudioSound* sound, bool loop, float startOffset) {
    if (!sound) return false;
    if (sound->streamed && sound->resolvedPath.empty()) {
        g_MainConsole->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                              sound->fileName.c_str());
        return false;
    }
    COggThread* t = ThreadFor(source, true);
    if (!t) return false;
    t->Post(source / static_cast<int>(m_threads.size()), sound, loop, startOffset);
    return true;
}

void COggAudio::Stop(int source) {
    if (COggThread* t = ThreadFor(source, true)) t->PostStop(source / static_cast<int>(m_threads.size()));
}

void COggAudio::Seek(int source, double seconds) {
    if (COggThread* t = ThreadFor(source, true)) t->PostSeek(source / static_cast<int>(m_threads.size()), seconds);
}

// A source that plays pauses (or a paused one resumes) at once; a start its thread has not taken yet
// gets (or loses) the start-paused mark.
void COggAudio::PauseOrResume(int source, bool pause) {
    if (source < 0 || source >= static_cast<int>(g_AudioSources.size())) return;
    ALint state = AL_INITIAL;
    alGetSourcei(g_AudioSources[source], AL_SOURCE_STATE, &state);
    if (state == (pause ? AL_PLAYING : AL_PAUSED)) {
        pause ? alSourcePause(g_AudioSources[source]) : alSourcePlay(g_AudioSources[source]);
    } else if (state != (pause ? AL_PAUSED : AL_PLAYING)) {
        if (COggThread* t = ThreadFor(source, true))
            t->MarkPaused(source / static_cast<int>(m_threads.size()), pause);
    }
}

void COggAudio::Pause(int source) { PauseOrResume(source, true); }
void COggAudio::Resume(int source) { PauseOrResume(source, false); }

bool COggAudio::GetChannel(int source, int* buffersPlayed, double* seekBase) {
    COggThread* t = ThreadFor(source, false);
    if (!t) return false;
    SOggChannel* ch = t->Channel(source / static_cast<int>(m_threads.size()));
    if (!ch) return false;
    *buffersPlayed = ch->buffersPlayed;
    *seekBase = ch->seekSeconds;
    return true;
}

void COggAudio::HoldThreads(bool held) {
    m_held = held;
    for (auto& t : m_threads)
        if (t->Created()) t->SetHeld(held);
}

void COggAudio::SetStreamReadHook(void (*hook)()) { g_streamReadHook = hook; }

bool COggAudio::WaitCycles(int source, int n) {
    COggThread* t = ThreadFor(source, false);
    return t && t->WaitCycles(n);
}

// Whole streams.

namespace {

// A stream of a sound opened on the calling thread, closed when it goes.
struct OggReader {
    OggVorbis_File vf{};
    OggInput input;
    bool open = false;
    int error = 0;

    explicit OggReader(CAudioSound* s) {
        if (s->streamed) {
            if (s->resolvedPath.empty() && !Audio_ResolveSoundFile(s)) return;
            std::FILE* f = std::fopen(s->resolvedPath.c_str(), "rb");
            if (!f) return;
            error = OpenInput(&vf, &input, nullptr, 0, f);
        } else {
            if (!s->compressedData || s->compressedSize == 0) return;
            error = OpenInput(&vf, &input, s->compressedData, s->compressedSize, nullptr);
        }
        open = error >= 0;
        if (open && ReadyChain(&vf)) {
            ov_clear(&vf);
            open = false;
        }
    }
    ~OggReader() {
        if (open) ov_clear(&vf);
    }
    OggReader(const OggReader&) = delete;
    OggReader& operator=(const OggReader&) = delete;
};

} // namespace

OggContents Ogg_Examine(const uint8_t* data, size_t size) {
    OggContents out;
    OggInput input;
    OggVorbis_File vf{};
    out.openError = OpenInput(&vf, &input, data, static_cast<int64_t>(size), nullptr);
    if (out.openError < 0) return out;
    for (long i = 0; i < ov_streams(&vf); ++i) {
        const vorbis_info* info = ov_info(&vf, i);
        out.links.push_back(info ? OggLinkFormat{info->channels, static_cast<long>(info->rate)} : OggLinkFormat{});
    }
    if (!out.links.empty() && out.links[0].channels > 0 && out.links[0].rate > 0 && ReadyChain(&vf) == 0) {
        char block[16384];
        int64_t bytes = 0;
        int bitstream = 0;
        for (long n; (n = ov_read(&vf, block, sizeof block, &bitstream)) != 0;) {
            if (n < 0) {
                out.readError = static_cast<int>(n);
                out.readErrorAt = double(bytes) / (2.0 * out.links[0].channels) / double(out.links[0].rate);
                break;
            }
            bytes += n;
        }
    }
    ov_clear(&vf);
    return out;
}

bool Audio_ReadOggInfo(CAudioSound* sound) {
    if (!sound) return false;
    OggReader r(sound);
    if (!r.open) return false;
    vorbis_info* info = ov_info(&r.vf, -1);
    if (!info || info->rate <= 0) return false;
    sound->sampleRate = static_cast<int>(info->rate);
    sound->channels = info->channels;
    sound->totalSamples = ov_pcm_total(&r.vf, -1);
    sound->length = sound->totalSamples == OV_EINVAL
                        ? 0
                        : static_cast<float>(double(sound->totalSamples) / sound->sampleRate);
    return true;
}

unsigned DecompressOgg(CAudioSound* sound) {
    if (!sound || !sound->compressedData || sound->compressedSize == 0) return 0;
    g_MainConsole->Output("Decoding ogg %s ...\n", sound->fileName.c_str());
    OggInput input;
    OggVorbis_File vf{};
    if (int e = OpenInput(&vf, &input, sound->compressedData, sound->compressedSize, nullptr); e < 0) {
        g_MainConsole->Output("Error %d opening ogg stream for %s\n", e, sound->fileName.c_str());
        return 0;
    }
    if (long link = ReadyChain(&vf)) {
        char line[512];
        ChainLine(line, sizeof line, &vf, link, sound->fileName.c_str());
        g_MainConsole->Output("%s\n", line);
        ov_clear(&vf);
        return 0;
    }
    vorbis_info* info = ov_info(&vf, -1);
    int channels = info ? info->channels : 1;
    int rate = info ? static_cast<int>(info->rate) : 0;
    int frameBytes = channels == 1 ? 2 : 4;
    int64_t total = ov_pcm_total(&vf, -1);
    // OpenAL takes a 32-bit size: a stream that claims more cannot be one buffer.
    if (total <= 0 || rate <= 0 || total > INT_MAX / frameBytes) {
        ov_clear(&vf);
        return 0;
    }
    int expected = static_cast<int>(total * frameBytes);
    // The count is the last page's word alone: the block grows with what is decoded, never to a
    // claim the data cannot hold.
    std::vector<char> block(
        static_cast<size_t>(std::min<int64_t>(expected, int64_t(sound->compressedSize) * 16 + 65536)));
    int decoded = 0;
    while (decoded < expected) {
        if (decoded == static_cast<int>(block.size()))
            block.resize(static_cast<size_t>(std::min<int64_t>(expected, int64_t(block.size()) * 2)));
        int bitstream = 0;
        long n = ov_read(&vf, block.data() + decoded, static_cast<int>(block.size()) - decoded, &bitstream);
        if (n <= 0) {
            if (n < 0) g_MainConsole->Output("ov_read error: %d\n", static_cast<int>(n));
            break;
        }
        decoded += static_cast<int>(n);
    }
    if (decoded != expected)
        g_MainConsole->Output("Ogg unexpected decompressed size: %d (expected: %d)\n", decoded, expected);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, Format16(channels), block.data(), decoded, rate);
    Audio_CheckError("DecompressOgg: alBufferData");
    ov_clear(&vf);
    return buffer;
}
