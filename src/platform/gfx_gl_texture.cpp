/*
 * Holds texels on the GPU and adds a copy in memory only once something needs one. Until then
 * Write uploads directly; from then on Lock hands out the copy and Unlock uploads the part that
 * was marked dirty. Texture binds go through unit 0 and are noted in g_boundTextures, so the
 * device knows what each unit holds. Before a texture's texels change or its name is deleted,
 * PayOwedBefore lets the back buffer take a picture it is still owed from it.
 */
#include "platform/gfx_gl_texture.h"

#include "platform/live_objects.h"
#include "platform/zero_texels.h"

#include <algorithm>

namespace gfx::gl {

// What GL has bound on each unit. A bind that is not noted here must be undone by whoever made it.
GLuint g_boundTextures[kMaxStages];
// The texture an owed copy will be read from, or 0 when no copy is owed.
GLuint g_owedTexture = 0;

GLSurface::~GLSurface() {
    if (m_renderbuffer && m_name) glDeleteRenderbuffers(1, &m_name);
    if (m_renderbuffer && m_name) live_objects::GL(-1);
    if (m_ownsTexture && m_name) DeleteTexture(m_name);
}

GLSurface* NewRenderbuffer(GLenum format, uint32_t w, uint32_t h, bool depth, bool stencil, uint32_t samples) {
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    live_objects::GL(1);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(samples), format,
                                     static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    return new GLSurface(name, true, w, h, depth, stencil, samples);
}

void DeleteTexture(GLuint name) {
    // GL unbinds a deleted texture and may hand its name out again; a stale entry would make the
    // new texture look already bound.
    for (GLuint& b : g_boundTextures)
        if (b == name) b = 0;
    glDeleteTextures(1, &name);
    live_objects::GL(-1);
}

GLuint NewColourTexture(uint32_t w, uint32_t h, const void* texels) {
    GLuint name = 0;
    glGenTextures(1, &name);
    live_objects::GL(1);
    glBindTexture(GL_TEXTURE_2D, name);
    g_boundTextures[0] = name;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels);
    return name;
}

namespace {

GLuint NewClearedTexture(uint32_t w, uint32_t h) {
    // Uses ready-made zeros if there are enough, at four bytes a texel, and allocates its own
    // block only otherwise.
    if (const void* zeros = ZeroSource(size_t(w) * h * 4)) return NewColourTexture(w, h, zeros);
    ZeroTexels zeros(size_t(w) * h);
    return NewColourTexture(w, h, zeros.data());
}

} // namespace

GLTexture::GLTexture(uint32_t w, uint32_t h) : m_w(w), m_h(h), m_name(NewClearedTexture(w, h)) {}

GLTexture::~GLTexture() {
    PayOwedBefore(m_name);
    if (m_level) {
        // Someone may still hold the surface, which must not reach back to a texture that is gone.
        m_level->SetOwner(nullptr);
        m_level->Release();
    }
    DeleteTexture(m_name);
}

// The pointer is to the first texel of the whole texture whatever rect says; rect only limits what
// Unlock will upload.
Result GLTexture::Lock(void** data, int* pitch, const Rect* rect, uint32_t flags) {
    KeepShadow();
    *data = m_pixels->data();
    *pitch = static_cast<int>(m_w * 4);
    if (flags & kLockReadOnly) return kOk;
    Rect r = rect ? *rect : Rect{0, 0, int32_t(m_w), int32_t(m_h)};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, int32_t(m_w));
    r.bottom = std::min(r.bottom, int32_t(m_h));
    if (r.right <= r.left || r.bottom <= r.top) return kOk;
    if (m_dirty.right <= m_dirty.left) {
        m_dirty = r;
    } else {
        // Locks add up to one enclosing rectangle: (0,0)-(10,10) and (20,5)-(30,8) give
        // (0,0)-(30,10).
        m_dirty.left = std::min(m_dirty.left, r.left);
        m_dirty.top = std::min(m_dirty.top, r.top);
        m_dirty.right = std::max(m_dirty.right, r.right);
        m_dirty.bottom = std::max(m_dirty.bottom, r.bottom);
    }
    return kOk;
}

Result GLTexture::Unlock() {
    if (m_dirty.right <= m_dirty.left) return kOk;
    PayOwedBefore(m_name);
    glBindTexture(GL_TEXTURE_2D, m_name);
    g_boundTextures[0] = m_name;
    // The dirty part is cut out of full-width rows, so GL must step m_w texels from one row to the
    // next.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(m_w));
    glTexSubImage2D(GL_TEXTURE_2D, 0, m_dirty.left, m_dirty.top, m_dirty.right - m_dirty.left,
                    m_dirty.bottom - m_dirty.top, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    m_pixels->data() + size_t(m_dirty.top) * m_w + m_dirty.left);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    m_dirty = Rect{};
    return kOk;
}

Result GLTexture::Write(const Rect& rect, const void* texels, int pitch) {
    // Once there is a memory copy, the write has to go through it, or a later upload would bring
    // back old texels.
    if (m_pixels) return Texture::Write(rect, texels, pitch);
    if (rect.left < 0 || rect.top < 0 || rect.right > int32_t(m_w) || rect.bottom > int32_t(m_h) ||
        pitch % 4 != 0)
        return kErrInvalidCall;
    if (rect.right <= rect.left || rect.bottom <= rect.top) return kOk;
    PayOwedBefore(m_name);
    glBindTexture(GL_TEXTURE_2D, m_name);
    g_boundTextures[0] = m_name;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // The texture no longer matches the zeros it was made with, so KeepShadow must read it back.
    m_written = true;
    return kOk;
}

void GLTexture::KeepShadow() {
    if (m_pixels) return;
    m_pixels = std::make_unique<ZeroTexels>(size_t(m_w) * m_h);
    // A texture never written directly still holds its first zeros, which the new copy already
    // has, so the slow read-back is spared.
    if (!m_written) return;
    glBindTexture(GL_TEXTURE_2D, m_name);
    g_boundTextures[0] = m_name;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, m_pixels->data());
}

Result GLTexture::GetSurfaceLevel(Surface** out) {
    if (!m_level) {
        // Shares the texture's name without owning it, so the surface's end does not delete the
        // texture.
        m_level = new GLSurface(m_name, false, m_w, m_h, false, false);
        m_level->SetOwner(this);
    }
    m_level->AddRef();
    *out = m_level;
    return kOk;
}

} // namespace gfx::gl
