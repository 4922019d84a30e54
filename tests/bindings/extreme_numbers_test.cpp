// Built-ins given NaN, infinities and numbers outside the int range on the OpenGL device: each gives the
// failure its family gives (0, nothing drawn, no file) where the number once became INT32_MIN and met
// int arithmetic, or passed std::clamp as a NaN before a cast.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../foundation/save_area_fixture.h"
#include "draw_fixture.h"
#include "script/error.h"

using namespace draw_fixture;

namespace {

constexpr double kNaN = NAN, kInf = INFINITY;

class ExtremeNumbers : public DrawCall {};

TEST_F(ExtremeNumbers, GiveTheFailureAndDrawNothing) {
    SaveAreaFixture area;
    int surface = static_cast<int>(Real("surface_create", {8, 8}));
    ASSERT_GE(surface, 0);
    struct Row {
        const char* name;
        std::vector<Arg> args;
        double result;
        const char* then = nullptr; // a getter read after the call, and what it gives
        double thenResult = 0;
        bool fatal = false; // reports a fatal error: run as under a debugger's watch
    };
    std::vector<Row> rows;
    rows.push_back({"draw_set_alpha", {kNaN}, 0, "draw_get_alpha", 0});
    rows.push_back({"draw_set_alpha", {kInf}, 0, "draw_get_alpha", 1});
    rows.push_back({"draw_set_alpha", {-kInf}, 0, "draw_get_alpha", 0});
    rows.push_back({"merge_colour", {0x0000FF, 0xFF0000, kNaN}, 0});
    rows.push_back({"merge_colour", {kNaN, 1e20, 0.5}, 0}); // both colours INT32_MIN: black
    rows.push_back({"date_create_datetime", {kNaN, 1, 1, 0, 0, 0}, 0, nullptr, 0, true});
    rows.push_back({"date_create_datetime", {2000, 2147483648.0, 1, 0, 0, 0}, 0, nullptr, 0, true});
    rows.push_back({"date_create_date", {-1e20, 1, 1}, 0, nullptr, 0, true});
    rows.push_back({"audio_free_buffer_sound", {kNaN}, 0});
    rows.push_back({"audio_free_play_queue", {-kInf}, 0});
    rows.push_back({"ds_map_secure_save", {kNaN, "map.dat"}, 0});
    rows.push_back({"draw_highscore", {kNaN, kNaN, kNaN, kNaN}, 0});
    rows.push_back({"action_draw_health", {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, 0});
    rows.push_back({"screen_save_part", {"part.png", kNaN, kNaN, kNaN, kNaN}, 0});
    rows.push_back({"screen_save_part", {"part.png", -2147483648.0, 0, 2147483647.0, 8}, 0});
    rows.push_back({"surface_save_part", {surface, "part.png", kNaN, kNaN, kNaN, kNaN}, 0});
    rows.push_back({"surface_save_part", {surface, "kept.png", 4, 4, 2147483647.0, 2147483647.0}, 0});
    // Alphas of the draw calls and vertices: a NaN alpha is 0, and nothing shows where it is.
    rows.push_back({"draw_clear_alpha", {kWhiteScript, kNaN}, 0});
    rows.push_back({"draw_sprite_ext", {0, 0, 10, 10, 1, 1, 0, kWhiteScript, kNaN}, 0});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_WatchEvaluation = row.fatal;
        g_ErrorRaised = false;
        VMValue r = Call(row.name, row.args);
        g_WatchEvaluation = false;
        EXPECT_EQ(r.kind, VALUE_REAL);
        EXPECT_EQ(r.kind == VALUE_REAL ? r.val : -1, row.result);
        FreeValue(&r);
        if (row.fatal) {
            EXPECT_TRUE(g_ErrorRaised);
        }
        if (row.then) {
            EXPECT_EQ(Real(row.then), row.thenResult) << row.then;
        }
    }
    // Only the cut that left something wrote a file: 2147483647 wide from 4 keeps 4 x 4.
    EXPECT_FALSE(std::filesystem::exists(area.save() + "map.dat"));
    EXPECT_FALSE(std::filesystem::exists(area.save() + "part.png"));
    EXPECT_TRUE(std::filesystem::exists(area.save() + "kept.png"));
    constexpr uint32_t kCleared = 0x00FFFFFF; // white with the NaN alpha taken as 0
    EXPECT_EQ(Pixel(10, 10), kCleared);       // the red sprite drew nothing over it
    Do("draw_primitive_begin", {kTriangleList});
    for (auto [x, y] : {std::pair{0, 0}, std::pair{40, 0}, std::pair{0, 40}})
        Do("draw_vertex_colour", {x, y, kWhiteScript, kNaN});
    Do("draw_primitive_end");
    EXPECT_EQ(Pixel(5, 5), kCleared);
    Do("surface_free", {surface});
}

TEST_F(ExtremeNumbers, SizesPastWhatCanBeHadAreRefusedAndTheGameGoesOn) {
    // Each asks for a block past the largest the memory manager keeps (2 GiB): refused on any
    // machine, where the request once ended the engine with "Out of Memory!".
    int list = static_cast<int>(Real("ds_list_create"));
    Do("ds_list_add", {list, 7});
    Do("ds_list_set", {list, 2147483647.0, 1});
    EXPECT_TRUE(Reported("not enough memory")) << printed;
    EXPECT_EQ(Real("ds_list_size", {list}), 1);
    EXPECT_EQ(Real("ds_grid_create", {46340, 46340}), -1);
    int grid = static_cast<int>(Real("ds_grid_create", {3, 2}));
    Do("ds_grid_resize", {grid, 46340, 46340});
    EXPECT_TRUE(Reported("not enough memory")) << printed;
    EXPECT_EQ(Real("ds_grid_width", {grid}), 3);
    EXPECT_EQ(Real("vertex_create_buffer_ext", {2147483647.0}), -1);
    VMValue text = Call("string_repeat", {"ab", 1073741823.0});
    EXPECT_EQ(text.kind, VALUE_STRING);
    EXPECT_STREQ(text.kind == VALUE_STRING ? text.str : "?", "");
    FreeValue(&text);
    // A window past the largest back buffer the device makes is refused before the device is reset
    // to it (the driver crashed on such a buffer).
    int width = static_cast<int>(Real("window_get_width")), height = static_cast<int>(Real("window_get_height"));
    Do("window_set_size", {1, 2147483647.0});
    EXPECT_TRUE(Reported("larger than the device can draw")) << printed;
    EXPECT_EQ(Real("window_get_width"), width);
    EXPECT_EQ(Real("window_get_height"), height);
    Do("ds_list_destroy", {list});
    Do("ds_grid_destroy", {grid});
}

} // namespace
