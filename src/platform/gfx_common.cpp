/*
 * Keeps the current back end in one global, OpenGL until SetBackend replaces it, and supplies
 * helpers tied to no back end: vertex strides, attribute locations and a default texture write
 * built on the texture's own Lock and Unlock.
 */
#include "platform/gfx.h"

#include <cstdint>
#include <cstring>

namespace gfx {

namespace {
Backend g_backend = OpenGLBackend();
}

void SetBackend(const Backend& backend) { g_backend = backend; }
const Backend& CurrentBackend() { return g_backend; }

int FvfStride(uint32_t fvf) {
    int stride = 0;
    // kFvfXyzw (0x4002) contains the kFvfXyz bit, so it is compared whole and first; otherwise its
    // position would count 12 bytes, not 16.
    if ((fvf & kFvfXyzw) == kFvfXyzw) {
        stride = 16;
    } else {
        if (fvf & kFvfXyz) stride |= 12;
        if (fvf & kFvfXyzrhw) stride |= 16;
    }
    if (fvf & kFvfNormal) stride += 12;
    if (fvf & kFvfDiffuse) stride += 4;
    if (fvf & kFvfTex1) stride += 8;
    return stride;
}

Result Texture::Write(const Rect& rect, const void* texels, int pitch) {
    void* bits = nullptr;
    int levelPitch = 0;
    Result r = Lock(&bits, &levelPitch, &rect, 0);
    if (r != kOk || !bits) return r != kOk ? r : kErrInvalidCall;
    size_t rowBytes = size_t(rect.right - rect.left) * 4;
    // The lock returns the whole level, so the destination is offset by top and left, while the
    // source starts at its own first row.
    for (int32_t y = rect.top; y < rect.bottom; y++)
        std::memcpy(static_cast<uint8_t*>(bits) + size_t(y) * levelPitch + size_t(rect.left) * 4,
                    static_cast<const uint8_t*>(texels) + size_t(y - rect.top) * pitch, rowBytes);
    return Unlock();
}

} // namespace gfx

namespace gfx {

int VertexAttributeLocation(uint32_t usage, uint32_t usageIndex) {
    auto first = [usageIndex](int location) { return usageIndex == 0 ? location : -1; };
    switch (usage) {
    case kUsagePosition:
    case kUsagePositionT:
        return first(0);
    case kUsageNormal:
        return first(1);
    case kUsageColor:
        return usageIndex == 0 ? 2 : usageIndex == 1 ? 4 : -1;
    case kUsageTexcoord:
        // Sets 1 to 7 take locations 5 to 11; set 8 would land on 12, the blend weight's.
        return usageIndex == 0 ? 3 : usageIndex < 8 ? static_cast<int>(4 + usageIndex) : -1;
    case kUsageBlendWeight:
        return first(12);
    case kUsageBlendIndices:
        return first(13);
    case kUsageTangent:
        return first(14);
    case kUsageBinormal:
        return first(15);
    default:
        return -1;
    }
}

} // namespace gfx
