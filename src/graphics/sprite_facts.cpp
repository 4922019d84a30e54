#include "graphics/sprite_facts.h"

namespace {

SpriteFactsSource g_sprites;

} // namespace

void SpriteFacts_Set(const SpriteFactsSource& source) { g_sprites = source; }
const SpriteFactsSource& SpriteFacts_Get() { return g_sprites; }
bool Sprite_GetFacts(int sprite, SpriteFacts* out) {
    *out = SpriteFacts{};
    return sprite >= 0 && g_sprites.get && g_sprites.get(sprite, out);
}
