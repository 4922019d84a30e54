// The composition of the input devices: pads, joysticks, recording and playback, virtual buttons.
#pragma once

// Once per run, with the other subsystems: the SDL pads, the device-change report, the joystick stage.
void StartUp_InstallInput();
// After IO_Init: the recording file and the input update's hooks.
void StartUp_StartInput();
// At input shutdown.
void StartUp_EndInput();
