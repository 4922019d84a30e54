// The OpenGL device's back buffer and render targets: what they are made of and bound as, clears,
// copies between surfaces, read-back, and the present. A whole-size picture or clear the back buffer
// is owed is given to it only when something needs its pixels.
#include "platform/gfx_gl_device.h"

#include "platform/gfx_gl.h"
#include "platform/live_objects.h"
#include "platform/x_display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

namespace gfx::gl {

// The device PayOwedBefore turns to; while it is null no debt is paid from there, whatever
// g_owedTexture says.
GLDevice* g_owingDevice = nullptr;

namespace {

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

} // namespace

// An owed copy is kept as a reference to its source texture, not as pixels, so a texture calls
// this before its texels change or its name is deleted. Otherwise the back buffer would later get
// the changed picture. Other textures cost only a comparison.
void PayOwedBefore(GLuint texture) {
    if (texture && texture == g_owedTexture && g_owingDevice) g_owingDevice->PayOwed();
}

// The picture comes from one of three places: the texture of an owed copy, an owed clear colour,
// or the back buffer itself. Showing an owed picture does not settle the debt, so the back buffer
// can still be asked for it after the swap.
Result GLDevice::Present() {
    // Once the window or its display is gone there is nothing to show the picture on.
    if (XDisplay_Lost() || XDisplay_WindowGone()) return kOk;
    if (!MakeCurrent()) return kErrDeviceLost;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(m_window, &w, &h);
    // Asked for before the window is bound, because resolving a multisampled back buffer binds
    // framebuffers of its own.
    GLuint picture = m_owedCopy || m_owedClear ? 0 : ReadableBack();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    GLenum filter = w == m_width && h == m_height ? GL_NEAREST : GL_LINEAR;
    if (m_owedCopy) {
        // Top and bottom are swapped: the surfaces hold their top row first, the window its bottom
        // row first. With h = 600, source row 0 lands at the window's y = 600, its upper edge.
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
    // GL_FRAMEBUFFER sets both the read and the draw binding, so drawing goes on into the targets
    // and not the window.
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    SDL_GL_SwapWindow(m_window);
    g_presented++;
    return kOk;
}

// A colour clear of the whole back buffer is only noted, a depth or stencil clear that would
// change nothing is dropped, and what is left in flags goes to one glClear.
Result GLDevice::Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
    MakeCurrent();
    GLbitfield bits = 0;
    // The texture the back buffer is owed is itself about to be wiped. Its picture has to move to
    // the back buffer first, and since the texture's old texels are not wanted, the two can trade
    // storage instead of copying.
    if ((flags & kClearTarget) && m_owedCopy && ClearsWholeTarget(m_owedCopy)) TakeOwedPicture();
    if ((flags & kClearTarget) && ClearsWholeTarget(m_backColour)) {
        // Owed until something needs the pixels: a copy over all of them makes it unneeded.
        ForgetOwed();
        m_owedClear = true;
        ColourOf(colour, m_owedColour);
        // Only the colour part is put off; depth and stencil asked for in the same call are still
        // cleared below.
        flags &= ~kClearTarget;
    } else if ((flags & kClearTarget) && (m_owedCopy || m_owedClear)) {
        // A clear of part of the target lies on top of the owed picture, or changes the texture it
        // is to come from, so the picture has to land first.
        PayOwedBeforeDrawing();
    }
    if (m_depthAttached) {
        // May take the bit out of flags, which is why this comes before the bits for glClear are
        // gathered.
        if (flags & kClearZBuffer) SkipOrNote(m_depthTarget->depthHeld, flags, kClearZBuffer, DepthBits(z));
        if ((flags & kClearStencil) && m_hasStencil)
            SkipOrNote(m_depthTarget->stencilHeld, flags, kClearStencil, stencil & 0xFF);
    }
    if (flags & kClearTarget) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The colour is packed as alpha, red, green, blue from the top byte down: 0xFF804000 gives
        // red 128/255, green 64/255, blue 0 and alpha 1.
        glClearColor(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                     (colour & 0xFF) / 255.0f, (colour >> 24) / 255.0f);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & kClearZBuffer) {
        // glClear obeys the write masks, so depth writes are opened here even if the game has them
        // off; the render states are put back after the clear.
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
    // glClear takes no notice of glViewport but does obey the scissor box, so the viewport's
    // rectangle is set as the box for this one call.
    glScissor(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
    // Nothing is left to do when the colour is owed and the depth and stencil already hold their
    // values.
    if (bits) glClear(bits);
    glDisable(GL_SCISSOR_TEST);
    ApplyColourMask();
    glDepthMask(m_rs[RS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    glStencilMask(m_rs[RS_STENCILWRITEMASK]);
    return kOk;
}

// On failure out stays null. Memory can run out in two places, in the process while the zero
// texels are made and in the driver, and both give the same result code.
Result GLDevice::CreateTexture(uint32_t w, uint32_t h, uint32_t, uint32_t, uint32_t, Texture** out) {
    *out = nullptr;
    if (w == 0 || h == 0 || w > 8192 || h > 8192) return kErrInvalidCall;
    MakeCurrent();
    // Sizes come from games: a texture the memory cannot hold is refused, not the end of the process.
    while (glGetError() != GL_NO_ERROR) {
    }
    try {
        *out = new GLTexture(w, h);
    } catch (const std::bad_alloc&) {
        return kErrOutOfVideoMemory;
    }
    // The errors from before were drained above, so an out-of-memory found here belongs to this
    // texture.
    if (glGetError() == GL_OUT_OF_MEMORY) {
        (*out)->Release();
        *out = nullptr;
        return kErrOutOfVideoMemory;
    }
    return kOk;
}

// The rectangle must lie inside the back buffer, with y counted from the top row. out receives w *
// h packed pixels, alpha in the highest byte, without gaps between rows.
bool GLDevice::ReadBackBuffer(int x, int y, int w, int h, uint32_t* out) {
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > m_width || y + h > m_height) return false;
    if (!MakeCurrent()) return false;
    // An owed clear or copy has not reached the back buffer yet; without this the read would
    // return the picture before it.
    PayOwed();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, ReadableBack());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
    return glGetError() == GL_NO_ERROR;
}

Result GLDevice::CreateRenderTarget(uint32_t w, uint32_t h, uint32_t, uint32_t samples, Surface** out) {
    *out = nullptr;
    if (w == 0 || h == 0 || w > 8192 || h > 8192 || !MakeCurrent()) return kErrInvalidCall;
    samples = SamplesOf(samples);
    // Refused before any storage is made, so the caller can try again with fewer samples.
    if (samples > uint32_t(OpenGLMaxSamples())) return kErrNotAvailable;
    *out = NewRenderbuffer(GL_RGBA8, w, h, false, false, samples);
    return kOk;
}

Result GLDevice::CreateDepthStencilSurface(uint32_t w, uint32_t h, uint32_t format, uint32_t samples,
                                           Surface** out) {
    *out = nullptr;
    if (w == 0 || h == 0 || w > 8192 || h > 8192 || !MakeCurrent()) return kErrInvalidCall;
    samples = SamplesOf(samples);
    if (samples > uint32_t(OpenGLMaxSamples())) return kErrNotAvailable;
    // Only this one format brings stencil bits; any other format asked for becomes a plain 16-bit
    // depth buffer.
    bool stencil = format == kFmtD24S8;
    *out = NewRenderbuffer(stencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT16, w, h, true, stencil,
                           samples);
    return kOk;
}

Result GLDevice::GetRenderTarget(uint32_t slot, Surface** out) {
    *out = nullptr;
    if (slot >= kMaxTargets) return kErrInvalidCall;
    if (!m_targets[slot]) return kErrNotAvailable;
    // The caller gets a reference of its own and has to release it.
    m_targets[slot]->AddRef();
    *out = m_targets[slot];
    return kOk;
}

// Slot 0 must hold a surface, while null in a higher slot empties it.
Result GLDevice::SetRenderTarget(uint32_t slot, Surface* surface) {
    if (slot >= kMaxTargets || (slot == 0 && !surface)) return kErrInvalidCall;
    if (!MakeCurrent()) return kErrDeviceLost;
    // Done before anything is drawn: the memory copy is taken while the texture still holds what
    // was uploaded to it. It is not refreshed from the GPU afterwards.
    KeepShadowOf(surface);
    Hold(&m_targets[slot], static_cast<GLSurface*>(surface));
    BindTargets();
    // As in Direct3D 9, a new first target resets the viewport to its full size; the higher slots
    // leave it alone.
    if (slot == 0) {
        Viewport v;
        v.width = surface->Width();
        v.height = surface->Height();
        SetViewport(v);
    }
    return kOk;
}

Result GLDevice::GetDepthStencilSurface(Surface** out) {
    *out = m_depthTarget;
    if (!m_depthTarget) return kErrNotAvailable;
    m_depthTarget->AddRef();
    return kOk;
}

// Null is accepted and leaves the targets without a depth buffer.
Result GLDevice::SetDepthStencilSurface(Surface* surface) {
    if (!MakeCurrent()) return kErrDeviceLost;
    KeepShadowOf(surface);
    Hold(&m_depthTarget, static_cast<GLSurface*>(surface));
    BindTargets();
    return kOk;
}

Result GLDevice::StretchRect(Surface* from, Surface* to, bool linear) {
    return StretchRectPart(from, nullptr, to, nullptr, linear);
}

// Picks the cheapest of three ways: owe the copy, blit it, or draw it as a quad when the
// destination is multisampled. Depth surfaces are refused, and so are rectangles that are empty or
// reach outside their surface.
Result GLDevice::StretchRectPart(Surface* from, const Rect* fromRect, Surface* to, const Rect* toRect,
                                 bool linear) {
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
        // The new picture covers the whole back buffer, so an earlier owed clear or copy would
        // never be seen and is dropped unpaid.
        ForgetOwed();
        // Holding the source keeps it alive until the debt is paid or forgotten, even if the game
        // releases it meanwhile.
        Hold(&m_owedCopy, src);
        g_owedTexture = src->TextureName();
        return kOk;
    }
    // Paid when the back buffer is read, when it is written by a copy that could not itself be
    // owed, and when the owed source is about to be overwritten. Merely reading the owed source
    // changes nothing, so the debt can stand.
    if (src == m_backColour || dst == m_backColour || dst == m_owedCopy) PayOwed();
    if (dst->Samples()) return DrawInto(src, s, dst, d, linear);
    // Comes before the draw framebuffer is bound, since resolving a multisampled source binds the
    // scratch framebuffer for drawing.
    BindReadable(src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_blitFbo[1]);
    dst->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    // The scissor test cuts blits too, so a box left on would lose part of the copy.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom,
                      GL_COLOR_BUFFER_BIT, linear ? GL_LINEAR : GL_NEAREST);
    LetGo();
    ApplyColourMask();
    return kOk;
}

// The same read as ReadBackBuffer, but for any colour surface; a multisampled one is resolved on
// the way by BindReadable.
bool GLDevice::ReadSurface(Surface* surface, int x, int y, int w, int h, uint32_t* out) {
    auto* src = static_cast<GLSurface*>(surface);
    if (!src || src->Depth() || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > int(src->Width()) ||
        y + h > int(src->Height()) || !MakeCurrent())
        return false;
    // Only the back buffer can lack pixels it is owed. The source of an owed copy already has its
    // own and can be read as it is.
    if (src == m_backColour) PayOwed();
    BindReadable(src);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
    LetGo();
    return glGetError() == GL_NO_ERROR;
}

// Puts the owed clear or copy into the back buffer. At most one of the two is outstanding, because
// whoever records a debt calls ForgetOwed first. With nothing owed this does nothing.
void GLDevice::PayOwed() {
    if (m_owedClear) {
        m_owedClear = false;
        // m_readFbo has the back buffer attached whatever the current targets are, so the debt can
        // be paid while the game draws elsewhere.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_readFbo);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(m_owedColour[0], m_owedColour[1], m_owedColour[2], m_owedColour[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ApplyColourMask();
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    }
    if (m_owedCopy) {
        GLSurface* owed = m_owedCopy;
        // ForgetOwed lets go of the held reference, which may be the last one; this one keeps the
        // source alive until the copy is done.
        owed->AddRef();
        ForgetOwed();
        if (m_samples) {
            Rect whole{0, 0, m_width, m_height};
            DrawInto(owed, whole, m_backColour, whole, false);
        } else {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_readFbo);
            // A copy is owed only between surfaces of equal size, so each texel lands on its own
            // pixel and no filtering is needed.
            BlitFrom(owed, 0, 0, m_width, m_height, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        }
        owed->Release();
    }
}

// Surfaces that belong to no texture, such as the renderbuffers, have no owner and no memory copy
// to keep.
void GLDevice::KeepShadowOf(Surface* surface) {
    if (GLTexture* owner = surface ? static_cast<GLSurface*>(surface)->Owner() : nullptr) owner->KeepShadow();
}

// Matters for two kinds of target: the back buffer, where new drawing must lie over the owed
// picture, and the owed source, which new drawing would alter. With other targets bound the debt
// stands.
void GLDevice::PayOwedBeforeDrawing() {
    for (GLSurface* t : m_targets)
        if (t && (t == m_backColour || t == m_owedCopy)) return PayOwed();
}

// Drops the debt without paying it. The held surface, the watched texture name and the clear flag
// go together, so PayOwedBefore cannot act on a debt that is gone.
void GLDevice::ForgetOwed() {
    Hold<GLSurface>(&m_owedCopy, nullptr);
    g_owedTexture = 0;
    m_owedClear = false;
}

// Pays an owed copy by trading texture names. If the back buffer is texture 5 and the owed source
// is 9, the back buffer becomes 9 with the picture and the source becomes 5 with stale pixels. It
// therefore fits only where the source is about to be cleared whole.
void GLDevice::TakeOwedPicture() {
    GLTexture* owner = m_owedCopy->Owner();
    // A trade needs a texture on both sides. A multisampled back buffer is a renderbuffer, and a
    // surface without an owner has no texture object to rename, so these are copied.
    if (!owner || m_samples) return PayOwed();
    // Has to come before the renaming: the memory copy is read through the texture's name, which
    // afterwards stands for the back buffer's old pixels.
    owner->KeepShadow();
    GLuint picture = m_owedCopy->TextureName(), spare = m_backColour->TextureName();
    owner->Rename(spare);
    m_backColour->Rename(picture);
    ForgetOwed();
    glBindFramebuffer(GL_FRAMEBUFFER, m_readFbo);
    // Framebuffers remember the texture they were given, not the surface, so both m_readFbo and,
    // through BindTargets, m_fbo must be attached anew.
    m_backColour->Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    BindTargets();
    // Units keep what they held: the owed texture, now under the other name.
    for (uint32_t s = 0; s < kMaxStages; s++) {
        if (g_boundTextures[s] != picture && g_boundTextures[s] != spare) continue;
        GLuint now = g_boundTextures[s] == picture ? spare : picture;
        g_boundTextures[s] = now;
        if (s) glActiveTexture(GL_TEXTURE0 + s);
        glBindTexture(GL_TEXTURE_2D, now);
        // Unit 0 is left active because the other binds here go to it without selecting a unit.
        if (s) glActiveTexture(GL_TEXTURE0);
    }
}

// Gives the depth as a bit pattern, so that SkipOrNote can compare depth and stencil values alike.
// Clamping matches what glClearDepth does: 1.5 and 1.0 both give 0x3F800000.
uint32_t GLDevice::DepthBits(float z) {
    z = std::clamp(z, 0.0f, 1.0f);
    uint32_t bits;
    std::memcpy(&bits, &z, sizeof bits);
    return bits;
}

// Takes bit out of flags when the whole surface already holds value; then even a clear of a part
// changes nothing. Otherwise it notes whether this clear will leave the surface uniform.
void GLDevice::SkipOrNote(GLSurface::Uniform& held, uint32_t& flags, uint32_t bit, uint32_t value) const {
    if (held.known && held.value == value) {
        flags &= ~bit;
        return;
    }
    // The drawing area is the smallest of the attachments.
    uint32_t w = m_depthTarget->Width(), h = m_depthTarget->Height();
    bool whole = m_viewport.x == 0 && m_viewport.y == 0 && m_viewport.width >= w && m_viewport.height >= h;
    // With a 1024x768 depth buffer and a 512x512 colour target, a clear reaches only the 512x512
    // corner, so the rest may still hold something else.
    for (const GLSurface* t : m_targets)
        if (t && (t->Width() < w || t->Height() < h)) whole = false;
    held.known = whole;
    held.value = value;
}

// True only if a clear would touch all of target and nothing else.
bool GLDevice::ClearsWholeTarget(const GLSurface* target) const {
    if (m_targets[0] != target || m_viewport.x != 0 || m_viewport.y != 0 ||
        m_viewport.width != target->Width() || m_viewport.height != target->Height())
        return false;
    // glClear fills every bound colour target, so with a second one bound the clear cannot be put
    // off for the first alone.
    for (uint32_t i = 1; i < kMaxTargets; i++)
        if (m_targets[i]) return false;
    return true;
}

bool GLDevice::Whole(const Rect& r, const GLSurface* s) {
    return r.left == 0 && r.top == 0 && r.right == int32_t(s->Width()) && r.bottom == int32_t(s->Height());
}

// Ends a copy. The surfaces are detached because deleting one frees it only from the framebuffer
// bound at that time; left attached here, its storage would live on. Detaching renderbuffer 0
// removes a texture as well.
void GLDevice::LetGo() {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_blitFbo[0]);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_blitFbo[1]);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
}

// Makes the scratch texture at least w by h. It only grows, each side by itself: 800x600 asked for
// 640x720 becomes 800x720. A picture may thus fill only its top left part, and its old contents
// are lost when it grows.
void GLDevice::Scratch(uint32_t w, uint32_t h) {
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
    // Leaves m_fbo bound, so callers bind their own framebuffers after this call.
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    m_scratchWidth = w;
    m_scratchHeight = h;
}

// Leaves the read framebuffer on a single-sampled picture of src: src itself, or for a
// multisampled one its resolved copy in the scratch texture. In the second case the draw
// framebuffer is left on the scratch too, so callers must bind their own afterwards.
void GLDevice::BindReadable(GLSurface* src) {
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
    // Both rectangles are the same because a resolving blit may not scale; any scaling is done by
    // the caller in a second step.
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    ApplyColourMask();
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_scratchFbo);
}

// Returns a framebuffer that can be read pixel by pixel. For a multisampled back buffer each call
// resolves again, so the copy is never older than the call.
GLuint GLDevice::ReadableBack() {
    if (!m_samples) return m_readFbo;
    BindReadable(m_backColour);
    return m_scratchFbo;
}

// Draws rectangle s of src over rectangle d of dst, and then puts back the GL state it changed.
// The program, vertex array and samplers are made at the first use and kept.
Result GLDevice::DrawInto(GLSurface* src, const Rect& s, GLSurface* dst, const Rect& d, bool linear) {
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
            // Without clamping, linear filtering at the picture's edge would blend in texels from
            // the opposite side.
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
        // A multisampled source was already resolved into the scratch by BindReadable; a
        // single-sampled renderbuffer was only attached for reading and still has to be copied
        // there.
        if (src->Samples() == 0) {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_scratchFbo);
            glDisable(GL_SCISSOR_TEST);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            int w = int(src->Width()), h = int(src->Height());
            glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            ApplyColourMask();
        }
        texture = m_scratch;
        // Texture coordinates are fractions of the scratch, which may be larger than the picture:
        // a 640-wide source in an 800-wide scratch ends at 0.8, not 1.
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
        // Any of these could drop or blend pixels of the quad, so they are off for the draw and
        // set back to what they were.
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
    // Turns pixels into clip coordinates from -1 to 1. In an 800-wide target, left 200 gives -0.5
    // and right 600 gives 0.5.
    glUniform4f(glGetUniformLocation(m_quadProgram, "u_to"), 2.0f * float(d.left) / dw - 1.0f,
                2.0f * float(d.top) / dh - 1.0f, 2.0f * float(d.right) / dw - 1.0f,
                2.0f * float(d.bottom) / dh - 1.0f);
    // It has no vertex arrays, as the shader makes the corners from gl_VertexID, but a core
    // context draws nothing without a vertex array object bound.
    glBindVertexArray(m_quadVao);
    // Deliberately not noted in g_boundTextures, which still names the texture to put back on unit
    // 0 after the draw.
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

// Copies all of src into the draw framebuffer, which the caller must have bound. Passing y0
// greater than y1 turns the picture over, as Present does. The read framebuffer stays on
// m_blitFbo[0], so callers rebind m_fbo.
void GLDevice::BlitFrom(GLSurface* src, int x0, int y0, int x1, int y1, GLenum filter) {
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

bool GLDevice::Inside(const Rect& r, const GLSurface* s) {
    return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top &&
           r.right <= int32_t(s->Width()) && r.bottom <= int32_t(s->Height());
}

// Rebuilds m_fbo from m_targets and m_depthTarget; needed whenever one of them, or a texture name
// behind one, changes.
void GLDevice::BindTargets() {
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
    // Clears depth and stencil together first: a surface with depth alone would otherwise leave
    // the previous one's stencil attached beside it.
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

// Makes the surfaces, then m_readFbo, which stays on the back buffer, and m_fbo, which follows the
// targets. DeleteBackBuffer tests each name before deleting it, so it can also clear up after a
// false return.
bool GLDevice::MakeBackBuffer(const PresentParameters& p) {
    m_width = static_cast<int>(p.backBufferWidth);
    m_height = static_cast<int>(p.backBufferHeight);
    // A size of zero in either direction means both are taken from the window.
    if (m_width <= 0 || m_height <= 0) SDL_GL_GetDrawableSize(m_window, &m_width, &m_height);
    m_width = std::max(m_width, 1);
    m_height = std::max(m_height, 1);
    // Like every other target: the driver is not trusted with sizes past it.
    if (m_width > 8192 || m_height > 8192) return false;
    m_depthFormat = p.enableAutoDepthStencil ? p.autoDepthStencilFormat : 0;
    uint32_t w = static_cast<uint32_t>(m_width), h = static_cast<uint32_t>(m_height);
    // A multisampled back buffer is a renderbuffer, resolved before it is presented or read.
    m_samples = SamplesOf(p.multiSampleType);
    if (m_samples > uint32_t(OpenGLMaxSamples())) return false;
    if (m_samples) {
        m_backColour = NewRenderbuffer(GL_RGBA8, w, h, false, false, m_samples);
    } else {
        m_backColour = new GLSurface(NewColourTexture(w, h, nullptr), false, w, h, false, false);
        // Makes the surface delete the texture with itself, as no GLTexture stands behind it to do
        // so.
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
    // BindTargets left m_fbo bound, so this checks the back buffer and its depth buffer as a pair.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    SDL_GL_SetSwapInterval(p.presentationInterval == kPresentIntervalImmediate ? 0 : 1);
    Viewport v;
    v.width = m_width;
    v.height = m_height;
    SetViewport(v);
    return true;
}

void GLDevice::DeleteBackBuffer() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (GLSurface*& t : m_targets) Hold<GLSurface>(&t, nullptr);
    Hold<GLSurface>(&m_depthTarget, nullptr);
    Hold<GLSurface>(&m_backColour, nullptr);
    Hold<GLSurface>(&m_backDepth, nullptr);
    if (m_fbo) glDeleteFramebuffers(1, &m_fbo);
    if (m_readFbo) glDeleteFramebuffers(1, &m_readFbo);
    if (m_blitFbo[0]) glDeleteFramebuffers(2, m_blitFbo);
    // Counted while the names are still set; after the next line they would all count as zero.
    live_objects::GL(-(m_fbo ? 1 : 0) - (m_readFbo ? 1 : 0) - (m_blitFbo[0] ? 2 : 0));
    m_fbo = m_readFbo = m_blitFbo[0] = m_blitFbo[1] = 0;
    if (m_scratchFbo) glDeleteFramebuffers(1, &m_scratchFbo);
    if (m_scratch) DeleteTexture(m_scratch);
    m_scratchFbo = m_scratch = 0;
    m_scratchWidth = m_scratchHeight = 0;
}

} // namespace gfx::gl
