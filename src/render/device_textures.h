// Device textures: the device-side half of every texture and surface, with a system-memory copy of
// its pixels from which the device texture is filled.
#pragma once

#include "platform/gfx.h"

#include <cstdint>

struct TextureNode {
    int32_t format;      // the program's format code (6 A8R8G8B8, 11 A4R4G4B4, ...)
    uint32_t packedSize; // bits 0-12 width - 1, 13-25 height - 1, 26-31 mip levels - 1
    uint32_t flags;      // kTextureContentChanged, kTextureDefaultPool, kTextureManagedPool
    gfx::Texture* texture;
    gfx::Surface* surface;      // render targets: their own target; others: the texture's level 0
    gfx::Surface* depthStencil; // render targets only
    uint8_t* pixelBlock;        // tracked
    uint8_t* pixels;            // 16-byte aligned inside pixelBlock; rows width pixels apart
    int32_t pixelBytes;         // of one pixel in the copy: 2 for code 11, else 4
    TextureNode* next;

    int Width() const { return static_cast<int>(packedSize & 0x1FFF) + 1; }
    int Height() const { return static_cast<int>((packedSize >> 13) & 0x1FFF) + 1; }
};
constexpr uint32_t kTextureContentChanged = 1, kTextureDefaultPool = 8, kTextureManagedPool = 16;
// A render target whose surface is the texture's own level: drawing lands in the texture directly.
constexpr uint32_t kTextureDrawnInPlace = 32;
constexpr int kTextureFormatARGB = 6, kTextureFormatARGB4444 = 11;

struct ImageInfo {
    int32_t width, height, depth, mipLevels, format, resourceType, fileFormat;
};

// Counted whenever a stage is given another device texture than the last one bound.
extern int g_TextureSwitches;

// The smallest power of two not below size, at most the largest texture side (4096).
int GR_D3D_PowerOfTwo(int size);
// The largest side of a render target the device makes.
constexpr int kMaxRenderTargetSize = 8192;
// flags bit 0: a render target (kept at the asked size, 1 to kMaxRenderTargetSize a side); others are
// rounded to powers of two.
TextureNode* GR_D3D_CreateTexture(int width, int height, int levels, uint32_t flags, int format);
// 32-bit device-order pixels (blue, green, red, alpha) into a new power-of-two texture.
TextureNode* GR_D3D_CreateTextureFromPixels(const void* pixels, int width, int height, ImageInfo* info);
// "RAW " data or an encoded image (PNG, JPEG, GIF, DDS). The data are only read.
TextureNode* GR_D3D_LoadTexture(const void* data, int size, ImageInfo* info, int format);
// width x height pixels into the pixel copy and the device texture; anything beyond the node's
// size is cut off.
bool GR_D3D_UploadTexture(TextureNode* node, int level, int width, int height, const void* pixels);
bool GR_D3D_UpdateTextureRect(TextureNode* node, int x, int y, int width, int height);
void GR_D3D_SetTexture(int stage, TextureNode* node);
void GR_D3D_ResolveTarget(TextureNode* node);
void GR_D3D_FreeTexture(TextureNode* node);
int GR_D3D_GetMaxTextureSize();
// Whether node is a live node (anything else binds as no texture).
bool GR_D3D_IsTexture(const TextureNode* node);
// Frees every node left (tests and the end of the run).
void GR_D3D_FreeAllTextures();
