// The vertex-buffer benchmark's scene on the engine: K script vertex buffers of 1,000 small triangles
// each (small, so that submission and not fill is measured), all submitted every frame as at room
// speed 60 on the OpenGL device of a headless window. K is raised until the mean frame time of a
// measured window passes 16.7 ms, once with frozen buffers and once without. Prints "engine <mode>
// <K> <ms>" for each level and "<mode> <K>" for the last level that kept up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/window.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/frame.h"
#include "render/texture_table.h"
#include "render/vertex_buffer.h"
#include "render/vertex_format.h"

namespace {

constexpr double kLimitMs = 1000.0 / 60;
constexpr int kTriangles = 1000;

struct Vertex {
    float x, y;
    uint32_t colour;
};

int Format() {
    auto* f = new VertexFormat;
    VertexFormat_AddElement(f, 2, 1, 1);
    VertexFormat_AddElement(f, 5, 2, 2);
    return VertexFormat_Finish(f);
}

// Triangles of 3 pixels spread over the window, a different pattern per buffer.
int Buffer(int format, int seed, bool frozen) {
    int handle = VertexBuffer_Create(32768);
    Buffer_Vertex* b = VertexBuffer_Get(handle);
    VertexBuffer_Begin(b, VertexFormat_Get(format));
    for (int t = 0; t < kTriangles; t++) {
        float x = float((t * 37 + seed * 101) % 630), y = float((t * 53 + seed * 29) % 470);
        Vertex v[3] = {{x, y, 0xFFFFFFFFu}, {x + 3, y, 0xFF00FF00u}, {x, y + 3, 0xFF0000FFu}};
        for (const Vertex& p : v) {
            VertexBuffer_WriteFast(handle, &p.x, 8);
            VertexBuffer_WriteFast(handle, &p.colour, 4);
        }
    }
    b->format = b->writingFormat;
    b->writingFormat = nullptr;
    if (frozen) VertexBuffer_Freeze(b);
    return handle;
}

double Frame(const std::vector<int>& buffers) {
    auto t0 = std::chrono::steady_clock::now();
    GR_D3D_Start_Frame();
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    for (int h : buffers) VertexBuffer_Submit(VertexBuffer_Get(h), 4, -1);
    GR_D3D_Flush();
    uint32_t pixel = 0;
    GR_D3D_Device()->ReadBackBuffer(0, 0, 1, 1, &pixel); // waits for the frame's drawing
    GR_D3D_Finish_Frame(true);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int Run(int format, bool frozen) {
    const char* mode = frozen ? "frozen" : "unfrozen";
    std::vector<int> buffers;
    int k = 1, best = 0;
    for (;;) {
        while (int(buffers.size()) < k) buffers.push_back(Buffer(format, int(buffers.size()), frozen));
        for (int i = 0; i < 10; i++) Frame(buffers);
        double sum = 0;
        const int n = 30;
        for (int i = 0; i < n; i++) sum += Frame(buffers);
        std::printf("engine %s %d %.2f\n", mode, k, sum / n);
        std::fflush(stdout);
        if (sum / n > kLimitMs) break;
        best = k;
        k = k * 5 / 4 + 1;
    }
    for (int h : buffers) VertexBuffer_Free(h);
    std::printf("%s %d\n", mode, best);
    return best;
}

} // namespace

int main() {
    if (!CreateMainWindow(640, 480, 0, "vertex buffers") || !GR_D3D_Init(Window_Handle(), 640, 480, 0)) {
        std::fprintf(stderr, "no OpenGL window here\n");
        return 1;
    }
    GR_DrawState_Reset();
    GR_DrawSettings_Reset();
    int format = Format();
    Run(format, true);
    Run(format, false);
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
    GR_Texture_Shutdown();
    GR_D3D_Shutdown();
    Window_Destroy();
    return 0;
}
