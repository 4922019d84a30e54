// The resource family called by name: run-time sprites from image files in the save area and beside
// the game, the family's argument conversions and errors, saving frames as PNG, backgrounds, paths,
// scripts, timelines, objects, rooms and asset lookups.
#include <gtest/gtest.h>

#include "../foundation/save_area_fixture.h"
#include "builtin_call.h"
#include "foundation/load_save.h"
#include "game_writer.h"
#include "graphics/background.h"
#include "graphics/sprite.h"
#include "render/bitmap32.h"
#include "render/d3d_device.h"
#include "render/image_decode.h"
#include "runtime/object.h"
#include "runtime/path.h"
#include "runtime/room.h"
#include "runtime/room_table.h"
#include "runtime/timeline.h"
#include "script/constants.h"
#include "vector_writer.h"

namespace {

// 0xRRGGBBAA of column x of the test strip: every column its own opaque colour.
uint32_t StripColour(int x) { return uint32_t(x) << 24 | uint32_t(255 - x) << 16 | 0x40FF; }
// The same as a bitmap pixel (0xAARRGGBB).
uint32_t StripPixel(int x) { return 0xFF000000u | uint32_t(x) << 16 | uint32_t(255 - x) << 8 | 0x40; }

// Empties the sprite and background tables around each test, because the tests rely on indices
// counting from 0: the first sprite_add in a test answers 0, the next 1, and some lines use those
// numbers directly.
class ResourceFiles : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        // No screen: a game played earlier in this process leaves its view bounds behind.
        GR_D3D_ClearState();
        Sprite_Clear();
        Background_Clear();
    }
    // Runs in the reverse order of SetUp, so the tables are emptied while the base fixture is
    // still up and nothing made here reaches the next test.
    void TearDown() override {
        Sprite_Clear();
        Background_Clear();
        BuiltinCall::TearDown();
    }
    // Takes a full path, not one relative to the game or the save area. The string is built from
    // iterators, so zero bytes inside the PNG are kept and do not end the text early.
    void WritePng(const std::string& path, const gamepack::Image& image) {
        std::vector<uint8_t> png = gamepack::EncodePng(image);
        WriteFileText(path, std::string(png.begin(), png.end()));
    }
    // All rows are alike and the colour depends on the column alone, so the first pixel of a cut
    // frame tells which column of the strip it began at. Widths up to 256 keep the columns
    // distinct; beyond that the colour bytes would run over.
    static gamepack::Image Strip(int w, int h) {
        gamepack::Image image = gamepack::Image::Filled(w, h, 0);
        for (int x = 0; x < w; x++)
            for (int y = 0; y < h; y++) image.Set(x, y, StripColour(x));
        return image;
    }
    // A saved PNG decoded to bitmap pixels.
    std::vector<uint32_t> ReadSaved(const std::string& name, int* w, int* h) {
        // The name is joined to area.save() without a slash, unlike the paths under area.game(),
        // which add their own.
        std::string bytes = ReadFileText(area.save() + name);
        uint32_t* pixels = Image_DecodePNG(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), w, h);
        std::vector<uint32_t> out;
        // A file that is missing or does not decode gives an empty vector, which then fails the
        // caller's comparison. The pixels are copied out before Image_FreePNG runs, so the answer
        // does not depend on the decoder's buffer.
        if (pixels) out.assign(pixels, pixels + size_t(*w) * size_t(*h));
        Image_FreePNG();
        return out;
    }
    SaveAreaFixture area;
};

} // namespace

TEST_F(ResourceFiles, SpriteAddCutsStripsAndGivesFailedIndicesBack) {
    WritePng(area.game() + "/strip.png", Strip(96, 32));
    // The strip is 96 columns wide. Three frames take 32 each; five take 19 each (95 columns, one
    // left over); 0 and -4 count as one frame; 500 is cut to 96 frames of one column, so no frame
    // is ever empty.
    struct Case {
        double frames;
        int count, width;
    } cases[] = {{3, 3, 32}, {5, 5, 19}, {0, 1, 96}, {-4, 1, 96}, {500, 96, 1}};
    for (const Case& c : cases) {
        // The six-argument form: file, frame count, remove-back flag, smooth flag, then the x and
        // y origin, here 2 and 3.
        double index = Real("sprite_add", {"strip.png", c.frames, 0, 0, 2, 3});
        ASSERT_GE(index, 0) << c.frames << printed;
        CSprite* s = Sprite_Get(int(index));
        EXPECT_EQ(s->frameCount, c.count) << c.frames;
        EXPECT_EQ(s->bitmapCount, c.count) << c.frames;
        EXPECT_EQ(Real("sprite_get_width", {index}), c.width) << c.frames;
        EXPECT_EQ(Real("sprite_get_height", {index}), 32);
        EXPECT_EQ(Real("sprite_get_xoffset", {index}), 2);
        EXPECT_EQ(Text("sprite_get_name", {index}), "__newsprite" + std::to_string(int(index)));
        // The last frame starts where the frames before it end; the columns left over are dropped.
        EXPECT_EQ(s->bitmaps[c.count - 1]->pixels[0], StripPixel((c.count - 1) * c.width)) << c.frames;
        EXPECT_GE(s->textures[c.count - 1], 0);
    }
    // Taken after the five sprites above. The failing calls below must leave this count alone, and
    // the next sprite that loads must get exactly this index.
    int next = Sprite_Count();
    // Missing files, a name that is not a string and unreadable vector files give their slot back.
    EXPECT_EQ(Real("sprite_add", {"missing.png", 1, 0, 0, 0, 0}), -1);
    EXPECT_EQ(Real("sprite_add", {5, 1, 0, 0, 0, 0}), -1);
    WriteFileText(area.game() + "/shape.nbs", "vector");
    EXPECT_EQ(Real("sprite_add", {"shape.nbs", 1, 0, 0, 0, 0}), -1);
    WriteFileText(area.game() + "/photo.png", "GIF89a not a png");
    EXPECT_EQ(Real("sprite_add", {"photo.png", 1, 0, 0, 0, 0}), -1); // local files are read as PNG only
    EXPECT_EQ(Sprite_Count(), next);
    EXPECT_EQ(Real("sprite_add", {"strip.png", 1, 0, 0, 0, 0}), next);

    // The save area comes first; either separator and any case reach a file beside the game.
    mkdir((area.root() + "/data").c_str(), 0755);
    mkdir(area.save().c_str(), 0755);
    // The same name now exists in both places with different widths, 10 in the save area and 96
    // beside the game, so the width read back tells which file was opened.
    WritePng(area.save() + "strip.png", Strip(10, 4));
    EXPECT_EQ(Real("sprite_get_width", {Real("sprite_add", {"strip.png", 1, 0, 0, 0, 0})}), 10);
    mkdir((area.game() + "/Art").c_str(), 0755);
    // Seven columns, a width no other file in this test has, so a match proves that this file was
    // reached through the differently spelt name.
    WritePng(area.game() + "/Art/Hero.png", Strip(7, 2));
    EXPECT_EQ(Real("sprite_get_width", {Real("sprite_add", {"art\\hero.PNG", 1, 0, 0, 0, 0})}), 7) << printed;

    // Deleted slots stay empty and are never reused.
    int last = Sprite_Count() - 1;
    EXPECT_EQ(Real("sprite_delete", {last}), 1);
    EXPECT_EQ(Real("sprite_exists", {last}), 0);
    EXPECT_EQ(Real("sprite_get_number", {last}), -1);
    EXPECT_EQ(Text("sprite_get_name", {last}), "<undefined>");
    // Deleting the same slot a second time answers 0 and reports, where the first deletion
    // answered 1.
    EXPECT_EQ(Real("sprite_delete", {last}), 0);
    EXPECT_TRUE(Reported("Trying to delete non-existing sprite."));
    // The answer is one past the deleted slot: the table grew although its last entry was empty.
    EXPECT_EQ(Real("sprite_add", {"strip.png", 1, 0, 0, 0, 0}), last + 1);
}

TEST_F(ResourceFiles, ArgumentsRoundHalvesToEvenAndFlagsCompareAsWritten) {
    // The widths are chosen so that sprite i is i + 5 pixels wide. Reading a width therefore shows
    // which index a fractional argument was turned into: 7 means sprite 2.
    for (int w : {5, 6, 7, 8}) WritePng(area.game() + "/w" + std::to_string(w) + ".png", Strip(w, 2));
    for (int w : {5, 6, 7, 8}) Real("sprite_add", {"w" + std::to_string(w) + ".png", 1, 0, 0, 0, 0});
    // A row with a null name only reads. Otherwise the named setter runs first with args, and the
    // getter is then asked about index.
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* getter;
        double index, expected;
    } cases[] = {
        {nullptr, {}, "sprite_get_width", 2.5, 7},  // 2.5 reads sprite 2
        {nullptr, {}, "sprite_get_width", 2.6, 8},  // 2.6 reads sprite 3
        {nullptr, {}, "sprite_get_width", -0.5, 5}, // -0.5 reads sprite 0
        {nullptr, {}, "sprite_get_width", 4, -1},
        {"sprite_set_offset", {1, 2.5, 3.5}, "sprite_get_xoffset", 1, 2},
        {"sprite_set_offset", {1, 2.5, 3.5}, "sprite_get_yoffset", 1, 4},
        {"sprite_set_precise", {0, 0.5}, "sprite_get_precise", 0, 1}, // at least 0.5
        {"sprite_set_precise", {0, 0.49}, "sprite_get_precise", 0, 0},
        {"sprite_set_bbox_mode", {1, 2}, "sprite_get_bbox_mode", 1, 2},
        {"sprite_set_bbox", {1, 1, 0, 3, 1}, "sprite_get_bbox_right", 1, 3},
    };
    // The rows run in order on the same four sprites, so a setter's effect stays for the rows
    // after it. The offset rows show both directions of rounding to even: 2.5 becomes 2 and 3.5
    // becomes 4.
    for (Case& c : cases) {
        if (c.name) Real(c.name, c.args);
        EXPECT_EQ(Real(c.getter, {c.index}), c.expected) << c.getter << " " << c.index;
    }
    // sprite_add's remove-back flag counts from 0.5, its smooth flag only above it.
    int s = int(Real("sprite_add", {"w5.png", 1, 0.5, 0.5, 0, 0}));
    EXPECT_EQ(Real("sprite_get_transparent", {s}), 1);
    EXPECT_EQ(Real("sprite_get_smooth", {s}), 0);
    // The older eight-argument layout: precise and preload are given.
    s = int(Real("sprite_add", {"w5.png", 1, 0, 0, 0, 1, 3, 4}));
    // In this layout the third argument is the precise flag, not remove-back as in the
    // six-argument call above, and the origin moves to the last two places.
    EXPECT_EQ(Real("sprite_get_precise", {s}), 0);
    EXPECT_EQ(Real("sprite_get_yoffset", {s}), 4);
}

TEST_F(ResourceFiles, ReplaceChecksInOrderAndCopiesKeepTheirRules) {
    WritePng(area.game() + "/a.png", Strip(8, 4));
    WritePng(area.game() + "/b.png", Strip(6, 2));
    // Two frames cut from eight columns, so sprite 0 is 4 wide. That width is the sign below that
    // a refused replace changed nothing.
    Real("sprite_add", {"a.png", 2, 0, 0, 0, 0});
    // This call has a missing sprite and one argument too many. The report names the sprite, so
    // existence is checked before the argument count.
    EXPECT_EQ(Real("sprite_replace", {9, "b.png", 1, 0, 0, 0, 0, 0}), 0);
    EXPECT_TRUE(Reported("Trying to replace non-existing sprite."));
    EXPECT_EQ(Real("sprite_replace", {0, "b.png", 1, 0, 0, 0, 0, 0}), 0);
    EXPECT_TRUE(Reported("sprite_replace: illegal argument count"));
    // With seven arguments the count is right, and the number given as file name is what gets
    // refused.
    EXPECT_EQ(Real("sprite_replace", {0, 7, 1, 0, 0, 0, 0}), 0);
    EXPECT_TRUE(Reported("sprite_replace: illegal argument type"));
    EXPECT_EQ(Sprite_Get(0)->width, 4);
    EXPECT_EQ(Real("sprite_replace", {0, "b.png", 1, 0, 0, 0, 0}), 1);
    EXPECT_EQ(Sprite_Get(0)->width, 6);
    // A file that cannot be loaded answers 0 here, where sprite_add answers -1.
    EXPECT_EQ(Real("sprite_replace", {0, "missing.png", 1, 0, 0, 0, 0}), 0);
    EXPECT_STREQ(Sprite_GetName(0), "__newsprite0");

    // A duplicate of a precise, transparent run-time sprite has its own masks; merging resamples the
    // source's frames to the destination's size.
    Real("sprite_add", {"a.png", 2, 1, 1, 0, 0, 0, 0}); // precise and transparent
    double copy = Real("sprite_duplicate", {1});
    ASSERT_EQ(copy, 2);
    EXPECT_NE(Sprite_Get(2)->masks, nullptr);
    // Different bitmap pointers show that the duplicate owns its frames, so changing one sprite's
    // pixels cannot touch the other's.
    EXPECT_NE(Sprite_Get(2)->bitmaps[0], Sprite_Get(1)->bitmaps[0]);
    // Sprite 2 has two frames of width 4 and sprite 0 has one of width 6. The merge gives three
    // frames, and the last, taken from sprite 0, comes out 4 wide.
    Real("sprite_merge", {2, 0});
    EXPECT_EQ(Real("sprite_get_number", {2}), 3);
    EXPECT_EQ(Sprite_Get(2)->bitmaps[2]->width, 4);
    // A successful assign answers 0, so the frame count below is what proves the copy. The
    // destination keeps its own name.
    EXPECT_EQ(Real("sprite_assign", {0, 2}), 0);
    EXPECT_EQ(Real("sprite_get_number", {0}), 3);
    EXPECT_STREQ(Sprite_GetName(0), "__newsprite0");
    Real("sprite_assign", {0, 9});
    EXPECT_TRUE(Reported("Cannot assign from non-existing sprite"));
    Real("sprite_merge", {9, 0});
    EXPECT_TRUE(Reported("Trying to merge to non-existing sprite."));
    EXPECT_EQ(Real("sprite_add_sprite", {"x.gmspr"}), -1);
    EXPECT_EQ(printed, "unsupported function");
    // A vector file that sprite_add reads is not taken by replace: 0, and the sprite stays as it was.
    std::vector<uint8_t> vector = gamepack::EncodeVectorBlock(gamepack::VectorTriangleBlock(200, 100, 0xFF0000FF));
    WriteFileText(area.game() + "/tri.nbs", std::string(vector.begin(), vector.end()));
    // Loading the file once with sprite_add shows that it is readable, so the refusal that follows
    // is about its kind and not about a broken file.
    ASSERT_GE(Real("sprite_add", {"tri.nbs", 1, 0, 0, 0, 0}), 0);
    EXPECT_EQ(Real("sprite_replace", {1, "tri.nbs", 1, 0, 0, 0, 0}), 0);
    EXPECT_EQ(Sprite_Get(1)->type, kSpriteBitmap);
    EXPECT_EQ(Sprite_Get(1)->width, 4);
}

TEST_F(ResourceFiles, SavedPngsHoldTheFramesPixels) {
    gamepack::Image image = Strip(12, 3);
    // Column 5 of the strip is column 1 of frame 1, since frames are 4 wide. That is why frame 1
    // is the one saved on its own below.
    image.Set(5, 1, 0x11223380); // some alpha survives the round trip
    WritePng(area.game() + "/s.png", image);
    int s = int(Real("sprite_add", {"s.png", 3, 0, 0, 0, 0}));
    const CSprite* sprite = Sprite_Get(s);
    Real("sprite_save", {s, 1, "frame.png"});
    Real("sprite_save_strip", {s, "strip.png"});
    int w = 0, h = 0;
    std::vector<uint32_t> frame = ReadSaved("frame.png", &w, &h);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 3);
    // Compared with the sprite's own bitmap rather than the source image, so the test covers
    // saving alone. Twelve pixels are one frame of 4 by 3.
    EXPECT_EQ(frame, std::vector<uint32_t>(sprite->bitmaps[1]->pixels, sprite->bitmaps[1]->pixels + 12));
    std::vector<uint32_t> strip = ReadSaved("strip.png", &w, &h);
    ASSERT_EQ(w, 12);
    // The strip is 12 wide with frame f starting at column 4f. For f, y and x all 1 the index is
    // 12 + 4 + 1 = 17, matched with pixel 5 of frame 1, the translucent one.
    for (int f = 0; f < 3; f++)
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++)
                EXPECT_EQ(strip[size_t(y) * 12 + f * 4 + x], sprite->bitmaps[f]->pixels[y * 4 + x]);

    // Frame 7 of three is not wrapped round to an existing frame: the call prints a line and
    // creates no file.
    Real("sprite_save", {s, 7, "none.png"});
    EXPECT_EQ(printed, "sprite_save() failed - no bitmap data available\n");
    EXPECT_FALSE(LoadSave_SaveFileExists("none.png"));
    Real("sprite_save", {s, 0, ""});
    EXPECT_TRUE(Reported("Trying to save sprite bitmap to empty image file name."));
    Real("sprite_save", {s + 1, 0, "x.png"});
    EXPECT_TRUE(Reported("Trying to save non-existing sprite bitmap."));

    // Backgrounds save the same way; one without a bitmap of its own prints the console line.
    int b = int(Real("background_create_colour", {3, 2, 0x0000FF}));
    Real("background_save", {b, "bg.png"});
    std::vector<uint32_t> bg = ReadSaved("bg.png", &w, &h);
    ASSERT_EQ(bg.size(), 6u);
    EXPECT_EQ(bg[0], 0xFFFF0000u); // the colour's red in its low byte
    Real("background_save", {Real("background_create_from_screen", {-50, -50, 10, 10, 0, 0}), "e.png"});
    EXPECT_EQ(printed, "background_save() failed - no bitmap data available\n");
}

TEST_F(ResourceFiles, BackgroundSizesAreClampedAndTheGameRunsOn) {
    // Too large a size is reported, yet a background is still made, with both sides cut to 4096.
    double b = Real("background_create_color", {100000, 100000, 0xFF});
    EXPECT_TRUE(Reported("Error creating background: image width or height exceeds maximum texture size of 4096"))
        << printed;
    EXPECT_EQ(Real("background_get_width", {b}), 4096);
    EXPECT_EQ(Real("background_get_height", {b}), 4096);
    // A width of 1e12 does not fit a 32-bit integer, so it must be limited rather than wrapped.
    // The height of 3 is within range and stays.
    double g = Real("background_create_gradient", {1e12, 3, 0, 0xFFFFFF, 0});
    EXPECT_EQ(Real("background_get_width", {g}), 4096);
    EXPECT_EQ(Real("background_get_height", {g}), 3);
    EXPECT_EQ(Real("background_duplicate", {g}), g + 1);
    EXPECT_EQ(Text("background_get_name", {g + 1}), "__newbackground" + std::to_string(int(g + 1)));
    EXPECT_EQ(Real("background_add", {"missing.png", 0, 0}), -1);
    // Background 0 was 4096 by 4096 and background 1 is 4096 by 3. The widths agree, so the height
    // is what shows that the copy took place.
    EXPECT_EQ(Real("background_assign", {0, 1}), 0);
    EXPECT_EQ(Real("background_get_width", {0}), 4096);
    EXPECT_EQ(Real("background_get_height", {0}), 3);
}

// --- paths, scripts, timelines, objects, rooms, assets ---------------------------------------------

namespace {

class ResourceTables : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        Path_FreeAll();
        TimeLine_FreeAll();
        Object_ResetTable();
        Room_FreeAll();
        Background_Clear();
        // The constants outlive a single test, so they are registered only when c_red is not known
        // yet.
        if (!FindConstant("c_red")) RegisterBuiltinConstants();
        // asset_get_index and asset_get_type find objects and paths by name through these lookups;
        // TearDown sets the lookup of every kind back to null.
        Constant_SetAssetLookup(ASSET_LOOKUP_OBJECT, Object_Find);
        Constant_SetAssetLookup(ASSET_LOOKUP_PATH, Path_Find);
    }
    void TearDown() override {
        for (int k = 0; k < ASSET_LOOKUP_KINDS; ++k) Constant_SetAssetLookup(ConstantAssetKind(k), nullptr);
        Path_FreeAll();
        TimeLine_FreeAll();
        Object_FreeAll();
        Room_FreeAll();
        Background_Clear();
        BuiltinCall::TearDown();
    }
};

} // namespace

TEST_F(ResourceTables, PathsClampAndKeepTheirPoints) {
    int p = int(Real("path_add"));
    EXPECT_EQ(Text("path_get_name", {p}), "__newpath" + std::to_string(p));
    Real("path_set_precision", {p, 12});
    EXPECT_EQ(Real("path_get_precision", {p}), 8);
    Real("path_set_kind", {p, 5});
    // 0.49 is below one half, so the path stays open. The length checked further down depends on
    // it: a closed path would count the way back too.
    Real("path_set_closed", {p, 0.49});
    EXPECT_EQ(Real("path_get_kind", {p}), 0);
    for (int i = 0; i < 3; i++) Real("path_add_point", {p, 10 * i, 0, 100});
    // A point that does not exist answers 0, while a path that does not exist answers -1.
    EXPECT_EQ(Real("path_get_point_x", {p, 99}), 0);
    EXPECT_EQ(Real("path_get_point_x", {p + 1, 0}), -1);
    Real("path_insert_point", {p, 3, 40, 0, 100}); // n = count appends
    Real("path_insert_point", {p, 5, 90, 0, 100}); // past it: nothing
    EXPECT_EQ(Real("path_get_number", {p}), 4);
    // The points lie at x 0, 10, 20 and 40 on a straight line, so the length is 40 and position
    // 0.5 falls at x 20.
    EXPECT_EQ(Real("path_get_length", {p}), 40);
    EXPECT_EQ(Real("path_get_x", {p, 0.5}), 20);
    Real("path_append", {p, 7});
    EXPECT_TRUE(Reported("Appending a non-existing path."));
    // The inner path_add makes path p + 1, which then receives the points of p.
    EXPECT_EQ(Real("path_assign", {Real("path_add"), p}), 0);
    EXPECT_EQ(Real("path_get_number", {p + 1}), 4);
}

TEST_F(ResourceTables, ObjectParentsNeverLoop) {
    int a = int(Real("object_add")), b = int(Real("object_add"));
    EXPECT_EQ(Text("object_get_name", {b}), "__newobject" + std::to_string(b));
    Real("object_set_parent", {b, a});
    EXPECT_EQ(Real("object_get_parent", {b}), a);
    Real("object_set_parent", {a, a});
    EXPECT_TRUE(Reported("Creating a cycle in the parent relation."));
    // b already has a as its parent, so this would close a loop of two. It is refused, and a still
    // has no parent afterwards.
    Real("object_set_parent", {a, b});
    EXPECT_TRUE(Reported("Creating a cycle in the parent relation."));
    EXPECT_EQ(Real("object_get_parent", {a}), -1);
    Real("object_set_parent", {a, 55});
    EXPECT_TRUE(Reported("Setting a non-existing parent."));
    EXPECT_EQ(Real("object_is_ancestor", {b, a}), 1);
    // An object does not count as its own ancestor.
    EXPECT_EQ(Real("object_is_ancestor", {a, a}), 0);
    // A negative index takes the parent away instead of being reported as missing, and reads back
    // as -1.
    Real("object_set_parent", {b, -5});
    EXPECT_EQ(Real("object_get_parent", {b}), -1);
    // The depth is cut towards zero, so -3.7 gives -3; rounding as for indices would give -4.
    Real("object_set_depth", {a, -3.7});
    EXPECT_EQ(Real("object_get_depth", {a}), -3);
    Real("object_set_solid", {a, 0.5});
    EXPECT_EQ(Real("object_get_solid", {a}), 1);
    EXPECT_EQ(Real("object_get_sprite", {99}), -1);
}

TEST_F(ResourceTables, RoomEditsChangeTheDefinition) {
    // Gives the room's tiles a background 0 to refer to; without it the adds below would name a
    // missing background.
    Background_AddEmpty();
    int r = int(Real("room_add"));
    // The alpha becomes the top byte over white. 0.5 times 255 is 127.5, cut to 0x7F; 2 is limited
    // to 1 and gives 0xFF; -1 is limited to 0.
    struct Case {
        double alpha;
        uint32_t blend;
    } cases[] = {{0.5, 0x7FFFFFFF}, {2, 0xFFFFFFFF}, {-1, 0x00FFFFFF}};
    for (const Case& c : cases) {
        double id = Real("room_tile_add_ext", {r, 0, 0, 0, 4, 4, 10.6, 20, 5, 2, 3, c.alpha});
        // Fetched again after each add, because it must refer to the tile just appended.
        const RoomTileEntry& t = Room_Get(r)->Definition()->tiles.back();
        EXPECT_EQ(t.colour, c.blend) << c.alpha;
        EXPECT_EQ(t.id, int(id));
        EXPECT_EQ(t.x, 11);
    }
    // Both the room and background 3 are missing here, and the report is about the background.
    EXPECT_EQ(Real("room_tile_add", {r + 5, 3, 0, 0, 4, 4, 0, 0, 0}), -1);
    EXPECT_TRUE(Reported("Background does not exist."));
    // Instance positions are cut, 10.9 to 10, whereas the tile's 10.6 above was rounded to 11.
    double first = Real("room_instance_add", {r, 10.9, 20.9, 0});
    EXPECT_EQ(Real("room_instance_add", {r, 0, 0, 0}), first + 1);
    const RoomInstanceEntry& e = Room_Get(r)->Definition()->instances.front();
    EXPECT_EQ(e.x, 10);
    EXPECT_EQ(e.y, 20);
    EXPECT_EQ(Real("room_instance_add", {r + 5, 0, 0, 0}), -1);
    // Nothing is read back for slot 8; the call only has to leave the room usable, which the next
    // call on slot 2 shows.
    Real("room_set_background", {r, 8, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1});
    Real("room_set_background", {r, 2, 1, 0, 0, 3, 4, 1, 1, 0, 0, 0.5});
    EXPECT_EQ(Room_Get(r)->GetBackground(2)->x, 3);
    Real("room_set_code", {r, "global.entered = 1;"}); // compiled when the game has its compiler
    EXPECT_STREQ(Room_Get(r)->m_codeText, "global.entered = 1;");
    // An argument that is not a string clears both the code and its text, so the text set just
    // before is gone.
    Real("room_set_code", {r, 12});
    EXPECT_EQ(Room_Get(r)->m_code, nullptr);
    EXPECT_EQ(Room_Get(r)->m_codeText, nullptr);
    // Duplicating a missing room answers 0, not the -1 that other failing calls give, so the
    // report is what marks the failure.
    EXPECT_EQ(Real("room_duplicate", {r + 5}), 0);
    EXPECT_TRUE(Reported("Trying to duplicate non-existing room."));
    Real("room_assign", {r, r + 5});
    EXPECT_TRUE(Reported("Error assigning a room."));
}

TEST_F(ResourceTables, AssetsAndTimelines) {
    // asset_get_index also finds built-in constants: c_red is 255, with red in the low byte.
    // asset_get_type gives no kind for the same name and answers -1.
    VMValue red = Call("asset_get_index", {"c_red"});
    EXPECT_EQ(red.kind, VALUE_REAL);
    EXPECT_EQ(red.val, 255);
    EXPECT_EQ(Real("asset_get_index", {3}), -1);
    EXPECT_EQ(Real("asset_get_index", {"no_such_thing"}), -1);
    int p = int(Real("path_add"));
    EXPECT_EQ(Real("asset_get_index", {"__newpath" + std::to_string(p)}), p);
    EXPECT_EQ(Real("asset_get_type", {"__newpath" + std::to_string(p)}), 5);
    int o = int(Real("object_add"));
    EXPECT_EQ(Real("asset_get_type", {"__newobject" + std::to_string(o)}), 0);
    EXPECT_EQ(Real("asset_get_type", {"c_red"}), -1);

    int t = int(Real("timeline_add"));
    EXPECT_EQ(Real("timeline_size", {t + 1}), 0);
    // The steps are added out of order, 30 before 10, and two scripts share step 10. That makes
    // two moments, kept in step order, so entry 0 is step 10.
    Real("timeline_moment_add_script", {t, 30, 1});
    Real("timeline_moment_add_script", {t, 10, 2});
    Real("timeline_moment_add_script", {t, 10, 3});
    EXPECT_EQ(Real("timeline_size", {t}), 2);
    int script = -1;
    CEvent* event = nullptr;
    ASSERT_TRUE(TimeLine_Get(t)->GetEntry(0, &script, &event));
    EXPECT_EQ(script, 3); // the second script on a step replaces the first
    EXPECT_EQ(Real("timeline_max_moment", {t}), 30);
    // Clearing step 30 removes its moment, so the highest one left is 10.
    Real("timeline_moment_clear", {t, 30});
    EXPECT_EQ(Real("timeline_max_moment", {t}), 10);
    Real("timeline_moment_add", {t, 5, "x = 1"});
    EXPECT_EQ(printed, "timeline_moment_add :: deprecated function\n");
    // A string is not looked up as a script name here: the call answers 0 and reports a script
    // that does not exist.
    EXPECT_EQ(Real("script_execute", {"name"}), 0);
    EXPECT_TRUE(Reported("Trying to execute non-existing script."));
}
