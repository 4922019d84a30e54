// The matrix block (view, projection, world and their products), the viewport, the projection each
// view, surface and the window get, the visible bounds, and the device lights. The block itself is
// reached through GR_D3D_GetMatrix and GR_D3D_SetMatrix (render/d3d_device.h).
#pragma once

#include "platform/gfx.h"

#include <cstdint>

// While on, projections set through GR_D3D_SetMatrix move by half a pixel (left and up).
extern uint8_t g_HalfPixelOffset;

struct ViewRect {
    float x, y, width, height, angle;
};
extern ViewRect g_ViewRect;

// The room area the current view shows, grown by just under a pixel on every side. Views take any
// float, so the edges are 64-bit and kept within +-2^53: sums and differences of two edges always hold.
struct VisibleBounds {
    int64_t left, top, right, bottom;
};
extern VisibleBounds g_VisibleBounds;

// A room coordinate as a bounds edge: truncated toward zero into the edges' range, NaN as 0.
inline int64_t VisibleBounds_Edge(double v) {
    constexpr double kLimit = 9007199254740992.0; // 2^53
    if (v != v) return 0;
    return static_cast<int64_t>(v < -kLimit ? -kLimit : v > kLimit ? kLimit : v);
}

// x, y, width, height of the last viewport set.
extern int32_t g_Viewport[4];

void GR_D3D_SetViewProjection(float x, float y, float width, float height, float angle);
void GR_D3D_ComputeViewBounds(float x, float y, float width, float height, float angle);

// Room units per pixel of the current viewport along room x and y, through the world, view and
// projection matrices, at the room point (x, y, z); 0 where that cannot be told (no viewport, a point
// behind the eye, a degenerate matrix).
void GR_D3D_UnitsPerPixel(double x, double y, double z, double* alongX, double* alongY);

// Device lights and material (indices are taken modulo 8). A reset device has lost them.
void GR_D3D_SetAmbient(uint32_t colour);
void GR_D3D_DefineDirectionalLight(int index, float dx, float dy, float dz, uint32_t colour);
void GR_D3D_DefinePointLight(int index, float x, float y, float z, float range, uint32_t colour);
void GR_D3D_EnableLight(int index, bool on);

// Back to the start (tests).
void GR_D3D_ResetMatrices();
