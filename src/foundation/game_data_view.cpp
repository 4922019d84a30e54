/*
 * Holds the one shared game image, and hands out text as pointers into a view's bytes, not copies.
 */
#include "foundation/game_data_view.h"

#include <cstring>

GameImage g_GameImage;

uint64_t GameDataView::U64(uint32_t offset) const { return U32(offset) | uint64_t(U32(offset + 4)) << 32; }

bool GameDataView::StringAt(uint32_t offset, const char** out) const {
    *out = nullptr;
    if (offset == 0) return true;
    // Past this test size - offset is at least 1, so the unsigned subtraction below cannot wrap.
    if (offset >= size) return false;
    if (!std::memchr(data + offset, 0, size - offset)) return false;
    *out = reinterpret_cast<const char*>(data + offset);
    return true;
}
