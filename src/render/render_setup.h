// Connects textures, the render-target stack and the drawing settings to the device start-up and the
// batcher. Run by GR_D3D_Init, which then runs the hook the layers above set (the room drawing and
// the game data loader's textures).
#pragma once

void GR_Render_InstallHooks();
// What the layers above connect to a device when it starts (filled by app/'s start-up); null for nothing.
using DeviceStartHook = void (*)();
void GR_SetDeviceStartHook(DeviceStartHook hook);
DeviceStartHook GR_DeviceStartHook();
