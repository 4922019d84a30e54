// Bounding boxes and collision masks of sprites, and the pixel-exact tests on them (members of
// CSprite, declared in sprite.h).
#pragma once

// Bounding-box modes.
constexpr int kBBoxAutomatic = 0, kBBoxFullImage = 1, kBBoxManual = 2;
// Mask shapes of sprite_collision_mask.
constexpr int kMaskPrecise = 0, kMaskRectangle = 1, kMaskEllipse = 2, kMaskDiamond = 3;
