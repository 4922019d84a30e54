// The OpenGL back end's device, which four files define between them: gfx_gl.cpp (the context, its
// creation and its life), gfx_gl_state.cpp (the states the game sets), gfx_gl_draw.cpp (vertex
// buffers, layouts, the pipeline variants and draws) and gfx_gl_targets.cpp (the back buffer, render
// targets, clears, copies, read-back and the present). Private to those files.
#pragma once

#include "platform/gfx.h"
#include "platform/gfx_declaration.h"
#include "platform/gfx_gl_program.h"
#include "platform/gfx_gl_texture.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace gfx::gl {

// A variant of the pipeline: bit 0 textured, bits 1-3 the colour operation, bits 4-6 the alpha
// operation (0 keeps the diffuse value, 2 the texture's, 4 their product), bit 7 flat shading, bit 8
// the alpha test, bit 9 lighting, bit 10 fog, bit 11 an identity world matrix.
constexpr int kVariants = 4096;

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

// The vertex layout last given to the one vertex array: buffer, format, stride and the offset of the
// first vertex. A deleted buffer matches no layout.
struct Layout {
    GLuint buffer = 0;
    uint32_t fvf = 0, stride = 0, base = 0;
    const VertexDeclaration* declaration = nullptr;
    uint64_t declarations = 0; // g_declarationsFreed when made: a new declaration may reuse an address
    bool operator==(const Layout&) const = default;
};
// Vertex declarations freed so far: a new declaration may reuse a freed one's address.
extern uint64_t g_declarationsFreed;
// The layout the device's shared vertex array holds.
extern Layout g_layout;
// The vertex array bound now (0 when unknown): the device's shared one, or a static buffer's own.
extern GLuint g_boundVao;

// Frames presented so far: a buffer last drawn from before the latest present is read by no draw
// still queued (the swap finishes them on software rasterisers, and the batcher leaves a buffer four
// frames before it reuses it).
extern uint64_t g_presented;

class GLVertexBuffer;
class GLVertexDeclaration;

class GLDevice;
// The device that owes the owed texture's picture to its back buffer.
extern GLDevice* g_owingDevice;

class GLDevice : public Device, public DeclarationDevice {
public:
    // --- The context, its creation and its life (gfx_gl.cpp).

    GLDevice(SDL_Window* window, SDL_GLContext context);
    bool Init(const PresentParameters& p);
    ~GLDevice() override;
    Result TestCooperativeLevel() override { return kOk; }
    Result Reset(PresentParameters* p) override;
    Result BeginScene() override;
    Result EndScene() override { return kOk; }
    Result GetDeviceCaps(Caps* caps) override;
    uint32_t Release() override;

    // --- The states the game sets: render states, samplers, textures, viewport, transforms, lights,
    // shaders and their constants (gfx_gl_state.cpp).

    Result SetRenderState(uint32_t state, uint32_t value) override;
    Result SetSamplerState(uint32_t stage, uint32_t type, uint32_t value) override;
    Result SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override;
    Result SetTexture(uint32_t stage, Texture* texture) override;
    Result SetViewport(const Viewport& v) override;
    Result GetViewport(Viewport* v) override;
    Result SetTransform(uint32_t type, const Matrix& m) override;
    Result CreateShader(const ShaderProgramSource& source, Shader** out, std::string* log,
                        ShaderStage* failedStage) override;
    Result SetShader(Shader* shader) override;
    Result SetShaderConstantF(ShaderStage stage, uint32_t first, const float* values, uint32_t count) override;
    Result SetShaderConstantI(ShaderStage stage, uint32_t first, const int32_t* values, uint32_t count) override;
    Result SetShaderConstantB(ShaderStage stage, uint32_t first, const int32_t* values, uint32_t count) override;
    Result SetLight(uint32_t index, const Light& light) override;
    Result LightEnable(uint32_t index, bool on) override;
    Result SetMaterial(const Material& material) override;

    // --- Vertex buffers, layouts, the pipeline variants and draws (gfx_gl_draw.cpp).

    Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t, uint32_t, VertexBuffer** out) override;
    Result CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) override;
    Result SetVertexDeclaration(VertexDeclaration* declaration) override;
    Result SetFVF(uint32_t fvf) override;
    Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) override;
    Result DrawPrimitive(int type, uint32_t start, uint32_t count) override;

    // --- The back buffer, render targets, clears, copies, read-back and the present
    // (gfx_gl_targets.cpp).

    // The one pass of the present: the back buffer's picture copied over the whole window (rows
    // turned over, since ours are top first and the window's bottom first), so nothing needs clearing
    // first. What the back buffer owes comes from where it is: the owed texture, or a clear of the
    // window. Blits obey the scissor test only, which is never left on.
    Result Present() override;

    Result Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) override;
    Result CreateTexture(uint32_t w, uint32_t h, uint32_t, uint32_t, uint32_t, Texture** out) override;
    bool ReadBackBuffer(int x, int y, int w, int h, uint32_t* out) override;
    Result CreateRenderTarget(uint32_t w, uint32_t h, uint32_t, uint32_t samples, Surface** out) override;
    Result CreateDepthStencilSurface(uint32_t w, uint32_t h, uint32_t format, uint32_t samples,
                                     Surface** out) override;
    Result GetRenderTarget(uint32_t slot, Surface** out) override;
    Result SetRenderTarget(uint32_t slot, Surface* surface) override;
    Result GetDepthStencilSurface(Surface** out) override;
    Result SetDepthStencilSurface(Surface* surface) override;
    Result StretchRect(Surface* from, Surface* to, bool linear) override;
    Result StretchRectPart(Surface* from, const Rect* fromRect, Surface* to, const Rect* toRect,
                           bool linear) override;
    bool ReadSurface(Surface* surface, int x, int y, int w, int h, uint32_t* out) override;

    // Gives the back buffer what it is owed: the clear, or the copy of the owed texture.
    void PayOwed();

private:
    // --- The states the game sets: render states, samplers, textures, viewport, transforms, lights,
    // shaders and their constants (gfx_gl_state.cpp).

    // Direct3D's own defaults for a new device.
    void SetDefaults();
    void ApplyFillMode();
    void ApplyBlend();
    void ApplyCull();
    void ApplyColourMask();
    void ApplySampler(int s);

    // --- Vertex buffers, layouts, the pipeline variants and draws (gfx_gl_draw.cpp).

    // Quads from vertex first on, through the shared index list (bound to whichever vertex array is
    // current: the binding is part of it), in pieces the 16-bit indices reach.
    void DrawQuads(uint32_t first, uint32_t quads);

    static void BindVertexArray(GLuint vao);
    void ApplyLayout(const Layout& l);

    // Each element feeds the location of its semantic, the one shaders read; the first element of a
    // location wins. Locations nothing feeds read the fixed-function defaults.
    static void ApplyDeclaration(const Layout& l);

    // Whether every vertex the draw reads has an opaque white diffuse colour (none in the format reads
    // as opaque white).
    bool WhiteDiffuse(uint32_t base, uint32_t first, uint32_t count) const;

    // The variant for the current settings, and its uniforms whose values differ from the last ones it
    // was sent. Unlit, a diffuse of exactly 1 everywhere leaves a texture's value unchanged, so the
    // product with it becomes the texture's value alone: one interpolated colour less for every pixel.
    // The draw reads count vertices from first, base bytes into the stream.
    void ApplyUniforms(uint32_t base, uint32_t first, uint32_t count);

    // Makes the variant current, compiling it the first time; false when it cannot be made.
    bool UseVariant(int key);
    static bool BuildVariant(int key, Program& p);

    void SendLighting(const Program& p);
    void SendFog(const Program& p, int source);

    // --- The back buffer, render targets, clears, copies, read-back and the present
    // (gfx_gl_targets.cpp).

    // What the device draws or copies into a texture is not in its shadow, so the shadow is made first.
    static void KeepShadowOf(Surface* surface);

    // Drawing into the back buffer needs its pixels; drawing into the owed texture changes what is owed.
    void PayOwedBeforeDrawing();
    void ForgetOwed();

    // The owed texture is about to be cleared whole, so its picture is not needed there any more: the
    // back buffer takes that texture as its own and gives the owed one its old texture, which the clear
    // fills. Both are colour textures of the back buffer's size, so nothing else tells them apart, and
    // the frame's copy of the application surface costs nothing.
    void TakeOwedPicture();

    static uint32_t DepthBits(float z);

    // A depth or stencil clear (bit) to a value the whole buffer already holds is dropped from flags;
    // otherwise the buffer holds that value everywhere afterwards only if the clear covers all of it.
    void SkipOrNote(GLSurface::Uniform& held, uint32_t& flags, uint32_t bit, uint32_t value) const;

    // A colour clear of nothing but the whole of the target, which can wait.
    bool ClearsWholeTarget(const GLSurface* target) const;
    static bool Whole(const Rect& r, const GLSurface* s);

    // Let go of the blit framebuffers' surfaces, so that none stays attached to a framebuffer of ours.
    void LetGo();

    // A one-sample texture of at least w x h whose framebuffer takes resolved or copied pictures.
    void Scratch(uint32_t w, uint32_t h);

    // Binds for reading a one-sample picture of src: src itself, or a multisampled one resolved into
    // the scratch texture at (0, 0) (a resolve can neither move, scale nor turn the picture over).
    void BindReadable(GLSurface* src);

    // The framebuffer holding the back buffer's picture with one sample per pixel.
    GLuint ReadableBack();

    // Copies the rectangle s of src onto d of a multisampled dst by drawing it as a quad, and leaves
    // every state the game set as it was.
    Result DrawInto(GLSurface* src, const Rect& s, GLSurface* dst, const Rect& d, bool linear);

    // The whole of a colour surface onto the bound draw framebuffer at (x0, y0)-(x1, y1).
    void BlitFrom(GLSurface* src, int x0, int y0, int x1, int y1, GLenum filter);
    static bool Inside(const Rect& r, const GLSurface* s);

    // The drawing framebuffer gets what the slots hold.
    void BindTargets();
    bool MakeBackBuffer(const PresentParameters& p);
    void DeleteBackBuffer();

    // --- Small helpers that every part calls, inline.

    // Samples per pixel as asked: Direct3D's type 1 (non-maskable) and 0 both mean one sample.
    static uint32_t SamplesOf(uint32_t type) { return type >= 2 ? type : 0; }

    // Once the window is gone nothing is current, and OpenGL calls do nothing.
    bool MakeCurrent() {
        if (SDL_GetWindowFromID(m_windowId) != m_window) return false;
        if (SDL_GL_GetCurrentContext() != m_context) SDL_GL_MakeCurrent(m_window, m_context);
        return true;
    }

    static void Enable(GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); }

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

    // Keeps a reference to what a slot holds.
    template <typename T> static void Hold(T** slot, T* surface) {
        if (surface) surface->AddRef();
        if (*slot) (*slot)->Release();
        *slot = surface;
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

} // namespace gfx::gl
