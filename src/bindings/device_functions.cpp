// The platform-service family's queries on this machine: the system, the pointer devices in window,
// room and GUI coordinates, the GUI layer's size, the application surface and the release-mode
// switch. Older names share these routines.
#include <cmath>
#include <string>

#include "bindings/check_args.h"
#include "bindings/device_routines.h"
#include "bindings/ds_routines.h"
#include "bindings/graphics_routines.h"
#include "bindings/vertex_routines.h"
#include "foundation/timing.h"
#include "platform/os_info.h"
#include "platform/window.h"
#include "render/surface.h"
#include "runtime/game_file.h"
#include "runtime/input.h"
#include "runtime/os_pause.h"
#include "runtime/side_files.h"
#include "runtime/window_scaling.h"
#include "script/builtins.h"
#include "script/error.h"

namespace {

// These members report a call without exactly one real argument and go on.
void NeedOneReal(int argc, const VMValue* args, const char* name) {
    // One test covers a missing argument, an extra one and one that is not a real, so all three
    // give the same text. The caller is not stopped and still reads its argument afterwards.
    if (argc == 1 && args[0].kind == VALUE_REAL) return;
    ShowError((std::string("Too few arguments to ") + name + "()").c_str(), false);
}

// Guards the index into g_PointerGame. The raw readers below do no check of their own, so callers
// must test the device here first.
bool ValidDevice(int device) { return device >= 0 && device < kInputDevices; }

// Device 0 is the mouse and reads g_Input; the other devices read their own entry in
// g_PointerGame.
int DeviceRawX(int device) { return device == 0 ? g_Input.mouseX : g_PointerGame[device].x; }
int DeviceRawY(int device) { return device == 0 ? g_Input.mouseY : g_PointerGame[device].y; }

// raw × GUI side / window side in single precision; a minimised window has no side and gives 0.
int ToGui(int raw, int guiSide, int windowSide) {
    // The side is tested before the division below, which would otherwise divide by zero.
    if (windowSide <= 0 || Window_IsMinimised()) return 0;
    // A GUI side of 0 or less stands for the window's own side, so the scale is 1 and raw comes
    // back unchanged.
    float gui = guiSide <= 0 ? static_cast<float>(windowSide) : static_cast<float>(guiSide);
    // Rounding goes down, not towards zero: with a 640 GUI on a 1280 window, raw 101 gives 50.5
    // and so 50, while raw -1 gives -0.5 and so -1.
    return static_cast<int>(std::floor(static_cast<float>(raw) * gui / static_cast<float>(windowSide)));
}

// Serves both axes; vertical picks the y position with the heights instead of the x position with
// the widths. A device out of range returns early and leaves result as the caller set it up,
// unlike the raw routines, which answer 0.
void DeviceToGui(VMValue& result, int argc, const VMValue* args, const char* name, bool vertical) {
    NeedOneReal(argc, args, name);
    int d = ArgTrunc(argc, args, 0), w = 0, h = 0;
    if (!ValidDevice(d)) return;
    Window_GetClientSize(&w, &h);
    ReturnReal(result, vertical ? ToGui(DeviceRawY(d), g_Gui.height, h) : ToGui(DeviceRawX(d), g_Gui.width, w));
}

} // namespace

// When the argument count is wrong, result is left untouched; the other routines here that test
// CheckArgCount follow the same pattern.
QV_BUILTIN(F_GetTimer) {
    if (CheckArgCount(argc, 0)) ReturnReal(result, static_cast<double>(Timing_Time()));
}
QV_BUILTIN(F_OsGetConfig) {
    if (CheckArgCount(argc, 0)) ReturnText(result, g_GameHeader.configName ? g_GameHeader.configName : "");
}
QV_BUILTIN(F_OsGetInfo) { ReturnReal(result, -1); }
QV_BUILTIN(F_OsGetLanguage) { ReturnText(result, OS_Language()); }
QV_BUILTIN(F_OsGetRegion) { ReturnText(result, OS_Region()); }
QV_BUILTIN(F_OsIsNetworkConnected) { ReturnReal(result, OS_NetworkConnected() ? 1 : 0); }
QV_BUILTIN(F_OsIsPaused) {
    if (CheckArgCount(argc, 0)) ReturnReal(result, OSPause_ThisStep() ? 1 : 0);
}
QV_BUILTIN(F_OsPowerSaveEnable) {
    // A call of another shape is ignored without a report. The value must exceed 0.5, so exactly
    // 0.5 turns power saving off.
    if (argc == 1 && args[0].kind == VALUE_REAL) Display_SetPowerSave(args[0].val > 0.5);
}
// 0 or less allows what options.ini allows; otherwise only the current orientation (landscape here).
QV_BUILTIN(F_OsLockOrientation) {
    if (Code_GetArgInt32(args, 0) <= 0) {
        SideFiles_AllowOrientations(g_SideOptions.orientation);
        return;
    }
    SideFiles_AllowOrientations(OrientationFlags{true, false, false, false});
}
QV_BUILTIN(F_WindowHasFocus) { ReturnReal(result, 1); }
// Answers 0 only after checking that no arguments came; F_Zero below gives the same answer to any
// call.
QV_BUILTIN(F_ZeroChecked) {
    if (CheckArgCount(argc, 0)) ReturnReal(result, 0);
}
QV_BUILTIN(F_NuboGetDevice) {
    if (CheckArgCount(argc, 0)) ReturnReal(result, -1);
}
QV_BUILTIN(F_Zero) { ReturnReal(result, 0); }
QV_BUILTIN(F_EmptyText) { ReturnText(result, ""); }

// The device number is rounded here but truncated in the raw and GUI routines, so 1.6 means device
// 2 here and device 1 there.
QV_BUILTIN(F_DeviceMouseX) { ReturnReal(result, Window_ViewsMouseGetX(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_DeviceMouseY) { ReturnReal(result, Window_ViewsMouseGetY(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_DeviceMouseRawX) {
    int d = ArgTrunc(argc, args, 0);
    // The range test comes first because DeviceRawX would index past the table; a bad device gives
    // 0.
    ReturnReal(result, ValidDevice(d) ? DeviceRawX(d) : 0);
}
QV_BUILTIN(F_DeviceMouseRawY) {
    int d = ArgTrunc(argc, args, 0);
    ReturnReal(result, ValidDevice(d) ? DeviceRawY(d) : 0);
}
QV_BUILTIN(F_DeviceMouseCheckButton) {
    ReturnReal(result, IO_ButtonDown(ArgRound(argc, args, 0), ArgRound(argc, args, 1)) ? 1 : 0);
}
QV_BUILTIN(F_DeviceMouseCheckButtonPressed) {
    ReturnReal(result, IO_ButtonPressed(ArgRound(argc, args, 0), ArgRound(argc, args, 1)) ? 1 : 0);
}
QV_BUILTIN(F_DeviceMouseCheckButtonReleased) {
    ReturnReal(result, IO_ButtonReleased(ArgRound(argc, args, 0), ArgRound(argc, args, 1)) ? 1 : 0);
}
QV_BUILTIN(F_DeviceMouseXToGui) { DeviceToGui(result, argc, args, "device_mouse_x_to_gui", false); }
QV_BUILTIN(F_DeviceMouseYToGui) { DeviceToGui(result, argc, args, "device_mouse_y_to_gui", true); }

QV_BUILTIN(F_DisplayGetDpi) { ReturnReal(result, kScreenDpi); }
QV_BUILTIN(F_DisplaySetGuiSize) { Display_SetGuiSize(ArgTrunc(argc, args, 0), ArgTrunc(argc, args, 1)); }
QV_BUILTIN(F_DisplaySetGuiMaximise) {
    constexpr float kUnset = 2147483648.0f;
    // Arguments left out of the call keep these values: 1 for the first two and the kUnset marker
    // for the last two. The marker is 2 to the power 31, which a float holds exactly.
    float v[4] = {1.0f, 1.0f, kUnset, kUnset};
    // Stops at four, so surplus arguments are ignored and v is never overrun.
    for (int i = 0; i < argc && i < 4; ++i) v[i] = static_cast<float>(ArgReal(argc, args, i));
    Display_SetGuiMaximise(v[0], v[1], v[2], v[3]);
}
QV_BUILTIN(F_DisplayGetGuiWidth) { ReturnReal(result, Display_GetGuiWidth()); }
QV_BUILTIN(F_DisplayGetGuiHeight) { ReturnReal(result, Display_GetGuiHeight()); }

QV_BUILTIN(F_ApplicationSurfaceEnable) { GR_AppSurface_Enable(ArgReal(argc, args, 0) > 0.5); }
QV_BUILTIN(F_ApplicationSurfaceDrawEnable) {
    NeedOneReal(argc, args, "application_surface_draw_enable");
    GR_AppSurface_DrawEnable(ArgReal(argc, args, 0) > 0.5);
}
QV_BUILTIN(F_ApplicationSurfaceIsEnabled) { ReturnReal(result, GR_AppSurface_IsEnabled() ? 1 : 0); }
QV_BUILTIN(F_ApplicationGetPosition) {
    AppRect r = Window_GetAppSurfacePosition();
    // The script receives an array of four reals in the order left, top, right, bottom.
    const double values[4] = {static_cast<double>(r.x1), static_cast<double>(r.y1), static_cast<double>(r.x2),
                              static_cast<double>(r.y2)};
    MakeRealArrayValue(result, 4, values);
}

QV_BUILTIN(F_ReleaseMode) {
    NeedOneReal(argc, args, "qvl_release_mode");
    // Both switches take the opposite of the argument: 1 passes false and 0, while 0 passes true
    // and 1. The two must change together, or the grid and vertex functions would run in different
    // modes.
    RebindDsGridFunctions(!(ArgReal(argc, args, 0) > 0.5));
    InitVertexFastFunctions(ArgReal(argc, args, 0) > 0.5 ? 0 : 1);
}
