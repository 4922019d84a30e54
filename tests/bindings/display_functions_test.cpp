/*
 * Runs the display, window, pointer, pause and transition built-ins by name against a real SDL
 * window, while the drawing goes to a recording device. Window and touch events are pushed into
 * SDL's queue and pumped, so they take the same path as those of the system. Many calls only note
 * a wish in the global display state, and the tests run the reset or the update step themselves
 * where the effect matters. Since that state is global, the fixture clears it after each test.
 */
#include "bindings/builtin_call.h"
#include "bindings/graphics_routines.h"
#include "platform/gfx.h"
#include "platform/gfx_recorder.h"
#include "platform/window.h"
#include "render/d3d_device.h"
#include "render/surface.h"
#include "render/transition.h"
#include "runtime/window_scaling.h"
#include "runtime/game_options.h"
#include "runtime/input.h"
#include "runtime/os_pause.h"
#include "runtime/run_state.h"
#include "runtime/side_files.h"

#include <SDL.h>

#include <cmath>

namespace {

// The display and window members on the offscreen driver's 1024 x 768 desktop, with a game window
// and the recording device behind it.
class DisplayBuiltins : public BuiltinCall {
protected:
    // The recorder has to be the backend before the device is initialised, so that no real
    // graphics calls are made. The device gets no window handle here; the test that needs the
    // window placed by a reset initialises it again with one.
    void SetUp() override {
        BuiltinCall::SetUp();
        GR_D3D_ClearState();
        gfx::Recorder() = gfx::RecorderLog{};
        gfx::SetBackend(gfx::RecorderBackend());
        bool window = false;
        CaptureStdout([&] { window = CreateMainWindow(640, 480, 0, "display"); });
        // The skip returns from the function it stands in, so it is here and not in the lambda,
        // whose result comes out through the flag. TearDown still runs after a skip.
        if (!window) GTEST_SKIP() << "no SDL window here";
        CaptureStdout([] { GR_D3D_Init(nullptr, 640, 480, 0); });
    }
    // An event of the game window as the system queues it, and as the engine's pump then takes it.
    void QueueWindowEvent(Uint8 kind) {
        // Starts from zero so that unset fields hold no garbage. The window id must be that of the
        // game window for the event to count as its own.
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(Window_Handle()));
        e.window.event = kind;
        SDL_PushEvent(&e);
    }
    // Queues the event and pumps at once. Tests that need something to happen between the two use
    // QueueWindowEvent and pump later.
    void WindowEvent(Uint8 kind) {
        QueueWindowEvent(kind);
        Window_PumpMessages();
    }
    // The device state is cleared while the recorder is still the backend, and only then is the
    // OpenGL backend put back and the window destroyed. The rest returns the globals the tests
    // changed to their defaults.
    void TearDown() override {
        GR_D3D_ClearState();
        gfx::SetBackend(gfx::OpenGLBackend());
        Window_Destroy();
        DisplayFunctions_ClearState();
        Run_AutomaticDraw = 1;
        g_Run.graphicsResetPending = 0;
        Option_Edit().cursorShown = true;
        Window_SetCursor(0);
        Window_SetCaption("");
        WindowScaling_ClearState();
        OSPause_ClearState();
        g_AppSurface = AppSurfaceState{};
        g_Input.mouseX = g_Input.mouseY = 0;
        Window_SetHooks(WindowHooks{});
        BuiltinCall::TearDown();
    }
    FilledHooks m_hooks; // the window hands its input to the game's input state
};

} // namespace

TEST_F(DisplayBuiltins, TheDesktopIsReadAndNeverChanged) {
    EXPECT_EQ(Real("display_get_width"), 1024);
    EXPECT_EQ(Real("display_get_height"), 768);
    EXPECT_EQ(Real("display_get_frequency"), 60);
    EXPECT_EQ(Real("display_get_colordepth"), 32);
    EXPECT_EQ(Real("display_get_orientation"), 0);
    // Testing a mode compares it with the desktop. A -1 leaves that part open, so only the 60 is
    // really asked for in the second call, and 800 x 600 fails.
    EXPECT_EQ(Real("display_test_all", {1024, 768, 60, 32}), 1);
    EXPECT_EQ(Real("display_test_all", {-1, -1, 60, -1}), 1);
    EXPECT_EQ(Real("display_test_all", {800, 600, 60, 32}), 0);

    // Setting agrees with testing: a listed mode is taken and the device rebuilt; a refused one
    // changes nothing and keeps the surfaces.
    EXPECT_EQ(Real("display_set_all", {-1, -1, 60, -1}), 1);
    EXPECT_TRUE(Reported("Graphics::Reset()")) << printed;
    // The captured text is emptied between calls, so that a reset reported by one call cannot
    // satisfy the check of the next.
    printed.clear();
    EXPECT_EQ(Real("display_set_size", {0, 0}), 1);
    EXPECT_TRUE(Reported("Graphics::Reset()")) << printed;
    printed.clear();
    // Each refused mode must fail before any work is done: neither the reset nor the freeing of
    // the surfaces may be reported.
    for (auto [name, args] : std::vector<std::pair<const char*, std::vector<Arg>>>{
             {"display_set_all", {800, 600, 60, 32}}, {"display_set_size", {800, 600}},
             {"display_set_frequency", {75}}, {"display_set_colordepth", {15}}}) {
        EXPECT_EQ(Real(name, args), 0) << name;
        EXPECT_FALSE(Reported("Graphics::Reset()")) << name << printed;
        EXPECT_FALSE(Reported("Free all surfaces")) << name << printed;
    }
    EXPECT_EQ(Real("display_set_size", {1024, 768}), 1);
    EXPECT_EQ(Real("display_get_width"), 1024);

    // display_reset waits for the next frame.
    Real("display_reset", {4, 1});
    // The call only raises the flag and stores the settings. Of the two sample counts tried, 4 is
    // kept and 3 becomes 0, which means no multisampling.
    EXPECT_EQ(g_Run.graphicsResetPending, 1);
    EXPECT_EQ(g_Display.multisample, 4u);
    EXPECT_TRUE(g_Display.vsync);
    Real("display_reset", {3, 0});
    EXPECT_EQ(g_Display.multisample, 0u);
    EXPECT_FALSE(g_Display.vsync);
}

TEST_F(DisplayBuiltins, WindowCaptionCursorColourAndSize) {
    auto* window = static_cast<SDL_Window*>(Window_Handle());
    Call("window_set_caption", {"abc"});
    EXPECT_STREQ(SDL_GetWindowTitle(window), "abc");
    EXPECT_EQ(Text("window_get_caption"), "abc");

    Call("window_set_cursor", {-1});
    // Asks SDL itself whether the pointer is shown, so the call is checked at the system and not
    // only in the engine's option.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_FALSE(Option_Get().cursorShown);
    EXPECT_EQ(Real("window_get_cursor"), -1);
    Call("window_set_cursor", {-3});
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_TRUE(Option_Get().cursorShown);

    Call("window_set_colour", {0x123456});
    EXPECT_EQ(Real("window_get_color"), 0x123456);

    Call("window_set_visible", {0});
    // The window stays visible: the call is accepted but the getter still answers 1.
    EXPECT_EQ(Real("window_get_visible"), 1);
    EXPECT_EQ(Real("window_get_sizeable"), 0);

    EXPECT_EQ(Real("window_get_width"), 640);
    EXPECT_EQ(Real("window_get_height"), 480);
    Call("window_set_size", {400, 300});
    // The new width is readable at once, while the device follows only at the pending reset, for
    // which the same width is stored.
    EXPECT_EQ(Real("window_get_width"), 400);
    EXPECT_EQ(g_Run.graphicsResetPending, 1);
    EXPECT_EQ(g_Display.pendingResetWidth, 400);

    EXPECT_EQ(Real("window_get_fullscreen"), 0);
    g_Run.graphicsResetPending = 0;
    // Half counts as true here. The getter answers the wish straight away, before any reset has
    // been made.
    Call("window_set_fullscreen", {0.5});
    EXPECT_EQ(Real("window_get_fullscreen"), 1);
    EXPECT_EQ(g_Run.graphicsResetPending, 1);
    g_Display.fullscreenWanted = false;
}

// A new size reaches the window position only when the display is reset, so the test runs
// GR_Display_Reset itself and reads the position after it.
TEST_F(DisplayBuiltins, WindowSizeIsCentredAndResetsOnlyOnAChange) {
    // The device on the game window, so that the reset places it.
    GR_D3D_ClearState();
    // SetUp initialised the device without a handle, so its state is cleared and it is set up
    // again, this time on the window.
    CaptureStdout([] { GR_D3D_Init(Window_Handle(), 640, 480, 0); });
    g_Run.graphicsResetPending = 0;
    Call("window_set_size", {640, 480}); // the size it has
    EXPECT_EQ(g_Run.graphicsResetPending, 0);

    // Gives the window a position that the centring has to replace. At 400 x 300 on the 1024 x 768
    // desktop it ends up at 312, 234.
    Call("window_set_position", {5, 7});
    Call("window_set_size", {400, 300});
    EXPECT_EQ(g_Run.graphicsResetPending, 1);
    CaptureStdout([] { EXPECT_TRUE(GR_Display_Reset()); });
    EXPECT_EQ(Real("window_get_width"), 400);
    EXPECT_EQ(Real("window_get_x"), (1024 - 400) / 2);
    EXPECT_EQ(Real("window_get_y"), (768 - 300) / 2);

    // A rectangle stays where it is put.
    Call("window_set_rectangle", {10, 20, 320, 200});
    CaptureStdout([] { EXPECT_TRUE(GR_Display_Reset()); });
    EXPECT_EQ(Real("window_get_x"), 10);
    EXPECT_EQ(Real("window_get_y"), 20);
    EXPECT_EQ(Real("window_get_width"), 320);

    // Full screen: remembered for the way back, no reset now.
    g_Display.fullscreenWanted = true;
    g_Run.graphicsResetPending = 0;
    Call("window_set_size", {500, 400});
    EXPECT_EQ(g_Run.graphicsResetPending, 0);
    // The size goes into the windowed size, while the reset flag stays down because full screen is
    // wanted.
    EXPECT_EQ(g_Display.windowedWidth, 500);
    g_Display.fullscreenWanted = false;
}

// A call with the wrong type or the wrong number of arguments is reported and changes nothing. The
// setting is read after each bad call to show that it kept its value.
TEST_F(DisplayBuiltins, DrawingOptionsCheckTheirCall) {
    Call("draw_enable_drawevent", {"1"});
    EXPECT_TRUE(Reported("Illegal argument type")) << printed;
    EXPECT_EQ(Run_AutomaticDraw, 1);
    Call("draw_enable_drawevent", {0.4});
    EXPECT_EQ(Run_AutomaticDraw, 0);
    // The first argument alone would turn drawing on again; the extra one makes the whole call
    // refused, so the 0 stays.
    Call("draw_enable_drawevent", {1, 1});
    EXPECT_TRUE(Reported("Illegal argument count")) << printed;
    EXPECT_EQ(Run_AutomaticDraw, 0);

    // The level is limited to the range 0 to 1: 2 becomes 1, -1 becomes 0, and 0.25 is kept.
    const struct {
        double in, out;
    } levels[] = {{2, 1}, {-1, 0}, {0.25, 0.25}};
    for (auto c : levels) {
        Call("draw_set_swf_aa_level", {c.in});
        EXPECT_EQ(Real("draw_get_swf_aa_level"), c.out) << c.in;
    }
    Call("draw_enable_swf_aa", {1});
    EXPECT_TRUE(Draw_SwfAntialias());
}

// Pointer positions are scaled from the window to the GUI, here by a half as 640 x 480 maps to 320
// x 240.
TEST_F(DisplayBuiltins, PointerDevicesInGuiSpace) {
    Call("display_set_gui_size", {320, 240});
    EXPECT_EQ(Real("display_get_gui_width"), 320);
    g_Input.mouseX = 101;
    g_Input.mouseY = 99;
    // 101 * 320 / 640 is 50.5 and gives 50, and 99 * 240 / 480 is 49.5 and gives 49. Both are cut
    // off, since rounding 49.5 would give 50.
    EXPECT_EQ(Real("device_mouse_x_to_gui", {0}), 50);
    EXPECT_EQ(Real("device_mouse_y_to_gui", {0}), 49);
    EXPECT_EQ(Real("device_mouse_raw_x", {0}), 101);
    // Device 10 answers 0 without a report, unlike a call with no device at all.
    EXPECT_EQ(Real("device_mouse_raw_x", {10}), 0);
    EXPECT_EQ(Real("device_mouse_x_to_gui", {10}), 0);
    Call("device_mouse_x_to_gui");
    EXPECT_TRUE(Reported("Too few arguments to device_mouse_x_to_gui()")) << printed;

    WindowEvent(SDL_WINDOWEVENT_MINIMIZED);
    // A minimised window gives 0, although the stored mouse position is unchanged; restoring the
    // window brings the 50 back.
    EXPECT_EQ(Real("device_mouse_x_to_gui", {0}), 0);
    WindowEvent(SDL_WINDOWEVENT_RESTORED);
    EXPECT_EQ(Real("device_mouse_x_to_gui", {0}), 50);

    // A GUI side of 0 follows the window; a scale of 0 counts as 1. The getters answer what was set.
    const struct {
        const char* call;
        std::vector<Arg> args;
    } sizes[] = {{"display_set_gui_size", {0, 0}}, {"display_set_gui_maximise", {0, 0}}};
    for (const auto& c : sizes) {
        Call(c.call, c.args);
        Room_SetGUIMatrix();
        // A division by a side or scale of zero would leave an infinity or NaN in the inverse
        // matrix, and pointer positions would go wrong with it.
        for (float v : g_Gui.inverse.m) EXPECT_TRUE(std::isfinite(v)) << c.call;
    }
    // The 0 is stored as given; it is replaced by 1 only where the matrix is worked out.
    EXPECT_EQ(g_Gui.scaleX, 0.0f);
    Call("display_set_gui_maximise");
    EXPECT_EQ(g_Gui.scaleX, 1.0f);
    EXPECT_TRUE(g_Gui.maximise);
    // The GUI size is still the 0 set in the loop, so the width read is that of the 640 wide
    // window.
    EXPECT_EQ(Real("display_get_gui_width"), 640);
    EXPECT_EQ(Real("display_get_dpi_x"), 96);
}

// A focus loss only posts an event. The first OSPause_Update turns it into a paused step, the
// second ends the pause, and the third has nothing left to report.
TEST_F(DisplayBuiltins, AFocusLossPausesForOneStep) {
    WindowHooks hooks;
    hooks.deactivated = PostOSPauseEvent; // as start-up installs it
    Window_SetHooks(hooks);
    WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    std::string log = CaptureStdout([] { OSPause_Update(); });
    EXPECT_NE(log.find("Pause event has been registered for this frame"), std::string::npos) << log;
    EXPECT_EQ(Real("os_is_paused"), 1);
    EXPECT_EQ(Real("Nubo_OSPauseEvent"), 1);
    log = CaptureStdout([] { OSPause_Update(); });
    EXPECT_NE(log.find("Pause event has been unregistered"), std::string::npos) << log;
    EXPECT_EQ(Real("os_is_paused"), 0);
    log = CaptureStdout([] { OSPause_Update(); });
    EXPECT_EQ(log, "");
    Call("os_is_paused", {1});
    EXPECT_TRUE(Reported("Illegal argument count")) << printed;

    // The engine's own box takes the focus: no pause, neither while it is open nor from the loss
    // that reaches the engine after it closed (a modal box's, queued meanwhile); once the window had
    // the focus back, another program's take counts.
    WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    // Marks the engine's own box as open, so the focus loss that follows is put down to it.
    Window_OwnDialog(true);
    WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    Window_OwnDialog(false);
    Window_OwnDialog(true);
    // Queued while the box is open but pumped only after it has closed. The loss must still be put
    // down to the box, though the flag is already down when it arrives.
    QueueWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    Window_OwnDialog(false);
    Window_PumpMessages();
    EXPECT_EQ(CaptureStdout([] { OSPause_Update(); }), "");
    EXPECT_EQ(Real("os_is_paused"), 0);
    WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    CaptureStdout([] { OSPause_Update(); });
    EXPECT_EQ(Real("os_is_paused"), 1);
    // Uses up the pause, so that the next part starts from an unpaused state.
    CaptureStdout([] { OSPause_Update(); });

    // A box that never took the focus, or another program taking it straight after a box closed:
    // that loss is the player's, with no focus gain between.
    WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    Window_OwnDialog(true);
    Window_OwnDialog(false);
    WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    CaptureStdout([] { OSPause_Update(); });
    EXPECT_EQ(Real("os_is_paused"), 1);
}

// The surface fills the 640 x 480 window, so its position is reported as the window's two corners.
TEST_F(DisplayBuiltins, ApplicationSurfaceAndSystemQueries) {
    VMValue pos = Call("application_get_position");
    // The kind and the length are asserted because the lines below follow the array pointer and
    // read four items.
    ASSERT_EQ(pos.kind, VALUE_ARRAY);
    ASSERT_EQ(pos.arr->rows[0].length, 4);
    const double want[4] = {0, 0, 640, 480};
    for (int i = 0; i < 4; i++) EXPECT_EQ(pos.arr->rows[0].items[i].val, want[i]) << i;
    FreeValue(&pos);

    Call("application_surface_enable", {0});
    EXPECT_EQ(Real("application_surface_is_enabled"), 0);
    Call("application_surface_enable", {1});
    EXPECT_EQ(Real("application_surface_is_enabled"), 1);
    Call("application_surface_draw_enable", {"0"});
    // One argument was given, but a text in place of a number ends in the same report as too few
    // arguments.
    EXPECT_TRUE(Reported("Too few arguments to application_surface_draw_enable()")) << printed;

    double before = Real("get_timer");
    // Two readings may be equal, so the timer only has to not run backwards.
    EXPECT_GE(Real("get_timer"), before);
    EXPECT_EQ(Real("os_get_info"), -1);
    EXPECT_EQ(Real("Nubo_GetDevice"), -1);
    EXPECT_EQ(Real("window_has_focus"), 1);
    EXPECT_EQ(Text("extension_stubfunc_string"), "");
}

// Without any defined ones, kinds 1 to 21 are the range that exists: 21 is accepted, and 0 and 22
// are not.
TEST_F(DisplayBuiltins, TransitionKindsAndTheirTable) {
    EXPECT_EQ(Real("transition_exists", {21}), 1);
    EXPECT_EQ(Real("transition_exists", {22}), 0);
    EXPECT_TRUE(Reported("TransFunctionExists()")) << printed;
    EXPECT_EQ(Real("transition_exists", {0}), 0);

    EXPECT_EQ(Real("transition_define", {1500, "no_such_script"}), 0);
    // A name that cannot be resolved fails before the table is allocated, so the capacity is still
    // 0.
    EXPECT_EQ(GR_Transition_Capacity(), 0);
    EXPECT_EQ(Real("transition_define", {1500, "draw_text"}), 1);
    // The table grows past the kind asked for, here from nothing to 2500 entries for kind 1500.
    EXPECT_EQ(GR_Transition_Capacity(), 2500);
    EXPECT_STREQ(GR_Transition_Name(1500), "draw_text");
    EXPECT_GE(GR_Transition_ScriptId(1500), 0);
    // Entries that were allocated but not defined hold -1, so a gap in the table is not taken for
    // script 0.
    EXPECT_EQ(GR_Transition_ScriptId(1499), -1);
    GR_Transition_ClearState();
}

namespace {
// The hook is a plain function without a context argument, so what it receives is kept in a global
// for the test to read.
OrientationFlags g_allowed;
void KeepAllowed(bool l, bool p, bool lf, bool pf) { g_allowed = OrientationFlags{l, p, lf, pf}; }
} // namespace

TEST_F(DisplayBuiltins, PowerSaveAndOrientationLock) {
    Call("os_powersave_enable", {1});
    // Power saving on means that SDL may start the screen saver; off keeps the screen awake.
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());
    Call("os_powersave_enable", {0});
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());

    SideFiles_SetOrientationHook(KeepAllowed);
    // Everything starts out false, so a true seen after the call can only have come through the
    // hook.
    g_allowed = OrientationFlags{false, false, false, false};
    Call("os_lock_orientation", {1});
    EXPECT_TRUE(g_allowed.landscape);
    EXPECT_FALSE(g_allowed.portrait);
    Call("os_lock_orientation", {0});
    EXPECT_TRUE(g_allowed.portrait); // what options.ini allows: all four by default
    // The hook is global and TearDown does not remove it, so the test does.
    SideFiles_SetOrientationHook(nullptr);
}

// Follows two fingers through touch, move and lift. The ids 70 and 90 show that a device number
// comes from the order of touching and not from the id SDL gives.
TEST_F(DisplayBuiltins, FingersArePointerDevicesInTheOrderTheyTouch) {
    // One finger event followed by one whole game step. The event is pumped, the input taken over
    // by the game side and the pointer block copied, in that order, so the built-ins see it. SDL
    // gives finger positions as fractions of the window.
    auto finger = [&](Uint32 type, SDL_FingerID id, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.type = type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        e.tfinger.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(Window_Handle()));
        SDL_PushEvent(&e);
        Window_PumpMessages();
        IO_Update();
        IO_CopyPointerBlock();
    };
    IO_Update(); // the game side as the message side starts from
    finger(SDL_FINGERDOWN, 70, 0.25f, 0.5f); // the first finger is device 0, as the mouse
    // A quarter of the 640 wide window is 160.
    EXPECT_EQ(Real("device_mouse_x", {0}), 160);
    EXPECT_EQ(Real("device_mouse_check_button_pressed", {0, 1}), 1);
    finger(SDL_FINGERDOWN, 90, 0.5f, 0.25f);
    EXPECT_EQ(Real("device_mouse_x", {1}), 320);
    // The height is scaled on its own: 0.25 of 480 is 120.
    EXPECT_EQ(Real("device_mouse_y", {1}), 120);
    EXPECT_EQ(Real("device_mouse_raw_x", {1}), 320);
    EXPECT_EQ(Real("device_mouse_check_button_pressed", {1, 1}), 1);
    EXPECT_EQ(Real("device_mouse_x", {0}), 160); // the first stays where it is

    finger(SDL_FINGERMOTION, 90, 0.75f, 0.25f);
    EXPECT_EQ(Real("device_mouse_x", {1}), 480);
    // Pressed is true only in the step of the touch, while the plain check stays true as long as
    // the finger is down.
    EXPECT_EQ(Real("device_mouse_check_button_pressed", {1, 1}), 0);
    EXPECT_EQ(Real("device_mouse_check_button", {1, 1}), 1);

    finger(SDL_FINGERUP, 70, 0.25f, 0.5f);
    EXPECT_EQ(Real("device_mouse_check_button_released", {0, 1}), 1);
    EXPECT_EQ(Real("device_mouse_check_button", {1, 1}), 1);
    // Device 0 is free again: the next finger takes it, the held one keeps device 1.
    finger(SDL_FINGERDOWN, 71, 0.125f, 0.125f);
    // 0.125 of 640 is 80, read on device 0 although the finger is a new one with id 71.
    EXPECT_EQ(Real("device_mouse_x", {0}), 80);
    finger(SDL_FINGERUP, 90, 0.75f, 0.25f);
    EXPECT_EQ(Real("device_mouse_check_button_released", {1, 1}), 1);
    EXPECT_EQ(Real("device_mouse_check_button", {1, 1}), 0);
    // Lifts the last finger before input ends, so that none is left held for the next test.
    finger(SDL_FINGERUP, 71, 0.125f, 0.125f);
    IO_End();
}
