// Routines of the platform-service family's system, pointer-device, GUI-size and application-surface
// rows (older names share them).
#pragma once

#include "bindings/builtin_args.h"

// Declares the built-in routines that answer questions about the system, the pointer devices, the
// GUI layer and the application surface, and that change a few of their settings. They share the
// QV_BUILTIN signature, so several script names can be bound to one routine. The constant answers,
// such as F_Zero and F_EmptyText, are there to be shared in this way.
QV_BUILTIN(F_GetTimer);
QV_BUILTIN(F_ZeroChecked);
QV_BUILTIN(F_NuboGetDevice);
QV_BUILTIN(F_OsGetConfig);
QV_BUILTIN(F_OsGetInfo);
QV_BUILTIN(F_OsGetLanguage);
QV_BUILTIN(F_OsGetRegion);
QV_BUILTIN(F_DisplayGetDpi);
QV_BUILTIN(F_DisplaySetGuiSize);
QV_BUILTIN(F_DisplayGetGuiWidth);
QV_BUILTIN(F_DisplayGetGuiHeight);
QV_BUILTIN(F_DisplaySetGuiMaximise);
QV_BUILTIN(F_DeviceMouseXToGui);
QV_BUILTIN(F_DeviceMouseYToGui);
QV_BUILTIN(F_DeviceMouseCheckButton);
QV_BUILTIN(F_DeviceMouseCheckButtonPressed);
QV_BUILTIN(F_DeviceMouseCheckButtonReleased);
QV_BUILTIN(F_DeviceMouseX);
QV_BUILTIN(F_DeviceMouseY);
QV_BUILTIN(F_DeviceMouseRawX);
QV_BUILTIN(F_DeviceMouseRawY);
QV_BUILTIN(F_Zero);
QV_BUILTIN(F_OsIsPaused);
QV_BUILTIN(F_WindowHasFocus);
QV_BUILTIN(F_OsIsNetworkConnected);
QV_BUILTIN(F_ReleaseMode);
QV_BUILTIN(F_ApplicationSurfaceDrawEnable);
QV_BUILTIN(F_ApplicationGetPosition);
QV_BUILTIN(F_ApplicationSurfaceEnable);
QV_BUILTIN(F_ApplicationSurfaceIsEnabled);
QV_BUILTIN(F_EmptyText);
QV_BUILTIN(F_OsPowerSaveEnable);
QV_BUILTIN(F_OsLockOrientation);
