// The texture table: every texture the engine draws with is a row addressed by a small index; and
// the texture-page entries of the game data, which scripts hold as handles, never as addresses.
#pragma once

#include <cstdint>

struct TextureNode;
struct CBitmap32;
struct ChunkView;

struct TextureEntry {
    TextureNode* texture;
    int16_t width, height;
    float texelWidth, texelHeight;
    uint8_t inUse;
    // Given to each texture as it is made and never again: an index kept over a free tells by it
    // whether it still names the same texture.
    uint64_t serial;
};

int GR_Texture_AllocSlot();
int GR_Texture_Create(int width, int height, bool renderTarget);
int GR_Texture_CreateFromData(int width, int height, const void* data, int byteCount);
int GR_Texture_CreateFromFileData(const uint8_t* data, uint32_t byteCount, bool flag);
int GR_Texture_CreateFromBitmap(const CBitmap32* bitmap);
int GR_Texture_CreateAlpha(int width, int height, const uint8_t* alpha);
int GR_Texture_CreateFromNode(TextureNode* node, int width, int height);
bool GR_Texture_Exists(int index);
TextureNode* GR_Texture_Get(int index);
// The row of a valid index, else null.
TextureEntry* GR_Texture_Entry(int index);
TextureEntry* GR_Texture_Free(int index);
float GR_Texture_GetWidth(int index);
float GR_Texture_GetHeight(int index);
void GR_Texture_Preload(int index);
void GR_Texture_SetPriority(int index, int priority);
void GR_Texture_Shutdown();
int GR_Texture_Count();
// Empties the table and makes the 1 x 1 white texture (device start-up).
void GR_Texture_Start();
int GR_Texture_White();

// A texture-page entry: where an image lies on a texture page. The game data hold them as 22-byte
// little-endian records; the engine works on aligned copies.
struct TPageEntry {
    int16_t x, y, w, h;            // the rectangle on the page
    int16_t xOffset, yOffset;      // where it lies inside the uncropped image
    int16_t cropWidth, cropHeight; // the size it covers in the uncropped image
    int16_t fullWidth, fullHeight; // the uncropped image
    int16_t texture;               // texture index
};
static_assert(sizeof(TPageEntry) == 22, "the game data's record size");

// Reads the TPAG chunk's records once their texture fields name table indices.
void GR_TPage_Load(const uint8_t* image, uint32_t imageSize, const ChunkView& chunk);
// The entry whose record lies at offset in the game data; null when none does.
TPageEntry* GR_TPage_FromOffset(uint32_t offset);
void GR_TPage_Clear();

// Handles of entries handed to scripts: above 65536, so never a texture index.
constexpr int64_t kTPageHandleBase = 65537;
int64_t GR_TPage_Handle(TPageEntry* entry);
TPageEntry* GR_TPage_FromHandle(int64_t handle);
// Drops the handle of an entry about to go (run-time entries).
void GR_TPage_ForgetHandle(TPageEntry* entry);

// A texture argument of a script: a texture index, -1 for none, or an entry handle. False for a
// value that is none of these; the entry is null for an index.
bool GR_Texture_Resolve(int64_t value, int* index, TPageEntry** entry);
