/*
 * Implements the graphics interfaces without drawing: calls are written down in one shared log,
 * from which a caller can later read what was asked of the device. RecorderBackend hands out a
 * RecDirect3D, which creates a RecDevice, which in turn creates the buffers, textures, surfaces,
 * declarations and shaders. Much of the state-setting goes into the log as lines of text or as
 * last values, while texture, stream and vertex format are gathered until DrawPrimitive copies
 * them into a recorded draw. Locks hand out plain memory, and the unlocks record how much was
 * uploaded. The log also steers the recorder, for instance in how many adapters it reports or
 * whether vertex buffers can be created.
 */
#include "platform/gfx_recorder.h"
#include "platform/gfx_declaration.h"
#include "platform/gfx_quads.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace gfx {

namespace {

// Shared by all devices and resources made here, so its contents outlive a device and carry over
// to the next one.
RecorderLog g_log;

// The attribute lets the compiler check the arguments of each call against its format string.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // A line longer than 255 characters is cut off, not overrun.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_log.calls.emplace_back(text);
}

// Parallel to the recorded draws.
std::vector<std::vector<VertexElement>> g_declarations;

// Keeps its own copy of the elements, so the caller's array need not outlive the creating call.
class RecDeclaration : public VertexDeclaration {
public:
    explicit RecDeclaration(const VertexElement* e) {
        // The end marker itself is not stored, so the list holds real elements alone. The bound of
        // 64 stops the scan if no marker turns up.
        for (int i = 0; i < 64 && e[i].stream != kDeclEndStream; i++) elements.push_back(e[i]);
    }
    std::vector<VertexElement> elements;
};

// A vertex buffer in ordinary memory. Draws read their vertices straight from Bytes, so what was
// written through Lock shows up in the record.
class RecVertexBuffer : public VertexBuffer {
public:
    explicit RecVertexBuffer(uint32_t length) : m_bytes(length) {}
    // A size of 0 locks everything from the offset to the end: with 100 bytes, offset 40 and size
    // 0, the lock covers 60. The covered size is remembered because the unlock reports it.
    Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t) override {
        if (offset > m_bytes.size() || (size && offset + size > m_bytes.size())) return kErrInvalidCall;
        *data = m_bytes.data() + offset;
        m_lockSize = size ? size : static_cast<uint32_t>(m_bytes.size()) - offset;
        return kOk;
    }
    Result Unlock() override { return UnlockWritten(m_lockSize); }
    // Logs the bytes the caller says it wrote, but no more than were locked: 24 written of 60
    // locked logs 24, while a plain Unlock logs the full 60. The size then returns to 0, so an
    // unlock without a new lock logs 0.
    Result UnlockWritten(uint32_t bytes) override {
        g_log.vertexUploads.push_back(std::min(bytes, m_lockSize));
        m_lockSize = 0;
        return kOk;
    }
    uint32_t Length() const override { return static_cast<uint32_t>(m_bytes.size()); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_lockSize = 0;
};

// Holds no pixels, just a size and the number by which the call log names it.
class RecSurface : public Surface {
public:
    RecSurface(uint32_t w, uint32_t h, int id) : m_w(w), m_h(h), m_id(id) {}
    uint32_t Width() const override { return m_w; }
    uint32_t Height() const override { return m_h; }
    int Id() const { return m_id; }

private:
    uint32_t m_w, m_h;
    int m_id;
};

// Starts at 1 to stay clear of 0 and -1, the device's own surfaces, and of -2, which the log
// prints for no surface. Render targets, depth surfaces and texture levels all draw from this one
// sequence.
int g_nextSurfaceId = 1;

// Tells DrawPrimitive how many vertices a draw consumes. Lists multiply, so 2 quads take 8
// vertices; strips share vertices, so a line strip of 5 takes 6.
uint32_t VerticesOf(int type, uint32_t primitives) {
    switch (type) {
    case kPointList:
        return primitives;
    case kLineList:
        return primitives * 2;
    case kLineStrip:
        return primitives + 1;
    case kTriangleList:
        return primitives * 3;
    case kQuadList:
        return primitives * 4;
    // Triangle strips and fans: two vertices to begin with, then one for each triangle.
    default:
        return primitives + 2;
    }
}

// Stores four bytes per texel whatever format was asked for. Locks collect the rectangles being
// changed and Unlock moves them to the log.
class RecTexture : public Texture {
public:
    RecTexture(uint32_t w, uint32_t h) : m_w(w), m_h(h), m_pixels(size_t(w) * h) {}
    Result Lock(void** data, int* pitch, const Rect* rect, uint32_t flags) override {
        *data = m_pixels.data();
        *pitch = static_cast<int>(m_w * 4);
        // A read-only lock uploads nothing, so it leaves no rectangle. Without a rectangle the
        // whole texture counts as changed.
        if (!(flags & kLockReadOnly))
            m_dirty.push_back(rect ? *rect : Rect{0, 0, int32_t(m_w), int32_t(m_h)});
        return kOk;
    }
    Result Unlock() override {
        // Several locks may precede one unlock; their rectangles are logged in the order of
        // locking.
        for (const Rect& r : m_dirty) g_log.textureUploads.push_back(r);
        m_dirty.clear();
        return kOk;
    }
    uint32_t Width() const override { return m_w; }
    uint32_t Height() const override { return m_h; }
    // Makes a fresh surface with a new number on each call, so asking twice for the same texture's
    // surface gives two different numbers in the log.
    Result GetSurfaceLevel(Surface** out) override {
        *out = new RecSurface(m_w, m_h, g_nextSurfaceId++);
        return kOk;
    }

private:
    uint32_t m_w, m_h;
    std::vector<uint32_t> m_pixels;
    std::vector<Rect> m_dirty;
};

// A shader program is its number in RecorderLog::shaders, from 1.
class RecShader : public Shader {
public:
    explicit RecShader(int number) : m_number(number) {}
    int Number() const { return m_number; }

private:
    int m_number;
};

// Holds references on its render targets and depth surface, but keeps the texture, stream and
// declaration as bare pointers. A bound stream or declaration must therefore stay alive until the
// last draw that uses it.
class RecDevice : public Device, public DeclarationDevice {
public:
    // The back buffer and its depth-stencil buffer are surfaces 0 and -1.
    explicit RecDevice(const PresentParameters& p) : m_params(p) {
        m_targets[0] = new RecSurface(p.backBufferWidth, p.backBufferHeight, 0);
        m_depth = new RecSurface(p.backBufferWidth, p.backBufferHeight, -1);
    }
    ~RecDevice() override {
        for (RecSurface* t : m_targets)
            if (t) t->Release();
        if (m_depth) m_depth->Release();
    }
    Result CreateRenderTarget(uint32_t w, uint32_t h, uint32_t, uint32_t, Surface** out) override {
        *out = new RecSurface(w, h, g_nextSurfaceId++);
        return kOk;
    }
    Result CreateDepthStencilSurface(uint32_t w, uint32_t h, uint32_t, uint32_t, Surface** out) override {
        *out = new RecSurface(w, h, g_nextSurfaceId++);
        return kOk;
    }
    // The caller receives a reference of its own and must release it. An empty slot and a slot
    // beyond 3 both give null and kErrNotAvailable.
    Result GetRenderTarget(uint32_t slot, Surface** out) override {
        *out = slot < 4 ? m_targets[slot] : nullptr;
        if (!*out) return kErrNotAvailable;
        (*out)->AddRef();
        return kOk;
    }
    Result SetRenderTarget(uint32_t slot, Surface* s) override {
        // Slot 0 must always hold a surface; slots 1 to 3 may be emptied with null.
        if (slot >= 4 || (slot == 0 && !s)) return kErrInvalidCall;
        // The new surface is referenced before the old one is released, so setting the surface
        // that is already bound cannot destroy it in between.
        if (s) s->AddRef();
        if (m_targets[slot]) m_targets[slot]->Release();
        m_targets[slot] = static_cast<RecSurface*>(s);
        Log("SetRenderTarget %u %d", slot, s ? m_targets[slot]->Id() : -2);
        return kOk;
    }
    Result GetDepthStencilSurface(Surface** out) override {
        *out = m_depth;
        if (!m_depth) return kErrNotAvailable;
        m_depth->AddRef();
        return kOk;
    }
    // Takes and gives back references in the same order as SetRenderTarget, but null is accepted
    // here and logged as -2.
    Result SetDepthStencilSurface(Surface* s) override {
        if (s) s->AddRef();
        if (m_depth) m_depth->Release();
        m_depth = static_cast<RecSurface*>(s);
        Log("SetDepthStencilSurface %d", s ? m_depth->Id() : -2);
        return kOk;
    }
    Result StretchRect(Surface* from, Surface* to, bool) override {
        if (!from || !to) return kErrInvalidCall;
        Log("StretchRect %d %d", static_cast<RecSurface*>(from)->Id(), static_cast<RecSurface*>(to)->Id());
        return kOk;
    }
    // Logs under the same name as StretchRect, with both rectangles added. A missing rectangle is
    // written out as the whole surface, so a 640 by 480 source reads 0,0,640,480.
    Result StretchRectPart(Surface* from, const Rect* fr, Surface* to, const Rect* tr, bool) override {
        if (!from || !to) return kErrInvalidCall;
        Rect a = fr ? *fr : Rect{0, 0, int32_t(from->Width()), int32_t(from->Height())};
        Rect b = tr ? *tr : Rect{0, 0, int32_t(to->Width()), int32_t(to->Height())};
        Log("StretchRect %d %d %d,%d,%d,%d %d,%d,%d,%d", static_cast<RecSurface*>(from)->Id(),
            static_cast<RecSurface*>(to)->Id(), a.left, a.top, a.right, a.bottom, b.left, b.top, b.right,
            b.bottom);
        return kOk;
    }
    Result TestCooperativeLevel() override { return kOk; }
    Result Reset(PresentParameters* p) override {
        m_params = *p;
        g_log.resets++;
        // A reset device has no lights and a black material, as a new one.
        for (int i = 0; i < 8; i++) {
            g_log.lights[i] = Light{};
            g_log.lightOn[i] = false;
        }
        g_log.material = Material{};
        Log("Reset %ux%u", p->backBufferWidth, p->backBufferHeight);
        return kOk;
    }
    Result BeginScene() override {
        Log("BeginScene");
        return kOk;
    }
    Result EndScene() override {
        Log("EndScene");
        return kOk;
    }
    Result Present() override {
        Log("Present");
        return kOk;
    }
    // The depth and stencil values are not recorded.
    Result Clear(uint32_t flags, uint32_t colour, float, uint32_t) override {
        Log("Clear %u %08x", flags, colour);
        return kOk;
    }
    Result SetRenderState(uint32_t state, uint32_t value) override {
        // Refused before anything is written, so an invalid state changes neither the stored
        // values nor the call list.
        if (state >= kRenderStateCount) return kErrInvalidCall;
        g_log.renderStates[state] = value;
        Log("SetRenderState %u %u", state, value);
        return kOk;
    }
    Result SetSamplerState(uint32_t stage, uint32_t type, uint32_t value) override {
        Log("SetSamplerState %u %u %u", stage, type, value);
        return kOk;
    }
    Result SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override {
        Log("SetTextureStageState %u %u %u", stage, type, value);
        return kOk;
    }
    Result SetTexture(uint32_t stage, Texture* texture) override {
        if (stage == 0) m_texture0 = texture;
        // The mask keeps the index between 0 and 7. The binding is stored but adds no line to the
        // call list.
        g_log.textures[stage & 7] = texture;
        return kOk;
    }
    Result SetViewport(const Viewport& v) override {
        m_viewport = v;
        Log("SetViewport %u %u %u %u", v.x, v.y, v.width, v.height);
        return kOk;
    }
    Result GetViewport(Viewport* v) override {
        *v = m_viewport;
        return kOk;
    }
    // Records which transform was set, not the matrix.
    Result SetTransform(uint32_t type, const Matrix&) override {
        Log("SetTransform %u", type);
        return kOk;
    }
    Result SetLight(uint32_t index, const Light& light) override {
        if (index >= 8) return kErrInvalidCall;
        g_log.lights[index] = light;
        Log("SetLight %u %u", index, light.type);
        return kOk;
    }
    Result LightEnable(uint32_t index, bool on) override {
        if (index >= 8) return kErrInvalidCall;
        g_log.lightOn[index] = on;
        Log("LightEnable %u %d", index, on ? 1 : 0);
        return kOk;
    }
    Result SetMaterial(const Material& material) override {
        g_log.material = material;
        Log("SetMaterial");
        return kOk;
    }
    // The log's failVertexBuffers switch makes creation fail as if video memory had run out. The
    // output is null in that case, and the count covers successful creations alone.
    Result CreateVertexBuffer(uint32_t length, uint32_t, uint32_t, uint32_t, VertexBuffer** out) override {
        *out = nullptr;
        if (g_log.failVertexBuffers) return kErrOutOfVideoMemory;
        *out = new RecVertexBuffer(length);
        g_log.vertexBuffersCreated++;
        return kOk;
    }
    Result CreateTexture(uint32_t w, uint32_t h, uint32_t, uint32_t, uint32_t, Texture** out) override {
        *out = new RecTexture(w, h);
        return kOk;
    }
    // A vertex format and a declaration exclude each other: setting one clears the other, so a
    // recorded draw shows whichever was set last.
    Result SetFVF(uint32_t fvf) override {
        m_fvf = fvf;
        m_declaration = nullptr;
        return kOk;
    }
    Result CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) override {
        *out = new RecDeclaration(elements);
        return kOk;
    }
    Result SetVertexDeclaration(VertexDeclaration* declaration) override {
        m_declaration = static_cast<RecDeclaration*>(declaration);
        m_fvf = 0;
        Log("SetVertexDeclaration");
        return kOk;
    }
    // There is a single stream here; each call replaces it whatever stream number is given.
    Result SetStreamSource(uint32_t, VertexBuffer* buffer, uint32_t offset, uint32_t stride) override {
        m_stream = buffer;
        m_offset = offset;
        m_stride = stride;
        return kOk;
    }
    // Takes a snapshot of the bound state, so later changes to the buffer or bindings leave the
    // recorded draw as it was.
    Result DrawPrimitive(int type, uint32_t start, uint32_t count) override {
        RecordedDraw d;
        d.type = type;
        d.startVertex = start;
        d.primitiveCount = count;
        d.fvf = m_fvf;
        d.streamOffset = m_offset;
        d.stride = m_stride;
        d.texture0 = m_texture0;
        d.buffer = m_stream;
        d.shader = g_log.shader;
        // Brings the declarations back in step if the log's draws were cleared from outside: with
        // 5 old declarations and no draws, all 5 go and the new one gets index 0, like its draw.
        g_declarations.resize(g_log.draws.size());
        g_declarations.push_back(m_declaration ? m_declaration->elements : std::vector<VertexElement>{});
        if (m_stream && m_stride) {
            const std::vector<uint8_t>& bytes = static_cast<RecVertexBuffer*>(m_stream)->Bytes();
            // With offset 32, start 2 and stride 16 the range begins at byte 64; one triangle of a
            // list adds 48 and ends it at 112.
            size_t from = m_offset + size_t(start) * m_stride;
            // A range running past the buffer is cut at its end, so a 100-byte buffer yields 36
            // bytes of that triangle. If it starts at or beyond the end, the draw keeps no
            // vertices.
            size_t to = std::min(bytes.size(), from + size_t(VerticesOf(type, count)) * m_stride);
            if (from < to) d.vertices.assign(bytes.begin() + long(from), bytes.begin() + long(to));
        }
        g_log.draws.push_back(d);
        Log("DrawPrimitive %d %u", type, count);
        return kOk;
    }
    Result CreateShader(const ShaderProgramSource& source, Shader** out, std::string* log,
                        ShaderStage* failedStage) override {
        log->clear();
        *failedStage = kPixelStage;
        // The source is stored, not compiled, so creation succeeds for any source. The size after
        // this push is the shader's number, which makes the first one 1.
        g_log.shaders.push_back(source);
        *out = new RecShader(static_cast<int>(g_log.shaders.size()));
        Log("CreateShader %zu", g_log.shaders.size());
        return kOk;
    }
    Result SetShader(Shader* shader) override {
        // 0 stands for no shader. DrawPrimitive copies the number into each draw.
        g_log.shader = shader ? static_cast<RecShader*>(shader)->Number() : 0;
        Log("SetShader %d", g_log.shader);
        return kOk;
    }
    // The line is logged before the range is checked, so a refused call still appears in the list.
    Result SetShaderConstantF(ShaderStage stage, uint32_t first, const float* values, uint32_t count) override {
        Log("SetShaderConstantF %d %u %u", stage, first, count);
        return g_log.constants.SetFloats(stage, first, values, count) ? kOk : kErrInvalidCall;
    }
    Result SetShaderConstantI(ShaderStage stage, uint32_t first, const int32_t* values, uint32_t count) override {
        Log("SetShaderConstantI %d %u %u", stage, first, count);
        return g_log.constants.SetInts(stage, kRegisterInt, first, values, count) ? kOk : kErrInvalidCall;
    }
    Result SetShaderConstantB(ShaderStage stage, uint32_t first, const int32_t* values, uint32_t count) override {
        Log("SetShaderConstantB %d %u %u", stage, first, count);
        return g_log.constants.SetInts(stage, kRegisterBool, first, values, count) ? kOk : kErrInvalidCall;
    }
    Result GetDeviceCaps(Caps* caps) override {
        *caps = Caps{};
        caps->vertexShaderVersion = 0xFFFE0300;
        caps->pixelShaderVersion = 0xFFFF0300;
        // Taken from the log, so a caller can choose how many render targets the device claims to
        // have.
        caps->numSimultaneousRTs = g_log.renderTargets;
        return kOk;
    }
    // Nothing is ever rendered, so there are no pixels to give back.
    bool ReadBackBuffer(int, int, int, int, uint32_t*) override { return false; }
    // No count is kept: the first Release destroys the device, which gives back its surfaces.
    uint32_t Release() override {
        delete this;
        return 0;
    }

private:
    PresentParameters m_params;
    RecSurface* m_targets[4] = {};
    RecSurface* m_depth = nullptr;
    Viewport m_viewport;
    Texture* m_texture0 = nullptr;
    VertexBuffer* m_stream = nullptr;
    uint32_t m_fvf = 0, m_offset = 0, m_stride = 0;
    RecDeclaration* m_declaration = nullptr;
};

// Reads the adapter count from the log at each query, so a change there takes effect at once. Each
// adapter reports the same single 1024 by 768 mode, and the desktop and the backend's screen size
// agree with it; change them together.
class RecDirect3D : public Direct3D {
public:
    uint32_t GetAdapterCount() override { return static_cast<uint32_t>(g_log.adapterCount); }
    Result GetAdapterIdentifier(uint32_t adapter, AdapterIdentifier* out) override {
        if (adapter >= GetAdapterCount()) return kErrInvalidCall;
        *out = AdapterIdentifier{};
        // The number in both strings lets a caller tell the adapters apart.
        std::snprintf(out->description, sizeof out->description, "Recording adapter %u", adapter);
        std::snprintf(out->deviceName, sizeof out->deviceName, "recorder%u", adapter);
        return kOk;
    }
    Result GetDeviceCaps(uint32_t adapter, int, Caps* out) override {
        if (adapter >= GetAdapterCount()) return kErrInvalidCall;
        *out = Caps{};
        out->adapterOrdinal = adapter;
        out->numSimultaneousRTs = 4;
        return kOk;
    }
    Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) override {
        if (adapter >= GetAdapterCount()) return kErrInvalidCall;
        *out = DisplayMode{1024, 768, 60, kFmtX8R8G8B8};
        return kOk;
    }
    bool GetAdapterDesktop(uint32_t adapter, Desktop* out) override {
        if (adapter >= GetAdapterCount()) return false;
        *out = Desktop{0, 0, 1024, 768, 32, 60};
        return true;
    }
    uint32_t GetAdapterModeCount(uint32_t adapter) override { return adapter < GetAdapterCount() ? 1 : 0; }
    Result EnumAdapterMode(uint32_t adapter, uint32_t index, DisplayMode* out, int* bits) override {
        if (adapter >= GetAdapterCount() || index != 0) return kErrInvalidCall;
        *out = DisplayMode{1024, 768, 60, kFmtX8R8G8B8};
        *bits = 32;
        return kOk;
    }
    // Accepts up to 4 samples on any adapter and format: 4 passes, 8 does not.
    Result CheckDeviceMultiSampleType(uint32_t, int, uint32_t, bool, uint32_t samples) override {
        return samples <= 4 ? kOk : kErrNotAvailable;
    }
    Result CreateDevice(uint32_t adapter, int, void*, uint32_t, PresentParameters* p, Device** out) override {
        *out = nullptr;
        if (adapter >= GetAdapterCount()) return kErrInvalidCall;
        Log("CreateDevice %ux%u", p->backBufferWidth, p->backBufferHeight);
        *out = new RecDevice(*p);
        return kOk;
    }
};

} // namespace

// Gives the live log, not a copy, so callers can clear it or set its switches as well as read it.
RecorderLog& Recorder() { return g_log; }

// An empty list means the draw used a vertex format or does not exist. The reference holds until
// the next draw, which may move the stored lists.
const std::vector<VertexElement>& RecordedDeclaration(size_t draw) {
    static const std::vector<VertexElement> kNone;
    // Both sizes are checked because the draws can be cleared from outside while old declarations
    // remain until the next draw.
    return draw < g_log.draws.size() && draw < g_declarations.size() ? g_declarations[draw] : kNone;
}

Backend RecorderBackend() {
    Backend b;
    b.create = []() -> Direct3D* { return new RecDirect3D; };
    b.screenSize = [](int* w, int* h) {
        *w = 1024;
        *h = 768;
    };
    b.desktopBitsPerPixel = []() { return 32; };
    return b;
}

} // namespace gfx
