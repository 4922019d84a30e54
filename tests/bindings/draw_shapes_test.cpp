/*
 * Draws with the 2D built-ins on an offscreen window and reads single pixels back, then checks the
 * texture handles and coordinates that scripts can ask for. A test starts from a black frame, and
 * Call flushes the batch after the built-in, so a pixel can be read straight away. Colour, alpha,
 * blend mode and write mask persist from call to call, so the order of the setters decides what a
 * later shape looks like.
 */
#include "draw_fixture.h"

using namespace draw_fixture;

namespace {

using DrawShapes = DrawCall;

// A grid near the end of the int range: its cells' edges are worked out past it, not wrapped onto
// the screen.
TEST_F(DrawShapes, MotionGridsAtTheEdgeOfTheIntRange) {
    // Even the first column ends at 2147483000 + 1000 = 2147484000, past the largest int,
    // 2147483647. Wrapped to 32 bits that edge would turn negative, and the cell could stretch
    // across the screen.
    double far = Real("mp_grid_create", {2147483000.0, 0, 3, 2, 1000, 1000});
    Do("mp_grid_draw", {far});
    double near = Real("mp_grid_create", {0, 0, 2, 1, 8, 8});
    Do("mp_grid_draw", {near});
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Pixel(4, 4), 0xFF008000u); // a free cell: half green
    // The near grid is 2 * 8 = 16 pixels wide, so any colour at x = 20 would have to come from the
    // far one.
    EXPECT_EQ(Pixel(20, 4), kBlack);
}

TEST_F(DrawShapes, ShapesFillInTheDrawColour) {
    Do("draw_set_colour", {kRedScript});
    Do("draw_rectangle", {10, 10, 20, 20, 0});
    Do("draw_rectangle", {30, 10, 40, 20, 0.5}); // outline: the flag is true from 0.5
    Do("draw_circle", {100, 100, 10, 0});
    Do("draw_line", {200, 50, 260, 50});
    Do("draw_triangle", {300, 10, 340, 10, 300, 50, 0});
    Do("draw_rectangle_colour",
       {400, 10, 410, 20, kGreenScript, kGreenScript, kGreenScript, kGreenScript, 0});
    EXPECT_EQ(printed, "");
    // Both corners belong to the filled rectangle: 10 to 20 covers 11 pixels, and 21 is the first
    // one outside.
    EXPECT_EQ(Pixel(10, 10), kRed);
    EXPECT_EQ(Pixel(20, 20), kRed);
    EXPECT_EQ(Pixel(21, 21), kBlack);
    EXPECT_EQ(Pixel(35, 15), kBlack); // the outline's inside
    EXPECT_EQ(Pixel(35, 10), kRed);
    EXPECT_EQ(Pixel(100, 100), kRed);
    // Eight pixels from the centre is inside the radius of 10, and twelve is outside; the exact
    // rim is not tested.
    EXPECT_EQ(Pixel(100, 92), kRed);
    EXPECT_EQ(Pixel(100, 112), kBlack);
    EXPECT_EQ(Pixel(230, 50), kRed);
    EXPECT_EQ(Pixel(230, 52), kBlack);
    EXPECT_EQ(Pixel(305, 15), kRed);
    // The slanted side runs along x + y = 350, so (335, 45), with a sum of 380, lies beyond it,
    // while (305, 15), with 320, lies inside.
    EXPECT_EQ(Pixel(335, 45), kBlack);
    EXPECT_EQ(Pixel(405, 15), kGreen);
}

TEST_F(DrawShapes, AlphaAndBlendModes) {
    Do("draw_set_colour", {kRedScript});
    Do("draw_set_alpha", {0.5});
    Do("draw_rectangle", {10, 10, 20, 20, 0});
    Do("draw_set_alpha", {1});
    Do("draw_rectangle", {40, 10, 50, 20, 0});
    Do("draw_set_blend_mode", {1}); // additive: red + green
    Do("draw_set_colour", {kGreenScript});
    Do("draw_rectangle", {40, 10, 50, 20, 0});
    Do("draw_set_blend_mode", {7}); // any other mode is normal
    EXPECT_EQ(g_DrawSettings.blendSource, 5u);
    EXPECT_EQ(g_DrawSettings.blendDest, 6u);
    // This green square is the base for the masked draw below. White with red writing off changes
    // only green and blue, so 00FF00 becomes 00FFFF; with red written too it would be plain white.
    Do("draw_rectangle", {60, 10, 70, 20, 0});
    Do("draw_set_colour_write_enable", {0, 1, 1, 1}); // red is kept
    Do("draw_set_colour", {0xFFFFFF});
    Do("draw_rectangle", {60, 10, 70, 20, 0});
    Do("draw_set_colour_write_enable", {1, 1, 1, 1});
    uint32_t half = Pixel(15, 15);
    // Red at half alpha over black gives about 127.5; the tolerance covers rounding of both the
    // alpha and the blend.
    EXPECT_NEAR(int(half >> 16 & 0xFF), 128, 2);
    EXPECT_EQ(half & 0xFFFF, 0u);
    EXPECT_EQ(Pixel(45, 15), 0xFFFFFF00u);
    EXPECT_EQ(Pixel(65, 15), 0xFF00FFFFu);

    Do("draw_set_alpha_test", {0.6});
    Do("draw_set_alpha_test_ref_value", {2.5});
    VMValue on = Call("draw_get_alpha_test"), ref = Call("draw_get_alpha_test_ref_value");
    EXPECT_EQ(on.val, 1);
    EXPECT_EQ(ref.val, 2); // halves to even
    Do("draw_set_alpha_test", {0.5});
    VMValue off = Call("draw_get_alpha_test");
    EXPECT_EQ(off.val, 0); // true only above 0.5

    Do("draw_clear", {kBlueScript});
    EXPECT_EQ(Pixel(45, 15), kBlue);
}

TEST_F(DrawShapes, PrimitivesPlainColouredAndTextured) {
    Do("draw_set_colour", {kRedScript});
    Do("draw_primitive_begin", {kTriangleList});
    Do("draw_vertex", {10, 10});
    Do("draw_vertex", {50, 10});
    Do("draw_vertex", {10, 50});
    Do("draw_primitive_end");
    Do("draw_primitive_begin", {kTriangleStrip});
    // These vertices bring their own colour, so the strip is green although the draw colour is
    // still red. The zigzag order makes two triangles that share the diagonal and fill the square.
    Do("draw_vertex_colour", {100, 10, kGreenScript, 1});
    Do("draw_vertex_colour", {120, 10, kGreenScript, 1});
    Do("draw_vertex_colour", {100, 30, kGreenScript, 1});
    Do("draw_vertex_colour", {120, 30, kGreenScript, 1});
    Do("draw_primitive_end");

    // The blue frame, by the handle sprite_get_texture gives, over a whole quad, untinted.
    Do("draw_set_colour", {0xFFFFFF});
    VMValue tex = Call("sprite_get_texture", {0, 2});
    ASSERT_EQ(tex.kind, VALUE_PTR);
    Do("draw_primitive_begin_texture", {kTriangleStrip, tex});
    // A vertex without a colour argument takes the draw colour; were that still red, the blue
    // texture would be tinted to black.
    Do("draw_vertex_texture", {200, 10, 0, 0});
    Do("draw_vertex_texture", {220, 10, 1, 0});
    Do("draw_vertex_texture", {200, 30, 0, 1});
    Do("draw_vertex_texture_colour", {220, 30, 1, 1, 0xFFFFFF, 1});
    Do("draw_primitive_end");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Pixel(15, 15), kRed);
    EXPECT_EQ(Pixel(45, 45), kBlack);
    EXPECT_EQ(Pixel(110, 20), kGreen);
    EXPECT_EQ(Pixel(210, 20), kBlue);
    EXPECT_EQ(Pixel(225, 20), kBlack);
}

// A number that is neither a texture in use, -1, nor a handle given out is refused, never followed.
TEST_F(DrawShapes, UnknownTextureValuesAreRefused) {
    VMValue handle = Call("sprite_get_texture", {0, 0});
    int64_t known = reinterpret_cast<intptr_t>(handle.ptr);
    // Handles start above 65536, as TextureQueries expects, so the first two values fall below the
    // handle range and the last two inside it, where no handle was given out.
    for (double value : {20000.0, 65536.0, double(known + 1000), 1e9}) {
        Error_Reset();
        Do("draw_primitive_begin_texture", {kTriangleList, value});
        EXPECT_TRUE(Reported("Illegal texture supplied.")) << value << printed;
        Do("draw_primitive_end");
    }
    Error_Reset();
    Do("draw_primitive_begin_texture", {kTriangleList, double(known)}); // a handle as a plain number
    Do("draw_primitive_end");
    EXPECT_EQ(printed, "");
}

TEST_F(DrawShapes, TextureQueries) {
    VMValue page = Call("sprite_get_texture", {0, 1});
    ASSERT_EQ(page.kind, VALUE_PTR);
    int64_t handle = reinterpret_cast<intptr_t>(page.ptr);
    EXPECT_GT(handle, 65536);
    // The handle leads to the frame's page entry, and that entry to the row of the texture holding
    // it. Position comes from the first and size from the second, and the coordinates below need
    // both.
    TPageEntry* e = GR_TPage_FromHandle(handle);
    ASSERT_NE(e, nullptr);
    TextureEntry* row = GR_Texture_Entry(e->texture);
    ASSERT_NE(row, nullptr);

    VMValue uvs = Call("sprite_get_uvs", {0, 1});
    ASSERT_EQ(uvs.kind, VALUE_ARRAY);
    ASSERT_EQ(uvs.arr->rowCount, 1);
    ASSERT_EQ(uvs.arr->rows[0].length, 4);
    const VMValue* uv = uvs.arr->rows[0].items;
    // Coordinates are fractions of the whole texture: times its width or height they give the
    // frame's corner in pixels, and the spans must come to the frame's 4 x 4.
    EXPECT_NEAR(uv[0].val * row->width, e->x, 1e-3);
    EXPECT_NEAR(uv[1].val * row->height, e->y, 1e-3);
    EXPECT_NEAR((uv[2].val - uv[0].val) * row->width, 4, 1e-3);
    EXPECT_NEAR((uv[3].val - uv[1].val) * row->height, 4, 1e-3);
    // uv points into this array, so it may be freed only after the last comparison.
    FreeValue(&uvs);

    // A background on its own texture covers all of it.
    Background_Get(1)->CreateColour(4, 4, 0xFFFFFF, true);
    VMValue own = Call("background_get_uvs", {1, 0});
    ASSERT_EQ(own.kind, VALUE_ARRAY);
    // The order is left, top, right, bottom, so a full cover reads 0, 0, 1, 1.
    for (int i = 0; i < 4; i++) EXPECT_EQ(own.arr->rows[0].items[i].val, i < 2 ? 0 : 1);
    FreeValue(&own);
    VMValue ownTexture = Call("background_get_texture", {1});
    ASSERT_EQ(ownTexture.kind, VALUE_PTR);
    // For a texture of its own the pointer carries the table index itself, not a page handle,
    // which is why texture_exists accepts this number below but refuses the sprite's handle.
    int index = int(reinterpret_cast<intptr_t>(ownTexture.ptr));

    struct Case {
        const char* name;
        Arg texture;
        double want;
    } cases[] = {
        {"texture_exists", Arg(double(index)), 1},
        {"texture_exists", Arg(double(handle)), 0},
        {"texture_exists", Arg(-1), 0},
        {"texture_exists", Arg(12345), 0},
        {"texture_exists", Arg(ownTexture), 1},
        {"texture_get_width", Arg(12345), 1},
        {"texture_get_height", Arg(page), 1},
    };
    for (Case& c : cases) {
        VMValue r = Call(c.name, {c.texture});
        EXPECT_EQ(r.val, c.want) << c.name;
    }
    VMValue w = Call("texture_get_width", {double(index)});
    EXPECT_GT(w.val, 0);

    struct Missing {
        const char* name;
        std::vector<Arg> args;
        const char* text;
    } missing[] = {
        {"sprite_get_texture", {7, 0}, "Trying to get texture from non-existing sprite."},
        {"sprite_get_uvs", {-1, 0}, "Trying to get texture from non-existing sprite."},
        {"background_get_texture", {2.5}, "Trying to get texture from non-existing background."},
        {"background_get_uvs", {9, 0}, "Trying to get texture from non-existing background."},
    };
    // A failed lookup reports and answers a real 0 in place of a pointer or an array, so there is
    // nothing to free. The fixture has only sprite 0 and backgrounds 0 and 1, so 2.5 misses
    // whether it is rounded or cut.
    for (Missing& m : missing) {
        VMValue r = Call(m.name, m.args);
        EXPECT_EQ(r.kind, VALUE_REAL) << m.name;
        EXPECT_EQ(r.val, 0) << m.name;
        EXPECT_TRUE(Reported(m.text)) << m.name << printed;
    }
    // Only the type is switched, to reach the vector branch; the frames stay bitmaps, so the type
    // is put back before the teardown clears the sprite. The answer here is -1, unlike the 0 for a
    // missing sprite.
    Sprite_Get(0)->type = kSpriteVector;
    VMValue vec = Call("sprite_get_texture", {0, 0});
    EXPECT_EQ(vec.val, -1);
    EXPECT_TRUE(Reported("sprite_get_texture: not supported for vector sprites")) << printed;
    Do("sprite_get_uvs", {0, 0});
    EXPECT_TRUE(Reported("sprite_get_uvs: not supported for vector sprites")) << printed;
    Sprite_Get(0)->type = kSpriteBitmap;
}

} // namespace
