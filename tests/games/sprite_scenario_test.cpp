// A game packed from a folder by the gamepack command, with a sprite from a PNG and an object that
// draws it by default, run in-process through the engine's start-up on the OpenGL device; the frame
// is read back after one pass of the main loop.
#include <gtest/gtest.h>

#include "../runtime/room_game_fixture.h"
#include "platform/gfx.h"
#include "platform/window.h"
#include "render/readback.h"
#include "scenario.h"

namespace {

class SpriteScenario : public room_game::NativeGame {
protected:
    void SetUp() override {
        NativeGame::SetUp();
        gfx::SetBackend(gfx::OpenGLBackend());
    }

    // Start-up with the engine's own compiler and code runner, up to the first room.
    bool StartPacked(const std::string& path) {
        MemoryManager::Free(g_GamePath);
        g_GamePath = QV_STRDUP(path.c_str());
        m_started = true;
        bool ok = false;
        Capture([&] { ok = InitSubsystems() && StartUp_OpenGame() && PrepareGame(); });
        return ok;
    }
};

constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0x0000FFFF; // RGBA for the writer

} // namespace

TEST_F(SpriteScenario, AGameDataSpriteIsDrawnByTheDefaultDraw) {
    gamepack::Image picture = gamepack::Image::Filled(8, 8, kRed);
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x) picture.Set(x, y, kBlue);
    std::vector<uint8_t> png = gamepack::EncodePng(picture);
    WriteFileText(m_dir.file("box.png"), std::string(png.begin(), png.end()));
    WriteFileText(m_dir.file("game.json"), R"({
        "sprites": [{"name": "box", "frames": ["box.png"], "origin": [0, 0]}],
        "objects": [{"name": "Shown", "sprite": 0}],
        "rooms": [{"name": "room", "instances": [{"x": 40, "y": 30, "object": "Shown"}]}]
    })");
    ScenarioRun pack =
        RunProgram(QV_GAMEPACK_BINARY, {m_dir.path(), "-o", m_dir.file("packed.win")}, m_dir.path());
    ASSERT_EQ(pack.exitCode, 0) << pack.err;

    if (!StartPacked(m_dir.file("packed.win"))) {
        if (!GR_D3D_Device()) GTEST_SKIP() << "no OpenGL device here";
        FAIL() << m_out << m_err;
    }
    Frames(1);
    ASSERT_TRUE(Run_Running) << m_out << m_err;
    // Colours read back with red in the low byte; the room clears to its grey.
    auto at = [](int x, int y) { return GR_Draw_GetPixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(at(40, 30), 0x0000FFu);
    EXPECT_EQ(at(43, 37), 0x0000FFu);
    EXPECT_EQ(at(44, 30), 0xFF0000u);
    EXPECT_EQ(at(47, 37), 0xFF0000u);
    EXPECT_EQ(at(39, 30), 0xC0C0C0u);
    EXPECT_EQ(at(48, 38), 0xC0C0C0u);
}
