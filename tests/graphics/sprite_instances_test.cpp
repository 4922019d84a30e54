#include <gtest/gtest.h>

#include "../runtime/instance_fixture.h"
#include "sprite_fixture.h"

using namespace instance_fixture;

namespace {

class SpriteInstances : public RuntimeWorld {
protected:
    void TearDown() override {
        RuntimeWorld::TearDown();
        GameFile_ClearState();
        Sprite_Clear();
    }
};

} // namespace

TEST_F(SpriteInstances, PreciseMasksCollideExactlyWhereOpaquePixelsMeet) {
    // A 4 x 4 diagonal line of opaque pixels, its mask from alpha.
    gamepack::GameWriter w;
    gamepack::Sprite s;
    s.name = "spr_diag";
    s.frames.push_back(gamepack::Image::Filled(4, 4, 0));
    for (int i = 0; i < 4; i++) s.frames[0].Set(i, i, 0xFFFFFFFF);
    s.bboxMode = 1;
    s.bboxLeft = 0, s.bboxTop = 0, s.bboxRight = 3, s.bboxBottom = 3;
    s.MasksFromAlpha(true);
    w.sprites = {s};
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;

    int obj = AddObject("obj");
    CInstance* a = Room_AddInstance(10, 10, obj);
    CInstance* b = Room_AddInstance(11, 10, obj);
    a->SetSpriteIndex(0);
    b->SetSpriteIndex(0);
    // Boxes overlap, diagonals side by side.
    EXPECT_TRUE(a->CollisionInstance(b, false));
    EXPECT_FALSE(a->CollisionInstance(b, true));
    b->SetPosition(12, 12); // diagonals on one line
    EXPECT_TRUE(a->CollisionInstance(b, true));
    EXPECT_TRUE(b->CollisionInstance(a, true));
    b->SetPosition(14, 14); // only the boxes' corners meet, on opaque pixels
    EXPECT_FALSE(a->CollisionInstance(b, true));
    b->SetPosition(13, 13);
    EXPECT_TRUE(a->CollisionInstance(b, true));
    // Point and line tests through the same masks.
    EXPECT_TRUE(a->CollisionPoint(12, 12, true));
    EXPECT_FALSE(a->CollisionPoint(12, 11, true));
    EXPECT_TRUE(a->CollisionLine(10, 14, 14, 10, true));
    EXPECT_FALSE(a->CollisionLine(11, 10, 13, 10, true));
}
