#include "audio/audio_group.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "data/async_requests.h"
#include "data/ds_map.h"
#include "foundation/console.h"
#include "foundation/game_data_view.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"

namespace {

enum GroupState { kUnloaded = 0, kLoading = 1, kLoaded = 2, kUnloading = 3 };
const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};
constexpr int kEventAudioGroupLoad = 72;

struct CAudioGroup {
    int state = kUnloaded; // main thread only
    int id = 0;
    int soundCount = 0;
    int soundsAttached = 0;
    int soundsLoaded = 0; // under the lock
    int percentage = 0;   // under the lock
    uint8_t* image = nullptr;
    int imageSize = 0;
    bool hasName = false;
    std::string name;
    bool hasLoader = false;
    std::thread loader;
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    std::mutex lock;
    std::vector<CAudioSound*> sounds;

    ~CAudioGroup() {
        Join(true);
        FreeImage();
    }
    void Join(bool stopEarly) {
        cancel = stopEarly;
        if (loader.joinable()) loader.join();
        cancel = false;
    }
    void FreeImage() {
        if (image) MemoryManager::Free(image);
        image = nullptr;
        imageSize = 0;
    }
    void SoundLoaded() {
        std::lock_guard<std::mutex> hold(lock);
        ++soundsLoaded;
        percentage = soundCount > 0 ? soundsLoaded * 100 / soundCount : 0;
    }
    // The loader: prepares each sound of the group in asset order.
    void LoadSounds() {
        for (CAudioSound* s : sounds) {
            if (cancel) break;
            Audio_LoadSoundData(s, id);
            SoundLoaded();
        }
        running = false;
    }
};

std::vector<std::unique_ptr<CAudioGroup>> g_groups;

CAudioGroup* Group(int group) {
    return group >= 0 && group < static_cast<int>(g_groups.size()) ? g_groups[group].get() : nullptr;
}

void SetState(CAudioGroup* g, int state) {
    if (g->state == state) return;
    g->state = state;
    g_MainConsole->Output("Audio group %d -> %s\n", g->id, kStateNames[state]);
}

bool VoicesOfGroupActive(int group) {
    for (auto& v : g_AudioVoices) {
        if (!v->active) continue;
        CAudioSound* s = Audio_GetSound(v->soundId);
        if (s && s->group == group) return true;
    }
    return false;
}

template <typename Op> void ForGroupVoices(int group, Op op) {
    for (auto& v : g_AudioVoices) {
        if (!v->active) continue;
        CAudioSound* s = Audio_GetSound(v->soundId);
        if (s && s->group == group) op(v.get());
    }
}

void StartLoader(CAudioGroup* g) {
    // A loader from an earlier load has ended (the tick saw it); its thread is reaped here.
    if (g->loader.joinable()) g->loader.join();
    g->hasLoader = true;
    g->running = true;
    g->loader = std::thread([g] { g->LoadSounds(); });
}

void FinishUnload(CAudioGroup* g) {
    for (CAudioSound* s : g->sounds) {
        s->FreeBuffer();
        s->audoData = nullptr;
        s->compressedData = nullptr;
        s->compressedSize = 0;
    }
    g->FreeImage();
    SetState(g, kUnloaded);
}

void FinishLoad(CAudioGroup* g) {
    if (g->loader.joinable()) g->loader.join();
    SetState(g, kLoaded);
    AsyncEvent_Post(CreateDsMap({{"type", 0, "audiogroup_load"}, {"group_id", static_cast<double>(g->id), nullptr}}),
                    kEventAudioGroupLoad);
}

} // namespace

bool AudioGroup_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
    g_MainConsole->Output("AudioGroup_Load()\n");
    AudioGroup_FreeAll();
    GameDataView chunk{payload, length};
    GameDataView file{image, imageSize};
    uint32_t count = chunk.Has(0, 4) ? chunk.U32(0) : 0;
    if (!chunk.Has(4, uint64_t(count) * 4)) count = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto g = std::make_unique<CAudioGroup>();
        g->id = static_cast<int>(i);
        uint32_t at = chunk.U32(4 + 4 * i);
        const char* name = nullptr;
        if (at != 0 && file.Has(at, 4) && file.StringAt(file.U32(at), &name) && name) {
            g->hasName = true;
            g->name = name;
        }
        g_groups.push_back(std::move(g));
    }
    return true;
}

int AudioGroup_Count() { return static_cast<int>(g_groups.size()); }

void AudioGroup_AssignSounds() {
    if (g_groups.empty()) return;
    for (auto& g : g_groups) {
        g->soundCount = 0;
        g->soundsAttached = 0;
        g->sounds.clear();
    }
    for (auto& s : g_AudioSounds)
        if (s && Group(s->group)) ++Group(s->group)->soundCount;
    for (auto& s : g_AudioSounds) {
        if (!s) continue;
        if (CAudioGroup* g = Group(s->group)) {
            g->sounds.push_back(s.get());
            ++g->soundsAttached;
        }
    }
}

bool AudioGroup_BeginLoad(int group) {
    CAudioGroup* g = group > 0 && !g_Audio.off ? Group(group) : nullptr;
    if (!g || g->soundCount <= 0 || g->state != kUnloaded) return false;
    char fileName[128];
    std::snprintf(fileName, sizeof fileName, "audiogroup%d.dat", group);
    int size = 0;
    auto* image = static_cast<uint8_t*>(LoadSave_ReadBundleFile(fileName, &size));
    if (!image) {
        g_MainConsole->Output("Failed to load %s\n", fileName);
        return false;
    }
    GameDataView file{image, static_cast<uint32_t>(size)};
    // The chunk must also fit in the file: its entries are read from it.
    bool valid = file.Has(8, 8) && std::memcmp(image + 8, "AUDO", 4) == 0 && file.U32(12) != 0 &&
                 file.Has(16, file.U32(12));
    if (!valid) {
        g_MainConsole->Output("Format error loading %s\n", fileName);
        MemoryManager::Free(image);
        return false;
    }
    g->image = image;
    g->imageSize = size;
    SetState(g, kLoading);
    {
        std::lock_guard<std::mutex> hold(g->lock);
        g->soundsLoaded = 0;
        g->percentage = 0;
    }
    Audio_WAVs(image + 16, file.U32(12), image, static_cast<uint32_t>(size), group);
    StartLoader(g);
    return true;
}

bool AudioGroup_Unload(int group) {
    CAudioGroup* g = group > 0 ? Group(group) : nullptr;
    if (!g || g->state != kLoaded) return false;
    SetState(g, kUnloading);
    AudioGroup_StopAll(group);
    return true;
}

bool AudioGroup_IsLoaded(int group) {
    if (group == 0) return true;
    CAudioGroup* g = Group(group);
    return g && g->state == kLoaded;
}

bool AudioGroup_IsLoading(int group) {
    CAudioGroup* g = group > 0 ? Group(group) : nullptr;
    return g && g->state == kLoading;
}

int AudioGroup_GetProgress(int group) {
    if (group == 0) return 100;
    CAudioGroup* g = Group(group);
    if (!g) return 0;
    if (g->state == kLoaded) return 100;
    if (g->state != kLoading || !g->hasLoader) return 0;
    std::lock_guard<std::mutex> hold(g->lock);
    return g->percentage;
}

const char* AudioGroup_GetName(int group) {
    CAudioGroup* g = Group(group);
    if (!g) return "<undefined>";
    return g->name.c_str();
}

void AudioGroup_StopAll(int group) {
    if (g_Audio.off || !g_Audio.newEngine) return;
    ForGroupVoices(group, [](CAudioVoice* v) { Audio_StopVoice(v, false); });
}

void AudioGroup_SetGain(int group, float gain, int milliseconds) {
    ForGroupVoices(group, [&](CAudioVoice* v) { Audio_SoundSetGain(v->voiceId, gain, milliseconds); });
}

void AudioGroup_Tick() {
    for (size_t i = 1; i < g_groups.size(); ++i) {
        CAudioGroup* g = g_groups[i].get();
        if (g->state == kUnloading && !VoicesOfGroupActive(g->id))
            FinishUnload(g);
        else if (g->state == kLoading && g->hasLoader && !g->running)
            FinishLoad(g);
    }
}

void AudioGroup_WaitLoaders() {
    for (auto& g : g_groups) g->Join(false);
}

void AudioGroup_StopLoaders() {
    for (auto& g : g_groups) g->Join(true);
}

void AudioGroup_FreeAll() {
    AudioGroup_StopLoaders();
    g_groups.clear();
}
