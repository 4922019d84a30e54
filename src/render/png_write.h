// Pictures saved by games: 8-bit RGBA PNG files in the save area.
#pragma once

#include <cstdint>

// pixels: height rows of width x 4 bytes (red, green, blue, alpha), top row first. The file is
// written under a temporary name and moved over the old one only when complete, so a failed write
// leaves an earlier file of that name as it was.
bool write_png_file(const char* fileName, const uint8_t* pixels, int width, int height);
