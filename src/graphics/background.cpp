/*
 * Keeps still pictures in a table by index and draws each from one of two sources: a page entry of
 * the game data, found by its file offset, or an own texture built from an own bitmap.
 * Background_Load fills the table, and later calls append, replace or empty slots. Image files and
 * downloads both go through LoadFromMemory, CreateFromBitmap and RecreateTexture. Records and
 * names sit in two parallel vectors that must grow and shrink together. A deleted slot stays as
 * null, so the other indices keep their meaning.
 */
#include "graphics/background.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/ds_map.h"
#include "foundation/console.h"
#include "foundation/game_data_view.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "foundation/name_index.h"
#include "graphics/image_download.h"
#include "render/bitmap.h"
#include "render/bitmap32.h"
#include "render/device_textures.h"
#include "render/image_decode.h"
#include "render/quads.h"
#include "render/readback.h"
#include "render/texture_table.h"

namespace {

// Names to indices, in place of a walk over the table.
NameIndex& g_nameIndex = *new NameIndex;

// Owns its records. Null marks a slot the chunk left empty or a script deleted.
std::vector<CBackground*> g_backgrounds;
std::vector<char*> g_names; // tracked, null for an empty slot

// Five 32-bit fields: the name's offset, which Background_Load reads, then three flags and the
// page entry's offset.
constexpr uint32_t kRecordSize = 20;

float Radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// Script sizes kept to what a texture can hold, so a pixel block never overflows.
void ClampSize(int* w, int* h) {
    // Each side is cut on its own, so the proportions can change: with a limit of 4096, 5000 x 100
    // becomes 4096 x 100.
    int limit = GR_D3D_GetMaxTextureSize();
    if (*w <= limit && *h <= limit) return;
    g_MainConsole->Output(
        "Error creating background: image width or height exceeds maximum texture size of %d\n", limit);
    *w = std::min(*w, limit);
    *h = std::min(*h, limit);
}

} // namespace

CBackground::~CBackground() { Clear(); }

// Returns the record to its default values. The methods that fill a record call this first, so the
// old bitmap and texture are released before their fields are overwritten. A second call finds
// null and -1 and frees nothing.
void CBackground::Clear() {
    delete bitmap;
    bitmap = nullptr;
    if (texture >= 0) GR_Texture_Free(texture);
    texture = -1;
    width = height = 0;
    transparent = smooth = preload = false;
    entryOffset = 0;
}

TPageEntry* CBackground::Entry() const { return entryOffset ? GR_TPage_FromOffset(entryOffset) : nullptr; }

bool CBackground::LoadFromChunk(const ChunkView& chunk, uint32_t record, const char** why) {
    Clear();
    GameDataView c{chunk.payload, chunk.length};
    GameDataView file = g_GameImage.View();
    // The first test keeps the unsigned subtraction from wrapping when the record lies before the
    // chunk.
    if (record < chunk.offset || !c.Has(record - chunk.offset, kRecordSize)) {
        *why = "record outside the chunk";
        return false;
    }
    // Record offsets count from the start of the file, the view from the start of the chunk. With
    // the chunk at 1000 and the record at 1040, r is 40, the flags are read at 44, 48 and 52, and
    // the entry offset at 56.
    const uint32_t r = record - chunk.offset;
    transparent = c.U32(r + 4) != 0;
    smooth = c.U32(r + 8) != 0;
    preload = c.U32(r + 12) != 0;
    uint32_t entry = c.U32(r + 16);
    if (entry != 0) {
        if (!file.Has(entry, kTexturePageEntrySize)) {
            // The flags are already set by now, so a refused record is emptied again.
            Clear();
            *why = "texture-page entry outside the file";
            return false;
        }
        // The size is copied now because the entry itself is looked up only when needed. The
        // fields are signed 16-bit values, so 0xFFFF reads as -1.
        width = static_cast<int16_t>(file.U16(entry + 16));
        height = static_cast<int16_t>(file.U16(entry + 18));
        entryOffset = entry;
    }
    return true;
}

// Rebuilds the own texture from the bitmap, so it has to follow every change to the pixels. A
// record without a bitmap ends with texture -1, which does not stop one with a page entry from
// drawing.
void CBackground::RecreateTexture() {
    FreeTexture();
    texture = bitmap ? GR_Texture_CreateFromBitmap(bitmap) : -1;
    if (preload && texture >= 0) GR_Texture_Preload(texture);
}

void CBackground::CreateFromBitmap(TBitmap* source, bool removeBack, bool smoothEdges, bool pre,
                                   bool path32) {
    // This also drops any page entry. Drawing prefers the entry, so the new picture would stay
    // hidden if the offset were kept.
    Clear();
    transparent = removeBack;
    smooth = smoothEdges;
    preload = pre;
    texture = -1;
    width = source->GetWidth();
    height = source->GetHeight();
    BitmapRows rows = source->Rows();
    CBitmap32* replacement = nullptr;
    const int limit = GR_D3D_GetMaxTextureSize();
    if (width > limit || height > limit) {
        g_MainConsole->Output(
            "Error creating background: image width or height exceeds maximum texture size of %d\n", limit);
        width = std::min(width, limit);
        height = std::min(height, limit);
        // The oversized picture is not scaled or cropped; rows now points into this filled bitmap
        // instead. The replacement must therefore live until the conversion below has read it.
        replacement = CBitmap32::CreateFilled(width, height, 0xFF0000);
        rows = BitmapRows{7, width, height, reinterpret_cast<const uint8_t*>(replacement->pixels), width * 4};
    }
    bitmap = path32 ? CBitmap32::CreateFromBitmap(rows, removeBack, smoothEdges)
                    : CBitmap32::CreateFromAnyBitmap(rows, removeBack, smoothEdges);
    delete replacement;
    RecreateTexture();
}

// Picks the decoder by the leading bytes, not by the file's name, and checks count before looking
// at them. The record is changed only once a decoder has delivered pixels.
bool CBackground::LoadFromMemory(const char* name, const uint8_t* bytes, int count, bool removeBack,
                                 bool smoothEdges, bool pre, bool path32) {
    int w = 0, h = 0;
    uint32_t* pixels = nullptr;
    bool png = false;
    if (count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        pixels = Image_DecodeJPEG(bytes, count, &w, &h);
    if (!pixels && count >= 4 && std::memcmp(bytes, "GIF8", 4) == 0)
        pixels = Image_DecodeGIF(bytes, count, &w, &h);
    if (!pixels && count >= 4 && bytes[0] == 0x89 && std::memcmp(bytes + 1, "PNG", 3) == 0) {
        pixels = Image_DecodePNG(bytes, count, &w, &h);
        png = pixels != nullptr;
    }
    if (!pixels) {
        g_MainConsole->Output("Failed to decode background data in %s\n", name);
        return false;
    }
    BitmapLoader* loader = BitmapLoader_CreateFromPixels(pixels, w, h);
    // The two kinds of pixel buffer are released in different ways, so png remembers which decoder
    // made this one.
    if (png)
        Image_FreePNG();
    else
        MemoryManager::Free(pixels);
    TBitmap* picture = loader->GetBitmap(0);
    CreateFromBitmap(picture, removeBack, smoothEdges, pre, path32);
    delete picture;
    delete loader;
    return true;
}

bool CBackground::LoadFromFile(const char* name, bool removeBack, bool smoothEdges, bool pre, bool path32) {
    int count = 0;
    void* bytes = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &count)
                                                : LoadSave_ReadBundleFile(name, &count);
    FreeTexture();
    // A failed read leaves bytes null, which skips decoding and makes the answer false.
    bool ok = bytes && LoadFromMemory(name, static_cast<const uint8_t*>(bytes), count, removeBack,
                                      smoothEdges, pre, path32);
    MemoryManager::Free(bytes);
    return ok;
}

// Keeps the bitmap, so RecreateTexture can build the texture again. The -1 stops a later Clear or
// destructor from freeing the same index twice.
void CBackground::FreeTexture() {
    if (texture >= 0) GR_Texture_Free(texture);
    texture = -1;
}

void CBackground::CreateColour(int w, int h, uint32_t colour, bool pre) {
    Clear();
    // Clamped before the size is stored, so width and height agree with the bitmap made below.
    ClampSize(&w, &h);
    preload = pre;
    width = w;
    height = h;
    bitmap = CBitmap32::CreateFilled(w, h, colour);
    RecreateTexture();
}

void CBackground::CreateGradient(int w, int h, uint32_t colour1, uint32_t colour2, int kind, bool pre) {
    Clear();
    ClampSize(&w, &h);
    preload = pre;
    width = w;
    height = h;
    bitmap = CBitmap32::CreateGradient(w, h, colour1, colour2, kind);
    RecreateTexture();
}

void CBackground::Assign(const CBackground& source) {
    // Without this test Clear would wipe the source before it is copied.
    if (&source == this) return;
    Clear();
    width = source.width;
    height = source.height;
    transparent = source.transparent;
    smooth = source.smooth;
    preload = source.preload;
    entryOffset = source.entryOffset;
    // Each record deletes its own bitmap and frees its own texture, so neither the pointer nor the
    // texture index may be shared. The page entry can be, as the record holds only its offset.
    if (source.bitmap) bitmap = new CBitmap32(*source.bitmap);
    RecreateTexture();
}

void CBackground::SetAlphaFromBackground(const CBackground& other) {
    // A record drawn from a page entry has no bitmap. Background_Duplicate gives its copy one, if
    // the page can be read.
    if (!bitmap || !other.bitmap) {
        g_MainConsole->Output("Both bitmaps need to be duplicated first\n");
        return;
    }
    bitmap->SetAlphaFromBitmap(*other.bitmap);
    RecreateTexture();
}

// Prefers the entry, as the draw methods do; -1 when the record has neither source.
int64_t CBackground::GetTexture() const {
    if (TPageEntry* e = Entry()) return GR_TPage_Handle(e);
    return texture;
}

// --- drawing ---------------------------------------------------------------------------------------

void CBackground::Draw(float x, float y) {
    // The entry wins over the own texture here and in the other draw methods. Code that gives a
    // record its own pixels must therefore set entryOffset to 0.
    if (!Drawable()) return;
    if (entryOffset)
        GR_TPage_Draw(Entry(), x, y);
    else
        GR_Texture_Draw(texture, x, y);
}

void CBackground::DrawExt(float x, float y, float xs, float ys, float angle, uint32_t colour, double alpha) {
    if (!Drawable()) return;
    // The draw calls below take radians: 90 degrees becomes about 1.5708.
    float a = Radians(angle);
    if (entryOffset)
        GR_TPage_DrawExt(Entry(), 0, 0, x, y, xs, ys, a, colour, alpha);
    else
        GR_Texture_DrawExt(texture, 0, 0, x, y, xs, ys, a, colour, alpha);
}

void CBackground::DrawStretched(float x, float y, float w, float h, uint32_t colour, double alpha) {
    // Written as !(w > 0) so that NaN is refused along with zero and negative sizes. The tests on
    // width and height keep the divisions below from dividing by zero.
    if (!Drawable() || !(w > 0) || !(h > 0) || width <= 0 || height <= 0) return;
    // A picture 64 wide drawn 160 wide gets a scale of 2.5.
    float xs = w / width, ys = h / height;
    if (entryOffset)
        GR_TPage_DrawExt(Entry(), 0, 0, x, y, xs, ys, 0, colour, alpha);
    else
        GR_Texture_DrawExt(texture, 0, 0, x, y, xs, ys, 0, colour, alpha);
}

void CBackground::DrawPart(float left, float top, float w, float h, float x, float y, float xs, float ys,
                           uint32_t colour, double alpha) {
    if (!Drawable()) return;
    if (entryOffset)
        GR_TPage_DrawPart(Entry(), left, top, w, h, x, y, xs, ys, 0, colour, alpha);
    else
        GR_Texture_DrawPart(texture, left, top, w, h, x, y, xs, ys, 0, colour, alpha);
}

void CBackground::DrawGeneral(float left, float top, float w, float h, float x, float y, float xs, float ys,
                              float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, double alpha) {
    if (!Drawable()) return;
    float a = Radians(angle);
    if (entryOffset)
        GR_TPage_DrawGeneral(Entry(), left, top, w, h, x, y, xs, ys, a, c1, c2, c3, c4, alpha);
    else
        GR_Texture_DrawGeneral(texture, left, top, w, h, x, y, xs, ys, a, c1, c2, c3, c4, alpha);
}

void CBackground::DrawTiled(float x, float y, float xs, float ys, bool across, bool down, float vl, float vt,
                            float vw, float vh, uint32_t colour, double alpha) {
    if (!Drawable()) return;
    if (entryOffset)
        GR_TPage_DrawTiled(Entry(), 0, 0, x, y, xs, ys, across, down, vl, vt, vw, vh, colour, alpha);
    else
        GR_Texture_DrawTiled(texture, 0, 0, x, y, xs, ys, across, down, vl, vt, vw, vh, colour, alpha);
}

// --- table -----------------------------------------------------------------------------------------

void Background_Clear() {
    // The index refers to slots by number, so it must forget them before the table is emptied.
    g_nameIndex.Invalidate();
    for (CBackground* b : g_backgrounds) delete b;
    for (char* n : g_names) MemoryManager::Free(n);
    g_backgrounds.clear();
    g_names.clear();
}

bool Background_Load(const ChunkView& chunk) {
    g_nameIndex.Invalidate();
    Background_Clear();
    GameDataView c{chunk.payload, chunk.length};
    GameDataView file = g_GameImage.View();
    // The count is multiplied in 64 bits: 0x40000000 entries would wrap to 0 bytes in 32 bits and
    // pass the test.
    if (!c.Has(0, 4) || !c.Has(4, uint64_t(c.U32(0)) * 4)) {
        g_MainConsole->Output("Background table runs past the end of its chunk\n");
        return false;
    }
    uint32_t n = c.U32(0);
    g_backgrounds.assign(n, nullptr);
    g_names.assign(n, nullptr);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t at = c.U32(4 + 4 * i);
        // A zero offset leaves the slot null but keeps its number, so later backgrounds are not
        // shifted.
        if (at == 0) continue;
        auto* b = new CBackground;
        const char* why = nullptr;
        const char* text = nullptr;
        // If even the name field lies outside the file, why stays null here and LoadFromChunk gets
        // to judge the record.
        if (file.Has(at, 4) && !file.StringAt(file.U32(at), &text)) why = "name outside the file";
        if (why || !b->LoadFromChunk(chunk, at, &why)) {
            g_MainConsole->Output("Background %u is damaged: %s\n", i, why);
            // This record is not in the table yet, so Background_Clear would not free it. One
            // damaged record empties the whole table.
            delete b;
            Background_Clear();
            return false;
        }
        g_backgrounds[i] = b;
        // The table needs its own copy, since it frees names through MemoryManager.
        g_names[i] = QV_STRDUP(text ? text : "");
    }
    return true;
}

void Background_InitTextures() {
    for (CBackground* b : g_backgrounds)
        if (b) b->RecreateTexture();
}

int Background_Count() { return static_cast<int>(g_backgrounds.size()); }

// Null covers both an index out of range and an empty slot, so callers need only one test.
CBackground* Background_Get(int index) {
    return index >= 0 && index < Background_Count() ? g_backgrounds[size_t(index)] : nullptr;
}

bool Background_Exists(int index) { return Background_Get(index) != nullptr; }

// The text belongs to the table and is gone once the slot is deleted or the table cleared.
const char* Background_GetName(int index) {
    return Background_Exists(index) ? g_names[size_t(index)] : "<undefined>";
}

int Background_Find(const char* name) {
    // Empty slots answer null and so offer no name to match.
    return g_nameIndex.Lookup(name, static_cast<int>(g_backgrounds.size()), [](int i) -> const char* {
        return g_backgrounds[size_t(i)] ? g_names[size_t(i)] : nullptr;
    });
}

// Appends to both vectors and never fills a deleted slot: in a table of 12 slots the new index is
// 12, even if slot 3 is empty.
int Background_AddEmpty() {
    int index = Background_Count();
    g_backgrounds.push_back(new CBackground);
    g_names.push_back(QV_STRDUP(("__newbackground" + std::to_string(index)).c_str()));
    return index;
}

namespace {

// What the callback needs once the download ends. It holds an index, not a pointer, because the
// background may be deleted in the meantime.
struct BackgroundDownload {
    int32_t index;
    bool removeBack, smooth, preload;
};

int BackgroundDownloaded(const ImageDownload& d, void* record, int* asyncLoad) {
    // The map is built whatever the outcome, so the event can report a failure too. A 404 answer
    // with a body gives status 0 and http_status 404, yet its bytes are not used as a picture.
    auto* r = static_cast<BackgroundDownload*>(record);
    *asyncLoad = CreateDsMap({
        {"filename", 0, d.url},
        {"id", static_cast<double>(r->index), nullptr},
        {"http_status", static_cast<double>(d.httpStatus), nullptr},
        {"status", d.count >= 1 ? 0.0 : -1.0, nullptr},
    });
    CBackground* b = Background_Get(r->index);
    // The upper bound keeps the cast to int from changing the count. A slot emptied during the
    // download is skipped.
    if (d.httpStatus == 200 && d.count >= 1 && d.count <= INT32_MAX && b)
        b->LoadFromMemory(d.url, d.bytes, static_cast<int>(d.count), r->removeBack, r->smooth, r->preload,
                          !r->removeBack);
    return kImageLoadedEvent;
}

void FreeBackgroundDownload(void* record) { delete static_cast<BackgroundDownload*>(record); }

bool StartDownload(const char* url, int index, bool removeBack, bool smooth, bool preload) {
    auto* record = new BackgroundDownload{index, removeBack, smooth, preload};
    // Once the download has started, the record is released through FreeBackgroundDownload; if it
    // could not start, it is deleted here.
    if (ImageDownload_Start(url, BackgroundDownloaded, FreeBackgroundDownload, record)) return true;
    delete record;
    g_MainConsole->Output("Background download could not start: %s\n", url);
    return false;
}

// Looks in the same two places that LoadFromFile reads from.
bool FileThere(const char* name) { return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name); }

// Drops the slot an add appended (the table never leaves a failed add behind).
void DropLast() {
    // Undoes Background_AddEmpty, so it may run only while the appended slot is still the last
    // one.
    delete g_backgrounds.back();
    MemoryManager::Free(g_names.back());
    g_backgrounds.pop_back();
    g_names.pop_back();
}

} // namespace

int Background_Add(const char* name, bool removeBack, bool smooth, bool preload) {
    if (name && ImageDownload_IsAddress(name)) {
        // The slot comes first because the download needs its index; it stays empty until the
        // picture arrives.
        int index = Background_AddEmpty();
        if (StartDownload(name, index, removeBack, smooth, preload)) return index;
        DropLast();
        return -1;
    }
    // Tested before appending, so a missing file never touches the table.
    if (!name || !FileThere(name)) return -1;
    int index = Background_AddEmpty();
    if (!g_backgrounds.back()->LoadFromFile(name, removeBack, smooth, preload, !removeBack)) {
        DropLast();
        return -1;
    }
    return index;
}

int Background_AddAlpha(const char* name, bool preload) {
    if (!name || !FileThere(name)) return -1;
    int index = Background_AddEmpty();
    // Sets both removeBack and path32, whereas Background_Add passes path32 as the opposite of
    // removeBack.
    if (!g_backgrounds.back()->LoadFromFile(name, true, false, preload, true)) {
        DropLast();
        return -1;
    }
    return index;
}

namespace {

// The index must already be in range. An existing record is reused as it is, and a deleted slot
// gets a new record and a default name.
CBackground* SlotForReplace(int index) {
    if (!g_backgrounds[size_t(index)]) g_backgrounds[size_t(index)] = new CBackground;
    if (!g_names[size_t(index)])
        g_names[size_t(index)] = QV_STRDUP(("__newbackground" + std::to_string(index)).c_str());
    return g_backgrounds[size_t(index)];
}

} // namespace

bool Background_Replace(int index, const char* name, bool removeBack, bool smooth, bool preload) {
    g_nameIndex.Invalidate();
    if (index < 0 || index >= Background_Count() || !name) return false;
    if (ImageDownload_IsAddress(name)) {
        // The slot must be filled before the download ends, as the callback ignores an empty one.
        SlotForReplace(index);
        StartDownload(name, index, removeBack, smooth, preload);
        return false; // the picture arrives later
    }
    // Tested before SlotForReplace, so a missing file does not bring a deleted slot back to life.
    if (!FileThere(name)) return false;
    return SlotForReplace(index)->LoadFromFile(name, removeBack, smooth, preload, !removeBack);
}

bool Background_ReplaceAlpha(int index, const char* name, bool preload) {
    g_nameIndex.Invalidate();
    if (index < 0 || index >= Background_Count() || !name || !FileThere(name)) return false;
    return SlotForReplace(index)->LoadFromFile(name, true, false, preload, true);
}

bool Background_Delete(int index) {
    g_nameIndex.Invalidate();
    if (!Background_Exists(index)) return false;
    delete g_backgrounds[size_t(index)];
    // The slot is nulled, not erased, which would shift every later index.
    g_backgrounds[size_t(index)] = nullptr;
    MemoryManager::Free(g_names[size_t(index)]);
    g_names[size_t(index)] = nullptr;
    return true;
}

bool Background_Assign(int destination, int source) {
    g_nameIndex.Invalidate();
    CBackground* src = Background_Get(source);
    // The source must hold a background, but the destination may be an empty slot within the
    // table.
    if (!src || destination < 0 || destination >= Background_Count()) return false;
    if (!g_backgrounds[size_t(destination)]) {
        g_backgrounds[size_t(destination)] = new CBackground;
        if (!g_names[size_t(destination)])
            g_names[size_t(destination)] =
                QV_STRDUP(("__newbackground" + std::to_string(destination)).c_str());
    }
    g_backgrounds[size_t(destination)]->Assign(*src);
    return true;
}

// Moves the record from the shared page to its own pixels. An unreadable page leaves it unchanged
// and still drawing from the entry.
bool CBackground::MaterialiseEntry() {
    int w = 0, h = 0;
    uint32_t* full = GR_TPage_ReadImage(Entry(), &w, &h);
    if (!full) return false;
    delete bitmap;
    bitmap = CBitmap32::CreateFromPixels(full, w, h);
    width = w;
    height = h;
    // Has to be cleared, or drawing would go on using the entry and ignore the new texture.
    entryOffset = 0;
    RecreateTexture();
    return true;
}

int Background_Duplicate(int index) {
    CBackground* source = Background_Get(index);
    if (!source) return -1;
    // Appending may move the vector's storage, but source points to the record itself and stays
    // valid.
    int copy = Background_AddEmpty();
    CBackground* b = g_backgrounds.back();
    b->Assign(*source);
    // A picture on the game data's pages becomes the copy's own, so that it can be changed alone.
    if (!b->bitmap && b->entryOffset) b->MaterialiseEntry();
    return copy;
}

void Background_FreeAll() {
    g_nameIndex.Invalidate();
    for (char* n : g_names) MemoryManager::Free(n);
    g_names.clear();
    // FreeTexture leaves -1 behind, so the destructors run by the next loop do not free the
    // textures again.
    for (CBackground* b : g_backgrounds)
        if (b) b->FreeTexture();
    for (CBackground* b : g_backgrounds) delete b;
    g_backgrounds.clear();
}
