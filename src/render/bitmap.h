// The plain in-memory picture handed between read-back, the image decoders and CBitmap32: a tracked
// block laid out like a BMP file without its "BM" signature (a 52-byte head, then the rows top
// first, not padded), with its size and pixel format kept beside it.
#pragma once

#include <cstdint>

#include "render/bitmap32.h"

class CStream;

constexpr int kBitmapHeadSize = 52;

class IBitmap {
public:
    virtual ~IBitmap() = default;
    virtual bool LoadFromStream(CStream* stream) = 0;
    virtual void SetWidth(int width) = 0;
    virtual int GetWidth() const = 0;
    virtual void SetHeight(int height) = 0;
    virtual int GetHeight() const = 0;
    virtual void SetFormat(uint32_t kind) = 0;
    virtual uint32_t GetFormat() const = 0;
    virtual uint8_t* GetScanLine(int row, uint8_t** address, int* stride) = 0;
    virtual void EndAccess(int value) = 0;
    virtual void Assign(IBitmap* other) = 0;
    virtual void FreeBlock() = 0;
    virtual void* GetSource() const = 0;
    virtual void Adopt(uint8_t* block, int byteSize) = 0;
};

class TBitmap : public IBitmap {
public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // A BMP file image ("BM", uncompressed 24 or 32 bits) at the stream's position becomes 32-bit rows,
    // and the position moves past it; false (the bitmap unchanged) for anything else.
    bool LoadFromStream(CStream* stream) override;
    // Changing the geometry drops pixels of the old geometry: the next GetScanLine makes a block
    // of the new size.
    void SetWidth(int width) override;
    int GetWidth() const override { return width; }
    void SetHeight(int height) override;
    int GetHeight() const override { return height; }
    void SetFormat(uint32_t kind) override;
    uint32_t GetFormat() const override { return format; }
    // The first row; null (address null, stride 0) when the geometry is more than one block can hold.
    uint8_t* GetScanLine(int row, uint8_t** address, int* stride) override;
    void EndAccess(int) override {}
    void Assign(IBitmap* other) override;
    void FreeBlock() override;
    void* GetSource() const override { return source; }
    void Adopt(uint8_t* block, int byteSize) override;

    // The rows as CBitmap32 reads them.
    BitmapRows Rows();
    int BlockSize() const { return blockSize; }
    const uint8_t* Block() const { return block; }
    int64_t Stride() const { return stride; }
    int ChangeCount() const { return changeCount; }

private:
    void Recompute();
    uint8_t* block = nullptr; // tracked
    void* source = nullptr;
    uint8_t* pixels = nullptr;
    int32_t blockSize = 0;
    uint32_t format = 7;
    int32_t width = 0, height = 0;
    int64_t stride = 0;
    int32_t spare = -1;
    int32_t changeCount = -1;
};

TBitmap* TBitmap_Create();
// A presence word, then (when it is not 0) a compressed sub-stream holding a BMP file image: a new
// bitmap the caller owns, empty when the sub-stream does not inflate; null for presence 0 or at the
// stream's end. (The stream's own reader, kept here beside the bitmap it makes.)
TBitmap* ReadCompressedBitmap(CStream* stream);
// Stride of a row of width pixels of a kind (1 to 7), in 64 bits: a width near the int range's end
// has a row of more bytes than an int holds. The kind a BMP bit count stands for.
int64_t Bitmap_Stride(uint32_t kind, int width);
uint32_t Bitmap_KindOfBits(int bits);

class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual bool Unused() { return false; }
    virtual int GetCount() const = 0;
    virtual TBitmap* GetBitmap(int i) = 0;
};

class BitmapLoader : public IBitmapLoader {
public:
    ~BitmapLoader() override;
    int GetCount() const override { return count; }
    // A new bitmap over a copy of the image (the caller owns it); null when there is no image i.
    TBitmap* GetBitmap(int i) override;

    uint8_t* block = nullptr; // tracked
    int32_t blockSize = 0;
    int32_t count = 0;
    int32_t reserved = 0;
    int32_t fromPixels = 0;
};

// A loader over a copy of width x height 32-bit pixels, rows top first.
BitmapLoader* BitmapLoader_CreateFromPixels(const uint32_t* pixels, int width, int height);
