// Sprites and backgrounds from http addresses, through the game's own start-up wiring and the loopback
// server: the index at once, the picture and other event 60 when the bytes arrive.
#include "app/startup.h"
#include "async_fixture.h"
#include "game_writer.h"
#include "graphics/background.h"
#include "graphics/image_download.h"
#include "graphics/sprite.h"
#include "render/bitmap32.h"
#include "runtime/frame.h"
#include "support/http_server.h"

namespace {

// The smallest GIF: one red pixel.
const std::string kRedGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\x00\x00\x00\x00\x00"
                          "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                          35);

class ImageDownloads : public AsyncBuiltinFixture {
protected:
    void SetUp() override {
        AsyncBuiltinFixture::SetUp();
        m_step = Frame_StepHooks();
        StartUp_FillHooks(); // what the game's start-up fills, the picture downloads' starter among them
        Sprite_Clear();
        Background_Clear();
    }
    void TearDown() override {
        AsyncBuiltinFixture::TearDown();
        StartUp_EmptyHooks();
        Frame_SetStepHooks(m_step);
        Sprite_Clear();
        Background_Clear();
    }
    double Call(const char* name, std::vector<Arg> args) {
        VMValue r = CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
        double d = r.kind == VALUE_REAL ? r.val : -999;
        FreeValue(&r);
        return d;
    }
    static std::string Png(int w, int h, uint32_t rgba) {
        std::vector<uint8_t> png = gamepack::EncodePng(gamepack::Image::Filled(w, h, rgba));
        return std::string(png.begin(), png.end());
    }

    LoopbackHttpServer server;
    StepHooks m_step;
    std::string printed;
};

} // namespace

TEST_F(ImageDownloads, SpritesFillWhenTheirBytesArrive) {
    server.Put("strip.png", Png(8, 2, 0x00FF00FF));
    server.Put("photo.png", kRedGif); // the bytes decide, not the name
    double strip = Call("sprite_add", {server.Url("/files/strip.png"), 2, 0, 0, 1, 1});
    double gif = Call("sprite_add", {server.Url("/files/photo.png"), 1, 0, 0, 0, 0});
    double missing = Call("sprite_add", {server.Url("/files/missing.png"), 1, 0, 0, 0, 0});
    ASSERT_EQ(strip, 0);
    ASSERT_EQ(gif, 1);
    ASSERT_EQ(missing, 2);
    EXPECT_EQ(Call("sprite_exists", {strip}), 1);
    EXPECT_EQ(Call("sprite_get_number", {strip}), 0); // nothing to draw yet
    EXPECT_STREQ(Sprite_GetName(2), "__newsprite2");

    ASSERT_TRUE(PumpForEvents(3, kImageLoadedEvent));
    int ok = 0, notFound = 0;
    for (const DeliveredEvent& e : events) {
        if (e.number != kImageLoadedEvent) continue;
        ok += e.json.find("\"http_status\": 200") != std::string::npos;
        notFound += e.json.find("\"http_status\": 404") != std::string::npos;
        EXPECT_NE(e.json.find("\"status\": 0"), std::string::npos) << e.json; // bytes arrived, even for the 404
        EXPECT_NE(e.json.find("files"), std::string::npos) << e.json; // "filename" is the address
    }
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(notFound, 1);

    const CSprite* s = Sprite_Get(0);
    ASSERT_EQ(s->frameCount, 2);
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(s->xOrigin, 1);
    EXPECT_EQ(s->bitmaps[1]->pixels[0], 0xFF00FF00u);
    EXPECT_GE(s->textures[1], 0);
    ASSERT_EQ(Sprite_Get(1)->frameCount, 1);
    EXPECT_EQ(Sprite_Get(1)->bitmaps[0]->pixels[0], 0xFFFF0000u);
    EXPECT_EQ(Sprite_Get(2)->frameCount, 0); // the 404 page is no picture
}

TEST_F(ImageDownloads, ReplacementsAnswerAtOnceAndDeletedSlotsStayEmpty) {
    server.Put("a.png", Png(3, 3, 0x0000FFFF));
    Sprite_AddEmpty();
    EXPECT_EQ(Call("sprite_replace", {0, server.Url("/files/a.png"), 1, 0, 0, 0, 0}), 0);
    double doomed = Call("sprite_add", {server.Url("/files/a.png"), 1, 0, 0, 0, 0});
    EXPECT_EQ(Call("sprite_delete", {doomed}), 1);
    double back = Call("background_add", {server.Url("/files/a.png"), 0, 0});
    EXPECT_EQ(back, 0);
    Background_AddEmpty();
    EXPECT_EQ(Call("background_replace", {1, server.Url("/files/a.png"), 0, 0}), 0);
    ASSERT_TRUE(PumpForEvents(4, kImageLoadedEvent));
    EXPECT_EQ(Sprite_Get(0)->width, 3);
    EXPECT_EQ(Sprite_Get(int(doomed)), nullptr); // the event came, the picture went nowhere
    EXPECT_EQ(Background_Get(0)->GetWidth(), 3);
    EXPECT_EQ(Background_Get(1)->bitmap->pixels[0], 0xFF0000FFu);
}
