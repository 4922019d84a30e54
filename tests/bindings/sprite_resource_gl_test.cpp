// Run-time sprites on the OpenGL device: copies of game-data sprites read back from their pages,
// pictures of the screen, and what they draw.
#include "draw_fixture.h"
#include "graphics/background.h"
#include "graphics/sprite.h"
#include "render/bitmap32.h"

using namespace draw_fixture;

using SpriteResources = DrawCall;

TEST_F(SpriteResources, DuplicatesOfGameDataSpritesOwnTheirPixels) {
    // Sprite 0 lives on the game data's pages: merging into it needs a duplicate first.
    Do("sprite_merge", {0, 0});
    EXPECT_TRUE(Reported("sprite_merge() requires the destination sprite to have been duplicated")) << printed;
    EXPECT_EQ(Sprite_Get(0)->frameCount, 3);

    double copy = Call("sprite_duplicate", {0}).val;
    ASSERT_EQ(copy, 1);
    const CSprite* s = Sprite_Get(1);
    EXPECT_EQ(s->dataEntries, nullptr);
    EXPECT_EQ(s->masks, nullptr);
    ASSERT_EQ(s->bitmapCount, 3);
    ASSERT_EQ(s->textureCount, 3);
    for (int f = 0; f < 3; f++) EXPECT_GE(s->textures[f], 0);
    EXPECT_EQ(s->bitmaps[0]->pixels[0], 0xFFFF0000u);
    EXPECT_EQ(s->bitmaps[2]->pixels[15], 0xFF0000FFu);
    EXPECT_EQ(s->xOrigin, 1);

    // The copy draws from its own textures, at its origin.
    Do("draw_sprite", {copy, 1, 11, 12});
    EXPECT_EQ(Pixel(10, 10), kGreen);
    EXPECT_EQ(Pixel(13, 13), kGreen);
    EXPECT_EQ(Pixel(14, 14), kBlack);

    // Now merging works, and the copy's alpha can come from another copy.
    Do("sprite_merge", {copy, copy});
    EXPECT_EQ(Sprite_Get(1)->frameCount, 6);
    Do("sprite_set_alpha_from_sprite", {0, copy});
    EXPECT_TRUE(Reported("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"));
}

TEST_F(SpriteResources, ScreenPicturesMakeAndExtendSprites) {
    Do("draw_sprite", {0, 2, 11, 12}); // blue at (10, 10)-(13, 13)
    double made = Call("sprite_create_from_screen", {10, 10, 4, 4, 0, 0, 2, 2}).val;
    ASSERT_GE(made, 1);
    const CSprite* s = Sprite_Get(int(made));
    ASSERT_EQ(s->frameCount, 1);
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(s->bitmaps[0]->pixels[5], 0xFF0000FFu);

    // Off the back buffer: the new sprite stays empty but is still the answer.
    double empty = Call("sprite_create_from_screen", {10000, 10000, 5, 5, 0, 0, 0, 0}).val;
    EXPECT_EQ(empty, made + 1);
    EXPECT_EQ(Sprite_Get(int(empty))->frameCount, 0);
    EXPECT_STREQ(Sprite_GetName(int(empty)), ("__newsprite" + std::to_string(int(empty))).c_str());
    Do("sprite_add_from_screen", {made, 10000, 10000, 5, 5, 0, 0});
    EXPECT_EQ(Sprite_Get(int(made))->frameCount, 1);

    // A frame of another size is resampled to the sprite's; a game-data sprite is read back first.
    Do("sprite_add_from_screen", {made, 0, 0, 8, 8, 0, 0});
    EXPECT_EQ(Sprite_Get(int(made))->frameCount, 2);
    EXPECT_EQ(Sprite_Get(int(made))->bitmaps[1]->width, 4);
    Do("sprite_add_from_screen", {0, 10, 10, 4, 4, 0, 0});
    const CSprite* data = Sprite_Get(0);
    EXPECT_EQ(data->frameCount, 4);
    EXPECT_EQ(data->dataEntries, nullptr);
    EXPECT_EQ(data->bitmaps[0]->pixels[0], 0xFFFF0000u);
    EXPECT_EQ(data->bitmaps[3]->pixels[0], 0xFF0000FFu);
    Do("sprite_add_from_screen", {99, 0, 0, 4, 4, 0, 0});
    EXPECT_TRUE(Reported("Trying to add to non-existing sprite."));

    // Backgrounds of the game data copy their page too.
    double b = Call("background_duplicate", {0}).val;
    ASSERT_EQ(b, 2);
    ASSERT_NE(Background_Get(2)->bitmap, nullptr);
    EXPECT_EQ(Background_Get(2)->bitmap->pixels[0], 0xFF0000FFu);
}
