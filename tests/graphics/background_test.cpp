/*
 * Loads PNG files from the fixture's game directory into the background table and checks the size,
 * pixels and name stored, and what a failed load returns. The table is emptied before and after
 * the test, so indices start at 0. The steps build on each other: the sky at 0, the wide image at
 * 1 and the empty slot at 2 are used again by the replace and assign calls.
 */
#include <gtest/gtest.h>

#include "../foundation/save_area_fixture.h"
#include "game_writer.h"
#include "graphics/background.h"
#include "graphics/image_download.h"
#include "render/bitmap32.h"

namespace {

class BackgroundFiles : public testing::Test {
protected:
    void SetUp() override {
        Background_Clear();
        ImageDownload_SetStarter(nullptr); // no HTTP client: addresses cannot start a download
    }
    void TearDown() override { Background_Clear(); }
    void WritePng(const std::string& name, const gamepack::Image& image) {
        std::vector<uint8_t> png = gamepack::EncodePng(image);
        WriteFileText(area.game() + "/" + name, std::string(png.begin(), png.end()));
    }
    SaveAreaFixture area;
};

} // namespace

TEST_F(BackgroundFiles, AddReplaceAndTheirFailures) {
    // Image colours are RRGGBBAA and bitmap pixels AARRGGBB, so 0x20406080 reads back as
    // 0x80204060.
    gamepack::Image sky = gamepack::Image::Filled(3, 2, 0x20406080);
    sky.Set(0, 1, 0x000000FF); // the bottom-left colour is the one removed
    WritePng("sky.png", sky);
    WritePng("wide.png", gamepack::Image::Filled(5000, 100, 0xFFFFFFFF));
    WriteFileText(area.game() + "/junk.png", "\x89PNG not really");

    std::string log;
    int a = -2;
    log = CaptureStdout([&] { a = Background_AddAlpha("sky.png", false); });
    ASSERT_EQ(a, 0) << log;
    CBackground* bg = Background_Get(a);
    EXPECT_EQ(bg->GetWidth(), 3);
    EXPECT_EQ(bg->GetHeight(), 2);
    ASSERT_NE(bg->bitmap, nullptr);
    EXPECT_EQ(bg->bitmap->pixels[0], 0x80204060u); // alpha kept
    // Index 3 is (0, 1) at width 3. The file gives it alpha 0xFF, so a 0 here can only come from
    // the removal.
    EXPECT_EQ(bg->bitmap->pixels[3] >> 24, 0u);    // background removed
    EXPECT_STREQ(Background_GetName(a), "__newbackground0");

    int wide = -2;
    log = CaptureStdout([&] { wide = Background_Add("wide.png", false, false, false); });
    ASSERT_EQ(wide, 1);
    EXPECT_NE(log.find("exceeds maximum texture size of 4096"), std::string::npos) << log;
    EXPECT_EQ(Background_Get(wide)->GetWidth(), 4096);
    EXPECT_EQ(Background_Get(wide)->GetHeight(), 100);
    EXPECT_EQ(Background_Get(wide)->bitmap->pixels[4095], 0xFF0000FFu); // opaque blue

    struct Case {
        const char* name;
        const char* message;
    } cases[] = {{"missing.png", ""},
                 {"junk.png", "Failed to decode background data in junk.png"},
                 {"http://example.invalid/a.png", "download could not start"}};
    for (const Case& c : cases) {
        int r = 0;
        log = CaptureStdout([&] { r = Background_Add(c.name, false, false, false); });
        EXPECT_EQ(r, -1) << c.name;
        // An empty message is found at position 0 of whatever was logged, so this check cannot
        // fail for the missing file.
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(Background_Count(), 2) << c.name;
    }
    EXPECT_EQ(Background_AddEmpty(), 2); // a failed add leaves no slot behind

    EXPECT_TRUE(Background_Replace(2, "sky.png", true, false, false));
    EXPECT_EQ(Background_Get(2)->GetWidth(), 3);
    EXPECT_EQ(Background_Get(2)->bitmap->pixels[0], 0xFF204060u); // read as opaque
    EXPECT_EQ(Background_Get(2)->bitmap->pixels[3] >> 24, 0u);
    EXPECT_FALSE(Background_ReplaceAlpha(3, "sky.png", false));
    EXPECT_FALSE(Background_Replace(0, "missing.png", false, false, false));
    // Slot 0 still holds the sky with its own alpha after the failed replace, so the assign turns
    // slot 2's 0xFF204060 back into 0x80204060.
    EXPECT_TRUE(Background_Assign(2, 0));
    EXPECT_EQ(Background_Get(2)->bitmap->pixels[0], 0x80204060u);
}
