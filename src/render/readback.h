// Pixels read back from the device: the current target (the back buffer or the surface being drawn
// into), textures and surfaces; rectangles copied between surfaces; screen and surface pictures saved
// as PNG. Blocks are tracked, width x height 32-bit pixels (blue, green, red, alpha in memory), rows
// top first; the caller frees them.
#pragma once

#include <cstdint>

struct TextureNode;
struct TPageEntry;
class TBitmap;

// A rectangle of the current target; width and height are cut in place to what could be read.
// The target kept for small reads goes with the device.
void GR_D3D_ReleaseReadTarget();
uint32_t* GR_D3D_ReadScreenPixels(int targetWidth, int targetHeight, int x, int y, int* width, int* height);
// A rectangle of a texture; the block always has the asked size (parts beyond the texture stay 0).
uint32_t* GR_D3D_ReadTexturePixels(TextureNode* node, int x, int y, int width, int height);
uint32_t* GR_Texture_ReadPixels(TextureNode* node, int x, int y, int width, int height);
// The whole image a page entry stands for: its rectangle placed at its offsets in a block of the full
// size, clear elsewhere; null when unreadable.
uint32_t* GR_TPage_ReadImage(const TPageEntry* entry, int* width, int* height);
void GR_D3D_CopyTextureRect(TextureNode* dst, int dx, int dy, TextureNode* src, int sx, int sy, int width,
                            int height);
// A rectangle of the current target as a new 32-bit bitmap (sprites and backgrounds made from the
// screen); null when nothing of it lies in the visible area.
TBitmap* GR_Screen_GrabBitmap(int x, int y, int width, int height);
// A rectangle of a surface as a new 32-bit bitmap; null without a device, surface or pixels.
TBitmap* GR_Surface_ToBitmap(int id, int x, int y, int width, int height);
// A whole surface (buffer_get_surface): false without a device, surface or pixels.
bool GR_Surface_ReadPixels(int id, int* width, int* height, uint8_t** pixels);
// draw_getpixel: the colour at (x, y) of the current target (red in the low byte), 0 when unreadable.
uint32_t GR_Draw_GetPixel(int x, int y);

// screen_save, screen_save_part: the current target as a PNG file.
bool GR_Screen_Save(const char* fileName);
bool GR_Screen_SavePart(const char* fileName, int x, int y, int width, int height);
// surface_save, surface_save_part.
bool GR_Surface_Save(int id, const char* fileName);
bool GR_Surface_SavePart(int id, const char* fileName, int x, int y, int width, int height);
// surface_copy, surface_copy_part: a rectangle of one surface into another.
bool GR_Surface_Copy(int dst, int x, int y, int src);
bool GR_Surface_CopyPart(int dst, int x, int y, int src, int sx, int sy, int width, int height);
// surface_getpixel: one pixel of a surface (red in the low byte), 0 when unreadable.
uint32_t GR_Surface_GetPixel(int id, int x, int y);
