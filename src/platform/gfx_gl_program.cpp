/*
 * Turns a vertex and a pixel shader text into an OpenGL program and feeds it constants at draw
 * time. Create makes the context current, compiles both stages, links them, then sets what stays
 * fixed for the program's life: sampler units and uniform locations. Use runs later, makes the
 * program current, sends the device state and uploads only those register arrays whose generation
 * has moved since the last upload. A failure at any step leaves the driver's message in the log
 * and no GL objects behind.
 */
#include "platform/gfx_gl_program.h"
#include "platform/live_objects.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>

namespace gfx {

namespace {

// The driver's message, without the terminator it counts.
template <typename Get, typename Read> void ReadLog(GLuint name, Get get, Read read, std::string* log) {
    GLint length = 0;
    get(name, GL_INFO_LOG_LENGTH, &length);
    // At least one byte, so a driver that reports length 0 still leaves a terminator to find, and
    // the log ends up empty.
    log->assign(static_cast<size_t>(std::max(length, 1)), '\0');
    read(name, length, nullptr, log->data());
    log->resize(log->find('\0') == std::string::npos ? log->size() : log->find('\0'));
}

} // namespace

unsigned GL_CompileStage(unsigned kind, const std::string& text, std::string* log) {
    GLuint s = glCreateShader(kind);
    const char* source = text.c_str();
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok) return s;
    ReadLog(s, glGetShaderiv, glGetShaderInfoLog, log);
    glDeleteShader(s);
    return 0;
}

unsigned GL_LinkProgram(unsigned vertex, unsigned fragment, std::string* log) {
    GLuint program = glCreateProgram();
    live_objects::GL(1);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Both stages are attached by now, so GL only marks them for deletion and frees them with the
    // program. This also holds when linking fails, so the caller must not delete them again.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    ReadLog(program, glGetProgramiv, glGetProgramInfoLog, log);
    glDeleteProgram(program);
    live_objects::GL(-1);
    return 0;
}

GLProgram* GLProgram::Create(const ShaderProgramSource& source, const MakeCurrent& current, std::string* log,
                             ShaderStage* failedStage) {
    log->clear();
    *failedStage = kPixelStage;
    if (!current || !(*current)()) {
        *log = "no OpenGL context";
        return nullptr;
    }
    GLuint vs = GL_CompileStage(GL_VERTEX_SHADER, source.vertex, log);
    if (!vs) {
        *failedStage = kVertexStage;
        return nullptr;
    }
    GLuint fs = GL_CompileStage(GL_FRAGMENT_SHADER, source.pixel, log);
    if (!fs) {
        glDeleteShader(vs);
        return nullptr;
    }
    GLuint program = GL_LinkProgram(vs, fs, log);
    if (!program) {
        // The search is case-sensitive, and a message naming both stages, as for a mismatched
        // varying, stays with the pixel stage.
        if (log->find("vertex") != std::string::npos && log->find("fragment") == std::string::npos)
            *failedStage = kVertexStage;
        return nullptr;
    }
    auto* p = new GLProgram(program, current);
    // glUniform1i writes to the program in use, so this one is made current for the sampler units
    // and the earlier one is put back afterwards.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    for (const ShaderSamplerUnit& s : source.samplers) {
        GLint location = glGetUniformLocation(program, s.name.c_str());
        if (location >= 0) glUniform1i(location, static_cast<GLint>(s.unit));
    }
    glUseProgram(static_cast<GLuint>(previous));
    p->m_pixel = glGetUniformLocation(program, "qvx_Pixel");
    p->m_alphaTest = glGetUniformLocation(program, "qvx_AlphaTest");
    p->m_fog = glGetUniformLocation(program, "qvx_Fog");
    p->m_fogColour = glGetUniformLocation(program, "qvx_FogColour");
    for (const ShaderRegisterArray& a : source.arrays) {
        Array array;
        array.source = a;
        array.location = glGetUniformLocation(program, a.name.c_str());
        if (array.location >= 0 && a.registers > 0) p->m_arrays.push_back(array);
    }
    return p;
}

GLProgram::~GLProgram() {
    // A name can be deleted only with its context current; once the callback answers false, no GL
    // call is made.
    if (m_current && (*m_current)()) glDeleteProgram(m_name);
    if (m_current && (*m_current)()) live_objects::GL(-1);
}

void GLProgram::Use(const ShaderConstants& constants, const FixedState& state) {
    glUseProgram(m_name);
    glUniform2f(m_pixel, state.pixelX, state.pixelY);
    glUniform3i(m_alphaTest, state.alphaTest, state.alphaFunc, state.alphaRef);
    glUniform3f(m_fog, static_cast<float>(state.fogSource), state.fogStart, state.fogEnd);
    if (state.fogSource) glUniform4fv(m_fogColour, 1, state.fogColour);
    // Generations are comparable only within one constants object, so a different object forces
    // every array up again, even where the numbers happen to match.
    bool fresh = m_uploadedFrom != &constants;
    m_uploadedFrom = &constants;
    for (Array& a : m_arrays) {
        const ShaderRegisterArray& s = a.source;
        uint64_t generation = constants.Generation(s.stage, s.set);
        if (!fresh && generation == a.uploaded) continue;
        a.uploaded = generation;
        // Four components to a register: firstRegister 10 with 3 registers reads components 40 to
        // 51, and the upload count is 12 / 4 = 3. Registers past the end of the bank are sent as
        // zero.
        size_t first = size_t(s.firstRegister) * 4, count = size_t(s.registers) * 4;
        auto GLsizeiOf = [](size_t n) { return static_cast<GLsizei>(n / 4); };
        if (s.set == kRegisterFloat) {
            const std::vector<float>& bank = constants.Floats(s.stage);
            m_floats.assign(count, 0.0f);
            for (size_t k = 0; k < count && first + k < bank.size(); k++) m_floats[k] = bank[first + k];
            glUniform4fv(a.location, GLsizeiOf(count), m_floats.data());
        } else {
            const std::vector<int32_t>& bank = constants.Ints(s.stage, s.set);
            m_ints.assign(count, 0);
            for (size_t k = 0; k < count && first + k < bank.size(); k++) m_ints[k] = bank[first + k];
            // GL rejects a signed upload to an unsigned vector uniform, so the element type picks
            // the call; the bits are the same.
            if (s.element == 'u')
                glUniform4uiv(a.location, GLsizeiOf(count), reinterpret_cast<const GLuint*>(m_ints.data()));
            else
                glUniform4iv(a.location, GLsizeiOf(count), m_ints.data());
        }
    }
}

} // namespace gfx

#undef GL_GLEXT_PROTOTYPES
