// Decoders of images held whole in memory (PNG, JPEG, GIF, DDS, BMP) into 32-bit pixels: rows top first,
// each pixel 0xAARRGGBB (bytes blue, green, red, alpha). Every reader stays inside the bytes it is
// given; anything damaged or cut short gives no image.
#pragma once

#include <cstddef>
#include <cstdint>

// JPEG and GIF: a tracked block the caller frees with MemoryManager::Free, or null.
uint32_t* Image_DecodeJPEG(const uint8_t* data, int size, int* width, int* height);
uint32_t* Image_DecodeGIF(const uint8_t* data, int size, int* width, int* height);
// PNG: the pixels belong to the decoder until Image_FreePNG; one image is held at a time, and a
// second call before Image_FreePNG answers the held image again. On failure both sizes are -1.
uint32_t* Image_DecodePNG(const uint8_t* data, int size, int* width, int* height);
// PNG into a tracked block the caller frees, with spare bytes after the pixels; a held image stays held.
uint32_t* Image_DecodePNGOwned(const uint8_t* data, int size, int* width, int* height, size_t spare);
void Image_FreePNG();
// DDS (DXT1, DXT3, DXT5 and uncompressed 32-bit), level 0 only: a tracked block or null.
uint32_t* Image_DecodeDDS(const uint8_t* data, int size, int* width, int* height);

// Uncompressed 24- and 32-bit BMP (opaque): a tracked block or null.
uint32_t* Image_DecodeBMP(const uint8_t* data, int size, int* width, int* height);

enum class ImageKind { Unknown, JPEG, GIF, PNG, DDS, BMP };
// By the first bytes: FF D8 FF, "GIF8", 0x89 "PNG", "DDS ", "BM".
ImageKind Image_Sniff(const uint8_t* data, int size);
// Any of the above into a tracked block the caller frees; null when it is none of them or damaged.
uint32_t* Image_DecodeAny(const uint8_t* data, int size, int* width, int* height);

// The largest picture a decoder accepts, in pixels and per side; bigger ones are refused before
// anything is allocated.
constexpr int64_t kImageMaxPixels = int64_t(1) << 26;
constexpr int kImageMaxSide = 32768;
