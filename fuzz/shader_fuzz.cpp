// libFuzzer entry for the shader translator: a vertex and a pixel stage in HLSL (the input up to its
// first zero byte and the rest; an input without one is both stages), each translated with the front
// end in this process, then the pair joined as the device would link it.
// glslang, a library of the system, ends the process on some shaders (the engine runs it in a process of
// its own for that reason): each stage goes through the engine's translating process first, and a stage
// that ended that process is not translated here, so a finding is ours, not the library's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/gfx_hlsl.h"

namespace {

// The engine's translating process failed on the stage itself (a crash or a hang there), not on an
// error the front end reported.
bool EndsTheFrontEnd(gfx::ShaderStage stage, const std::string& source) {
    gfx::TranslatedStage stageOut;
    std::string messages;
    if (gfx::TranslateHlslStage(stage, source.data(), source.size(), &stageOut, &messages)) return false;
    return messages.rfind("the shader translator failed on this shader", 0) == 0 ||
           messages.rfind("the shader translator did not finish", 0) == 0;
}

bool Translate(gfx::ShaderStage stage, const std::string& source, gfx::TranslatedStage* out) {
    if (EndsTheFrontEnd(stage, source)) return false;
    std::string messages;
    return gfx::TranslateHlslStageInProcess(stage, source.data(), source.size(), out, &messages);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(data, 0, size);
    const size_t split = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
    const std::string vertexSource(text, split);
    const std::string pixelSource = zero ? std::string(text + split + 1, size - split - 1) : vertexSource;
    gfx::TranslatedStage vertex, pixel;
    if (!Translate(gfx::kVertexStage, vertexSource, &vertex) || !Translate(gfx::kPixelStage, pixelSource, &pixel))
        return 0;
    gfx::ShaderProgramSource program;
    std::string error;
    gfx::ShaderStage failed = gfx::kPixelStage;
    gfx::LinkHlslStages(vertex, pixel, &program, &error, &failed);
    return 0;
}
