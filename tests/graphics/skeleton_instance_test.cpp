// Skeleton sprites in a running game: frame arithmetic while drawing, the animation-update event, the
// skeleton built-ins on an instance and collisions against the bounding polygon.
#include <cmath>

#include "../bindings/builtin_call.h"
#include "../platform/skeleton_fixture.h"
#include "../runtime/room_game_fixture.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"

using namespace room_game;

namespace {

CInstance* g_hero = nullptr;
CInstance* g_plain = nullptr;
std::vector<int> g_frames; // image index set by each step, in turn
size_t g_next = 0;
std::vector<size_t> g_events; // the step (counted from 1) of each animation event

// Sprite 0 the fixture skeleton (1.5 s "walk"), sprite 1 a 4 x 4 bitmap; Hero at (100, 100) in a
// room of speed 30, Plain beside it.
gamepack::GameWriter HeroGame(const char* json = skeleton_fixture::kJson) {
    gamepack::GameWriter game;
    gamepack::Sprite hero;
    hero.name = "spr_hero";
    hero.skeletonJson = json;
    hero.skeletonAtlas = skeleton_fixture::kAtlas;
    hero.skeletonPage = gamepack::Image::Filled(64, 32, 0xFFFFFFFF);
    gamepack::Sprite plain;
    plain.name = "spr_plain";
    plain.frames = {gamepack::Image::Filled(4, 4, 0xFF0000FF)};
    game.sprites = {hero, plain};
    gamepack::Object h;
    h.name = "Hero";
    h.sprite = 0;
    h.events = {Event(ev_step, 0, "H.step"), Event(ev_other, 58, "H.update"), Event(ev_other, 59, "H.event")};
    gamepack::Object p;
    p.name = "Plain";
    p.sprite = 1;
    p.events = {Event(ev_step, 0, "P.step")};
    game.objects = {h, p};
    gamepack::Room room;
    room.name = "r";
    gamepack::RoomInstance a;
    a.x = a.y = 100;
    gamepack::RoomInstance b;
    b.x = 300;
    b.y = 100;
    b.object = 1;
    room.instances = {a, b};
    game.rooms = {room};
    Handlers()["H.step"] = [](CInstance* self) {
        g_hero = self;
        self->i_imagespeed = 0;
        if (g_next < g_frames.size()) self->i_imageindex = float(g_frames[g_next++]);
    };
    Handlers()["P.step"] = [](CInstance* self) { g_plain = self; };
    Handlers()["H.event"] = [](CInstance* self) {
        EXPECT_EQ(self, g_hero);
        g_events.push_back(g_next);
    };
    Logs("H.update", "update");
    return game;
}

class SkeletonGame : public NativeGame, public BuiltinCalls {
protected:
    void SetUp() override {
        NativeGame::SetUp();
        g_hero = g_plain = nullptr;
        g_next = 0;
        g_frames.clear();
        g_events.clear();
    }
    bool StartHero(const char* json = skeleton_fixture::kJson) {
        bool ok = Start(HeroGame(json));
        g_CommandLine.errorDisplay = 0; // reports go to the console only
        return ok;
    }
    // The arm bone's local angle through skeleton_bone_state_get.
    double ArmAngle() {
        VMValue map = Call("ds_map_create");
        VMValue got = Call("skeleton_bone_state_get", {"arm", map.val}, g_hero);
        EXPECT_EQ(got.val, 1);
        VMValue angle = Call("ds_map_find_value", {map.val, "angle"});
        return angle.val;
    }
    std::string MapText(double map, const char* key) {
        VMValue v = Call("ds_map_find_value", {map, key});
        std::string s = v.kind == VALUE_STRING && v.str ? v.str : "";
        FreeValue(&v);
        return s;
    }
};

} // namespace

TEST_F(SkeletonGame, DrawnFramesAdvanceByTheirDistanceAndTheUpdateEventRunsOnEveryDraw) {
    g_frames = {0, 10, 44, 45, 45};
    ASSERT_TRUE(StartHero()) << m_out;
    // 90 degrees over N = 45 frames: 2 degrees a frame; 45 wraps to the loop's start.
    const double expected[] = {0, 20, 88, 0, 0};
    for (double want : expected) {
        Frames(1);
        ASSERT_TRUE(g_hero);
        EXPECT_NEAR(ArmAngle(), want, 1e-3);
    }
    EXPECT_EQ(Take().size(), 5u); // one update per draw, the repeated frame included
    EXPECT_EQ(g_hero->GetImageNumber(), 45);
}

// walk's footstep at 0.55 s is frame 16.5 at room speed 30: passed by the draw of frame 17, and again
// only once a later draw passes it in the next loop (frame 63 is 0.6 s into the second).
TEST_F(SkeletonGame, AnEventKeyRaisesTheAnimationEventWhenADrawPassesIt) {
    g_frames = {0, 16, 17, 30, 61, 63};
    ASSERT_TRUE(StartHero()) << m_out;
    Frames(6);
    EXPECT_EQ(g_events, (std::vector<size_t>{3, 6}));
}

TEST_F(SkeletonGame, BuiltInsActOnTheInstanceState) {
    ASSERT_TRUE(StartHero()) << m_out;
    Frames(1);
    ASSERT_TRUE(g_hero && g_plain);
    EXPECT_EQ(Text("skeleton_animation_get"), ""); // no self
    EXPECT_EQ(Call("skeleton_animation_set", {"idle"}, g_hero).val, 1);
    VMValue name = Call("skeleton_animation_get", {}, g_hero);
    EXPECT_STREQ(name.str, "idle");
    FreeValue(&name);
    EXPECT_EQ(Call("skeleton_animation_set", {3.0}, g_hero).val, -1);
    EXPECT_TRUE(Reported("skeleton_animation_set: Illegal argument type")) << printed;
    VMValue d = Call("skeleton_animation_get_duration", {"nope"}, g_hero);
    EXPECT_EQ(d.val, 0);
    EXPECT_TRUE(Reported("WARNING: Could not find animation \"nope\"")) << printed;
    // Without a skeleton sprite the setters answer -1 and the getters nothing.
    EXPECT_EQ(Call("skeleton_animation_set", {"walk"}, g_plain).val, -1);
    EXPECT_EQ(Call("skeleton_skin_set", {"red"}, g_plain).val, -1);
    EXPECT_EQ(Call("skeleton_bone_state_get", {"arm", 0.0}, g_plain).val, -1);
    VMValue none = Call("skeleton_skin_get", {0.0, 0.0}, g_plain);
    EXPECT_STREQ(none.str, "");
    FreeValue(&none);

    // Skins and attachments.
    EXPECT_EQ(Call("skeleton_skin_set", {"red"}, g_hero).val, 1);
    VMValue skin = Call("skeleton_skin_get", {0.0, 0.0}, g_hero);
    EXPECT_STREQ(skin.str, "red");
    FreeValue(&skin);
    EXPECT_EQ(Call("skeleton_attachment_set", {"empty", "head"}, g_hero).val, 1);
    VMValue att = Call("skeleton_attachment_get", {"empty", 0.0}, g_hero);
    EXPECT_STREQ(att.str, "head");
    FreeValue(&att);
    EXPECT_EQ(Call("skeleton_attachment_set", {"empty", -1.0}, g_hero).val, 1); // no such sprite: emptied
    att = Call("skeleton_attachment_get", {"empty", 0.0}, g_hero);
    EXPECT_STREQ(att.str, "");
    FreeValue(&att);
    // A skeleton sprite has no texture-page entries to make an attachment from.
    std::string err;
    err = CaptureStderr([&] {
        EXPECT_EQ(Call("skeleton_attachment_create", {"a", 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0}, g_hero).val, 1);
    });
    EXPECT_NE((err + printed).find("ERROR: Sprite 'spr_hero' is not valid for use as an attachment"),
              std::string::npos)
        << err << printed;
    // Nor has a sprite made at run time, which draws from its own texture.
    double own = Call("sprite_duplicate", {1.0}).val;
    ASSERT_GE(own, 2);
    size_t made = g_hero->GetSkeleton()->spriteAttachments.size();
    err = CaptureStderr([&] {
        EXPECT_EQ(Call("skeleton_attachment_create", {"b", own, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0}, g_hero).val, 1);
    });
    const char* ownName = Sprite_Get(int(own))->name;
    EXPECT_NE((err + printed).find(std::string("ERROR: Sprite '") + (ownName ? ownName : "") +
                                   "' is not valid for use as an attachment"),
              std::string::npos)
        << err << printed;
    EXPECT_EQ(g_hero->GetSkeleton()->spriteAttachments.size(), made);
    EXPECT_EQ(Call("skeleton_attachment_create", {"a", 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0}, g_hero).val, 1);
    EXPECT_EQ(Call("skeleton_attachment_set", {"empty", "a"}, g_hero).val, 1);
    att = Call("skeleton_attachment_get", {"empty", 0.0}, g_hero);
    EXPECT_STREQ(att.str, "a");
    FreeValue(&att);
    // Sprite attachments are named by the sprite when given as a real.
    Call("skeleton_attachment_create", {"spr_plain", 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0}, g_hero);
    EXPECT_EQ(Call("skeleton_attachment_set", {"empty", 1.0}, g_hero).val, 1);
    att = Call("skeleton_attachment_get", {"empty", 0.0}, g_hero);
    EXPECT_STREQ(att.str, "spr_plain");
    FreeValue(&att);

    // Bone setup values, shared by every instance of the sprite.
    VMValue map = Call("ds_map_create");
    EXPECT_EQ(Call("skeleton_bone_data_get", {"arm", map.val}, g_hero).val, 1);
    EXPECT_EQ(Call("ds_map_find_value", {map.val, "x"}).val, 10);
    EXPECT_EQ(MapText(map.val, "parent"), "root");
    VMValue rootMap = Call("ds_map_create");
    EXPECT_EQ(Call("skeleton_bone_data_get", {"root", rootMap.val}, g_hero).val, 1);
    EXPECT_EQ(MapText(rootMap.val, "parent"), "");
    // Setup values are shared: a change shows in the data read again.
    Call("ds_map_replace", {map.val, "x", 14.0});
    EXPECT_EQ(Call("skeleton_bone_data_set", {"arm", map.val}, g_hero).val, 1);
    VMValue again = Call("ds_map_create");
    Call("skeleton_bone_data_get", {"arm", again.val}, g_hero);
    EXPECT_EQ(Call("ds_map_find_value", {again.val, "x"}).val, 14);
    EXPECT_EQ(Call("skeleton_bone_data_get", {"nobody", map.val}, g_hero).val, 0);
    EXPECT_EQ(Call("skeleton_bone_data_get", {"arm", 999.0}, g_hero).val, 0);
}

TEST_F(SkeletonGame, ListMembersFillInDataOrder) {
    ASSERT_TRUE(StartHero()) << m_out;
    VMValue list = Call("ds_list_create");
    EXPECT_EQ(Call("skeleton_slot_data", {0.0, list.val}).val, -1);
    ASSERT_EQ(Call("ds_list_size", {list.val}).val, 4);
    const char* names[] = {"body", "arm", "hitbox", "empty"};
    const char* attachments[] = {"body", "arm", "hitbox", "(none)"};
    for (int i = 0; i < 4; ++i) {
        double map = Call("ds_list_find_value", {list.val, double(i)}).val;
        EXPECT_EQ(MapText(map, "name"), names[i]);
        EXPECT_EQ(MapText(map, "attachment"), attachments[i]);
    }
    EXPECT_EQ(MapText(Call("ds_list_find_value", {list.val, 1.0}).val, "bone"), "arm");
    VMValue anims = Call("ds_list_create");
    EXPECT_EQ(Call("skeleton_animation_list", {0.0, anims.val}).val, -1);
    VMValue first = Call("ds_list_find_value", {anims.val, 0.0});
    EXPECT_STREQ(first.str, "walk");
    FreeValue(&first);
    VMValue skins = Call("ds_list_create");
    Call("skeleton_skin_list", {0.0, skins.val});
    VMValue second = Call("ds_list_find_value", {skins.val, 1.0});
    EXPECT_STREQ(second.str, "red");
    FreeValue(&second);
    EXPECT_EQ(Call("skeleton_animation_list", {1.0, anims.val}).val, -1);
    EXPECT_TRUE(Reported("skeleton_animation_list: Sprite is not a Skeleton")) << printed;
    Call("skeleton_skin_list", {0.0, 77.0});
    EXPECT_TRUE(Reported("Data structure with index does not exist.")) << printed;
    Call("skeleton_slot_data", {0.0});
    EXPECT_TRUE(Reported("skeleton_slot_map: Illegal argument count")) << printed;
    // The draw forms answer -1 and draw nothing for a bitmap sprite.
    gfx::Recorder().Clear();
    EXPECT_EQ(Call("draw_skeleton", {1.0, "walk", "", 0.0, 10.0, 10.0, 1.0, 1.0, 0.0, 16777215.0, 1.0}).val, -1);
    EXPECT_EQ(Call("draw_skeleton", {0.0, "walk", "", 0.0, 10.0, 10.0, 1.0, 1.0, 0.0, 16777215.0, 1.0}).val, -1);
    EXPECT_EQ(Call("draw_skeleton_collision", {0.0, "walk", 0.0, 10.0, 10.0, 1.0, 1.0, 0.0, 0.0}).val, -1);
}

TEST_F(SkeletonGame, CollisionsFollowTheBoundingPolygon) {
    ASSERT_TRUE(StartHero()) << m_out;
    Frames(1); // drawn once: the bounds have a pose
    ASSERT_TRUE(g_hero);
    // The hit box spans x 90..110 and y 70..100 on screen.
    EXPECT_TRUE(g_hero->CollisionPoint(100, 85, true));
    EXPECT_FALSE(g_hero->CollisionPoint(100, 105, true));
    EXPECT_FALSE(g_hero->CollisionPoint(115, 85, true));
    g_hero->EnsureBoundingBox();
    EXPECT_EQ(g_hero->i_bbox[0], 90);
    EXPECT_EQ(g_hero->i_bbox[1], 70);
    EXPECT_TRUE(g_hero->CollisionLine(80, 85, 95, 85, true));
    EXPECT_TRUE(g_hero->CollisionRectangle(105, 60, 130, 80, true));
    EXPECT_FALSE(g_hero->CollisionInstance(g_plain, true));
    g_plain->SetPosition(105, 80);
    EXPECT_TRUE(g_hero->CollisionInstance(g_plain, true));
    EXPECT_TRUE(g_plain->CollisionInstance(g_hero, true));
}

// A hit box and an animation of any size in the file: the frame arithmetic stays in range, the box
// saturates one short of the int range, and a collision tests only the other instance's pixels.
TEST_F(SkeletonGame, AHitBoxAndAnAnimationOfAnySizeCollideWithinTheIntRange) {
    std::string json = skeleton_fixture::kJson;
    auto replace = [&](const std::string& from, const std::string& to) {
        size_t at = json.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        json.replace(at, from.size(), to);
    };
    replace("[-10,0, 10,0, 10,30, -10,30]", "[-1e30,-1e30, 1e30,-1e30, 1e30,1e30, -1e30,1e30]");
    replace(R"("time": 1.5, "angle": 90)", R"("time": 1e30, "angle": 90)");
    g_frames = {7, 100000, 3}; // back to 3: past the end of the loop of 2^31 - 1 frames
    ASSERT_TRUE(StartHero(json.c_str())) << m_out;
    Frames(3);
    ASSERT_TRUE(g_hero && g_plain);
    g_hero->EnsureBoundingBox();
    EXPECT_EQ(g_hero->i_bbox[0], -2147483646);
    EXPECT_EQ(g_hero->i_bbox[2], 2147483646);
    EXPECT_TRUE(g_hero->CollisionPoint(5000, -5000, true));
    EXPECT_TRUE(g_hero->CollisionInstance(g_plain, true));
    EXPECT_TRUE(g_hero->CollisionEllipse(290, 90, 310, 110, true));
}

TEST_F(SkeletonGame, ACopyKeepsEveryTracksAnimationSkinAndAttachments) {
    g_frames = {12};
    ASSERT_TRUE(StartHero()) << m_out;
    Frames(1);
    ASSERT_TRUE(g_hero);
    Call("skeleton_animation_set_ext", {"idle", 1.0}, g_hero);
    Call("skeleton_skin_set", {"red"}, g_hero);
    Call("skeleton_attachment_set", {"empty", "head"}, g_hero);
    Call("skeleton_animation_mix", {"walk", "idle", 0.25}, g_hero);
    Call("skeleton_collision_draw_set", {1.0}, g_hero);
    CInstance copy(0, 0, 0, -1, false);
    copy.CopyFrom(g_hero, false);
    CSkeletonInstance* s = copy.GetSkeleton();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetAnimationName(0), "walk");
    EXPECT_EQ(s->GetAnimationName(1), "idle");
    EXPECT_EQ(s->GetSkinName(), "red");
    EXPECT_EQ(s->GetAttachmentName("empty"), "head");
    EXPECT_TRUE(s->drawBounds);
    EXPECT_EQ(s->lastFrame, 12);
    ASSERT_EQ(s->stateData->mixes.size(), 1u);
    EXPECT_FLOAT_EQ(s->stateData->mixes.begin()->second, 0.25f);
    // The copy is its own state: changing it leaves the source alone.
    s->SetSkin("default");
    EXPECT_EQ(g_hero->GetSkeleton()->GetSkinName(), "red");
}

// Tracks past what a table should hold are refused (-1) rather than made: track 2^31 - 1 was a table of
// that many entries. Bone angles of any size, as local or setup values, pose the next frame without
// looping on the wrap of walk's rotate key.
TEST_F(SkeletonGame, TracksAndBoneAnglesOfAnySizeAreAnsweredAndPosed) {
    ASSERT_TRUE(StartHero()) << m_out;
    Frames(1);
    ASSERT_TRUE(g_hero);
    struct Track {
        double track;
        double answer;
    } tracks[] = {{2147483647, -1}, {1e20, -1}, {NAN, -1}, {-1, -1}, {1024, -1}, {1023, 1}, {1, 1}};
    for (const Track& t : tracks)
        EXPECT_EQ(Call("skeleton_animation_set_ext", {"idle", t.track}, g_hero).val, t.answer) << t.track;
    EXPECT_EQ(g_hero->GetSkeleton()->state->TrackCount(), 1024);
    VMValue last = Call("skeleton_animation_get_ext", {1023.0}, g_hero);
    EXPECT_STREQ(last.str, "idle");
    FreeValue(&last);
    Call("skeleton_animation_clear", {1023.0}, g_hero);
    Call("skeleton_animation_clear", {1.0}, g_hero);

    struct Angle {
        const char* member;
        double angle;
    } angles[] = {{"skeleton_bone_state_set", 1e20},      {"skeleton_bone_state_set", -1e20},
                  {"skeleton_bone_state_set", INFINITY},  {"skeleton_bone_state_set", -INFINITY},
                  {"skeleton_bone_state_set", NAN},       {"skeleton_bone_data_set", 1e20},
                  {"skeleton_bone_data_set", -INFINITY},  {"skeleton_bone_state_set", 3e38}};
    VMValue map = Call("ds_map_create");
    Call("ds_map_add", {map.val, "angle", 0.0});
    for (const Angle& a : angles) {
        Call("ds_map_replace", {map.val, "angle", a.angle});
        EXPECT_EQ(Call(a.member, {"arm", map.val}, g_hero).val, 1) << a.member << " " << a.angle;
        Frames(1);
        if (std::isfinite(a.angle)) EXPECT_TRUE(std::isfinite(ArmAngle())) << a.member << " " << a.angle;
        Call("ds_map_replace", {map.val, "angle", 0.0});
        Call("skeleton_bone_data_set", {"arm", map.val}, g_hero);
        Call("skeleton_bone_state_set", {"arm", map.val}, g_hero);
    }
}
