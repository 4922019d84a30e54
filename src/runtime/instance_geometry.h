// Geometry helpers of instances (the CInstance members live in instance.h): rounding, and what path
// following needs of paths.
#pragma once

// Nearest integer, halves to even; non-finite values give 0 and huge ones are clamped.
int Geometry_Nearest(double v);
// Truncated toward zero; NaN gives 0 and huge values are clamped.
int Geometry_Truncate(double v);
// Within 0.0001 of an integer: that integer.
float Geometry_Snap(float v);
constexpr float kGeometryPi = 3.1415927f;

// What path following reads of paths; the path resources fill it in. Without it no path exists.
struct PathSource {
    // Length of the path, or a value <= 0 when it does not exist.
    float (*length)(int path) = nullptr;
    // Point and speed factor at a position 0..1.
    void (*point)(int path, float position, float* x, float* y, float* speed) = nullptr;
};
void Instance_SetPathSource(const PathSource& source);
