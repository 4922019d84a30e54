// Sprites made while the game runs: from image files, downloads, screen and surface pictures, and
// copies of other sprites. Their frames are own bitmaps with own textures and local page entries.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "data/ds_map.h"
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/maths.h"
#include "foundation/memory.h"
#include "graphics/image_download.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "render/bitmap.h"
#include "render/bitmap32.h"
#include "render/image_decode.h"
#include "render/readback.h"
#include "render/texture_table.h"
#include "script/error.h"

namespace {

// Room for at least one element is requested even for a count of 0. Arrays from here must be
// released with MemoryManager::Free, not delete[]. The count is 64-bit so that the sum of two
// 32-bit counts cannot overflow.
template <typename T> T* NewSpriteArray(int64_t count) {
    return static_cast<T*>(QV_ALLOC(static_cast<size_t>(count > 0 ? count : 1) * sizeof(T), true));
}

// Ignores case and wants something before the tail: "a.JSON" ends with ".json", while ".json"
// alone does not.
bool EndsWith(const char* name, const char* tail) {
    size_t n = std::strlen(name), t = std::strlen(tail);
    return n > t && strncasecmp(name + n - t, tail, t) == 0;
}

bool SpriteFileThere(const char* name) {
    return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name);
}

// Clears the sprite but keeps the slot it names.
void Reset(CSprite* s) {
    const char* name = s->name;
    int32_t index = s->index;
    s->Clear();
    s->name = name;
    s->index = index;
}

// Appends bitmap frames (owned) to the sprite's list.
void AppendBitmaps(CSprite* s, CBitmap32* const* extra, int count) {
    // The sprite takes over the bitmaps, but the extra array itself stays the caller's. With 3
    // frames held and 2 added, the new ones land in slots 3 and 4. frameCount is not touched, so
    // callers keep it in step themselves.
    auto** grown = NewSpriteArray<CBitmap32*>(int64_t(s->bitmapCount) + count);
    for (int i = 0; i < s->bitmapCount; i++) grown[i] = s->bitmaps[i];
    for (int i = 0; i < count; i++) grown[s->bitmapCount + i] = extra[i];
    // Frees only the old pointer array; the bitmaps it pointed to now belong to the grown one.
    MemoryManager::Free(s->bitmaps);
    s->bitmaps = grown;
    s->bitmapCount += count;
}

// Run after the bitmap list changes. Textures come first because the local entries lie over them,
// and the box is computed before the masks are rebuilt.
void Rebuild(CSprite* s) {
    s->InitTexture();
    s->InitLocalTPE();
    s->ComputeBoundingBox();
    s->RebuildMasks();
}

// --- downloads -------------------------------------------------------------------------------------

struct SpriteDownload {
    // Carries the arguments of the request until the bytes arrive. The sprite is held by index,
    // not by pointer, because it may be deleted while the download runs.
    int32_t index, frames, xOrigin, yOrigin;
    uint32_t flags; // bit 0 precise, 1 transparent, 2 smooth, 3 preload
};

// Packs the switches into one word: precise and transparent together give 3.
uint32_t DownloadFlags(bool precise, bool transparent, bool smooth, bool preload) {
    return (precise ? 1u : 0u) | (transparent ? 2u : 0u) | (smooth ? 4u : 0u) | (preload ? 8u : 0u);
}

// Called when a download ends. The result map is built before the picture is touched, so the
// script gets its event even when the sprite is gone or the bytes do not decode.
int SpriteDownloaded(const ImageDownload& d, void* record, int* asyncLoad) {
    auto* r = static_cast<SpriteDownload*>(record);
    // Games rely on "status" 0 whenever bytes arrived, whatever the HTTP status or the decoding.
    int status = d.count >= 1 ? 0 : -1;
    *asyncLoad = CreateDsMap({
        {"filename", 0, d.url},
        {"id", static_cast<double>(r->index), nullptr},
        {"http_status", static_cast<double>(d.httpStatus), nullptr},
        {"status", static_cast<double>(status), nullptr},
    });
    // Null when the sprite was deleted in the meantime; the picture is then dropped. Otherwise it
    // goes to whatever sprite holds the index now.
    CSprite* s = Sprite_Get(r->index);
    if (d.httpStatus == 200 && d.count >= 1 && s) {
        // The picture's own alpha is kept exactly when transparent is off; with it on, the picture
        // is read as opaque and the bottom-left colour is removed.
        bool transparent = (r->flags & 2) != 0;
        if (!s->LoadFromMemory(d.bytes, d.count, r->frames, (r->flags & 1) != 0, transparent, (r->flags & 4) != 0,
                               r->xOrigin, r->yOrigin, !transparent))
            g_MainConsole->Output("Failed to decode data in Sprite_Add %s\n", d.url);
    }
    return kImageLoadedEvent;
}

// Must match the new in StartSpriteDownload, since the download sees the record only as a void
// pointer.
void FreeSpriteDownload(void* record) { delete static_cast<SpriteDownload*>(record); }

bool StartSpriteDownload(const char* url, int index, int frames, bool precise, bool transparent, bool smooth,
                         bool preload, int xo, int yo) {
    auto* record = new SpriteDownload{index, frames, xo, yo, DownloadFlags(precise, transparent, smooth, preload)};
    // Once started, the download holds the record and releases it through FreeSpriteDownload. On
    // failure it is deleted here, which relies on ImageDownload_Start leaving it alone when it
    // returns false.
    if (ImageDownload_Start(url, SpriteDownloaded, FreeSpriteDownload, record)) return true;
    delete record;
    g_MainConsole->Output("Sprite download could not start: %s\n", url);
    return false;
}

} // namespace

// --- loading ---------------------------------------------------------------------------------------

bool CSprite::LoadFromPixels(const uint32_t* pixels, int w, int h, int frames, bool precise_, bool transparent_,
                             bool smooth_, int xo, int yo, bool keepAlpha) {
    // Resetting comes before the input check, so a refused picture leaves an empty sprite that
    // still has its name and index.
    Reset(this);
    transparent = transparent_;
    smooth = smooth_;
    if (!pixels || w < 1 || h < 1) {
        g_MainConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    // Below one frame counts as one, and no frame is narrower than a pixel: the frame list never
    // outgrows the picture.
    int n = std::clamp(frames, 1, w);
    frameCount = n;
    // Whole pixels only: a strip 100 wide in 3 frames gives 33 each, and the last column is not
    // used.
    width = w / n;
    height = h;
    // The rows are tightly packed at four bytes a pixel, hence the pitch of w * 4.
    BitmapRows rows{7, w, h, reinterpret_cast<const uint8_t*>(pixels), w * 4};
    // With keepAlpha neither colour removal nor smoothing is asked for, although the sprite's
    // fields still record what the caller passed.
    CBitmap32* strip = keepAlpha ? CBitmap32::CreateFromBitmap(rows, false, false)
                                 : CBitmap32::CreateFromAnyBitmap(rows, transparent, smooth);
    bitmaps = NewSpriteArray<CBitmap32*>(n);
    // Frames lie side by side from the left, so with a width of 33 they start at 0, 33 and 66.
    // Each must hold its own pixels, because the strip is deleted right after the loop.
    for (int i = 0; i < n; i++) bitmaps[i] = CBitmap32::CreateFromPart(strip, i * width, 0, width, height);
    bitmapCount = n;
    delete strip;
    xOrigin = xo;
    yOrigin = yo;
    bboxMode = 0;
    preload = true;
    precise = precise_;
    // Comes last because the box and masks are worked out from the frames and settings stored
    // above.
    Rebuild(this);
    return true;
}

bool CSprite::LoadFromMemory(const uint8_t* bytes, int64_t count, int frames, bool precise_, bool transparent_,
                             bool smooth_, int xo, int yo, bool keepAlpha) {
    // Too few bytes cannot be told apart by kind, and the decoders take an int size, so larger
    // counts are refused before the cast.
    if (!bytes || count < 4 || count > INT32_MAX) return false;
    int size = static_cast<int>(count), w = 0, h = 0;
    uint32_t* pixels = nullptr;
    ImageKind kind = Image_Sniff(bytes, size);
    if (kind == ImageKind::JPEG) pixels = Image_DecodeJPEG(bytes, size, &w, &h);
    if (kind == ImageKind::GIF) pixels = Image_DecodeGIF(bytes, size, &w, &h);
    if (kind == ImageKind::PNG) pixels = Image_DecodePNG(bytes, size, &w, &h);
    // Reached with null both for an unknown kind and for a failed decode. The sprite has not been
    // reset yet, so it keeps its old frames.
    if (!pixels) return false;
    bool ok = LoadFromPixels(pixels, w, h, frames, precise_, transparent_, smooth_, xo, yo, keepAlpha);
    // The two kinds of buffer are released differently: Image_FreePNG takes no pointer, while the
    // JPEG and GIF pixels are freed as tracked memory. Either way it must wait until
    // LoadFromPixels has built the frames.
    if (kind == ImageKind::PNG)
        Image_FreePNG();
    else
        MemoryManager::Free(pixels);
    return ok;
}

bool CSprite::LoadFromFile(const char* path, int frames, bool precise_, bool transparent_, bool smooth_, int xo,
                           int yo, bool keepAlpha) {
    int count = 0;
    void* bytes = LoadSave_SaveFileExists(path)     ? LoadSave_ReadSaveFile(path, &count)
                  : LoadSave_BundleFileExists(path) ? LoadSave_ReadBundleFile(path, &count)
                                                    : nullptr;
    if (!bytes) return false;
    // Local files are taken as PNG whatever they hold.
    const auto* b = static_cast<const uint8_t*>(bytes);
    // A local JPEG or GIF fails here, although LoadFromMemory could decode it, and the sprite is
    // left unchanged.
    bool ok = count >= 4 && Image_Sniff(b, count) == ImageKind::PNG &&
              LoadFromMemory(b, count, frames, precise_, transparent_, smooth_, xo, yo, keepAlpha);
    MemoryManager::Free(bytes);
    return ok;
}

void CSprite::CreateFromBitmap(TBitmap* bitmap, bool precise_, bool transparent_, bool smooth_, bool preload_,
                               int xo, int yo, bool keepAlpha) {
    // Makes a sprite of one frame. The bitmap must not be null; it is only read here and stays the
    // caller's.
    Reset(this);
    frameCount = 1;
    width = bitmap->GetWidth();
    height = bitmap->GetHeight();
    precise = precise_;
    transparent = transparent_;
    smooth = smooth_;
    preload = preload_;
    bboxMode = 0;
    xOrigin = xo;
    yOrigin = yo;
    BitmapRows rows = bitmap->Rows();
    CBitmap32* frame = keepAlpha ? CBitmap32::CreateFromBitmap(rows, transparent, smooth)
                                 : CBitmap32::CreateFromAnyBitmap(rows, transparent, smooth);
    AppendBitmaps(this, &frame, 1);
    g_MainConsole->Output("Init Texture\n");
    // The same four steps in the same order as Rebuild, written out so that a console line can
    // precede each one.
    InitTexture();
    g_MainConsole->Output("Init local TPE\n");
    InitLocalTPE();
    g_MainConsole->Output("Compute Bounding Box\n");
    ComputeBoundingBox();
    g_MainConsole->Output("Create Mask\n");
    RebuildMasks();
}

bool CSprite::AddFrameFromBitmap(TBitmap* bitmap, bool transparent_, bool smooth_, bool keepAlpha) {
    // Earlier frames on the game data's pages have no pixels of their own: read them back first, as a
    // duplicate does, so that textures and masks cover every frame.
    if (dataEntries && !DetachFromPages()) return false;
    // The first picture of an empty sprite sets the size for all later ones.
    if (frameCount == 0) {
        width = bitmap->GetWidth();
        height = bitmap->GetHeight();
    }
    BitmapRows rows = bitmap->Rows();
    CBitmap32* frame = keepAlpha ? CBitmap32::CreateFromBitmap(rows, transparent_, smooth_)
                                 : CBitmap32::CreateFromAnyBitmap(rows, transparent_, smooth_);
    // All frames share one size, so a 40 by 40 picture added to a 32 by 32 sprite is resized to 32
    // by 32.
    frame->Resize(width, height);
    AppendBitmaps(this, &frame, 1);
    // Correct because each frame is an own bitmap by now: frames on the data pages were read back
    // above.
    frameCount = bitmapCount;
    Rebuild(this);
    return true;
}

// --- copies ----------------------------------------------------------------------------------------

void CSprite::CopyFrom(const CSprite& source) {
    // Copying a sprite onto itself must stop here, since Reset would wipe the source before it is
    // read. A vector or skeleton source leaves this sprite untouched.
    if (&source == this || source.type != kSpriteBitmap) return;
    Reset(this);
    width = source.width;
    height = source.height;
    bboxLeft = source.bboxLeft;
    bboxTop = source.bboxTop;
    bboxRight = source.bboxRight;
    bboxBottom = source.bboxBottom;
    transparent = source.transparent;
    smooth = source.smooth;
    preload = source.preload;
    bboxMode = source.bboxMode;
    precise = source.precise;
    xOrigin = source.xOrigin;
    yOrigin = source.yOrigin;
    frameCount = source.frameCount;
    boundRadius = source.boundRadius;
    // Only the file offsets are copied, not pixels, so both sprites look up the same page entries
    // when drawn.
    if (source.dataEntries) {
        dataEntryCount = source.dataEntryCount;
        dataEntries = NewSpriteArray<uint32_t>(dataEntryCount);
        std::memcpy(dataEntries, source.dataEntries, sizeof(uint32_t) * size_t(dataEntryCount));
    }
    if (source.bitmapCount > 0) {
        // Every bitmap is duplicated because each sprite deletes its own. Null entries are kept so
        // that frame numbers still match the source.
        bitmaps = NewSpriteArray<CBitmap32*>(source.bitmapCount);
        for (int i = 0; i < source.bitmapCount; i++)
            bitmaps[i] = source.bitmaps[i] ? new CBitmap32(*source.bitmaps[i]) : nullptr;
        bitmapCount = source.bitmapCount;
    }
    // Not Rebuild: computing the bounding box again could replace the one just copied from the
    // source.
    InitTexture();
    InitLocalTPE();
    RebuildMasks();
}

bool CSprite::BitmapsFromEntries() {
    if (type != kSpriteBitmap) return false;
    // New bitmaps are gathered here first. If a later frame cannot be read, those already made are
    // deleted and the sprite keeps its present bitmaps.
    std::vector<CBitmap32*> made;
    for (int f = 0; f < frameCount; f++) {
        int w = 0, h = 0;
        uint32_t* full = GR_TPage_ReadImage(FrameEntry(f), &w, &h);
        if (!full) {
            for (CBitmap32* b : made) delete b;
            return false;
        }
        made.push_back(CBitmap32::CreateFromPixels(full, w, h));
    }
    // Reached only when every frame was read, so the old bitmaps can go.
    for (int i = 0; i < bitmapCount; i++) delete bitmaps[i];
    MemoryManager::Free(bitmaps);
    // Both must be cleared before AppendBitmaps, which would otherwise carry over the deleted
    // bitmaps and free the old array a second time.
    bitmaps = nullptr;
    bitmapCount = 0;
    AppendBitmaps(this, made.data(), static_cast<int>(made.size()));
    return true;
}

bool CSprite::DetachFromPages() {
    // The pixels must be read while dataEntries still exists, as the frames are found through it.
    if (!BitmapsFromEntries()) return false;
    MemoryManager::Free(dataEntries);
    dataEntries = nullptr;
    dataEntryCount = 0;
    // The sprite now draws from its own bitmaps, so they need textures and local entries. Masks
    // are left to the caller: AddFrameFromBitmap rebuilds them afterwards, and CopyFrom has
    // already done so for a duplicate.
    InitTexture();
    InitLocalTPE();
    return true;
}

void CSprite::Merge(const CSprite& source) {
    if (frameCount == 0 && bitmapCount == 0) {
        width = source.width;
        height = source.height;
    }
    // Merging works on own bitmaps only, so a destination still on the data pages is refused with
    // a script error and nothing is added.
    if (bitmapCount == 0 || dataEntries) {
        ReportRuntimeError("sprite_merge() requires the destination sprite to have been duplicated", false);
        return;
    }
    if (source.bitmapCount == 0 || source.dataEntries) {
        ReportRuntimeError("sprite_merge() requires the source sprite to have been duplicated", false);
        return;
    }
    // All copies are made before the list grows, so the source may be this same sprite: 4 frames
    // merged with themselves become 8.
    std::vector<CBitmap32*> copies;
    for (int i = 0; i < source.bitmapCount; i++) {
        // Empty source frames are skipped, not added as gaps, so fewer frames than
        // source.bitmapCount may be appended.
        if (!source.bitmaps[i]) continue;
        auto* b = new CBitmap32(*source.bitmaps[i]);
        b->Resize(width, height);
        copies.push_back(b);
    }
    AppendBitmaps(this, copies.data(), static_cast<int>(copies.size()));
    frameCount = bitmapCount;
    Rebuild(this);
}

void CSprite::SetAlphaFromSprite(const CSprite& source) {
    // Also keeps the modulo below from dividing by zero.
    if (source.frameCount <= 0) return;
    if (dataEntries) {
        ReportRuntimeError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated",
                           false);
        return;
    }
    if (source.dataEntries) {
        ReportRuntimeError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated",
                           false);
        return;
    }
    for (int i = 0; i < bitmapCount; i++) {
        // Source frames repeat when there are fewer of them: 5 frames here with 2 in the source
        // take 0, 1, 0, 1, 0.
        int from = i % source.frameCount;
        if (bitmaps[i] && from < source.bitmapCount && source.bitmaps[from])
            bitmaps[i]->SetAlphaFromBitmap(*source.bitmaps[from]);
    }
    // Only the textures and their entries are renewed; the bounding box and collision masks stay
    // as they were before the alpha changed.
    InitTexture();
    InitLocalTPE();
}

// Nothing is cleared first, so callers hand in a slot that was just added or filled. The set and
// its data must not be null; the callers here pass only sets that report themselves valid.
void CSprite::AdoptSkeleton(SkeletonSet* set, int xo, int yo) {
    type = kSpriteSkeleton;
    skeletonSet = set;
    // The largest int, so taking a frame number modulo the count leaves ordinary non-negative
    // numbers as they are.
    frameCount = kSkeletonFrameCount;
    xOrigin = xo;
    yOrigin = yo;
    // The size is the skeleton's own, as the editor stored it: any number the file holds, brought
    // into the int range first.
    width = std::max(1, ClampToInt(set->data->width));
    height = std::max(1, ClampToInt(set->data->height));
    // The box edges are inclusive, so a width of 64 gives a right edge of 63. The minimum size of
    // 1 keeps them from going negative.
    bboxRight = width - 1;
    bboxBottom = height - 1;
    boundRadius = BoundingRadius(width, height, xo, yo);
}

// --- the table -------------------------------------------------------------------------------------

// The skeleton set of a ".json" file and its atlas beside it; null when it does not read.
static SkeletonSet* LoadSkeletonFiles(const char* name) {
    // The caller owns the set returned. LoadFromFiles gives no result that is used here, so
    // IsValid decides whether the files read.
    auto* set = new SkeletonSet;
    set->LoadFromFiles(name);
    if (set->IsValid()) return set;
    delete set;
    return nullptr;
}

int Sprite_Add(const char* name, int frames, bool precise, bool transparent, bool smooth, bool preload,
               int xo, int yo) {
    if (!name) return -1;
    if (ImageDownload_IsAddress(name)) {
        // The slot is taken before the download starts because the record needs its index. The
        // script gets that index at once and holds an empty sprite until the picture arrives.
        int index = Sprite_AddEmpty();
        if (StartSpriteDownload(name, index, frames, precise, transparent, smooth, preload, xo, yo))
            return index;
        // The slot just added is still the last one, so dropping the last undoes the add.
        Sprite_DropLast();
        return -1;
    }
    if (EndsWith(name, ".json")) {
        // Loaded before a slot is taken, so a bad file leaves nothing to undo.
        SkeletonSet* set = LoadSkeletonFiles(name);
        if (!set) return -1;
        int index = Sprite_AddEmpty();
        Sprite_Get(index)->AdoptSkeleton(set, xo, yo);
        return index;
    }
    // Checked before adding a slot, so a missing file never changes the table.
    if (!SpriteFileThere(name)) return -1;
    int index = Sprite_AddEmpty();
    if (EndsWith(name, ".nbs")) {
        if (!Sprite_Get(index)->LoadVectorFile(name, xo, yo)) {
            Sprite_DropLast();
            return -1;
        }
        return index;
    }
    // As with downloads, the file's own alpha is kept only when transparent is off.
    if (!Sprite_Get(index)->LoadFromFile(name, frames, precise, transparent, smooth, xo, yo, !transparent)) {
        Sprite_DropLast();
        return -1;
    }
    return index;
}

bool Sprite_Replace(int index, const char* name, int frames, bool precise, bool transparent, bool smooth,
                    bool preload, int xo, int yo) {
    // Only the range is checked, so a slot whose sprite was deleted can be given a new one.
    if (index < 0 || index >= Sprite_Count() || !name) return false;
    if (ImageDownload_IsAddress(name)) {
        // Filled before the download starts, so that SpriteDownloaded finds a sprite at this
        // index; without one it would drop the picture.
        Sprite_FillSlot(index);
        StartSpriteDownload(name, index, frames, precise, transparent, smooth, preload, xo, yo);
        return false; // the picture arrives later
    }
    if (EndsWith(name, ".json")) {
        SkeletonSet* set = LoadSkeletonFiles(name);
        if (!set) return false;
        // The slot is touched only after the set has loaded, so a skeleton that does not read
        // leaves the old sprite in place.
        Sprite_FillSlot(index)->AdoptSkeleton(set, xo, yo);
        return true;
    }
    // Replacing takes pictures and skeletons only: a vector file fails and the sprite stays as it was.
    if (EndsWith(name, ".nbs") || !SpriteFileThere(name)) return false;
    return Sprite_FillSlot(index)->LoadFromFile(name, frames, precise, transparent, smooth, xo, yo, !transparent);
}

int Sprite_Duplicate(int index) {
    CSprite* source = Sprite_Get(index);
    if (!source) return -1;
    int copy = Sprite_AddEmpty();
    CSprite* s = Sprite_Get(copy);
    // Looked up again by index after Sprite_AddEmpty, so nothing depends on the earlier pointer
    // surviving the growth of the table.
    s->CopyFrom(*Sprite_Get(index));
    // Gives the duplicate own bitmaps, which Merge and SetAlphaFromSprite demand. If the pages
    // cannot be read, the copy keeps drawing from the shared entries and its index is still
    // returned.
    if (s->bitmapCount == 0 && s->dataEntries) s->DetachFromPages();
    return copy;
}

bool Sprite_Assign(int destination, int source) {
    CSprite* src = Sprite_Get(source);
    // The source must exist, but the destination only has to be within the table, so a deleted
    // slot can be assigned to.
    if (!src || destination < 0 || destination >= Sprite_Count()) return false;
    Sprite_FillSlot(destination)->CopyFrom(*src);
    return true;
}
