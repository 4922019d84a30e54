/*
 * Keeps textures in an array of row pointers and hands out the array position as the texture's
 * index. The creating functions take a free row, make or accept a device texture and record it
 * through one common fill step, which stamps a new serial. Freeing a texture keeps its row for
 * reuse, so an index can later name another texture. The second half copies the page records out
 * of the game data and maps file offsets and script handles to those copies. GR_Texture_Resolve
 * joins both halves by turning a script value into a texture index.
 */
#include "render/texture_table.h"

#include "foundation/game_data_view.h"
#include "foundation/memory.h"
#include "render/bitmap32.h"
#include "render/d3d_device.h"
#include "render/device_textures.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Rows are allocated singly, so a TextureEntry pointer survives the growth of this array; only
// FreeRows ends it.
TextureEntry** g_rows = nullptr; // tracked
int g_count = 0;
int g_white = -1;
// Not reset by FreeRows, so a serial from before a restart of the table cannot match a later
// texture.
uint64_t g_serials = 0;

// Handles and lookups point into this vector, so it may only grow inside GR_TPage_Load, after the
// clear.
std::vector<TPageEntry> g_pages;                   // copies of the game data's records
std::unordered_map<uint32_t, size_t> g_pageOffset; // file offset -> copy
// Slots are set to null but not removed, so a handle is not given out twice.
std::vector<TPageEntry*> g_handed;                 // handle - base -> entry
std::unordered_map<TPageEntry*, int64_t> g_handleOf;

bool Valid(int index) { return index >= 0 && index < g_count && g_rows[index] && g_rows[index]->inUse; }

// Marks the row used even when node is null: the index then exists, but GR_Texture_Get answers
// null for it.
int Fill(int index, TextureNode* node, int width, int height, float tw, float th) {
    TextureEntry* e = g_rows[index];
    e->texture = node;
    e->width = static_cast<int16_t>(width);
    e->height = static_cast<int16_t>(height);
    e->texelWidth = tw;
    e->texelHeight = th;
    e->inUse = 1;
    e->serial = ++g_serials;
    return index;
}

float Texel(int size) { return size > 0 ? 1.0f / static_cast<float>(size) : 1.0f; }

void FreeRows() {
    for (int i = 0; i < g_count; i++) {
        if (g_rows[i] && g_rows[i]->inUse) GR_D3D_FreeTexture(g_rows[i]->texture);
        MemoryManager::Free(g_rows[i]);
    }
    MemoryManager::Free(g_rows);
    g_rows = nullptr;
    g_count = 0;
    g_white = -1;
}

} // namespace

// Gives the lowest unused row, or appends one. The row is not marked here: a second call before
// Fill would return the same index.
int GR_Texture_AllocSlot() {
    for (int i = 0; i < g_count; i++)
        if (!g_rows[i]->inUse) return i;
    g_rows = static_cast<TextureEntry**>(QV_REALLOC(g_rows, sizeof(TextureEntry*) * (g_count + 1)));
    g_rows[g_count] = static_cast<TextureEntry*>(QV_ALLOC(sizeof(TextureEntry), true));
    return g_count++;
}

int GR_Texture_Create(int width, int height, bool renderTarget) {
    int index = GR_Texture_AllocSlot();
    TextureNode* node = GR_D3D_CreateTexture(width, height, 1, renderTarget ? 1 : 0, kTextureFormatARGB);
    // Texel sizes follow the real device texture, which may differ from the size asked for. A
    // width of 100 held in a 128 wide texture stores 1/128.
    int tw = node ? node->Width() : width, th = node ? node->Height() : height;
    return Fill(index, node, width, height, Texel(tw), Texel(th));
}

int GR_Texture_CreateFromData(int width, int height, const void* data, int byteCount) {
    int index = GR_Texture_AllocSlot();
    TextureNode* node;
    // Exactly four bytes per pixel means raw pixels, such as 16 bytes for 2 x 2; another length
    // goes to the image loader. The 64-bit product keeps large sizes from overflowing.
    if (int64_t(width) * height * 4 == byteCount && width > 0 && height > 0)
        node = GR_D3D_CreateTextureFromPixels(data, width, height, nullptr);
    else
        node = GR_D3D_LoadTexture(data, byteCount, nullptr, kTextureFormatARGB);
    int tw = node ? node->Width() : width, th = node ? node->Height() : height;
    return Fill(index, node, width, height, Texel(tw), Texel(th));
}

int GR_Texture_CreateFromFileData(const uint8_t* data, uint32_t byteCount, bool) {
    int index = GR_Texture_AllocSlot();
    ImageInfo info{};
    // The loader takes an int, so a larger count is capped instead of turning negative.
    int size = byteCount > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(byteCount);
    TextureNode* node = GR_D3D_LoadTexture(data, size, &info, kTextureFormatARGB);
    // A failed load still yields an index, for a 1 x 1 row without a texture.
    int w = node ? node->Width() : 1, h = node ? node->Height() : 1;
    return Fill(index, node, w, h, Texel(w), Texel(h));
}

int GR_Texture_CreateFromBitmap(const CBitmap32* bitmap) {
    if (!bitmap || bitmap->kind != 1) return -1;
    return GR_Texture_CreateFromData(bitmap->width, bitmap->height, bitmap->pixels,
                                     bitmap->width * bitmap->height * 4);
}

int GR_Texture_CreateAlpha(int width, int height, const uint8_t* alpha) {
    if (width <= 0 || height <= 0 || !alpha) return -1;
    auto* pixels = static_cast<uint32_t*>(QV_ALLOC(size_t(width) * height * 4, true));
    // White with the given alpha in the top byte: 0x80 becomes 0x80FFFFFF.
    for (size_t i = 0; i < size_t(width) * height; i++) pixels[i] = uint32_t(alpha[i]) << 24 | 0xFFFFFF;
    int index = GR_Texture_Create(width, height, false);
    bool ok = GR_D3D_UploadTexture(GR_Texture_Get(index), 0, width, height, pixels);
    MemoryManager::Free(pixels);
    if (!ok) {
        GR_Texture_Free(index);
        return -1;
    }
    return index;
}

// The row takes over the node, and freeing the index frees it too. Texel sizes come from the size
// passed in, not from the node.
int GR_Texture_CreateFromNode(TextureNode* node, int width, int height) {
    int index = GR_Texture_AllocSlot();
    return Fill(index, node, width, height, Texel(width), Texel(height));
}

bool GR_Texture_Exists(int index) { return Valid(index); }

TextureNode* GR_Texture_Get(int index) { return Valid(index) ? g_rows[index]->texture : nullptr; }

TextureEntry* GR_Texture_Entry(int index) { return Valid(index) ? g_rows[index] : nullptr; }

// Null only for an index outside the table; a row already free is returned unchanged.
TextureEntry* GR_Texture_Free(int index) {
    if (index < 0 || index >= g_count) return nullptr;
    TextureEntry* e = g_rows[index];
    if (!e->inUse) return e;
    GR_D3D_FreeTexture(e->texture);
    e->texture = nullptr;
    e->inUse = 0;
    if (index == g_white) g_white = -1;
    return e;
}

// The share of the device texture the picture covers, not pixels: 100 wide in a 128 wide texture
// gives 0.78125. An invalid index gives 1.
float GR_Texture_GetWidth(int index) {
    return Valid(index) ? g_rows[index]->texelWidth * g_rows[index]->width : 1.0f;
}

float GR_Texture_GetHeight(int index) {
    return Valid(index) ? g_rows[index]->texelHeight * g_rows[index]->height : 1.0f;
}

// Our device keeps every texture resident; there is nothing to bring in or to rank.
void GR_Texture_Preload(int) {}
void GR_Texture_SetPriority(int, int) {}

void GR_Texture_Shutdown() {
    FreeRows();
    GR_TPage_Clear();
}

int GR_Texture_Count() { return g_count; }

void GR_Texture_Start() {
    FreeRows();
    static const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The table is empty here, so the white texture takes index 0.
    g_white = GR_Texture_CreateFromData(1, 1, white, 4);
}

int GR_Texture_White() { return g_white; }

// ---- texture-page entries ----------------------------------------------------------------------

void GR_TPage_Load(const uint8_t* image, uint32_t imageSize, const ChunkView& chunk) {
    GR_TPage_Clear();
    GameDataView c{chunk.payload, chunk.length};
    if (!c.Has(0, 4)) return;
    uint32_t count = c.U32(0);
    // Stops where the chunk ends, even if the count promises more offsets.
    for (uint32_t i = 0; i < count && c.Has(4 + 4 * i, 4); i++) {
        uint32_t at = c.U32(4 + 4 * i);
        // Testing at against imageSize first keeps the subtraction from wrapping. With 100 bytes,
        // a record at 78 just fits and one at 79 is skipped.
        if (at == 0 || at > imageSize || imageSize - at < sizeof(TPageEntry)) continue;
        TPageEntry e;
        std::memcpy(&e, image + at, sizeof e);
        g_pageOffset[at] = g_pages.size();
        g_pages.push_back(e);
    }
}

TPageEntry* GR_TPage_FromOffset(uint32_t offset) {
    auto it = g_pageOffset.find(offset);
    return it == g_pageOffset.end() ? nullptr : &g_pages[it->second];
}

void GR_TPage_Clear() {
    // Handles of page copies go first, while their addresses still exist. The next loop then nulls
    // the slots left without a handle, and run-time entries keep theirs.
    for (const TPageEntry& e : g_pages) g_handleOf.erase(const_cast<TPageEntry*>(&e));
    for (TPageEntry*& p : g_handed)
        if (!g_handleOf.count(p)) p = nullptr;
    g_pages.clear();
    g_pageOffset.clear();
}

// Repeated calls for one entry give the same handle. Null gives -1, which GR_Texture_Resolve reads
// as no texture.
int64_t GR_TPage_Handle(TPageEntry* entry) {
    if (!entry) return -1;
    auto it = g_handleOf.find(entry);
    if (it != g_handleOf.end()) return it->second;
    int64_t handle = kTPageHandleBase + static_cast<int64_t>(g_handed.size());
    g_handed.push_back(entry);
    g_handleOf[entry] = handle;
    return handle;
}

TPageEntry* GR_TPage_FromHandle(int64_t handle) {
    int64_t i = handle - kTPageHandleBase;
    return i >= 0 && i < static_cast<int64_t>(g_handed.size()) ? g_handed[static_cast<size_t>(i)] : nullptr;
}

void GR_TPage_ForgetHandle(TPageEntry* entry) {
    auto it = g_handleOf.find(entry);
    if (it == g_handleOf.end()) return;
    // The slot stays, because removing it would shift the handles after it.
    g_handed[static_cast<size_t>(it->second - kTPageHandleBase)] = nullptr;
    g_handleOf.erase(it);
}

bool GR_Texture_Resolve(int64_t value, int* index, TPageEntry** entry) {
    *index = -1;
    *entry = nullptr;
    if (value == -1) return true;
    // The range is tested at 64 bits before the cast, so a huge value cannot shrink into a valid
    // index.
    if (value >= 0 && value < g_count && Valid(static_cast<int>(value))) {
        *index = static_cast<int>(value);
        return true;
    }
    TPageEntry* e = value >= kTPageHandleBase ? GR_TPage_FromHandle(value) : nullptr;
    if (!e) return false;
    *entry = e;
    *index = e->texture;
    return true;
}
