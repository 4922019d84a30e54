// Legacy sound resources: the table read from SOND and AUDO, preparation into sample rows, and the
// run-time add, replace and delete.
#include "audio/legacy_sound.h"

#include <cstring>
#include <vector>

#include "foundation/console.h"
#include "foundation/file_system.h"
#include "foundation/game_data_view.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"

namespace {

constexpr uint32_t kLegacySondEntrySize = 36;

std::vector<std::unique_ptr<CSound>> g_sounds;
std::vector<std::unique_ptr<std::string>> g_names;
int g_count = 0;

// A tracked text from the file-name helpers, taken over as a string.
std::string Take(char* text) {
    std::string s = text ? text : "";
    MemoryManager::Free(text);
    return s;
}

void Grow(int count) {
    g_count = count;
    if (static_cast<int>(g_sounds.size()) < count) {
        g_sounds.resize(count);
        g_names.resize(count);
    }
}

} // namespace

CSound::~CSound() { Reset(); }

void CSound::Reset() {
    kind = -1;
    extension.clear();
    fileName.clear();
    volume = 1.0;
    effects = 0;
    pan = 0;
    preload = 1;
    stream.reset();
    Sound_FreeSlot(slot);
    slot = -1;
}

void CSound::LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t entry) {
    Reset();
    GameDataView file{image, imageSize};
    kind = file.I32(entry + 4);
    const char* text = nullptr;
    if (file.StringAt(file.U32(entry + 8), &text) && text) extension = text;
    if (file.StringAt(file.U32(entry + 12), &text) && text) fileName = text;
    effects = file.I32(entry + 16);
    float f;
    uint32_t bits = file.U32(entry + 20);
    std::memcpy(&f, &bits, 4);
    volume = f;
    bits = file.U32(entry + 24);
    std::memcpy(&f, &bits, 4);
    pan = f;
    preload = file.U32(entry + 28) != 0 ? 1 : 0;
    audoIndex = file.I32(entry + 32);
}

bool CSound::LoadFromFile(const char* file, int newKind, bool newPreload, std::string* why) {
    Reset();
    // The existence test goes through the same mapping as the load: save area, then beside the game.
    if (!file || !(LoadSave_SaveFileExists(file) || LoadSave_BundleFileExists(file))) return false;
    extension = Take(File_ExtractExt(file));
    fileName = Take(File_ExtractName(file));
    stream = std::make_unique<CStream>();
    if (!stream->LoadFromFile(file, 0)) {
        stream.reset();
        return false;
    }
    kind = newKind;
    preload = newPreload ? 1 : 0;
    // A sample that would play silence is refused now, preloaded or not, rather than at its first play.
    if (PlaysSample() && !Sound_SampleLoads(stream->GetBuffer(), static_cast<int>(stream->GetSize()), why)) {
        Reset();
        return false;
    }
    if (preload) Prepare();
    return true;
}

bool CSound::PlaysSample() const { return kind >= 0 && kind != 3 && !(kind != 0 && extension.rfind(".mp3", 0) == 0); }

void CSound::Prepare() {
    // Preparing again replaces the row rather than leaving the old one's sources behind.
    Sound_FreeSlot(slot);
    slot = -1;
    if (kind != 0 && extension.rfind(".mp3", 0) == 0) {
        slot = Sound_LoadSlot(nullptr, kind);
    } else if (PlaysSample()) {
        if (!audoData && !stream) return;
        slot = audoData ? Sound_LoadSlot(audoData, kind, fileName) : Sound_LoadSlotFromStream(stream.get(), kind, fileName);
    } else if (kind == 3) {
        slot = Sound_LoadSlot(nullptr, kind);
    }
    if (slot >= 0) Sound_SetVolume(slot, volume, 0);
}

int CSound::GetSample() {
    if (slot == -1) Prepare();
    return slot;
}

void CSound::Discard() {
    Sound_FreeSlot(slot);
    slot = -1;
}

bool Sound_Init(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
    g_MainConsole->Output("Sound_Init()\n");
    GameDataView chunk{payload, length};
    GameDataView file{image, imageSize};
    // A damaged table still drops the rows of an earlier game: they point into its freed data.
    Sound_Reset();
    if (!chunk.Has(0, 4)) return true;
    uint32_t count = chunk.U32(0);
    if (!chunk.Has(4, uint64_t(count) * 4)) return true;
    Grow(static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = chunk.U32(4 + 4 * i);
        // A record that would run past the file is left empty rather than read outside it.
        if (at == 0 || !file.Has(at, kLegacySondEntrySize)) continue;
        auto s = std::make_unique<CSound>();
        s->LoadFromChunk(image, imageSize, at);
        g_sounds[i] = std::move(s);
        const char* name = nullptr;
        file.StringAt(file.U32(at), &name);
        g_names[i] = name ? std::make_unique<std::string>(name) : nullptr;
    }
    return true;
}

bool Wave_Init(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
    g_MainConsole->Output("Wave_Init()\n");
    GameDataView chunk{payload, length};
    GameDataView file{image, imageSize};
    for (auto& s : g_sounds)
        if (s) s->audoData = nullptr;
    if (!chunk.Has(0, 4)) return true;
    uint32_t count = chunk.U32(0);
    if (!chunk.Has(4, uint64_t(count) * 4)) return true;
    for (auto& s : g_sounds) {
        if (!s) continue;
        if (s->audoIndex < 0 || static_cast<uint32_t>(s->audoIndex) >= count) continue;
        uint32_t at = chunk.U32(4 + 4 * static_cast<uint32_t>(s->audoIndex));
        if (at != 0 && file.Has(at, 4) && file.Has(at + 4, file.U32(at))) s->audoData = image + at;
    }
    return true;
}

bool Sound_Prepare() {
    for (int i = 0; i < g_count; ++i)
        if (g_sounds[i] && g_sounds[i]->preload) g_sounds[i]->Prepare();
    return true;
}

namespace {

// Loads a file into the sound; a file that is there but would play silence is named by a line.
bool LoadNamed(CSound* sound, const char* call, const char* file, int kind, bool preload) {
    std::string why;
    if (sound->LoadFromFile(file, kind, preload, &why)) return true;
    if (!why.empty()) g_MainConsole->Output("%s: %s is not a sound the engine plays: %s\n", call, file, why.c_str());
    return false;
}

} // namespace

int Sound_Add(const char* file, int kind, bool preload) {
    int index = g_count;
    Grow(g_count + 1);
    g_names[index] = std::make_unique<std::string>(file ? file : "");
    g_sounds[index] = std::make_unique<CSound>();
    return LoadNamed(g_sounds[index].get(), "sound_add", file, kind, preload) ? index : -1;
}

bool Sound_Replace(int index, const char* file, int kind, bool preload) {
    if (index < 0 || index >= g_count) return false;
    g_sounds[index] = std::make_unique<CSound>();
    return LoadNamed(g_sounds[index].get(), "sound_replace", file, kind, preload);
}

bool Sound_Delete(int index) {
    if (!Sound_Exists(index)) return false;
    g_sounds[index].reset();
    g_names[index].reset();
    return true;
}

bool Sound_Exists(int index) { return index >= 0 && index < g_count && g_sounds[index]; }

std::string Sound_GetName(int index) {
    if (!Sound_Exists(index)) return "<undefined>";
    return g_names[index] ? *g_names[index] : "";
}

int Sound_FindByName(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < g_count; ++i)
        if (g_sounds[i] && g_names[i] && *g_names[i] == name) return i;
    return -1;
}

CSound* Sound_Get(int index) { return Sound_Exists(index) ? g_sounds[index].get() : nullptr; }
int Sound_Count() { return g_count; }

void Sound_Reset() {
    g_sounds.clear();
    g_names.clear();
    g_count = 0;
}

void Sound_FreeAll() { Sound_Reset(); }
