/*
 * Parses command strings and runs them on named music players or on a CD drive that has no disc.
 * Mci_SendString takes g_mciMutex, logs the command, tries the canned replies and then lets
 * Dispatch choose the device by the second word. A music command only changes flags in its
 * MciMusic under that object's own mutex. The player's thread reads those flags about every 5 ms
 * and does the decoding and the OpenAL calls. The global mutex is taken before a player's, and the
 * music thread does not take the global one, so closing an alias can join its thread with the
 * global lock held.
 */
#include "platform/mci.h"

#include <AL/al.h>
#include <mpg123.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio_device.h"
#include "platform/live_objects.h"

namespace {

constexpr size_t kMaxPath = 1023;
constexpr int kMusicBuffers = 4;
// In 16-bit stereo at 44100 Hz a buffer holds 32768 / 4 = 8192 frames, about 0.19 s, so the four
// together cover about 0.74 s of delay in the music thread.
constexpr size_t kMusicBufferBytes = 32768;

// Music threads alive now, for tests.
std::atomic<int> g_musicThreads{0};

// One open "mpegvideo" alias: the decoder, and a thread that keeps the source fed while it plays.
// Music that ends by itself releases its thread, source, buffers and decoder; the alias stays open
// and a later play starts them again from the file.
class MciMusic {
public:
    enum class Mode { Stopped, Playing, Paused };

    bool Open(const std::string& path) {
        m_path = path;
        return OpenDecoder();
    }

    ~MciMusic() {
        {
            // Set under the lock so that the thread cannot miss the wake-up between testing m_quit
            // and going to sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        // The join comes before CloseDecoder because the running thread still uses the decoder. A
        // thread whose music ended by itself is still joinable and must be joined too.
        if (m_thread.joinable()) m_thread.join();
        CloseDecoder();
    }

    // Returns at once: the thread queues the first buffers on its own.
    void Play(bool repeat) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_repeat = repeat;
        // Music that had ended starts over. After a stop without a seek no rewind is asked for.
        if (m_finished) m_rewind = true;
        m_finished = false;
        m_failed = false;
        m_primed = false;
        m_mode = Mode::Playing;
        // A living thread sees the new mode on its next pass. m_running is cleared under this same
        // lock when the thread decides to end, so a play either reaches a thread that will go on
        // or starts a new one.
        if (m_running) return;
        m_running = true;
        lock.unlock();
        // A thread that ended with its music has released everything already: joining it is short.
        if (m_thread.joinable()) m_thread.join();
        // Counted before the thread exists, so that the matching decrement at the end of Run
        // cannot come first.
        ++g_musicThreads;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mode = Mode::Stopped;
    }
    void Pause() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Pause acts only on playing music and Resume only on paused music, so neither can start
        // an alias that is stopped.
        if (m_mode == Mode::Playing) m_mode = Mode::Paused;
    }
    void Resume() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_mode == Mode::Paused) m_mode = Mode::Playing;
    }
    // Seeking stops playback, as on the original device.
    void SeekToStart() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mode = Mode::Stopped;
        m_rewind = true;
        m_finished = false;
    }
    // Volume runs from 0 to 1000: 500 gives a gain of 0.5, and values outside are cut to 0 or 1.
    // The gain is atomic, so no lock is needed, and the thread applies it on its next pass.
    void SetVolume(int volume) { m_gain = std::clamp(volume / 1000.0f, 0.0f, 1.0f); }

    const char* ModeText() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_mode == Mode::Paused) return "paused";
        // m_mode stays Playing when music ends or the thread gives up. The two flags are what turn
        // the answer into "stopped".
        if (m_mode == Mode::Playing && !m_finished && !m_failed) return "playing";
        return "stopped";
    }

    // Tests: waits until the thread has queued its first buffers since the last play, or has given up.
    bool WaitQueued(int milliseconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An alias that was never played has no running thread and passes at once. The result is
        // false only when the time runs out with none of these true.
        return m_queued.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                 [&] { return m_primed || m_failed || m_finished || !m_running; });
    }

private:
    bool OpenDecoder() {
        m_handle = mpg123_new(nullptr, nullptr);
        if (!m_handle) return false;
        // Only 16-bit output, at whatever rate and channel count the file has.
        mpg123_format_none(m_handle);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i) mpg123_format(m_handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (mpg123_open(m_handle, m_path.c_str()) != MPG123_OK) return false;
        int encoding = 0;
        // A file in which the decoder finds no format fails here, so the open command reports it
        // instead of a later play.
        return mpg123_getformat(m_handle, &m_rate, &m_channels, &encoding) == MPG123_OK;
    }
    void CloseDecoder() {
        if (!m_handle) return;
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
        m_handle = nullptr;
    }

    // Decodes into one OpenAL buffer; false at the end of the file (after the repeat rewound, when set).
    bool Fill(ALuint buffer, bool repeat) {
        unsigned char data[kMusicBufferBytes];
        size_t total = 0;
        bool rewound = false;
        while (total < sizeof data) {
            size_t done = 0;
            int r = mpg123_read(m_handle, data + total, sizeof data - total, &done);
            // Bytes are counted before the result is looked at, since a read that reports the end
            // of the file can still deliver some.
            total += done;
            if (r == MPG123_NEW_FORMAT) continue;
            // A file that decodes to nothing rewinds once only.
            if (r == MPG123_DONE && repeat && (total > 0 || !rewound)) {
                mpg123_seek(m_handle, 0, SEEK_SET);
                rewound = true;
                continue;
            }
            if (r != MPG123_OK) break;
        }
        // Data decoded before the end or an error is still queued; the next call then finds
        // nothing and returns false.
        if (total == 0) return false;
        ALenum format = m_channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        alBufferData(buffer, format, data, static_cast<ALsizei>(total), static_cast<ALsizei>(m_rate));
        alSourceQueueBuffers(m_source, 1, &buffer);
        return true;
    }

    void UnqueueAll() {
        // OpenAL refuses to change AL_BUFFER on a playing or paused source, so the stop comes
        // first. Setting it to 0 then detaches the whole queue at once, and the buffers themselves
        // live on.
        alSourceStop(m_source);
        alSourcei(m_source, AL_BUFFER, 0);
    }

    // Ends the thread's part: nothing is left playing.
    void GiveUp() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_failed makes the alias answer "stopped", and clearing m_running lets a later play try
        // again with a new thread.
        m_failed = true;
        m_running = false;
        m_queued.notify_all();
    }

    void Run() {
        // Each way out of Stream passes through CloseDecoder, so a later play finds no handle and
        // opens the file again from m_path.
        Stream();
        CloseDecoder();
        --g_musicThreads;
    }

    void Stream() {
        // Without a device the alias opens and answers, and stays "stopped".
        if (!AudioDevice_HasContext() || (!m_handle && !OpenDecoder())) return GiveUp();
        alGenSources(1, &m_source);
        AudioDevice_PrepareSources(&m_source, 1);
        ALuint buffers[kMusicBuffers] = {};
        alGenBuffers(kMusicBuffers, buffers);
        // One check covers both kinds of object. Either may have failed alone, so the cleanup asks
        // OpenAL which names are real before deleting them.
        if (alGetError() != AL_NO_ERROR) {
            if (alIsSource(m_source)) alDeleteSources(1, &m_source);
            for (ALuint b : buffers)
                if (alIsBuffer(b)) alDeleteBuffers(1, &b);
            m_source = 0;
            return GiveUp();
        }
        live_objects::ALSources(1);
        // Buffers the source does not hold. A name is either in this list or in the source's
        // queue.
        std::vector<ALuint> free(buffers, buffers + kMusicBuffers);
        bool eof = false;
        Mode applied = Mode::Stopped;
        while (!m_quit) {
            Mode mode;
            bool repeat;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                mode = m_mode;
                repeat = m_repeat;
                // Unqueueing detaches every buffer, so the list is refilled whole. The processed
                // count read below is then 0, and no buffer enters the list twice.
                if (m_rewind) {
                    UnqueueAll();
                    free.assign(buffers, buffers + kMusicBuffers);
                    mpg123_seek(m_handle, 0, SEEK_SET);
                    eof = false;
                    m_rewind = false;
                    applied = Mode::Stopped;
                }
            }
            alSourcef(m_source, AL_GAIN, m_gain.load());
            ALint processed = 0;
            // Stopping a source marks its whole queue as processed, so after a stop the next pass
            // collects all its buffers here.
            alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
            while (processed-- > 0) {
                ALuint b = 0;
                alSourceUnqueueBuffers(m_source, 1, &b);
                free.push_back(b);
            }
            if (mode == Mode::Playing) {
                while (!eof && !free.empty()) {
                    // The buffer leaves the list only once it is filled and queued; at the end of
                    // the file it stays free.
                    if (!Fill(free.back(), repeat)) {
                        eof = true;
                        break;
                    }
                    free.pop_back();
                }
                ALint state = 0, queued = 0;
                alGetSourcei(m_source, AL_SOURCE_STATE, &state);
                alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
                if (state != AL_PLAYING && queued > 0) alSourcePlay(m_source); // start, or after an underrun
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_primed) {
                    m_primed = true;
                    m_queued.notify_all();
                }
                // The end of music that does not repeat: unless a play or seek came meanwhile, the
                // thread ends and gives back what it holds.
                if (eof && queued == 0 && m_mode == Mode::Playing && !m_rewind) {
                    m_finished = true;
                    m_running = false;
                    m_queued.notify_all();
                    break;
                }
            } else if (mode != applied) {
                if (mode == Mode::Paused) alSourcePause(m_source);
                if (mode == Mode::Stopped) alSourceStop(m_source);
            }
            applied = mode;
            std::unique_lock<std::mutex> lock(m_mutex);
            // Sets the pace: new flags are seen within about 5 ms, and closing the alias cuts the
            // wait short.
            m_wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return m_quit.load(); });
        }
        // OpenAL does not delete a buffer that is still attached to a source, so the queue is
        // emptied and the source deleted first.
        UnqueueAll();
        alDeleteSources(1, &m_source);
        live_objects::ALSources(-1);
        alDeleteBuffers(kMusicBuffers, buffers);
        m_source = 0;
        // Clears any error left by the teardown, so that a later check does not take it for its
        // own.
        alGetError();
    }

    std::string m_path;
    mpg123_handle* m_handle = nullptr; // the thread's while it runs
    long m_rate = 44100;
    int m_channels = 2;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_wake; // a closing alias wakes its thread at once
    // Under the lock:
    Mode m_mode = Mode::Stopped;
    bool m_repeat = false, m_rewind = false, m_finished = false, m_failed = false, m_primed = false;
    bool m_running = false;
    std::atomic<bool> m_quit{false};
    std::atomic<float> m_gain{1.0f};
    ALuint m_source = 0; // the music thread's own
};

struct MciState {
    std::map<std::string, std::unique_ptr<MciMusic>> aliases; // by lower-case alias
    std::deque<std::string> log; // the latest kMciLogLimit commands
    // Keyed by the command's exact text, case and blanks included.
    std::map<std::string, std::string> canned;
};
MciState& State() {
    static MciState s;
    return s;
}
// Guards everything in State(). The Mci_ functions that touch it take this lock; the helpers above
// them expect it held.
std::mutex g_mciMutex;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Words separated by blanks; a double-quoted word keeps its blanks and loses its quotes.
std::vector<std::string> Words(const char* command) {
    std::vector<std::string> words;
    const char* p = command;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string w;
        // A quote counts only at the start of a word. The path in open "my song.mp3" type
        // mpegvideo alias bgm is one word, which makes the six that OpenMusic expects. A missing
        // closing quote takes the rest of the command.
        if (*p == '"') {
            ++p;
            while (*p && *p != '"') w += *p++;
            if (*p == '"') ++p;
        } else {
            while (*p && *p != ' ' && *p != '\t') w += *p++;
        }
        words.push_back(w);
    }
    return words;
}

bool Is(const std::vector<std::string>& w, size_t i, const char* word) {
    // A position past the end is simply no match, so callers may test words without checking the
    // count first.
    return i < w.size() && strcasecmp(w[i].c_str(), word) == 0;
}

// "open <path> type mpegvideo alias <name>"
int OpenMusic(const std::vector<std::string>& w) {
    if (w.size() != 6 || !Is(w, 2, "type") || !Is(w, 3, "mpegvideo") || !Is(w, 4, "alias")) return kMciErrBadParameter;
    if (w[1].size() > kMaxPath) return kMciErrNameTooLong;
    std::string alias = Lower(w[5]);
    // Dispatch sends the name cdaudio to the drive before it looks at the aliases, so music opened
    // under it could not be reached.
    if (alias == "cdaudio" || State().aliases.count(alias)) return kMciErrAliasInUse;
    auto music = std::make_unique<MciMusic>();
    // The alias is entered only after the file has opened; on failure the player is destroyed here
    // and the name stays free.
    if (!music->Open(w[1])) return kMciErrFileNotFound;
    State().aliases[alias] = std::move(music);
    return kMciOk;
}

// The drive without a disc: queries answer "false" and "0", the open and anything that would move the
// disc fail as not ready.
int CdCommand(const std::string& verb, const std::vector<std::string>& w, std::string* reply) {
    if (verb == "open" || verb == "play" || verb == "seek" || verb == "stop" || verb == "pause" || verb == "resume")
        return kMciErrDeviceNotReady;
    if (verb == "close" || verb == "set") return kMciOk;
    if (verb == "status") {
        if (Is(w, 2, "media") && Is(w, 3, "present"))
            *reply = "false";
        else if (Is(w, 2, "mode"))
            *reply = "not ready";
        else
            *reply = "0";
        return kMciOk;
    }
    // Reached by setaudio, the one verb Dispatch lets through that the drive does not answer.
    return kMciErrUnrecognizedCommand;
}

int MusicCommand(const std::string& verb, MciMusic* music, const std::vector<std::string>& w, std::string* reply) {
    if (verb == "play") {
        // Only "play bgm" and "play bgm repeat" pass; a range such as "play bgm from 0" is
        // refused.
        if (w.size() > 3 || (w.size() == 3 && !Is(w, 2, "repeat"))) return kMciErrBadParameter;
        music->Play(w.size() == 3);
        return kMciOk;
    }
    if (verb == "stop") return music->Stop(), kMciOk;
    if (verb == "pause") return music->Pause(), kMciOk;
    if (verb == "resume") return music->Resume(), kMciOk;
    if (verb == "seek") {
        if (!Is(w, 2, "to") || !Is(w, 3, "start")) return kMciErrBadParameter;
        music->SeekToStart();
        return kMciOk;
    }
    if (verb == "set") {
        // These settings are checked and accepted but change nothing in the player.
        bool timeFormat = w.size() == 5 && Is(w, 2, "time") && Is(w, 3, "format") && Is(w, 4, "milliseconds");
        bool seekExactly = w.size() == 5 && Is(w, 2, "seek") && Is(w, 3, "exactly") && (Is(w, 4, "on") || Is(w, 4, "off"));
        return timeFormat || seekExactly ? kMciOk : kMciErrBadParameter;
    }
    if (verb == "setaudio") {
        if (w.size() != 5 || !Is(w, 2, "volume") || !Is(w, 3, "to")) return kMciErrBadParameter;
        char* end = nullptr;
        long v = std::strtol(w[4].c_str(), &end, 10);
        // Refuses text without a number and text after one, such as "500x".
        if (end == w[4].c_str() || *end) return kMciErrBadParameter;
        // Cut before the cast, as a long may not fit an int. SetVolume then narrows the value to
        // its own range.
        music->SetVolume(static_cast<int>(std::clamp<long>(v, -1000000, 1000000)));
        return kMciOk;
    }
    if (verb == "status") {
        if (w.size() != 3 || !Is(w, 2, "mode")) return kMciErrBadParameter;
        *reply = music->ModeText();
        return kMciOk;
    }
    return kMciErrUnrecognizedCommand;
}

int Dispatch(const char* command, std::string* reply) {
    std::vector<std::string> w = Words(command);
    if (w.empty()) return kMciErrUnrecognizedCommand;
    std::string verb = Lower(w[0]);
    static const char* const kVerbs[] = {"open", "close", "play", "stop", "pause", "resume",
                                         "seek", "set", "setaudio", "status"};
    // The verb is judged before the word count: an unknown word alone gives 257, while "play"
    // alone gives 258.
    if (std::none_of(std::begin(kVerbs), std::end(kVerbs), [&](const char* v) { return verb == v; }))
        return kMciErrUnrecognizedCommand;
    if (w.size() < 2) return kMciErrBadParameter;
    std::string device = Lower(w[1]);
    if (device == "cdaudio") return CdCommand(verb, w, reply);
    // The second word of an open is a path and not an alias, so it must not reach the lookup
    // below.
    if (verb == "open") return OpenMusic(w);
    auto it = State().aliases.find(device);
    if (it == State().aliases.end()) return kMciErrUnknownDevice;
    if (verb == "close") {
        State().aliases.erase(it); // joins the music thread
        return kMciOk;
    }
    return MusicCommand(verb, it->second.get(), w, reply);
}

} // namespace

int Mci_SendString(const char* command, char* reply, int replySize) {
    // Emptied first, so that each failure below leaves an empty reply.
    if (reply && replySize > 0) reply[0] = 0;
    if (!command) return kMciErrUnrecognizedCommand;
    std::lock_guard<std::mutex> lock(g_mciMutex);
    // Logged before it runs, so commands that fail or get a canned reply are in the log too.
    State().log.push_back(command);
    if (State().log.size() > kMciLogLimit) State().log.pop_front();
    std::string text;
    int code;
    if (auto it = State().canned.find(command); it != State().canned.end()) {
        text = it->second;
        code = kMciOk;
    } else {
        code = Dispatch(command, &text);
    }
    if (code == kMciOk && reply && replySize > 0) {
        // A longer text is cut: with a replySize of 4, "playing" arrives as "pla".
        size_t n = std::min(text.size(), static_cast<size_t>(replySize - 1));
        std::memcpy(reply, text.data(), n);
        reply[n] = 0;
    }
    return code;
}

bool Mci_GetErrorString(int code, char* text, int size) {
    const char* message = nullptr;
    switch (code) {
    case kMciErrUnrecognizedCommand: message = "The specified command was not recognized."; break;
    case kMciErrBadParameter: message = "The command's parameters are not valid for this device."; break;
    case kMciErrUnknownDevice: message = "The specified device is not open or is not recognized."; break;
    case kMciErrFileNotFound: message = "The specified file cannot be found or cannot be played."; break;
    case kMciErrAliasInUse: message = "The specified alias is already in use."; break;
    case kMciErrDeviceNotReady: message = "The device is not ready: there is no disc in the drive."; break;
    case kMciErrNameTooLong: message = "The file name is too long."; break;
    default: break;
    }
    // Codes without a text, kMciOk among them, still leave an empty string in the buffer.
    if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", message ? message : "");
    return message != nullptr;
}

void Mci_CloseAll() {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    // Each player's destructor joins its thread, so no music thread is left when this returns.
    State().aliases.clear();
}

std::vector<std::string> Mci_CommandLog() {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    return {State().log.begin(), State().log.end()};
}

bool Mci_WaitMusicQueued(const std::string& alias, int milliseconds) {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    auto it = State().aliases.find(Lower(alias));
    // The global lock is held through the wait, so the alias cannot be closed meanwhile, and other
    // commands wait until it ends.
    return it != State().aliases.end() && it->second->WaitQueued(milliseconds);
}

int Mci_MusicThreads() { return g_musicThreads; }
void Mci_ClearLog() {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    State().log.clear();
}
void Mci_SetCannedReply(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    State().canned[command] = reply;
}
void Mci_ClearCannedReplies() {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    State().canned.clear();
}
