// The vector side of CSprite: its block from a sprite record or a ".nbs" file, the fields the block
// sets, and its collision masks from the block's run-length data.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "graphics/sprite.h"
#include "graphics/vector_sprite.h"

namespace {

// Bounds come from the file: toward zero, held inside the integers (0 for what is not a number).
int32_t Truncate(float f) {
    if (!(f == f)) return 0;
    // 2147483520 is the largest float below 2 to the 31st; the cast has no defined result for
    // anything higher.
    if (f >= 2147483520.0f) return 2147483520;
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(f);
}

} // namespace

// The sprite owns its block. Deleting null does nothing, so this may run on a sprite that has no
// block or run twice.
void CSprite::FreeVectorData() {
    delete vector;
    vector = nullptr;
}

bool CSprite::LoadVectorData(const uint8_t* block, uint64_t size, int xo, int yo, std::string* why) {
    const char* text = nullptr;
    VectorData* v = VectorData_Read(block, size, &text);
    if (!v) {
        if (why) *why = std::string("vector data: ") + (text ? text : "unreadable");
        return false;
    }
    // The new block is read before the old one goes, so a failed read leaves the sprite with the
    // block and fields it had.
    FreeVectorData();
    vector = v;
    type = kSpriteVector;
    const int m = static_cast<int>(v->maskRuns.size());
    // With masks, the size is that of the mask grid. Size and precise must be set before
    // BuildVectorMasks, which takes its cell count from width and height and builds nothing unless
    // precise is true.
    if (m > 0) {
        width = v->maskWidth;
        height = v->maskHeight;
        if (!vectorFromData) precise = true;
        BuildVectorMasks();
    } else {
        width = Truncate(v->bounds[1]);
        height = Truncate(v->bounds[3]);
        if (!vectorFromData) precise = false;
    }
    if (!vectorFromData) {
        bboxMode = 0;
        preload = true;
    }
    // With vectorFromData set and precise false, the box and origin keep the values they had, and
    // xo and yo are ignored.
    if (!vectorFromData || precise) {
        bboxLeft = Truncate(v->bounds[0]);
        bboxRight = Truncate(v->bounds[1]);
        bboxTop = Truncate(v->bounds[2]);
        bboxBottom = Truncate(v->bounds[3]);
        xOrigin = xo;
        yOrigin = yo;
    }
    frameCount = static_cast<int32_t>(v->frames.size());
    transparent = true;
    // The radius reaches from the origin to the farthest box corner: a box from 0,0 to 30,40 with
    // its origin at 0,0 gives sqrt(900 + 1600) = 50.
    float best = 0;
    for (int32_t cx : {bboxLeft, bboxRight})
        for (int32_t cy : {bboxTop, bboxBottom}) {
            float dx = float(cx) - float(xOrigin), dy = float(cy) - float(yOrigin);
            best = std::max(best, std::sqrt(dx * dx + dy * dy));
        }
    boundRadius = Truncate(best);
    return true;
}

bool CSprite::LoadVectorFile(const char* path, int xo, int yo) {
    int count = 0;
    void* bytes = LoadSave_SaveFileExists(path)     ? LoadSave_ReadSaveFile(path, &count)
                  : LoadSave_BundleFileExists(path) ? LoadSave_ReadBundleFile(path, &count)
                                                    : nullptr;
    if (!bytes) return false;
    std::string why;
    bool ok = count > 0 && LoadVectorData(static_cast<const uint8_t*>(bytes), uint64_t(count), xo, yo, &why);
    if (!ok) g_MainConsole->Output("Failed to read vector sprite %s: %s\n", path, why.c_str());
    MemoryManager::Free(bytes);
    return ok;
}

void CSprite::BuildVectorMasks() {
    if (!vector) return;
    // Old masks go even when no new ones follow, so a sprite that is not precise ends with none.
    FreeMasks();
    const int count = static_cast<int>(vector->maskRuns.size());
    if (!precise || count <= 0) return;
    // A negative width or height counts as 0; each mask then still asks for one byte, though no
    // cell is expanded into it.
    const size_t cells = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    masks = static_cast<CollisionMask*>(QV_ALLOC(sizeof(CollisionMask) * size_t(count), true));
    maskCount = count;
    for (int i = 0; i < count; i++) {
        masks[i].size = static_cast<int32_t>(cells);
        masks[i].data = static_cast<uint8_t*>(QV_ALLOC(cells ? cells : 1, true));
        const std::vector<uint8_t>& runs = vector->maskRuns[size_t(i)];
        VectorMask_Expand(runs.data(), runs.size(), masks[i].data, cells);
    }
    separateMasks = count > 1;
    masksBuilt = true;
}
