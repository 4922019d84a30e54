// What instances need to know of sprites: frame count, frame box, origin and whether collisions with
// it are pixel-exact; and the pixel-exact tests themselves. The sprite resources fill this in; until
// they do (and in tests) a table of plain facts can stand in.
#pragma once

struct SpriteFacts {
    int frameCount = 0;
    int width = 0, height = 0;
    int bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0; // inclusive
    int originX = 0, originY = 0;
    bool precise = false;
    int kind = 0; // 2: skeleton sprite
    const char* name = "";
};

// How a sprite is placed for a pixel-exact test: frame, the instance's box, rounded position, scales
// and angle.
struct SpritePlacement {
    int frame;
    int bbox[4]; // left, top, right, bottom
    int x, y;
    float xscale, yscale, angle;
};

struct SpriteFactsSource {
    // False when the sprite does not exist.
    bool (*get)(int sprite, SpriteFacts* out) = nullptr;
    // Pixel-exact tests; a null test answers true (the box test has already passed).
    bool (*collisionPoint)(int sprite, const SpritePlacement& at, int px, int py) = nullptr;
    bool (*collisionRectangle)(int sprite, const SpritePlacement& at, int x1, int y1, int x2,
                               int y2) = nullptr;
    bool (*collisionEllipse)(int sprite, const SpritePlacement& at, int x1, int y1, int x2, int y2) = nullptr;
    bool (*collisionLine)(int sprite, const SpritePlacement& at, int x1, int y1, int x2, int y2) = nullptr;
    bool (*collisionSprite)(int sprite, const SpritePlacement& at, int otherSprite,
                            const SpritePlacement& otherAt) = nullptr;
};

// Installs the source (null members: no sprites exist, tests answer true).
void SpriteFacts_Set(const SpriteFactsSource& source);
const SpriteFactsSource& SpriteFacts_Get();
// The facts of a sprite; false when it does not exist.
bool Sprite_GetFacts(int sprite, SpriteFacts* out);
