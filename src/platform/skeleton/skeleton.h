// Our own skeletal-animation runtime: texture atlases in the published atlas text format, skeleton
// data in the published skeleton JSON format (the generation with flip x/y and a separate skinned
// mesh), posed skeletons with IK constraints, animation state with tracks, mixing, bezier curves,
// deform and event timelines, and bounding-box bounds.
// Texts may come from the save area, so every index in them is checked: a bad one fails the read
// with an error text, never a crash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skel {

// ---- atlas ----

struct AtlasPage {
    std::string name;
    int width = 0, height = 0;
    int64_t rendererObject = -1; // the engine's texture index, -1 for none
};

struct AtlasRegion {
    std::string name;
    AtlasPage* page = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    float u = 0, v = 0, u2 = 0, v2 = 0;
    float offsetX = 0, offsetY = 0;
    int originalWidth = 0, originalHeight = 0;
    bool rotate = false;
};

struct Atlas {
    std::vector<std::unique_ptr<AtlasPage>> pages;
    std::vector<std::unique_ptr<AtlasRegion>> regions;
    AtlasRegion* FindRegion(const std::string& name) const;
    ~Atlas();
};

// Hooks the engine supplies: page textures and file reading.
struct Hooks {
    void (*createPageTexture)(AtlasPage* page, const char* path) = nullptr;
    void (*disposePageTexture)(AtlasPage* page) = nullptr;
    // The whole file, or false when it cannot be read.
    bool (*readFile)(const char* path, std::string* out) = nullptr;
};
void SetHooks(const Hooks& hooks);
const Hooks& InstalledHooks();

// Null with why set for a malformed text. dir is put before each page's file name.
Atlas* AtlasFromText(const char* text, int length, const char* dir, std::string* why = nullptr);
Atlas* AtlasFromFile(const char* path, std::string* why = nullptr);
// A private atlas holding one page and one region (attachments made from sprites).
Atlas* AtlasSingle(const std::string& pageName, int64_t texture, int pageWidth, int pageHeight,
                   const std::string& regionName, float u, float v, float u2, float v2, int width, int height);

// ---- skeleton data ----

struct BoneData {
    std::string name;
    BoneData* parent = nullptr;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
    bool inheritScale = true, inheritRotation = true;
};

struct SlotData {
    std::string name;
    BoneData* bone = nullptr;
    float r = 1, g = 1, b = 1, a = 1;
    std::string attachmentName; // empty: none
    bool additive = false;
};

enum class AttachmentKind { Region, Mesh, SkinnedMesh, BoundingBox };

struct Attachment {
    AttachmentKind kind = AttachmentKind::Region;
    std::string name, path;
    // region
    float x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 0, height = 0;
    float offset[8] = {};    // local corners: bottom-left, top-left, top-right, bottom-right
    float regionUVs[8] = {}; // same corners
    float regionOffsetX = 0, regionOffsetY = 0, regionWidth = 0, regionHeight = 0;
    float regionOriginalWidth = 0, regionOriginalHeight = 0;
    float r = 1, g = 1, b = 1, a = 1;
    AtlasRegion* region = nullptr;
    // mesh: vertices are x, y pairs; skinned: bones (count, indices...) and weights (x, y, w) per bone
    std::vector<float> vertices;
    std::vector<int> bones;
    std::vector<float> weights;
    std::vector<float> uvs;       // per vertex, 0..1 in the page
    std::vector<uint32_t> triangles; // indices of mesh points: a mesh may hold more than 65,536
    int vertexCount() const; // points of a mesh or bounding box
    size_t DeformSize() const; // values a deform timeline holds for it: x, y per mesh point or bone weight

    void UpdateOffset();
    void SetUVs(float u, float v, float u2, float v2, bool rotate);
};

struct Skin {
    std::string name;
    // (slot index, attachment name) -> attachment, in insertion order for listing
    std::vector<std::pair<std::pair<int, std::string>, std::unique_ptr<Attachment>>> entries;
    Attachment* Get(int slotIndex, const std::string& name) const;
    void Add(int slotIndex, const std::string& name, std::unique_ptr<Attachment> a);
};

struct Skeleton;

// An IK constraint: one or two bones (parent first) turned so that the chain's end reaches the target.
struct IkConstraintData {
    std::string name;
    std::vector<BoneData*> bones;
    BoneData* target = nullptr;
    float mix = 1;
    int bendDirection = 1; // 1 bends positively (counter-clockwise, y up), -1 the other way
};

struct EventData {
    std::string name;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

// One event key of an animation: the event's values at that time (the data's, or the key's own).
struct Event {
    const EventData* data = nullptr;
    float time = 0;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

enum class TimelineKind { Rotate, Translate, Scale, Color, Attachment, DrawOrder, Ik, Deform, Event };

enum class CurveKind : uint8_t { Linear, Stepped, Bezier };

struct Timeline {
    TimelineKind kind = TimelineKind::Rotate;
    int index = 0;                  // bone, slot or IK constraint
    std::vector<float> times;
    // Per frame: 1 (rotate), 2 (translate, scale, IK mix and bend) or 4 (colour) values.
    std::vector<float> values;
    std::vector<CurveKind> curves;  // per frame: how the value moves toward the next frame's
    std::vector<float> beziers;     // per frame: cx1, cy1, cx2, cy2 (read for bezier frames)
    std::vector<std::string> names; // attachment names per frame ("" empties)
    std::vector<std::vector<int>> orders; // draw orders per frame (empty: setup order)
    // Deform: the attachment and, per frame, offsets added to its setup vertices (mesh points, or
    // one x, y per bone weight of a skinned mesh).
    const struct Attachment* attachment = nullptr;
    std::vector<std::vector<float>> deforms;
    std::vector<Event> events;      // event keys, in time order
    void Apply(Skeleton& skeleton, float time, float alpha) const;
    // The eased share of the way from frame f to the next at time.
    float Percent(int f, float time) const;
};

// The y of the curve (0,0) (cx1,cy1) (cx2,cy2) (1,1) where its x is x.
float BezierAt(float cx1, float cy1, float cx2, float cy2, float x);

struct Animation {
    std::string name;
    float duration = 0;
    std::vector<Timeline> timelines;
    // Poses the skeleton at time (wrapped when looping); alpha 1 sets, below blends from the current.
    void Apply(Skeleton& skeleton, float time, bool loop, float alpha) const;
    // Appends the event keys after lastTime up to time (both unwrapped play times; across a loop's end
    // the keys to the end and then those from the start).
    void Events(float lastTime, float time, bool loop, std::vector<const Event*>* out) const;
};

struct SkeletonData {
    std::vector<std::unique_ptr<BoneData>> bones;
    std::vector<std::unique_ptr<SlotData>> slots;
    std::vector<std::unique_ptr<Skin>> skins;
    Skin* defaultSkin = nullptr;
    std::vector<std::unique_ptr<Animation>> animations;
    std::vector<std::unique_ptr<IkConstraintData>> ikConstraints;
    std::vector<std::unique_ptr<EventData>> events;
    float width = 0, height = 0;

    BoneData* FindBone(const std::string& name) const;
    int FindBoneIndex(const std::string& name) const;
    int FindSlotIndex(const std::string& name) const;
    Skin* FindSkin(const std::string& name) const;
    Animation* FindAnimation(const std::string& name) const;
    int FindIkIndex(const std::string& name) const;
    EventData* FindEvent(const std::string& name) const;
};

// Reads skeleton data over an atlas; region and mesh attachments take their regions from it.
struct JsonReader {
    explicit JsonReader(Atlas* atlas) : atlas(atlas) {}
    Atlas* atlas;
    float scale = 1;
    std::string error;
    // A line for each timeline or attachment kind the reader does not know; such parts are skipped.
    std::vector<std::string> skipped;
    // Null with error set when the text is malformed or names something that does not exist.
    SkeletonData* ReadData(const char* text);
    SkeletonData* ReadFile(const char* path);
};

// ---- posed skeleton ----

// Bones are posed for a y-down screen when set (the engine sets it before any pose).
void SetYDown(bool down);
bool YDown();

struct Bone {
    BoneData* data = nullptr;
    Bone* parent = nullptr;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
    // The rotation the world transform uses: the local one, turned by IK constraints.
    float appliedRotation = 0;
    float m00 = 1, m01 = 0, m10 = 0, m11 = 1;
    float worldX = 0, worldY = 0, worldRotation = 0, worldScaleX = 1, worldScaleY = 1;
    void SetToSetupPose();
};

struct Slot {
    SlotData* data = nullptr;
    Bone* bone = nullptr;
    float r = 1, g = 1, b = 1, a = 1;
    Attachment* attachment = nullptr;
    // Offsets a deform timeline put on the vertices of deformAttachment (empty: none).
    const Attachment* deformAttachment = nullptr;
    std::vector<float> deform;
};

struct IkConstraint {
    IkConstraintData* data = nullptr;
    std::vector<Bone*> bones;
    Bone* target = nullptr;
    float mix = 1;
    int bendDirection = 1;
};

struct Skeleton {
    explicit Skeleton(SkeletonData* data);
    SkeletonData* data;
    std::vector<std::unique_ptr<Bone>> bones;
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<Slot*> drawOrder;
    std::vector<IkConstraint> ikConstraints;
    Skin* skin = nullptr;
    float r = 1, g = 1, b = 1, a = 1;
    bool flipX = false, flipY = false;
    float x = 0, y = 0;

    Bone* root() const { return bones.empty() ? nullptr : bones[0].get(); }
    // World transforms of every bone, then each IK constraint in data order turns its bones.
    void UpdateWorldTransform();
    // World transforms from the applied rotations, without constraints.
    void UpdateBones();
    void SetToSetupPose();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    Bone* FindBone(const std::string& name) const;
    Slot* FindSlot(const std::string& name) const;
    int FindSlotIndex(const std::string& name) const;
    // False when no skin has that name. Attachments of the old skin are swapped for the new one's.
    bool SetSkinByName(const std::string& name);
    void SetSkin(Skin* newSkin);
    // The named attachment for a slot: the skin's, then the default skin's.
    Attachment* GetAttachment(int slotIndex, const std::string& name) const;
};

// World positions: 8 floats for a region, 2 per vertex for meshes and bounding boxes.
void ComputeWorldVertices(const Attachment& a, const Skeleton& skeleton, const Slot& slot, float* out);

// ---- animation state ----

struct AnimationStateData {
    explicit AnimationStateData(SkeletonData* data) : data(data) {}
    SkeletonData* data;
    float defaultMix = 0;
    std::map<std::pair<const Animation*, const Animation*>, float> mixes;
    bool SetMixByName(const std::string& from, const std::string& to, float duration);
    void SetMix(const Animation* from, const Animation* to, float duration);
    float GetMix(const Animation* from, const Animation* to) const;
};

struct TrackEntry {
    const Animation* animation = nullptr;
    float time = 0, lastTime = -1;
    bool loop = false;
    std::unique_ptr<TrackEntry> previous; // mixing out
    float mixTime = 0, mixDuration = 0;
};

// Tracks are numbered from 0; a track at or past this is refused: the table holds one entry for every
// number below the highest track set, and each step visits them all.
constexpr int kMaxTracks = 1024;

struct AnimationState {
    explicit AnimationState(AnimationStateData* data) : data(data) {}
    AnimationStateData* data;
    std::vector<std::unique_ptr<TrackEntry>> tracks;
    // Event keys passed by the last updates, oldest first; the owner takes them (and clears it).
    std::vector<const Event*> events;
    void Update(float delta);
    void Apply(Skeleton& skeleton);
    // Null for a track outside 0 to kMaxTracks - 1 or no animation.
    TrackEntry* SetAnimation(int track, const Animation* animation, bool loop);
    bool SetAnimationByName(int track, const std::string& name, bool loop);
    void ClearTrack(int track);
    void ClearTracks();
    int TrackCount() const { return int(tracks.size()); }
    const Animation* AnimationOf(int track) const;
};

// ---- bounds ----

struct Bounds {
    std::vector<Attachment*> boxes;
    std::vector<std::vector<float>> polygons; // world x, y pairs
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    void Update(const Skeleton& skeleton, bool updateBox);
    bool AabbContainsPoint(float x, float y) const;
    // The first bounding-box attachment hit, or null.
    Attachment* ContainsPoint(float x, float y) const;
    Attachment* IntersectsSegment(float x1, float y1, float x2, float y2) const;
};

bool PolygonContainsPoint(const std::vector<float>& polygon, float x, float y);
bool PolygonIntersectsSegment(const std::vector<float>& polygon, float x1, float y1, float x2, float y2);

} // namespace skel
