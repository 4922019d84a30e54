#include "render/readback.h"

#include <algorithm>
#include <cstring>

#include "foundation/maths.h"
#include "foundation/memory.h"
#include "render/batcher.h"
#include "render/bitmap.h"
#include "render/d3d_device.h"
#include "render/device_textures.h"
#include "render/matrices.h"
#include "render/png_write.h"
#include "render/surface.h"
#include "render/texture_table.h"

namespace {

bool DisplayModeKnown() {
    gfx::DisplayMode mode;
    return g_Display.d3d && g_Display.d3d->GetAdapterDisplayMode(0, &mode) == gfx::kOk;
}

TextureNode* SurfaceNode(int id) {
    SurfaceEntry* e = GR_Surface_Get(id);
    return e ? GR_Texture_Get(e->texture) : nullptr;
}

// Small reads (a pixel at a time, as getpixel asks) share one target instead of making one each.
constexpr int kKeptReadSize = 64;
gfx::Surface* g_keptReadTarget = nullptr;

// Stretches a rectangle of source onto a lockable target and reads it back into out (w x h).
bool ReadThroughTarget(gfx::Surface* source, int x, int y, int w, int h, int targetWidth, int targetHeight,
                       uint32_t* out) {
    gfx::Device* device = GR_D3D_Device();
    bool small = targetWidth <= kKeptReadSize && targetHeight <= kKeptReadSize;
    gfx::Surface* target = small ? g_keptReadTarget : nullptr;
    if (!target) {
        uint32_t tw = small ? kKeptReadSize : targetWidth, th = small ? kKeptReadSize : targetHeight;
        if (device->CreateRenderTarget(tw, th, gfx::kFmtA8R8G8B8, 0, &target) != gfx::kOk || !target)
            return false;
        if (small) g_keptReadTarget = target;
    }
    gfx::Rect from{x, y, x + w, y + h}, to{0, 0, w, h};
    bool ok = device->StretchRectPart(source, &from, target, &to, true) == gfx::kOk &&
              device->ReadSurface(target, 0, 0, w, h, out);
    if (!small) target->Release();
    return ok;
}

// The current target's size: the surface being drawn into, else the back buffer.
void TargetSize(int* w, int* h) {
    SurfaceEntry* e = GR_Surface_Get(GR_Surface_CurrentTarget(0));
    *w = e ? e->width : g_Display.backBufferWidth;
    *h = e ? e->height : g_Display.backBufferHeight;
}

// Device pixels (B, G, R, A in memory) to the R, G, B, A rows of the PNG writer.
bool SavePixels(const char* fileName, uint32_t* pixels, int w, int h) {
    if (!pixels) return false;
    auto* bytes = reinterpret_cast<uint8_t*>(pixels);
    for (size_t i = 0; i < size_t(w) * h; i++) std::swap(bytes[i * 4], bytes[i * 4 + 2]);
    bool ok = write_png_file(fileName, bytes, w, h);
    MemoryManager::Free(pixels);
    return ok;
}

// A new 32-bit bitmap of the w x h pixels read.
TBitmap* ToBitmap(const uint32_t* pixels, int w, int h) {
    TBitmap* bitmap = TBitmap_Create();
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    bitmap->SetFormat(7);
    for (int row = 0; row < h; row++) {
        uint8_t* address = nullptr;
        int stride = 0;
        bitmap->GetScanLine(row, &address, &stride);
        if (address) std::memcpy(address, pixels + size_t(row) * size_t(w), size_t(w) * 4);
        bitmap->EndAccess(0);
    }
    return bitmap;
}

uint32_t ProgramColour(uint32_t argb) {
    return (argb & 0xFF00FF00u) | (argb & 0xFF) << 16 | (argb >> 16 & 0xFF);
}

} // namespace

void GR_D3D_ReleaseReadTarget() {
    if (g_keptReadTarget) g_keptReadTarget->Release();
    g_keptReadTarget = nullptr;
}

uint32_t* GR_D3D_ReadScreenPixels(int tw, int th, int x, int y, int* width, int* height) {
    GR_D3D_Flush();
    gfx::Device* device = GR_D3D_Device();
    // A rectangle starting left of or above the target keeps only the part inside it.
    int w = *width, h = *height;
    // Summed in 64 bits: a width far below 0 and a far-left x would pass the int range.
    if (x < 0) w = static_cast<int>(std::max<int64_t>(int64_t(w) + x, 0)), x = 0;
    if (y < 0) h = static_cast<int>(std::max<int64_t>(int64_t(h) + y, 0)), y = 0;
    w = std::min(w, tw - x);
    h = std::min(h, th - y);
    if (w <= 0 || h <= 0 || !device || !DisplayModeKnown()) return nullptr;

    gfx::Surface* source = nullptr;
    int sw, sh;
    int current = GR_Surface_CurrentTarget(0);
    if (current < 0) {
        if (device->GetRenderTarget(0, &source) != gfx::kOk || !source) return nullptr;
        sw = g_Display.backBufferWidth;
        sh = g_Display.backBufferHeight;
    } else {
        TextureNode* node = SurfaceNode(current);
        if (!node || !node->surface) return nullptr;
        source = node->surface;
        source->AddRef();
        sw = node->Width();
        sh = node->Height();
    }
    w = std::min(w, sw - x);
    h = std::min(h, sh - y);
    *width = w;
    *height = h;
    uint32_t* block = nullptr;
    if (w > 0 && h > 0) {
        block = static_cast<uint32_t*>(QV_ALLOC(size_t(w) * h * 4, true));
        if (!ReadThroughTarget(source, x, y, w, h, (w + 7) & ~7, (h + 7) & ~7, block)) {
            MemoryManager::Free(block);
            block = nullptr;
        }
    }
    source->Release();
    return block;
}

uint32_t* GR_D3D_ReadTexturePixels(TextureNode* node, int x, int y, int w, int h) {
    GR_D3D_Flush();
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (w <= 0 || h <= 0 || !GR_D3D_Device() || !GR_D3D_IsTexture(node) || !DisplayModeKnown())
        return nullptr;
    int cw = std::min(w, node->Width() - x), ch = std::min(h, node->Height() - y);
    if (cw <= 0 || ch <= 0) return nullptr;
    auto* block = static_cast<uint32_t*>(QV_ALLOC(size_t(w) * h * 4, true));
    bool ok = false;
    if (node->flags & kTextureManagedPool) {
        void* bits = nullptr;
        int pitch = 0;
        if (node->texture && node->texture->Lock(&bits, &pitch, nullptr, gfx::kLockReadOnly) == gfx::kOk &&
            bits) {
            for (int row = 0; row < ch; row++)
                std::memcpy(block + size_t(row) * w,
                            static_cast<uint8_t*>(bits) + size_t(y + row) * pitch + x * 4, size_t(cw) * 4);
            node->texture->Unlock();
            ok = true;
        }
    } else if (node->surface) {
        // Only what lies inside the texture is read; the rest of the block stays 0.
        auto* part = static_cast<uint32_t*>(QV_ALLOC(size_t(cw) * ch * 4, true));
        ok = ReadThroughTarget(node->surface, x, y, cw, ch, w, h, part);
        for (int row = 0; ok && row < ch; row++)
            std::memcpy(block + size_t(row) * w, part + size_t(row) * cw, size_t(cw) * 4);
        MemoryManager::Free(part);
    }
    if (!ok) {
        MemoryManager::Free(block);
        return nullptr;
    }
    return block;
}

uint32_t* GR_Texture_ReadPixels(TextureNode* node, int x, int y, int w, int h) {
    return GR_D3D_ReadTexturePixels(node, x, y, w, h);
}

uint32_t* GR_TPage_ReadImage(const TPageEntry* e, int* width, int* height) {
    TextureNode* node = e ? GR_Texture_Get(e->texture) : nullptr;
    uint32_t* rect = node && e->w > 0 && e->h > 0 ? GR_Texture_ReadPixels(node, e->x, e->y, e->w, e->h) : nullptr;
    if (!rect) return nullptr;
    int fw = std::max<int>(e->fullWidth, 1), fh = std::max<int>(e->fullHeight, 1);
    auto* full = static_cast<uint32_t*>(QV_ALLOC(size_t(fw) * size_t(fh) * 4, true));
    for (int y = 0; y < e->h; y++)
        for (int x = 0; x < e->w; x++) {
            int tx = e->xOffset + x, ty = e->yOffset + y;
            if (tx >= 0 && ty >= 0 && tx < fw && ty < fh) full[size_t(ty) * fw + tx] = rect[size_t(y) * e->w + x];
        }
    MemoryManager::Free(rect);
    *width = fw;
    *height = fh;
    return full;
}

void GR_D3D_CopyTextureRect(TextureNode* dst, int dx, int dy, TextureNode* src, int sx, int sy, int w,
                            int h) {
    GR_D3D_Flush();
    gfx::Device* device = GR_D3D_Device();
    if (!device || !GR_D3D_IsTexture(dst) || !GR_D3D_IsTexture(src) || !dst->surface || !src->surface) return;
    // Clipped in 64 bits: positions and sizes from a game may be anywhere in the int range, and moving
    // one by another passes it.
    int64_t X = dx, Y = dy, SX = sx, SY = sy, W = w, H = h;
    // An edge before 0 moves its partner on by as much and shortens the size.
    auto cut = [](int64_t& edge, int64_t& partner, int64_t& size) {
        if (edge >= 0) return;
        partner -= edge;
        size += edge;
        edge = 0;
    };
    cut(SX, X, W);
    cut(SY, Y, H);
    cut(X, SX, W);
    cut(Y, SY, H);
    W = std::min({W, dst->Width() - X, src->Width() - SX});
    H = std::min({H, dst->Height() - Y, src->Height() - SY});
    if (W <= 0 || H <= 0) return;
    // Inside both targets now, so every edge is an int again.
    sx = int(SX), sy = int(SY), dx = int(X), dy = int(Y), w = int(W), h = int(H);
    gfx::Rect from{sx, sy, sx + w, sy + h}, to{dx, dy, dx + w, dy + h};
    device->StretchRectPart(src->surface, &from, dst->surface, &to, true);
    dst->flags |= kTextureContentChanged;
}

TBitmap* GR_Screen_GrabBitmap(int x, int y, int w, int h) {
    const VisibleBounds& b = g_VisibleBounds;
    int tw = ClampToInt(double(b.right - b.left)), th = ClampToInt(double(b.bottom - b.top));
    // An empty target leaves nothing (and would take the cuts below past the int range).
    if (tw < 1 || th < 1) return nullptr;
    x = std::max(x, 0);
    y = std::max(y, 0);
    // Cut at the buffer's edge: a rectangle that starts past it leaves nothing.
    w = std::min(w, tw - x);
    h = std::min(h, th - y);
    if (w < 1 || h < 1) return nullptr;
    // The cuts above are in room units, the target's pixels may be far fewer (a view wider than its
    // port): the bitmap takes the size of what was read, never of the rectangle asked for.
    int pw = w, ph = h;
    uint32_t* pixels = GR_D3D_ReadScreenPixels(tw, th, x, y, &pw, &ph);
    if (!pixels) return nullptr;
    TBitmap* bitmap = ToBitmap(pixels, pw, ph);
    MemoryManager::Free(pixels);
    return bitmap;
}

TBitmap* GR_Surface_ToBitmap(int id, int x, int y, int w, int h) {
    TextureNode* node = GR_D3D_Device() ? SurfaceNode(id) : nullptr;
    if (!node) return nullptr;
    // Cut to the surface first: the read keeps the size it is asked for, and a rectangle far larger
    // than the surface would be a block of that size.
    x = std::max(x, 0);
    y = std::max(y, 0);
    w = static_cast<int>(std::min<int64_t>(w, int64_t(node->Width()) - x));
    h = static_cast<int>(std::min<int64_t>(h, int64_t(node->Height()) - y));
    uint32_t* pixels = w > 0 && h > 0 ? GR_D3D_ReadTexturePixels(node, x, y, w, h) : nullptr;
    if (!pixels) return nullptr;
    TBitmap* bitmap = ToBitmap(pixels, w, h);
    MemoryManager::Free(pixels);
    return bitmap;
}

bool GR_Surface_ReadPixels(int id, int* width, int* height, uint8_t** pixels) {
    TextureNode* node = GR_D3D_Device() ? SurfaceNode(id) : nullptr;
    int w = GR_Surface_GetWidth(id), h = GR_Surface_GetHeight(id);
    uint32_t* block = node && w > 0 && h > 0 ? GR_D3D_ReadTexturePixels(node, 0, 0, w, h) : nullptr;
    if (!block) return false;
    *width = w;
    *height = h;
    *pixels = reinterpret_cast<uint8_t*>(block);
    return true;
}

uint32_t GR_Draw_GetPixel(int x, int y) {
    int w = 1, h = 1;
    uint32_t* block = GR_D3D_ReadScreenPixels(g_Display.displayWidth, g_Display.displayHeight, x, y, &w, &h);
    if (!block) return 0;
    uint32_t colour = ProgramColour(block[0]);
    MemoryManager::Free(block);
    return colour;
}

bool GR_Screen_Save(const char* fileName) {
    int w, h;
    TargetSize(&w, &h);
    return GR_Screen_SavePart(fileName, 0, 0, w, h);
}

bool GR_Screen_SavePart(const char* fileName, int x, int y, int w, int h) {
    int tw, th;
    TargetSize(&tw, &th);
    uint32_t* pixels = GR_D3D_ReadScreenPixels(tw, th, x, y, &w, &h);
    return SavePixels(fileName, pixels, w, h);
}

bool GR_Surface_Save(int id, const char* fileName) {
    SurfaceEntry* e = GR_Surface_Get(id);
    return e && GR_Surface_SavePart(id, fileName, 0, 0, e->width, e->height);
}

bool GR_Surface_SavePart(int id, const char* fileName, int x, int y, int w, int h) {
    TextureNode* node = SurfaceNode(id);
    if (!node) return false;
    return SavePixels(fileName, GR_D3D_ReadTexturePixels(node, x, y, w, h), w, h);
}

bool GR_Surface_Copy(int dst, int x, int y, int src) {
    SurfaceEntry* s = GR_Surface_Get(src);
    return s && GR_Surface_CopyPart(dst, x, y, src, 0, 0, s->width, s->height);
}

bool GR_Surface_CopyPart(int dst, int x, int y, int src, int sx, int sy, int w, int h) {
    TextureNode* to = SurfaceNode(dst);
    TextureNode* from = SurfaceNode(src);
    if (!to || !from) return false;
    GR_D3D_CopyTextureRect(to, x, y, from, sx, sy, w, h);
    return true;
}

uint32_t GR_Surface_GetPixel(int id, int x, int y) {
    TextureNode* node = SurfaceNode(id);
    uint32_t* block = node ? GR_D3D_ReadTexturePixels(node, x, y, 1, 1) : nullptr;
    if (!block) return 0;
    uint32_t colour = ProgramColour(block[0]);
    MemoryManager::Free(block);
    return colour;
}
