// Writers of the sprite, background, texture-page and texture chunks (game_writer.h has the types).
#pragma once

#include <vector>

#include "game_writer.h"

namespace gamepack {

void WriteSprites(ChunkContext& c, const std::vector<Sprite>& sprites);
void WriteBackgrounds(ChunkContext& c, const std::vector<Sprite>& sprites,
                      const std::vector<Background>& bgs);
void WritePages(ChunkContext& c, const std::vector<Sprite>& sprites, const std::vector<Background>& bgs,
                int pageSize);
void WriteTextures(ChunkContext& c, const std::vector<Sprite>& sprites, const std::vector<Background>& bgs,
                   int pageSize);

} // namespace gamepack
