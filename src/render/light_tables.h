// The lights and the ambient colour as shaders receive them. The 3D functions write them; until
// they do they hold the start values: no lights, white ambient light, lighting off.
#pragma once

#include <cstdint>

struct ShaderLightTables {
    uint32_t ambientColour = 0xFFFFFFFF; // red in the lowest byte
    float position[8][4] = {};           // point lights: position, and the range in w
    float colour[8][4] = {};             // channels 0 .. 1, alpha 1 once defined
    float direction[8][4] = {};          // directional lights: the negated unit direction, w 1
    float enabled[8] = {};               // 1.0 while the light is on
    bool lighting = false;               // the lighting switch as shaders see it
};

ShaderLightTables& GR_ShaderLights();
// Back to the start values.
void GR_ShaderLights_Reset();
