/*
 * Keeps one shared set of sprite callbacks, empty until installed, and resets the caller's facts
 * before each lookup.
 */
#include "graphics/sprite_facts.h"

namespace {

SpriteFactsSource g_factsSource;

} // namespace

void SpriteFacts_Set(const SpriteFactsSource& source) { g_factsSource = source; }
const SpriteFactsSource& SpriteFacts_Get() { return g_factsSource; }
bool Sprite_GetFacts(int sprite, SpriteFacts* out) {
    *out = SpriteFacts{};
    return sprite >= 0 && g_factsSource.get && g_factsSource.get(sprite, out);
}
