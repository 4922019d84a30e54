// The composition of the input devices: pads, joysticks, recording and playback, virtual buttons.
#pragma once

// Once per run, with the other subsystems: the SDL pads, the device-change report, the joystick stage.
void StartUp_InstallInput();
// After IO_Init: the recording file and the input update's hooks.
void StartUp_StartInput();
// At input shutdown.
void StartUp_EndInput();

// The save and restore of the debug overlay, which the virtual buttons are drawn inside (the
// composition root passes the overlay's; without them the buttons set their own view).
void StartUp_SetButtonOverlay(void (*begin)(), void (*end)());
bool StartUp_HasButtonOverlay();
// White opaque triangles in window pixels over the frame: the virtual buttons' drawing.
void StartUp_DrawButtonTriangles(const float* xy, int vertices);
