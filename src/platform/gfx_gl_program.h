// A translated shader pair as an OpenGL program of the OpenGL back end.
#pragma once

#include "platform/gfx.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gfx {

// One stage compiled: its name, or 0 with the driver's message in *log.
unsigned GL_CompileStage(unsigned kind, const std::string& text, std::string* log);
// The two stages linked into a program (both stages are deleted): its name, or 0 with the driver's
// message in *log.
unsigned GL_LinkProgram(unsigned vertex, unsigned fragment, std::string* log);

class GLProgram : public Shader {
public:
    // Answers whether the device's context is current (and makes it so); false once it is gone.
    using MakeCurrent = std::shared_ptr<std::function<bool()>>;

    // Compiles and links the pair; null with the driver's message and the stage at fault (the pixel
    // stage when only linking fails and the message names no vertex stage).
    static GLProgram* Create(const ShaderProgramSource& source, const MakeCurrent& current, std::string* log,
                             ShaderStage* failedStage);
    ~GLProgram() override;

    // The device state that a translated pair reads besides its constants: one pixel in clip units
    // (2 / viewport width, 2 / viewport height), the alpha test (on, compare function, reference) and
    // the fog (source 0 none, 1 clip w, 2 clip z / w; start, end; colour).
    struct FixedState {
        float pixelX = 0, pixelY = 0;
        int alphaTest = 0, alphaFunc = 8, alphaRef = 0;
        int fogSource = 0;
        float fogStart = 0, fogEnd = 1;
        float fogColour[4] = {};
    };
    // Makes the program current and brings its register arrays up to date from the device's
    // constants.
    void Use(const ShaderConstants& constants, const FixedState& state);

private:
    struct Array {
        ShaderRegisterArray source;
        int location = -1;
        uint64_t uploaded = ~uint64_t(0);
    };
    GLProgram(unsigned name, const MakeCurrent& current) : m_name(name), m_current(current) {}

    unsigned m_name;
    MakeCurrent m_current;
    int m_pixel = -1, m_alphaTest = -1, m_fog = -1, m_fogColour = -1;
    std::vector<Array> m_arrays;
    const ShaderConstants* m_uploadedFrom = nullptr;
    std::vector<float> m_floats;
    std::vector<int32_t> m_ints;
};

} // namespace gfx
