// Single-precision vectors and matrices in the row-vector convention (v' = v x M): the translation
// lies in the fourth row. Rotation angles are degrees; projection angles are radians.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct Vector3 {
    float x, y, z;
};

// m[r][c]; stored row by row, so element (r, c) is float number 4r + c.
struct Matrix4 {
    float m[4][4];
    float* Data() { return &m[0][0]; }
    const float* Data() const { return &m[0][0]; }
};

void Vector3_Subtract(Vector3* out, const Vector3* a, const Vector3* b);
float Vector3_Dot(const Vector3* a, const Vector3* b);
// No test for a zero vector: it yields non-numbers.
void Vector3_Normalise(const Vector3* v, Vector3* out);
void Vector3_Cross(const Vector3* a, const Vector3* b, Vector3* out);

// out must be neither a nor b.
void Matrix4_Multiply(Matrix4* out, const Matrix4* a, const Matrix4* b);
// out must not be m.
void Matrix4_Transpose(Matrix4* out, const Matrix4* m);
// Normalises the caller's axis in place first.
void Matrix4_RotationAxis(Matrix4* out, Vector3* axis, float degrees);
// These turn the opposite way to Matrix4_RotationAxis about the same axis.
void Matrix4_RotationX(Matrix4* out, float degrees);
void Matrix4_RotationY(Matrix4* out, float degrees);
void Matrix4_RotationZ(Matrix4* out, float degrees);
// Left-handed view and projection matrices.
void Matrix4_LookAt(Matrix4* out, const Vector3* eye, const Vector3* at, const Vector3* up);
void Matrix4_PerspectiveFov(Matrix4* out, float fovY, float aspect, float zNear, float zFar);
void Matrix4_Perspective(Matrix4* out, float width, float height, float zNear, float zFar);
void Matrix4_Ortho(Matrix4* out, float width, float height, float zNear, float zFar);

// A stored size or position summed or scaled in 64 bits or doubles, brought back into the int range
// (NaN gives 0): room, view, port and window values come from game files and games unchecked.
inline int ClampToInt(double v) {
    if (v != v) return 0;
    return v <= -2147483647.0 ? -2147483647 : v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

// Nearest integer, halves to even; NaN and values outside 32 bits give INT32_MIN.
#if defined(__SSE2__)
// Inline: string members take a position through it on every call. The conversion rounds by the
// current mode as nearbyint does, and answers INT32_MIN itself for NaN and every value out of range.
inline int32_t RoundToInt(double value) { return _mm_cvtsd_si32(_mm_set_sd(value)); }
#else
int32_t RoundToInt(double value);
#endif
