/*
 * Opens capture devices through the AudioCapture_Api table and passes what they record to the
 * game. Device indices point into the list built by the last Audio_GetRecorderCount, so that call
 * has to come before the others. A started recorder takes a slot in g_recorders, and its slot
 * number is the index scripts use. Each tick empties the devices' rings through Deliver; a
 * recorder whose device went keeps its slot with a null device while Reopen looks for one.
 */
#include "audio/audio_recorder.h"

#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_streams.h"
#include "data/async_requests.h"
#include "data/buffer.h"
#include "data/ds_map.h"
#include "foundation/console.h"
#include "platform/audio_capture.h"

namespace {

constexpr int kRate = 16000;
// Two seconds of sound at kRate (32000 / 16000).
constexpr int kRingSamples = 32000;
constexpr int kRecordingEvent = 73;

// A device that went is tried again at once, then after twice as long each time, up to every 8 s.
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLastRetry = std::chrono::milliseconds(8000);

struct CAudioRecorder {
    int sampleRate = kRate;
    int format = AL_FORMAT_MONO16;
    // Refuses a second start on the same name and is tried first on reopening. It keeps the first
    // name even while the default device stands in.
    std::string deviceName;
    bool recording = false;
    void* device = nullptr; // null while the device it recorded from is gone and none has opened
    // Starts at the clock's epoch, so the first try is not held back.
    std::chrono::steady_clock::time_point nextTry{};
    std::chrono::steady_clock::duration retry = kFirstRetry;
};

std::vector<std::string> g_devices;
// A stopped recorder leaves a null slot, so the indices of the others do not move.
std::vector<std::unique_ptr<CAudioRecorder>> g_recorders;

} // namespace

int Audio_GetRecorderCount() {
    g_devices.clear();
    const char* list = AudioCapture_Api().deviceList();
    // The names lie end to end, each closed by a zero byte, with an empty name last: "Mic", "Line"
    // and an empty name give two entries. A null list gives none.
    for (const char* p = list; p && *p; p += std::char_traits<char>::length(p) + 1) g_devices.emplace_back(p);
    return static_cast<int>(g_devices.size());
}

int Audio_GetRecorderInfo(int device) {
    int count = static_cast<int>(g_devices.size());
    if (device >= 0 && device < count) {
        return CreateDsMap({{"name", 0, g_devices[device].c_str()},
                            {"index", static_cast<double>(device), nullptr},
                            {"data_format", 4, nullptr},
                            {"sample_rate", kRate, nullptr},
                            {"channels", 0, nullptr}});
    }
    // Only the message differs: with two devices, index 2 is "no longer attached" while 3 or -1 is
    // "not available".
    if (device == count)
        g_MainConsole->Output("audio_get_recorder_info: device %d no longer attached\n", device);
    else
        g_MainConsole->Output("audio_get_recorder_info: device %d not available\n", device);
    return -1;
}

int Audio_StartRecording(int device) {
    int count = static_cast<int>(g_devices.size());
    if (device < 0 || device > count) {
        g_MainConsole->Output("audio_start_recording: device %d out of range\n", device);
        return -1;
    }
    if (device == count) {
        g_MainConsole->Output("audio_start_recording: device %d not available\n", device);
        return -1;
    }
    const std::string& name = g_devices[device];
    // Compared by name, not index, since the list may have been rebuilt after that recorder
    // started. One waiting for its device still counts as recording.
    for (auto& r : g_recorders) {
        if (r && r->recording && r->deviceName == name) {
            g_MainConsole->Output("audio_start_recording: device %d already recording\n", device);
            return -1;
        }
    }
    // The first empty slot is used again: with 0 stopped and 1 running, the next start returns 0.
    // If the open below fails, the slot stays null for a later start.
    auto slot = std::find(g_recorders.begin(), g_recorders.end(), nullptr);
    if (slot == g_recorders.end()) slot = g_recorders.insert(g_recorders.end(), nullptr);
    const AudioCaptureApi& api = AudioCapture_Api();
    void* handle = api.open(name.c_str(), kRate, kRingSamples);
    // Read before the null test, so a failed open logs its error code as well as the device name.
    if (int e = api.error(handle)) g_MainConsole->Output("OpenAL error: %d (%s)\n", e, "alcCaptureOpenDevice");
    if (!handle) {
        g_MainConsole->Output("audio_start_recording : Unable to open recording device '%s'\n", name.c_str());
        return -1;
    }
    auto r = std::make_unique<CAudioRecorder>();
    r->deviceName = name;
    r->device = handle;
    api.start(handle);
    if (int e = api.error(handle)) g_MainConsole->Output("OpenAL error: %d (%s)\n", e, "alcCaptureStart");
    r->recording = true;
    *slot = std::move(r);
    return static_cast<int>(slot - g_recorders.begin());
}

namespace {

// Does nothing without a device, so it also serves recorders that are waiting to reopen.
void CloseDevice(CAudioRecorder* r) {
    if (!r->device) return;
    AudioCapture_Api().stop(r->device);
    AudioCapture_Api().close(r->device);
    r->device = nullptr;
}

// Posts the samples waiting in the recorder's ring as a new buffer (event 73).
void Deliver(CAudioRecorder* r, size_t index, int n) {
    // n counts samples and the buffer counts bytes, two to a sample: 1600 samples need 3200 bytes.
    int handle = CreateBuffer(n * 2, 3, 0);
    IBuffer* buffer = Buffer_Get(handle);
    // Nothing has been read yet, so the samples stay in the ring.
    if (!buffer) return;
    AudioCapture_Api().samples(r->device, buffer->m_pData, n);
    // The samples were written straight into the buffer's memory, so its used size has to be set
    // by hand.
    buffer->m_UsedSize = std::min(n * 2, buffer->m_Size);
    int map = CreateDsMap({{"buffer_id", static_cast<double>(handle), nullptr},
                           {"channel_index", static_cast<double>(index), nullptr},
                           {"data_len", static_cast<double>(n * 2), nullptr}});
    AsyncEvent_PostWithBuffer(map, handle, kRecordingEvent);
}

// A recorder whose device went records on from the same device when it comes back, else from the
// default one, once one opens.
void Reopen(CAudioRecorder* r) {
    const auto now = std::chrono::steady_clock::now();
    if (now < r->nextTry) return;
    const AudioCaptureApi& api = AudioCapture_Api();
    const char* from = r->deviceName.c_str();
    void* handle = api.open(from, kRate, kRingSamples);
    // from becomes null here, which later tells the message which of the two devices opened.
    if (!handle) handle = api.open(from = nullptr, kRate, kRingSamples);
    if (!handle) {
        r->nextTry = now + r->retry;
        // The waits run 250, 500, 1000, 2000 and 4000 ms, then 8000 ms for each later try.
        r->retry = std::min<std::chrono::steady_clock::duration>(r->retry * 2, kLastRetry);
        return;
    }
    r->device = handle;
    api.start(handle);
    g_MainConsole->Output("Audio: recording goes on from %s\n",
                          from ? ("'" + r->deviceName + "'").c_str() : "the default capture device");
}

} // namespace

// Samples still in the ring are not delivered; the freed slot may go to the next recorder started.
int Audio_StopRecording(int recorder) {
    if (recorder < 0 || recorder >= static_cast<int>(g_recorders.size()) || !g_recorders[recorder] ||
        !g_recorders[recorder]->recording) {
        g_MainConsole->Output("audio_stop_recording : recorder %d is not currently recording\n", recorder);
        return -1;
    }
    CloseDevice(g_recorders[recorder].get());
    g_recorders[recorder].reset();
    return 0;
}

void Audio_TickRecorders() {
    const AudioCaptureApi& api = AudioCapture_Api();
    for (size_t i = 0; i < g_recorders.size(); ++i) {
        CAudioRecorder* r = g_recorders[i].get();
        if (!r || !r->recording) continue;
        // The connected entry may be null; then a lost device is not noticed here.
        if (r->device && api.connected && !api.connected(r->device)) {
            // What it recorded before it went still reaches the game.
            if (int n = api.available(r->device); n > 0) Deliver(r, i, n);
            CloseDevice(r);
            // Clearing the time lets Reopen below try within this same tick.
            r->nextTry = {};
            r->retry = kFirstRetry;
            g_MainConsole->Output("Audio: recording device '%s' went; recording goes on when a capture device opens\n",
                                  r->deviceName.c_str());
        }
        if (!r->device) Reopen(r);
        if (!r->device) continue;
        int n = api.available(r->device);
        // Waits for more than a tenth of a second: at 16000 Hz, 1600 samples are held back and
        // 1601 are delivered.
        if (static_cast<float>(n) / static_cast<float>(r->sampleRate) <= 0.1f) continue;
        Deliver(r, i, n);
    }
}

void Audio_FreeRecorders() {
    // A recorder has no destructor that closes its device, so this must happen before the slots
    // are cleared.
    for (auto& r : g_recorders)
        if (r) CloseDevice(r.get());
    g_recorders.clear();
    g_devices.clear();
}
