// Keyboard, mouse and joystick members of the interaction family. The three mouse checks are shared
// with the device-mouse members, which pass their own device.
#pragma once

#include "bindings/builtin_args.h"

// 1 or 0: button -1 any of 1 to 3, 0 none of them, 1 to 3 that button; any other value 0.
int Mouse_CheckButton(int button, int device);
int Mouse_CheckButtonPressed(int button, int device);
int Mouse_CheckButtonReleased(int button, int device);

// The double-click switch of device_mouse_dbclick_enable (nothing on this platform reads it).
extern bool g_MouseDoubleClick;

QV_BUILTIN(F_KeyboardGetNumlock);
QV_BUILTIN(F_KeyboardSetNumlock);
QV_BUILTIN(F_KeyboardKeyPress);
QV_BUILTIN(F_KeyboardKeyRelease);
QV_BUILTIN(F_KeyboardSetMap);
QV_BUILTIN(F_KeyboardGetMap);
QV_BUILTIN(F_KeyboardUnsetMap);
QV_BUILTIN(F_KeyboardCheck);
QV_BUILTIN(F_KeyboardCheckPressed);
QV_BUILTIN(F_KeyboardCheckReleased);
QV_BUILTIN(F_KeyboardCheckDirect);
QV_BUILTIN(F_MouseCheckButton);
QV_BUILTIN(F_MouseCheckButtonPressed);
QV_BUILTIN(F_MouseCheckButtonReleased);
QV_BUILTIN(F_MouseWheelUp);
QV_BUILTIN(F_MouseWheelDown);
QV_BUILTIN(F_JoystickExists);
QV_BUILTIN(F_JoystickDirection);
QV_BUILTIN(F_JoystickName);
QV_BUILTIN(F_JoystickAxes);
QV_BUILTIN(F_JoystickButtons);
QV_BUILTIN(F_JoystickHasPov);
QV_BUILTIN(F_JoystickCheckButton);
QV_BUILTIN(F_JoystickXPos);
QV_BUILTIN(F_JoystickYPos);
QV_BUILTIN(F_JoystickZPos);
QV_BUILTIN(F_JoystickRPos);
QV_BUILTIN(F_JoystickUPos);
QV_BUILTIN(F_JoystickVPos);
QV_BUILTIN(F_JoystickPov);
QV_BUILTIN(F_KeyboardClear);
QV_BUILTIN(F_MouseClear);
QV_BUILTIN(F_IoClear);
QV_BUILTIN(F_IoHandle);
QV_BUILTIN(F_DeviceMouseDbclickEnable);
QV_BUILTIN(F_KeyboardWait);
QV_BUILTIN(F_MouseWait);
