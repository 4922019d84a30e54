/*
 * Runs the packer program on a scratch directory of PNG images and a JSON description, loads the
 * file it writes and checks the resulting sprite, background and texture page. A second run with a
 * file that is not a PNG checks the exit code and the error text.
 */
#include <gtest/gtest.h>
#include "test_paths.h"

#include <filesystem>

#include "../games/scenario.h"
#include "sprite_fixture.h"

using namespace sprite_fixture;

namespace {

// The string is built from a byte range, so zero bytes inside the PNG data are kept.
void WritePng(const std::string& path, const gamepack::Image& image) {
    std::vector<uint8_t> png = gamepack::EncodePng(image);
    WriteFileText(path, std::string(png.begin(), png.end()));
}

} // namespace

TEST_F(SpriteGame, GamepackPacksSpritesAndBackgroundsFromImages) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g/img"));
    // Colours carry alpha in the low byte, so 0 is clear and 0xFF0000FF is opaque.
    gamepack::Image frame = gamepack::Image::Filled(3, 2, 0);
    frame.Set(2, 1, 0xFF0000FF);
    WritePng(dir.file("g/img/a.png"), frame);
    // The same image is changed further, so b.png has both (0, 0) and (2, 1) opaque, while a.png
    // has only (2, 1).
    frame.Set(0, 0, 0x00FF00FF);
    WritePng(dir.file("g/img/b.png"), frame);
    WritePng(dir.file("g/img/sky.png"), gamepack::Image::Filled(7, 5, 0x0000FFFF));
    // The null entry holds index 0 empty, which puts spr_walk at index 1.
    WriteFileText(dir.file("g/game.json"), R"({
        "sprites": [null, {"name": "spr_walk", "frames": ["img/a.png", "img/b.png"], "origin": [1, 1],
                           "masks": "shared"}],
        "backgrounds": [{"name": "bg_sky", "image": "img/sky.png", "smooth": true}]
    })");
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    std::string bytes = ReadFileText(dir.file("data.win"));
    LoadResult r = LoadGameBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(r.ok) << r.log;

    EXPECT_FALSE(Sprite_Exists(0));
    CSprite* s = Sprite_Get(1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "spr_walk");
    EXPECT_EQ(s->frameCount, 2);
    EXPECT_EQ(s->width, 3);
    EXPECT_EQ(s->xOrigin, 1);
    // The box is the union of the opaque pixels; one mask from frame 0.
    EXPECT_EQ(std::vector<int>({s->bboxLeft, s->bboxTop, s->bboxRight, s->bboxBottom}),
              std::vector<int>({0, 0, 2, 1}));
    ASSERT_EQ(s->maskCount, 1);
    // One byte per pixel, row by row: (2, 1) in a 3-wide frame is byte 1 x 3 + 2 = 5. Byte 0 stays
    // clear because (0, 0) is opaque only in frame 1.
    EXPECT_EQ(std::vector<uint8_t>(s->masks[0].data, s->masks[0].data + 6),
              std::vector<uint8_t>({0, 0, 0, 0, 0, 1}));
    for (int f = 0; f < 2; f++) EXPECT_NE(s->dataEntries[f], 0u);
    CBackground* bg = Background_Get(0);
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->GetWidth(), 7);
    EXPECT_EQ(bg->GetHeight(), 5);
    EXPECT_TRUE(bg->GetSmooth());
    EXPECT_EQ(GameFile_Textures().size(), 1u); // every image on one page

    WriteFileText(dir.file("g/img/bad.png"), "not a picture");
    WriteFileText(dir.file("g/game.json"), R"({"sprites": [{"name": "s", "frames": ["img/bad.png"]}]})");
    ScenarioRun bad = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "out.win"}, dir.path());
    EXPECT_EQ(bad.exitCode, 1);
    // The message names the image by its path as written in the JSON.
    EXPECT_NE(bad.err.find("img/bad.png is not a PNG image"), std::string::npos) << bad.err;
}
