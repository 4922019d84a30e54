/*
 * Holds a picture as one tracked block, a 52-byte head followed by unpadded rows, and moves
 * pictures between streams, decoders and loaders. The setters record the geometry and drop a block
 * that no longer fits it; GetScanLine allocates the block on first use from the current height and
 * stride, so geometry has to be set before rows are asked for. Loading, assigning and adopting
 * replace the block and free the old one. BitmapLoader keeps a finished block and hands out copies
 * through Adopt.
 */
#include "render/bitmap.h"

#include <cstdint>
#include <cstring>

#include "foundation/memory.h"
#include "foundation/stream.h"
#include "render/image_decode.h"

namespace {

void Put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; i++) at[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
uint32_t Get32(const uint8_t* at) {
    return uint32_t(at[0]) | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24;
}

// The head of a block: pixel offset, then the information header.
void WriteHead(uint8_t* block, int width, int height, int bits) {
    // The offsets are two less than in a BMP file because the signature is absent: the width is at
    // 16 here and at 18 in a file. The 52 bytes are 12 of file header and the 40-byte information
    // header.
    Put32(block + 8, kBitmapHeadSize);
    Put32(block + 12, 40);
    Put32(block + 16, uint32_t(width));
    Put32(block + 20, uint32_t(height));
    Put16(block + 24, 1);
    Put16(block + 26, uint16_t(bits));
    Put32(block + 28, 0);
}

} // namespace

int64_t Bitmap_Stride(uint32_t kind, int width) {
    const int64_t w = width;
    switch (kind) {
    case 1:
        return w / 8;
    case 2:
        return w / 2;
    case 3:
        return w;
    case 4:
    case 5:
        return w * 2;
    case 6:
        return w * 3;
    default:
        return w * 4;
    }
}

// 32 bits takes the default branch, and so does a count that has no case, so both give kind 7.
uint32_t Bitmap_KindOfBits(int bits) {
    switch (bits) {
    case 1:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 15:
        return 4;
    case 16:
        return 5;
    case 24:
        return 6;
    default:
        return 7;
    }
}

TBitmap* TBitmap_Create() { return new TBitmap; }

TBitmap::~TBitmap() { MemoryManager::Free(block); }

bool TBitmap::LoadFromStream(CStream* stream) {
    if (!stream || !stream->GetBuffer()) return false;
    const int64_t at = stream->GetPosition(), left = stream->GetSize() - at;
    if (at < 0 || left < 2) return false;
    const uint8_t* data = stream->GetBuffer() + at;
    int w = 0, h = 0;
    uint32_t* decoded = Image_DecodeBMP(data, left > INT32_MAX ? INT32_MAX : static_cast<int>(left), &w, &h);
    if (!decoded) return false;
    // The old picture goes only after decoding has succeeded, so undecodable data leaves it in
    // place.
    FreeBlock();
    format = 7;
    width = w;
    height = h;
    // The stride has to be current here, because GetScanLine sizes the new block from it.
    Recompute();
    uint8_t* rows = GetScanLine(0, nullptr, nullptr);
    if (!rows) {
        MemoryManager::Free(decoded);
        return false;
    }
    // GetScanLine fills in just the pixel offset. Assign and Adopt read width, height and bit
    // count back from the head, so the full head is written here.
    WriteHead(block, w, h, 32);
    std::memcpy(rows, decoded, size_t(w) * size_t(h) * 4);
    MemoryManager::Free(decoded);
    // Past the file image, by its own size word when that is sound.
    const uint32_t fileSize = Get32(data + 2);
    // A size word of at least 54 (14 bytes of file header plus 40) that fits the remaining bytes
    // is believed: from position 100 with 5000 bytes left, a size of 1078 moves to 1178. Otherwise
    // the position goes to the stream's end.
    stream->SetPosition(at + (fileSize >= 54 && fileSize <= left ? fileSize : left));
    return true;
}

TBitmap* ReadCompressedBitmap(CStream* stream) {
    if (!stream || stream->GetPosition() >= stream->GetSize()) return nullptr;
    if (stream->ReadInteger() == 0) return nullptr;
    auto* bitmap = new TBitmap;
    // The result of the load is not passed on: a caller gets a bitmap, not null, even when the
    // inflated data is no readable BMP.
    if (CStream* inflated = ZDecompressStream(stream)) {
        bitmap->LoadFromStream(inflated);
        delete inflated;
    }
    return bitmap;
}

void TBitmap::Recompute() { stride = Bitmap_Stride(format, width); }

// The count rises even when the width stays the same, and by two when a block is dropped, since
// FreeBlock counts too. It shows that something may have changed, not how often.
void TBitmap::SetWidth(int w) {
    changeCount++;
    if (w != width && block) FreeBlock();
    width = w;
    Recompute();
}

void TBitmap::SetHeight(int h) {
    changeCount++;
    if (h != height && block) FreeBlock();
    height = h;
    Recompute();
}

void TBitmap::SetFormat(uint32_t kind) {
    changeCount++;
    if (kind != format && block) FreeBlock();
    format = kind;
    Recompute();
}

uint8_t* TBitmap::GetScanLine(int row, uint8_t** address, int* outStride) {
    if (!block) {
        // The block's size is an int: a geometry past it gets no block rather than a short one.
        const int64_t rowBytes = stride > 0 ? stride : 0, rows = height > 0 ? height : 0;
        // Dividing keeps the test itself from overflowing: a stride near 2^33 times 2^31 rows
        // would not fit 64 bits. For 30000 x 30000 at 4 bytes, the row has 120000 bytes and the
        // limit is 71582, so no block is made.
        if (rows > 0 && rowBytes > (INT32_MAX - kBitmapHeadSize) / rows) {
            if (address) *address = nullptr;
            if (outStride) *outStride = 0;
            return nullptr;
        }
        int64_t bytes = rowBytes * rows + kBitmapHeadSize;
        block = static_cast<uint8_t*>(QV_ALLOC(size_t(bytes), true));
        blockSize = static_cast<int32_t>(bytes);
        Put32(block + 8, kBitmapHeadSize);
        pixels = block + kBitmapHeadSize;
    }
    // A block exists, so its stride fits an int.
    if (outStride) *outStride = static_cast<int>(stride);
    // The row affects just this address, while the return value is the first row. With stride 40,
    // row 3 is 120 bytes in. The row is not checked against the height.
    if (address) *address = pixels + int64_t(row) * stride;
    return pixels;
}

void TBitmap::Assign(IBitmap* other) {
    MemoryManager::Free(block);
    block = pixels = nullptr;
    blockSize = 0;
    width = other->GetWidth();
    height = other->GetHeight();
    auto* o = dynamic_cast<TBitmap*>(other);
    // Without a block to copy, this bitmap takes over the size alone and keeps its format; its
    // next GetScanLine makes a block.
    if (o && o->block && o->blockSize >= kBitmapHeadSize) {
        block = static_cast<uint8_t*>(QV_ALLOC(size_t(o->blockSize), false));
        std::memcpy(block, o->block, size_t(o->blockSize));
        blockSize = o->blockSize;
        // The pointer is rebuilt from its offset, since the other's pointer leads into the other's
        // block.
        pixels = block + (o->pixels - o->block);
        width = static_cast<int32_t>(Get32(block + 16));
        height = static_cast<int32_t>(Get32(block + 20));
        format = Bitmap_KindOfBits(block[26] | block[27] << 8);
    }
    Recompute();
    changeCount++;
}

void TBitmap::FreeBlock() {
    MemoryManager::Free(block);
    block = pixels = nullptr;
    blockSize = 0;
    changeCount++;
}

// Takes ownership of the block, which must come from the tracked allocator and hold at least the
// 52-byte head, as the fields are read without a length check.
void TBitmap::Adopt(uint8_t* b, int byteSize) {
    MemoryManager::Free(block);
    block = b;
    blockSize = byteSize;
    uint32_t at = Get32(block + 8);
    // A pixel offset beyond the block falls back to the end of the standard head.
    pixels = block + (at <= uint32_t(byteSize) ? at : kBitmapHeadSize);
    width = static_cast<int32_t>(Get32(block + 16));
    height = static_cast<int32_t>(Get32(block + 20));
    format = 7;
    stride = Bitmap_Stride(format, width);
}

// Makes the block if there is none. The result borrows it, so it is valid until the block is freed
// or replaced.
BitmapRows TBitmap::Rows() {
    uint8_t* rows = nullptr;
    int rowBytes = 0;
    GetScanLine(0, &rows, &rowBytes);
    return BitmapRows{format == 6 ? 6 : 7, width, height, rows, rowBytes};
}

BitmapLoader::~BitmapLoader() { MemoryManager::Free(block); }

TBitmap* BitmapLoader::GetBitmap(int i) {
    if (i < 0 || i >= count || !block) return nullptr;
    // The bitmap frees what it adopts, so it needs its own copy; sharing the loader's block would
    // free it twice.
    auto* copy = static_cast<uint8_t*>(QV_ALLOC(size_t(blockSize), false));
    std::memcpy(copy, block, size_t(blockSize));
    TBitmap* b = TBitmap_Create();
    b->Adopt(copy, blockSize);
    return b;
}

BitmapLoader* BitmapLoader_CreateFromPixels(const uint32_t* pixels, int width, int height) {
    auto* loader = new BitmapLoader;
    // A zero or negative side gives no pixel bytes: the block is then just the head, and the pixel
    // pointer is not read.
    size_t bytes = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0) * 4;
    loader->block = static_cast<uint8_t*>(QV_ALLOC(bytes + kBitmapHeadSize, true));
    loader->blockSize = static_cast<int32_t>(bytes + kBitmapHeadSize);
    WriteHead(loader->block, width, height, 32);
    if (bytes) std::memcpy(loader->block + kBitmapHeadSize, pixels, bytes);
    loader->count = 1;
    loader->fromPixels = 1;
    return loader;
}
