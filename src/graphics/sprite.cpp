/*
 * Keeps the table of sprites: fills it from the game data, grows or empties it at run time, and
 * answers questions about frames, textures and collisions by index. Loading only reads records;
 * Sprite_InitTextures later creates textures and then local page entries, in that order because
 * the entries copy texture ids. A bitmap frame comes either from a page entry in the game file or
 * from a bitmap the sprite holds, and the frame lookups branch on this. Sprites and names sit in
 * two parallel lists, and functions that change them also invalidate the name index.
 */
#include "graphics/sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/console.h"
#include "foundation/game_data_view.h"
#include "foundation/maths.h"
#include "foundation/memory.h"
#include "foundation/name_index.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite_facts.h"
#include "render/bitmap.h"
#include "render/bitmap32.h"
#include "render/texture_table.h"

namespace {

// Names to indices, in place of a walk over the table.
NameIndex& g_spriteNameIndex = *new NameIndex;

// Both lists keep the same length and are indexed by sprite number. A null slot is a missing or
// deleted sprite, kept so that the other numbers do not shift.
std::vector<CSprite*> g_sprites;
std::vector<char*> g_spriteNames; // tracked strings, null for an empty slot

// The fixed part of a bitmap record, ending with the frame count at offset 56; the frame table
// follows directly at 60.
constexpr uint32_t kSpriteRecordSize = 60;

// A count of zero still allocates one element, so a sprite loaded with no frames has a non-null
// dataEntries and counts as file-backed. No constructors run, so T must be a plain type.
template <typename T> T* NewArray(int64_t count) {
    return static_cast<T*>(QV_ALLOC(static_cast<size_t>(count > 0 ? count : 1) * sizeof(T), true));
}

} // namespace

// --- record ----------------------------------------------------------------------------------------

CSprite::CSprite() { Clear(); }

CSprite::~CSprite() { Clear(); }

// Page entries found through the game file are not touched; only those built by InitLocalTPE are
// owned here.
void CSprite::FreeLocalEntries() {
    if (!entries) return;
    for (int i = 0; i < localEntryCount; i++) {
        if (!entries[i]) continue;
        // The handle must be forgotten while the entry still exists, or it would go on referring
        // to freed memory.
        GR_TPage_ForgetHandle(entries[i]);
        MemoryManager::Free(entries[i]);
    }
    MemoryManager::Free(entries);
    entries = nullptr;
    localEntries = false;
    localEntryCount = 0;
}

// Releases what the sprite owns and restores the defaults. It serves as constructor, destructor,
// start of a load and clean-up after a failed one, so a new owning member has to be released and
// reset here too.
void CSprite::Clear() {
    FreeLocalEntries();
    for (int i = 0; i < bitmapCount; i++) delete bitmaps[i];
    MemoryManager::Free(bitmaps);
    bitmaps = nullptr;
    bitmapCount = 0;
    for (int i = 0; i < textureCount; i++)
        if (textures[i] >= 0) GR_Texture_Free(textures[i]);
    MemoryManager::Free(textures);
    textures = nullptr;
    textureCount = 0;
    MemoryManager::Free(dataEntries);
    dataEntries = nullptr;
    dataEntryCount = 0;
    frameCount = 0;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    width = height = 1;
    transparent = true;
    smooth = false;
    preload = true;
    bboxMode = 0;
    precise = true;
    xOrigin = yOrigin = 0;
    FreeMasks();
    FreeVectorData();
    vectorFromData = false;
    // Dropped without freeing, because the string belongs to the table's list of names.
    name = nullptr;
    index = 0;
    type = kSpriteBitmap;
    delete skeletonSet;
    skeletonSet = nullptr;
}

// The distance from the origin to the farthest corner, rounded up. A 32 by 32 sprite with origin
// 16,16 gives sqrt(512), about 22.6, so 23; with origin 0,0 it gives 46.
int32_t CSprite::BoundingRadius(int w, int h, int xo, int yo) {
    // Origins from the file or sprite_set_offset may be any int: the squares are summed as doubles
    // (two of 2^62 pass int64) and the radius saturates.
    const double dxs[2] = {double(xo), double(w) - xo}, dys[2] = {double(yo), double(h) - yo};
    int32_t best = 0;
    for (double dx : dxs)
        for (double dy : dys) {
            float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
            best = std::max(best, static_cast<int32_t>(ClampToInt(std::ceil(d))));
        }
    return best;
}

// Reads one record, whose position is given relative to the file. On failure the sprite is back in
// its cleared state, why holds the reason and the result is false.
bool CSprite::LoadFromChunk(const ChunkView& chunk, uint32_t record, std::string* why) {
    Clear();
    GameDataView file = g_GameImage.View();
    // The record lies inside the chunk: offsets relative to the chunk's payload.
    GameDataView c{chunk.payload, chunk.length};
    auto fail = [&](const char* text) {
        Clear();
        *why = text;
        return false;
    };
    // The first comparison has to come before the subtraction, which would wrap for a record in
    // front of the chunk.
    if (record < chunk.offset || !c.Has(record - chunk.offset, kSpriteRecordSize))
        return fail("record outside the chunk");
    const uint32_t r = record - chunk.offset;
    width = c.I32(r + 4);
    height = c.I32(r + 8);
    // The file stores the box as left, right, bottom, top.
    bboxLeft = c.I32(r + 12);
    bboxRight = c.I32(r + 16);
    bboxBottom = c.I32(r + 20);
    bboxTop = c.I32(r + 24);
    transparent = c.U32(r + 28) != 0;
    smooth = c.U32(r + 32) != 0;
    preload = c.U32(r + 36) != 0;
    bboxMode = c.I32(r + 40);
    precise = c.U32(r + 44) != 0;
    xOrigin = c.I32(r + 48);
    yOrigin = c.I32(r + 52);
    int32_t frames = c.I32(r + 56);
    // Later size sums convert width and height to unsigned types, where a negative value would
    // turn huge.
    if (width < 0 || height < 0) return fail("negative size");

    // A frame count of -1 marks a sprite that is not a bitmap: its type word is at offset 64 and
    // its data starts at 72.
    if (frames == -1) {
        if (!c.Has(r + 64, 4)) return fail("type word outside the chunk");
        int32_t kind = c.I32(r + 64);
        if (kind != kSpriteVector && kind != kSpriteSkeleton) return fail("unknown sprite type");
        type = kind;
        entries = nullptr;
        frameCount = 0;
        if (kind == kSpriteSkeleton) {
            // The set stays with its sprite even when a step of its loading failed.
            const uint32_t block = r + 72;
            skeletonSet = new SkeletonSet;
            // The block's own length is not known here, so the rest of the chunk is passed as the
            // limit and LoadFromData checks its parts against it.
            if (c.Has(block, 20)) skeletonSet->LoadFromData(chunk.payload + block, uint32_t(chunk.length - block));
            frameCount = kSkeletonFrameCount;
        }
        boundRadius = BoundingRadius(width, height, xOrigin, yOrigin);
        if (kind == kSpriteVector) {
            // The block runs from offset 72 of the record; the chunk's end bounds it.
            vectorFromData = true;
            // A zero-length check that the start lies within the chunk; without it the length
            // passed below could wrap.
            if (!c.Has(r + 72, 0)) return fail("vector data outside the chunk");
            std::string text;
            if (!LoadVectorData(chunk.payload + r + 72, chunk.length - (r + 72), xOrigin, yOrigin, &text)) {
                Clear();
                *why = text;
                return false;
            }
        }
        return true;
    }
    if (frames < 0) return fail("negative frame count");
    // Covers the frame table and the mask count behind it, multiplied in 64 bits so that a large
    // frame count cannot wrap.
    if (!c.Has(r + kSpriteRecordSize, uint64_t(frames) * 4 + 4))
        return fail("frame table runs past the chunk");
    dataEntries = NewArray<uint32_t>(frames);
    dataEntryCount = frames;
    for (int32_t i = 0; i < frames; i++) {
        uint32_t at = c.U32(r + kSpriteRecordSize + 4 * uint32_t(i));
        // Frame entries are offsets into the whole file, hence the check against file and not c.
        // Zero is allowed and means a frame without a picture, for which FrameEntry returns null.
        if (at != 0 && !file.Has(at, kTexturePageEntrySize)) return fail("frame entry outside the file");
        dataEntries[i] = at;
    }
    frameCount = frames;
    const uint32_t maskAt = r + kSpriteRecordSize + 4 * uint32_t(frames);
    int32_t count = c.I32(maskAt);
    // One mask for all frames or one per frame; more would never be used.
    if (count < 0 || count > std::max(frames, 1)) return fail("bad mask count");
    // Each mask row is padded to whole bytes: a width of 10 takes 2 bytes, so a 10 by 3 mask takes
    // 6.
    const uint64_t rowBytes = (uint64_t(width) + 7) / 8;
    const uint64_t packed = rowBytes * uint64_t(height);
    // Dividing first limits count before it is multiplied, so the product cannot overflow. The
    // test for zero avoids dividing by the size of an empty sprite.
    if ((packed && uint64_t(count) > chunk.length / packed) || !c.Has(maskAt + 4, packed * uint64_t(count)))
        return fail("masks run past the chunk");
    if (count > 0) {
        // True when each frame has its own mask, which includes a one-frame sprite with one mask.
        separateMasks = count == frames;
        masks = NewArray<CollisionMask>(count);
        maskCount = count;
        masksBuilt = true;
        const uint8_t* src = chunk.payload + maskAt + 4;
        const size_t cells = size_t(width) * size_t(height);
        for (int32_t m = 0; m < count; m++) {
            CollisionMask& mask = masks[m];
            mask.size = static_cast<int32_t>(cells);
            mask.data = static_cast<uint8_t*>(QV_ALLOC(cells ? cells : 1, true));
            for (int32_t y = 0; y < height; y++) {
                const uint8_t* row = src + rowBytes * uint64_t(y);
                uint8_t* out = mask.data + size_t(y) * size_t(width);
                // Unpacks one bit per pixel into one byte per pixel, highest bit first: x = 10
                // reads byte 1 and shifts it right by 5.
                for (int32_t x = 0; x < width; x++) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
            }
            src += packed;
        }
    }
    boundRadius = BoundingRadius(width, height, xOrigin, yOrigin);
    return true;
}

// --- textures --------------------------------------------------------------------------------------

void CSprite::FreeTextures() {
    for (int i = 0; i < textureCount; i++)
        if (textures[i] >= 0) {
            GR_Texture_Free(textures[i]);
            // Marked as gone so that a later call, or Clear, does not free the same id twice.
            textures[i] = -1;
        }
}

void CSprite::InitTexture() {
    FreeTextures();
    // File-backed sprites draw from texture pages and the other types have no frame bitmaps, so
    // neither gets textures of its own.
    if (dataEntries || type != kSpriteBitmap) return;
    MemoryManager::Free(textures);
    textureCount = frameCount;
    textures = NewArray<int32_t>(frameCount);
    for (int i = 0; i < frameCount; i++) {
        const CBitmap32* b = i < bitmapCount ? bitmaps[i] : nullptr;
        // The array has an element for each frame; -1 stands for a frame without a bitmap or
        // texture.
        textures[i] = b ? GR_Texture_CreateFromBitmap(b) : -1;
        if (preload && textures[i] >= 0) GR_Texture_Preload(textures[i]);
    }
}

// Gives a sprite with its own bitmaps the same kind of page entry that file-backed sprites have.
// Call it after InitTexture and again whenever the textures are remade, because each entry stores
// a copy of the texture id.
void CSprite::InitLocalTPE() {
    if (dataEntries || type != kSpriteBitmap) return;
    FreeLocalEntries();
    entries = NewArray<TPageEntry*>(bitmapCount);
    for (int i = 0; i < bitmapCount; i++) {
        auto* e = static_cast<TPageEntry*>(QV_ALLOC(sizeof(TPageEntry), true));
        int16_t w = bitmaps[i] ? static_cast<int16_t>(bitmaps[i]->width) : 0;
        int16_t h = bitmaps[i] ? static_cast<int16_t>(bitmaps[i]->height) : 0;
        *e = TPageEntry{
            0, 0, w, h, 0, 0, w, h, w, h, static_cast<int16_t>(i < textureCount ? textures[i] : -1)};
        entries[i] = e;
    }
    // From here on FrameEntry answers from the local entries and no longer looks at dataEntries.
    localEntries = true;
    localEntryCount = bitmapCount;
}

int CSprite::WrapFrame(int frame) const {
    if (frameCount <= 0) return -1;
    int f = frame % frameCount;
    // The remainder keeps the sign of frame, so negatives are moved up: with 4 frames, -1 becomes
    // 3 and 9 becomes 1.
    return f < 0 ? f + frameCount : f;
}

// Expects a frame that is already wrapped or range-checked; WrapFrame's -1 for a sprite without
// frames simply gives null.
TPageEntry* CSprite::FrameEntry(int f) const {
    if (f < 0) return nullptr;
    if (localEntries) return f < localEntryCount ? entries[f] : nullptr;
    if (f < dataEntryCount && dataEntries[f]) return GR_TPage_FromOffset(dataEntries[f]);
    return nullptr;
}

int64_t CSprite::GetTexture(int frame) const {
    if (type != kSpriteBitmap) return -1;
    int f = WrapFrame(frame);
    if (f < 0) return -1;
    // Two kinds of id leave this function: a page entry's handle for file-backed sprites, and a
    // texture index for the others. -1 means there is none.
    if (dataEntries) {
        TPageEntry* e = FrameEntry(f);
        return e ? GR_TPage_Handle(e) : -1;
    }
    return f < textureCount ? textures[f] : -1;
}

// The result is a new allocation that the caller must free, even for a frame out of range. Unlike
// GetTexture, this does not wrap the frame.
BitmapBounds* CSprite::GetFrameRect(int frame) const {
    auto* r = static_cast<BitmapBounds*>(QV_ALLOC(sizeof(BitmapBounds), true));
    if (frame < 0 || frame >= frameCount) return r;
    if (TPageEntry* e = FrameEntry(frame)) {
        *r = BitmapBounds{e->xOffset, e->yOffset, e->xOffset + e->w, e->yOffset + e->h};
    } else if (frame < bitmapCount && bitmaps[frame]) {
        // Used only for a frame without a page entry. The bounds come back as an allocation of
        // their own, freed here after copying.
        BitmapBounds* b = bitmaps[frame]->GetOpaqueBounds();
        if (b) *r = *b;
        MemoryManager::Free(b);
    }
    return r;
}

// Works only from bitmaps the sprite holds, so a frame that exists just as a page entry gives
// null. The caller owns the returned bitmap.
TBitmap* CSprite::GetFrameBitmap(int frame) const {
    if (type != kSpriteBitmap || frame < 0 || frame >= frameCount || frame >= bitmapCount ||
        !bitmaps[frame] || !bitmaps[frame]->pixels)
        return nullptr;
    const CBitmap32* b = bitmaps[frame];
    BitmapLoader* loader = BitmapLoader_CreateFromPixels(b->pixels, b->width, b->height);
    TBitmap* copy = loader->GetBitmap(0);
    delete loader;
    return copy;
}

// --- table -----------------------------------------------------------------------------------------

void Sprite_Clear() {
    g_spriteNameIndex.Invalidate();
    for (CSprite* s : g_sprites) delete s;
    for (char* n : g_spriteNames) MemoryManager::Free(n);
    g_sprites.clear();
    g_spriteNames.clear();
}

// The chunk starts with a count, followed by that many file offsets of records. Loading is all or
// nothing: one damaged sprite empties the whole table.
bool Sprite_Load(const ChunkView& chunk) {
    g_spriteNameIndex.Invalidate();
    Sprite_Clear();
    GameDataView c{chunk.payload, chunk.length};
    GameDataView file = g_GameImage.View();
    // The count is read only once its four bytes are known to exist, and is multiplied in 64 bits
    // so that a huge value cannot wrap.
    if (!c.Has(0, 4) || !c.Has(4, uint64_t(c.U32(0)) * 4)) {
        g_MainConsole->Output("Sprite table runs past the end of its chunk\n");
        return false;
    }
    uint32_t n = c.U32(0);
    g_sprites.assign(n, nullptr);
    g_spriteNames.assign(n, nullptr);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t at = c.U32(4 + 4 * i);
        // A zero offset leaves a null slot, so the sprites after it keep their numbers.
        if (at == 0) continue;
        auto* s = new CSprite;
        std::string why;
        const char* text = nullptr;
        // The record's first word is the file offset of its name. If the record itself lies
        // outside the file this check is skipped and LoadFromChunk rejects it.
        if (file.Has(at, 4) && !file.StringAt(file.U32(at), &text)) why = "name outside the file";
        if (!why.empty() || !s->LoadFromChunk(chunk, at, &why)) {
            g_MainConsole->Output("Sprite %u is damaged: %s\n", i, why.c_str());
            // The sprite is not in the table yet, so Sprite_Clear would not delete it.
            delete s;
            Sprite_Clear();
            return false;
        }
        g_spriteNames[i] = QV_STRDUP(text ? text : "");
        s->index = static_cast<int32_t>(i);
        s->name = g_spriteNames[i];
        g_sprites[i] = s;
    }
    return true;
}

int Sprite_Count() { return static_cast<int>(g_sprites.size()); }

// Null for an index out of range as well as for an empty slot, so callers need just one test.
CSprite* Sprite_Get(int index) {
    return index >= 0 && index < Sprite_Count() ? g_sprites[static_cast<size_t>(index)] : nullptr;
}

bool Sprite_Exists(int index) { return Sprite_Get(index) != nullptr; }

const char* Sprite_GetName(int index) {
    return Sprite_Exists(index) ? g_spriteNames[size_t(index)] : "<undefined>";
}

int Sprite_Find(const char* name) {
    // Empty slots report a null name to the index, so a deleted sprite has no name to be found by.
    return g_spriteNameIndex.Lookup(name, static_cast<int>(g_sprites.size()), [](int i) -> const char* {
        return g_sprites[size_t(i)] ? g_spriteNames[size_t(i)] : nullptr;
    });
}

void Sprite_InitTextures() {
    for (CSprite* s : g_sprites)
        if (s && s->type == kSpriteBitmap) {
            s->InitTexture();
            // Has to follow InitTexture, whose texture ids it copies.
            s->InitLocalTPE();
        } else if (s && s->skeletonSet) {
            // Uploads a skeleton page whose PNG was read before the device existed.
            s->skeletonSet->InitTextures();
        }
}

void Sprite_FreeAll() {
    g_spriteNameIndex.Invalidate();
    for (char* n : g_spriteNames) MemoryManager::Free(n);
    g_spriteNames.clear();
    // Textures of all sprites go before any sprite is deleted; the ids are then -1, so the
    // destructors skip them.
    for (CSprite* s : g_sprites)
        if (s) s->FreeTextures();
    for (CSprite* s : g_sprites) delete s;
    g_sprites.clear();
    g_sprites.shrink_to_fit();
    g_spriteNames.shrink_to_fit();
}

void Sprite_Shutdown() {}

// --- run-time growth -------------------------------------------------------------------------------

int Sprite_AddEmpty() {
    g_spriteNameIndex.Invalidate();
    int index = Sprite_Count();
    // Both lists must grow before Sprite_FillSlot, which rejects an index beyond the count. Growth
    // moves only the pointers, so the name pointers held by other sprites stay valid.
    g_sprites.push_back(nullptr);
    g_spriteNames.push_back(nullptr);
    Sprite_FillSlot(index);
    return index;
}

// Takes back the newest slot, for example one from Sprite_AddEmpty, so the next sprite added gets
// the same number.
void Sprite_DropLast() {
    g_spriteNameIndex.Invalidate();
    if (g_sprites.empty()) return;
    delete g_sprites.back();
    MemoryManager::Free(g_spriteNames.back());
    g_sprites.pop_back();
    g_spriteNames.pop_back();
}

// Makes sure the slot has a sprite and a name, and keeps those already there. An unnamed slot 12
// becomes "__newsprite12". Returns null for an index outside the table, which it does not extend.
CSprite* Sprite_FillSlot(int index) {
    if (index < 0 || index >= Sprite_Count()) return nullptr;
    g_spriteNameIndex.Invalidate();
    if (!g_spriteNames[size_t(index)])
        g_spriteNames[size_t(index)] = QV_STRDUP(("__newsprite" + std::to_string(index)).c_str());
    if (!g_sprites[size_t(index)]) g_sprites[size_t(index)] = new CSprite;
    CSprite* s = g_sprites[size_t(index)];
    s->index = index;
    s->name = g_spriteNames[size_t(index)];
    return s;
}

bool Sprite_Delete(int index) {
    if (!Sprite_Exists(index)) return false;
    g_spriteNameIndex.Invalidate();
    delete g_sprites[size_t(index)];
    // The slot stays in the list as null, so other indices hold and Sprite_FillSlot can use it
    // again.
    g_sprites[size_t(index)] = nullptr;
    MemoryManager::Free(g_spriteNames[size_t(index)]);
    g_spriteNames[size_t(index)] = nullptr;
    return true;
}

// --- what instances see ----------------------------------------------------------------------------

namespace {

// Copies the current values, so a caller sees later changes only by asking again; out is left as
// it was when the sprite does not exist.
bool Facts(int sprite, SpriteFacts* out) {
    const CSprite* s = Sprite_Get(sprite);
    if (!s) return false;
    out->frameCount = s->frameCount;
    out->width = s->width;
    out->height = s->height;
    out->bboxLeft = s->bboxLeft;
    out->bboxTop = s->bboxTop;
    out->bboxRight = s->bboxRight;
    out->bboxBottom = s->bboxBottom;
    out->originX = s->xOrigin;
    out->originY = s->yOrigin;
    out->precise = s->precise;
    out->kind = s->type;
    out->name = s->name ? s->name : "";
    return true;
}

// This and the tests below look the sprite up by number on each call, so a deleted sprite reports
// no collision.
bool Point(int sprite, const SpritePlacement& at, int px, int py) {
    const CSprite* s = Sprite_Get(sprite);
    return s && s->CollisionPoint(at.frame, at.bbox, at.x, at.y, at.xscale, at.yscale, at.angle, px, py);
}

bool Rectangle(int sprite, const SpritePlacement& at, int x1, int y1, int x2, int y2) {
    const CSprite* s = Sprite_Get(sprite);
    return s && s->CollisionRectangle(at.frame, at.bbox, at.x, at.y, at.xscale, at.yscale, at.angle, x1, y1,
                                      x2, y2);
}

bool Ellipse(int sprite, const SpritePlacement& at, int x1, int y1, int x2, int y2) {
    const CSprite* s = Sprite_Get(sprite);
    return s &&
           s->CollisionEllipse(at.frame, at.bbox, at.x, at.y, at.xscale, at.yscale, at.angle, x1, y1, x2, y2);
}

bool Line(int sprite, const SpritePlacement& at, int x1, int y1, int x2, int y2) {
    const CSprite* s = Sprite_Get(sprite);
    return s &&
           s->CollisionLine(at.frame, at.bbox, at.x, at.y, at.xscale, at.yscale, at.angle, x1, y1, x2, y2);
}

// Both sprites must exist. The first one runs the test, with its own placement before the other's.
bool Pair(int sprite, const SpritePlacement& at, int other, const SpritePlacement& oat) {
    const CSprite* s = Sprite_Get(sprite);
    const CSprite* o = Sprite_Get(other);
    return s && o &&
           s->CollisionSprite(at.frame, at.bbox, at.x, at.y, at.xscale, at.yscale, at.angle, o, oat.frame,
                              oat.bbox, oat.x, oat.y, oat.xscale, oat.yscale, oat.angle);
}

} // namespace

// Hands these functions over as callbacks, through which instances can query sprites by number
// without using CSprite.
void Sprite_InstallFacts() {
    SpriteFactsSource source;
    source.get = Facts;
    source.collisionPoint = Point;
    source.collisionRectangle = Rectangle;
    source.collisionEllipse = Ellipse;
    source.collisionLine = Line;
    source.collisionSprite = Pair;
    SpriteFacts_Set(source);
}
