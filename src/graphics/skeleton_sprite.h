// Skeleton sprites: the per-sprite assets (SkeletonSet: atlas, JSON reader, skeleton data) loaded from
// a sprite record or a file pair, their drawing, and the per-instance animation state
// (CSkeletonInstance: tracks, mixes, skin, attachments, bounds) with its collision tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/skeleton/skeleton.h"

class CInstance;
class CSprite;
class CDS_List;
class CSkeletonInstance;

class SkeletonSet {
public:
    SkeletonSet() = default;
    ~SkeletonSet() { Free(); }
    SkeletonSet(const SkeletonSet&) = delete;
    SkeletonSet& operator=(const SkeletonSet&) = delete;

    // The skeleton block of a sprite record (length bytes from block).
    void LoadFromData(const uint8_t* block, uint32_t length);
    // "dir/name.ext" reads dir/name.atlas and dir/name.json.
    void LoadFromFiles(const char* path);
    bool IsValid() const { return reader && data && atlas; }
    void Free();
    // Creates the page texture that waited for the device (sets read with the game data).
    void InitTextures();

    void Draw(int frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void DrawAnimation(const char* animation, const char* skin, int frame, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha);
    void DrawAnimationTime(const char* animation, const char* skin, float time, float x, float y, float xscale,
                           float yscale, float angle, uint32_t colour, float alpha);
    void DrawCollision(const char* animation, int frame, float x, float y, float xscale, float yscale,
                       float angle);
    void ListAnimations(CDS_List* list) const;
    void ListSkins(CDS_List* list) const;
    void SlotData(CDS_List* list) const;

    static void DrawSkeleton(const skel::Skeleton& skeleton, uint32_t colour, float alpha);
    static void DrawBounds(const skel::Bounds& bounds);

    // One console line for each part kind the reader left out.
    void LogSkipped() const;

    std::unique_ptr<skel::JsonReader> reader;
    std::unique_ptr<skel::SkeletonData> data;
    std::unique_ptr<skel::Atlas> atlas;
    skel::AtlasPage* pendingPage = nullptr;
    std::vector<uint8_t> pendingPng;
};

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(skel::SkeletonData* data);
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    void CopyFrom(const CSkeletonInstance& source);
    void Pose(int frame, float x, float y, float xscale, float yscale, float angle, CInstance* instance);
    // Frames of one loop of the current animation at the current room speed (0 without one).
    int FrameCount() const;

    void SetAnimation(const char* name);
    // False for a track that cannot be held (below 0 or from skel::kMaxTracks on); a name that no
    // animation has does nothing and is no failure.
    bool SetAnimationOnTrack(const char* name, int track);
    std::string GetAnimationName(int track) const;
    float GetAnimationDuration(const char* name) const;
    void ClearTrack(int track);
    void SetMix(const char* from, const char* to, float duration);
    void SetSkin(const char* name);
    std::string GetSkinName() const;
    void SetAttachment(const char* slot, const char* attachment);
    std::string GetAttachmentName(const char* slot) const;
    void CreateAttachment(const char* name, CSprite* sprite, int frame, float x, float y, float xscale,
                          float yscale, float rotation);
    bool GetBoneData(const char* bone, int map) const;
    bool SetBoneData(const char* bone, int map);
    bool GetBoneState(const char* bone, int map) const;
    bool SetBoneState(const char* bone, int map);

    // Collisions at the pose of (frame, x, y, x scale, y scale, angle).
    struct Placement {
        int frame;
        float x, y, xscale, yscale, angle;
    };
    bool GetBoundingBox(const Placement& at, int box[4]);
    bool CollisionPoint(const Placement& at, float px, float py);
    bool CollisionLine(const Placement& at, float x1, float y1, float x2, float y2);
    bool CollisionRectangle(const Placement& at, float x1, float y1, float x2, float y2);
    bool CollisionEllipse(const Placement& at, int left, int top, int right, int bottom);
    bool CollidesWith(const Placement& at, CSkeletonInstance& other, const Placement& otherAt);
    bool CollidesWithSprite(const Placement& at, const CSprite* sprite, const int otherBox[4],
                            const Placement& otherAt);

    int lastFrame = 0;
    bool drawBounds = false;
    // The event key whose animation event is running (null outside it).
    const skel::Event* firing = nullptr;
    float baseScaleX = 1, baseScaleY = 1;
    // Attachments made from sprites, each over its own one-region atlas.
    std::vector<std::unique_ptr<skel::Attachment>> spriteAttachments;
    std::vector<std::unique_ptr<skel::Atlas>> spriteAtlases;
    std::unique_ptr<skel::Skeleton> skeleton;
    std::unique_ptr<skel::Bounds> bounds;
    const skel::Animation* current = nullptr;
    std::unique_ptr<skel::AnimationStateData> stateData;
    std::unique_ptr<skel::AnimationState> state;
    skel::SkeletonData* data = nullptr; // the sprite's, shared

private:
    void Setup();
    void SetOnTrack(const skel::Animation* a, int track);
};

// The runtime's hooks: a page's texture from the PNG of the set being loaded, else from the file at
// path; whole files from the save area, the game folder, then the path as given.
void SkeletonHook_CreatePageTexture(skel::AtlasPage* page, const char* path);
bool SkeletonHook_ReadFile(const char* path, std::string* out);

// What skeleton sets need of the instances that own them, installed by the instance layer: the state
// of the instance being drawn when this set is its own sprite's (with the instance), the mark that
// its box follows the pose, the current room's speed (0 without a room) and an "other" event for it.
struct SkeletonRunHooks {
    CSkeletonInstance* (*drawingState)(const SkeletonSet* set, CInstance** instance) = nullptr;
    void (*posed)(CInstance* instance) = nullptr;
    int (*roomSpeed)() = nullptr;
    void (*otherEvent)(CInstance* instance, int number) = nullptr;
};
void Skeleton_SetRunHooks(const SkeletonRunHooks& hooks);
const SkeletonRunHooks& Skeleton_RunHooks();
// Test support: the room speed used for frame arithmetic when no room exists is 30.
int Skeleton_RoomSpeed();
