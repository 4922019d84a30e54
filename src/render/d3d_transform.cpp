/*
 * Builds the matrices of 3D drawing and hands them to the device layer, where slot 0 is the view,
 * 1 the projection and 2 the world. No second copy of the current world matrix is kept: the
 * transform and stack operations read slot 2 and write it back. The projection setters also record
 * their depth range and kind in g_D3DState. D3D_FrustumBuild derives its planes from slots 0 and 1
 * as they are at that moment, so it must run again after a projection change before spheres are
 * tested.
 */
#include "render/d3d_transform.h"

#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/d3d_state.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kDegToRad = 0.01745329238474369;
constexpr int kStackSlots = 51;

Matrix4 g_stack[kStackSlots];
// Index of the last saved matrix; -1 means the stack is empty.
int g_top = -1;

Matrix4 World() { return D3D_FromDevice(GR_D3D_GetMatrix(2)); }
void SetWorld(const Matrix4& m) { GR_D3D_SetMatrix(2, D3D_ToDevice(m)); }

void SetViewAndProjection(const Matrix4& view, const Matrix4& projection) {
    GR_D3D_SetMatrix(0, D3D_ToDevice(view));
    GR_D3D_SetMatrix(1, D3D_ToDevice(projection));
}

// The camera of the rectangle projections: looking along +z at the rectangle's centre, turned by angle.
Matrix4 RectangleView(float x, float y, float w, float h, float eyeZ, float radians) {
    // Eye and target share x and y, so the view runs straight along z. For a 640 x 480 rectangle
    // at the origin both sit at (320, 240), and angle 0 gives the up vector (0, 1, 0).
    Vector3 eye{x + w * 0.5f, y + h * 0.5f, eyeZ}, target{eye.x, eye.y, 0}, up{std::sin(radians), std::cos(radians), 0};
    Matrix4 view;
    Matrix4_LookAt(&view, &eye, &target, &up);
    return view;
}

} // namespace

gfx::Matrix D3D_ToDevice(const Matrix4& m) {
    gfx::Matrix r;
    // A plain copy does it because both types hold the elements in the same order; nothing is
    // transposed.
    std::memcpy(r.m, m.Data(), sizeof r.m);
    return r;
}

Matrix4 D3D_FromDevice(const gfx::Matrix& m) {
    Matrix4 r;
    std::memcpy(r.Data(), m.m, sizeof m.m);
    return r;
}

void D3D_SetMode(bool on) {
    if (g_D3DState.mode3D == on) return;
    // Drawing already queued must go out before the mode and its settings change.
    GR_D3D_Flush();
    g_D3DState.mode3D = on;
    GR_D3D_SetPerspective(on);
    GR_D3D_SetHidden(on);
}

void D3D_SetDepth(float depth) {
    g_DrawState.depth = g_D3DState.mode3D ? std::clamp(depth, -16000.0f, 16000.0f) : 0.0f;
}

void D3D_SetProjection(const Vector3& from, const Vector3& to, const Vector3& up) {
    Matrix4 view;
    Matrix4_LookAt(&view, &from, &to, &up);
    // Only the view changes; the projection matrix and the recorded depth range stay as they were.
    GR_D3D_SetMatrix(0, D3D_ToDevice(view));
}

void D3D_SetProjectionExt(const Vector3& from, const Vector3& to, const Vector3& up, float angle, float aspect,
                          float znear, float zfar) {
    D3DState& d = g_D3DState;
    Matrix4 view, projection;
    Matrix4_LookAt(&view, &from, &to, &up);
    d.znear = znear;
    d.zfar = zfar;
    d.orthographic = false;
    Matrix4_PerspectiveFov(&projection, static_cast<float>(angle * kDegToRad), aspect, znear, zfar);
    SetViewAndProjection(view, projection);
    d.scriptOrthographic = false;
}

void D3D_SetProjectionOrtho(float x, float y, float w, float h, float angle) {
    D3DState& d = g_D3DState;
    // With the eye at z -16000 and planes at distances 1 and 32000, the view covers z from -15999
    // to 16000.
    Matrix4 view = RectangleView(x, y, w, h, -16000.0f, -angle * 3.1415927410125732f / 180.0f), projection;
    d.orthographic = true;
    d.znear = 1.0f;
    d.zfar = 32000.0f;
    // The negative height turns the picture over, so that y grows down the screen.
    Matrix4_Ortho(&projection, w, -h, 1.0f, 32000.0f);
    SetViewAndProjection(view, projection);
    d.scriptOrthographic = true;
}

void D3D_SetProjectionPerspective(float x, float y, float w, float h, float angle) {
    D3DState& d = g_D3DState;
    Matrix4 view = RectangleView(x, y, w, h, -w, static_cast<float>(-angle * kDegToRad)), projection;
    d.orthographic = false;
    d.znear = 1.0f;
    d.zfar = 32000.0f;
    // The near plane is 1 wide at distance 1, so the view is w wide and h high at distance w,
    // where the eye stands from z 0. A 640 x 480 rectangle there fills the view exactly.
    Matrix4_Perspective(&projection, 1.0f, h / w, 1.0f, 32000.0f);
    SetViewAndProjection(view, projection);
    d.scriptOrthographic = false;
}

// Relies on a default gfx::Matrix being the identity; the translation and scaling builders start
// from it.
Matrix4 D3D_Identity() { return D3D_FromDevice(gfx::Matrix{}); }

Matrix4 D3D_Translation(float x, float y, float z) {
    Matrix4 m = D3D_Identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

Matrix4 D3D_Scaling(float x, float y, float z) {
    Matrix4 m = D3D_Identity();
    m.m[0][0] = x;
    m.m[1][1] = y;
    m.m[2][2] = z;
    return m;
}

Matrix4 D3D_RotationX(float degrees) {
    Matrix4 m;
    Matrix4_RotationX(&m, degrees);
    return m;
}

Matrix4 D3D_RotationY(float degrees) {
    Matrix4 m;
    Matrix4_RotationY(&m, degrees);
    return m;
}

Matrix4 D3D_RotationZ(float degrees) {
    Matrix4 m;
    Matrix4_RotationZ(&m, degrees);
    return m;
}

Matrix4 D3D_RotationAxis(float x, float y, float z, float degrees) {
    // A zero axis names no rotation.
    if (x == 0.0f && y == 0.0f && z == 0.0f) return D3D_Identity();
    Vector3 axis{x, y, z};
    Matrix4 m;
    // The angle is negated so that this turns the same way as the X, Y and Z rotations.
    Matrix4_RotationAxis(&m, &axis, -degrees);
    // A NaN component passes the zero test above, and extreme values can overflow; either would
    // spoil the world matrix, so the identity is returned instead.
    for (int i = 0; i < 16; i++)
        if (!std::isfinite(m.Data()[i])) return D3D_Identity();
    return m;
}

void D3D_TransformSet(const Matrix4& m) { SetWorld(m); }

void D3D_TransformAdd(const Matrix4& m) {
    Matrix4 world = World(), product;
    // The order matters: if the world moves by 10 in x and m scales by 2, the origin ends at x 20,
    // not 10.
    Matrix4_Multiply(&product, &world, &m);
    SetWorld(product);
}

void D3D_TransformStackClear() { g_top = -1; }
bool D3D_TransformStackEmpty() { return g_top < 0; }

bool D3D_TransformStackPush() {
    if (g_top >= kStackSlots - 1) return false;
    g_stack[++g_top] = World();
    return true;
}

bool D3D_TransformStackPop() {
    if (g_top < 0) return false;
    // Restores and removes the saved matrix, whereas D3D_TransformStackTop keeps it and
    // D3D_TransformStackDiscard leaves the world alone.
    SetWorld(g_stack[g_top--]);
    return true;
}

bool D3D_TransformStackTop() {
    if (g_top < 0) return false;
    SetWorld(g_stack[g_top]);
    return true;
}

bool D3D_TransformStackDiscard() {
    if (g_top < 0) return false;
    g_top--;
    return true;
}

Vector3 D3D_TransformVertex(float x, float y, float z) {
    Matrix4 w = World();
    return Vector3{x * w.m[0][0] + y * w.m[1][0] + z * w.m[2][0] + w.m[3][0],
                   x * w.m[0][1] + y * w.m[1][1] + z * w.m[2][1] + w.m[3][1],
                   x * w.m[0][2] + y * w.m[1][2] + z * w.m[2][2] + w.m[3][2]};
}

Matrix4 D3D_MatrixBuild(float x, float y, float z, float xrot, float yrot, float zrot, float xscale,
                        float yscale, float zscale) {
    float a = static_cast<float>(-xrot * kDegToRad), b = static_cast<float>(-yrot * kDegToRad),
          c = static_cast<float>(-zrot * kDegToRad);
    float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
          cc = std::cos(c);
    Matrix4 m;
    // Each scale multiplies a whole column, so it acts along the axes after the rotation. With
    // zrot 90 and xscale 2, the point (0, 1, 0) lands at about (2, 0, 0).
    m.m[0][0] = (cb * cc - sb * sa * sc) * xscale;
    m.m[0][1] = (sb * sa * cc + sc * cb) * yscale;
    m.m[0][2] = -sb * ca * zscale;
    m.m[0][3] = 0;
    m.m[1][0] = -sc * ca * xscale;
    m.m[1][1] = cc * ca * yscale;
    m.m[1][2] = sa * zscale;
    m.m[1][3] = 0;
    m.m[2][0] = (sa * sc * cb + cc * sb) * xscale;
    m.m[2][1] = (sc * sb - sa * cc * cb) * yscale;
    m.m[2][2] = cb * ca * zscale;
    m.m[2][3] = 0;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    m.m[3][3] = 1;
    return m;
}

void D3D_FrustumBuild() {
    Matrix4 view = D3D_FromDevice(GR_D3D_GetMatrix(0)), projection = D3D_FromDevice(GR_D3D_GetMatrix(1)), m;
    Matrix4_Multiply(&m, &view, &projection);
    // Column j of m, and the planes as sums of columns: left, right, top, bottom, near, far.
    auto column = [&](int j, int r) { return m.m[r][j]; };
    // Column j times a point gives its clip coordinate j. Inside means w + x and w - x are not
    // negative, likewise for y; near is z alone, because depth starts at 0 (b is -1), and far is w
    // - z.
    static const struct {
        int a, b;
        float sign;
    } planes[6] = {{3, 0, 1}, {3, 0, -1}, {3, 1, -1}, {3, 1, 1}, {2, -1, 0}, {3, 2, -1}};
    for (int p = 0; p < 6; p++) {
        float* plane = g_D3DState.frustum[p];
        for (int r = 0; r < 4; r++)
            plane[r] = column(planes[p].a, r) + (planes[p].b >= 0 ? planes[p].sign * column(planes[p].b, r) : 0);
        // Dividing by the normal's length makes the plane equation give real distances, which the
        // sphere's radius is compared with. A zero normal is left undivided.
        float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        if (length > 0)
            for (int r = 0; r < 4; r++) plane[r] /= length;
    }
}

// Distances are positive inside. A centre 5 outside a plane with radius 3 gives -2 and fails;
// radius 5 gives 0 and passes. While the planes are still all zero, any sphere without a negative
// radius passes.
bool D3D_FrustumTestSphere(float x, float y, float z, float radius) {
    for (const float* p : g_D3DState.frustum)
        if (p[0] * x + p[1] * y + p[2] * z + p[3] + radius < 0) return false;
    return true;
}

void D3D_TransformReset() {
    g_top = -1;
    for (Matrix4& m : g_stack) m = D3D_Identity();
}
