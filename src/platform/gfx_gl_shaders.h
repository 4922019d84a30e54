// The OpenGL back end's pipeline shader texts (GLSL 3.30 bodies without the #version and #define lines).
#pragma once

namespace gfx::gl {

extern const char* const kPipelineVertexShader;
extern const char* const kPipelineFragmentShader;

} // namespace gfx::gl
