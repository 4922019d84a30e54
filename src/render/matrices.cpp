/*
 * Keeps the current view, projection and world matrices with their two products, and passes each
 * change on to the device and the shaders. A view rectangle enters through
 * GR_D3D_SetViewProjection, which works out the visible bounds, builds a view and a projection and
 * hands both to GR_D3D_SetMatrix. The functions that change device state flush the batcher first,
 * so vertices already collected are drawn under the state they were collected with. The viewport
 * has to be set before the projection, because the half-pixel shift is worked out from its size.
 */
#include "render/matrices.h"

#include "foundation/maths.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/d3d_state.h"
#include "render/draw_settings.h"
#include "render/shader.h"

#include <cmath>
#include <cstring>

uint8_t g_HalfPixelOffset = 1;
ViewRect g_ViewRect;
VisibleBounds g_VisibleBounds;
// Holds the values as they were asked for, negatives included; only the copy sent to the device is
// clamped at 0.
int32_t g_Viewport[4];
D3DState g_D3DState;

namespace {

// Pi / 180 rounded to single precision.
constexpr double kMatrixDegToRad = 0.01745329238474369;

// view, projection, world, world x view, world x view x projection
gfx::Matrix g_block[5];

Matrix4 ToM4(const gfx::Matrix& m) {
    Matrix4 r;
    std::memcpy(r.Data(), m.m, sizeof m.m);
    return r;
}

gfx::Matrix FromM4(const Matrix4& m) {
    gfx::Matrix r;
    std::memcpy(r.m, m.Data(), sizeof r.m);
    return r;
}

// Row vectors are multiplied from the left, so the order is world, then view, then projection.
// Entries 3 and 4 are written here and in the reset only, so any change to entries 0 to 2 has to
// be followed by this call.
void UpdateProducts() {
    Matrix4 world = ToM4(g_block[2]), view = ToM4(g_block[0]), projection = ToM4(g_block[1]), wv, wvp;
    Matrix4_Multiply(&wv, &world, &view);
    Matrix4_Multiply(&wvp, &wv, &projection);
    g_block[3] = FromM4(wv);
    g_block[4] = FromM4(wvp);
}

} // namespace

gfx::Matrix GR_D3D_GetMatrix(int which) { return which >= 0 && which < 5 ? g_block[which] : gfx::Matrix{}; }

// Only 0 (view), 1 (projection) and 2 (world) can be set. Without a device nothing is stored
// either, so the block keeps its earlier contents.
void GR_D3D_SetMatrix(int which, const gfx::Matrix& matrix) {
    gfx::Device* device = GR_D3D_Device();
    if (which < 0 || which > 2 || !device) return;
    GR_D3D_Flush();
    g_block[which] = matrix;
    // Clip space is 2 units wide, so with w = 1 a shift of 1 / width is half a pixel: at 800
    // pixels a pixel is 0.0025 and the shift 0.00125. The shift goes into the stored matrix, so
    // GR_D3D_GetMatrix and the products include it.
    if (which == 1 && g_HalfPixelOffset) {
        if (g_Viewport[2] > 0) g_block[1].m[12] -= 1.0f / static_cast<float>(g_Viewport[2]);
        if (g_Viewport[3] > 0) g_block[1].m[13] += 1.0f / static_cast<float>(g_Viewport[3]);
    }
    UpdateProducts();
    static const uint32_t types[3] = {gfx::kTransformView, gfx::kTransformProjection, gfx::kTransformWorld};
    device->SetTransform(types[which], g_block[which]);
    // Fog distances depend on the projection.
    if (which == 1) GR_D3D_ApplyFogRange();
    Shader_SendMatrices();
}

// The stored projection is not touched here; its half-pixel shift follows a new size only when the
// projection is set again.
void GR_D3D_SetViewport(int x, int y, int width, int height) {
    gfx::Device* device = GR_D3D_Device();
    if (!device) return;
    GR_D3D_Flush();
    g_Viewport[0] = x;
    g_Viewport[1] = y;
    g_Viewport[2] = width;
    g_Viewport[3] = height;
    gfx::Viewport v;
    v.x = static_cast<uint32_t>(std::max(0, x));
    v.y = static_cast<uint32_t>(std::max(0, y));
    v.width = static_cast<uint32_t>(std::max(0, width));
    v.height = static_cast<uint32_t>(std::max(0, height));
    v.minZ = 0.0f;
    v.maxZ = 1.0f;
    device->SetViewport(v);
}

void GR_D3D_SetDefaultTransforms(int width, int height) {
    if (width <= 0 || height <= 0) return;
    GR_D3D_SetViewProjection(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
}

void GR_D3D_ComputeViewBounds(float x, float y, float w, float h, float angle) {
    VisibleBounds& b = g_VisibleBounds;
    if (std::fabs(angle) < 0.001f) {
        // The edges are truncated toward zero after the margin is added: x = 10 and w = 100 give
        // 9.001 and 110.999, stored as 9 and 110.
        b.left = VisibleBounds_Edge(x - 0.999f);
        b.top = VisibleBounds_Edge(y - 0.999f);
        b.right = VisibleBounds_Edge(x + w + 0.999f);
        b.bottom = VisibleBounds_Edge(y + h + 0.999f);
        return;
    }
    // A turned view is covered by the upright box around it, with the same centre. A 200 x 100
    // view at (0, 0) turned by 90 degrees gives W = 100 and H = 200, so about 50 to 150 across and
    // -50 to 150 down.
    double a = angle * kMatrixDegToRad, c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    double W = c * w + s * h, H = s * w + c * h;
    b.left = VisibleBounds_Edge(x + (w - W) / 2);
    b.right = VisibleBounds_Edge(x + (w + W) / 2);
    b.top = VisibleBounds_Edge(y + (h - H) / 2);
    b.bottom = VisibleBounds_Edge(y + (h + H) / 2);
}

void GR_D3D_UnitsPerPixel(double x, double y, double z, double* alongX, double* alongY) {
    *alongX = *alongY = 0;
    if (g_Viewport[2] <= 0 || g_Viewport[3] <= 0) return;
    // Row vectors: clip = (x, y, z, 1) x M; the pixel rate is the derivative of clip / w.
    const float* m = g_block[4].m;
    double cx = x * m[0] + y * m[4] + z * m[8] + m[12], cy = x * m[1] + y * m[5] + z * m[9] + m[13],
           cw = x * m[3] + y * m[7] + z * m[11] + m[15];
    // Written as !(cw > 0) so that a NaN is turned away together with points at or behind the eye;
    // both results are then still 0.
    if (!(cw > 0) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cw)) return;
    double halfW = g_Viewport[2] * 0.5, halfH = g_Viewport[3] * 0.5;
    // Quotient rule for clip / w, scaled to pixels by half the viewport, then inverted. With cw =
    // 1, m[0] = 0.005 and a viewport 800 wide, one unit covers 0.005 x 400 = 2 pixels, so the
    // answer is 0.5. A rate of zero pixels gives infinity, which becomes 0.
    auto rate = [&](double dx, double dy, double dw) {
        double px = (dx * cw - cx * dw) / (cw * cw) * halfW, py = (dy * cw - cy * dw) / (cw * cw) * halfH;
        double units = 1 / std::hypot(px, py);
        return std::isfinite(units) ? units : 0.0;
    };
    *alongX = rate(m[0], m[1], m[3]);
    *alongY = rate(m[4], m[5], m[7]);
}

void GR_D3D_SetViewProjection(float x, float y, float w, float h, float angle) {
    g_ViewRect = ViewRect{x, y, w, h, angle};
    GR_D3D_ComputeViewBounds(x, y, w, h, angle);
    float cx = x + w * 0.5f, cy = y + h * 0.5f;
    float r = static_cast<float>(-angle * kMatrixDegToRad);
    Vector3 up{std::sin(r), std::cos(r), 0}, target{cx, cy, 0};
    Matrix4 view, projection;
    D3DState& d = g_D3DState;
    // The depth range and the orthographic flag are stored before the projection is set, because
    // GR_D3D_SetMatrix(1, ...) applies the fog range during that call.
    d.znear = 1.0f;
    d.zfar = 32000.0f;
    if (d.mode3D && d.perspective) {
        // The eye stands as far from the z = 0 plane as the view is wide. For 640 x 480 the near
        // plane is 1 x 0.75 at distance 1, which grows to exactly 640 x 480 at z = 0.
        Vector3 eye{cx, cy, -w};
        Matrix4_LookAt(&view, &eye, &target, &up);
        d.orthographic = false;
        GR_D3D_SetMatrix(0, FromM4(view));
        Matrix4_Perspective(&projection, 1.0f, h / w, 1.0f, 32000.0f);
        GR_D3D_SetMatrix(1, FromM4(projection));
    } else {
        Vector3 eye{cx, cy, -16000.0f};
        Matrix4_LookAt(&view, &eye, &target, &up);
        d.orthographic = true;
        GR_D3D_SetMatrix(0, FromM4(view));
        // Outside 3D mode the negated height mirrors y. With the eye at z = -16000, the range 1 to
        // 32000 takes in room depths from -15999 to 16000.
        Matrix4_Ortho(&projection, w, d.mode3D ? h : -h, 1.0f, 32000.0f);
        GR_D3D_SetMatrix(1, FromM4(projection));
    }
}

namespace {

// Lights reach the device between batches: the batch collected so far is drawn with the lights it
// was collected under.
gfx::Device* LightingDevice() {
    gfx::Device* device = GR_D3D_Device();
    if (device) GR_D3D_Flush();
    return device;
}

void DiffuseOf(uint32_t colour, float out[4]) {
    out[0] = static_cast<float>(colour & 0xFF) / 255.0f;
    out[1] = static_cast<float>(colour >> 8 & 0xFF) / 255.0f;
    out[2] = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
    out[3] = 0.0f;
}

} // namespace

void GR_D3D_SetAmbient(uint32_t colour) {
    gfx::Device* device = LightingDevice();
    if (!device) return;
    gfx::Material m;
    // A white material leaves the colours of the ambient light and the lights unscaled.
    for (int i = 0; i < 4; i++) m.diffuse[i] = m.ambient[i] = m.specular[i] = 1.0f;
    m.power = 1.0f;
    device->SetMaterial(m);
    // Red and blue change places, since the device takes ARGB and the colour has red in its lowest
    // byte: 0x000000FF becomes 0x00FF0000.
    device->SetRenderState(gfx::RS_AMBIENT,
                           (colour & 0xFF00FF00u) | (colour & 0xFF) << 16 | (colour >> 16 & 0xFF));
}

void GR_D3D_DefineDirectionalLight(int index, float dx, float dy, float dz, uint32_t colour) {
    gfx::Device* device = LightingDevice();
    if (!device) return;
    gfx::Light l;
    l.type = gfx::kLightDirectional;
    DiffuseOf(colour, l.diffuse);
    l.direction[0] = dx;
    l.direction[1] = dy;
    l.direction[2] = dz;
    device->SetLight(static_cast<uint32_t>(index & 7), l);
}

void GR_D3D_DefinePointLight(int index, float x, float y, float z, float range, uint32_t colour) {
    gfx::Device* device = LightingDevice();
    if (!device) return;
    gfx::Light l;
    l.type = gfx::kLightPoint;
    DiffuseOf(colour, l.diffuse);
    l.position[0] = x;
    l.position[1] = y;
    l.position[2] = z;
    l.range = range;
    l.attenuation0 = 1.0f;
    // The light fades as 1 / (1 + distance / range) from these two terms, so it is down to half at
    // the full range. A range of 0 or less leaves out the distance term and avoids the division.
    l.attenuation1 = range > 0 ? 1.0f / range : 0.0f;
    device->SetLight(static_cast<uint32_t>(index & 7), l);
}

void GR_D3D_EnableLight(int index, bool on) {
    if (gfx::Device* device = LightingDevice()) device->LightEnable(static_cast<uint32_t>(index & 7), on);
}

// Resets only the values kept here; nothing is sent to the device.
void GR_D3D_ResetMatrices() {
    for (gfx::Matrix& m : g_block) m = gfx::Matrix{};
    g_HalfPixelOffset = 1;
    g_ViewRect = ViewRect{};
    g_VisibleBounds = VisibleBounds{};
    for (int32_t& v : g_Viewport) v = 0;
    g_D3DState = D3DState{};
}
