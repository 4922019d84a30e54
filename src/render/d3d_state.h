// The state of 3D drawing: the mode and projection flags the matrices and drawing settings read, and
// the lights as shaders read them. One instance for the program, set by the d3d built-ins.
#pragma once

#include <cstdint>

// The ambient colour, the eight lights and the lighting switch in the form of the built-in light
// uniforms of shaders. Kept beside the device's own lights (which the fixed-function pipeline uses)
// and changed only by the light and lighting built-ins.
struct D3DLightTables {
    uint32_t ambient = 0xFFFFFFFFu; // script colour: red in the lowest byte, alpha in the top one
    float position[8][4] = {};      // point lights: x, y, z and range; directional lights: zeros
    float colour[8][4] = {};        // red, green, blue in 0..1, and 1 once the light is defined
    float direction[8][4] = {};     // directional lights: the negated unit direction and 1; point: zeros
    float enabled[8] = {};          // 1 while the light is on, else 0
    bool lighting = false;          // the lighting switch
};

struct D3DState {
    bool mode3D = false;
    bool perspective = true; // room views use a perspective projection in 3D mode
    bool hidden = true;      // hidden-surface removal wanted (acts in 3D mode only)
    bool orthographic = true; // the current projection
    float znear = 1.0f, zfar = 32000.0f;
    bool scriptOrthographic = false; // the last script projection was orthographic
    D3DLightTables lights;
    float frustum[6][4] = {}; // left, right, top, bottom, near, far: (a, b, c, d) with unit (a, b, c)
};
extern D3DState g_D3DState;

// What shaders read of the lights: the initial values until a game defines its lights.
inline const D3DLightTables& D3D_LightTables() { return g_D3DState.lights; }
