// The OpenGL back end: one context on the game window, the back buffer in a framebuffer object that
// present copies to the window, and shader programs of ours playing the fixed-function pipeline (one
// compiled variant for each combination of its settings in use).
//
// Rows are kept top first, as Direct3D keeps them: the vertex shader turns y over, so row 0 of every
// target is the top of the picture, and viewports, clears and read-back use Direct3D's coordinates.
#include "platform/gfx_gl.h"

#include "platform/gfx_gl_device.h"
#include "platform/live_objects.h"
#include "platform/window.h"

#include <SDL.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>

namespace gfx {

using namespace gl;

namespace {

int g_sampleLimit = -1;

// A software rasteriser allocates and frees its vertex stores on every draw. Left to itself, glibc
// hands the top of the heap back to the system after each large free and faults the pages in again on
// the next draw: with thousands of particles that took about half the frame. Freed memory is kept
// (up to a bound) instead, and large blocks come from the heap rather than from mappings of their own.
void KeepFreedHeap() {
#if defined(__GLIBC__)
    static bool kept = false;
    if (kept) return;
    kept = true;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace

namespace gl {

GLDevice::GLDevice(SDL_Window* window, SDL_GLContext context)
    : m_window(window), m_windowId(SDL_GetWindowID(window)), m_context(context),
      m_current(std::make_shared<std::function<bool()>>([this] { return MakeCurrent(); })) {
    g_owingDevice = this;
}

bool GLDevice::Init(const PresentParameters& p) {
    KeepFreedHeap();
    if (!UseVariant(0)) return false;
    glGenVertexArrays(1, &m_vao);
    live_objects::GL(1);
    glBindVertexArray(m_vao);
    g_boundVao = m_vao;
    // A new context: nothing bound, no layout, no uniform sent.
    std::fill(std::begin(g_boundTextures), std::end(g_boundTextures), 0u);
    g_layout = Layout{};
    glGenSamplers(kMaxStages, m_samplers);
    live_objects::GL(kMaxStages);
    for (int s = 0; s < kMaxStages; s++) {
        m_sampler[s][SAMP_ADDRESSU] = m_sampler[s][SAMP_ADDRESSV] = 1;
        m_sampler[s][SAMP_MAGFILTER] = m_sampler[s][SAMP_MINFILTER] = 1;
        ApplySampler(s);
        m_stage[s][TSS_COLOROP] = s == 0 ? TOP_MODULATE : TOP_DISABLE;
        m_stage[s][TSS_ALPHAOP] = s == 0 ? TOP_SELECTARG1 : TOP_DISABLE;
    }
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glEnable(GL_PROGRAM_POINT_SIZE);
    SetDefaults();
    return MakeBackBuffer(p);
}

GLDevice::~GLDevice() {
    // Shader programs that outlive the device find no context to delete from.
    *m_current = [] { return false; };
    ForgetOwed();
    if (g_owingDevice == this) g_owingDevice = nullptr;
    if (MakeCurrent()) {
        DeleteBackBuffer();
        glDeleteSamplers(kMaxStages, m_samplers);
        glDeleteVertexArrays(1, &m_vao);
        live_objects::GL(-kMaxStages - 1);
        g_boundVao = 0;
        if (m_quadIndices) glDeleteBuffers(1, &m_quadIndices);
        if (m_quadProgram) {
            glDeleteProgram(m_quadProgram);
            glDeleteVertexArrays(1, &m_quadVao);
            glDeleteSamplers(2, m_quadSamplers);
        }
        for (Program& program : m_programs)
            if (program.name) glDeleteProgram(program.name);
        for (Program& program : m_programs)
            if (program.name) live_objects::GL(-1);
    } else {
        for (GLSurface* t : m_targets)
            if (t) t->Abandon();
        if (m_depthTarget) m_depthTarget->Abandon();
        for (GLSurface*& t : m_targets) Hold<GLSurface>(&t, nullptr);
        Hold<GLSurface>(&m_depthTarget, nullptr);
        if (m_backColour) m_backColour->Abandon();
        if (m_backDepth) m_backDepth->Abandon();
        Hold<GLSurface>(&m_backColour, nullptr);
        Hold<GLSurface>(&m_backDepth, nullptr);
    }
    SDL_GL_DeleteContext(m_context);
}

Result GLDevice::Reset(PresentParameters* p) {
    MakeCurrent();
    ForgetOwed();
    DeleteBackBuffer();
    SetDefaults();
    return MakeBackBuffer(*p) ? kOk : kErrInvalidCall;
}

Result GLDevice::BeginScene() {
    MakeCurrent();
    return kOk;
}

Result GLDevice::GetDeviceCaps(Caps* caps) {
    *caps = Caps{};
    caps->vertexShaderVersion = 0xFFFE0300;
    caps->pixelShaderVersion = 0xFFFF0300;
    GLint buffers = 1;
    MakeCurrent();
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &buffers);
    caps->numSimultaneousRTs = static_cast<uint32_t>(std::max(1, buffers));
    return kOk;
}

uint32_t GLDevice::Release() {
    delete this;
    return 0;
}

} // namespace gl

namespace {

int BitsOf(uint32_t sdlFormat) {
    int bits = SDL_BITSPERPIXEL(sdlFormat);
    return bits == 24 && SDL_BYTESPERPIXEL(sdlFormat) == 4 ? 32 : bits;
}

// Adapters are SDL's displays.
class GLDirect3D : public Direct3D {
public:
    uint32_t GetAdapterCount() override {
        int n = SDL_GetNumVideoDisplays();
        return n > 0 ? static_cast<uint32_t>(n) : 0;
    }
    Result GetAdapterIdentifier(uint32_t adapter, AdapterIdentifier* out) override {
        if (adapter >= GetAdapterCount()) return kErrInvalidCall;
        *out = AdapterIdentifier{};
        const char* name = SDL_GetDisplayName(static_cast<int>(adapter));
        std::snprintf(out->description, sizeof out->description, "OpenGL on %s (%s)", name ? name : "display",
                      SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "");
        std::snprintf(out->deviceName, sizeof out->deviceName, "DISPLAY%u", adapter + 1);
        return kOk;
    }
    Result GetDeviceCaps(uint32_t adapter, int, Caps* out) override {
        if (adapter >= GetAdapterCount()) return kErrInvalidCall;
        *out = Caps{};
        out->adapterOrdinal = adapter;
        out->vertexShaderVersion = 0xFFFE0300;
        out->pixelShaderVersion = 0xFFFF0300;
        out->numSimultaneousRTs = 4;
        return kOk;
    }
    Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) override {
        SDL_DisplayMode mode;
        if (adapter >= GetAdapterCount() || SDL_GetDesktopDisplayMode(static_cast<int>(adapter), &mode) != 0)
            return kErrInvalidCall;
        out->width = mode.w;
        out->height = mode.h;
        out->refreshRate = mode.refresh_rate ? mode.refresh_rate : 60;
        out->format = BitsOf(mode.format) == 16 ? kFmtR5G6B5 : kFmtX8R8G8B8;
        return kOk;
    }
    bool GetAdapterDesktop(uint32_t adapter, Desktop* out) override {
        SDL_DisplayMode mode;
        SDL_Rect bounds;
        if (adapter >= GetAdapterCount() ||
            SDL_GetDesktopDisplayMode(static_cast<int>(adapter), &mode) != 0 ||
            SDL_GetDisplayBounds(static_cast<int>(adapter), &bounds) != 0)
            return false;
        *out = Desktop{bounds.x,
                       bounds.y,
                       mode.w,
                       mode.h,
                       BitsOf(mode.format),
                       mode.refresh_rate ? mode.refresh_rate : 60};
        return true;
    }
    uint32_t GetAdapterModeCount(uint32_t adapter) override {
        int n = adapter < GetAdapterCount() ? SDL_GetNumDisplayModes(static_cast<int>(adapter)) : 0;
        return n > 0 ? static_cast<uint32_t>(n) : 0;
    }
    Result EnumAdapterMode(uint32_t adapter, uint32_t index, DisplayMode* out, int* bits) override {
        SDL_DisplayMode mode;
        if (adapter >= GetAdapterCount() ||
            SDL_GetDisplayMode(static_cast<int>(adapter), static_cast<int>(index), &mode) != 0)
            return kErrInvalidCall;
        *bits = BitsOf(mode.format);
        out->width = mode.w;
        out->height = mode.h;
        out->refreshRate = mode.refresh_rate ? mode.refresh_rate : 60;
        out->format = *bits == 16 ? kFmtR5G6B5 : kFmtX8R8G8B8;
        return kOk;
    }
    // Any count up to the driver's limit; none without a current context to ask.
    Result CheckDeviceMultiSampleType(uint32_t, int, uint32_t, bool, uint32_t samples) override {
        return samples <= 1 || samples <= uint32_t(OpenGLMaxSamples()) ? kOk : kErrNotAvailable;
    }
    Result CreateDevice(uint32_t adapter, int, void* focusWindow, uint32_t, PresentParameters* p,
                        Device** out) override {
        *out = nullptr;
        SDL_Window* window = static_cast<SDL_Window*>(focusWindow);
        if (adapter >= GetAdapterCount() || !window) return kErrInvalidCall;
        SDL_GLContext context = SDL_GL_CreateContext(window);
        if (!context) {
            std::fprintf(stderr, "SDL_GL_CreateContext: %s\n", SDL_GetError());
            return kErrNotAvailable;
        }
        SDL_GL_MakeCurrent(window, context);
        GLDevice* device = new GLDevice(window, context);
        if (!device->Init(*p)) {
            device->Release();
            return kErrNotAvailable;
        }
        *out = device;
        return kOk;
    }
};

} // namespace

void OpenGLLimitSamples(int limit) { g_sampleLimit = limit; }

int OpenGLMaxSamples() {
    if (!SDL_GL_GetCurrentContext()) return 0;
    GLint most = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &most);
    return g_sampleLimit < 0 ? most : std::min(most, g_sampleLimit);
}

bool OpenGLAvailable(void* window) {
    if (!window) return false;
    SDL_GLContext previous = SDL_GL_GetCurrentContext();
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext context = SDL_GL_CreateContext(static_cast<SDL_Window*>(window));
    if (!context) return false;
    SDL_GL_DeleteContext(context);
    if (previous) SDL_GL_MakeCurrent(previousWindow, previous);
    return true;
}

Backend OpenGLBackend() {
    Backend b;
    b.create = []() -> Direct3D* {
        if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
        return new GLDirect3D;
    };
    b.screenSize = Display_GetScreenSize;
    b.desktopBitsPerPixel = Display_GetDesktopBitsPerPixel;
    return b;
}

} // namespace gfx

#undef GL_GLEXT_PROTOTYPES
