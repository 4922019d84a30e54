// Collision tests of instances against points, rectangles, ellipses, segments and other instances
// (members of CInstance, instance.h), and the ellipse helper they share.
#pragma once

// Whether the point lies in the ellipse inscribed in the integer rectangle.
bool EllipseContainsPoint(int l, int t, int r, int b, int px, int py);
