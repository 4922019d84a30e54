// One frame of a room drawn on the OpenGL device and read back from the window's back buffer.
#include "render/render_fixture.h"
#include "render/room_fixture.h"

#include "foundation/command_line.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/readback.h"
#include "render/texture_table.h"
#include "runtime/input.h"

#include <vector>

namespace {

using instance_fixture::On;

// Drawing colours keep red in the low byte, while Pixel gives ARGB with red above green and blue.
// So kBlue, 0xFF0000, reads back from the window as 0xFF0000FF once an alpha of 255 is added.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;
constexpr uint32_t kRedArgb = 0xFFFF0000u, kGreenArgb = 0xFF00FF00u, kBlueArgb = 0xFF0000FFu;

// Opens a device frame and builds a fresh room with a blue background for each test. A blue pixel
// therefore means that the room colour was drawn there and nothing covered it.
class RoomDrawTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before the device is used.
        if (IsSkipped()) return;
        GR_DrawState_Reset();
        GR_D3D_Start_Frame();
        played = std::make_unique<PlayedRoom>();
        played->room->m_colour = kBlue;
    }
    void TearDown() override {
        // The room goes first, while the device and its textures still exist. TearDown also runs
        // after a skipped SetUp, when played is still null and there may be no device, hence the
        // check on the next line.
        played.reset();
        if (GR_D3D_Device()) GR_D3D_Finish_Frame(false);
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        GLTest::TearDown();
    }
    // A draw handler filling a rectangle in a colour.
    static instance_fixture::Handler Rect(float x1, float y1, float x2, float y2, uint32_t colour) {
        // Captures by value, because the handler runs during Room_Draw, long after these
        // parameters are gone.
        return [=](CInstance*, CInstance*) {
            GR_Draw_SetColour(colour);
            GR_Draw_Rectangle(x1, y1, x2, y2, false);
        };
    }
    std::unique_ptr<PlayedRoom> played;
};

} // namespace

TEST_F(RoomDrawTest, TheRoomColourAndAnInstancesDrawingReachTheWindow) {
    CInstance* inst = played->Add(0, 0);
    On(inst->i_objindex, ev_draw, 0, Rect(10, 10, 19, 19, kRed));
    // Two frames are drawn so that the log can show the surface being made by the first and reused
    // by the second.
    std::string log = CaptureStdout([] {
        Room_Draw();
        Room_Draw();
    });
    EXPECT_EQ(Pixel(15, 15), kRedArgb);
    // This point lies outside the red square, which ends at 19, and the next one is the last pixel
    // of the window, so the room colour has to fill all the way to the corner.
    EXPECT_EQ(Pixel(30, 30), kBlueArgb);
    EXPECT_EQ(Pixel(639, 479), kBlueArgb);
    size_t at = log.find("Application Surface created: w=640, h=480\n");
    EXPECT_NE(at, std::string::npos) << log;
    // Searching from one past the first match finds only a second creation.
    EXPECT_EQ(log.find("Application Surface created", at + 1), std::string::npos);

    // A resize asked for the application surface happens at the start of the next frame.
    GR_Surface_RequestResize(GR_AppSurface_Id(), 320, 200);
    EXPECT_EQ(GR_Surface_GetWidth(GR_AppSurface_Id()), 640);
    log = CaptureStdout([] { Room_Draw(); });
    EXPECT_EQ(log, "Application Surface resized: w=320, h=200\n");
    EXPECT_EQ(GR_Surface_GetWidth(GR_AppSurface_Id()), 320);
}

TEST_F(RoomDrawTest, InstancesDrawBackToFrontAndADrawEventReplacesTheSprite) {
    std::vector<int> order;
    // The depths are added in an order that is neither ascending nor descending, so drawing in
    // creation order cannot give the expected 10, 0, -10.
    for (int depth : {0, -10, 10}) {
        CInstance* inst = played->Add(0, 0, depth);
        On(inst->i_objindex, ev_draw, 0, [&order, depth](CInstance*, CInstance*) { order.push_back(depth); });
        // These instances get a valid sprite as well as a draw handler. If the default drawing
        // still ran for them, drawn would also hold 3000 for each, from sprite 3 at x 0.
        inst->i_spriteindex = 3;
    }
    CInstance* plain = played->Add(40, 50, 5);
    plain->i_spriteindex = 3;
    // The hooks capture nothing, so what they write to needs static storage, and it is cleared
    // because it outlives the test body.
    static std::vector<int> drawn;
    drawn.clear();
    RoomDrawHooks hooks;
    hooks.spriteExists = [](int sprite) { return sprite == 3; };
    hooks.spriteDrawSimple = [](int sprite, int, float x, float) { drawn.push_back(sprite * 1000 + int(x)); };
    Room_SetDrawHooks(hooks);
    Room_Draw();
    EXPECT_EQ(order, (std::vector<int>{10, 0, -10}));
    EXPECT_EQ(drawn, (std::vector<int>{3040})); // only the instance without a draw event
}

TEST_F(RoomDrawTest, AnImageIndexNoIntHoldsDrawsTheFrameThatSpriteFunctionsDraw) {
    static std::vector<int> frames;
    frames.clear();
    // spriteDrawSimple takes no scale, so an instance at scale 2 needs the fuller spriteDraw. Both
    // hooks push to one list, which lets the last check compare the two paths.
    for (float scale : {1.0f, 2.0f}) {
        CInstance* inst = played->Add(0, 0);
        inst->i_spriteindex = 3;
        // 1e20 is far outside the range of a 32-bit int, and a plain C++ cast of such a float is
        // undefined. The draw code must settle on INT32_MIN on both paths.
        inst->i_imageindex = 1e20f;
        inst->i_imagescalex = scale;
    }
    RoomDrawHooks hooks;
    hooks.spriteExists = [](int sprite) { return sprite == 3; };
    hooks.spriteDrawSimple = [](int, int frame, float, float) { frames.push_back(frame); };
    hooks.spriteDraw = [](int, int frame, float, float, float, float, float, uint32_t, double) {
        frames.push_back(frame);
    };
    Room_SetDrawHooks(hooks);
    Room_Draw();
    EXPECT_EQ(frames, (std::vector<int>{INT32_MIN, INT32_MIN}));
}

TEST_F(RoomDrawTest, TheGuiLayerDrawsOverTheViewsAtWindowScale) {
    // A 320 x 240 view shown on the whole 640 x 480 surface doubles what it draws.
    played->View(0, 0, 0, 320, 240, 0, 0, 640, 480);
    CInstance* inst = played->Add(0, 0);
    On(inst->i_objindex, ev_draw, 0, Rect(0, 0, 9, 9, kGreen));
    // Event number 64 is the GUI pass, which runs after the views and ignores their scale.
    On(inst->i_objindex, ev_draw, 64, Rect(0, 0, 4, 4, kRed));
    Room_Draw();
    GR_D3D_Flush();
    // The GUI square covers window pixels 0 to 4. Had it been doubled like the view, it would
    // reach pixel 9 and (7, 7) would be red instead of green.
    EXPECT_EQ(Pixel(2, 2), kRedArgb);
    EXPECT_EQ(Pixel(7, 7), kGreenArgb);
    // The green square is ten units wide and doubled to twenty pixels, so 18 is inside it and 21
    // already shows the room colour.
    EXPECT_EQ(Pixel(18, 18), kGreenArgb);
    EXPECT_EQ(Pixel(21, 21), kBlueArgb);
}

TEST_F(RoomDrawTest, ASurfaceLeftSetSkipsTheGuiForThatFrameOnly) {
    int surface = GR_Surface_Create(16, 16, -1);
    CInstance* inst = played->Add(0, 0);
    static bool leaveSet;
    static int guiRuns;
    leaveSet = true;
    guiRuns = 0;
    On(inst->i_objindex, ev_draw, 0, [surface](CInstance*, CInstance*) {
        // Sets a target without resetting it, so the surface stack is still one deep when the
        // frame's drawing ends. With leaveSet false the second frame stays balanced.
        if (leaveSet) GR_Surface_SetTarget(0, surface);
    });
    On(inst->i_objindex, ev_draw, 64, [](CInstance*, CInstance*) { guiRuns++; });
    // The cursor sprite follows the mouse in window pixels, after the GUI.
    static std::vector<int> cursor;
    cursor.clear();
    RoomDrawHooks hooks;
    hooks.spriteExists = [](int sprite) { return sprite == 4; };
    hooks.spriteDraw = [](int sprite, int frame, float x, float y, float, float, float, uint32_t, double) {
        // Stores four values per cursor draw. The expected {4, 7, 20, 30} are the cursor sprite,
        // the step counter used as its frame, and the mouse position.
        cursor.insert(cursor.end(), {sprite, frame, int(x), int(y)});
    };
    Room_SetDrawHooks(hooks);
    g_Run.cursorSprite = 4;
    g_Run.stepCounter = 7;
    g_Input.mouseX = 20;
    g_Input.mouseY = 30;
    // The report goes to the log only (-noerrors): a headless error dialog answers Abort, and the
    // start-up's hooks would end the game.
    const uint8_t errorDisplay = g_CommandLine.errorDisplay;
    g_CommandLine.errorDisplay = 0;
    std::string log = CaptureStdout([] { Room_Draw(); });
    EXPECT_NE(log.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set."),
              std::string::npos)
        << log;
    EXPECT_EQ(guiRuns, 0);
    // The frame itself emptied the stack, since the handler never resets its target. Without that
    // the next frame would start on the wrong surface.
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_TRUE(cursor.empty());
    leaveSet = false;
    log = CaptureStdout([] { Room_Draw(); });
    EXPECT_EQ(log.find("Unbalanced"), std::string::npos);
    EXPECT_EQ(guiRuns, 1);
    EXPECT_EQ(cursor, (std::vector<int>{4, 7, 20, 30}));
    // These globals outlive the test. The checks above are EXPECT and not ASSERT, so a failed one
    // still reaches the lines that put them back.
    g_CommandLine.errorDisplay = errorDisplay;
    g_Run.stepCounter = 0;
    g_Input.mouseX = g_Input.mouseY = 0;
}

TEST_F(RoomDrawTest, InstancesParticleSystemsAndTilesShareTheDepthOrder) {
    static std::string trace;
    trace.clear();
    for (int depth : {0, -5}) {
        CInstance* inst = played->Add(0, 0, depth);
        On(inst->i_objindex, ev_draw, 0,
           [depth](CInstance*, CInstance*) { trace += "i" + std::to_string(depth) + " "; });
    }
    for (int depth : {0, 5}) {
        // The depth is also passed as the third value, the background index, because
        // backgroundDrawPart receives that index and not the depth. This is how the trace can name
        // the tile.
        RoomTile t{0, 0, depth, 0, 0, 8, 8, float(depth), 0, 1, 1, 0xFFFFFF, 1, true};
        played->room->AddTile(t);
    }
    RoomDrawHooks hooks;
    hooks.backgroundExists = [](int) { return true; };
    hooks.backgroundDrawPart = [](int depth, float, float, float, float, float, float, float, float, uint32_t,
                                  double) { trace += "t" + std::to_string(depth) + " "; };
    hooks.particleMaxDepth = [] { return 0.0; };
    // A depth far below everything says that no particles remain after depth 0, so particles are
    // drawn once.
    hooks.particleNextDepthBelow = [](double) { return -1e9; };
    hooks.particleDrawAtDepth = [](double depth) { trace += "p" + std::to_string(int(depth)) + " "; };
    Room_SetDrawHooks(hooks);
    Room_Draw();
    // At the shared depth 0 the instance comes first, then the particles, then the tile. The tile
    // at 5 precedes them and the instance at -5 follows.
    EXPECT_EQ(trace, "t5 i0 p0 t0 i-5 ");
}

TEST_F(RoomDrawTest, KeepAspectLetterboxesTheApplicationSurfaceInTheWindow) {
    g_Display.keepAspect = true;
    GR_AppSurface_Width() = 320;
    Window_SetColour(kRed); // the bars: the window colour, cleared with alpha 0
    played->room->m_clearBeforeDraw = true;
    Room_Draw();
    // A surface 320 wide centred in 640 leaves (640 - 320) / 2 = 160 columns on each side. Column
    // 159 is the last of the left bar, 160 to 479 show the room, and 480 starts the right bar.
    EXPECT_EQ(Pixel(159, 240), 0x00FF0000u);
    EXPECT_EQ(Pixel(160, 240), kBlueArgb);
    EXPECT_EQ(Pixel(479, 240), kBlueArgb);
    EXPECT_EQ(Pixel(480, 240), 0x00FF0000u);

    // Without the application surface the room goes straight to the window, which it fills.
    GR_AppSurface_Enable(false);
    Room_Draw();
    EXPECT_FALSE(GR_Surface_Exists(0));
    EXPECT_EQ(GR_Surface_GetWidth(GR_AppSurface_Id()), 640);
    // Column 100 was inside the left bar in the frame before.
    EXPECT_EQ(Pixel(100, 240), kBlueArgb);
}

TEST_F(RoomDrawTest, AViewWithASurfaceDrawsIntoIt) {
    int surface = GR_Surface_Create(64, 64, -1);
    // The port is 640 x 480 but the target is only 64 x 64. The view must map one to one onto the
    // surface: scaled to the port, the red square would also cover (30, 30).
    played->View(0, 0, 0, 64, 64, 0, 0, 640, 480);
    played->room->GetView(0)->surfaceId = surface;
    CInstance* inst = played->Add(0, 0);
    On(inst->i_objindex, ev_draw, 0, Rect(0, 0, 9, 9, kRed));
    Room_Draw();
    // GR_Surface_GetPixel keeps red in the low byte, unlike Pixel, so the drawing constants are
    // used with the alpha added.
    EXPECT_EQ(GR_Surface_GetPixel(surface, 5, 5), kRed | 0xFF000000u);
    EXPECT_EQ(GR_Surface_GetPixel(surface, 30, 30), kBlue | 0xFF000000u);
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_NE(Pixel(5, 5), kRedArgb); // nothing of it reached the window
}

// The application surface follows the window's size, which may pass what a render target can be: it
// is made at the largest side there is, never as a surface without a target.
TEST_F(RoomDrawTest, AnApplicationSurfaceWiderThanATargetTakesTheLargestSide) {
    // Each side is limited on its own and the ratio is not kept: 20000 x 100 becomes 8192 x 100,
    // and 100 x 8193 loses one row.
    struct Case {
        int32_t w, h, madeW, madeH;
    } cases[] = {{20000, 100, 8192, 100}, {2147483647, 16, 8192, 16}, {100, 8193, 100, 8192}};
    for (const Case& c : cases) {
        // Freeing the last case's surface and putting back the starting id makes Room_Draw create
        // a new one instead of keeping or resizing the old.
        if (GR_Surface_Exists(GR_AppSurface_Id())) GR_Surface_Free(GR_AppSurface_Id(), true);
        GR_AppSurface_SetId(static_cast<int32_t>(kApplicationSurfaceId));
        GR_AppSurface_Width() = c.w;
        GR_AppSurface_Height() = c.h;
        std::string log = CaptureStdout([] { Room_Draw(); });
        std::string made = "Application Surface created: w=" + std::to_string(c.madeW) + ", h=" + std::to_string(c.madeH);
        EXPECT_NE(log.find(made), std::string::npos) << log;
        int id = GR_AppSurface_Id();
        EXPECT_EQ(GR_Surface_GetWidth(id), c.madeW) << c.w;
        EXPECT_EQ(GR_Surface_GetHeight(id), c.madeH) << c.h;
        EXPECT_NE(GR_Texture_Get(GR_Surface_GetTexture(id)), nullptr) << c.w;
    }
}
