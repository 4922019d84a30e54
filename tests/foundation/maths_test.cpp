/*
 * Pins down the conventions of the matrix and vector functions by comparing their results with
 * values worked out by hand. Vectors are rows multiplied from the left, so translation sits in the
 * last row, and view space looks along +z. Apply carries a point through a matrix, and the two
 * Expect helpers compare within a small tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/maths.h"

namespace {

// Treats v as (x, y, z, 1) and doesn't divide by w, so it suits rotations and views but not
// perspective matrices.
Vector3 Apply(const Vector3& v, const Matrix4& m) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2]};
}

void ExpectVector(const Vector3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-6);
    EXPECT_NEAR(v.y, y, 1e-6);
    EXPECT_NEAR(v.z, z, 1e-6);
}

void ExpectMatrix(const Matrix4& m, const float (&want)[16]) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.Data()[i], want[i], 1e-6) << "element " << i;
}

} // namespace

TEST(Maths, AxisRotationsTurnOppositeToTheGeneralAxisRotation) {
    Matrix4 m;
    Matrix4_RotationZ(&m, 90);
    ExpectVector(Apply({1, 0, 0}, m), 0, -1, 0);

    // The length of 5 shows that the axis is normalised before use; the caller's vector is
    // changed.
    Vector3 axis{0, 0, 5};
    Matrix4_RotationAxis(&m, &axis, 90);
    ExpectVector(Apply({1, 0, 0}, m), 0, 1, 0);
    ExpectVector(axis, 0, 0, 1); // normalised in place

    Matrix4_RotationX(&m, 90);
    ExpectVector(Apply({0, 1, 0}, m), 0, 0, -1);
    Matrix4_RotationY(&m, 90);
    ExpectVector(Apply({0, 0, 1}, m), -1, 0, 0);
}

TEST(Maths, MultiplyAndTransposeFollowRowVectors) {
    Matrix4 rz, t, both;
    Matrix4_RotationZ(&rz, 90);
    Matrix4_RotationZ(&t, -90);
    // Turns of 90 and -90 degrees cancel, leaving the identity.
    Matrix4_Multiply(&both, &rz, &t);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ExpectMatrix(both, identity);

    Matrix4 m, mt;
    // Each element holds 4 * row + column, so the transpose's [0][3] must be the source's [3][0],
    // 12.
    for (int i = 0; i < 16; ++i) m.Data()[i] = static_cast<float>(i);
    Matrix4_Transpose(&mt, &m);
    EXPECT_EQ(mt.m[0][3], 12.0f);
    EXPECT_EQ(mt.m[3][0], 3.0f);
    EXPECT_EQ(mt.m[2][1], 6.0f);
}

TEST(Maths, LookAtDownTheZAxisIsATranslation) {
    Matrix4 m;
    // The up vector's length of 2 must not scale the result. The eye at z = -10 moves to the
    // origin, hence the 10 in the last row.
    Vector3 eye{0, 0, -10}, at{0, 0, 0}, up{0, 2, 0};
    Matrix4_LookAt(&m, &eye, &at, &up);
    const float want[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1};
    ExpectMatrix(m, want);

    // Looking along +x from the origin: the eye's right is -z, forward is +x.
    Vector3 eye2{0, 0, 0}, at2{5, 0, 0}, up2{0, 1, 0};
    Matrix4_LookAt(&m, &eye2, &at2, &up2);
    ExpectVector(Apply({5, 0, 0}, m), 0, 0, 5);
    ExpectVector(Apply({0, 0, -1}, m), 1, 0, 0);
}

TEST(Maths, Projections) {
    Matrix4 m;
    Matrix4_Ortho(&m, 640, 480, 0, 1);
    const float ortho[16] = {0.003125f, 0, 0, 0, 0, 2.0f / 480, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ExpectMatrix(m, ortho);

    // Depth 1 to 11 maps to 0 to 1: the scale is 1 / 10 and the offset -1 / 10.
    Matrix4_Ortho(&m, 2, 2, 1, 11);
    EXPECT_NEAR(m.m[2][2], 0.1f, 1e-7);
    EXPECT_NEAR(m.m[3][2], -0.1f, 1e-7);

    // The scales are 2 * 1 / 4 and 2 * 1 / 2, and depth uses 101 / 100. The 1 in the third row
    // copies z into w.
    Matrix4_Perspective(&m, 4, 2, 1, 101);
    const float persp[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0};
    ExpectMatrix(m, persp);

    // 90 degrees of view: h = 1 / tan(45) = 1.
    Matrix4_PerspectiveFov(&m, static_cast<float>(M_PI / 2), 2.0f, 1, 101);
    const float fov[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0};
    ExpectMatrix(m, fov);
}

TEST(Maths, VectorHelpers) {
    Vector3 a{1, 2, 3}, b{4, 5, 6}, out;
    // Second argument minus the third: b - a.
    Vector3_Subtract(&out, &b, &a);
    ExpectVector(out, 3, 3, 3);
    EXPECT_FLOAT_EQ(Vector3_Dot(&a, &b), 32);
    Vector3 x{1, 0, 0}, y{0, 1, 0};
    Vector3_Cross(&x, &y, &out);
    ExpectVector(out, 0, 0, 1);
    Vector3 v{3, 0, 4};
    Vector3_Normalise(&v, &out);
    ExpectVector(out, 0.6f, 0, 0.8f);
    // The source keeps its length, unlike the axis given to Matrix4_RotationAxis.
    ExpectVector(v, 3, 0, 4);
    Vector3 zero{0, 0, 0};
    // A zero vector gives NaN rather than zero, so callers must rule it out themselves.
    Vector3_Normalise(&zero, &out);
    EXPECT_TRUE(std::isnan(out.x));
}
