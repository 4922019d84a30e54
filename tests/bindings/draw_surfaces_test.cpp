/*
 * Checks the surface built-ins from creation to saved picture: drawing into a surface, drawing it
 * on the screen, reading pixels back, copying, resizing and writing PNG files. A test creates a
 * surface, makes it the target, draws, and resets the target before it looks at the screen.
 * Surface ids live in global state, which the fixture clears on both sides of a test. Saved
 * pictures are read back through libpng, so size and colour are judged from the file and not from
 * the renderer.
 */
#include <png.h>

#include "../foundation/save_area_fixture.h"
#include "draw_fixture.h"
#include "render/surface.h"

using namespace draw_fixture;

namespace {

// Adds surface cleanup, a checked numeric call and a PNG reader to the drawing fixture.
class DrawSurfaces : public DrawCall {
protected:
    void SetUp() override {
        DrawCall::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be tested here
        // before any surface state is touched.
        if (IsSkipped()) return;
        Surfaces_ClearState();
    }
    void TearDown() override {
        // Surfaces go first, while what the base fixture set up is still there. GoogleTest calls
        // TearDown after a skipped SetUp too, so this also runs when SetUp returned early.
        Surfaces_ClearState();
        DrawCall::TearDown();
    }
    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        // EXPECT is used because the ASSERT forms cannot return from a function with a result;
        // after a wrong kind the test goes on with whatever val holds.
        EXPECT_EQ(r.kind, VALUE_REAL) << name;
        return r.val;
    }
    // A saved picture's size and its first pixel as 0xRRGGBBAA; false when it cannot be read.
    static bool ReadPng(const std::string& path, int* w, int* h, uint32_t* first) {
        // libpng wants the structure zeroed and its version set before the first call.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
        // The format is set after the header is read, which fills in the file's own, and before
        // the buffer is sized, because PNG_IMAGE_SIZE depends on it. The result is four bytes a
        // pixel whatever the file holds.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
        *w = int(image.width);
        *h = int(image.height);
        *first = uint32_t(rgba[0]) << 24 | rgba[1] << 16 | rgba[2] << 8 | rgba[3];
        return true;
    }
};

// The surface ends up red for x 0 to 7 and green for x 8 to 15, so each later draw shows by its
// colours which part of the source it took.
TEST_F(DrawSurfaces, DrawIntoASurfaceThenDrawAndReadIt) {
    double s = Real("surface_create", {16, 8});
    ASSERT_GE(s, 0);
    EXPECT_EQ(Real("surface_exists", {s}), 1);
    EXPECT_EQ(Real("surface_get_width", {s}), 16);
    EXPECT_EQ(Real("surface_get_height", {s}), 8);
    EXPECT_EQ(Real("surface_set_target_ext", {4, s}), 0); // slots are 0..3
    EXPECT_EQ(Real("surface_set_target", {s}), 1);
    Do("draw_clear", {kRedScript});
    Do("draw_set_colour", {kGreenScript});
    // Both corners are included: 8 to 15 fills the whole right half, as the later read at (15, 7)
    // confirms.
    Do("draw_rectangle", {8, 0, 15, 7, 0});
    EXPECT_EQ(Real("surface_reset_target"), 1);
    EXPECT_EQ(Pixel(0, 0), kBlack); // the screen was not drawn on

    Do("draw_surface", {s, 100, 100});
    // Doubled from x 200, the red half covers 200 to 215 and the green half 216 to 231, so 232 is
    // the first black pixel.
    Do("draw_surface_ext", {s, 200, 100, 2, 2, 0, 0xFFFFFF, 1});
    Do("draw_surface_stretched", {s, 300, 100, 4, 4});
    Do("draw_surface_part", {s, 8, 0, 4, 4, 400, 100});
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Pixel(100, 100), kRed);
    EXPECT_EQ(Pixel(108, 100), kGreen);
    EXPECT_EQ(Pixel(116, 100), kBlack);
    EXPECT_EQ(Pixel(215, 115), kRed);
    EXPECT_EQ(Pixel(216, 115), kGreen);
    EXPECT_EQ(Pixel(232, 115), kBlack);
    EXPECT_EQ(Pixel(300, 103), kRed);
    EXPECT_EQ(Pixel(304, 103), kBlack);
    EXPECT_EQ(Pixel(400, 100), kGreen);
    EXPECT_EQ(Pixel(404, 100), kBlack);

    // Expected colours are in script order with red in the low byte, and the _ext forms add alpha
    // on top: opaque red is 0xFF0000FF and opaque green 0xFF00FF00.
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double want;
    } cases[] = {
        {"surface_getpixel", {s, 0, 0}, 0x0000FF},
        {"surface_getpixel_ext", {s, 0, 0}, double(0xFF0000FFu)},
        {"surface_getpixel_ext", {s, 15.4, 7}, double(0xFF00FF00u)},
        {"surface_getpixel", {s, 16, 0}, 0}, // outside the surface
        {"surface_getpixel", {s, -1, 0}, 0},
        {"draw_getpixel", {100, 100}, 0x0000FF},
        {"draw_getpixel_ext", {108, 100}, double(0xFF00FF00u)},
    };
    for (Case& c : cases) EXPECT_EQ(Real(c.name, c.args), c.want) << c.name;

    VMValue texture = Call("surface_get_texture", {s});
    EXPECT_EQ(texture.kind, VALUE_PTR);
    EXPECT_EQ(Real("texture_exists", {texture}), 1);

    double t = Real("surface_create", {16, 8});
    // Takes the 8 by 8 block at (8, 0) of s, its green half, to the corner of t.
    Do("surface_copy_part", {t, 0, 0, s, 8, 0, 8, 8});
    EXPECT_EQ(Real("surface_getpixel", {t, 0, 0}), kGreenScript);
    Do("surface_free", {s});
    EXPECT_EQ(Real("surface_exists", {s}), 0);
    EXPECT_EQ(printed, "");
}

TEST_F(DrawSurfaces, MisuseIsReported) {
    double s = Real("surface_create", {8, 8});
    // A refused surface_create answers -1, since 0 can be a real id, and the other refusals answer
    // 0. The largest side is 8192, so 8193 is refused; 0.4 and 0.5 both round to 0.
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* text;
        double result;
    } cases[] = {
        {"surface_create", {0, 10}, "Invalid surface dimensions", -1}, // never a surface id
        {"surface_create", {10, -1}, "Invalid surface dimensions", -1},
        // Sizes past a render target, or rounding to 0 or out of the int range, are no surface either.
        {"surface_create", {16384, 64}, "Invalid surface dimensions", -1},
        {"surface_create", {64, 8193}, "Invalid surface dimensions", -1},
        {"surface_create", {1e12, 1e12}, "Invalid surface dimensions", -1},
        {"surface_create", {2147483648.0, 4}, "Invalid surface dimensions", -1},
        {"surface_create", {INFINITY, 4}, "Invalid surface dimensions", -1},
        {"surface_create", {4, NAN}, "Invalid surface dimensions", -1},
        {"surface_create", {0.4, 4}, "Invalid surface dimensions", -1},
        {"surface_create", {4, 1e-39}, "Invalid surface dimensions", -1},
        {"surface_create_ext", {10, 10, 0}, "surface_create_ext() not supported", -1},
        {"surface_resize", {s, 8193, 10}, "Invalid surface dimensions", 0},
        {"surface_resize", {s, 0, 10}, "Invalid surface dimensions", 0},
        {"surface_resize", {s, 0.5, 10}, "Invalid surface dimensions", 0},
        {"surface_resize", {s, 10, 1e12}, "Invalid surface dimensions", 0},
        {"surface_resize", {s, "10", 10}, "Invalid arguments", 0},
        {"surface_resize", {s, 10}, "Invalid argument count", 0},
        {"surface_resize", {99, 10, 10}, "Surface does not exist", 0},
        {"draw_surface", {99, 0, 0}, "Trying to use non-existing surface.", 0},
        {"surface_getpixel", {99, 0, 0}, "Trying to use non-existing surface.", 0},
        {"surface_copy", {s, 0, 0, 99}, "Trying to use non-existing surface.", 0},
        {"surface_copy", {99, 0, 0, s}, "Trying to use non-existing surface.", 0},
        {"surface_save", {s, ""}, "Trying to save surface to empty image file name.", 0},
        {"surface_save_part", {99, "a.png", 0, 0, 1, 1}, "Trying to use non-existing surface.", 0},
        {"screen_save", {""}, "Trying to save screen to empty image file name.", 0},
        {"screen_save_part", {"", 0, 0, 1, 1}, "Trying to save screen to empty image file name.", 0},
    };
    for (Case& c : cases) {
        EXPECT_EQ(Real(c.name, c.args), c.result) << c.name;
        EXPECT_TRUE(Reported(c.text)) << c.name << ": " << printed;
    }
    EXPECT_EQ(Real("surface_get_width", {s}), 8); // a refused resize keeps the surface whole
    EXPECT_EQ(Real("surface_exists", {s}), 1);
    // Has to come before the next create, which may take this very id.
    EXPECT_EQ(Real("surface_exists", {s + 1}), 0); // no refused size took an id
    // The largest side a target has is a surface, one that can be drawn into.
    double wide = Real("surface_create", {8192, 4});
    EXPECT_EQ(Real("surface_get_width", {wide}), 8192);
    EXPECT_NE(GR_Texture_Get(GR_Surface_GetTexture(int(wide))), nullptr);
    EXPECT_EQ(Real("surface_resize", {s, 20, 12}), 1);
    EXPECT_EQ(Real("surface_get_width", {s}), 20);
}

// For the surface registered as the application's, surface_resize only records the wanted size and
// surface_free leaves it alive.
TEST_F(DrawSurfaces, TheApplicationSurfaceIsResizedLaterAndNeverFreed) {
    double app = Real("surface_create", {32, 32});
    GR_AppSurface_SetId(int(app));
    EXPECT_EQ(Real("surface_resize", {app, 800, 600}), 1);
    EXPECT_TRUE(g_AppSurface.resizePending);
    EXPECT_EQ(g_AppSurface.requestedWidth, 800);
    EXPECT_EQ(g_AppSurface.requestedHeight, 600);
    EXPECT_EQ(GR_Surface_Get(int(app))->width, 32); // until the next frame
    Do("surface_free", {app});
    EXPECT_EQ(Real("surface_exists", {app}), 1);
}

TEST_F(DrawSurfaces, PicturesAreSavedCutToWhatExists) {
    // Declared before anything is saved, because the pictures are looked for in the directory it
    // gives.
    SaveAreaFixture area;
    double s = Real("surface_create", {16, 8});
    Real("surface_set_target", {s});
    Do("draw_clear_alpha", {kRedScript, 0.5});
    Real("surface_reset_target");
    Do("draw_set_colour", {kGreenScript});
    Do("draw_set_alpha", {0.5});
    // Green at half alpha over the black screen gives about 0x80 in the green channel, while the
    // saved alpha is still 0xFF.
    Do("draw_rectangle", {0, 0, 100, 100, 0});
    Do("draw_set_alpha", {1});
    Do("surface_save", {s, "whole.png"});
    // From (10, 4) a 16 by 8 surface has 16 - 10 = 6 columns and 8 - 4 = 4 rows left.
    Do("surface_save_part", {s, "part.png", 10, 4, 100, 100});
    Do("screen_save", {"screen.png"});
    // Columns and rows -10 to -1 fall away, so 40 of the 50 remain each way.
    Do("screen_save_part", {"corner.png", -10, -10, 50, 50});
    Do("screen_save_part", {"none.png", 700, 0, 10, 10});
    EXPECT_EQ(printed, "");
    struct Case {
        const char* file;
        int w, h;
        uint32_t first; // RGBA
    } cases[] = {
        {"whole.png", 16, 8, 0xFF000080u},     // the surface keeps its own alpha
        {"part.png", 6, 4, 0xFF000080u},       // cut to the surface
        {"screen.png", 640, 480, 0x008000FFu}, // the screen is saved opaque
        {"corner.png", 40, 40, 0x008000FFu},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        uint32_t first = 0;
        ASSERT_TRUE(ReadPng(area.save() + c.file, &w, &h, &first)) << c.file;
        EXPECT_EQ(w, c.w) << c.file;
        EXPECT_EQ(h, c.h) << c.file;
        // Half of 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1.
        EXPECT_NEAR(double(first >> 24), double(c.first >> 24), 1) << c.file;
        EXPECT_NEAR(double(first >> 16 & 0xFF), double(c.first >> 16 & 0xFF), 1) << c.file;
        EXPECT_NEAR(double(first & 0xFF), double(c.first & 0xFF), 1) << c.file;
    }
    int w, h;
    uint32_t first;
    // x 700 lies wholly beyond the 640 pixel wide screen, so no readable picture may result.
    EXPECT_FALSE(ReadPng(area.save() + "none.png", &w, &h, &first));
}

} // namespace
