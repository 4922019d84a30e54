// Writers of the sprite, background, texture-page and texture chunks (game_writer.h has the types).
#pragma once

#include <vector>

#include "game_writer.h"

namespace gamepack {

// Declares the chunk writers, which must all be given the same sprite, background and font lists,
// because texture-page entries are numbered across them; WritePages and WriteTextures also need
// the same pageSize, and with their fonts left out the fonts' pictures get no entry or page.
void WriteSprites(ChunkContext& c, const std::vector<Sprite>& sprites);
void WriteBackgrounds(ChunkContext& c, const std::vector<Sprite>& sprites,
                      const std::vector<Background>& bgs);
void WriteFonts(ChunkContext& c, const std::vector<Sprite>& sprites, const std::vector<Background>& bgs,
                const std::vector<Font>& fonts, const std::vector<uint16_t>& codePoints);
void WritePages(ChunkContext& c, const std::vector<Sprite>& sprites, const std::vector<Background>& bgs,
                int pageSize, const std::vector<Font>& fonts = {});
void WriteTextures(ChunkContext& c, const std::vector<Sprite>& sprites, const std::vector<Background>& bgs,
                   int pageSize, const std::vector<Font>& fonts = {});

} // namespace gamepack
