// The state of 3D drawing as far as the matrices and the drawing settings read and write it.
#pragma once

struct D3DState {
    bool mode3D = false;
    bool perspective = false;
    bool hidden = false;
    bool orthographic = true; // the current projection
    float znear = 1.0f, zfar = 32000.0f;
    bool scriptOrthographic = false; // the last script projection was orthographic
};
extern D3DState g_D3DState;
