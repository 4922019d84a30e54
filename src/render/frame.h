// The frame's bracket around drawing: scene begin and end, present, and the clear.
#pragma once

#include <cstdint>

#include "foundation/profile.h" // ProfileScope, for the stages drawn here

extern int32_t g_SceneDepth;          // 1 inside a scene
extern uint8_t g_WindowNotYetShown;   // the first present shows the window
extern int64_t g_LastPresentDuration; // microseconds

bool GR_D3D_Start_Frame();
bool GR_D3D_Finish_Frame(bool present);
bool GR_D3D_BeginScene();
bool GR_D3D_EndScene();
bool GR_D3D_Present();
bool GR_Display_ShowWindowOnce();

// flags: 1 colour, 2 depth, 4 stencil. The colour is a program colour (red in the low byte) with the
// alpha to clear to in the top byte.
void GR_D3D_Clear(uint32_t colour, float depth, uint32_t stencil, uint32_t flags);
