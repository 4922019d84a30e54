// The drawing built-ins called by name on the OpenGL device of an offscreen window, over a game
// with a three-frame sprite and two backgrounds.
#pragma once

#include <string>

#include "../graphics/sprite_fixture.h"
#include "../render/render_fixture.h"
#include "builtin_call.h"
#include "render/d3d_state.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/texture_table.h"
#include "runtime/instance.h"

namespace draw_fixture {

// Pixels as the back buffer reads them (ARGB).
constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                   kWhite = 0xFFFFFFFF;
// Colours as scripts write them (BGR), and the primitive kinds of draw_primitive_begin.
constexpr int kRedScript = 0x0000FF, kGreenScript = 0x00FF00, kBlueScript = 0xFF0000, kWhiteScript = 0xFFFFFF;
constexpr int kTriangleList = 4, kTriangleStrip = 5, kTriangleFan = 6;

// Sprite 0: three 4 x 4 frames, red, green, blue, origin (1, 2). Background 0: 6 x 2 blue;
// background 1 without an image. The room is 64 x 48.
class DrawCall : public GLTest {
protected:
    void SetUp() override {
        GameFile_ClearState();
        GLTest::SetUp();
        if (IsSkipped()) return;
        gamepack::GameWriter w;
        gamepack::Sprite s;
        s.name = "spr_rgb";
        s.xOrigin = 1;
        s.yOrigin = 2;
        for (uint32_t c : {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu})
            s.frames.push_back(gamepack::Image::Filled(4, 4, c));
        w.sprites = {s};
        gamepack::Background bg;
        bg.name = "bg";
        bg.image = gamepack::Image::Filled(6, 2, 0x0000FFFF);
        gamepack::Background none;
        none.name = "none";
        w.backgrounds = {bg, none};
        AddToGame(w);
        LoadResult r = LoadGameBytes(w.Build());
        ASSERT_TRUE(r.ok) << r.log;
        Code_Function_Free();
        Error_Reset();
        m_errorDisplay = g_CommandLine.errorDisplay;
        g_CommandLine.errorDisplay = 0; // reports go to the console only
        CaptureStdout([] { InitQVLFunctions(); });
        InstanceRoom_SetDefaultSize(64, 48, 30);
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
        GR_D3D_Start_Frame();
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        g_VisibleBounds = {0, 0, 640, 480};
    }
    void TearDown() override {
        if (GR_D3D_Device()) GR_D3D_Finish_Frame(false);
        g_D3DState = D3DState{};
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
        InstanceRoom_SetDefaultSize(640, 480, 30);
        Code_Function_Free();
        Error_Reset();
        g_CommandLine.errorDisplay = m_errorDisplay;
        Sprite_Clear();
        Background_Clear();
        GameFile_ClearState();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        GLTest::TearDown();
    }

    // More for the test game before it is built.
    virtual void AddToGame(gamepack::GameWriter&) {}

    // Calls, flushes the batch, and keeps what the call printed.
    VMValue Call(const char* name, std::vector<Arg> args = {}, CInstance* self = nullptr) {
        VMValue r = CallBuiltin(name, std::move(args), self, nullptr, &printed);
        GR_D3D_Flush();
        return r;
    }
    void Do(const char* name, std::vector<Arg> args = {}, CInstance* self = nullptr) {
        VMValue r = Call(name, std::move(args), self);
        FreeValue(&r);
    }
    // A call's real result; -999999 for any other kind.
    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        double d = r.kind == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    bool Reported(const std::string& text) const { return printed.find(text) != std::string::npos; }

    std::string printed;
    decltype(g_CommandLine.errorDisplay) m_errorDisplay{};
};

} // namespace draw_fixture
