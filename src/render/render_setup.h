// Connects textures, the render-target stack and the drawing settings to the device start-up, the
// batcher and the game data loader. Run by GR_D3D_Init.
#pragma once

void GR_Render_InstallHooks();
