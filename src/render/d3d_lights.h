// The lighting switch, the ambient light and the eight lights of 3D drawing: each goes to the device
// (the fixed-function pipeline) and into the light tables that shaders read (render/d3d_state.h).
#pragma once

#include <cstdint>

void D3D_SetLighting(bool on);
// colour: a script colour (red in the lowest byte).
void D3D_LightDefineAmbient(uint32_t colour);
// False for an index outside 0 .. 7, with nothing changed.
bool D3D_LightDefineDirection(int index, float dx, float dy, float dz, uint32_t colour);
bool D3D_LightDefinePoint(int index, float x, float y, float z, float range, uint32_t colour);
bool D3D_LightEnable(int index, bool on);

// A new or reset device has lost its lights: they are defined and switched again as the tables hold
// them, with the ambient light once a game has set it.
void D3D_LightsReapply();
// Back to the start: no lights, white ambient light, lighting off (tests and a new run).
void D3D_LightsReset();
