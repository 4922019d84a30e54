// Settings of the OpenGL back end that tests reach.
#pragma once

namespace gfx {

// The most samples per pixel the OpenGL device offers: the driver's GL_MAX_SAMPLES, capped by the
// limit set here (a negative limit: no cap). A limit of 0 plays a driver that offers no multisampling.
void OpenGLLimitSamples(int limit);
int OpenGLMaxSamples();

} // namespace gfx
