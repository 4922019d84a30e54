// The per-instance skeleton state: setup, posing with its frame arithmetic, tracks, skins,
// attachments (also made from sprites), bones, and the collision tests at a pose.
#include "graphics/skeleton_sprite.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/console.h"
#include "foundation/maths.h"
#include "graphics/sprite.h"
#include "render/texture_table.h"
#include "script/value.h"

namespace {

constexpr float kDegRad = 3.1415927f / 180;
// Event numbers given to the otherEvent hook: the first once for a pose with an instance, the
// second once for each event key passed.
constexpr int kAnimationUpdate = 58, kAnimationEvent = 59;

// One set of hooks serves all skeleton instances. Either callback used here may be unset and is
// tested before the call.
SkeletonRunHooks g_run;

void RaiseEvent(CInstance* instance, int number) {
    if (g_run.otherEvent) g_run.otherEvent(instance, number);
}

} // namespace

// Replaces the whole set, so a hook left unset in the argument is switched off.
void Skeleton_SetRunHooks(const SkeletonRunHooks& hooks) { g_run = hooks; }
const SkeletonRunHooks& Skeleton_RunHooks() { return g_run; }

int Skeleton_RoomSpeed() {
    // Without a hook, or with a speed of 0 or less, 30 is used, so FrameCount always multiplies by
    // a positive speed.
    int speed = g_run.roomSpeed ? g_run.roomSpeed() : 0;
    return speed > 0 ? speed : 30;
}

// The data is not copied: several instances can work from the same one, as CopyFrom does.
CSkeletonInstance::CSkeletonInstance(skel::SkeletonData* d) : data(d) { Setup(); }

void CSkeletonInstance::Setup() {
    if (!data) return; // a set without skeleton data poses and draws nothing
    skeleton = std::make_unique<skel::Skeleton>(data);
    bounds = std::make_unique<skel::Bounds>();
    // Pose overwrites the root's scale with the instance's scale times this one, so the original
    // has to be kept before the first pose.
    if (skel::Bone* root = skeleton->root()) baseScaleX = root->scaleX, baseScaleY = root->scaleY;
    stateData = std::make_unique<skel::AnimationStateData>(data);
    // The state holds a pointer to stateData, so it is made after it, and CopyFrom drops it first.
    state = std::make_unique<skel::AnimationState>(stateData.get());
    if (!data->animations.empty()) SetOnTrack(data->animations[0].get(), 0);
    // Skin first, then the slots, the same order as in SetSkin and CopyFrom.
    if (data->defaultSkin) skeleton->SetSkin(data->defaultSkin);
    skeleton->SetSlotsToSetupPose();
}

void CSkeletonInstance::SetOnTrack(const skel::Animation* a, int track) {
    if (!a || !state || track < 0) return;
    state->SetAnimation(track, a, true);
    // Track 0 alone sets the timeline: its animation gives FrameCount, and the next pose measures
    // its advance from frame 0. Other tracks advance along with it.
    if (track == 0) {
        current = a;
        lastFrame = 0;
    }
}

int CSkeletonInstance::FrameCount() const {
    if (!current) return 0;
    // Rounded to the nearest frame: 1.25 seconds at speed 30 is 37.5, plus 0.5 gives 38. A very
    // short animation can give 0, which Pose tests before dividing.
    return ClampToInt(float(Skeleton_RoomSpeed()) * current->duration + 0.5f); // a duration of any size
}

// Advances the animation from lastFrame to the given frame, places the skeleton, raises the events
// if there is an instance, then recomputes bones and bounds. The collision tests and CopyFrom pass
// no instance, so they never run event code.
void CSkeletonInstance::Pose(int frame, float x, float y, float xscale, float yscale, float angle,
                             CInstance* instance) {
    if (!skeleton) return;
    skel::SetYDown(true);
    skel::Bone* root = skeleton->root();
    // The root gets the magnitudes and the signs go to the flips below: an xscale of -2 over a
    // base of 1 becomes scale 2 with flipX set.
    float sx = std::fabs(xscale * baseScaleX), sy = std::fabs(baseScaleY * yscale);
    bool same = frame == lastFrame && skeleton->x == x && skeleton->y == y &&
                (!root || (root->scaleX == sx && root->scaleY == sy && root->rotation == angle));
    // A repeated call without an instance ends here, which keeps a run of collision tests cheap.
    // With an instance the update event still has to be raised, and its handler may change bones,
    // so the transforms are computed again.
    if (same && !instance) return;
    if (!same) {
        int n = FrameCount();
        if (current && n > 0) {
            int64_t a = frame % n, b = lastFrame % n; // a + n passes the int range for a long animation
            if (a < 0) a += n;
            if (b < 0) b += n;
            // The state is only ever moved forward. With 30 frames, going from 28 to 32 gives a =
            // 2 and b = 28, so a becomes 32 and the advance is 4 frames; going back from 10 to 5
            // advances 25.
            if (a < b) a += n;
            // Taken as a share of the duration and not from the room speed, so that n frames make
            // exactly one loop even though n was rounded.
            state->Update(float(a - b) / float(n) * current->duration);
            state->Apply(*skeleton);
        }
        lastFrame = frame;
        skeleton->x = x;
        skeleton->y = y;
        skeleton->flipX = xscale * baseScaleX < 0;
        skeleton->flipY = baseScaleY * yscale < 0;
        // Written after Apply, so the instance's scale and angle replace whatever the animation
        // gave the root.
        if (root) root->scaleX = sx, root->scaleY = sy, root->rotation = angle;
    }
    // Raised after the animation is applied and before the world transforms are computed, so bone
    // values a handler sets show in this very pose.
    if (instance) RaiseEvent(instance, kAnimationUpdate);
    // Event keys the animation passed raise the animation event, one run each; a pose without an
    // instance (collisions, the sprite forms) drops them.
    std::vector<const skel::Event*> passed;
    // The list is taken out of the state before any handler runs, since a handler that poses again
    // or changes the animation could alter it during the loop.
    passed.swap(state->events);
    if (instance)
        for (const skel::Event* e : passed) {
            // Lets the handler find out which event key it is running for; it is null again once
            // the loop is done.
            firing = e;
            RaiseEvent(instance, kAnimationEvent);
        }
    firing = nullptr;
    // The bounds are built from the world transforms, so they come last, after every change by the
    // animation and the handlers.
    skeleton->UpdateWorldTransform();
    bounds->Update(*skeleton, true);
}

void CSkeletonInstance::SetAnimation(const char* name) { SetAnimationOnTrack(name, 0); }

bool CSkeletonInstance::SetAnimationOnTrack(const char* name, int track) {
    // The result reports only whether the track number is in range. An unknown name still returns
    // true, and SetOnTrack then leaves the track as it was.
    if (track < 0 || track >= skel::kMaxTracks) return false;
    if (!data) return true;
    // A null name means the first animation in the data, the one Setup starts with.
    const skel::Animation* a = name ? data->FindAnimation(name)
                                    : (data->animations.empty() ? nullptr : data->animations[0].get());
    SetOnTrack(a, track);
    return true;
}

std::string CSkeletonInstance::GetAnimationName(int track) const {
    const skel::Animation* a = state ? state->AnimationOf(track) : nullptr;
    return a ? a->name : "";
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const {
    const skel::Animation* a = data && name ? data->FindAnimation(name) : nullptr;
    if (!a) {
        g_MainConsole->Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    // In seconds, since FrameCount multiplies it by the room speed.
    return a->duration;
}

void CSkeletonInstance::ClearTrack(int track) {
    if (state && track >= 0 && track < state->TrackCount()) state->ClearTrack(track);
}

void CSkeletonInstance::SetMix(const char* from, const char* to, float duration) {
    // Mixes are kept in stateData, which each instance owns, so they do not affect others that
    // share the skeleton data.
    if (stateData && from && to) stateData->SetMixByName(from, to, duration);
}

void CSkeletonInstance::SetSkin(const char* name) {
    if (!skeleton) return;
    // Null asks for the default skin; if the data has none, the current skin stays.
    if (!name) {
        if (data->defaultSkin) skeleton->SetSkin(data->defaultSkin);
    } else {
        skeleton->SetSkinByName(name);
    }
    // This resets the slots, so an attachment chosen through SetAttachment has to be set again
    // after a change of skin.
    skeleton->SetSlotsToSetupPose();
}

std::string CSkeletonInstance::GetSkinName() const {
    return skeleton && skeleton->skin ? skeleton->skin->name : "";
}

void CSkeletonInstance::SetAttachment(const char* slotName, const char* attachment) {
    if (!skeleton || !slotName) return;
    int index = skeleton->FindSlotIndex(slotName);
    if (index < 0) return;
    skel::Slot& slot = *skeleton->slots[size_t(index)];
    // Null empties the slot, while a name that is found nowhere leaves it unchanged.
    if (!attachment) {
        slot.attachment = nullptr;
        return;
    }
    // All skins are searched, not just the current one. They come before the sprite attachments,
    // so on equal names the one from the data wins, and among sprite attachments the oldest.
    for (auto& skin : data->skins)
        if (skel::Attachment* a = skin->Get(index, attachment)) {
            slot.attachment = a;
            return;
        }
    for (auto& a : spriteAttachments)
        if (a->name == attachment) {
            slot.attachment = a.get();
            return;
        }
}

std::string CSkeletonInstance::GetAttachmentName(const char* slotName) const {
    if (!skeleton || !slotName) return "";
    skel::Slot* slot = skeleton->FindSlot(slotName);
    return slot && slot->attachment ? slot->attachment->name : "";
}

void CSkeletonInstance::CreateAttachment(const char* name, CSprite* sprite, int frame, float x, float y,
                                         float xscale, float yscale, float rotation) {
    if (!skeleton || !sprite || !name) return;
    const char* spriteName = sprite->name ? sprite->name : "";
    // Only frames on the game's texture pages: a sprite made at run time draws from its own textures.
    int count = sprite->localEntries ? 0 : sprite->dataEntryCount;
    // Wraps the frame into range, negative ones too: with 4 frames, -1 gives 3.
    TPageEntry* entry = count > 0 ? sprite->FrameEntry(((frame % count) + count) % count) : nullptr;
    TextureEntry* texture = entry ? GR_Texture_Entry(entry->texture) : nullptr;
    if (!entry || !texture) {
        g_SecondConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    float tw = texture->texelWidth, th = texture->texelHeight;
    // A texel size is one over the page size, so 1/2048 gives back 2048; a size of 0 gives 0
    // instead of a division by zero. The same factor turns page pixels into texture coordinates
    // below: x = 512 becomes 0.25.
    int pageW = tw > 0 ? int(std::lround(1 / tw)) : 0, pageH = th > 0 ? int(std::lround(1 / th)) : 0;
    std::unique_ptr<skel::Atlas> atlas(skel::AtlasSingle(
        spriteName, entry->texture, pageW, pageH, name, entry->x * tw, entry->y * th, (entry->x + entry->w) * tw,
        (entry->y + entry->h) * th, sprite->width, sprite->height));
    auto a = std::make_unique<skel::Attachment>();
    a->kind = skel::AttachmentKind::Region;
    a->name = a->path = name;
    skel::AtlasRegion* region = atlas->regions[0].get();
    // The attachment points into the atlas, so the atlas has to be kept for as long as the
    // attachment is.
    a->region = region;
    a->SetUVs(region->u, region->v, region->u2, region->v2, false);
    a->x = x, a->y = y, a->scaleX = xscale, a->scaleY = yscale, a->rotation = rotation;
    // The size is the sprite's full one, while the texture coordinates span just the entry's
    // rectangle on the page.
    a->width = float(sprite->width), a->height = float(sprite->height);
    a->UpdateOffset();
    // Both lists grow together, so entry i of one belongs to entry i of the other; CopyFrom relies
    // on that pairing.
    spriteAttachments.push_back(std::move(a));
    spriteAtlases.push_back(std::move(atlas));
}

namespace {

// The callers test for null, so an unknown map id makes the bone functions return false.
CDS_Map* MapOf(int id) { return g_DsMapPool.Get(id); }

// Entries are added as the map's add does: a key already present keeps its value.
void PutReal(CDS_Map* map, const char* key, double value) { map->AddKeyValue(key, value, nullptr); }
void PutText(CDS_Map* map, const char* key, const char* text) { map->AddKeyValue(key, 0, text); }

bool ReadReal(CDS_Map* map, const char* key, float* out) {
    VMValue k = MakeString(key);
    DsMapEntry* e = map->FindValue(&k);
    // The temporary key is freed before the early return, so neither path leaks it; the entry
    // found belongs to the map.
    FreeValue(&k);
    // A missing key leaves the output untouched, so a map may hold just the values to be changed.
    if (!e) return false;
    *out = float(ValueAsReal(e->value));
    return true;
}

} // namespace

bool CSkeletonInstance::GetBoneData(const char* bone, int mapId) const {
    skel::BoneData* b = data && bone ? data->FindBone(bone) : nullptr;
    CDS_Map* map = MapOf(mapId);
    // Tested before any write, so a failed call leaves the map as it was.
    if (!b || !map) return false;
    PutReal(map, "length", b->length);
    PutReal(map, "x", b->x);
    PutReal(map, "y", b->y);
    PutReal(map, "angle", b->rotation);
    PutReal(map, "xscale", b->scaleX);
    PutReal(map, "yscale", b->scaleY);
    PutText(map, "parent", b->parent ? b->parent->name.c_str() : "");
    return true;
}

bool CSkeletonInstance::SetBoneData(const char* bone, int mapId) {
    // This changes the skeleton data itself, not the instance, so every instance sharing that data
    // is affected. The parent is not read back.
    skel::BoneData* b = data && bone ? data->FindBone(bone) : nullptr;
    CDS_Map* map = MapOf(mapId);
    if (!b || !map) return false;
    ReadReal(map, "length", &b->length);
    ReadReal(map, "x", &b->x);
    ReadReal(map, "y", &b->y);
    ReadReal(map, "angle", &b->rotation);
    ReadReal(map, "xscale", &b->scaleX);
    ReadReal(map, "yscale", &b->scaleY);
    return true;
}

bool CSkeletonInstance::GetBoneState(const char* bone, int mapId) const {
    skel::Bone* b = skeleton && bone ? skeleton->FindBone(bone) : nullptr;
    CDS_Map* map = MapOf(mapId);
    if (!b || !map) return false;
    PutReal(map, "x", b->x);
    PutReal(map, "y", b->y);
    PutReal(map, "angle", b->rotation);
    PutReal(map, "xscale", b->scaleX);
    PutReal(map, "yscale", b->scaleY);
    // Bone world positions are relative to the skeleton, so its own position is added to give room
    // coordinates.
    PutReal(map, "worldX", skeleton->x + b->worldX);
    PutReal(map, "worldY", skeleton->y + b->worldY);
    PutReal(map, "worldAngle", b->worldRotation);
    PutReal(map, "worldScaleX", b->worldScaleX);
    PutReal(map, "worldScaleY", b->worldScaleY);
    PutText(map, "parent", b->parent ? b->parent->data->name.c_str() : "");
    return true;
}

bool CSkeletonInstance::SetBoneState(const char* bone, int mapId) {
    skel::Bone* b = skeleton && bone ? skeleton->FindBone(bone) : nullptr;
    CDS_Map* map = MapOf(mapId);
    if (!b || !map) return false;
    // Only the local values are read; world entries in the map are ignored, because Pose derives
    // them from the local ones. Set from the update event, the values come after the animation and
    // take effect in the same pose.
    ReadReal(map, "x", &b->x);
    ReadReal(map, "y", &b->y);
    ReadReal(map, "angle", &b->rotation);
    ReadReal(map, "xscale", &b->scaleX);
    ReadReal(map, "yscale", &b->scaleY);
    return true;
}

void CSkeletonInstance::CopyFrom(const CSkeletonInstance& src) {
    // Torn down users first: attachments before the atlases they point into, the state before its
    // stateData. Setup then builds everything anew from the source's data.
    spriteAttachments.clear();
    spriteAtlases.clear();
    state.reset();
    stateData.reset();
    bounds.reset();
    skeleton.reset();
    current = nullptr;
    lastFrame = 0;
    data = src.data;
    Setup();
    if (!skeleton || !src.skeleton) return;
    // Every track's animation onto its own track.
    for (int t = 0; t < src.state->TrackCount(); ++t)
        if (const skel::Animation* a = src.state->AnimationOf(t)) SetOnTrack(data->FindAnimation(a->name), t);
    // Both instances now use the same data, so the skin pointer is valid for either.
    if (src.skeleton->skin) skeleton->SetSkin(src.skeleton->skin);
    skeleton->SetSlotsToSetupPose();
    // Sprite attachments are copied before the slots are filled, because SetAttachment below looks
    // them up by name in this instance's own list.
    for (size_t i = 0; i < src.spriteAttachments.size(); ++i) {
        const skel::Attachment& a = *src.spriteAttachments[i];
        const skel::Atlas& at = *src.spriteAtlases[i];
        const skel::AtlasPage& p = *at.pages[0];
        const skel::AtlasRegion& r = *at.regions[0];
        std::unique_ptr<skel::Atlas> copy(skel::AtlasSingle(p.name, p.rendererObject, p.width, p.height, r.name,
                                                            r.u, r.v, r.u2, r.v2, r.width, r.height));
        auto na = std::make_unique<skel::Attachment>(a);
        // The copied attachment still points into the source's atlas. It is moved to the copy, or
        // it would dangle once the source is gone.
        na->region = copy->regions[0].get();
        spriteAttachments.push_back(std::move(na));
        spriteAtlases.push_back(std::move(copy));
    }
    for (size_t i = 0; i < src.skeleton->slots.size() && i < skeleton->slots.size(); ++i) {
        const skel::Attachment* a = src.skeleton->slots[i]->attachment;
        // Passing the name and not the pointer makes the slot refer to this instance's copy of a
        // sprite attachment. An empty slot in the source is emptied here too.
        SetAttachment(data->slots[i]->name.c_str(), a ? a->name.c_str() : nullptr);
    }
    stateData->mixes.clear();
    for (auto& m : src.stateData->mixes) stateData->mixes[m.first] = m.second;
    drawBounds = src.drawBounds;
    const skel::Bone* root = src.skeleton->root();
    Pose(src.lastFrame, src.skeleton->x, src.skeleton->y, root ? root->scaleX : 1, root ? root->scaleY : 1,
         root ? root->rotation : 0, nullptr);
}

// ---- collisions ----

bool CSkeletonInstance::GetBoundingBox(const Placement& at, int box[4]) {
    if (!bounds || bounds->polygons.empty()) return false;
    Pose(at.frame, at.x, at.y, at.xscale, at.yscale, at.angle, nullptr);
    // Bounding-box vertices from the file, scaled by the instance, may lie anywhere: toward zero, one
    // short of the int range, as every instance's box, so that collision tests can take an edge + 1.
    auto edge = [](float v) { return std::clamp(ClampToInt(v + 0.5f), -(INT_MAX - 1), INT_MAX - 1); };
    // Left, top, right, bottom, the order CollidesWithSprite takes. Half is added before the cut,
    // so 10.4 gives 10 and 10.6 gives 11.
    box[0] = edge(bounds->minX);
    box[1] = edge(bounds->minY);
    box[2] = edge(bounds->maxX);
    box[3] = edge(bounds->maxY);
    return true;
}

bool CSkeletonInstance::CollisionPoint(const Placement& at, float px, float py) {
    // The bounds belong to the latest pose, whoever asked for it, so each test poses first. This
    // also moves lastFrame and the skeleton, which is why the tests are not const.
    Pose(at.frame, at.x, at.y, at.xscale, at.yscale, at.angle, nullptr);
    return bounds && bounds->ContainsPoint(px, py);
}

bool CSkeletonInstance::CollisionLine(const Placement& at, float x1, float y1, float x2, float y2) {
    Pose(at.frame, at.x, at.y, at.xscale, at.yscale, at.angle, nullptr);
    return bounds && bounds->IntersectsSegment(x1, y1, x2, y2);
}

bool CSkeletonInstance::CollisionRectangle(const Placement& at, float x1, float y1, float x2, float y2) {
    Pose(at.frame, at.x, at.y, at.xscale, at.yscale, at.angle, nullptr);
    if (!bounds) return false;
    // One diagonal, then the four sides in turn; the first hit ends the test.
    const float seg[5][4] = {{x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : seg)
        if (bounds->IntersectsSegment(s[0], s[1], s[2], s[3])) return true;
    return false;
}

bool CSkeletonInstance::CollisionEllipse(const Placement& at, int left, int top, int right, int bottom) {
    Pose(at.frame, at.x, at.y, at.xscale, at.yscale, at.angle, nullptr);
    if (!bounds || bounds->polygons.empty()) return false;
    // Quotients in floating point: a radius of 0 is no division trap.
    double cx = (int64_t(left) + right) / 2, cy = (int64_t(top) + bottom) / 2;
    // The halves are whole numbers: left 0 and right 9 give a centre of 4 and a radius of 4. Sums
    // and differences are taken in 64 bits, so extreme edges do not overflow.
    double rx = (int64_t(right) - left) / 2, ry = (int64_t(bottom) - top) / 2;
    const skel::Bounds& b = *bounds;
    float w = b.maxX - b.minX, h = b.maxY - b.minY;
    bool plain = at.xscale == 1 && at.yscale == 1 && std::fabs(at.angle) < 0.0001f;
    // The angle is negated to undo the instance's rotation, with y pointing down.
    float s = std::sin(-at.angle * kDegRad), c = std::cos(-at.angle * kDegRad);
    // The pixels of both boxes: the ellipse's bound the loops; 64 bits, since either edge may be the
    // int range's.
    int64_t i0 = ClampToInt(std::max(b.minX, float(left))), i1 = ClampToInt(std::min(b.maxX, float(right)));
    int64_t j0 = ClampToInt(std::max(b.minY, float(top))), j1 = ClampToInt(std::min(b.maxY, float(bottom)));
    for (int64_t i = i0; i <= i1; ++i)
        for (int64_t j = j0; j <= j1; ++j) {
            double dx = (i - cx) / rx, dy = (j - cy) / ry;
            // Written as a negated test so that NaN is skipped: a radius of 0 gives 0/0 at the
            // centre, and a plain "greater than 1" would let it through.
            if (!(dx * dx + dy * dy <= 1)) continue;
            float p, q;
            if (plain) {
                p = float(double(i) - std::trunc(b.minX - 0.5f));
                q = float(double(j) - std::trunc(b.minY - 0.5f));
            } else {
                p = std::floor((s * (j - at.y) + c * (i - at.x)) / at.xscale + (at.x - b.minX));
                q = std::floor((c * (j - at.y) - s * (i - at.x)) / at.yscale + (at.y - b.minY));
            }
            // The same negated form drops the infinite or NaN values that a scale of 0 produces,
            // before the costlier polygon test.
            if (!(p >= 0 && p < w && q >= 0 && q < h)) continue;
            if (b.ContainsPoint(float(i), float(j))) return true;
        }
    return false;
}

bool CSkeletonInstance::CollidesWith(const Placement& at, CSkeletonInstance& other, const Placement& otherAt) {
    Pose(at.frame, at.x, at.y, at.xscale, at.yscale, at.angle, nullptr);
    // The other skeleton is posed as well, and so changed, which is why it is not a const
    // reference.
    other.Pose(otherAt.frame, otherAt.x, otherAt.y, otherAt.xscale, otherAt.yscale, otherAt.angle, nullptr);
    if (!bounds || !other.bounds) return false;
    for (const std::vector<float>& p : other.bounds->polygons) {
        size_t n = p.size() / 2;
        for (size_t k = 0; k < n; ++k) {
            // Points are stored flat as x, y pairs, and the last one joins back to the first: with
            // 4 points, k = 3 gives next = 0.
            size_t next = (k + 1) % n;
            if (bounds->IntersectsSegment(p[k * 2], p[k * 2 + 1], p[next * 2], p[next * 2 + 1])) return true;
        }
    }
    return false;
}

bool CSkeletonInstance::CollidesWithSprite(const Placement& at, const CSprite* sprite, const int box[4],
                                           const Placement& o) {
    Pose(at.frame, at.x, at.y, at.xscale, at.yscale, at.angle, nullptr);
    if (!sprite || sprite->frameCount <= 0 || !bounds || bounds->polygons.empty()) return false;
    // A sprite without masks counts every pixel.
    const CollisionMask* mask = nullptr;
    if (sprite->masksBuilt && sprite->maskCount > 0) {
        // Wrapped like a frame number, so a sprite with a single mask uses it for every frame.
        int m = ((o.frame % sprite->maskCount) + sprite->maskCount) % sprite->maskCount;
        mask = &sprite->masks[m];
    }
    const skel::Bounds& b = *bounds;
    // The overlap of the two boxes. If they do not meet, the start lies past the end and the loops
    // do not run. The 64-bit counters can step past the largest int.
    int64_t l = std::max(ClampToInt(b.minX), box[0]), r = std::min(ClampToInt(b.maxX), box[2]);
    int64_t t = std::max(ClampToInt(b.minY), box[1]), btm = std::min(ClampToInt(b.maxY), box[3]);
    float s = std::sin(-o.angle * kDegRad), c = std::cos(-o.angle * kDegRad);
    for (int64_t i = l; i <= r; ++i)
        for (int64_t j = t; j <= btm; ++j) {
            float fi = float(i), fj = float(j);
            // Tested as numbers first: a scale of 0 makes them infinite. Toward zero, as before.
            float fx = (s * (fj - o.y) + c * (fi - o.x)) / o.xscale + float(sprite->xOrigin);
            // Undoes the placement to reach sprite pixels: subtract the position, turn back,
            // divide by the scale, add the origin. Unrotated at x = 100 with scale 2 and origin 8,
            // room pixel 110 becomes column 13.
            float fy = (c * (fj - o.y) - s * (fi - o.x)) / o.yscale + float(sprite->yOrigin);
            // The lower limit is -1 because the cast cuts toward zero, so -0.5 still counts as
            // pixel 0.
            if (!(fx > -1 && fx < float(sprite->width) && fy > -1 && fy < float(sprite->height))) continue;
            int mx = int(fx), my = int(fy);
            if (mx < 0 || mx >= sprite->width || my < 0 || my >= sprite->height) continue;
            // Masks are stored row by row: at width 16, pixel (3, 2) is cell 35. A cell past the
            // end of the mask counts as empty.
            size_t cell = size_t(my) * size_t(sprite->width) + size_t(mx);
            if (mask && (cell >= size_t(mask->size) || !mask->data[cell])) continue;
            if (b.ContainsPoint(float(i), float(j))) return true;
        }
    return false;
}

// ---- hooks ----
