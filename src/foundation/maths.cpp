/*
 * Builds rotation, view and projection matrices on top of a few vector helpers, and supplies the
 * integer rounding for builds without SSE2. Each of those builders first clears its output or sets
 * it to identity and then writes the elements that differ, so nothing the caller left in it
 * survives. No state is kept between calls.
 */
#include "foundation/maths.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The double nearest to the float 0.017453292.
constexpr double kDegToRad = 0.01745329238474369;

void Zero(Matrix4* out) { std::memset(out, 0, sizeof *out); }

void Identity(Matrix4* out) {
    Zero(out);
    for (int i = 0; i < 4; ++i) out->m[i][i] = 1.0f;
}

void SinCos(float degrees, float* s, float* c) {
    // The product is formed in double and rounded to float once, so sin and cos run in single
    // precision.
    float radians = static_cast<float>(degrees * kDegToRad);
    *s = std::sin(radians);
    *c = std::cos(radians);
}

} // namespace

void Vector3_Subtract(Vector3* out, const Vector3* a, const Vector3* b) {
    out->x = a->x - b->x;
    out->y = a->y - b->y;
    out->z = a->z - b->z;
}

float Vector3_Dot(const Vector3* a, const Vector3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

void Vector3_Normalise(const Vector3* v, Vector3* out) {
    // The scale is fixed before the first write and each component is read before it is replaced,
    // so v and out may be the same vector, as Matrix4_RotationAxis needs.
    float inv = 1.0f / std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    out->x = v->x * inv;
    out->y = v->y * inv;
    out->z = v->z * inv;
}

void Vector3_Cross(const Vector3* a, const Vector3* b, Vector3* out) {
    // Built in a local first, so out may be a or b.
    Vector3 r{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    *out = r;
}

void Matrix4_Multiply(Matrix4* out, const Matrix4* a, const Matrix4* b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a->m[r][k] * b->m[k][c];
            out->m[r][c] = sum;
        }
}

void Matrix4_Transpose(Matrix4* out, const Matrix4* m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = m->m[c][r];
}

void Matrix4_RotationAxis(Matrix4* out, Vector3* axis, float degrees) {
    Vector3_Normalise(axis, axis);
    float s, c;
    SinCos(degrees, &s, &c);
    float t = 1.0f - c;
    float x = axis->x, y = axis->y, z = axis->z;
    Identity(out);
    // With axis (0, 0, 1) and 90 degrees, s = 1, c = 0 and t = 1: m[0][1] is 1 and m[1][0] is -1,
    // so the row vector (1, 0, 0) turns to (0, 1, 0).
    out->m[0][0] = c + x * x * t;
    out->m[0][1] = x * y * t + s * z;
    out->m[0][2] = x * z * t - s * y;
    out->m[1][0] = x * y * t - s * z;
    out->m[1][1] = c + y * y * t;
    out->m[1][2] = y * z * t + s * x;
    out->m[2][0] = x * z * t + s * y;
    out->m[2][1] = y * z * t - s * x;
    out->m[2][2] = c + z * z * t;
}

void Matrix4_RotationX(Matrix4* out, float degrees) {
    float s, c;
    SinCos(degrees, &s, &c);
    Identity(out);
    out->m[1][1] = c;
    out->m[1][2] = -s;
    out->m[2][1] = s;
    out->m[2][2] = c;
}

void Matrix4_RotationY(Matrix4* out, float degrees) {
    float s, c;
    SinCos(degrees, &s, &c);
    Identity(out);
    out->m[0][0] = c;
    out->m[0][2] = s;
    out->m[2][0] = -s;
    out->m[2][2] = c;
}

void Matrix4_RotationZ(Matrix4* out, float degrees) {
    float s, c;
    SinCos(degrees, &s, &c);
    Identity(out);
    out->m[0][0] = c;
    out->m[0][1] = -s;
    out->m[1][0] = s;
    out->m[1][1] = c;
}

void Matrix4_LookAt(Matrix4* out, const Vector3* eye, const Vector3* at, const Vector3* up) {
    Vector3 z, x, y, upN, tmp;
    Vector3_Subtract(&tmp, at, eye);
    Vector3_Normalise(&tmp, &z);
    Vector3_Normalise(up, &upN);
    // An up vector parallel to the line of sight makes this product zero, and normalising it then
    // gives non-numbers; so does eye equal to at.
    Vector3_Cross(&upN, &z, &tmp);
    Vector3_Normalise(&tmp, &x);
    Vector3_Cross(&z, &x, &tmp);
    Vector3_Normalise(&tmp, &y);
    Zero(out);
    out->m[0][0] = x.x;
    out->m[0][1] = y.x;
    out->m[0][2] = z.x;
    out->m[1][0] = x.y;
    out->m[1][1] = y.y;
    out->m[1][2] = z.y;
    out->m[2][0] = x.z;
    out->m[2][1] = y.z;
    out->m[2][2] = z.z;
    // Moves the eye to the origin: from (0, 0, -5) looking at (0, 0, 0), m[3][2] is 5, so the
    // target lands at depth 5.
    out->m[3][0] = -Vector3_Dot(&x, eye);
    out->m[3][1] = -Vector3_Dot(&y, eye);
    out->m[3][2] = -Vector3_Dot(&z, eye);
    out->m[3][3] = 1.0f;
}

void Matrix4_PerspectiveFov(Matrix4* out, float fovY, float aspect, float zNear, float zFar) {
    float h = 1.0f / std::tan(fovY * 0.5f);
    float depth = 1.0f / (zFar - zNear);
    Zero(out);
    out->m[0][0] = h * (1.0f / aspect);
    out->m[1][1] = h;
    out->m[2][2] = zFar * depth;
    // Copies view z into w. After the divide, depth runs from 0 at zNear to 1 at zFar: with 1 and
    // 101, z = 101 gives 102.01 - 1.01 = 101, over w = 101.
    out->m[2][3] = 1.0f;
    out->m[3][2] = -zNear * zFar * depth;
}

void Matrix4_Perspective(Matrix4* out, float width, float height, float zNear, float zFar) {
    float depth = 1.0f / (zFar - zNear);
    Zero(out);
    // Width and height are measured on the near plane: x = width / 2 at z = zNear gives zNear,
    // which the divide by w turns into 1.
    out->m[0][0] = 2.0f * zNear * (1.0f / width);
    out->m[1][1] = 2.0f * zNear * (1.0f / height);
    out->m[2][2] = zFar * depth;
    out->m[2][3] = 1.0f;
    out->m[3][2] = -zNear * zFar * depth;
}

void Matrix4_Ortho(Matrix4* out, float width, float height, float zNear, float zFar) {
    Zero(out);
    out->m[0][0] = 2.0f * (1.0f / width);
    out->m[1][1] = 2.0f * (1.0f / height);
    out->m[2][2] = 1.0f / (zFar - zNear);
    // w stays 1 here, so depth is linear, from 0 at zNear to 1 at zFar.
    out->m[3][2] = zNear * (1.0f / (zNear - zFar));
    out->m[3][3] = 1.0f;
}

#if !defined(__SSE2__)
int32_t RoundToInt(double value) {
    double r = std::nearbyint(value);
    // Tested after rounding, since 2147483647.5 rounds up out of range; the negated form also
    // catches NaN, which fails both comparisons.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(r);
}
#endif
