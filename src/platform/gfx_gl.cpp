// The OpenGL back end: one context on the game window, the back buffer in a framebuffer object that
// present copies to the window, and shader programs of ours playing the fixed-function pipeline (one
// compiled variant for each combination of its settings in use).
//
// Rows are kept top first, as Direct3D keeps them: the vertex shader turns y over, so row 0 of every
// target is the top of the picture, and viewports, clears and read-back use Direct3D's coordinates.
#include "platform/gfx_gl.h"

#include "platform/gfx.h"
#include "platform/gfx_declaration.h"

#include "platform/gfx_gl_program.h"
#include "platform/gfx_gl_shaders.h"
#include "platform/gfx_gl_texture.h"
#include "platform/gfx_quads.h"
#include "platform/live_objects.h"
#include "platform/window.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <SDL.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace gfx {

using namespace gl;

namespace {

// A variant of the pipeline: bit 0 textured, bits 1-3 the colour operation, bits 4-6 the alpha
// operation (0 keeps the diffuse value, 2 the texture's, 4 their product), bit 7 flat shading, bit 8
// the alpha test, bit 9 lighting, bit 10 fog, bit 11 an identity world matrix.
constexpr int kVariants = 4096;

uint32_t StageOp(uint32_t op) { return op == TOP_SELECTARG1 || op == TOP_MODULATE ? op : 0; }

// One compiled variant of the pipeline and what it was last sent.
struct Program {
    GLuint name = 0;
    GLint world = -1, view = -1, projection = -1, pixel = -1, alphaFunc = -1, alphaRef = -1;
    // Lighting and fog (3D only): sent at every draw that uses them.
    GLint hasDiffuse = -1, normalize = -1, ambient = -1, matDiffuse = -1, matAmbient = -1, matEmissive = -1,
          lightType = -1, lightDiffuse = -1, lightAmbient = -1, lightPosition = -1, lightDirection = -1,
          lightRange = -1, lightAttenuation = -1, fogSource = -1, fogColour = -1, fogStart = -1, fogEnd = -1;
    uint64_t matrices = 0; // the generation of the matrices it holds (0: none)
    float sentPixel[2] = {-1.0f, -1.0f};
    GLint alphaFuncSent = -1, alphaRefSent = -1;
};

GLenum CompareFunc(uint32_t v) {
    static const GLenum table[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return v >= 1 && v <= 8 ? table[v - 1] : GL_ALWAYS;
}

GLenum BlendFactor(uint32_t v) {
    switch (v) {
    case 1:
        return GL_ZERO;
    case 2:
        return GL_ONE;
    case 3:
        return GL_SRC_COLOR;
    case 4:
        return GL_ONE_MINUS_SRC_COLOR;
    case 5:
        return GL_SRC_ALPHA;
    case 6:
        return GL_ONE_MINUS_SRC_ALPHA;
    case 7:
        return GL_DST_ALPHA;
    case 8:
        return GL_ONE_MINUS_DST_ALPHA;
    case 9:
        return GL_DST_COLOR;
    case 10:
        return GL_ONE_MINUS_DST_COLOR;
    case 11:
        return GL_SRC_ALPHA_SATURATE;
    case 14:
        return GL_CONSTANT_COLOR;
    case 15:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
        return GL_ONE;
    }
}

GLenum StencilOp(uint32_t v) {
    switch (v) {
    case 2:
        return GL_ZERO;
    case 3:
        return GL_REPLACE;
    case 4:
        return GL_INCR;
    case 5:
        return GL_DECR;
    case 6:
        return GL_INVERT;
    case 7:
        return GL_INCR_WRAP;
    case 8:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

GLenum PrimitiveMode(int type) {
    switch (type) {
    case kPointList:
        return GL_POINTS;
    case kLineList:
        return GL_LINES;
    case kLineStrip:
        return GL_LINE_STRIP;
    case kTriangleStrip:
        return GL_TRIANGLE_STRIP;
    case kTriangleFan:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

GLsizei VertexCount(int type, uint32_t primitives) {
    switch (type) {
    case kPointList:
        return primitives;
    case kLineList:
        return primitives * 2;
    case kLineStrip:
        return primitives + 1;
    case kTriangleStrip:
    case kTriangleFan:
        return primitives + 2;
    case kQuadList:
        return primitives * 4;
    default:
        return primitives * 3;
    }
}

// The vertex layout last given to the one vertex array: buffer, format, stride and the offset of the
// first vertex. A deleted buffer matches no layout.
struct Layout {
    GLuint buffer = 0;
    uint32_t fvf = 0, stride = 0, base = 0;
    const VertexDeclaration* declaration = nullptr;
    uint64_t declarations = 0; // g_declarationsFreed when made: a new declaration may reuse an address
    bool operator==(const Layout&) const = default;
};
uint64_t g_declarationsFreed = 0;
Layout g_layout;
// The vertex array bound now (0 when unknown): the device's shared one, or a static buffer's own.
GLuint g_boundVao = 0;

// A vertex declaration: its elements, and the fixed-function format bits of what the stand-in
// pipeline reads from them (position, normal, colour and the first texture coordinate).
class GLVertexDeclaration : public VertexDeclaration {
public:
    explicit GLVertexDeclaration(const VertexElement* e) {
        for (int i = 0; i < 64 && e[i].stream != kDeclEndStream; i++) {
            if (e[i].stream != 0) continue;
            elements.push_back(e[i]);
            if (e[i].usageIndex != 0) continue;
            if (e[i].usage == kUsagePosition) fvf |= kFvfXyz;
            if (e[i].usage == kUsagePositionT) fvf |= kFvfXyzrhw;
            if (e[i].usage == kUsageNormal) fvf |= kFvfNormal;
            if (e[i].usage == kUsageColor) fvf |= kFvfDiffuse;
            if (e[i].usage == kUsageTexcoord) fvf |= kFvfTex1;
        }
    }
    ~GLVertexDeclaration() override {
        if (g_layout.declaration == this) g_layout = Layout{};
        g_declarationsFreed++;
    }
    std::vector<VertexElement> elements;
    uint32_t fvf = 0;
};

// Frames presented so far: a buffer last drawn from before the latest present is read by no draw
// still queued (the swap finishes them on software rasterisers, and the batcher leaves a buffer four
// frames before it reuses it).
uint64_t g_presented = 0;

// Vertex memory lives on our side; unlocking hands the written range to OpenGL. A discarding lock of
// a dynamic buffer drawn from in this frame orphans it, so that the driver never waits for draws still
// reading it; one not drawn from since the last present is written in place, since orphaning costs a
// fresh allocation (zeroed, page by page, on Mesa's software rasteriser) each time.
class GLVertexBuffer : public VertexBuffer {
public:
    GLVertexBuffer(uint32_t length, bool dynamic)
        : m_bytes(length), m_usage(dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW) {
        glGenBuffers(1, &m_name);
        live_objects::GL(1);
        glBindBuffer(GL_ARRAY_BUFFER, m_name);
        glBufferData(GL_ARRAY_BUFFER, length, nullptr, m_usage);
    }
    ~GLVertexBuffer() override {
        if (g_layout.buffer == m_name) g_layout = Layout{};
        if (m_vao) {
            if (g_boundVao == m_vao) g_boundVao = 0;
            glDeleteVertexArrays(1, &m_vao);
            live_objects::GL(-1);
        }
        glDeleteBuffers(1, &m_name);
        live_objects::GL(-1);
    }
    Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override {
        if (offset > m_bytes.size()) return kErrInvalidCall;
        m_orphan = (flags & kLockDiscard) && m_usage == GL_STREAM_DRAW && m_drawnIn == g_presented;
        if (size == 0 || offset + size > m_bytes.size())
            size = static_cast<uint32_t>(m_bytes.size()) - offset;
        m_lockOffset = offset;
        m_lockSize = size;
        *data = m_bytes.data() + offset;
        return kOk;
    }
    Result Unlock() override { return UnlockWritten(m_lockSize); }
    Result UnlockWritten(uint32_t bytes) override {
        bytes = std::min(bytes, m_lockSize);
        if (bytes) {
            glBindBuffer(GL_ARRAY_BUFFER, m_name);
            if (m_orphan) glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_bytes.size()), nullptr, m_usage);
            glBufferSubData(GL_ARRAY_BUFFER, m_lockOffset, bytes, m_bytes.data() + m_lockOffset);
        }
        m_lockSize = 0;
        m_white = WhiteRun{};
        return kOk;
    }
    uint32_t Length() const override { return static_cast<uint32_t>(m_bytes.size()); }
    GLuint Name() const { return m_name; }
    // A buffer written once and drawn many times keeps its own vertex array, so that drawing it again
    // does not specify its attributes again: made on the first draw; false for dynamic buffers.
    bool OwnVertexArray(GLuint* vao, Layout** layout) {
        if (m_usage != GL_STATIC_DRAW) return false;
        if (!m_vao) live_objects::GL(1);
        if (!m_vao) glGenVertexArrays(1, &m_vao);
        *vao = m_vao;
        *layout = &m_vaoLayout;
        return true;
    }
    // AllHold, remembered for the last range asked until the buffer is written again.
    bool AllHoldCached(uint64_t start, uint32_t stride, uint32_t count, uint32_t offset, uint32_t value) {
        WhiteRun key{true, start, stride, count, offset, value, false};
        if (m_white.known && m_white.Same(key)) return m_white.result;
        key.result = AllHold(start, stride, count, offset, value);
        m_white = key;
        return key.result;
    }
    // Whether every vertex of count from byte offset start (stride apart) has the 32-bit value at
    // offset within it equal to value; false for a range outside the buffer.
    bool AllHold(uint64_t start, uint32_t stride, uint32_t count, uint32_t offset, uint32_t value) const {
        if (stride < offset + 4 || start > m_bytes.size() || count > (m_bytes.size() - start) / stride)
            return false;
        const uint8_t* v = m_bytes.data() + start + offset;
        for (uint32_t i = 0; i < count; i++, v += stride) {
            uint32_t held;
            std::memcpy(&held, v, 4);
            if (held != value) return false;
        }
        return true;
    }
    void Drawn() { m_drawnIn = g_presented; }

private:
    std::vector<uint8_t> m_bytes;
    GLenum m_usage;
    GLuint m_name = 0;
    uint32_t m_lockOffset = 0, m_lockSize = 0;
    bool m_orphan = false;
    uint64_t m_drawnIn = ~uint64_t(0);
    GLuint m_vao = 0;
    Layout m_vaoLayout;
    struct WhiteRun {
        bool known = false;
        uint64_t start = 0;
        uint32_t stride = 0, count = 0, offset = 0, value = 0;
        bool result = false;
        bool Same(const WhiteRun& o) const {
            return start == o.start && stride == o.stride && count == o.count && offset == o.offset && value == o.value;
        }
    } m_white;
};

int g_sampleLimit = -1;

// A picture drawn as a quad: the way into a multisampled target, which no blit can write.
constexpr const char* kQuadVertexShader = R"(#version 330 core
uniform vec4 u_from; // texture coordinates, left top right bottom
uniform vec4 u_to;   // clip coordinates, the same corners
out vec2 v_uv;
void main() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    v_uv = mix(u_from.xy, u_from.zw, c);
    gl_Position = vec4(mix(u_to.xy, u_to.zw, c), 0.0, 1.0);
}
)";
constexpr const char* kQuadFragmentShader = R"(#version 330 core
uniform sampler2D u_texture;
in vec2 v_uv;
out vec4 o_colour;
void main() { o_colour = texture(u_texture, v_uv); }
)";

// The device that owes the owed texture's picture to its back buffer.
class GLDevice;
GLDevice* g_owingDevice = nullptr;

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

class GLDevice : public Device, public DeclarationDevice {
public:
    GLDevice(SDL_Window* window, SDL_GLContext context)
        : m_window(window), m_windowId(SDL_GetWindowID(window)), m_context(context),
          m_current(std::make_shared<std::function<bool()>>([this] { return MakeCurrent(); })) {
        g_owingDevice = this;
    }

    bool Init(const PresentParameters& p) {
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

    ~GLDevice() override {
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

    Result TestCooperativeLevel() override { return kOk; }

    Result Reset(PresentParameters* p) override {
        MakeCurrent();
        ForgetOwed();
        DeleteBackBuffer();
        SetDefaults();
        return MakeBackBuffer(*p) ? kOk : kErrInvalidCall;
    }

    Result BeginScene() override {
        MakeCurrent();
        return kOk;
    }
    Result EndScene() override { return kOk; }

    // The one pass of the present: the back buffer's picture copied over the whole window (rows
    // turned over, since ours are top first and the window's bottom first), so nothing needs clearing
    // first. What the back buffer owes comes from where it is: the owed texture, or a clear of the
    // window. Blits obey the scissor test only, which is never left on.
    Result Present() override {
        if (!MakeCurrent()) return kErrDeviceLost;
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(m_window, &w, &h);
        GLuint picture = m_owedCopy || m_owedClear ? 0 : ReadableBack();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        GLenum filter = w == m_width && h == m_height ? GL_NEAREST : GL_LINEAR;
        if (m_owedCopy) {
            BlitFrom(m_owedCopy, 0, h, w, 0, filter);
        } else if (m_owedClear) {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClearColor(m_owedColour[0], m_owedColour[1], m_owedColour[2], m_owedColour[3]);
            glClear(GL_COLOR_BUFFER_BIT);
            ApplyColourMask();
        } else {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, picture);
            glBlitFramebuffer(0, 0, m_width, m_height, 0, h, w, 0, GL_COLOR_BUFFER_BIT, filter);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        SDL_GL_SwapWindow(m_window);
        g_presented++;
        return kOk;
    }

    Result Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) override {
        MakeCurrent();
        GLbitfield bits = 0;
        if ((flags & kClearTarget) && m_owedCopy && ClearsWholeTarget(m_owedCopy)) TakeOwedPicture();
        if ((flags & kClearTarget) && ClearsWholeTarget(m_backColour)) {
            // Owed until something needs the pixels: a copy over all of them makes it unneeded.
            ForgetOwed();
            m_owedClear = true;
            ColourOf(colour, m_owedColour);
            flags &= ~kClearTarget;
        } else if ((flags & kClearTarget) && (m_owedCopy || m_owedClear)) {
            PayOwedBeforeDrawing();
        }
        if (m_depthAttached) {
            if (flags & kClearZBuffer) SkipOrNote(m_depthTarget->depthHeld, flags, kClearZBuffer, DepthBits(z));
            if ((flags & kClearStencil) && m_hasStencil)
                SkipOrNote(m_depthTarget->stencilHeld, flags, kClearStencil, stencil & 0xFF);
        }
        if (flags & kClearTarget) {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClearColor(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                         (colour & 0xFF) / 255.0f, (colour >> 24) / 255.0f);
            bits |= GL_COLOR_BUFFER_BIT;
        }
        if (flags & kClearZBuffer) {
            glDepthMask(GL_TRUE);
            glClearDepth(z);
            bits |= GL_DEPTH_BUFFER_BIT;
        }
        if ((flags & kClearStencil) && m_hasStencil) {
            glStencilMask(0xFF);
            glClearStencil(static_cast<GLint>(stencil));
            bits |= GL_STENCIL_BUFFER_BIT;
        }
        // Direct3D 9 clears the viewport, not the whole target.
        glEnable(GL_SCISSOR_TEST);
        glScissor(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
        if (bits) glClear(bits);
        glDisable(GL_SCISSOR_TEST);
        ApplyColourMask();
        glDepthMask(m_rs[RS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        glStencilMask(m_rs[RS_STENCILWRITEMASK]);
        return kOk;
    }

    Result SetRenderState(uint32_t state, uint32_t value) override {
        if (state >= kRenderStateCount) return kErrInvalidCall;
        MakeCurrent();
        m_rs[state] = value;
        switch (state) {
        case RS_ZENABLE:
            Enable(GL_DEPTH_TEST, value != 0);
            break;
        case RS_ZWRITEENABLE:
            glDepthMask(value ? GL_TRUE : GL_FALSE);
            break;
        case RS_ZFUNC:
            glDepthFunc(CompareFunc(value));
            break;
        case RS_FILLMODE:
            ApplyFillMode();
            break;
        case RS_ALPHABLENDENABLE:
            Enable(GL_BLEND, value != 0);
            break;
        case RS_SRCBLEND:
        case RS_DESTBLEND:
            ApplyBlend();
            break;
        case RS_BLENDOP: {
            static const GLenum ops[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                         GL_MAX};
            glBlendEquation(value >= 1 && value <= 5 ? ops[value - 1] : GL_FUNC_ADD);
            break;
        }
        case RS_CULLMODE:
            ApplyCull();
            break;
        case RS_COLORWRITEENABLE:
            ApplyColourMask();
            break;
        case RS_STENCILENABLE:
            Enable(GL_STENCIL_TEST, value != 0);
            break;
        case RS_STENCILFUNC:
        case RS_STENCILREF:
        case RS_STENCILMASK:
            glStencilFunc(CompareFunc(m_rs[RS_STENCILFUNC]), m_rs[RS_STENCILREF], m_rs[RS_STENCILMASK]);
            break;
        case RS_STENCILFAIL:
        case RS_STENCILZFAIL:
        case RS_STENCILPASS:
            glStencilOp(StencilOp(m_rs[RS_STENCILFAIL]), StencilOp(m_rs[RS_STENCILZFAIL]),
                        StencilOp(m_rs[RS_STENCILPASS]));
            break;
        case RS_STENCILWRITEMASK:
            glStencilMask(value);
            break;
        default:
            break; // kept for the shader or not used by this pipeline yet
        }
        return kOk;
    }

    Result SetSamplerState(uint32_t stage, uint32_t type, uint32_t value) override {
        if (stage >= kMaxStages || type >= kSamplerStateCount) return kErrInvalidCall;
        MakeCurrent();
        m_sampler[stage][type] = value;
        ApplySampler(stage);
        return kOk;
    }

    Result SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override {
        if (stage >= kMaxStages || type >= 33) return kErrInvalidCall;
        m_stage[stage][type] = value;
        return kOk;
    }

    Result SetTexture(uint32_t stage, Texture* texture) override {
        if (stage >= kMaxStages) return kErrInvalidCall;
        MakeCurrent();
        m_textures[stage] = static_cast<GLTexture*>(texture);
        GLuint name = texture ? m_textures[stage]->Name() : 0;
        if (g_boundTextures[stage] == name) return kOk;
        g_boundTextures[stage] = name;
        if (stage) glActiveTexture(GL_TEXTURE0 + stage);
        glBindTexture(GL_TEXTURE_2D, name);
        if (stage) glActiveTexture(GL_TEXTURE0);
        return kOk;
    }

    Result SetViewport(const Viewport& v) override {
        MakeCurrent();
        m_viewport = v;
        glViewport(v.x, v.y, v.width, v.height);
        glDepthRange(v.minZ, v.maxZ);
        return kOk;
    }
    Result GetViewport(Viewport* v) override {
        *v = m_viewport;
        return kOk;
    }

    Result SetTransform(uint32_t type, const Matrix& m) override {
        m_matrixGeneration++;
        if (type == kTransformWorld) {
            m_world = m;
            m_worldIdentity = std::memcmp(&m, &kIdentity, sizeof m) == 0;
        } else if (type == kTransformView)
            m_view = m;
        else if (type == kTransformProjection)
            m_projection = m;
        else
            return kErrInvalidCall;
        return kOk;
    }

    Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t, uint32_t, VertexBuffer** out) override {
        MakeCurrent();
        *out = length ? new GLVertexBuffer(length, (usage & kUsageDynamic) != 0) : nullptr;
        return *out ? kOk : kErrInvalidCall;
    }

    Result CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) override {
        *out = elements ? new GLVertexDeclaration(elements) : nullptr;
        return *out ? kOk : kErrInvalidCall;
    }

    Result SetVertexDeclaration(VertexDeclaration* declaration) override {
        m_declaration = static_cast<GLVertexDeclaration*>(declaration);
        if (m_declaration) m_fvf = m_declaration->fvf;
        return kOk;
    }

    Result CreateTexture(uint32_t w, uint32_t h, uint32_t, uint32_t, uint32_t, Texture** out) override {
        *out = nullptr;
        if (w == 0 || h == 0 || w > 8192 || h > 8192) return kErrInvalidCall;
        MakeCurrent();
        *out = new GLTexture(w, h);
        return kOk;
    }

    Result SetFVF(uint32_t fvf) override {
        m_fvf = fvf;
        m_declaration = nullptr;
        return kOk;
    }

    Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) override {
        if (stream != 0) return kErrInvalidCall;
        m_stream = static_cast<GLVertexBuffer*>(buffer);
        m_streamOffset = offset;
        m_streamStride = stride;
        return kOk;
    }

    Result DrawPrimitive(int type, uint32_t start, uint32_t count) override {
        if (!m_stream || count == 0) return kErrInvalidCall;
        MakeCurrent();
        // A stream offset of whole vertices becomes the first vertex, so that batches further on in
        // one buffer keep the layout already set.
        uint32_t base = m_streamOffset, first = start;
        if (m_streamStride && m_streamOffset % m_streamStride == 0) {
            first += m_streamOffset / m_streamStride;
            base = 0;
        }
        if (m_owedCopy || m_owedClear) PayOwedBeforeDrawing();
        Layout layout{m_stream->Name(), m_fvf, m_streamStride, base, m_declaration, g_declarationsFreed};
        GLuint ownVao = 0;
        Layout* ownLayout = nullptr;
        if (m_stream->OwnVertexArray(&ownVao, &ownLayout)) {
            BindVertexArray(ownVao);
            if (!(layout == *ownLayout)) {
                *ownLayout = layout;
                ApplyLayout(layout);
            }
        } else {
            BindVertexArray(m_vao);
            if (!(layout == g_layout)) {
                g_layout = layout;
                ApplyLayout(layout);
            }
        }
        if (m_shader) {
            float px = m_viewport.width ? 2.0f / m_viewport.width : 0.0f;
            float py = m_viewport.height ? 2.0f / m_viewport.height : 0.0f;
            GLProgram::FixedState state{px, py, m_rs[RS_ALPHATESTENABLE] ? 1 : 0, static_cast<int>(m_rs[RS_ALPHAFUNC]),
                                        static_cast<int>(m_rs[RS_ALPHAREF] & 0xFF)};
            if (FogSource()) {
                // Shaders give no eye position: depth as table fog takes it, w under a perspective.
                state.fogSource = m_projection.m[11] != 0.0f ? 1 : 2;
                state.fogStart = FloatOf(m_rs[RS_FOGSTART]);
                state.fogEnd = FloatOf(m_rs[RS_FOGEND]);
                ColourOf(m_rs[RS_FOGCOLOR], state.fogColour);
            }
            m_shader->Use(m_constants, state);
            m_variant = -1; // the fixed-function variant is no longer the current program
        } else {
            ApplyUniforms(base, first, VertexCount(type, count));
        }
        if (type == kQuadList)
            DrawQuads(first, count);
        else
            glDrawArrays(PrimitiveMode(type), static_cast<GLint>(first), VertexCount(type, count));
        m_stream->Drawn();
        if (m_depthAttached) {
            if (m_rs[RS_ZENABLE] && m_rs[RS_ZWRITEENABLE]) m_depthTarget->depthHeld.known = false;
            if (m_hasStencil && m_rs[RS_STENCILENABLE] && (m_rs[RS_STENCILWRITEMASK] & 0xFF))
                m_depthTarget->stencilHeld.known = false;
        }
        return kOk;
    }

    Result CreateShader(const ShaderProgramSource& source, Shader** out, std::string* log,
                        ShaderStage* failedStage) override {
        *out = GLProgram::Create(source, m_current, log, failedStage);
        return *out ? kOk : kErrInvalidCall;
    }
    Result SetShader(Shader* shader) override {
        m_shader = static_cast<GLProgram*>(shader);
        return kOk;
    }
    Result SetShaderConstantF(ShaderStage stage, uint32_t first, const float* values, uint32_t count) override {
        return m_constants.SetFloats(stage, first, values, count) ? kOk : kErrInvalidCall;
    }
    Result SetShaderConstantI(ShaderStage stage, uint32_t first, const int32_t* values, uint32_t count) override {
        return m_constants.SetInts(stage, kRegisterInt, first, values, count) ? kOk : kErrInvalidCall;
    }
    Result SetShaderConstantB(ShaderStage stage, uint32_t first, const int32_t* values, uint32_t count) override {
        return m_constants.SetInts(stage, kRegisterBool, first, values, count) ? kOk : kErrInvalidCall;
    }

    Result GetDeviceCaps(Caps* caps) override {
        *caps = Caps{};
        caps->vertexShaderVersion = 0xFFFE0300;
        caps->pixelShaderVersion = 0xFFFF0300;
        GLint buffers = 1;
        MakeCurrent();
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &buffers);
        caps->numSimultaneousRTs = static_cast<uint32_t>(std::max(1, buffers));
        return kOk;
    }

    Result SetLight(uint32_t index, const Light& light) override {
        if (index >= kMaxLights) return kErrInvalidCall;
        m_lights[index] = light;
        return kOk;
    }
    Result LightEnable(uint32_t index, bool on) override {
        if (index >= kMaxLights) return kErrInvalidCall;
        m_lightOn[index] = on;
        return kOk;
    }
    Result SetMaterial(const Material& material) override {
        m_material = material;
        return kOk;
    }

    bool ReadBackBuffer(int x, int y, int w, int h, uint32_t* out) override {
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > m_width || y + h > m_height) return false;
        if (!MakeCurrent()) return false;
        PayOwed();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ReadableBack());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
        return glGetError() == GL_NO_ERROR;
    }

    Result CreateRenderTarget(uint32_t w, uint32_t h, uint32_t, uint32_t samples, Surface** out) override {
        *out = nullptr;
        if (w == 0 || h == 0 || w > 8192 || h > 8192 || !MakeCurrent()) return kErrInvalidCall;
        samples = SamplesOf(samples);
        if (samples > uint32_t(OpenGLMaxSamples())) return kErrNotAvailable;
        *out = NewRenderbuffer(GL_RGBA8, w, h, false, false, samples);
        return kOk;
    }
    Result CreateDepthStencilSurface(uint32_t w, uint32_t h, uint32_t format, uint32_t samples,
                                     Surface** out) override {
        *out = nullptr;
        if (w == 0 || h == 0 || w > 8192 || h > 8192 || !MakeCurrent()) return kErrInvalidCall;
        samples = SamplesOf(samples);
        if (samples > uint32_t(OpenGLMaxSamples())) return kErrNotAvailable;
        bool stencil = format == kFmtD24S8;
        *out = NewRenderbuffer(stencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT16, w, h, true, stencil,
                               samples);
        return kOk;
    }
    Result GetRenderTarget(uint32_t slot, Surface** out) override {
        *out = nullptr;
        if (slot >= kMaxTargets) return kErrInvalidCall;
        if (!m_targets[slot]) return kErrNotAvailable;
        m_targets[slot]->AddRef();
        *out = m_targets[slot];
        return kOk;
    }
    Result SetRenderTarget(uint32_t slot, Surface* surface) override {
        if (slot >= kMaxTargets || (slot == 0 && !surface)) return kErrInvalidCall;
        if (!MakeCurrent()) return kErrDeviceLost;
        KeepShadowOf(surface);
        Hold(&m_targets[slot], static_cast<GLSurface*>(surface));
        BindTargets();
        if (slot == 0) {
            Viewport v;
            v.width = surface->Width();
            v.height = surface->Height();
            SetViewport(v);
        }
        return kOk;
    }
    Result GetDepthStencilSurface(Surface** out) override {
        *out = m_depthTarget;
        if (!m_depthTarget) return kErrNotAvailable;
        m_depthTarget->AddRef();
        return kOk;
    }
    Result SetDepthStencilSurface(Surface* surface) override {
        if (!MakeCurrent()) return kErrDeviceLost;
        KeepShadowOf(surface);
        Hold(&m_depthTarget, static_cast<GLSurface*>(surface));
        BindTargets();
        return kOk;
    }
    Result StretchRect(Surface* from, Surface* to, bool linear) override {
        return StretchRectPart(from, nullptr, to, nullptr, linear);
    }
    Result StretchRectPart(Surface* from, const Rect* fromRect, Surface* to, const Rect* toRect,
                           bool linear) override {
        if (!from || !to || !MakeCurrent()) return kErrInvalidCall;
        auto* src = static_cast<GLSurface*>(from);
        auto* dst = static_cast<GLSurface*>(to);
        if (src->Depth() || dst->Depth()) return kErrInvalidCall;
        Rect s = fromRect ? *fromRect : Rect{0, 0, int32_t(src->Width()), int32_t(src->Height())};
        Rect d = toRect ? *toRect : Rect{0, 0, int32_t(dst->Width()), int32_t(dst->Height())};
        if (!Inside(s, src) || !Inside(d, dst)) return kErrInvalidCall;
        KeepShadowOf(dst);
        // A texture copied unchanged over the whole back buffer (the application surface, each frame)
        // is owed: the present copies it to the window, and the back buffer gets it only if asked.
        if (dst == m_backColour && src != dst && src->TextureName() && Whole(s, src) && Whole(d, dst) &&
            src->Width() == dst->Width() && src->Height() == dst->Height()) {
            ForgetOwed();
            Hold(&m_owedCopy, src);
            g_owedTexture = src->TextureName();
            return kOk;
        }
        if (src == m_backColour || dst == m_backColour || dst == m_owedCopy) PayOwed();
        if (dst->Samples()) return DrawInto(src, s, dst, d, linear);
        BindReadable(src);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_blitFbo[1]);
        dst->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom,
                          GL_COLOR_BUFFER_BIT, linear ? GL_LINEAR : GL_NEAREST);
        LetGo();
        ApplyColourMask();
        return kOk;
    }
    bool ReadSurface(Surface* surface, int x, int y, int w, int h, uint32_t* out) override {
        auto* src = static_cast<GLSurface*>(surface);
        if (!src || src->Depth() || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > int(src->Width()) ||
            y + h > int(src->Height()) || !MakeCurrent())
            return false;
        if (src == m_backColour) PayOwed();
        BindReadable(src);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
        LetGo();
        return glGetError() == GL_NO_ERROR;
    }

    uint32_t Release() override {
        delete this;
        return 0;
    }

    // Gives the back buffer what it is owed: the clear, or the copy of the owed texture.
    void PayOwed() {
        if (m_owedClear) {
            m_owedClear = false;
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_readFbo);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClearColor(m_owedColour[0], m_owedColour[1], m_owedColour[2], m_owedColour[3]);
            glClear(GL_COLOR_BUFFER_BIT);
            ApplyColourMask();
            glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        }
        if (m_owedCopy) {
            GLSurface* owed = m_owedCopy;
            owed->AddRef();
            ForgetOwed();
            if (m_samples) {
                Rect whole{0, 0, m_width, m_height};
                DrawInto(owed, whole, m_backColour, whole, false);
            } else {
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_readFbo);
                BlitFrom(owed, 0, 0, m_width, m_height, GL_NEAREST);
                glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
            }
            owed->Release();
        }
    }

private:
    // What the device draws or copies into a texture is not in its shadow, so the shadow is made first.
    static void KeepShadowOf(Surface* surface) {
        if (GLTexture* owner = surface ? static_cast<GLSurface*>(surface)->Owner() : nullptr) owner->KeepShadow();
    }

    // Drawing into the back buffer needs its pixels; drawing into the owed texture changes what is owed.
    void PayOwedBeforeDrawing() {
        for (GLSurface* t : m_targets)
            if (t && (t == m_backColour || t == m_owedCopy)) return PayOwed();
    }

    void ForgetOwed() {
        Hold<GLSurface>(&m_owedCopy, nullptr);
        g_owedTexture = 0;
        m_owedClear = false;
    }

    // The owed texture is about to be cleared whole, so its picture is not needed there any more: the
    // back buffer takes that texture as its own and gives the owed one its old texture, which the clear
    // fills. Both are colour textures of the back buffer's size, so nothing else tells them apart, and
    // the frame's copy of the application surface costs nothing.
    void TakeOwedPicture() {
        GLTexture* owner = m_owedCopy->Owner();
        if (!owner || m_samples) return PayOwed();
        owner->KeepShadow();
        GLuint picture = m_owedCopy->TextureName(), spare = m_backColour->TextureName();
        owner->Rename(spare);
        m_backColour->Rename(picture);
        ForgetOwed();
        glBindFramebuffer(GL_FRAMEBUFFER, m_readFbo);
        m_backColour->Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        BindTargets();
        // Units keep what they held: the owed texture, now under the other name.
        for (uint32_t s = 0; s < kMaxStages; s++) {
            if (g_boundTextures[s] != picture && g_boundTextures[s] != spare) continue;
            GLuint now = g_boundTextures[s] == picture ? spare : picture;
            g_boundTextures[s] = now;
            if (s) glActiveTexture(GL_TEXTURE0 + s);
            glBindTexture(GL_TEXTURE_2D, now);
            if (s) glActiveTexture(GL_TEXTURE0);
        }
    }

    static uint32_t DepthBits(float z) {
        z = std::clamp(z, 0.0f, 1.0f);
        uint32_t bits;
        std::memcpy(&bits, &z, sizeof bits);
        return bits;
    }

    // A depth or stencil clear (bit) to a value the whole buffer already holds is dropped from flags;
    // otherwise the buffer holds that value everywhere afterwards only if the clear covers all of it.
    void SkipOrNote(GLSurface::Uniform& held, uint32_t& flags, uint32_t bit, uint32_t value) const {
        if (held.known && held.value == value) {
            flags &= ~bit;
            return;
        }
        // The drawing area is the smallest of the attachments.
        uint32_t w = m_depthTarget->Width(), h = m_depthTarget->Height();
        bool whole = m_viewport.x == 0 && m_viewport.y == 0 && m_viewport.width >= w && m_viewport.height >= h;
        for (const GLSurface* t : m_targets)
            if (t && (t->Width() < w || t->Height() < h)) whole = false;
        held.known = whole;
        held.value = value;
    }

    // A colour clear of nothing but the whole of the target, which can wait.
    bool ClearsWholeTarget(const GLSurface* target) const {
        if (m_targets[0] != target || m_viewport.x != 0 || m_viewport.y != 0 ||
            m_viewport.width != target->Width() || m_viewport.height != target->Height())
            return false;
        for (uint32_t i = 1; i < kMaxTargets; i++)
            if (m_targets[i]) return false;
        return true;
    }

    static bool Whole(const Rect& r, const GLSurface* s) {
        return r.left == 0 && r.top == 0 && r.right == int32_t(s->Width()) && r.bottom == int32_t(s->Height());
    }

    // Samples per pixel as asked: Direct3D's type 1 (non-maskable) and 0 both mean one sample.
    static uint32_t SamplesOf(uint32_t type) { return type >= 2 ? type : 0; }

    // Let go of the blit framebuffers' surfaces, so that none stays attached to a framebuffer of ours.
    void LetGo() {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_blitFbo[0]);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_blitFbo[1]);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    }

    // A one-sample texture of at least w x h whose framebuffer takes resolved or copied pictures.
    void Scratch(uint32_t w, uint32_t h) {
        if (m_scratch && m_scratchWidth >= w && m_scratchHeight >= h) return;
        w = std::max(w, m_scratchWidth);
        h = std::max(h, m_scratchHeight);
        if (m_scratch) DeleteTexture(m_scratch);
        glGenTextures(1, &m_scratch);
        glBindTexture(GL_TEXTURE_2D, m_scratch);
        g_boundTextures[0] = m_scratch;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // Sized as the renderbuffers are: a resolving blit needs the same format on both sides.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        if (!m_scratchFbo) glGenFramebuffers(1, &m_scratchFbo);
        glBindFramebuffer(GL_FRAMEBUFFER, m_scratchFbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_scratch, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        m_scratchWidth = w;
        m_scratchHeight = h;
    }

    // Binds for reading a one-sample picture of src: src itself, or a multisampled one resolved into
    // the scratch texture at (0, 0) (a resolve can neither move, scale nor turn the picture over).
    void BindReadable(GLSurface* src) {
        if (!m_blitFbo[0]) live_objects::GL(2);
        if (!m_blitFbo[0]) glGenFramebuffers(2, m_blitFbo);
        if (src->Samples()) Scratch(src->Width(), src->Height()); // binds framebuffers of its own
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_blitFbo[0]);
        src->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        if (!src->Samples()) return;
        int w = int(src->Width()), h = int(src->Height());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_scratchFbo);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        ApplyColourMask();
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_scratchFbo);
    }

    // The framebuffer holding the back buffer's picture with one sample per pixel.
    GLuint ReadableBack() {
        if (!m_samples) return m_readFbo;
        BindReadable(m_backColour);
        return m_scratchFbo;
    }

    // Copies the rectangle s of src onto d of a multisampled dst by drawing it as a quad, and leaves
    // every state the game set as it was.
    Result DrawInto(GLSurface* src, const Rect& s, GLSurface* dst, const Rect& d, bool linear) {
        if (!m_quadProgram) {
            std::string log;
            GLuint vs = GL_CompileStage(GL_VERTEX_SHADER, kQuadVertexShader, &log);
            GLuint fs = vs ? GL_CompileStage(GL_FRAGMENT_SHADER, kQuadFragmentShader, &log) : 0;
            m_quadProgram = vs && fs ? GL_LinkProgram(vs, fs, &log) : 0;
            if (!m_quadProgram) {
                if (vs && !fs) glDeleteShader(vs);
                std::fprintf(stderr, "copy shader: %s\n", log.c_str());
                return kErrInvalidCall;
            }
            glGenVertexArrays(1, &m_quadVao);
            glGenSamplers(2, m_quadSamplers);
            for (int i = 0; i < 2; i++) {
                GLint filter = i ? GL_LINEAR : GL_NEAREST;
                glSamplerParameteri(m_quadSamplers[i], GL_TEXTURE_MAG_FILTER, filter);
                glSamplerParameteri(m_quadSamplers[i], GL_TEXTURE_MIN_FILTER, filter);
                glSamplerParameteri(m_quadSamplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glSamplerParameteri(m_quadSamplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            }
        }
        // The picture as a texture: the source's own, or a copy in the scratch texture.
        GLuint texture = src->Samples() ? 0 : src->TextureName();
        float tw = float(src->Width()), th = float(src->Height());
        if (!texture) {
            Scratch(src->Width(), src->Height());
            BindReadable(src);
            if (src->Samples() == 0) {
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_scratchFbo);
                glDisable(GL_SCISSOR_TEST);
                glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                int w = int(src->Width()), h = int(src->Height());
                glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                ApplyColourMask();
            }
            texture = m_scratch;
            tw = float(m_scratchWidth);
            th = float(m_scratchHeight);
        }
        if (!m_blitFbo[0]) glGenFramebuffers(2, m_blitFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_blitFbo[1]);
        dst->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);

        GLint program = 0, vao = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        const GLenum switches[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST};
        GLboolean was[std::size(switches)];
        for (size_t i = 0; i < std::size(switches); i++) {
            was[i] = glIsEnabled(switches[i]);
            glDisable(switches[i]);
        }
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glViewport(0, 0, GLsizei(dst->Width()), GLsizei(dst->Height()));
        glUseProgram(m_quadProgram);
        glUniform1i(glGetUniformLocation(m_quadProgram, "u_texture"), 0);
        glUniform4f(glGetUniformLocation(m_quadProgram, "u_from"), float(s.left) / tw, float(s.top) / th,
                    float(s.right) / tw, float(s.bottom) / th);
        // Rows are top first on both sides, so the picture is not turned over.
        float dw = float(dst->Width()), dh = float(dst->Height());
        glUniform4f(glGetUniformLocation(m_quadProgram, "u_to"), 2.0f * float(d.left) / dw - 1.0f,
                    2.0f * float(d.top) / dh - 1.0f, 2.0f * float(d.right) / dw - 1.0f,
                    2.0f * float(d.bottom) / dh - 1.0f);
        glBindVertexArray(m_quadVao);
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindSampler(0, m_quadSamplers[linear ? 1 : 0]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        glBindSampler(0, m_samplers[0]);
        glBindTexture(GL_TEXTURE_2D, g_boundTextures[0]);
        glBindVertexArray(static_cast<GLuint>(vao));
        glUseProgram(static_cast<GLuint>(program));
        for (size_t i = 0; i < std::size(switches); i++) Enable(switches[i], was[i]);
        ApplyColourMask();
        ApplyFillMode();
        glViewport(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
        LetGo();
        return kOk;
    }

    // The whole of a colour surface onto the bound draw framebuffer at (x0, y0)-(x1, y1).
    void BlitFrom(GLSurface* src, int x0, int y0, int x1, int y1, GLenum filter) {
        if (!m_blitFbo[0]) live_objects::GL(2);
        if (!m_blitFbo[0]) glGenFramebuffers(2, m_blitFbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_blitFbo[0]);
        src->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBlitFramebuffer(0, 0, int(src->Width()), int(src->Height()), x0, y0, x1, y1, GL_COLOR_BUFFER_BIT,
                          filter);
        ApplyColourMask();
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    }

    // Quads from vertex first on, through the shared index list (bound to whichever vertex array is
    // current: the binding is part of it), in pieces the 16-bit indices reach.
    void DrawQuads(uint32_t first, uint32_t quads) {
        if (!m_quadIndices) {
            std::vector<uint16_t> list(size_t(kQuadListQuads) * 6);
            for (uint32_t q = 0; q < kQuadListQuads; q++) {
                const uint16_t v = static_cast<uint16_t>(4 * q);
                const uint16_t corners[6] = {v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 2), uint16_t(v + 3), v};
                std::copy(corners, corners + 6, list.begin() + ptrdiff_t(6 * q));
            }
            glGenBuffers(1, &m_quadIndices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list.size() * sizeof(uint16_t)), list.data(),
                         GL_STATIC_DRAW);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
        for (uint32_t done = 0; done < quads;) {
            const uint32_t n = std::min(quads - done, kQuadListQuads);
            glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(6 * n), GL_UNSIGNED_SHORT, nullptr,
                                     GLint(first + 4 * done));
            done += n;
        }
    }

    static void BindVertexArray(GLuint vao) {
        if (g_boundVao == vao) return;
        glBindVertexArray(vao);
        g_boundVao = vao;
    }

    void ApplyLayout(const Layout& l) {
        glBindBuffer(GL_ARRAY_BUFFER, l.buffer);
        uintptr_t offset = l.base;
        GLsizei stride = static_cast<GLsizei>(l.stride);
        auto attribute = [&](GLuint index, bool present, GLint size, GLenum kind, bool normalised) {
            if (!present) {
                glDisableVertexAttribArray(index);
                return;
            }
            glEnableVertexAttribArray(index);
            glVertexAttribPointer(index, size, kind, normalised ? GL_TRUE : GL_FALSE, stride,
                                  reinterpret_cast<const void*>(offset));
        };
        if (l.declaration) return ApplyDeclaration(l);
        for (GLuint at = 4; at < kVertexAttributeLocations; at++) glDisableVertexAttribArray(at);
        bool xyzw = (l.fvf & kFvfXyzw) == kFvfXyzw;
        attribute(0, true, xyzw ? 4 : 3, GL_FLOAT, false);
        offset += FvfStride(l.fvf & kFvfXyzw);
        attribute(1, l.fvf & kFvfNormal, 3, GL_FLOAT, false);
        if (l.fvf & kFvfNormal) offset += 12;
        attribute(2, l.fvf & kFvfDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, true);
        if (l.fvf & kFvfDiffuse) offset += 4;
        attribute(3, l.fvf & kFvfTex1, 2, GL_FLOAT, false);
        glVertexAttrib4f(2, 1, 1, 1, 1); // no diffuse colour reads as opaque white
        glVertexAttrib3f(1, 0, 0, 0);
        glVertexAttrib2f(3, 0, 0);
    }

    // Each element feeds the location of its semantic, the one shaders read; the first element of a
    // location wins. Locations nothing feeds read the fixed-function defaults.
    static void ApplyDeclaration(const Layout& l) {
        const auto* d = static_cast<const GLVertexDeclaration*>(l.declaration);
        bool fed[kVertexAttributeLocations] = {};
        for (const VertexElement& e : d->elements) {
            int location = VertexAttributeLocation(e.usage, e.usageIndex);
            if (location < 0 || fed[location]) continue;
            GLint size = 4;
            GLenum kind = GL_FLOAT;
            GLboolean normalised = GL_FALSE;
            if (e.type <= kDeclFloat4) {
                size = e.type + 1;
            } else if (e.type == kDeclColor) {
                size = GL_BGRA;
                kind = GL_UNSIGNED_BYTE;
                normalised = GL_TRUE;
            } else if (e.type == kDeclUbyte4) {
                kind = GL_UNSIGNED_BYTE;
            } else {
                continue;
            }
            fed[location] = true;
            auto at = static_cast<GLuint>(location);
            glEnableVertexAttribArray(at);
            glVertexAttribPointer(at, size, kind, normalised, static_cast<GLsizei>(l.stride),
                                  reinterpret_cast<const void*>(uintptr_t(l.base) + e.offset));
        }
        for (GLuint at = 0; at < kVertexAttributeLocations; at++)
            if (!fed[at]) glDisableVertexAttribArray(at);
        glVertexAttrib4f(2, 1, 1, 1, 1);
        glVertexAttrib3f(1, 0, 0, 0);
        glVertexAttrib2f(3, 0, 0);
    }

    // Whether every vertex the draw reads has an opaque white diffuse colour (none in the format reads
    // as opaque white).
    bool WhiteDiffuse(uint32_t base, uint32_t first, uint32_t count) const {
        if (!(m_fvf & kFvfDiffuse)) return true;
        if (m_declaration || !m_streamStride) return false;
        uint32_t offset =
            static_cast<uint32_t>(FvfStride(m_fvf & kFvfXyzw)) + ((m_fvf & kFvfNormal) ? 12 : 0);
        return m_stream->AllHoldCached(base + uint64_t(first) * m_streamStride, m_streamStride, count, offset,
                                       0xFFFFFFFFu);
    }

    // The variant for the current settings, and its uniforms whose values differ from the last ones it
    // was sent. Unlit, a diffuse of exactly 1 everywhere leaves a texture's value unchanged, so the
    // product with it becomes the texture's value alone: one interpolated colour less for every pixel.
    // The draw reads count vertices from first, base bytes into the stream.
    void ApplyUniforms(uint32_t base, uint32_t first, uint32_t count) {
        bool textured = m_textures[0] && (m_fvf & kFvfTex1) && m_stage[0][TSS_COLOROP] != TOP_DISABLE;
        bool alphaTest = m_rs[RS_ALPHATESTENABLE] != 0;
        bool lit = Lit();
        bool modulates = textured && !lit &&
                         (StageOp(m_stage[0][TSS_COLOROP]) == TOP_MODULATE ||
                          StageOp(m_stage[0][TSS_ALPHAOP]) == TOP_MODULATE);
        bool whiteDiffuse = modulates && WhiteDiffuse(base, first, count);
        auto op = [&](uint32_t stageOp) {
            uint32_t o = textured ? StageOp(stageOp) : 0;
            return int(o == TOP_MODULATE && whiteDiffuse ? TOP_SELECTARG1 : o);
        };
        int key = (textured ? 1 : 0) | op(m_stage[0][TSS_COLOROP]) << 1 | op(m_stage[0][TSS_ALPHAOP]) << 4 |
                  (m_rs[RS_SHADEMODE] == 1 ? 1 : 0) << 7 | (alphaTest ? 1 : 0) << 8;
        int fog = FogSource();
        key |= (lit ? 1 : 0) << 9 | (fog ? 1 : 0) << 10 | (m_worldIdentity ? 1 : 0) << 11;
        if (!UseVariant(key)) UseVariant(0);
        Program& p = m_programs[m_variant];
        if (lit && (m_variant & 1 << 9)) SendLighting(p);
        if (fog && (m_variant & 1 << 10)) SendFog(p, fog);
        if (p.matrices != m_matrixGeneration) {
            glUniformMatrix4fv(p.world, 1, GL_FALSE, m_world.m);
            glUniformMatrix4fv(p.view, 1, GL_FALSE, m_view.m);
            glUniformMatrix4fv(p.projection, 1, GL_FALSE, m_projection.m);
            p.matrices = m_matrixGeneration;
        }
        float px = m_viewport.width ? 2.0f / m_viewport.width : 0.0f;
        float py = m_viewport.height ? 2.0f / m_viewport.height : 0.0f;
        if (px != p.sentPixel[0] || py != p.sentPixel[1]) {
            glUniform2f(p.pixel, px, py);
            p.sentPixel[0] = px;
            p.sentPixel[1] = py;
        }
        if (alphaTest) {
            GLint func = static_cast<GLint>(m_rs[RS_ALPHAFUNC]),
                  ref = static_cast<GLint>(m_rs[RS_ALPHAREF] & 0xFF);
            if (func != p.alphaFuncSent) glUniform1i(p.alphaFunc, p.alphaFuncSent = func);
            if (ref != p.alphaRefSent) glUniform1i(p.alphaRef, p.alphaRefSent = ref);
        }
    }

    // Makes the variant current, compiling it the first time; false when it cannot be made.
    bool UseVariant(int key) {
        Program& p = m_programs[key];
        if (!p.name && !BuildVariant(key, p)) return false;
        if (m_variant != key) {
            glUseProgram(p.name);
            m_variant = key;
        }
        return true;
    }

    static bool BuildVariant(int key, Program& p) {
        char defines[256];
        std::snprintf(defines, sizeof defines,
                      "#version 330 core\n#define TEXTURED %d\n#define COLOUR_OP %d\n#define ALPHA_OP %d\n"
                      "#define FLAT %d\n#define ALPHA_TEST %d\n#define LIGHTING %d\n#define FOG %d\n"
                      "#define WORLD_IDENTITY %d\n",
                      key & 1, (key >> 1) & 7, (key >> 4) & 7, (key >> 7) & 1, (key >> 8) & 1, (key >> 9) & 1,
                      (key >> 10) & 1, (key >> 11) & 1);
        std::string vertex = std::string(defines) + kPipelineVertexShader;
        std::string fragment = std::string(defines) + kPipelineFragmentShader;
        std::string log;
        GLuint vs = GL_CompileStage(GL_VERTEX_SHADER, vertex, &log);
        GLuint fs = vs ? GL_CompileStage(GL_FRAGMENT_SHADER, fragment, &log) : 0;
        GLuint program = vs && fs ? GL_LinkProgram(vs, fs, &log) : 0;
        if (!program) {
            if (vs && !fs) glDeleteShader(vs);
            if (!vs || !fs) std::fprintf(stderr, "pipeline shader: %s\n", log.c_str());
            return false;
        }
        p = Program{};
        p.name = program;
        auto loc = [program](const char* name) { return glGetUniformLocation(program, name); };
        p.world = loc("u_world");
        p.view = loc("u_view");
        p.projection = loc("u_projection");
        p.pixel = loc("u_pixel");
        p.alphaFunc = loc("u_alphaFunc");
        p.alphaRef = loc("u_alphaRef");
        p.hasDiffuse = loc("u_hasDiffuse");
        p.normalize = loc("u_normalize");
        p.ambient = loc("u_ambient");
        p.matDiffuse = loc("u_matDiffuse");
        p.matAmbient = loc("u_matAmbient");
        p.matEmissive = loc("u_matEmissive");
        p.lightType = loc("u_lightType");
        p.lightDiffuse = loc("u_lightDiffuse");
        p.lightAmbient = loc("u_lightAmbient");
        p.lightPosition = loc("u_lightPosition");
        p.lightDirection = loc("u_lightDirection");
        p.lightRange = loc("u_lightRange");
        p.lightAttenuation = loc("u_lightAttenuation");
        p.fogSource = loc("u_fogSource");
        p.fogColour = loc("u_fogColour");
        p.fogStart = loc("u_fogStart");
        p.fogEnd = loc("u_fogEnd");
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        glUseProgram(program);
        glUniform1i(loc("u_texture"), 0);
        glUseProgram(static_cast<GLuint>(previous));
        return true;
    }

    static bool Inside(const Rect& r, const GLSurface* s) {
        return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top &&
               r.right <= int32_t(s->Width()) && r.bottom <= int32_t(s->Height());
    }

    // Once the window is gone nothing is current, and OpenGL calls do nothing.
    bool MakeCurrent() {
        if (SDL_GetWindowFromID(m_windowId) != m_window) return false;
        if (SDL_GL_GetCurrentContext() != m_context) SDL_GL_MakeCurrent(m_window, m_context);
        return true;
    }

    static void Enable(GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); }

    // Direct3D's own defaults for a new device.
    void SetDefaults() {
        std::memset(m_rs, 0, sizeof m_rs);
        m_rs[RS_ZENABLE] = m_depthFormat ? 1 : 0;
        m_rs[RS_FILLMODE] = 3;
        m_rs[RS_SHADEMODE] = 2;
        m_rs[RS_ZWRITEENABLE] = 1;
        m_rs[RS_SRCBLEND] = 2;
        m_rs[RS_DESTBLEND] = 1;
        m_rs[RS_CULLMODE] = 3;
        m_rs[RS_ZFUNC] = 4;
        m_rs[RS_ALPHAFUNC] = 8;
        m_rs[RS_STENCILFUNC] = 8;
        m_rs[RS_STENCILFAIL] = m_rs[RS_STENCILZFAIL] = m_rs[RS_STENCILPASS] = 1;
        m_rs[RS_STENCILMASK] = m_rs[RS_STENCILWRITEMASK] = 0xFFFFFFFF;
        m_rs[RS_LIGHTING] = 1;
        m_rs[RS_COLORWRITEENABLE] = 15;
        m_rs[RS_BLENDOP] = 1;
        for (uint32_t s : {RS_ZENABLE, RS_ZWRITEENABLE, RS_ZFUNC, RS_FILLMODE, RS_ALPHABLENDENABLE,
                           RS_SRCBLEND, RS_BLENDOP, RS_CULLMODE, RS_COLORWRITEENABLE, RS_STENCILENABLE,
                           RS_STENCILFUNC, RS_STENCILFAIL, RS_STENCILWRITEMASK})
            SetRenderState(s, m_rs[s]);
        m_world = m_view = m_projection = Matrix{};
        m_worldIdentity = std::memcmp(&m_world, &kIdentity, sizeof m_world) == 0;
        m_matrixGeneration++;
        for (uint32_t i = 0; i < kMaxLights; i++) {
            m_lights[i] = Light{};
            m_lightOn[i] = false;
        }
        m_material = Material{};
    }

    static void ColourOf(uint32_t argb, float out[4]) {
        out[0] = static_cast<float>(argb >> 16 & 0xFF) / 255.0f;
        out[1] = static_cast<float>(argb >> 8 & 0xFF) / 255.0f;
        out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
        out[3] = static_cast<float>(argb >> 24) / 255.0f;
    }

    static float FloatOf(uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

    // Lighting applies to untransformed vertices only.
    bool Lit() const { return m_rs[RS_LIGHTING] != 0 && (m_fvf & kFvfXyzrhw) != kFvfXyzrhw; }

    // Fog is table fog on depth when a table mode is set, else vertex fog on eye z or, with range fog,
    // on the distance from the eye; 0 when there is none.
    int FogSource() const {
        if (!m_rs[RS_FOGENABLE]) return 0;
        if (m_rs[RS_FOGTABLEMODE] == 3) return 1;
        if (m_rs[RS_FOGVERTEXMODE] == 3) return m_rs[RS_RANGEFOGENABLE] ? 3 : 2;
        return 0;
    }

    void SendLighting(const Program& p) {
        float ambient[4];
        ColourOf(m_rs[RS_AMBIENT], ambient);
        glUniform1i(p.hasDiffuse, (m_fvf & kFvfDiffuse) ? 1 : 0);
        glUniform1i(p.normalize, m_rs[RS_NORMALIZENORMALS] ? 1 : 0);
        glUniform4fv(p.ambient, 1, ambient);
        glUniform4fv(p.matDiffuse, 1, m_material.diffuse);
        glUniform4fv(p.matAmbient, 1, m_material.ambient);
        glUniform4fv(p.matEmissive, 1, m_material.emissive);
        GLint types[kMaxLights];
        float diffuse[kMaxLights][4], lightAmbient[kMaxLights][4], position[kMaxLights][3],
            direction[kMaxLights][3], range[kMaxLights], attenuation[kMaxLights][3];
        for (uint32_t i = 0; i < kMaxLights; i++) {
            const Light& l = m_lights[i];
            types[i] = m_lightOn[i] ? static_cast<GLint>(l.type) : 0;
            std::memcpy(diffuse[i], l.diffuse, sizeof diffuse[i]);
            std::memcpy(lightAmbient[i], l.ambient, sizeof lightAmbient[i]);
            std::memcpy(position[i], l.position, sizeof position[i]);
            std::memcpy(direction[i], l.direction, sizeof direction[i]);
            range[i] = l.range;
            attenuation[i][0] = l.attenuation0;
            attenuation[i][1] = l.attenuation1;
            attenuation[i][2] = l.attenuation2;
        }
        glUniform1iv(p.lightType, kMaxLights, types);
        glUniform4fv(p.lightDiffuse, kMaxLights, &diffuse[0][0]);
        glUniform4fv(p.lightAmbient, kMaxLights, &lightAmbient[0][0]);
        glUniform3fv(p.lightPosition, kMaxLights, &position[0][0]);
        glUniform3fv(p.lightDirection, kMaxLights, &direction[0][0]);
        glUniform1fv(p.lightRange, kMaxLights, range);
        glUniform3fv(p.lightAttenuation, kMaxLights, &attenuation[0][0]);
    }

    void SendFog(const Program& p, int source) {
        float colour[4];
        ColourOf(m_rs[RS_FOGCOLOR], colour);
        glUniform1i(p.fogSource, source);
        glUniform4fv(p.fogColour, 1, colour);
        glUniform1f(p.fogStart, FloatOf(m_rs[RS_FOGSTART]));
        glUniform1f(p.fogEnd, FloatOf(m_rs[RS_FOGEND]));
    }

    void ApplyFillMode() {
        uint32_t mode = m_rs[RS_FILLMODE];
        glPolygonMode(GL_FRONT_AND_BACK, mode == 1 ? GL_POINT : mode == 2 ? GL_LINE : GL_FILL);
    }

    void ApplyBlend() { glBlendFunc(BlendFactor(m_rs[RS_SRCBLEND]), BlendFactor(m_rs[RS_DESTBLEND])); }

    void ApplyCull() {
        // With y turned over, a triangle clockwise on screen winds counter-clockwise for OpenGL.
        uint32_t mode = m_rs[RS_CULLMODE];
        if (mode != 2 && mode != 3) {
            glDisable(GL_CULL_FACE);
            return;
        }
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glCullFace(mode == 2 ? GL_FRONT : GL_BACK);
    }

    void ApplyColourMask() {
        uint32_t m = m_rs[RS_COLORWRITEENABLE];
        glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    }

    void ApplySampler(int s) {
        GLenum mag = m_sampler[s][SAMP_MAGFILTER] == 2 ? GL_LINEAR : GL_NEAREST;
        GLenum min = m_sampler[s][SAMP_MINFILTER] == 2 ? GL_LINEAR : GL_NEAREST;
        auto wrap = [](uint32_t v) -> GLenum {
            switch (v) {
            case 2:
                return GL_MIRRORED_REPEAT;
            case 3:
                return GL_CLAMP_TO_EDGE;
            case 4:
                return GL_CLAMP_TO_BORDER;
            default:
                return GL_REPEAT;
            }
        };
        glSamplerParameteri(m_samplers[s], GL_TEXTURE_MAG_FILTER, mag);
        glSamplerParameteri(m_samplers[s], GL_TEXTURE_MIN_FILTER, min);
        glSamplerParameteri(m_samplers[s], GL_TEXTURE_WRAP_S, wrap(m_sampler[s][SAMP_ADDRESSU]));
        glSamplerParameteri(m_samplers[s], GL_TEXTURE_WRAP_T, wrap(m_sampler[s][SAMP_ADDRESSV]));
        glBindSampler(s, m_samplers[s]);
    }

    // Keeps a reference to what a slot holds.
    template <typename T> static void Hold(T** slot, T* surface) {
        if (surface) surface->AddRef();
        if (*slot) (*slot)->Release();
        *slot = surface;
    }

    // The drawing framebuffer gets what the slots hold.
    void BindTargets() {
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        GLenum buffers[kMaxTargets];
        for (uint32_t i = 0; i < kMaxTargets; i++) {
            if (m_targets[i])
                m_targets[i]->Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i);
            else
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, 0);
            buffers[i] = m_targets[i] ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        }
        glDrawBuffers(kMaxTargets, buffers);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        // A depth buffer of another sample count than the target would leave nothing drawable: the
        // target is drawn without it.
        m_depthAttached =
            m_depthTarget && (!m_targets[0] || m_targets[0]->Samples() == m_depthTarget->Samples());
        if (m_depthAttached)
            m_depthTarget->Attach(GL_FRAMEBUFFER, m_depthTarget->Stencil() ? GL_DEPTH_STENCIL_ATTACHMENT
                                                                           : GL_DEPTH_ATTACHMENT);
        m_hasStencil = m_depthAttached && m_depthTarget->Stencil();
    }

    bool MakeBackBuffer(const PresentParameters& p) {
        m_width = static_cast<int>(p.backBufferWidth);
        m_height = static_cast<int>(p.backBufferHeight);
        if (m_width <= 0 || m_height <= 0) SDL_GL_GetDrawableSize(m_window, &m_width, &m_height);
        m_width = std::max(m_width, 1);
        m_height = std::max(m_height, 1);
        m_depthFormat = p.enableAutoDepthStencil ? p.autoDepthStencilFormat : 0;
        uint32_t w = static_cast<uint32_t>(m_width), h = static_cast<uint32_t>(m_height);
        // A multisampled back buffer is a renderbuffer, resolved before it is presented or read.
        m_samples = SamplesOf(p.multiSampleType);
        if (m_samples > uint32_t(OpenGLMaxSamples())) return false;
        if (m_samples) {
            m_backColour = NewRenderbuffer(GL_RGBA8, w, h, false, false, m_samples);
        } else {
            m_backColour = new GLSurface(NewColourTexture(w, h, nullptr), false, w, h, false, false);
            m_backColour->OwnTexture();
        }
        if (m_depthFormat) {
            bool stencil = m_depthFormat == kFmtD24S8;
            m_backDepth = NewRenderbuffer(stencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT16, w, h, true,
                                          stencil, m_samples);
        }
        glGenFramebuffers(1, &m_readFbo);
        live_objects::GL(1);
        glBindFramebuffer(GL_FRAMEBUFFER, m_readFbo);
        m_backColour->Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        glGenFramebuffers(1, &m_fbo);
        live_objects::GL(1);
        Hold(&m_targets[0], m_backColour);
        Hold(&m_depthTarget, m_backDepth);
        BindTargets();
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
        SDL_GL_SetSwapInterval(p.presentationInterval == kPresentIntervalImmediate ? 0 : 1);
        Viewport v;
        v.width = m_width;
        v.height = m_height;
        SetViewport(v);
        return true;
    }

    void DeleteBackBuffer() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (GLSurface*& t : m_targets) Hold<GLSurface>(&t, nullptr);
        Hold<GLSurface>(&m_depthTarget, nullptr);
        Hold<GLSurface>(&m_backColour, nullptr);
        Hold<GLSurface>(&m_backDepth, nullptr);
        if (m_fbo) glDeleteFramebuffers(1, &m_fbo);
        if (m_readFbo) glDeleteFramebuffers(1, &m_readFbo);
        if (m_blitFbo[0]) glDeleteFramebuffers(2, m_blitFbo);
        live_objects::GL(-(m_fbo ? 1 : 0) - (m_readFbo ? 1 : 0) - (m_blitFbo[0] ? 2 : 0));
        m_fbo = m_readFbo = m_blitFbo[0] = m_blitFbo[1] = 0;
        if (m_scratchFbo) glDeleteFramebuffers(1, &m_scratchFbo);
        if (m_scratch) DeleteTexture(m_scratch);
        m_scratchFbo = m_scratch = 0;
        m_scratchWidth = m_scratchHeight = 0;
    }

    SDL_Window* m_window;
    Uint32 m_windowId;
    SDL_GLContext m_context;
    static constexpr uint32_t kMaxTargets = 4;
    GLProgram::MakeCurrent m_current;
    GLProgram* m_shader = nullptr;
    ShaderConstants m_constants;
    Program m_programs[kVariants];
    int m_variant = -1;
    uint64_t m_matrixGeneration = 1;
    GLuint m_vao = 0, m_fbo = 0, m_readFbo = 0;
    GLuint m_blitFbo[2] = {};
    GLuint m_quadIndices = 0; // the shared index list of quad draws
    // Samples per pixel of the back buffer (0: one); where multisampled pictures are resolved to.
    uint32_t m_samples = 0;
    GLuint m_scratch = 0, m_scratchFbo = 0;
    uint32_t m_scratchWidth = 0, m_scratchHeight = 0;
    GLuint m_quadProgram = 0, m_quadVao = 0;
    GLuint m_quadSamplers[2] = {};
    GLSurface* m_backColour = nullptr;
    GLSurface* m_backDepth = nullptr;
    GLSurface* m_targets[kMaxTargets] = {};
    GLSurface* m_depthTarget = nullptr;
    // What the back buffer holds but has not been given: a whole-size texture's picture (held), or a
    // clear to a colour.
    GLSurface* m_owedCopy = nullptr;
    bool m_owedClear = false;
    float m_owedColour[4] = {};
    GLuint m_samplers[kMaxStages] = {};
    int m_width = 0, m_height = 0;
    uint32_t m_depthFormat = 0;
    bool m_hasStencil = false;
    bool m_depthAttached = false; // the depth target is attached (its sample count matches)
    uint32_t m_rs[kRenderStateCount] = {};
    uint32_t m_sampler[kMaxStages][kSamplerStateCount] = {};
    uint32_t m_stage[kMaxStages][33] = {};
    GLTexture* m_textures[kMaxStages] = {};
    Viewport m_viewport;
    Matrix m_world, m_view, m_projection;
    bool m_worldIdentity = false;
    static constexpr Matrix kIdentity{};
    uint32_t m_fvf = 0;
    GLVertexDeclaration* m_declaration = nullptr;
    GLVertexBuffer* m_stream = nullptr;
    uint32_t m_streamOffset = 0, m_streamStride = 0;
    static constexpr uint32_t kMaxLights = 8;
    Light m_lights[kMaxLights];
    bool m_lightOn[kMaxLights] = {};
    Material m_material;
};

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

void gl::PayOwedBefore(GLuint texture) {
    if (texture && texture == g_owedTexture && g_owingDevice) g_owingDevice->PayOwed();
}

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
