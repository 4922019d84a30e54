#include "render/device_textures.h"

#include "foundation/console.h"
#include "foundation/memory.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/image_decode.h"
#include "render/render_targets.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

int g_TextureSwitches = 0;

namespace {

constexpr int kMaxTextureSize = 4096;

TextureNode* g_nodes = nullptr;
std::unordered_set<const TextureNode*> g_live;
gfx::Texture* g_lastBound = nullptr;

uint32_t Pack(int w, int h, int levels) {
    uint32_t l = levels > 0 ? static_cast<uint32_t>(levels - 1) & 63 : 63;
    return (static_cast<uint32_t>(w - 1) & 0x1FFF) | (static_cast<uint32_t>(h - 1) & 0x1FFF) << 13 | l << 26;
}

// The widest and tallest picture a texture is loaded from (the node's packed size has 13 bits a side).
constexpr int kMaxLoadedSide = 8192;

// The size a PNG's header gives (big-endian width and height after "IHDR"); false when it has none.
bool PngHeaderSize(const uint8_t* bytes, int size, uint32_t* width, uint32_t* height) {
    if (size < 24 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return false;
    auto big = [&](int at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
               bytes[at + 3];
    };
    *width = big(16);
    *height = big(20);
    return true;
}

// Each node's copy is a block of its pixels and this much more, room to align them.
constexpr size_t kNodeSlack = 16;

size_t AlignmentGap(const void* block) { return (16 - (reinterpret_cast<uintptr_t>(block) & 15)) & 15; }

// block: w x h 32-bit pixels and kNodeSlack bytes from the tracked heap, 16-byte aligned, that the node
// takes for its copy; null: a new cleared copy. Null when the memory for that copy cannot be had: the
// sizes come from games, so the texture is refused and the game goes on.
TextureNode* NewNode(int w, int h, int levels, int format, uint8_t* block = nullptr) {
    if (!block) block = static_cast<uint8_t*>(QV_TRY_ALLOC(size_t(w) * h * 4 + kNodeSlack, true));
    if (!block) {
        g_MainConsole->Output("CreateTexture failed - out of memory for %dx%d\n", w, h);
        return nullptr;
    }
    auto* node = static_cast<TextureNode*>(QV_ALLOC(sizeof(TextureNode), true));
    node->format = format;
    node->packedSize = Pack(w, h, levels);
    node->pixelBytes = format == kTextureFormatARGB4444 ? 2 : 4;
    node->pixelBlock = block;
    node->pixels = node->pixelBlock + AlignmentGap(node->pixelBlock);
    node->next = g_nodes;
    g_nodes = node;
    g_live.insert(node);
    return node;
}

void DeleteNode(TextureNode* node) {
    if (node->surface) node->surface->Release();
    if (node->depthStencil) node->depthStencil->Release();
    if (node->texture) {
        if (g_lastBound == node->texture) g_lastBound = nullptr;
        node->texture->Release();
    }
    MemoryManager::Free(node->pixelBlock);
    for (TextureNode** p = &g_nodes; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            break;
        }
    }
    g_live.erase(node);
    MemoryManager::Free(node);
}

void TakeLevelSurface(TextureNode* node) {
    if (!node->surface && node->texture) node->texture->GetSurfaceLevel(&node->surface);
}

uint32_t Expand4444(uint16_t p) {
    uint32_t a = p >> 12 & 15, r = p >> 8 & 15, g = p >> 4 & 15, b = p & 15;
    return (a * 17) << 24 | (r * 17) << 16 | (g * 17) << 8 | b * 17;
}

// The pixel copy into the device texture (level 0, the only level our textures have).
bool PushRows(TextureNode* node, int x, int y, int w, int h) {
    if (!node->texture) return true;
    int tw = static_cast<int>(node->texture->Width()), th = static_cast<int>(node->texture->Height());
    w = std::min(w, tw - x);
    h = std::min(h, th - y);
    if (w <= 0 || h <= 0) return true;
    gfx::Rect part{x, y, x + w, y + h};
    int nodeWidth = node->Width();
    if (node->pixelBytes == 4)
        return node->texture->Write(part, node->pixels + (size_t(y) * nodeWidth + x) * 4, nodeWidth * 4) ==
               gfx::kOk;
    void* bits = nullptr;
    int pitch = 0;
    if (node->texture->Lock(&bits, &pitch, &part) != gfx::kOk || !bits) return false;
    for (int row = 0; row < h; row++) {
        auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + size_t(y + row) * pitch) + x;
        const uint8_t* in = node->pixels + (size_t(y + row) * nodeWidth + x) * 2;
        for (int i = 0; i < w; i++) {
            uint16_t p;
            std::memcpy(&p, in + i * 2, 2);
            out[i] = Expand4444(p);
        }
    }
    node->texture->Unlock();
    return true;
}

// Copies rows of source pixels into the node's pixel copy, cut to the node; convert turns one
// source pixel into the copy's order.
template <typename Convert>
void CopyIntoNode(TextureNode* node, int width, int height, const uint8_t* src, int srcBytes,
                  Convert convert) {
    int w = std::min(width, node->Width()), h = std::min(height, node->Height());
    for (int y = 0; y < h; y++) {
        const uint8_t* in = src + size_t(y) * width * srcBytes;
        uint8_t* out = node->pixels + size_t(y) * node->Width() * node->pixelBytes;
        for (int x = 0; x < w; x++) convert(in + size_t(x) * srcBytes, out + size_t(x) * node->pixelBytes);
    }
}

void CopyPlain(const uint8_t* in, uint8_t* out, int bytes) { std::memcpy(out, in, bytes); }

} // namespace

int GR_D3D_PowerOfTwo(int size) {
    int p = 1;
    while (p < size && p < kMaxTextureSize) p *= 2;
    return p;
}

int GR_D3D_GetMaxTextureSize() { return kMaxTextureSize; }

bool GR_D3D_IsTexture(const TextureNode* node) { return node && g_live.count(node) != 0; }

TextureNode* GR_D3D_CreateTexture(int width, int height, int levels, uint32_t flags, int format) {
    gfx::Device* device = GR_D3D_Device();
    if (!device) return nullptr;
    bool target = flags & 1;
    if (target) {
        if (width < 1 || height < 1 || width > kMaxRenderTargetSize || height > kMaxRenderTargetSize) return nullptr;
    } else {
        width = GR_D3D_PowerOfTwo(width);
        height = GR_D3D_PowerOfTwo(height);
    }
    TextureNode* node = NewNode(width, height, levels, format);
    if (!node) return nullptr;
    uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    gfx::Result r;
    if (target) {
        r = device->CreateTexture(w, h, gfx::kUsageRenderTarget, gfx::kFmtA8R8G8B8, gfx::kPoolDefault,
                                  &node->texture);
        // Without multisampling the texture itself is the target: nothing to copy before it is used.
        if (r == gfx::kOk && g_Display.multisample == 0) {
            r = node->texture->GetSurfaceLevel(&node->surface);
            if (r == gfx::kOk) node->flags |= kTextureDrawnInPlace;
        } else if (r == gfx::kOk) {
            r = device->CreateRenderTarget(w, h, gfx::kFmtA8R8G8B8, g_Display.multisample, &node->surface);
        }
        if (r == gfx::kOk)
            r = device->CreateDepthStencilSurface(w, h, g_Display.present.autoDepthStencilFormat,
                                                  g_Display.multisample, &node->depthStencil);
    } else {
        r = device->CreateTexture(w, h, 0, gfx::kFmtA8R8G8B8, g_Display.resourcePool, &node->texture);
    }
    if (r != gfx::kOk) {
        g_MainConsole->Output("CreateTexture failed - %08x\n", static_cast<unsigned>(r));
        DeleteNode(node);
        return nullptr;
    }
    TakeLevelSurface(node);
    node->flags =
        (node->flags & kTextureDrawnInPlace) |
        (target || g_Display.resourcePool == gfx::kPoolDefault ? kTextureDefaultPool : kTextureManagedPool);
    return node;
}

TextureNode* GR_D3D_CreateTextureFromPixels(const void* pixels, int width, int height, ImageInfo* info) {
    TextureNode* node = GR_D3D_CreateTexture(width, height, 1, 0, kTextureFormatARGB);
    if (!node) return nullptr;
    if (pixels) GR_D3D_UploadTexture(node, 0, width, height, pixels);
    if (info) *info = ImageInfo{node->Width(), node->Height(), 32, 0, 6, -1, 6};
    return node;
}

bool GR_D3D_UploadTexture(TextureNode* node, int level, int width, int height, const void* pixels) {
    if (!GR_D3D_IsTexture(node) || !pixels || width <= 0 || height <= 0) return false;
    int bytes = node->pixelBytes;
    CopyIntoNode(node, width, height, static_cast<const uint8_t*>(pixels), bytes,
                 [bytes](const uint8_t* in, uint8_t* out) { CopyPlain(in, out, bytes); });
    if (level != 0) return false; // our device textures have one level
    return PushRows(node, 0, 0, node->Width(), node->Height());
}

bool GR_D3D_UpdateTextureRect(TextureNode* node, int x, int y, int width, int height) {
    if (!GR_D3D_IsTexture(node) || !node->pixels) return false;
    if (!node->texture) return true;
    int right = std::min(x + width, node->Width()), bottom = std::min(y + height, node->Height());
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (right <= x || bottom <= y) return true;
    return PushRows(node, x, y, right - x, bottom - y);
}

TextureNode* GR_D3D_LoadTexture(const void* data, int size, ImageInfo* info, int format) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    ImageInfo scratch;
    if (!info) info = &scratch;
    *info = ImageInfo{0, 0, 0, 0, format, -1, 0};
    if (!bytes || size <= 0) return nullptr;
    if (size >= 16 && std::memcmp(bytes, "RAW ", 4) == 0) {
        uint32_t w, h, kind;
        std::memcpy(&w, bytes + 4, 4);
        std::memcpy(&h, bytes + 8, 4);
        std::memcpy(&kind, bytes + 12, 4);
        if (kind > 1) return nullptr;
        int pixelBytes = kind == 0 ? 4 : 2;
        if (w == 0 || h == 0 || w > kMaxLoadedSide || h > kMaxLoadedSide ||
            uint64_t(w) * h * pixelBytes > uint64_t(size) - 16) {
            g_MainConsole->Output("Texture data too short for %ux%u\n", w, h);
            return nullptr;
        }
        int code = kind == 0 ? kTextureFormatARGB : kTextureFormatARGB4444;
        *info = ImageInfo{int(w), int(h), kind == 0 ? 32 : 16, 0, code, -1, code};
        TextureNode* node = GR_D3D_CreateTexture(int(w), int(h), 0, 0, code);
        if (!node) return nullptr;
        if (int(w) > node->Width() || int(h) > node->Height())
            g_MainConsole->Output("Texture of %ux%u cut to %dx%d\n", w, h, node->Width(), node->Height());
        // Converted on the way into the pixel copy: the game data stay as they are.
        if (kind == 0) {
            CopyIntoNode(node, int(w), int(h), bytes + 16, 4, [](const uint8_t* in, uint8_t* out) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[3];
            });
        } else {
            CopyIntoNode(node, int(w), int(h), bytes + 16, 2, [](const uint8_t* in, uint8_t* out) {
                uint16_t p = uint16_t(in[0] | in[1] << 8);
                p = uint16_t((p & 0xF) << 12 | (p & 0xF0) << 4 | (p & 0xF00) >> 4 | (p & 0xF000) >> 12);
                out[0] = uint8_t(p);
                out[1] = uint8_t(p >> 8);
            });
        }
        PushRows(node, 0, 0, node->Width(), node->Height());
        return node;
    }

    // An encoded image; the texture keeps the image's own size.
    gfx::Device* device = GR_D3D_Device();
    if (!device) return nullptr;
    int w = 0, h = 0;
    // A PNG (what game data hold) is decoded with room for the node's alignment slack, so that the
    // node can keep the decoded block as its copy.
    ImageKind kind = Image_Sniff(bytes, size);
    bool png = kind == ImageKind::PNG;
    // A PNG past the limit is known by its header, before its pixels take any memory.
    uint32_t claimedW = 0, claimedH = 0;
    bool tooLarge = png && PngHeaderSize(bytes, size, &claimedW, &claimedH) &&
                    (claimedW > kMaxLoadedSide || claimedH > kMaxLoadedSide);
    uint32_t* pixels = nullptr;
    if (!tooLarge)
        pixels = png ? Image_DecodePNGOwned(bytes, size, &w, &h, kNodeSlack)
                     : Image_DecodeAny(bytes, size, &w, &h);
    if (pixels && (w > kMaxLoadedSide || h > kMaxLoadedSide)) {
        tooLarge = true;
        claimedW = uint32_t(w);
        claimedH = uint32_t(h);
    }
    // What is past the limit is said, since the texture then draws as a plain box.
    if (tooLarge)
        g_MainConsole->Output("Texture of %ux%u is past the texture limit of %dx%d and is not loaded\n",
                              claimedW, claimedH, kMaxLoadedSide, kMaxLoadedSide);
    if (!pixels || tooLarge) {
        MemoryManager::Free(pixels);
        w = h = 1;
        pixels = nullptr;
    } else {
        static const int fileFormats[] = {-1, 1, -1, 3, 4, 0}; // by ImageKind, as D3DX numbers them
        *info = ImageInfo{w, h, 32, 1, format, 3, fileFormats[static_cast<int>(kind)]};
    }
    // The decoded pixels become the node's copy when they are aligned as the copy must be.
    bool adopt = png && pixels && AlignmentGap(pixels) == 0;
    TextureNode* node = NewNode(w, h, 1, format, adopt ? reinterpret_cast<uint8_t*>(pixels) : nullptr);
    if (!node) {
        MemoryManager::Free(pixels);
        return nullptr;
    }
    node->pixelBytes = 4;
    if (pixels) {
        if (device->CreateTexture(uint32_t(w), uint32_t(h), 0, gfx::kFmtA8R8G8B8, g_Display.resourcePool,
                                  &node->texture) == gfx::kOk) {
            TakeLevelSurface(node);
            node->flags =
                g_Display.resourcePool == gfx::kPoolDefault ? kTextureDefaultPool : kTextureManagedPool;
            if (!adopt) std::memcpy(node->pixels, pixels, size_t(w) * h * 4);
            PushRows(node, 0, 0, w, h);
        } else if (adopt) {
            std::memset(node->pixels, 0, size_t(w) * h * 4); // as a node whose texture failed always held
        }
        if (!adopt) MemoryManager::Free(pixels);
    }
    return node;
}

void GR_D3D_SetTexture(int stage, TextureNode* node) {
    gfx::Device* device = GR_D3D_Device();
    if (stage < 0 || stage > 8 || !device) return;
    if (!GR_D3D_IsTexture(node) || !node->texture) {
        device->SetTexture(static_cast<uint32_t>(stage), nullptr);
        return;
    }
    if (node->flags & kTextureContentChanged) GR_D3D_ResolveTarget(node);
    device->SetTexture(static_cast<uint32_t>(stage), node->texture);
    if (node->texture != g_lastBound) {
        g_TextureSwitches++;
        g_lastBound = node->texture;
    }
}

void GR_D3D_ResolveTarget(TextureNode* node) {
    if (!GR_D3D_IsTexture(node)) return;
    node->flags &= ~kTextureContentChanged;
    gfx::Device* device = GR_D3D_Device();
    if (!device || !node->texture || !node->surface || (node->flags & kTextureDrawnInPlace)) return;
    gfx::Surface* level = nullptr;
    if (node->texture->GetSurfaceLevel(&level) != gfx::kOk || !level) return;
    if (level != node->surface) device->StretchRect(node->surface, level, true);
    level->Release();
}

void GR_D3D_FreeTexture(TextureNode* node) {
    if (!GR_D3D_IsTexture(node)) return;
    GR_D3D_ForgetBatchTexture(node);
    GR_D3D_ForgetTargetNode(node);
    DeleteNode(node);
}

void GR_D3D_FreeAllTextures() {
    while (g_nodes) GR_D3D_FreeTexture(g_nodes);
}
