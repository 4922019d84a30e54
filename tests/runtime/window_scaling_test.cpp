// Where the application surface lies in the window, the port scale, views following instances, the
// mouse mapped into the room and the GUI transform. No device: the display record is set by hand.
#include <gtest/gtest.h>

#include "platform/gfx_recorder.h"
#include "render/matrices.h"
#include "render/room_fixture.h"
#include "runtime/input.h"

namespace {

class WindowScaling : public testing::Test {
protected:
    void SetUp() override {
        GR_D3D_ClearState();
        Window(640, 480);
        App(640, 480);
    }
    void TearDown() override {
        GR_D3D_ClearState();
        g_Input.mouseX = g_Input.mouseY = 0;
    }
    static void Window(int w, int h) {
        g_Display.backBufferWidth = g_Display.clientWidth = w;
        g_Display.backBufferHeight = g_Display.clientHeight = h;
    }
    static void App(int w, int h) {
        GR_AppSurface_Width() = w;
        GR_AppSurface_Height() = h;
    }
    static void Mouse(int x, int y) {
        g_Input.mouseX = x;
        g_Input.mouseY = y;
    }
    PlayedRoom played;
};

} // namespace

TEST_F(WindowScaling, KeepAspectLetterboxesTheApplicationSurface) {
    Window(1000, 600);
    App(320, 240);
    AppRect r = Window_GetAppSurfacePosition();
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(r.x2, 1000);
    g_Display.keepAspect = true;
    r = Window_GetAppSurfacePosition();
    EXPECT_EQ(r.x1, 100);
    EXPECT_EQ(r.y1, 0);
    EXPECT_EQ(r.x2, 900);
    EXPECT_EQ(r.y2, 600);
    Window(640, 1000);
    r = Window_GetAppSurfacePosition();
    EXPECT_EQ(r.y1, 260);
    EXPECT_EQ(r.y2, 740);
}

TEST_F(WindowScaling, PortsAreScaledToFillTheApplicationSurface) {
    played.View(0, 0, 0, 320, 240, 0, 0, 320, 240);
    played.View(1, 0, 0, 320, 240, 320, 0, 320, 240);
    App(1280, 480);
    Room_UpdateViews();
    EXPECT_FLOAT_EQ(g_PortScaleX, 2.0f);
    EXPECT_FLOAT_EQ(g_PortScaleY, 2.0f);
    EXPECT_EQ(g_ViewMouseMap.count, 2);

    // Ports of no size would divide by zero: the scale stays 1.
    played.room->GetView(1)->visible = false;
    played.room->GetView(0)->wport = 0;
    played.room->GetView(0)->hport = 0;
    Room_UpdateViews();
    EXPECT_EQ(g_PortScaleX, 1.0f);
    EXPECT_EQ(g_PortScaleY, 1.0f);
}

TEST_F(WindowScaling, AViewFollowingAnInstanceIsClampedToTheRoom) {
    played.room->m_width = 300;
    CInstance* inst = played.Add(10, 100);
    played.View(0, 50, 0, 400, 240, 0, 0, 400, 240);
    played.room->GetView(0)->object = inst->i_id;
    Room_UpdateViews();
    EXPECT_EQ(played.room->GetView(0)->xview, -100.0f);

    // A border of at least half the view centres the instance; a speed limits each move.
    played.room->m_width = 2000;
    RoomView* v = played.room->GetView(0);
    v->object = inst->i_objindex;
    v->xview = 0;
    v->wview = 640;
    v->hborder = 400;
    inst->i_x = 1000;
    Room_UpdateViews();
    EXPECT_EQ(v->xview, 680.0f);
    v->hborder = 32;
    v->hspeed = 4;
    inst->i_x = 1000 + 640 - 32 + 10;
    Room_UpdateViews();
    EXPECT_EQ(v->xview, 684.0f);
}

TEST_F(WindowScaling, TheMouseIsMappedThroughTheViewThatContainsIt) {
    played.View(0, 0, 0, 640, 480, 0, 0, 640, 480);
    Room_UpdateViews();
    Mouse(100, 50);
    EXPECT_EQ(Window_ViewsMouseGetX(0), 100);
    EXPECT_EQ(Window_ViewsMouseGetY(0), 50);
    played.room->GetView(0)->xview = 200;
    Room_UpdateViews();
    EXPECT_EQ(Window_ViewsMouseGetX(0), 300);
    EXPECT_EQ(Window_ViewsMouseGetY(0), 50);
    EXPECT_EQ(Window_ViewsMouseGetX(12), 0);

    // Of two overlapping views the higher-numbered one that contains the point decides.
    played.View(1, 1000, 1000, 640, 480, 0, 0, 640, 480);
    Room_UpdateViews();
    EXPECT_EQ(Window_ViewsMouseGetX(0), 1100);
    EXPECT_EQ(Window_ViewMouseGetX(0), 300);

    // A minimised window has no area to map through: positions stay finite.
    Window(0, 0);
    EXPECT_EQ(Window_ViewsMouseGetX(0), 100);
    EXPECT_EQ(Window_ViewMouseGetX(1), 0);
    played.room->m_viewsEnabled = false;
    Room_UpdateViews();
    EXPECT_EQ(Window_ViewsMouseGetY(0), 50);
}

TEST_F(WindowScaling, WithoutViewsTheWindowIsScaledToTheRoom) {
    played.room->m_width = 320;
    played.room->m_height = 240;
    Mouse(100, 50);
    EXPECT_EQ(Window_ViewsMouseGetX(0), 50);
    EXPECT_EQ(Window_ViewsMouseGetY(0), 25);
}

TEST_F(WindowScaling, TheGuiSizeScalesTheGuiLayerOverTheApplicationArea) {
    Window(1280, 720);
    App(1280, 720);
    Display_SetGuiSize(640, 360);
    Room_SetGUIMatrix();
    // The inverse maps the window back into GUI space.
    EXPECT_FLOAT_EQ(g_Gui.inverse.m[0], 0.5f);
    EXPECT_FLOAT_EQ(g_Gui.inverse.m[5], 0.5f);
    EXPECT_EQ(g_VisibleBounds.left, 0);
    EXPECT_EQ(g_VisibleBounds.top, 0);
    EXPECT_EQ(g_VisibleBounds.right, 640);
    EXPECT_EQ(g_VisibleBounds.bottom, 360);
    EXPECT_EQ(Display_GetGuiWidth(), 640);
    Display_SetGuiMaximise(1, 1, 2147483648.0f, 2147483648.0f);
    EXPECT_EQ(Display_GetGuiWidth(), 1280);
    // A scale near 0 puts the far edges past any int: they stop at the bounds' limit.
    Display_SetGuiMaximise(1e-30f, 1e-30f, 2147483648.0f, 2147483648.0f);
    Room_SetGUIMatrix();
    EXPECT_EQ(g_VisibleBounds.left, 0);
    EXPECT_EQ(g_VisibleBounds.right, int64_t(1) << 53);
    EXPECT_EQ(g_VisibleBounds.bottom, int64_t(1) << 53);
}

TEST_F(WindowScaling, TheWindowTakesTheSizeOfTheRoomOrOfItsPorts) {
    gfx::SetBackend(gfx::RecorderBackend()); // a screen of 1024 x 768
    played.room->m_width = 2000;
    played.room->m_height = 300;
    Room_SizeWindow();
    int w = 0, h = 0;
    GR_Display_GetSize(&w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 300);
    played.View(0, 0, 0, 100, 100, 0, 0, 100, 100);
    played.View(3, 0, 0, 100, 100, 500, 20, 300, 200);
    played.room->GetView(0)->visible = false;
    Room_SizeWindow();
    GR_Display_GetSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 220);
    // Stored ports at the ends of the int range: the sums do not overflow, the screen bounds them, and
    // a room of no size still gets a window of a pixel.
    played.View(3, 0, 0, 100, 100, 2147483647, 2147483647, 2147483647, 2147483647);
    Room_SizeWindow();
    GR_Display_GetSize(&w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    played.room->m_viewsEnabled = false;
    played.room->m_width = -2147483647 - 1;
    played.room->m_height = 0;
    Room_SizeWindow();
    GR_Display_GetSize(&w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    gfx::SetBackend(gfx::OpenGLBackend());
}
