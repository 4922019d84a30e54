// libFuzzer entry for the vector block reader (vector sprites of the game data and ".nbs" files): any
// bytes must be read inside the block or refused. Build with -DQV_FUZZ=ON and clang.
#include "graphics/sprite.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CSprite sprite;
    std::string why;
    // As a run-time file (masks built when the block has them) and as a precise game-data record.
    sprite.LoadVectorData(data, size, 0, 0, &why);
    sprite.Clear();
    sprite.vectorFromData = true;
    sprite.precise = true;
    sprite.LoadVectorData(data, size, 3, 4, &why);
    return 0;
}
