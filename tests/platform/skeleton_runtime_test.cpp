// The skeleton runtime on hand-written fixtures: atlas, skeleton data, posing, mixing, bounds and
// malformed input.
#include <gtest/gtest.h>

#include "platform/skeleton/skeleton.h"
#include "skeleton_fixture.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace skel;

namespace {

// Kept at file scope because the page hook in SetUp captures nothing and so can reach no member of
// the fixture. SetUp clears it, so a test sees just the paths of its own load.
std::vector<std::string> g_pagePaths;

// Loads the hand-written atlas and skeleton data anew for each test. A test builds its own
// Skeleton and AnimationState on data.get(); those locals are gone before the fixture's members,
// so the data outlives its users.
struct Runtime : ::testing::Test {
    void SetUp() override {
        g_pagePaths.clear();
        Hooks h;
        h.createPageTexture = [](AtlasPage* page, const char* path) {
            g_pagePaths.push_back(path);
            // A made-up handle: finding 7 in the page later shows that the hook ran on that very
            // page.
            page->rendererObject = 7;
        };
        // The hooks go in before the atlas is parsed, since the page's texture is asked for during
        // the load.
        SetHooks(h);
        // The expected coordinates of the posing, bounds and skin tests are those of a y-down
        // screen, where a positive height in the data lowers the y value.
        SetYDown(true);
        atlas.reset(AtlasFromText(skeleton_fixture::kAtlas, int(std::strlen(skeleton_fixture::kAtlas)), "dir/"));
        ASSERT_TRUE(atlas);
        // The reader needs the atlas because image attachments look up their regions in it by name
        // while the JSON is read.
        JsonReader reader(atlas.get());
        data.reset(reader.ReadData(skeleton_fixture::kJson));
        // A fatal failure in SetUp keeps the test body from running, so the tests use data without
        // a check of their own.
        ASSERT_TRUE(data) << reader.error;
    }
    void TearDown() override {
        // Hooks and the y direction are global, not part of the fixture; put back here, they don't
        // leak into tests that run later in the same process.
        SetHooks(Hooks{});
        SetYDown(false);
    }
    // Declared before data, and members are destroyed in reverse order, so the skeleton data goes
    // before the atlas it was read against.
    std::unique_ptr<Atlas> atlas;
    std::unique_ptr<SkeletonData> data;
};

} // namespace

TEST_F(Runtime, AtlasHasOnePageAndThreeRegions) {
    ASSERT_EQ(atlas->pages.size(), 1u);
    EXPECT_EQ(atlas->pages[0]->name, "hero.png");
    EXPECT_EQ(atlas->pages[0]->width, 64);
    EXPECT_EQ(atlas->pages[0]->height, 32);
    EXPECT_EQ(atlas->pages[0]->rendererObject, 7);
    // The path is the directory given to AtlasFromText followed by the page's name. Comparing the
    // whole list also shows that the hook ran once.
    EXPECT_EQ(g_pagePaths, std::vector<std::string>{"dir/hero.png"});
    ASSERT_EQ(atlas->regions.size(), 3u);
    EXPECT_EQ(atlas->regions[0]->name, "body");
    const AtlasRegion* arm = atlas->FindRegion("arm");
    ASSERT_TRUE(arm);
    EXPECT_EQ(arm->x, 16);
    // Texture coordinates are pixels over the page size: u = 16/64 = 0.25, u2 = (16+16)/64 = 0.5
    // and v2 = (0+8)/32 = 0.25.
    EXPECT_FLOAT_EQ(arm->u, 0.25f);
    EXPECT_FLOAT_EQ(arm->v2, 0.25f);
    EXPECT_FLOAT_EQ(arm->u2, 0.5f);
    // The region is 16x8 but rotated, so it takes 8 pixels across and 16 down from (32, 16). That
    // gives u2 = (32+8)/64 and v2 = (16+16)/32 = 1.
    const AtlasRegion* head = atlas->FindRegion("head");
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->rotate);
    // A rotated region lies on its side in the page.
    EXPECT_FLOAT_EQ(head->u2, 40 / 64.0f);
    EXPECT_FLOAT_EQ(head->v2, 1.0f);
    // The original size stays in the image's own orientation: 16 wide, though the region takes
    // just 8 pixels across the page.
    EXPECT_EQ(head->originalWidth, 16);
    EXPECT_EQ(atlas->FindRegion("tail"), nullptr);
}

TEST_F(Runtime, SkeletonDataReadsNamesKindsAndDurations) {
    ASSERT_EQ(data->bones.size(), 2u);
    // The parent is a plain pointer to a bone owned by the same data, so it is compared with the
    // owner's get().
    EXPECT_EQ(data->bones[1]->parent, data->bones[0].get());
    EXPECT_FLOAT_EQ(data->bones[1]->x, 10);
    ASSERT_EQ(data->slots.size(), 4u);
    EXPECT_EQ(data->slots[2]->name, "hitbox");
    // The alpha is the last byte of the colour "ffffff7f": 0x7f is 127, and 127/255 is about
    // 0.498.
    EXPECT_NEAR(data->slots[0]->a, 127 / 255.0f, 1e-6);
    ASSERT_EQ(data->skins.size(), 2u);
    // The default skin is an entry of the skins list that defaultSkin points at as well, not a
    // separate copy.
    EXPECT_EQ(data->defaultSkin, data->skins[0].get());
    EXPECT_EQ(data->skins[1]->name, "red");
    EXPECT_EQ(data->FindSkin("blue"), nullptr);
    // Get takes the slot's index in data->slots and the attachment's name: 0 is "body", 1 "arm"
    // and 2 "hitbox".
    EXPECT_EQ(data->defaultSkin->Get(0, "body")->kind, AttachmentKind::Region);
    EXPECT_EQ(data->defaultSkin->Get(1, "arm")->kind, AttachmentKind::Mesh);
    EXPECT_EQ(data->defaultSkin->Get(2, "hitbox")->kind, AttachmentKind::BoundingBox);
    EXPECT_EQ(data->skins[1]->Get(1, "arm")->kind, AttachmentKind::SkinnedMesh);
    // "arm" exists in this skin, but under slot 1. The slot is part of the key, so asking slot 0
    // for it gives null.
    EXPECT_EQ(data->defaultSkin->Get(0, "arm"), nullptr);
    ASSERT_EQ(data->animations.size(), 2u);
    EXPECT_EQ(data->animations[0]->name, "walk");
    // The duration comes from the latest key: walk's last rotate key is at 1.5 s, after its event
    // at 0.55 s.
    EXPECT_FLOAT_EQ(data->FindAnimation("walk")->duration, 1.5f);
    EXPECT_FLOAT_EQ(data->FindAnimation("idle")->duration, 0.5f);
    EXPECT_EQ(data->FindAnimation("run"), nullptr);
}

// Half of walk's 1.5 s lies halfway between the keys 0 and 90 degrees, hence 45.
TEST_F(Runtime, RotateTimelineAtHalfDurationPosesYDown) {
    Skeleton sk(data.get());
    sk.x = 100, sk.y = 50;
    AnimationStateData sd(data.get());
    AnimationState state(&sd);
    ASSERT_TRUE(state.SetAnimationByName(0, "walk", true));
    // The order matters: Update moves the track's time, Apply writes the bones' local pose, and
    // UpdateWorldTransform turns that into the world values read below.
    state.Update(0.75f);
    state.Apply(sk);
    sk.UpdateWorldTransform();
    Bone* arm = sk.FindBone("arm");
    // The angle stays positive on a y-down screen; the flip shows in the matrix, where m10 is
    // negative and lifts the tip.
    EXPECT_FLOAT_EQ(arm->worldRotation, 45);
    // The arm's tip (length 20 along the bone) turns upwards on a y-down screen.
    float tipX = sk.x + arm->worldX + 20 * arm->m00, tipY = sk.y + arm->worldY + 20 * arm->m10;
    // The arm starts at 100 + 10 = 110 and its tip is 20 * cos 45 = 14.14 further, so x is about
    // 124.14 and y about 50 - 14.14 = 35.86.
    EXPECT_NEAR(tipX, 110 + 20 * std::sqrt(0.5f), 1e-3);
    EXPECT_NEAR(tipY, 50 - 20 * std::sqrt(0.5f), 1e-3);
    // Looping wraps: 2.25 s poses like 0.75 s.
    state.Update(1.5f);
    state.Apply(sk);
    sk.UpdateWorldTransform();
    EXPECT_NEAR(arm->worldRotation, 45, 1e-3);
}

TEST_F(Runtime, MixOfAFifthOfASecondBlendsLinearly) {
    Skeleton sk(data.get());
    AnimationStateData sd(data.get());
    ASSERT_TRUE(sd.SetMixByName("walk", "idle", 0.2f));
    // A mix needs both animations; "run" is not in the data, so the call returns false.
    EXPECT_FALSE(sd.SetMixByName("walk", "run", 0.2f));
    AnimationState state(&sd);
    state.SetAnimationByName(0, "walk", true);
    // A step of no time poses walk at its start, so the mix begins with walk at time 0.
    state.Update(0.0f);
    state.Apply(sk);
    state.SetAnimationByName(0, "idle", true);
    // walk at 0.1 s is 6 degrees, idle holds 60: halfway through the mix is the mean.
    const float expected[] = {6 + (60 - 6) * 0.5f, 60};
    // After the first 0.1 s walk gives 90 * 0.1/1.5 = 6 degrees and the mix stands at 0.1/0.2 =
    // 0.5, so 33. After the second the mix is full and idle's 60 remains.
    for (float want : expected) {
        state.Update(0.1f);
        // Back to the setup pose before each Apply, so the rotation read comes from this step's
        // mix and not from what the last step left in the bone.
        sk.SetBonesToSetupPose();
        state.Apply(sk);
        EXPECT_NEAR(sk.FindBone("arm")->rotation, want, 1e-3);
    }
    // Once the mix time has run out the track lets go of walk, which it held as the animation to
    // blend from.
    EXPECT_FALSE(state.tracks[0]->previous);
    EXPECT_EQ(state.AnimationOf(0)->name, "idle");
    // A track index that was never given an animation answers null.
    EXPECT_EQ(state.AnimationOf(3), nullptr);
}

TEST_F(Runtime, BoundsFollowTheBoundingPolygon) {
    Skeleton sk(data.get());
    sk.x = 100, sk.y = 100;
    // The polygon's corners come from the bone's world transform, so this has to run before the
    // bounds are taken.
    sk.UpdateWorldTransform();
    Bounds b;
    b.Update(sk, true);
    // Four slots, one polygon: region and mesh attachments and the empty slot add nothing to the
    // bounds.
    ASSERT_EQ(b.polygons.size(), 1u);
    // The box is -10..10 by 0..30 around the root at (100, 100). That makes x 90..110 and, with y
    // turned over, 100-30 = 70 up to 100.
    EXPECT_FLOAT_EQ(b.minX, 90);
    EXPECT_FLOAT_EQ(b.maxX, 110);
    EXPECT_FLOAT_EQ(b.minY, 70); // the box rises above the root on screen
    EXPECT_FLOAT_EQ(b.maxY, 100);
    EXPECT_TRUE(b.ContainsPoint(100, 85));
    // This point would be inside if the box hung down from the root, at 100..130, so it catches a
    // missed y flip.
    EXPECT_FALSE(b.ContainsPoint(100, 115));
    EXPECT_FALSE(b.ContainsPoint(120, 85));
    // Enters through the left edge at x = 90 and ends inside. The next segment crosses the full
    // width but at y = 60, above the box's top at 70.
    EXPECT_TRUE(b.IntersectsSegment(80, 85, 95, 85));
    EXPECT_FALSE(b.IntersectsSegment(80, 60, 120, 60));
    // Mirrored, the region corners swap sides but the box is symmetric.
    sk.flipX = true;
    // The transforms are worked out again after the flag changes, before the corners are computed.
    sk.UpdateWorldTransform();
    // Four corners as x, y pairs. The first is (-8, -8) of the 16x16 quad: mirrored, x is 100+8,
    // and with y down, y is 100+8.
    float v[8];
    ComputeWorldVertices(*sk.slots[0]->attachment, sk, *sk.slots[0], v);
    EXPECT_FLOAT_EQ(v[0], 108); // bottom-left corner now on the right
    EXPECT_FLOAT_EQ(v[1], 108);
}

TEST_F(Runtime, SkinsSwapAttachmentsAndSkinnedMeshesWeighBones) {
    Skeleton sk(data.get());
    sk.UpdateWorldTransform();
    // With no skin chosen, the attachment comes from the default skin.
    EXPECT_EQ(sk.slots[1]->attachment->kind, AttachmentKind::Mesh);
    EXPECT_FALSE(sk.SetSkinByName("blue"));
    ASSERT_TRUE(sk.SetSkinByName("red"));
    // Read again after the skin change: both skins hold "arm" under this slot, and the slot now
    // points at the one in "red".
    Attachment* a = sk.slots[1]->attachment;
    ASSERT_EQ(a->kind, AttachmentKind::SkinnedMesh);
    // Room for three x, y pairs, one for each vertex of the red skin's mesh.
    float v[6];
    ComputeWorldVertices(*a, sk, *sk.slots[1], v);
    // Vertex 1 is half (5,5) from the root and half (-5,5) from the arm at x 10: (5, -5) y-down.
    EXPECT_FLOAT_EQ(v[2], 5);
    EXPECT_FLOAT_EQ(v[3], -5);
    // Vertex 2 hangs on the arm alone with weight 1: the arm's x of 10 plus 10 gives 20.
    EXPECT_FLOAT_EQ(v[4], 20);
}

// Each text must give no data and an error that says what was wrong. The cases cover broken JSON,
// names that resolve to nothing, and counts or indices outside their lists.
TEST(RuntimeErrors, MalformedTextsFailWithAnErrorText) {
    // This test has no fixture, so it sets empty hooks itself; the atlas must load without a
    // texture hook.
    SetHooks(Hooks{});
    std::unique_ptr<Atlas> atlas(
        AtlasFromText(skeleton_fixture::kAtlas, int(std::strlen(skeleton_fixture::kAtlas)), ""));
    ASSERT_TRUE(atlas);
    // The error is matched as a part of the reader's text, so the reader may add words around it.
    // An attachment without a "path" looks for a region of its own name, hence "Region not found:
    // r".
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"bones": [{"name": "root"})", "Invalid JSON"},
        {"[1, 2]", "not an object"},
        {R"({"bones": [{"name": "a", "parent": "nobody"}]})", "Parent bone not found: nobody"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "b"}]})", "Slot bone not found: b"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": {"default": {"s": {"m": {"type": "mesh", "path": "arm", "vertices": [0,0, 1,1],
             "uvs": [0,0, 1,1], "triangles": [0, 1, 2]}}}}})",
         "triangle index out of range"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": {"default": {"s": {"m": {"type": "skinnedmesh", "path": "arm",
             "vertices": [1, 4, 0,0,1], "uvs": [0,0], "triangles": []}}}}})",
         "bone index out of range"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": {"default": {"s": {"m": {"type": "skinnedmesh", "path": "arm",
             "vertices": [3, 0, 0,0,1], "uvs": [0,0], "triangles": []}}}}})",
         "vertices are short"},
        // Counts and indices of any size are refused before they become ints.
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": {"default": {"s": {"m": {"type": "skinnedmesh", "path": "arm",
             "vertices": [1e20, 0, 0,0,1], "uvs": [0,0], "triangles": []}}}}})",
         "vertices are short"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": {"default": {"s": {"m": {"type": "skinnedmesh", "path": "arm",
             "vertices": [1, 1e20, 0,0,1], "uvs": [0,0], "triangles": []}}}}})",
         "bone index out of range"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": {"default": {"s": {"m": {"type": "mesh", "path": "arm", "vertices": [0,0, 1,1, 1,0],
             "uvs": [0,0, 1,1, 1,0], "triangles": [0, 1, 1e20]}}}}})",
         "triangle index out of range"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "animations": {"x": {"drawOrder": [{"offsets": [{"slot": "s", "offset": 1e20}]}]}}})",
         "Draw order offset out of range"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": {"default": {"s": {"r": {}}}}})", "Region not found: r"},
        {R"({"bones": [{"name": "a"}], "skins": {"default": {"t": {}}}})", "Slot not found: t"},
        {R"({"bones": [{"name": "a"}], "animations": {"x": {"bones": {"b": {}}}}})", "Bone not found: b"},
        {R"({"bones": [{"name": "a"}], "animations": {"x": {"bones": {"a": {"rotate": 5}}}}})", "not a list"},
        {R"({"bones": [{"name": "a"}], "animations": {"x": 5}})", "Animation is not an object: x"},
    };
    for (const Case& c : cases) {
        // A new reader for each text, so an error left by one case can't satisfy the next.
        JsonReader reader(atlas.get());
        std::unique_ptr<SkeletonData> d(reader.ReadData(c.json));
        EXPECT_FALSE(d) << c.json;
        EXPECT_NE(reader.error.find(c.error), std::string::npos) << reader.error;
    }
    // Missing fields take their defaults; a non-string name is an empty name.
    JsonReader reader(atlas.get());
    std::unique_ptr<SkeletonData> d(reader.ReadData(R"({"bones": [{"name": 5}, {"x": "a"}]})"));
    ASSERT_TRUE(d) << reader.error;
    EXPECT_EQ(d->bones[0]->name, "");
    EXPECT_FLOAT_EQ(d->bones[1]->scaleX, 1);
    // Data without "skins" is valid and has no default skin, so users of this pointer must allow
    // for null.
    EXPECT_EQ(d->defaultSkin, nullptr);
    // Whole numbers of any size saturate at the int range; atlas sizes too, summed without overflow.
    d.reset(reader.ReadData(R"({"bones": [{"name": "a"}], "events": {"big": {"int": 1e20}, "low": {"int": -1e20}},
        "animations": {"x": {"events": [{"time": 0, "name": "big", "int": -1e20}]}}})"));
    ASSERT_TRUE(d) << reader.error;
    // 1e20 stops at the largest int. The lower limit is -2147483647, one above the smallest int,
    // so the two limits mirror each other.
    EXPECT_EQ(d->FindEvent("big")->intValue, 2147483647);
    EXPECT_EQ(d->FindEvent("low")->intValue, -2147483647);
    // A key's own "int" takes the place of the event's value: "big" holds the upper limit, but
    // this key gives the lower one.
    EXPECT_EQ(d->animations[0]->timelines[0].events[0].intValue, -2147483647);
    // The width is past the int range and must saturate. y and height each fit an int, but their
    // sum of 4000000000 does not, so v2 has to be summed in a wider type.
    const char* huge = "p.png\nsize: 64,64\nr\n  xy: 2000000000, 2000000000\n  size: 99999999999, 2000000000\n";
    std::unique_ptr<Atlas> far(AtlasFromText(huge, int(std::strlen(huge)), ""));
    ASSERT_TRUE(far);
    EXPECT_EQ(far->regions[0]->width, 2147483647);
    EXPECT_FLOAT_EQ(far->regions[0]->v2, 4e9f / 64);
    std::string why;
    // No text means no page, hence no atlas. Next, a property line that comes before any page name
    // is refused too.
    EXPECT_EQ(AtlasFromText("", 0, "", &why), nullptr);
    EXPECT_EQ(AtlasFromText("  size: 2,2\n", 12, "", &why), nullptr);
}
