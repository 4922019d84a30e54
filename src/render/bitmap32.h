// An in-memory picture of 32-bit pixels with alpha (0xAARRGGBB; bytes blue, green, red, alpha),
// rows top first, no padding. Sprites and backgrounds keep them; the texture table makes textures
// from them.
#pragma once

#include <cstdint>

// The rows of another picture as the constructors read them: pixel kind 6 (blue, green, red bytes)
// or 7 (blue, green, red, alpha), stride bytes from one row to the next.
struct BitmapRows {
    int kind;
    int width, height;
    const uint8_t* rows;
    int stride;
};

struct BitmapBounds {
    int32_t left, top, right, bottom;
};

struct CBitmap32 {
    uint8_t kind = 0; // 1 holds pixels, 0 empty
    int32_t width = 0, height = 0;
    int32_t byteSize = 0;
    uint32_t* pixels = nullptr; // tracked

    CBitmap32() = default;
    CBitmap32(const CBitmap32& other);
    CBitmap32& operator=(const CBitmap32& other) = delete;
    virtual ~CBitmap32();

    static CBitmap32* CreateFromPart(const CBitmap32* source, int x, int y, int width, int height);
    static CBitmap32* CreateFilled(int width, int height, uint32_t colour);
    static CBitmap32* CreateGradient(int width, int height, uint32_t colour1, uint32_t colour2, int kind);
    static CBitmap32* CreateFromBitmap(const BitmapRows& bitmap, bool removeBackground, bool smooth);
    static CBitmap32* CreateOpaqueFromBitmap(const BitmapRows& bitmap, bool removeBackground, bool smooth);
    static CBitmap32* CreateFromAnyBitmap(const BitmapRows& bitmap, bool removeBackground, bool smooth);
    static CBitmap32* CreateFromBitmapMode(const BitmapRows& bitmap, bool removeBackground, bool smooth,
                                           int keepAlpha);
    // Takes over a tracked block of width x height pixels.
    static CBitmap32* CreateFromPixels(uint32_t* pixels, int width, int height);

    void Assign(const CBitmap32& other);
    void RemoveBackground();
    void BleedTransparent();
    void SmoothEdges();
    void SetAlphaFromBitmap(const CBitmap32& other);
    void Resize(int width, int height);
    // A tracked rectangle the caller frees.
    BitmapBounds* GetOpaqueBounds() const;
    // A tracked block of width x height pixels as red, green, blue, alpha bytes; null when empty.
    uint8_t* ToBitmap32() const;
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
    const uint32_t* GetPixels(int* bytes) const {
        if (bytes) *bytes = byteSize;
        return pixels;
    }

private:
    // False, leaving the bitmap empty, when the memory cannot be had: sizes come from games.
    bool Allocate(int w, int h);
    void Release();
    void ApplyFlags(bool removeBackground, bool smooth);
};

uint32_t Bitmap32_MergeColour(uint32_t colour1, uint32_t colour2, double t);
