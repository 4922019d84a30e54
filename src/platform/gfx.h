// A graphics device shaped like Direct3D 9: the calls rendering makes, with Direct3D's numbers for
// states, formats, primitive types and results. Two back ends stand behind it: OpenGL 3.3 core on the
// game window (one shader of ours plays the fixed-function pipeline) and a recorder for tests.
//
// The back buffer is an offscreen target in both, so pixels are read back the same way headless and
// in a window. Devices are never lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gfx {

using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kErrDeviceLost = static_cast<Result>(0x88760868);
constexpr Result kErrDeviceNotReset = static_cast<Result>(0x88760869);
constexpr Result kErrNotAvailable = static_cast<Result>(0x8876086A);
constexpr Result kErrInvalidCall = static_cast<Result>(0x8876086C);
constexpr Result kErrOutOfVideoMemory = static_cast<Result>(0x8876017C);

// Formats.
constexpr uint32_t kFmtA8R8G8B8 = 21;
constexpr uint32_t kFmtX8R8G8B8 = 22;
constexpr uint32_t kFmtR5G6B5 = 23;
constexpr uint32_t kFmtA4R4G4B4 = 26;
constexpr uint32_t kFmtD24S8 = 75;
constexpr uint32_t kFmtD16 = 80;

constexpr int kDeviceHal = 1;
constexpr uint32_t kSwapDiscard = 1;
constexpr uint32_t kSwapCopy = 3;
constexpr uint32_t kPresentIntervalDefault = 0;
constexpr uint32_t kPresentIntervalImmediate = 0x80000000u;
constexpr uint32_t kCreateSoftwareVertexProcessing = 0x20;
constexpr uint32_t kCreateHardwareVertexProcessing = 0x40;
constexpr uint32_t kCreateFpuPreserve = 0x2;

// Clear flags.
constexpr uint32_t kClearTarget = 1, kClearZBuffer = 2, kClearStencil = 4;

// Lock flags and usages, pools.
constexpr uint32_t kLockReadOnly = 0x10, kLockNoOverwrite = 0x1000, kLockDiscard = 0x2000;
constexpr uint32_t kUsageWriteOnly = 0x8, kUsageDynamic = 0x200, kUsageRenderTarget = 0x1;
constexpr uint32_t kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMem = 2;

// Fixed-function vertex format bits.
constexpr uint32_t kFvfXyz = 0x2, kFvfXyzrhw = 0x4, kFvfXyzw = 0x4002, kFvfNormal = 0x10, kFvfDiffuse = 0x40,
                   kFvfTex1 = 0x100;

// Primitive types.
enum PrimitiveType : int {
    kPointList = 1,
    kLineList = 2,
    kLineStrip = 3,
    kTriangleList = 4,
    kTriangleStrip = 5,
    kTriangleFan = 6
};

// Render states (Direct3D numbers).
enum RenderState : uint32_t {
    RS_ZENABLE = 7,
    RS_FILLMODE = 8,
    RS_SHADEMODE = 9,
    RS_ZWRITEENABLE = 14,
    RS_ALPHATESTENABLE = 15,
    RS_LASTPIXEL = 16,
    RS_SRCBLEND = 19,
    RS_DESTBLEND = 20,
    RS_CULLMODE = 22,
    RS_ZFUNC = 23,
    RS_ALPHAREF = 24,
    RS_ALPHAFUNC = 25,
    RS_DITHERENABLE = 26,
    RS_ALPHABLENDENABLE = 27,
    RS_FOGENABLE = 28,
    RS_SPECULARENABLE = 29,
    RS_FOGCOLOR = 34,
    RS_FOGTABLEMODE = 35,
    RS_FOGSTART = 36,
    RS_FOGEND = 37,
    RS_RANGEFOGENABLE = 48,
    RS_STENCILENABLE = 52,
    RS_STENCILFAIL = 53,
    RS_STENCILZFAIL = 54,
    RS_STENCILPASS = 55,
    RS_STENCILFUNC = 56,
    RS_STENCILREF = 57,
    RS_STENCILMASK = 58,
    RS_STENCILWRITEMASK = 59,
    RS_LIGHTING = 137,
    RS_AMBIENT = 139,
    RS_FOGVERTEXMODE = 140,
    RS_NORMALIZENORMALS = 143,
    RS_COLORWRITEENABLE = 168,
    RS_BLENDOP = 171,
};
constexpr int kRenderStateCount = 210;

// Sampler states.
constexpr uint32_t SAMP_ADDRESSU = 1, SAMP_ADDRESSV = 2, SAMP_MAGFILTER = 5, SAMP_MINFILTER = 6;
constexpr int kSamplerStateCount = 16;
constexpr int kMaxStages = 8;

// Texture-stage states and the operations the stand-in pipeline knows.
constexpr uint32_t TSS_COLOROP = 1, TSS_COLORARG1 = 2, TSS_COLORARG2 = 3, TSS_ALPHAOP = 4, TSS_ALPHAARG1 = 5,
                   TSS_ALPHAARG2 = 6;
constexpr uint32_t TOP_DISABLE = 1, TOP_SELECTARG1 = 2, TOP_SELECTARG2 = 3, TOP_MODULATE = 4;
constexpr uint32_t TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2;

// Transform types.
constexpr uint32_t kTransformView = 2, kTransformProjection = 3, kTransformWorld = 256;

// Lights and the material of the fixed-function pipeline. Colours are red, green, blue, alpha in 0..1.
constexpr uint32_t kLightPoint = 1, kLightDirectional = 3;
struct Light {
    uint32_t type = kLightDirectional;
    float diffuse[4] = {}, specular[4] = {}, ambient[4] = {};
    float position[3] = {}, direction[3] = {};
    float range = 0, falloff = 0;
    float attenuation0 = 0, attenuation1 = 0, attenuation2 = 0; // 1 / (a0 + a1 d + a2 d^2)
    float theta = 0, phi = 0;
};
struct Material {
    float diffuse[4] = {}, ambient[4] = {}, specular[4] = {}, emissive[4] = {};
    float power = 0;
};

struct DisplayMode {
    uint32_t width = 0, height = 0, refreshRate = 0, format = 0;
};

struct AdapterIdentifier {
    char description[512] = {};
    char deviceName[512] = {};
};

// Raster capabilities: fog computed per pixel (table) or per vertex.
constexpr uint32_t kRasterFogVertex = 0x80, kRasterFogTable = 0x100;

// The capabilities the engine reads.
struct Caps {
    int deviceType = kDeviceHal;
    uint32_t adapterOrdinal = 0;
    uint32_t vertexShaderVersion = 0;
    uint32_t pixelShaderVersion = 0;
    uint32_t numSimultaneousRTs = 1;
    uint32_t numberOfAdaptersInGroup = 1;
    uint32_t masterAdapterOrdinal = 0;
    uint32_t adapterOrdinalInGroup = 0;
    uint32_t maxTextureWidth = 4096, maxTextureHeight = 4096;
    uint32_t rasterCaps = kRasterFogTable;
};

struct PresentParameters {
    uint32_t backBufferWidth = 0, backBufferHeight = 0;
    uint32_t backBufferFormat = 0;
    uint32_t backBufferCount = 0;
    uint32_t multiSampleType = 0;
    uint32_t multiSampleQuality = 0;
    uint32_t swapEffect = 0;
    void* deviceWindow = nullptr;
    bool windowed = true;
    bool enableAutoDepthStencil = false;
    uint32_t autoDepthStencilFormat = 0;
    uint32_t flags = 0;
    uint32_t fullScreenRefreshRate = 0;
    uint32_t presentationInterval = 0;
};

struct Viewport {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    float minZ = 0.0f, maxZ = 1.0f;
};

// A rectangle of a surface: left and top inside, right and bottom outside.
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Row-major 4 x 4, used with row vectors (Direct3D's convention).
struct Matrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Where a desktop lies and what it shows.
struct Desktop {
    int x = 0, y = 0, width = 640, height = 480, bitsPerPixel = 8, refreshRate = 60;
};

// Vertex element usages (Direct3D's numbers), as vertex declarations and shader semantics name them.
enum DeclUsage : uint32_t {
    kUsagePosition = 0,
    kUsageBlendWeight = 1,
    kUsageBlendIndices = 2,
    kUsageNormal = 3,
    kUsagePSize = 4,
    kUsageTexcoord = 5,
    kUsageTangent = 6,
    kUsageBinormal = 7,
    kUsageTessFactor = 8,
    kUsagePositionT = 9,
    kUsageColor = 10,
    kUsageFog = 11,
    kUsageDepth = 12,
    kUsageSample = 13,
};

// The one rule joining vertex data to shaders: the attribute location that a vertex element of
// (usage, usage index) feeds, and that a shader input of the same semantic reads; -1 for elements
// no shader input can receive. The fixed-function layouts feed locations 0 (position), 1 (normal),
// 2 (colour) and 3 (first texture coordinate).
int VertexAttributeLocation(uint32_t usage, uint32_t usageIndex);
constexpr int kVertexAttributeLocations = 16;

// Shader stages and the register sets of shader constants (Direct3D's numbers).
enum ShaderStage : int { kVertexStage = 0, kPixelStage = 1 };
enum RegisterSet : int { kRegisterBool = 0, kRegisterInt = 1, kRegisterFloat = 2, kRegisterSampler = 3 };

// A linked pair of shader stages as the OpenGL device builds it: each stage's GLSL, the uniform
// arrays that the device fills from its register files before drawing, and the texture unit of
// each sampler.
struct ShaderRegisterArray {
    std::string name;
    ShaderStage stage = kVertexStage;
    RegisterSet set = kRegisterFloat;
    char element = 'f'; // 'f' vec4, 'i' ivec4, 'u' uvec4
    uint32_t firstRegister = 0, registers = 0;
};
struct ShaderSamplerUnit {
    std::string name;
    uint32_t unit = 0;
};
struct ShaderProgramSource {
    std::string vertex, pixel;
    std::vector<ShaderRegisterArray> arrays;
    std::vector<ShaderSamplerUnit> samplers;
};

class Shader {
public:
    virtual ~Shader() = default;
    void Release() { delete this; }
};

// The device's shader constants: as in Direct3D they belong to the device, not to a shader, and
// stay when the shader changes. Four components to a register; each set of each stage grows to the
// highest component written. Floats hold the float set, integers the integer and boolean sets.
class ShaderConstants {
public:
    static constexpr uint32_t kMaxComponents = 4 * 4096;
    // count values from component first on (register × 4 + component); false past the limit.
    bool SetFloats(ShaderStage stage, uint32_t first, const float* values, uint32_t count) {
        return Set(m_floats[stage], first, values, count);
    }
    bool SetInts(ShaderStage stage, RegisterSet set, uint32_t first, const int32_t* values, uint32_t count) {
        return (set == kRegisterInt || set == kRegisterBool) &&
               Set(m_ints[stage][set == kRegisterBool], first, values, count);
    }
    const std::vector<float>& Floats(ShaderStage stage) const { return m_floats[stage].values; }
    const std::vector<int32_t>& Ints(ShaderStage stage, RegisterSet set) const {
        return m_ints[stage][set == kRegisterBool].values;
    }
    // Changes with every write to the set: what a program last uploaded is still current while it
    // stays the same.
    uint64_t Generation(ShaderStage stage, RegisterSet set) const {
        return set == kRegisterFloat ? m_floats[stage].generation : m_ints[stage][set == kRegisterBool].generation;
    }

private:
    template <typename T> struct Bank {
        std::vector<T> values;
        uint64_t generation = 0;
    };
    template <typename T> bool Set(Bank<T>& b, uint32_t first, const T* values, uint32_t count) {
        if (first > kMaxComponents || count > kMaxComponents - first) return false;
        if (b.values.size() < first + count) b.values.resize((first + count + 3) / 4 * 4, T{});
        for (uint32_t k = 0; k < count; k++) b.values[first + k] = values[k];
        b.generation = ++m_generation;
        return true;
    }
    Bank<float> m_floats[2];
    Bank<int32_t> m_ints[2][2];
    uint64_t m_generation = 0;
};

class VertexBuffer {
public:
    virtual ~VertexBuffer() = default;
    virtual Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
    virtual Result Unlock() = 0;
    // Ends a lock of which only the first bytes were written: only those reach the device.
    virtual Result UnlockWritten(uint32_t /*bytes*/) { return Unlock(); }
    virtual uint32_t Length() const = 0;
    void Release() { delete this; }
};

// Something drawing can target: a render target, a depth-stencil buffer or a texture's level 0.
// Counted like Direct3D's surfaces: every Get... call adds a reference that the caller releases.
class Surface {
public:
    virtual ~Surface() = default;
    virtual uint32_t Width() const = 0;
    virtual uint32_t Height() const = 0;
    void AddRef() { m_refs++; }
    uint32_t Release() {
        uint32_t n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

private:
    uint32_t m_refs = 1;
};

class Texture {
public:
    virtual ~Texture() = default;
    // Level 0 as a surface (referenced).
    virtual Result GetSurfaceLevel(Surface** out) {
        *out = nullptr;
        return kErrNotAvailable;
    }
    // Level 0 only; data is the whole level (its first row), pitch in bytes. rect names the part that
    // will change (null: all of it); with kLockReadOnly nothing changes and unlocking uploads nothing.
    virtual Result Lock(void** data, int* pitch, const Rect* rect = nullptr, uint32_t flags = 0) = 0;
    virtual Result Unlock() = 0;
    // Replaces the texels of rect (inside level 0) with 32-bit texels whose first row is at texels, rows
    // pitch bytes apart: a lock of rect, the copy and the unlock, unless the texture has a quicker way.
    virtual Result Write(const Rect& rect, const void* texels, int pitch);
    virtual uint32_t Width() const = 0;
    virtual uint32_t Height() const = 0;
    void Release() { delete this; }
};

class Device {
public:
    virtual ~Device() = default;
    virtual Result TestCooperativeLevel() = 0;
    virtual Result Reset(PresentParameters* params) = 0;
    virtual Result BeginScene() = 0;
    virtual Result EndScene() = 0;
    virtual Result Present() = 0;
    // Clears the current viewport only, as Direct3D 9 does.
    virtual Result Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) = 0;
    virtual Result SetRenderState(uint32_t state, uint32_t value) = 0;
    virtual Result SetSamplerState(uint32_t stage, uint32_t type, uint32_t value) = 0;
    virtual Result SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) = 0;
    virtual Result SetTexture(uint32_t stage, Texture* texture) = 0;
    virtual Result SetViewport(const Viewport& viewport) = 0;
    virtual Result GetViewport(Viewport* viewport) = 0;
    virtual Result SetTransform(uint32_t type, const Matrix& matrix) = 0;
    // Lights 0 to 7 and the material; a new or reset device has none defined, all off, and a black
    // material.
    virtual Result SetLight(uint32_t index, const Light& light) = 0;
    virtual Result LightEnable(uint32_t index, bool on) = 0;
    virtual Result SetMaterial(const Material& material) = 0;
    virtual Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                                      VertexBuffer** out) = 0;
    virtual Result CreateTexture(uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                                 uint32_t pool, Texture** out) = 0;
    virtual Result SetFVF(uint32_t fvf) = 0;
    virtual Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset,
                                   uint32_t stride) = 0;
    virtual Result DrawPrimitive(int type, uint32_t startVertex, uint32_t primitiveCount) = 0;
    virtual Result GetDeviceCaps(Caps* caps) = 0;
    // Render targets. Get... hand out a reference (null when nothing is bound); setting slot 0 also
    // sets the viewport to the whole target, as Direct3D does.
    virtual Result CreateRenderTarget(uint32_t, uint32_t, uint32_t, uint32_t, Surface** out) {
        *out = nullptr;
        return kErrNotAvailable;
    }
    virtual Result CreateDepthStencilSurface(uint32_t, uint32_t, uint32_t, uint32_t, Surface** out) {
        *out = nullptr;
        return kErrNotAvailable;
    }
    virtual Result GetRenderTarget(uint32_t, Surface** out) {
        *out = nullptr;
        return kErrNotAvailable;
    }
    virtual Result SetRenderTarget(uint32_t, Surface*) { return kErrNotAvailable; }
    virtual Result GetDepthStencilSurface(Surface** out) {
        *out = nullptr;
        return kErrNotAvailable;
    }
    virtual Result SetDepthStencilSurface(Surface*) { return kErrNotAvailable; }
    // Whole source onto whole destination.
    virtual Result StretchRect(Surface*, Surface*, bool /*linear*/) { return kErrNotAvailable; }
    // A rectangle of the source onto a rectangle of the destination; null stands for the whole surface.
    virtual Result StretchRectPart(Surface*, const Rect*, Surface*, const Rect*, bool /*linear*/) {
        return kErrNotAvailable;
    }
    // Pixels of a colour surface (a lockable render target) as 32-bit ARGB, top row first; false
    // outside the surface.
    virtual bool ReadSurface(Surface*, int /*x*/, int /*y*/, int /*width*/, int /*height*/, uint32_t*) {
        return false;
    }
    // Shaders: a linked pair made from translated stages. On failure *failedStage names the stage
    // at fault (kPixelStage when linking the pair fails) and *log holds the driver's message.
    virtual Result CreateShader(const ShaderProgramSource&, Shader** out, std::string* log, ShaderStage* failedStage) {
        *out = nullptr;
        log->clear();
        *failedStage = kPixelStage;
        return kErrNotAvailable;
    }
    // Null: the fixed-function pipeline.
    virtual Result SetShader(Shader*) { return kErrNotAvailable; }
    // Constants from component first (register × 4 + component) on.
    virtual Result SetShaderConstantF(ShaderStage, uint32_t /*first*/, const float*, uint32_t /*count*/) {
        return kErrNotAvailable;
    }
    virtual Result SetShaderConstantI(ShaderStage, uint32_t, const int32_t*, uint32_t) { return kErrNotAvailable; }
    virtual Result SetShaderConstantB(ShaderStage, uint32_t, const int32_t*, uint32_t) { return kErrNotAvailable; }
    // Back-buffer pixels as 32-bit ARGB, top row first; false outside the back buffer.
    virtual bool ReadBackBuffer(int x, int y, int width, int height, uint32_t* out) = 0;
    // Direct3D counts references; the engine releases until the count reaches 0.
    virtual uint32_t Release() = 0;
};

class Direct3D {
public:
    virtual ~Direct3D() = default;
    virtual uint32_t GetAdapterCount() = 0;
    virtual Result GetAdapterIdentifier(uint32_t adapter, AdapterIdentifier* out) = 0;
    virtual Result GetDeviceCaps(uint32_t adapter, int deviceType, Caps* out) = 0;
    virtual Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) = 0;
    // The adapter's desktop settings; false when they cannot be read.
    virtual bool GetAdapterDesktop(uint32_t adapter, Desktop* out) = 0;
    virtual uint32_t GetAdapterModeCount(uint32_t adapter) = 0;
    // Modes of every depth; bitsPerPixel tells them apart.
    virtual Result EnumAdapterMode(uint32_t adapter, uint32_t index, DisplayMode* out, int* bitsPerPixel) = 0;
    virtual Result CheckDeviceMultiSampleType(uint32_t adapter, int deviceType, uint32_t format,
                                              bool windowed, uint32_t samples) = 0;
    virtual Result CreateDevice(uint32_t adapter, int deviceType, void* focusWindow, uint32_t behaviourFlags,
                                PresentParameters* params, Device** out) = 0;
    void Release() { delete this; }
};

// The back end in use. The default is OpenGL on the game window.
struct Backend {
    Direct3D* (*create)() = nullptr; // null when the back end cannot start
    void (*screenSize)(int* width, int* height) = nullptr;
    int (*desktopBitsPerPixel)() = nullptr;
};
Backend OpenGLBackend();
// Whether an OpenGL 3.3 core context can be made on the window (tests skip without one).
bool OpenGLAvailable(void* window);
void SetBackend(const Backend& backend);
const Backend& CurrentBackend();

// Stride in bytes of a fixed-function vertex format.
int FvfStride(uint32_t fvf);

} // namespace gfx
