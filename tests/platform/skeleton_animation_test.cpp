// What editor files animate with beyond plain keys: bezier curves, IK constraints, deform and event
// timelines, additive slots, and parts of kinds the reader does not know.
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

struct Animated : ::testing::Test {
    void SetUp() override {
        SetHooks(Hooks{});
        SetYDown(true);
        atlas.reset(AtlasFromText(skeleton_fixture::kAtlas, int(std::strlen(skeleton_fixture::kAtlas)), ""));
        ASSERT_TRUE(atlas);
        reader = std::make_unique<JsonReader>(atlas.get());
        data.reset(reader->ReadData(skeleton_fixture::kRig));
        ASSERT_TRUE(data) << reader->error;
        sk = std::make_unique<Skeleton>(data.get());
        stateData = std::make_unique<AnimationStateData>(data.get());
        state = std::make_unique<AnimationState>(stateData.get());
    }
    void TearDown() override { SetYDown(false); }
    void Play(const char* name, float seconds) {
        ASSERT_TRUE(state->SetAnimationByName(0, name, true));
        state->Update(seconds);
        sk->SetBonesToSetupPose();
        state->Apply(*sk);
        sk->UpdateWorldTransform();
    }
    // The world end of a bone (its length along it).
    void Tip(const char* bone, float* x, float* y) {
        Bone* b = sk->FindBone(bone);
        *x = sk->x + b->worldX + b->data->length * b->m00;
        *y = sk->y + b->worldY + b->data->length * b->m10;
    }
    std::unique_ptr<Atlas> atlas;
    std::unique_ptr<JsonReader> reader;
    std::unique_ptr<SkeletonData> data;
    std::unique_ptr<Skeleton> sk;
    std::unique_ptr<AnimationStateData> stateData;
    std::unique_ptr<AnimationState> state;
};

} // namespace

TEST_F(Animated, UnknownKindsAreSkippedWithOneLineEach) {
    const std::vector<std::string> want = {
        "Skeleton: skipped unknown attachment kind \"clipping\"",
        "Skeleton: skipped unknown slot timeline kind \"dark\"",
        "Skeleton: skipped unknown bone timeline kind \"shear\"",
        "Skeleton: skipped unknown animation timeline kind \"transform\"",
    };
    EXPECT_EQ(reader->skipped, want);
    EXPECT_EQ(data->defaultSkin->Get(1, "clip"), nullptr);
    EXPECT_FLOAT_EQ(data->FindAnimation("move")->duration, 1);
    // The known parts of the same animation still play.
    Play("move", 0.25f);
    EXPECT_GT(sk->FindBone("spin")->worldRotation, 0);
}

TEST_F(Animated, BezierEasedRotationAtHalfTimeIsTheCurvesShareNotHalf) {
    Play("move", 0.5f);
    EXPECT_NEAR(sk->FindBone("spin")->rotation, 90 * 0.125f, 1e-3); // linear would be 45
    EXPECT_NEAR(BezierAt(0.25f, 0.1f, 0.25f, 1, 0), 0, 1e-6);
    EXPECT_NEAR(BezierAt(0.25f, 0.1f, 0.25f, 1, 1), 1, 1e-6);
    EXPECT_NEAR(BezierAt(0.3333333f, 0.3333333f, 0.6666667f, 0.6666667f, 0.3f), 0.3f, 1e-5);
}

TEST_F(Animated, IkChainReachesItsTargetBendingEitherWay) {
    struct Case {
        float tx, ty;
        int bend;
        bool reachable;
    } cases[] = {
        {10, 10, 1, true},
        {10, 10, -1, true},
        {-5, 12, 1, true},
        {40, 0, 1, false}, // too far: the chain points straight at it
    };
    sk->x = 100, sk->y = 100;
    for (const Case& c : cases) {
        sk->SetToSetupPose();
        Bone* target = sk->FindBone("target");
        target->x = c.tx, target->y = c.ty;
        sk->ikConstraints[0].bendDirection = c.bend;
        sk->UpdateWorldTransform();
        float x, y;
        Tip("lower", &x, &y);
        float wantX = sk->x + target->worldX, wantY = sk->y + target->worldY;
        if (c.reachable) {
            EXPECT_NEAR(x, wantX, 1e-3) << c.tx << "," << c.ty << " bend " << c.bend;
            EXPECT_NEAR(y, wantY, 1e-3) << c.tx << "," << c.ty << " bend " << c.bend;
            // The bend is the sign of the lower bone's turn against the upper one.
            EXPECT_EQ(sk->FindBone("lower")->appliedRotation > 0, c.bend > 0) << c.tx << "," << c.ty;
        } else {
            EXPECT_NEAR(x, 120, 1e-3);
            EXPECT_NEAR(y, 100, 1e-3);
        }
    }
    // An IK timeline's mix of 0 leaves the arm in its own pose; local rotations are never overwritten.
    Play("still", 0);
    float x, y;
    Tip("lower", &x, &y);
    EXPECT_NEAR(x, 120, 1e-3);
    EXPECT_FLOAT_EQ(sk->FindBone("upper")->rotation, 0);
}

TEST_F(Animated, DeformKeysMoveMeshVerticesOnlyOfTheirAttachment) {
    Play("move", 0.5f);
    Slot& cloth = *sk->slots[1];
    float v[8];
    ComputeWorldVertices(*cloth.attachment, *sk, cloth, v);
    EXPECT_NEAR(v[2], 12, 1e-4); // vertex 1 halfway to +4 across
    EXPECT_NEAR(v[0], 0, 1e-4);
    // Another attachment in the slot ignores the offsets; the setup pose drops them.
    Attachment other = *cloth.attachment;
    ComputeWorldVertices(other, *sk, cloth, v);
    EXPECT_NEAR(v[2], 10, 1e-4);
    sk->SetSlotsToSetupPose();
    ComputeWorldVertices(*sk->slots[1]->attachment, *sk, *sk->slots[1], v);
    EXPECT_NEAR(v[2], 10, 1e-4);
}

TEST_F(Animated, EventKeysAreRaisedOnceWhenTheirTimePassesInEveryLoop) {
    ASSERT_TRUE(state->SetAnimationByName(0, "move", true));
    std::vector<int> fired; // update numbers, steps of 1/8 s
    for (int i = 1; i <= 14; ++i) {
        state->Update(0.125f);
        for (const Event* e : state->events) {
            EXPECT_EQ(e->data->name, "footstep");
            EXPECT_EQ(e->intValue, 3);        // the event's own value
            EXPECT_EQ(e->stringValue, "loud"); // the key's
            fired.push_back(i);
        }
        state->events.clear();
    }
    EXPECT_EQ(fired, (std::vector<int>{4, 12})); // at 0.5 s and 1.5 s
    // A big step across the loop's end still raises it once.
    state->Update(1.0f);
    EXPECT_EQ(state->events.size(), 1u);
}

TEST_F(Animated, AdditiveSlotsReadFromEitherSpelling) {
    EXPECT_TRUE(data->slots[0]->additive);
    EXPECT_FALSE(data->slots[1]->additive);
    EXPECT_FALSE(data->slots[2]->additive);
    JsonReader r(atlas.get());
    std::unique_ptr<SkeletonData> d(
        r.ReadData(R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a", "additive": true}]})"));
    ASSERT_TRUE(d) << r.error;
    EXPECT_TRUE(d->slots[0]->additive);
}

TEST(AnimatedErrors, BrokenConstraintsAndKeysFailTheRead) {
    std::unique_ptr<Atlas> atlas(
        AtlasFromText(skeleton_fixture::kAtlas, int(std::strlen(skeleton_fixture::kAtlas)), ""));
    ASSERT_TRUE(atlas);
    const char* bones = R"("bones": [{"name": "a"}, {"name": "b", "parent": "a"}, {"name": "c"}])";
    struct Case {
        std::string json;
        const char* error;
    } cases[] = {
        {std::string("{") + bones + R"(, "ik": [{"name": "k", "bones": ["a", "c"], "target": "b"}]})",
         "not a parent and its child"},
        {std::string("{") + bones + R"(, "ik": [{"name": "k", "bones": [], "target": "b"}]})", "one or two bones"},
        {std::string("{") + bones + R"(, "ik": [{"name": "k", "bones": ["a"], "target": "z"}]})",
         "target bone not found: z"},
        {std::string("{") + bones + R"(, "animations": {"x": {"events": [{"time": 0, "name": "nope"}]}}})",
         "Event not found: nope"},
        {std::string("{") + bones + R"(, "animations": {"x": {"ik": {"nope": []}}}})", "IK constraint not found"},
        {std::string("{") + bones + R"(, "animations": {"x": {"bones": {"a": {"rotate": [{"curve": [1, 2]}]}}}}})",
         "four values"},
        {std::string("{") + bones + R"(, "animations": {"x": {"deform": {"default": {}}}}})",
         "Deform skin not found"},
    };
    for (const Case& c : cases) {
        JsonReader reader(atlas.get());
        std::unique_ptr<SkeletonData> d(reader.ReadData(c.json.c_str()));
        EXPECT_FALSE(d) << c.json;
        EXPECT_NE(reader.error.find(c.error), std::string::npos) << reader.error;
    }
    // Deform keys past the mesh's vertices fail rather than write beyond them.
    JsonReader reader(atlas.get());
    std::unique_ptr<SkeletonData> d(reader.ReadData(R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
        "skins": {"default": {"s": {"m": {"type": "mesh", "path": "body", "vertices": [0,0, 1,0, 1,1],
                                          "uvs": [0,0, 1,0, 1,1], "triangles": [0,1,2]}}}},
        "animations": {"x": {"deform": {"default": {"s": {"m": [{"time": 0, "offset": 5, "vertices": [1, 1]}]}}}}}})"));
    EXPECT_FALSE(d);
    EXPECT_NE(reader.error.find("Deform vertices out of range"), std::string::npos) << reader.error;
    // An offset of any size too, before it becomes an integer.
    JsonReader huge(atlas.get());
    d.reset(huge.ReadData(R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
        "skins": {"default": {"s": {"m": {"type": "mesh", "path": "body", "vertices": [0,0, 1,0, 1,1],
                                          "uvs": [0,0, 1,0, 1,1], "triangles": [0,1,2]}}}},
        "animations": {"x": {"deform": {"default": {"s": {"m": [{"time": 0, "offset": 1e20, "vertices": [1]}]}}}}}})"));
    EXPECT_FALSE(d);
    EXPECT_NE(huge.error.find("Deform vertices out of range"), std::string::npos) << huge.error;
}

// Angles far past a turn, from a file's rotate key or set on bones as skeleton_bone_data_set (setup)
// and skeleton_bone_state_set (local) do, are wrapped in one step: at 1e20 taking 360 away no longer
// changes the number. The spin bone is keyed 0 to the key over "move", eased to 0.125 at half time;
// upper is in the IK chain. 1e20 as a float is 272 past whole turns, that is -88; 3e38 152.
TEST(AnimatedAngles, AnglesOfAnySizeWrapInOneStepFromKeysAndBones) {
    std::unique_ptr<Atlas> atlas(
        AtlasFromText(skeleton_fixture::kAtlas, int(std::strlen(skeleton_fixture::kAtlas)), ""));
    ASSERT_TRUE(atlas);
    enum Where { kKey, kSetup, kLocal };
    const float inf = INFINITY, nan = NAN;
    struct Case {
        const char* key; // spin's last rotate key
        Where where;     // where angle goes besides the key
        float angle;
        float spin; // spin's rotation at half time; NaN: not looked at
    } cases[] = {
        {"1e20", kKey, 0, -11},      {"-1e20", kKey, 0, 11},       {"3e38", kKey, 0, 19},
        {"1e39", kKey, 0, 0},        {"-1e39", kKey, 0, 0},        {"90", kSetup, 1e20f, nan},
        {"90", kSetup, -inf, nan},   {"90", kLocal, 1e20f, nan},   {"90", kLocal, -1e20f, nan},
        {"90", kLocal, 3e38f, nan},  {"90", kLocal, inf, nan},     {"90", kLocal, -inf, nan},
        {"90", kLocal, nan, nan},
    };
    for (const Case& c : cases) {
        std::string json = skeleton_fixture::kRig, from = R"("angle": 90)";
        json.replace(json.find(from), from.size(), std::string(R"("angle": )") + c.key);
        JsonReader reader(atlas.get());
        std::unique_ptr<SkeletonData> data(reader.ReadData(json.c_str()));
        ASSERT_TRUE(data) << reader.error;
        if (c.where == kSetup) data->FindBone("spin")->rotation = data->FindBone("upper")->rotation = c.angle;
        Skeleton sk(data.get());
        AnimationStateData mixes(data.get());
        AnimationState state(&mixes);
        ASSERT_TRUE(state.SetAnimationByName(0, "move", true));
        state.Update(0.5f);
        sk.SetBonesToSetupPose();
        if (c.where == kLocal) sk.FindBone("spin")->rotation = sk.FindBone("upper")->rotation = c.angle;
        state.Apply(sk);
        sk.UpdateWorldTransform();
        if (!std::isnan(c.spin)) EXPECT_NEAR(sk.FindBone("spin")->rotation, c.spin, 1e-4) << c.key;
        if (std::isfinite(c.angle))
            for (auto& b : sk.bones)
                EXPECT_TRUE(std::isfinite(b->worldX) && std::isfinite(b->worldY) && std::isfinite(b->m00))
                    << c.key << " " << c.where << " " << c.angle << " " << b->data->name;
    }
}
