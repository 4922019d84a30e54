// Sprites: the table filled from the game data's sprite chunk, each sprite's frames (texture-page
// entries of the game data, or own textures over in-memory bitmaps), origin, bounding box and
// collision masks. Collision masks and the pixel-exact tests live in collision_mask.cpp, drawing in
// sprite_draw.cpp.
#pragma once

#include <cstdint>
#include <string>

struct CBitmap32;
struct TPageEntry;
struct ChunkView;
struct BitmapBounds;
struct VectorData;
class TBitmap;
class SkeletonSet;

// One byte per frame pixel, rows of the sprite's width, top row first: 1 solid, 0 clear.
struct CollisionMask {
    int32_t size = 0;
    uint8_t* data = nullptr; // tracked
};

constexpr int kSpriteBitmap = 0, kSpriteVector = 1, kSpriteSkeleton = 2;
constexpr int kSkeletonFrameCount = 2147483647;

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    void Clear();
    // Fills the sprite from its record at offset (from the start of the file) of the chunk; the
    // record and its masks must lie inside the chunk, names and page entries inside the file. On
    // failure why says what is wrong and the sprite is left cleared.
    bool LoadFromChunk(const ChunkView& chunk, uint32_t record, std::string* why);

    // Own textures of frames held as bitmaps, and the local entries over them.
    void FreeTextures();
    void InitTexture();
    void InitLocalTPE();

    // The frame a drawing or a test uses: index modulo the frame count, made non-negative.
    int WrapFrame(int frame) const;
    // The entry of a frame drawn from a texture page (null when it has none).
    TPageEntry* FrameEntry(int f) const;
    // The texture value of a frame for scripts: an entry or a texture index (-1 for none).
    int64_t GetTexture(int frame) const;
    // A tracked rectangle the caller frees (zeros for a frame outside the sprite).
    BitmapBounds* GetFrameRect(int frame) const;
    // A new 32-bit copy of a frame held as a bitmap (the caller owns it); null when there is none.
    TBitmap* GetFrameBitmap(int frame) const;

    // Bounding boxes and masks (collision_mask.cpp).
    void ComputeBoundingBox();
    void SetBoundingBox(int left, int top, int right, int bottom);
    void SetBoundingBoxMode(int mode);
    void SetPrecise(bool flag);
    void RebuildMasks();
    void SetCollisionMask(bool separate, int mode, const int box[4], int kind, int tolerance);
    void CreateMask(const CollisionMask* previous, CollisionMask* target, const CBitmap32* bitmap, int mode,
                    int kind, int tolerance);
    void FreeMasks();
    // The mask of a frame (null when the sprite has none).
    const CollisionMask* MaskFor(int frame) const;

    // Pixel-exact tests (collision_mask.cpp): the instance's frame, world box {left, top, right,
    // bottom}, rounded position, scales and angle in degrees, then the other shape.
    bool CollisionSprite(int frame, const int box[4], int x, int y, float sx, float sy, float angle,
                         const CSprite* other, int otherFrame, const int otherBox[4], int ox, int oy,
                         float osx, float osy, float oangle) const;
    bool CollisionPoint(int frame, const int box[4], int x, int y, float sx, float sy, float angle, int px,
                        int py) const;
    bool CollisionRectangle(int frame, const int box[4], int x, int y, float sx, float sy, float angle,
                            int left, int top, int right, int bottom) const;
    bool CollisionEllipse(int frame, const int box[4], int x, int y, float sx, float sy, float angle,
                          int left, int top, int right, int bottom) const;
    bool CollisionLine(int frame, const int box[4], int x, int y, float sx, float sy, float angle, int x1,
                       int y1, int x2, int y2) const;

    // Drawing (sprite_draw.cpp). Angles in degrees, colours with red in the low byte.
    void Draw(int frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
              double alpha);
    void DrawSimple(int frame, float x, float y);
    void DrawStretched(int frame, float x, float y, float w, float h, uint32_t colour, double alpha);
    void DrawPart(int frame, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, uint32_t colour, double alpha);
    void DrawGeneral(int frame, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                     uint32_t c4, double alpha);
    void DrawTiled(int frame, float x, float y, float xscale, float yscale, bool tileAcross, bool tileDown,
                   float viewLeft, float viewTop, float viewWidth, float viewHeight, uint32_t colour,
                   double alpha);
    void DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, double alpha);

    int32_t bboxMode = 0;
    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0; // inclusive
    int32_t frameCount = 0;
    int32_t width = 1, height = 1;
    int32_t xOrigin = 0, yOrigin = 0;
    int32_t boundRadius = 0;
    bool precise = true;
    bool masksBuilt = false;
    bool transparent = true;
    bool smooth = false;
    bool preload = true;
    bool separateMasks = true;
    bool localEntries = false;
    int32_t localEntryCount = 0;
    int32_t maskCount = 0;
    CollisionMask* masks = nullptr; // tracked array
    int32_t bitmapCount = 0;
    CBitmap32** bitmaps = nullptr; // tracked array of owned bitmaps
    int32_t textureCount = 0;
    int32_t* textures = nullptr; // tracked
    // Frames on the game data's texture pages: the file offset of each frame's entry (0 for none).
    // Entries are looked up when drawn, since the pages are read after the sprites.
    int32_t dataEntryCount = 0;
    uint32_t* dataEntries = nullptr; // tracked
    TPageEntry** entries = nullptr;  // local entries (localEntries set), owned
    const char* name = nullptr;      // the table's string
    int32_t index = 0;
    int32_t type = kSpriteBitmap;
    bool vectorFromData = false;
    VectorData* vector = nullptr; // owned, vector sprites only

    // Vector sprites (sprite_vector.cpp, vector_draw.cpp). The block is copied; false with why for
    // a block that does not read.
    bool LoadVectorData(const uint8_t* block, uint64_t size, int xo, int yo, std::string* why);
    bool LoadVectorFile(const char* path, int xo, int yo);
    void BuildVectorMasks();
    void FreeVectorData();
    void DrawVectorFrame(int frame, float xo, float yo, float x, float y, float xscale, float yscale, float angle,
                         uint32_t colour, double alpha);
    void DrawVectorTiled(int frame, float x, float y, float xscale, float yscale, float viewLeft, float viewTop,
                         float viewWidth, float viewHeight, uint32_t colour, double alpha);
    SkeletonSet* skeletonSet = nullptr; // owned; skeleton sprites only

    // Run-time frames (sprite_runtime.cpp). keepAlpha keeps the picture's own alpha; otherwise it is
    // read as opaque, with the bottom-left colour removed when transparent.
    bool LoadFromFile(const char* path, int frames, bool precise, bool transparent, bool smooth, int xo,
                      int yo, bool keepAlpha);
    // Encoded JPEG, GIF or PNG bytes of the kind their first bytes say; false when none decodes.
    bool LoadFromMemory(const uint8_t* bytes, int64_t count, int frames, bool precise, bool transparent,
                        bool smooth, int xo, int yo, bool keepAlpha);
    bool LoadFromPixels(const uint32_t* pixels, int w, int h, int frames, bool precise, bool transparent,
                        bool smooth, int xo, int yo, bool keepAlpha);
    void CreateFromBitmap(TBitmap* bitmap, bool precise, bool transparent, bool smooth, bool preload, int xo,
                          int yo, bool keepAlpha);
    // False, adding nothing, when earlier frames of the game data cannot be read back.
    bool AddFrameFromBitmap(TBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha);
    void CopyFrom(const CSprite& source);
    void Merge(const CSprite& source);
    void SetAlphaFromSprite(const CSprite& source);
    // Frames on texture pages of the game data read back into own bitmaps; false when unreadable.
    bool BitmapsFromEntries();
    // The frames become own textures over bitmaps read back from the pages (no masks rebuilt).
    bool DetachFromPages();
    // Becomes a skeleton sprite over the set (owned from now on).
    void AdoptSkeleton(SkeletonSet* set, int xo, int yo);

    // The largest distance from the origin to a frame corner, rounded up.
    static int32_t BoundingRadius(int width, int height, int xOrigin, int yOrigin);

private:
    void FreeLocalEntries();
};

// The table.
void Sprite_Clear();
// Reads the sprite chunk (the chunk handler); false, with a console line, for a damaged chunk.
bool Sprite_Load(const ChunkView& chunk);
CSprite* Sprite_Get(int index);
bool Sprite_Exists(int index);
const char* Sprite_GetName(int index);
int Sprite_Find(const char* name);
int Sprite_Count();
void Sprite_InitTextures();
void Sprite_FreeAll();
void Sprite_Shutdown();
// Tells the instances about the table (their sprite facts and pixel-exact tests).
void Sprite_InstallFacts();

// Run-time growth: a new slot named "__newsprite<index>" holding an empty sprite; the last slot
// given back after a failed add; an empty slot refilled (name kept); deleted slots stay empty.
int Sprite_AddEmpty();
void Sprite_DropLast();
CSprite* Sprite_FillSlot(int index);
bool Sprite_Delete(int index);

// Run-time sprites (sprite_runtime.cpp). Names resolve in the save area, then beside the game;
// "http://" and "https://" names download, and the picture arrives with asynchronous event 60.
int Sprite_Add(const char* name, int frames, bool precise, bool transparent, bool smooth, bool preload,
               int xOrigin, int yOrigin);
bool Sprite_Replace(int index, const char* name, int frames, bool precise, bool transparent, bool smooth,
                    bool preload, int xOrigin, int yOrigin);
int Sprite_Duplicate(int index);
bool Sprite_Assign(int destination, int source);
