#include "platform/gfx.h"

namespace gfx {

namespace {
Backend g_backend = OpenGLBackend();
}

void SetBackend(const Backend& backend) { g_backend = backend; }
const Backend& CurrentBackend() { return g_backend; }

int FvfStride(uint32_t fvf) {
    int stride = 0;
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

} // namespace gfx
