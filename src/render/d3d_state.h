// The state of 3D drawing: the mode and projection flags the matrices and drawing settings read, and
// the frustum planes. One instance for the program, set by the d3d built-ins.
#pragma once

#include <cstdint>

struct D3DState {
    bool mode3D = false;
    bool perspective = true; // room views use a perspective projection in 3D mode
    bool hidden = true;      // hidden-surface removal wanted (acts in 3D mode only)
    bool orthographic = true; // the current projection
    float znear = 1.0f, zfar = 32000.0f;
    bool scriptOrthographic = false; // the last script projection was orthographic
    float frustum[6][4] = {}; // left, right, top, bottom, near, far: (a, b, c, d) with unit (a, b, c)
};
extern D3DState g_D3DState;
