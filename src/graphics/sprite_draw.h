// Drawing sprite frames through the textured quads: the CSprite members (declared in sprite.h) and
// a shorthand for drawing by table index.
#pragma once

// Draws frame of sprite at (x, y) less its origin, untransformed; nothing for a sprite that does
// not exist.
void Sprite_Draw(int sprite, int frame, float x, float y);
