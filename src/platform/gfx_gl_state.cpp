// The OpenGL device's render states, samplers, textures, viewport, transforms, lights, shaders and
// their constants as the game sets them, and Direct3D's defaults for them. A draw turns them into the
// pipeline variant it uses (gfx_gl_draw.cpp).
#include "platform/gfx_gl_device.h"

#include <cstring>

namespace gfx::gl {

namespace {

// Maps Direct3D's compare functions, numbered from 1, so 4 reads table[3], GL_LEQUAL. Zero and
// values above 8 let everything pass.
GLenum CompareFunc(uint32_t v) {
    static const GLenum table[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return v >= 1 && v <= 8 ? table[v - 1] : GL_ALWAYS;
}

// Direct3D's blend factors. The numbers without a case, such as 0, 12 and 13, fall back to GL_ONE.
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

// Operations 4 and 5 stop at the ends of the stencil range, while 7 and 8 wrap round. Operation 1
// has no case of its own and reaches GL_KEEP through the default.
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

} // namespace

Result GLDevice::SetRenderState(uint32_t state, uint32_t value) {
    if (state >= kRenderStateCount) return kErrInvalidCall;
    MakeCurrent();
    // Stored before the switch, because the Apply methods and the stencil cases read their values
    // back from m_rs rather than from the argument.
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
        // glBlendFunc takes both factors at once, so a change to either sends the pair.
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
        // Function, reference and mask share one GL call, so each of the three states resends all
        // of them from m_rs.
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

Result GLDevice::SetSamplerState(uint32_t stage, uint32_t type, uint32_t value) {
    if (stage >= kMaxStages || type >= kSamplerStateCount) return kErrInvalidCall;
    MakeCurrent();
    m_sampler[stage][type] = value;
    ApplySampler(stage);
    return kOk;
}

Result GLDevice::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
    if (stage >= kMaxStages || type >= 33) return kErrInvalidCall;
    // Only recorded: no GL state depends on it here, so the context need not be current.
    m_stage[stage][type] = value;
    return kOk;
}

Result GLDevice::SetTexture(uint32_t stage, Texture* texture) {
    if (stage >= kMaxStages) return kErrInvalidCall;
    MakeCurrent();
    m_textures[stage] = static_cast<GLTexture*>(texture);
    GLuint name = texture ? m_textures[stage]->Name() : 0;
    // g_boundTextures mirrors the 2D texture bound on each unit, to skip repeated binds. Code that
    // binds or deletes textures elsewhere has to keep it in step, or a needed bind would be
    // skipped here.
    if (g_boundTextures[stage] == name) return kOk;
    g_boundTextures[stage] = name;
    // Unit 0 is the active unit between calls. Stage 0 relies on that and saves both switches;
    // other stages must switch back.
    if (stage) glActiveTexture(GL_TEXTURE0 + stage);
    glBindTexture(GL_TEXTURE_2D, name);
    if (stage) glActiveTexture(GL_TEXTURE0);
    return kOk;
}

Result GLDevice::SetViewport(const Viewport& v) {
    MakeCurrent();
    m_viewport = v;
    // The y goes in as it is: the pipeline's vertex shader negates clip y, so Direct3D's top edge
    // lands on GL's window row v.y. Its 2z - w likewise maps Direct3D's 0 to 1 depth so that
    // glDepthRange gives minZ to maxZ.
    glViewport(v.x, v.y, v.width, v.height);
    glDepthRange(v.minZ, v.maxZ);
    return kOk;
}

Result GLDevice::GetViewport(Viewport* v) {
    *v = m_viewport;
    return kOk;
}

Result GLDevice::SetTransform(uint32_t type, const Matrix& m) {
    // Counts calls, not differences: setting an equal matrix again also moves the generation on.
    m_matrixGeneration++;
    if (type == kTransformWorld) {
        m_world = m;
        // A bytewise test, so a matrix holding -0.0 in place of 0.0 does not count as the
        // identity. That errs on the harmless side: the full product is computed instead of being
        // skipped.
        m_worldIdentity = std::memcmp(&m, &kIdentity, sizeof m) == 0;
    } else if (type == kTransformView)
        m_view = m;
    else if (type == kTransformProjection)
        m_projection = m;
    else
        return kErrInvalidCall;
    return kOk;
}

Result GLDevice::CreateShader(const ShaderProgramSource& source, Shader** out, std::string* log,
                              ShaderStage* failedStage) {
    *out = GLProgram::Create(source, m_current, log, failedStage);
    // On failure *out is null, and GLProgram::Create has already filled the log and the failed
    // stage.
    return *out ? kOk : kErrInvalidCall;
}

Result GLDevice::SetShader(Shader* shader) {
    // No GL call yet; the program becomes current in GLProgram::Use.
    m_shader = static_cast<GLProgram*>(shader);
    return kOk;
}

Result GLDevice::SetShaderConstantF(ShaderStage stage, uint32_t first, const float* values, uint32_t count) {
    // Constants are only stored here. GLProgram::Use uploads them when it sees that the generation
    // of their stage and register set has changed.
    return m_constants.SetFloats(stage, first, values, count) ? kOk : kErrInvalidCall;
}

Result GLDevice::SetShaderConstantI(ShaderStage stage, uint32_t first, const int32_t* values, uint32_t count) {
    return m_constants.SetInts(stage, kRegisterInt, first, values, count) ? kOk : kErrInvalidCall;
}

Result GLDevice::SetShaderConstantB(ShaderStage stage, uint32_t first, const int32_t* values, uint32_t count) {
    // Booleans travel as 32-bit integers but in a register set of their own, apart from the
    // integer constants.
    return m_constants.SetInts(stage, kRegisterBool, first, values, count) ? kOk : kErrInvalidCall;
}

Result GLDevice::SetLight(uint32_t index, const Light& light) {
    if (index >= kMaxLights) return kErrInvalidCall;
    m_lights[index] = light;
    return kOk;
}

Result GLDevice::LightEnable(uint32_t index, bool on) {
    if (index >= kMaxLights) return kErrInvalidCall;
    m_lightOn[index] = on;
    return kOk;
}

Result GLDevice::SetMaterial(const Material& material) {
    m_material = material;
    return kOk;
}

void GLDevice::SetDefaults() {
    std::memset(m_rs, 0, sizeof m_rs);
    // Depth testing starts on only if the device has a depth buffer, so m_depthFormat must be set
    // before this runs.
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
    // One state for each GL call is enough, since all of m_rs is filled by now: RS_SRCBLEND also
    // sends the destination factor, RS_STENCILFUNC the reference and mask, RS_STENCILFAIL the
    // other two operations.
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

void GLDevice::ApplyFillMode() {
    uint32_t mode = m_rs[RS_FILLMODE];
    glPolygonMode(GL_FRONT_AND_BACK, mode == 1 ? GL_POINT : mode == 2 ? GL_LINE : GL_FILL);
}

void GLDevice::ApplyBlend() { glBlendFunc(BlendFactor(m_rs[RS_SRCBLEND]), BlendFactor(m_rs[RS_DESTBLEND])); }
                          
void GLDevice::ApplyCull() {
    // With y turned over, a triangle clockwise on screen winds counter-clockwise for OpenGL.
    uint32_t mode = m_rs[RS_CULLMODE];
    // Mode 2 culls clockwise triangles, which are GL's front faces after the turn; mode 3, the
    // default, culls the back faces. Any other value turns culling off.
    if (mode != 2 && mode != 3) {
        glDisable(GL_CULL_FACE);
        return;
    }
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(mode == 2 ? GL_FRONT : GL_BACK);
}

void GLDevice::ApplyColourMask() {
    uint32_t m = m_rs[RS_COLORWRITEENABLE];
    // Bits 0 to 3 are red, green, blue and alpha: the default 15 writes all four, and 7 leaves
    // alpha untouched.
    glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
}

void GLDevice::ApplySampler(int s) {
    // Only filter value 2 gives linear; others give nearest. The minifying filter is never a
    // mipmap one, so sampling stays on the base level.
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
    // A sampler object bound to a unit overrides the texture's own parameters, so the settings
    // belong to the stage and stay when its texture changes.
    glBindSampler(s, m_samplers[s]);
}

} // namespace gfx::gl
