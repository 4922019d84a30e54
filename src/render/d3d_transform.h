// 3D mode and the drawing depth, the script projections, the world transform with its stack of saved
// matrices, matrices built for scripts, and the view frustum. Matrices are row-major and used with row
// vectors in a left-handed frame; they live in the matrix block (render/matrices.h).
#pragma once

#include "foundation/maths.h"
#include "platform/gfx.h"

// d3d_start and d3d_end: perspective views and hidden-surface removal follow the mode.
void D3D_SetMode(bool on);
// 0 outside 3D mode; clamped to -16000 .. 16000 in it.
void D3D_SetDepth(float depth);

void D3D_SetProjection(const Vector3& from, const Vector3& to, const Vector3& up);
// angle: vertical field of view in degrees.
void D3D_SetProjectionExt(const Vector3& from, const Vector3& to, const Vector3& up, float angle, float aspect,
                          float znear, float zfar);
void D3D_SetProjectionOrtho(float x, float y, float w, float h, float angle);
void D3D_SetProjectionPerspective(float x, float y, float w, float h, float angle);

// The matrices of the set and add operations. Rotations take degrees and all turn the same way; a
// zero axis gives the identity.
Matrix4 D3D_Identity();
Matrix4 D3D_Translation(float x, float y, float z);
Matrix4 D3D_Scaling(float x, float y, float z);
Matrix4 D3D_RotationX(float degrees);
Matrix4 D3D_RotationY(float degrees);
Matrix4 D3D_RotationZ(float degrees);
Matrix4 D3D_RotationAxis(float x, float y, float z, float degrees);

// world := m; world := world x m (m applies after what the world already does).
void D3D_TransformSet(const Matrix4& m);
void D3D_TransformAdd(const Matrix4& m);

// The stack of 51 saved world matrices; the operations answer false on a full or empty stack.
void D3D_TransformStackClear();
bool D3D_TransformStackEmpty();
bool D3D_TransformStackPush();
bool D3D_TransformStackPop();
bool D3D_TransformStackTop();
bool D3D_TransformStackDiscard();

// The point under the world matrix (its w column ignored).
Vector3 D3D_TransformVertex(float x, float y, float z);

// matrix_build: rotations in degrees (applied as -z, then -x, then -y), scaling, then translation.
Matrix4 D3D_MatrixBuild(float x, float y, float z, float xrot, float yrot, float zrot, float xscale,
                        float yscale, float zscale);

// The six planes of view x projection; a sphere passes when it reaches the inner side of all six.
void D3D_FrustumBuild();
bool D3D_FrustumTestSphere(float x, float y, float z, float radius);

gfx::Matrix D3D_ToDevice(const Matrix4& m);
Matrix4 D3D_FromDevice(const gfx::Matrix& m);

// Back to the process start (tests): stack empty, frustum planes zero.
void D3D_TransformReset();
