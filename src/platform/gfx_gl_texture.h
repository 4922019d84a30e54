// Textures and surfaces of the OpenGL back end, and the texture bindings of its one context.
#pragma once

#include "platform/gfx.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <memory>

namespace gfx {

class ZeroTexels;

namespace gl {

class GLTexture;

// A render target or depth-stencil buffer of our own (a renderbuffer), or a texture's level 0.
class GLSurface : public Surface {
public:
    GLSurface(GLuint name, bool renderbuffer, uint32_t w, uint32_t h, bool depth, bool stencil,
              uint32_t samples = 0)
        : m_name(name), m_renderbuffer(renderbuffer), m_w(w), m_h(h), m_depth(depth), m_stencil(stencil),
          m_samples(samples) {}
    ~GLSurface() override;
    // Level 0 of a texture of its own, deleted with it.
    void OwnTexture() { m_ownsTexture = true; }
    uint32_t Width() const override { return m_w; }
    uint32_t Height() const override { return m_h; }
    void Attach(GLenum target, GLenum attachment) const {
        if (m_renderbuffer)
            glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, m_name);
        else
            glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, m_name, 0);
    }
    bool Depth() const { return m_depth; }
    bool Stencil() const { return m_stencil; }
    // Samples per pixel of a multisampled renderbuffer; 0 for one sample.
    uint32_t Samples() const { return m_samples; }
    // The texture whose level 0 this is; 0 for a renderbuffer.
    GLuint TextureName() const { return m_renderbuffer ? 0 : m_name; }
    // The context is gone: nothing left to delete.
    void Abandon() { m_name = 0; }
    // The texture this is level 0 of, while it lives.
    GLTexture* Owner() const { return m_owner; }
    void SetOwner(GLTexture* owner) { m_owner = owner; }
    // Another texture of the same size and layout takes this one's place (see GLDevice::TakeOwedPicture).
    void Rename(GLuint name) { m_name = name; }

    // What a depth-stencil buffer holds in every pixel, where nothing has written it since a clear: a
    // clear to the same value again changes nothing, so the device skips it (a stencil-only clear of a
    // packed depth-stencil buffer is a read-modify-write of every pixel on software rasterisers).
    struct Uniform {
        bool known = false;
        uint32_t value = 0; // the stencil value, or the depth's bits
    };
    Uniform depthHeld, stencilHeld;

private:
    GLuint m_name;
    GLTexture* m_owner = nullptr;
    bool m_renderbuffer;
    uint32_t m_w, m_h;
    bool m_depth, m_stencil;
    uint32_t m_samples;
    bool m_ownsTexture = false;
};

GLSurface* NewRenderbuffer(GLenum format, uint32_t w, uint32_t h, bool depth, bool stencil, uint32_t samples = 0);

// The texture bound to each unit of the one context, so that binding the same again is skipped. Texture
// set-up binds on unit 0; a deleted name is bound nowhere.
extern GLuint g_boundTextures[kMaxStages];

void DeleteTexture(GLuint name);

// Colour textures hold blue, green, red, alpha in memory, as the window does and as our texels come:
// copies between them and onto the window are then plain copies, not drawing passes.
GLuint NewColourTexture(uint32_t w, uint32_t h, const void* texels);

// The texture whose whole picture the back buffer holds without having been given it yet (the
// device's owed copy): the device makes that copy before the texture changes.
extern GLuint g_owedTexture;
void PayOwedBefore(GLuint texture);

// 32-bit ARGB texels (blue, green, red, alpha in memory), level 0 only. Unlocking uploads the union of
// the rectangles named since the last upload.
class GLTexture : public Texture {
public:
    // Cleared from the shared zeros. The shadow is made when first needed (a lock, or the device
    // writing into the texture): until then the texture holds exactly what the shadow would.
    GLTexture(uint32_t w, uint32_t h);
    ~GLTexture() override;
    Result Lock(void** data, int* pitch, const Rect* rect, uint32_t flags) override;
    Result Unlock() override;
    // Without a shadow the texels go straight to the texture (a texture page at load: no third copy).
    Result Write(const Rect& rect, const void* texels, int pitch) override;
    // Makes the shadow from the texture, before anything but Write can change it.
    void KeepShadow();
    uint32_t Width() const override { return m_w; }
    uint32_t Height() const override { return m_h; }
    // One surface object for the level, so that callers can tell it apart from other targets.
    Result GetSurfaceLevel(Surface** out) override;
    GLuint Name() const { return m_name; }
    void Rename(GLuint name) {
        m_name = name;
        if (m_level) m_level->Rename(name);
    }

private:
    uint32_t m_w, m_h;
    std::unique_ptr<ZeroTexels> m_pixels; // the shadow, once made
    bool m_written = false;               // Write sent texels while there was no shadow
    GLuint m_name = 0;
    Rect m_dirty;
    GLSurface* m_level = nullptr;
};

} // namespace gl
} // namespace gfx
