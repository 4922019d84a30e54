// Graphics set-ups for the render tests: the OpenGL device on an offscreen game window, or the
// recording device with no window at all.
#pragma once

#include <gtest/gtest.h>

#include "platform/gfx.h"
#include "platform/gfx_recorder.h"
#include "platform/window.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/frame.h"
#include "render/state_cache.h"
#include "test_support.h"

#include <string>

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Device state is process-wide, so whatever an earlier test left is cleared before the
        // backend changes.
        GR_D3D_ClearState();
        gfx::Recorder() = gfx::RecorderLog{};
        gfx::SetBackend(gfx::RecorderBackend());
    }
    void TearDown() override {
        GR_D3D_ClearState();
        gfx::SetBackend(gfx::OpenGLBackend());
    }
    bool Init(int w = 640, int h = 480) {
        bool ok = false;
        CaptureStdout([&] { ok = GR_D3D_Init(nullptr, w, h, 0); });
        // Start-up makes device calls of its own; clearing here means a test sees just what it
        // caused.
        gfx::Recorder().Clear();
        return ok;
    }
    FilledHooks hooks; // a device that starts connects room drawing and the game data's textures
};

class GLTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_D3D_ClearState();
        gfx::SetBackend(gfx::OpenGLBackend());
        bool window = false;
        CaptureStdout([&] { window = CreateMainWindow(640, 480, 0, "test"); });
        // A skip returns from SetUp only, and TearDown still runs. Derived fixtures have to ask
        // IsSkipped() before they touch the device, which may be null then.
        if (!window) GTEST_SKIP() << "no SDL window with OpenGL here";
        if (!gfx::OpenGLAvailable(Window_Handle())) GTEST_SKIP() << "no OpenGL 3.3 core context here";
        m_log = CaptureStdout([&] { m_ok = GR_D3D_Init(Window_Handle(), 640, 480, 0); });
        if (!GR_D3D_Device()) GTEST_SKIP() << "no OpenGL 3.3 context here";
    }
    void TearDown() override {
        // The device state goes before the window whose OpenGL context it draws with.
        GR_D3D_ClearState();
        Window_Destroy();
    }
    // A failed read records a test failure and yields 0.
    uint32_t Pixel(int x, int y) {
        uint32_t p = 0;
        EXPECT_TRUE(GR_D3D_Device()->ReadBackBuffer(x, y, 1, 1, &p));
        return p;
    }
    FilledHooks m_hooks;
    bool m_ok = false;
    std::string m_log;
};

// Must stay 16 bytes without padding: Triangle passes 16 as the stride and writes these straight
// into the batch.
struct Vertex16 {
    float x, y, z;
    uint32_t colour; // ARGB
};

inline void Triangle(float x0, float y0, float x1, float y1, float x2, float y2, uint32_t argb) {
    auto* v = static_cast<Vertex16*>(GR_D3D_AllocVerts(gfx::kTriangleList, nullptr, 16, 3));
    v[0] = {x0, y0, 0, argb};
    v[1] = {x1, y1, 0, argb};
    v[2] = {x2, y2, 0, argb};
}
