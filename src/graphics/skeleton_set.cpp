// Skeleton sets: loading from a sprite record or a file pair, the runtime's hooks, drawing and lists.
#include "graphics/skeleton_sprite.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/ds_list.h"
#include "data/ds_map.h"
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/maths.h"
#include "foundation/memory.h"
#include "foundation/stored_text.h"
#include "graphics/sprite.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/image_decode.h"
#include "render/texture_table.h"
#include "script/value.h"

namespace {

// Loading state shared with the page-texture hook while a sprite record's set loads.
struct Loading {
    // A non-null png tells SkeletonHook_CreatePageTexture to take the page from the record instead
    // of from a file. It points into the caller's block and is not owned, so it is valid only
    // during the LoadFromData call that set it.
    const uint8_t* png = nullptr;
    int length = 0;
    int pageWidth = 0, pageHeight = 0;
    SkeletonSet* set = nullptr;
} g_loading;

// Little-endian and read byte by byte, so the block needs no alignment: 01 02 00 00 gives 513. The
// top byte is widened first because shifting it as a signed int could overflow.
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A positive width or height overrides the decoded size on the page only; the texture itself is
// created at the decoded size. If decoding fails the page is left untouched.
void TextureFromPng(skel::AtlasPage* page, const uint8_t* bytes, int length, int width, int height) {
    int w = 0, h = 0;
    uint32_t* pixels = Image_DecodePNG(bytes, length, &w, &h);
    if (!pixels) return;
    page->width = width > 0 ? width : w;
    page->height = height > 0 ? height : h;
    page->rendererObject = GR_Texture_CreateFromData(w, h, pixels, w * h * 4);
    Image_FreePNG();
}

// A file from the save area, then beside the game; null when neither has it.
void* ReadMapped(const char* path, int* count) {
    // The save area wins when both places have the file. The caller frees the result with
    // MemoryManager::Free.
    if (LoadSave_SaveFileExists(path)) return LoadSave_ReadSaveFile(path, count);
    if (LoadSave_BundleFileExists(path)) return LoadSave_ReadBundleFile(path, count);
    return nullptr;
}

} // namespace

// Picks one of three routes: park the PNG until a device exists, decode the record's PNG now, or
// read the page image from path.
void SkeletonHook_CreatePageTexture(skel::AtlasPage* page, const char* path) {
    if (g_loading.png) {
        // Game data is read before the device exists: the page waits for Sprite_InitTextures.
        if (!GR_D3D_Device() && g_loading.set) {
            page->width = g_loading.pageWidth;
            page->height = g_loading.pageHeight;
            // This is a raw pointer into the set's atlas, so Free must drop it together with the
            // atlas. The PNG bytes are copied because the block is only borrowed while loading.
            g_loading.set->pendingPage = page;
            g_loading.set->pendingPng.assign(g_loading.png, g_loading.png + g_loading.length);
            return;
        }
        TextureFromPng(page, g_loading.png, g_loading.length, g_loading.pageWidth, g_loading.pageHeight);
        return;
    }
    // A page from a file has no stored size, so zeros are passed and the decoded size is used.
    int count = 0;
    void* bytes = ReadMapped(path, &count);
    if (!bytes) return;
    TextureFromPng(page, static_cast<const uint8_t*>(bytes), count, 0, 0);
    MemoryManager::Free(bytes);
}

bool SkeletonHook_ReadFile(const char* path, std::string* out) {
    int count = 0;
    if (void* bytes = ReadMapped(path, &count)) {
        // A count that is not positive yields an empty string, and the read still counts as a
        // success.
        out->assign(static_cast<const char*>(bytes), size_t(count > 0 ? count : 0));
        MemoryManager::Free(bytes);
        return true;
    }
    // Last resort, the path exactly as given. Binary mode keeps the bytes unchanged, and reading
    // in blocks avoids having to know the size beforehand.
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out->clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
    std::fclose(f);
    return true;
}

namespace {

// The integer part's low 8 bits, for a product of any size (an alpha from a script may be huge).
uint8_t Channel(float v) {
    // NaN and infinity have no integer part to take, so they become 0.
    if (!std::isfinite(v)) return 0;
    // The reduction happens in double before the cast, since casting an out-of-range float to an
    // integer is undefined. 300.7 becomes 300 and then 44; -1.5 becomes -1 and then 255.
    double low = std::fmod(std::trunc(double(v)), 256.0);
    return uint8_t(low < 0 ? low + 256 : low);
}

// ARGB from the skeleton's and slot's colours, the drawing colour (red in the low byte) and alpha.
uint32_t SkeletonVertexColour(const skel::Skeleton& sk, const skel::Slot& slot, uint32_t colour,
                              float alpha) {
    // Red and blue change places between input and result: colour 0x0000FF with a white skeleton
    // and slot and alpha 1 gives 0xFFFF0000.
    float cr = float(colour & 0xFF) / 255.0f, cg = float((colour >> 8) & 0xFF) / 255.0f,
          cb = float((colour >> 16) & 0xFF) / 255.0f;
    // Products wrap instead of saturating: with opaque skeleton and slot, an alpha of 2 gives 510,
    // which Channel turns into 254.
    uint32_t a = Channel(sk.a * slot.a * alpha * 255.0f);
    uint32_t r = Channel(sk.r * slot.r * cr * 255.0f);
    uint32_t g = Channel(sk.g * slot.g * cg * 255.0f);
    uint32_t b = Channel(sk.b * slot.b * cb * 255.0f);
    return a << 24 | r << 16 | g << 8 | b;
}

// A negative rendererObject counts as no texture. DrawSkeleton passes the resulting null on and
// still submits the vertices.
TextureNode* PageTexture(const skel::AtlasRegion* region) {
    if (!region || !region->page || region->page->rendererObject < 0) return nullptr;
    return GR_Texture_Get(int(region->page->rendererObject));
}

} // namespace

// Goes from dependents to what they rest on: attachments in the data refer to atlas regions, and
// the reader was built over the atlas. Sprite instances hold a plain pointer to this data, so they
// must not use it afterwards.
void SkeletonSet::Free() {
    data.reset();
    reader.reset();
    atlas.reset();
    pendingPage = nullptr;
    pendingPng.clear();
}

// Does work only for a set whose page was parked by the hook. The page's stored size goes back in
// as the override, and the parked bytes are dropped even when decoding fails, so a second call
// does nothing.
void SkeletonSet::InitTextures() {
    if (!pendingPage || pendingPng.empty()) return;
    TextureFromPng(pendingPage, pendingPng.data(), int(pendingPng.size()), pendingPage->width,
                   pendingPage->height);
    pendingPage = nullptr;
    pendingPng.clear();
}

// The block holds five 32-bit words (JSON length, atlas length, PNG length, page width, page
// height), then the three parts in that order. Any early return leaves the set without data, and
// IsValid is then false.
void SkeletonSet::LoadFromData(const uint8_t* block, uint32_t length) {
    Free();
    if (!block || length < 20) return;
    uint32_t j = Read32(block), a = Read32(block + 4), t = Read32(block + 8);
    // The sum is made in 64 bits because three large lengths could wrap in 32 and pass the test.
    // The subtraction cannot wrap, as the line above ensures at least 20 bytes.
    if (uint64_t(j) + a + t > length - 20) return;
    // Each text goes into its own terminated copy: the stored lengths carry no terminator.
    std::string json(reinterpret_cast<const char*>(block + 20), j);
    std::string atlasText(reinterpret_cast<const char*>(block + 20 + j), a);
    // Restoring works in place on the copies, so the caller's block stays as it was.
    stored_text::Restore(reinterpret_cast<uint8_t*>(json.data()), json.size());
    stored_text::Restore(reinterpret_cast<uint8_t*>(atlasText.data()), atlasText.size());
    // Must be set before the atlas is parsed, since the page hook reads it. With a JSON length of
    // 100 and an atlas length of 50 the PNG starts at byte 170.
    g_loading = {block + 20 + j + a, int(t), int(Read32(block + 12)), int(Read32(block + 16)), this};
    atlas.reset(skel::AtlasFromText(atlasText.c_str(), int(atlasText.size()), ""));
    // Reset at once, or a later atlas loaded from files would be given this PNG.
    g_loading = {};
    if (!atlas) return;
    reader = std::make_unique<skel::JsonReader>(atlas.get());
    data.reset(reader->ReadData(json.c_str()));
    LogSkipped();
}

void SkeletonSet::LogSkipped() const {
    // Needs a reader, so the loaders call this only after creating one, whether or not the data
    // could be read.
    for (const std::string& line : reader->skipped) g_MainConsole->Output("%s\n", line.c_str());
}

void SkeletonSet::LoadFromFiles(const char* path) {
    Free();
    if (!path) return;
    std::string p(path), dir, name;
    size_t sep = p.find_last_of("/\\");
    size_t start = sep == std::string::npos ? 0 : sep + 1;
    size_t dot = p.find_last_of('.');
    // A dot counts as an extension only after the last separator: "v1.2/hero" keeps the name
    // "hero" and the directory "v1.2/".
    size_t end = dot != std::string::npos && dot >= start ? dot : p.size();
    dir = p.substr(0, start); // "" without a separator
    name = p.substr(start, end - start);
    // With no PNG set, the hook reads the page image from its path.
    g_loading = {};
    std::string why;
    atlas.reset(skel::AtlasFromFile((dir + name + ".atlas").c_str(), &why));
    if (!atlas) return;
    if (!atlas->regions.empty()) {
        const skel::AtlasRegion& r = *atlas->regions[0];
        g_MainConsole->Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
    }
    const skel::AtlasPage& page = *atlas->pages[0];
    g_MainConsole->Output("First page name: %s, size: %d, %d\n", page.name.c_str(), page.width, page.height);
    reader = std::make_unique<skel::JsonReader>(atlas.get());
    data.reset(reader->ReadFile((dir + name + ".json").c_str()));
    LogSkipped();
    if (data)
        g_MainConsole->Output("Default skin name: %s\n", data->defaultSkin ? data->defaultSkin->name.c_str() : "");
    else
        g_MainConsole->Output("Error: %s\n", reader->error.c_str());
}

// The skeleton must already be posed. Slots are emitted in draw order, so later ones land on top.
void SkeletonSet::DrawSkeleton(const skel::Skeleton& sk, uint32_t colour, float alpha) {
    // Shared by all meshes of the call, so its storage is reused from slot to slot.
    std::vector<float> world;
    // Additive slots switch the blend mode around their own vertices; the game's mode comes back after.
    const uint32_t source = g_DrawSettings.blendSource, dest = g_DrawSettings.blendDest;
    bool additive = false;
    for (const skel::Slot* slot : sk.drawOrder) {
        const skel::Attachment* a = slot->attachment;
        // Tested before the blend switch, so slots with nothing to draw cause no change of mode.
        if (!a || a->kind == skel::AttachmentKind::BoundingBox) continue;
        if (slot->data->additive != additive) {
            additive = slot->data->additive;
            if (additive)
                GR_Draw_SetBlendMode(1);
            else
                GR_Draw_SetBlendModeExt(source, dest);
        }
        uint32_t c = SkeletonVertexColour(sk, *slot, colour, alpha);
        float z = g_DrawState.depth;
        if (a->kind == skel::AttachmentKind::Region) {
            float v[8];
            skel::ComputeWorldVertices(*a, sk, *slot, v);
            auto* out = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, PageTexture(a->region), 24, 6));
            // The four corners become two triangles, 1-2-3 and 3-0-1, which share the edge between
            // corners 1 and 3.
            static const int order[6] = {1, 2, 3, 3, 0, 1};
            for (int i = 0; i < 6; ++i) {
                int k = order[i];
                out[i] = Vertex24{v[k * 2], v[k * 2 + 1], z, c, a->regionUVs[k * 2], a->regionUVs[k * 2 + 1]};
            }
        } else if (a->kind == skel::AttachmentKind::Mesh || a->kind == skel::AttachmentKind::SkinnedMesh) {
            if (a->triangles.empty()) continue;
            world.resize(size_t(a->vertexCount()) * 2);
            skel::ComputeWorldVertices(*a, sk, *slot, world.data());
            int n = int(a->triangles.size());
            auto* out = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, PageTexture(a->region), 24, n));
            for (int i = 0; i < n; ++i) {
                // The triangle list is expanded into plain vertices: index 5 reads elements 10 and
                // 11 of both the positions and the UVs.
                size_t k = a->triangles[size_t(i)];
                out[i] = Vertex24{world[k * 2], world[k * 2 + 1], z, c, a->uvs[k * 2], a->uvs[k * 2 + 1]};
            }
        }
    }
    // Needed only when the last slot drawn was additive; otherwise the loop has already put the
    // mode back.
    if (additive) GR_Draw_SetBlendModeExt(source, dest);
}

void SkeletonSet::DrawBounds(const skel::Bounds& b) {
    GR_Draw_Line(b.minX, b.minY, b.minX, b.maxY);
    GR_Draw_Line(b.minX, b.maxY, b.maxX, b.maxY);
    GR_Draw_Line(b.maxX, b.maxY, b.maxX, b.minY);
    GR_Draw_Line(b.maxX, b.minY, b.minX, b.minY);
    for (const std::vector<float>& p : b.polygons) {
        size_t n = p.size() / 2;
        for (size_t k = 0; k < n; ++k) {
            // The last point joins the first: with 4 points, k = 3 gives next = 0. An empty
            // polygon draws nothing.
            size_t next = (k + 1) % n;
            GR_Draw_Line(p[k * 2], p[k * 2 + 1], p[next * 2], p[next * 2 + 1]);
        }
    }
}

namespace {
// A temporary state for the sprite forms: the named (or first) animation and skin, in setup pose.
std::unique_ptr<CSkeletonInstance> TemporaryState(skel::SkeletonData* data, const char* animation,
                                                  const char* skin) {
    auto state = std::make_unique<CSkeletonInstance>(data);
    // An unknown or null name leaves the animation that the constructor chose.
    if (animation && data->FindAnimation(animation)) state->SetAnimation(animation);
    state->SetSkin(skin);
    if (state->skeleton) state->skeleton->SetSlotsToSetupPose();
    return state;
}
} // namespace

void SkeletonSet::Draw(int frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                       float alpha) {
    // The drawing instance poses only when this is its own sprite's set.
    const SkeletonRunHooks& run = Skeleton_RunHooks();
    CInstance* inst = nullptr;
    // Null when no hook is installed or the drawing instance does not use this set; a throwaway
    // state then draws the default animation and skin.
    CSkeletonInstance* state = run.drawingState ? run.drawingState(this, &inst) : nullptr;
    if (!state) {
        DrawAnimation(nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    state->Pose(frame, x, y, xscale, yscale, angle, inst);
    if (run.posed) run.posed(inst); // the box follows the pose
    if (!state->skeleton) return;
    DrawSkeleton(*state->skeleton, colour, alpha);
    if (state->drawBounds) DrawBounds(*state->bounds);
}

void SkeletonSet::DrawAnimation(const char* animation, const char* skin, int frame, float x, float y,
                                float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    if (!data) return;
    auto state = TemporaryState(data.get(), animation, skin);
    if (!state->skeleton) return;
    state->Pose(frame, x, y, xscale, yscale, angle, nullptr);
    DrawSkeleton(*state->skeleton, colour, alpha);
}

void SkeletonSet::DrawAnimationTime(const char* animation, const char* skin, float time, float x, float y,
                                    float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    if (!data) return;
    auto state = TemporaryState(data.get(), animation, skin);
    if (!state->skeleton) return;
    int frame = 0;
    // Without an animation of positive length the pose stays at frame 0, which also avoids
    // dividing by zero.
    if (state->current && state->current->duration > 0) {
        float d = state->current->duration;
        // A duration from the file and a time from the script may be of any size.
        int n = ClampToInt(float(Skeleton_RoomSpeed()) * d + 0.5f);
        // The time becomes a fraction of the loop, then a rounded frame: at room speed 30, a
        // duration of 2 and a time of 0.5 give n = 60 and frame 15.
        frame = ClampToInt(float(n) * (time / d) + 0.5f);
    }
    state->Pose(frame, x, y, xscale, yscale, angle, nullptr);
    DrawSkeleton(*state->skeleton, colour, alpha);
}

void SkeletonSet::DrawCollision(const char* animation, int frame, float x, float y, float xscale, float yscale,
                                float angle) {
    if (!data) return;
    auto state = TemporaryState(data.get(), animation, nullptr);
    if (!state->skeleton) return;
    state->Pose(frame, x, y, xscale, yscale, angle, nullptr);
    // Pose comes first because the bounds drawn here belong to the posed state; the skeleton's own
    // picture is not drawn.
    DrawBounds(*state->bounds);
}

void SkeletonSet::ListAnimations(CDS_List* list) const {
    if (!list || !data) return;
    // Names are appended in the data's order; whatever the list already holds stays.
    for (auto& a : data->animations) {
        VMValue v = MakeString(a->name.c_str());
        list->Add(&v);
        FreeValue(&v);
    }
}

void SkeletonSet::ListSkins(CDS_List* list) const {
    if (!list || !data) return;
    for (auto& s : data->skins) {
        VMValue v = MakeString(s->name.c_str());
        list->Add(&v);
        FreeValue(&v);
    }
}

void SkeletonSet::SlotData(CDS_List* list) const {
    if (!list || !data) return;
    for (auto& s : data->slots) {
        const char* attachment = s->attachmentName.empty() ? "(none)" : s->attachmentName.c_str();
        // A new map is made for each slot and nothing here destroys it, so whoever takes the list
        // also has to dispose of the maps.
        int map = CreateDsMap({{"name", 0, s->name.c_str()},
                               {"bone", 0, s->bone ? s->bone->name.c_str() : ""},
                               {"attachment", 0, attachment}});
        // The list gets the map's index as a real, which unlike the strings above needs no
        // FreeValue.
        VMValue v = MakeReal(map);
        list->Add(&v);
    }
}
