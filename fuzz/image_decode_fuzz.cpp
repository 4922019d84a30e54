// libFuzzer entry for the image decoders: any bytes, any kind, must neither crash nor read outside
// the data. Build with -DQV_FUZZ=ON and clang; run ./image_decode_fuzz [corpus folder].
#include "foundation/memory.h"
#include "render/image_decode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    int n = static_cast<int>(size), w = 0, h = 0;
    // Through the sniffing path the engine uses, then each other decoder on the raw bytes, so each
    // also sees input its sniffing would not give it.
    ImageKind kind = Image_Sniff(data, n);
    MemoryManager::Free(Image_DecodeAny(data, n, &w, &h));
    if (kind != ImageKind::JPEG) MemoryManager::Free(Image_DecodeJPEG(data, n, &w, &h));
    if (kind != ImageKind::GIF) MemoryManager::Free(Image_DecodeGIF(data, n, &w, &h));
    if (kind != ImageKind::DDS) MemoryManager::Free(Image_DecodeDDS(data, n, &w, &h));
    if (kind != ImageKind::BMP) MemoryManager::Free(Image_DecodeBMP(data, n, &w, &h));
    if (kind != ImageKind::PNG) {
        Image_DecodePNG(data, n, &w, &h);
        Image_FreePNG();
    }
    return 0;
}
