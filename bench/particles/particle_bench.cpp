// The particle benchmark's scene on the engine: disk particles of size 0.25 streamed from one emitter
// under gravity, one step per frame as at room speed 60, drawn on the OpenGL device of a headless
// window. The stream is raised until the mean frame time of a measured window passes 16.7 ms. Prints
// "engine <particles> <ms>" for each level and "count <n>" for the last level that kept up.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "graphics/particle.h"
#include "platform/window.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/frame.h"
#include "render/texture_table.h"

namespace {

constexpr double kLimitMs = 1000.0 / 60;
constexpr int kLife = 60; // steps

double Frame(int system) {
    auto t0 = std::chrono::steady_clock::now();
    ParticleSystem_Update(system);
    GR_D3D_Start_Frame();
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    ParticleSystem_Draw(system);
    GR_D3D_Flush();
    uint32_t pixel = 0;
    GR_D3D_Device()->ReadBackBuffer(0, 0, 1, 1, &pixel); // waits for the frame's drawing
    GR_D3D_Finish_Frame(true);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main() {
    if (!CreateMainWindow(640, 480, 0, "particles") || !GR_D3D_Init(Window_Handle(), 640, 480, 0)) {
        std::fprintf(stderr, "no OpenGL window here\n");
        return 1;
    }
    GR_DrawState_Reset();
    GR_DrawSettings_Reset();
    Particle_InitAll();
    Particle_InitShapes();

    int type = ParticleType_Create();
    ParticleType_SetShape(type, 1); // disk
    ParticleType_SetSize(type, 0.25f, 0.25f, 0, 0);
    ParticleType_SetLife(type, kLife, kLife);
    ParticleType_SetSpeed(type, 2, 4, 0, 0);
    ParticleType_SetDirection(type, 60, 120, 0, 0);
    ParticleType_SetGravity(type, 0.2f, 270);
    ParticleType_SetAlpha2(type, 1, 0);
    int system = ParticleSystem_Create();
    int emitter = ParticleEmitter_Create(system);
    ParticleEmitter_SetRegion(system, emitter, 300, 340, 105, 115, 0, 0);

    const char* start = std::getenv("QV_PARTICLE_START");
    int stream = start ? std::atoi(start) : 50, best = 0;
    for (;;) {
        ParticleEmitter_SetStream(system, emitter, type, stream);
        for (int i = 0; i < kLife + 10; i++) Frame(system);
        double sum = 0;
        const int n = 30;
        for (int i = 0; i < n; i++) sum += Frame(system);
        int count = ParticleSystem_CountParticles(system);
        std::printf("engine %d %.2f\n", count, sum / n);
        std::fflush(stdout);
        if (sum / n > kLimitMs) break;
        best = count;
        stream = stream * 5 / 4 + 1;
    }
    std::printf("count %d\n", best);
    Particle_FreeAll();
    GR_Texture_Shutdown();
    GR_D3D_Shutdown();
    Window_Destroy();
    return 0;
}
