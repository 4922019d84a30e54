// The OpenGL device's vertex memory and draws: vertex buffers and declarations, the layouts given to
// vertex arrays, the fixed-function pipeline played by shader variants of ours (one compiled for each
// combination of its settings in use), and primitives drawn with them. Everything a draw runs is here,
// so that it compiles as one piece.
#include "platform/gfx_gl_device.h"

#include "platform/gfx_gl_shaders.h"
#include "platform/gfx_quads.h"
#include "platform/live_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace gfx::gl {

uint64_t g_declarationsFreed = 0;
Layout g_layout;
GLuint g_boundVao = 0;
uint64_t g_presented = 0;

namespace {

// Two of the stage operations survive, taking the texture's value and multiplying it with the
// diffuse one. Anything else becomes 0, which keeps the diffuse value, so the result fits the
// three bits a variant key gives it.
uint32_t StageOp(uint32_t op) { return op == TOP_SELECTARG1 || op == TOP_MODULATE ? op : 0; }

// Quad lists have no mode here, because DrawPrimitive sends them to DrawQuads instead. Whatever
// the switch does not name is drawn as a triangle list.
GLenum PrimitiveMode(int type) {
    switch (type) {
    case kPointList:
        return GL_POINTS;
    case kLineList:
        return GL_LINES;
    case kLineStrip:
        return GL_LINE_STRIP;
    case kTriangleStrip:
        return GL_TRIANGLE_STRIP;
    case kTriangleFan:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

// Vertices read by a number of primitives: 10 strip triangles share edges and read 12, 10 separate
// triangles read 30, and 10 quads read 40. ApplyUniforms also uses this count to know which
// vertices to check for white.
GLsizei VertexCount(int type, uint32_t primitives) {
    switch (type) {
    case kPointList:
        return primitives;
    case kLineList:
        return primitives * 2;
    case kLineStrip:
        return primitives + 1;
    case kTriangleStrip:
    case kTriangleFan:
        return primitives + 2;
    case kQuadList:
        return primitives * 4;
    default:
        return primitives * 3;
    }
}

} // namespace

// A vertex declaration: its elements, and the fixed-function format bits of what the stand-in
// pipeline reads from them (position, normal, colour and the first texture coordinate).
class GLVertexDeclaration : public VertexDeclaration {
public:
    // Reads up to the end marker, or 64 elements if none comes sooner. Elements of streams other
    // than 0 are dropped. Those with a usage index above 0 are kept for shaders but add no format
    // bit, since the fixed-function variants read the first of each kind.
    explicit GLVertexDeclaration(const VertexElement* e) {
        for (int i = 0; i < 64 && e[i].stream != kDeclEndStream; i++) {
            if (e[i].stream != 0) continue;
            elements.push_back(e[i]);
            if (e[i].usageIndex != 0) continue;
            if (e[i].usage == kUsagePosition) fvf |= kFvfXyz;
            if (e[i].usage == kUsagePositionT) fvf |= kFvfXyzrhw;
            if (e[i].usage == kUsageNormal) fvf |= kFvfNormal;
            if (e[i].usage == kUsageColor) fvf |= kFvfDiffuse;
            if (e[i].usage == kUsageTexcoord) fvf |= kFvfTex1;
        }
    }
    ~GLVertexDeclaration() override {
        // The address may be handed out again, so the shared layout must not go on matching it.
        // Static buffers keep layouts of their own that are out of reach from here; the counter
        // below makes those stale too.
        if (g_layout.declaration == this) g_layout = Layout{};
        g_declarationsFreed++;
    }
    std::vector<VertexElement> elements;
    uint32_t fvf = 0;
};

// Vertex memory lives on our side; unlocking hands the written range to OpenGL. A discarding lock of
// a dynamic buffer drawn from in this frame orphans it, so that the driver never waits for draws still
// reading it; one not drawn from since the last present is written in place, since orphaning costs a
// fresh allocation (zeroed, page by page, on Mesa's software rasteriser) each time.
class GLVertexBuffer : public VertexBuffer {
public:
    // Allocates both copies at full length. Ours starts zeroed, while OpenGL's has no defined
    // content until an unlock uploads to it.
    GLVertexBuffer(uint32_t length, bool dynamic)
        : m_bytes(length), m_usage(dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW) {
        glGenBuffers(1, &m_name);
        live_objects::GL(1);
        glBindBuffer(GL_ARRAY_BUFFER, m_name);
        glBufferData(GL_ARRAY_BUFFER, length, nullptr, m_usage);
    }
    ~GLVertexBuffer() override {
        // OpenGL may give a deleted name to a new buffer, and a layout still holding it would then
        // seem up to date while its attributes point at the old storage.
        if (g_layout.buffer == m_name) g_layout = Layout{};
        if (m_vao) {
            // Deleting the bound vertex array unbinds it, and its name can come back from a later
            // glGenVertexArrays. Left as it was, g_boundVao would make BindVertexArray skip a bind
            // that is needed.
            if (g_boundVao == m_vao) g_boundVao = 0;
            glDeleteVertexArrays(1, &m_vao);
            live_objects::GL(-1);
        }
        glDeleteBuffers(1, &m_name);
        live_objects::GL(-1);
    }
    Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override {
        if (offset > m_bytes.size()) return kErrInvalidCall;
        // Orphaning takes three things together: a discarding lock, a dynamic buffer, and a draw
        // from it since the latest present.
        m_orphan = (flags & kLockDiscard) && m_usage == GL_STREAM_DRAW && m_drawnIn == g_presented;
        // A size of 0, or one that runs past the end, means the rest of the buffer: in 1000 bytes,
        // a lock of 500 at offset 600 gets 400.
        if (size == 0 || offset + size > m_bytes.size())
            size = static_cast<uint32_t>(m_bytes.size()) - offset;
        m_lockOffset = offset;
        m_lockSize = size;
        *data = m_bytes.data() + offset;
        return kOk;
    }
    Result Unlock() override { return UnlockWritten(m_lockSize); }
    // Uploads the first bytes of the locked range, for callers that filled less than they locked.
    // More than the locked size is cut down to it, and 0 uploads nothing.
    Result UnlockWritten(uint32_t bytes) override {
        bytes = std::min(bytes, m_lockSize);
        if (bytes) {
            glBindBuffer(GL_ARRAY_BUFFER, m_name);
            // The name stays the same, so layouts that refer to this buffer remain valid. The new
            // storage is undefined outside the range uploaded next.
            if (m_orphan) glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_bytes.size()), nullptr, m_usage);
            glBufferSubData(GL_ARRAY_BUFFER, m_lockOffset, bytes, m_bytes.data() + m_lockOffset);
        }
        // With the size at 0, a second unlock without a lock uploads nothing. The remembered white
        // check goes as well, since the bytes it was based on may have changed.
        m_lockSize = 0;
        m_white = WhiteRun{};
        return kOk;
    }
    uint32_t Length() const override { return static_cast<uint32_t>(m_bytes.size()); }
    GLuint Name() const { return m_name; }
    // A buffer written once and drawn many times keeps its own vertex array, so that drawing it again
    // does not specify its attributes again: made on the first draw; false for dynamic buffers.
    bool OwnVertexArray(GLuint* vao, Layout** layout) {
        // Dynamic buffers share the device's one vertex array instead. A new array's layout names
        // buffer 0, which matches no real buffer, so its first draw specifies the attributes.
        if (m_usage != GL_STATIC_DRAW) return false;
        if (!m_vao) live_objects::GL(1);
        if (!m_vao) glGenVertexArrays(1, &m_vao);
        *vao = m_vao;
        *layout = &m_vaoLayout;
        return true;
    }
    // AllHold, remembered for the last range asked until the buffer is written again.
    bool AllHoldCached(uint64_t start, uint32_t stride, uint32_t count, uint32_t offset, uint32_t value) {
        WhiteRun key{true, start, stride, count, offset, value, false};
        // One range is remembered, which suits a static buffer drawn the same way every frame: its
        // vertices are scanned once, not at each draw.
        if (m_white.known && m_white.Same(key)) return m_white.result;
        key.result = AllHold(start, stride, count, offset, value);
        m_white = key;
        return key.result;
    }
    // Whether every vertex of count from byte offset start (stride apart) has the 32-bit value at
    // offset within it equal to value; false for a range outside the buffer.
    bool AllHold(uint64_t start, uint32_t stride, uint32_t count, uint32_t offset, uint32_t value) const {
        // Dividing the remaining bytes avoids a product that could overflow: with 1000 bytes,
        // start 40 and stride 24, at most 40 vertices fit. The first test also turns away a stride
        // of 0 before the division.
        if (stride < offset + 4 || start > m_bytes.size() || count > (m_bytes.size() - start) / stride)
            return false;
        const uint8_t* v = m_bytes.data() + start + offset;
        for (uint32_t i = 0; i < count; i++, v += stride) {
            uint32_t held;
            // Copied out because nothing guarantees that the value is aligned for a 32-bit read.
            std::memcpy(&held, v, 4);
            if (held != value) return false;
        }
        return true;
    }
    void Drawn() { m_drawnIn = g_presented; }

private:
    std::vector<uint8_t> m_bytes;
    GLenum m_usage;
    GLuint m_name = 0;
    uint32_t m_lockOffset = 0, m_lockSize = 0;
    bool m_orphan = false;
    // No present count comes near this value, so a buffer never drawn from is not orphaned.
    uint64_t m_drawnIn = ~uint64_t(0);
    GLuint m_vao = 0;
    Layout m_vaoLayout;
    struct WhiteRun {
        bool known = false;
        uint64_t start = 0;
        uint32_t stride = 0, count = 0, offset = 0, value = 0;
        bool result = false;
        // Compares the question alone; whether an answer is known, and what it is, stay out of it.
        bool Same(const WhiteRun& o) const {
            return start == o.start && stride == o.stride && count == o.count && offset == o.offset && value == o.value;
        }
    } m_white;
};

Result GLDevice::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t, uint32_t, VertexBuffer** out) {
    // The constructor and the uploads call OpenGL, so the context has to be current first. A
    // length of 0 gives a null buffer and an error.
    MakeCurrent();
    *out = length ? new GLVertexBuffer(length, (usage & kUsageDynamic) != 0) : nullptr;
    return *out ? kOk : kErrInvalidCall;
}

Result GLDevice::CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) {
    *out = elements ? new GLVertexDeclaration(elements) : nullptr;
    return *out ? kOk : kErrInvalidCall;
}

Result GLDevice::SetVertexDeclaration(VertexDeclaration* declaration) {
    // No reference is taken, so the caller must keep the declaration alive while it is set. Its
    // format bits replace m_fvf, which lets the fixed-function code treat both ways of describing
    // vertices alike. A null declaration leaves m_fvf as it was.
    m_declaration = static_cast<GLVertexDeclaration*>(declaration);
    if (m_declaration) m_fvf = m_declaration->fvf;
    return kOk;
}

Result GLDevice::SetFVF(uint32_t fvf) {
    m_fvf = fvf;
    // A declaration would take precedence in ApplyLayout, so setting a format has to drop it: the
    // later of the two calls decides.
    m_declaration = nullptr;
    return kOk;
}

Result GLDevice::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) {
    // One stream is supported. As with declarations, the buffer is stored without a reference and
    // has to outlive its use here.
    if (stream != 0) return kErrInvalidCall;
    m_stream = static_cast<GLVertexBuffer*>(buffer);
    m_streamOffset = offset;
    m_streamStride = stride;
    return kOk;
}

// Settles what the back buffer is owed, binds a vertex array with the right layout, makes a
// program current with its uniforms, then draws and notes what the draw changed. The vertex array
// must be bound before ApplyLayout and DrawQuads, which both write into it.
Result GLDevice::DrawPrimitive(int type, uint32_t start, uint32_t count) {
    if (!m_stream || count == 0) return kErrInvalidCall;
    MakeCurrent();
    // A stream offset of whole vertices becomes the first vertex, so that batches further on in
    // one buffer keep the layout already set.
    uint32_t base = m_streamOffset, first = start;
    // With a stride of 24, an offset of 4800 and a start of 6 become first vertex 206 and base 0.
    // An offset of 4810 is no whole number of vertices, so it stays in the base and is part of the
    // layout.
    if (m_streamStride && m_streamOffset % m_streamStride == 0) {
        first += m_streamOffset / m_streamStride;
        base = 0;
    }
    // Has to happen before the draw, because an owed clear or copy carried out later would cover
    // what was drawn.
    if (m_owedCopy || m_owedClear) PayOwedBeforeDrawing();
    // The count of freed declarations is part of the comparison, so freeing any declaration makes
    // every remembered layout differ at its next draw and be specified again.
    Layout layout{m_stream->Name(), m_fvf, m_streamStride, base, m_declaration, g_declarationsFreed};
    GLuint ownVao = 0;
    Layout* ownLayout = nullptr;
    if (m_stream->OwnVertexArray(&ownVao, &ownLayout)) {
        BindVertexArray(ownVao);
        if (!(layout == *ownLayout)) {
            *ownLayout = layout;
            ApplyLayout(layout);
        }
    } else {
        BindVertexArray(m_vao);
        if (!(layout == g_layout)) {
            g_layout = layout;
            ApplyLayout(layout);
        }
    }
    if (m_shader) {
        // One pixel as a share of clip space, which is 2 wide: a viewport 800 wide gives 0.0025.
        // An empty viewport gives 0 instead of a division by zero.
        float px = m_viewport.width ? 2.0f / m_viewport.width : 0.0f;
        float py = m_viewport.height ? 2.0f / m_viewport.height : 0.0f;
        GLProgram::FixedState state{px, py, m_rs[RS_ALPHATESTENABLE] ? 1 : 0, static_cast<int>(m_rs[RS_ALPHAFUNC]),
                                    static_cast<int>(m_rs[RS_ALPHAREF] & 0xFF)};
        // Only whether there is fog matters here; the source itself is chosen anew from the
        // projection.
        if (FogSource()) {
            // Shaders give no eye position: depth as table fog takes it, w under a perspective.
            state.fogSource = m_projection.m[11] != 0.0f ? 1 : 2;
            state.fogStart = FloatOf(m_rs[RS_FOGSTART]);
            state.fogEnd = FloatOf(m_rs[RS_FOGEND]);
            ColourOf(m_rs[RS_FOGCOLOR], state.fogColour);
        }
        m_shader->Use(m_constants, state);
        // No key equals -1, so the next fixed-function draw calls glUseProgram again.
        m_variant = -1; // the fixed-function variant is no longer the current program
    } else {
        ApplyUniforms(base, first, VertexCount(type, count));
    }
    if (type == kQuadList)
        DrawQuads(first, count);
    else
        glDrawArrays(PrimitiveMode(type), static_cast<GLint>(first), VertexCount(type, count));
    // Lets a discarding lock later in this frame know that queued draws may still read the buffer.
    m_stream->Drawn();
    // A draw that may write depth or stencil ends the knowledge that the buffer holds one value
    // throughout. Without this, SkipOrNote would drop a later clear that is needed. A stencil
    // write mask whose low 8 bits are 0 changes nothing, so the note survives.
    if (m_depthAttached) {
        if (m_rs[RS_ZENABLE] && m_rs[RS_ZWRITEENABLE]) m_depthTarget->depthHeld.known = false;
        if (m_hasStencil && m_rs[RS_STENCILENABLE] && (m_rs[RS_STENCILWRITEMASK] & 0xFF))
            m_depthTarget->stencilHeld.known = false;
    }
    return kOk;
}

void GLDevice::DrawQuads(uint32_t first, uint32_t quads) {
    // Built at the first quad draw and kept. Each quad becomes two triangles sharing a diagonal:
    // the second one, with v at 4, gives 4, 5, 6 and 6, 7, 4.
    if (!m_quadIndices) {
        std::vector<uint16_t> list(size_t(kQuadListQuads) * 6);
        for (uint32_t q = 0; q < kQuadListQuads; q++) {
            const uint16_t v = static_cast<uint16_t>(4 * q);
            const uint16_t corners[6] = {v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 2), uint16_t(v + 3), v};
            std::copy(corners, corners + 6, list.begin() + ptrdiff_t(6 * q));
        }
        glGenBuffers(1, &m_quadIndices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list.size() * sizeof(uint16_t)), list.data(),
                     GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
    for (uint32_t done = 0; done < quads;) {
        const uint32_t n = std::min(quads - done, kQuadListQuads);
        // The indices start at 0 in every piece, and the base vertex moves them on: with first at
        // 8 and 100 quads done, the next piece starts at vertex 408.
        glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(6 * n), GL_UNSIGNED_SHORT, nullptr,
                                 GLint(first + 4 * done));
        done += n;
    }
}

void GLDevice::BindVertexArray(GLuint vao) {
    // Skips a bind already in force. Code that binds a vertex array by other means must update
    // g_boundVao or set it to 0, or a needed bind is skipped here.
    if (g_boundVao == vao) return;
    glBindVertexArray(vao);
    g_boundVao = vao;
}

void GLDevice::ApplyLayout(const Layout& l) {
    // glVertexAttribPointer records the buffer bound at that moment, so this bind must come before
    // any attribute is set.
    glBindBuffer(GL_ARRAY_BUFFER, l.buffer);
    // Moves through the vertex in the fixed order of a format: position, normal, diffuse, texture
    // coordinate. After a position of 12 bytes, a normal lies at 12, the colour at 24 and the
    // coordinate at 28.
    uintptr_t offset = l.base;
    GLsizei stride = static_cast<GLsizei>(l.stride);
    auto attribute = [&](GLuint index, bool present, GLint size, GLenum kind, bool normalised) {
        if (!present) {
            glDisableVertexAttribArray(index);
            return;
        }
        glEnableVertexAttribArray(index);
        glVertexAttribPointer(index, size, kind, normalised ? GL_TRUE : GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset));
    };
    if (l.declaration) return ApplyDeclaration(l);
    // An earlier declaration may have enabled these locations in the same vertex array, and a
    // format feeds none of them.
    for (GLuint at = 4; at < kVertexAttributeLocations; at++) glDisableVertexAttribArray(at);
    // Tests for the full mask, so a format with just some of those bits counts as three floats.
    bool xyzw = (l.fvf & kFvfXyzw) == kFvfXyzw;
    attribute(0, true, xyzw ? 4 : 3, GL_FLOAT, false);
    offset += FvfStride(l.fvf & kFvfXyzw);
    attribute(1, l.fvf & kFvfNormal, 3, GL_FLOAT, false);
    if (l.fvf & kFvfNormal) offset += 12;
    // A colour is a 32-bit ARGB value, which lies in memory as blue, green, red, alpha on a
    // little-endian machine; GL_BGRA puts the channels back in order. So 0xFFFF0000 reads as
    // opaque red.
    attribute(2, l.fvf & kFvfDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, true);
    if (l.fvf & kFvfDiffuse) offset += 4;
    attribute(3, l.fvf & kFvfTex1, 2, GL_FLOAT, false);
    glVertexAttrib4f(2, 1, 1, 1, 1); // no diffuse colour reads as opaque white
    glVertexAttrib3f(1, 0, 0, 0);
    glVertexAttrib2f(3, 0, 0);
}

void GLDevice::ApplyDeclaration(const Layout& l) {
    const auto* d = static_cast<const GLVertexDeclaration*>(l.declaration);
    bool fed[kVertexAttributeLocations] = {};
    for (const VertexElement& e : d->elements) {
        int location = VertexAttributeLocation(e.usage, e.usageIndex);
        if (location < 0 || fed[location]) continue;
        GLint size = 4;
        GLenum kind = GL_FLOAT;
        GLboolean normalised = GL_FALSE;
        // The float types are numbered from 0 for one component, so type 2 has three.
        if (e.type <= kDeclFloat4) {
            size = e.type + 1;
        } else if (e.type == kDeclColor) {
            size = GL_BGRA;
            kind = GL_UNSIGNED_BYTE;
            normalised = GL_TRUE;
        } else if (e.type == kDeclUbyte4) {
            // Not normalised, so a byte of 3 reaches the shader as 3.0.
            kind = GL_UNSIGNED_BYTE;
        } else {
            // A type not handled leaves its location unfed, so a later element may still supply
            // it.
            continue;
        }
        fed[location] = true;
        auto at = static_cast<GLuint>(location);
        glEnableVertexAttribArray(at);
        glVertexAttribPointer(at, size, kind, normalised, static_cast<GLsizei>(l.stride),
                              reinterpret_cast<const void*>(uintptr_t(l.base) + e.offset));
    }
    // Arrays left enabled by the previous layout would go on reading with its old pointers.
    for (GLuint at = 0; at < kVertexAttributeLocations; at++)
        if (!fed[at]) glDisableVertexAttribArray(at);
    glVertexAttrib4f(2, 1, 1, 1, 1);
    glVertexAttrib3f(1, 0, 0, 0);
    glVertexAttrib2f(3, 0, 0);
}

bool GLDevice::WhiteDiffuse(uint32_t base, uint32_t first, uint32_t count) const {
    if (!(m_fvf & kFvfDiffuse)) return true;
    // The offset below relies on the fixed order of a format, which a declaration need not follow,
    // so the answer is no without looking. That costs speed, not correctness: the product is
    // simply kept.
    if (m_declaration || !m_streamStride) return false;
    uint32_t offset =
        static_cast<uint32_t>(FvfStride(m_fvf & kFvfXyzw)) + ((m_fvf & kFvfNormal) ? 12 : 0);
    return m_stream->AllHoldCached(base + uint64_t(first) * m_streamStride, m_streamStride, count, offset,
                                   0xFFFFFFFFu);
}

void GLDevice::ApplyUniforms(uint32_t base, uint32_t first, uint32_t count) {
    bool textured = m_textures[0] && (m_fvf & kFvfTex1) && m_stage[0][TSS_COLOROP] != TOP_DISABLE;
    bool alphaTest = m_rs[RS_ALPHATESTENABLE] != 0;
    bool lit = Lit();
    // The vertices are scanned only when a product could be dropped, since the scan reads every
    // vertex of the draw.
    bool modulates = textured && !lit &&
                     (StageOp(m_stage[0][TSS_COLOROP]) == TOP_MODULATE ||
                      StageOp(m_stage[0][TSS_ALPHAOP]) == TOP_MODULATE);
    bool whiteDiffuse = modulates && WhiteDiffuse(base, first, count);
    auto op = [&](uint32_t stageOp) {
        uint32_t o = textured ? StageOp(stageOp) : 0;
        return int(o == TOP_MODULATE && whiteDiffuse ? TOP_SELECTARG1 : o);
    };
    // Textured with both operations a product and nothing else set gives 1 + (4 << 1) + (4 << 4) =
    // 73. If the diffuse is white, both become 2 and the key is 1 + 4 + 32 = 37.
    int key = (textured ? 1 : 0) | op(m_stage[0][TSS_COLOROP]) << 1 | op(m_stage[0][TSS_ALPHAOP]) << 4 |
              (m_rs[RS_SHADEMODE] == 1 ? 1 : 0) << 7 | (alphaTest ? 1 : 0) << 8;
    int fog = FogSource();
    key |= (lit ? 1 : 0) << 9 | (fog ? 1 : 0) << 10 | (m_worldIdentity ? 1 : 0) << 11;
    // Variant 0, untextured and unlit, stands in for one that cannot be built. The variant in use
    // may therefore lack what the settings ask for, which is why its own bits are tested before
    // lighting and fog are sent.
    if (!UseVariant(key)) UseVariant(0);
    Program& p = m_programs[m_variant];
    if (lit && (m_variant & 1 << 9)) SendLighting(p);
    if (fog && (m_variant & 1 << 10)) SendFog(p, fog);
    // Uniforms belong to a program, so each variant remembers which generation it was sent. A new
    // one holds 0 while the device starts at 1, so it gets the matrices at its first use.
    if (p.matrices != m_matrixGeneration) {
        glUniformMatrix4fv(p.world, 1, GL_FALSE, m_world.m);
        glUniformMatrix4fv(p.view, 1, GL_FALSE, m_view.m);
        glUniformMatrix4fv(p.projection, 1, GL_FALSE, m_projection.m);
        p.matrices = m_matrixGeneration;
    }
    float px = m_viewport.width ? 2.0f / m_viewport.width : 0.0f;
    float py = m_viewport.height ? 2.0f / m_viewport.height : 0.0f;
    // Sizes are never negative, so the initial -1 differs from any real value and forces the first
    // send.
    if (px != p.sentPixel[0] || py != p.sentPixel[1]) {
        glUniform2f(p.pixel, px, py);
        p.sentPixel[0] = px;
        p.sentPixel[1] = py;
    }
    if (alphaTest) {
        GLint func = static_cast<GLint>(m_rs[RS_ALPHAFUNC]),
              ref = static_cast<GLint>(m_rs[RS_ALPHAREF] & 0xFF);
        if (func != p.alphaFuncSent) glUniform1i(p.alphaFunc, p.alphaFuncSent = func);
        if (ref != p.alphaRefSent) glUniform1i(p.alphaRef, p.alphaRefSent = ref);
    }
}

bool GLDevice::UseVariant(int key) {
    Program& p = m_programs[key];
    // A failed build leaves the name at 0, so the next draw with this key tries again.
    if (!p.name && !BuildVariant(key, p)) return false;
    if (m_variant != key) {
        glUseProgram(p.name);
        m_variant = key;
    }
    return true;
}

bool GLDevice::BuildVariant(int key, Program& p) {
    char defines[256];
    // Unpacks the key in the bit order ApplyUniforms packs it; the two must change together. Key
    // 73 gives TEXTURED 1, COLOUR_OP 4, ALPHA_OP 4 and 0 for the rest. The text goes ahead of the
    // shader source because GLSL wants the version line first.
    std::snprintf(defines, sizeof defines,
                  "#version 330 core\n#define TEXTURED %d\n#define COLOUR_OP %d\n#define ALPHA_OP %d\n"
                  "#define FLAT %d\n#define ALPHA_TEST %d\n#define LIGHTING %d\n#define FOG %d\n"
                  "#define WORLD_IDENTITY %d\n",
                  key & 1, (key >> 1) & 7, (key >> 4) & 7, (key >> 7) & 1, (key >> 8) & 1, (key >> 9) & 1,
                  (key >> 10) & 1, (key >> 11) & 1);
    std::string vertex = std::string(defines) + kPipelineVertexShader;
    std::string fragment = std::string(defines) + kPipelineFragmentShader;
    std::string log;
    GLuint vs = GL_CompileStage(GL_VERTEX_SHADER, vertex, &log);
    GLuint fs = vs ? GL_CompileStage(GL_FRAGMENT_SHADER, fragment, &log) : 0;
    GLuint program = vs && fs ? GL_LinkProgram(vs, fs, &log) : 0;
    if (!program) {
        if (vs && !fs) glDeleteShader(vs);
        if (!vs || !fs) std::fprintf(stderr, "pipeline shader: %s\n", log.c_str());
        return false;
    }
    p = Program{};
    p.name = program;
    // A uniform that this variant does not use has location -1, and OpenGL ignores values sent
    // there, so senders need not check.
    auto loc = [program](const char* name) { return glGetUniformLocation(program, name); };
    p.world = loc("u_world");
    p.view = loc("u_view");
    p.projection = loc("u_projection");
    p.pixel = loc("u_pixel");
    p.alphaFunc = loc("u_alphaFunc");
    p.alphaRef = loc("u_alphaRef");
    p.hasDiffuse = loc("u_hasDiffuse");
    p.normalize = loc("u_normalize");
    p.ambient = loc("u_ambient");
    p.matDiffuse = loc("u_matDiffuse");
    p.matAmbient = loc("u_matAmbient");
    p.matEmissive = loc("u_matEmissive");
    p.lightType = loc("u_lightType");
    p.lightDiffuse = loc("u_lightDiffuse");
    p.lightAmbient = loc("u_lightAmbient");
    p.lightPosition = loc("u_lightPosition");
    p.lightDirection = loc("u_lightDirection");
    p.lightRange = loc("u_lightRange");
    p.lightAttenuation = loc("u_lightAttenuation");
    p.fogSource = loc("u_fogSource");
    p.fogColour = loc("u_fogColour");
    p.fogStart = loc("u_fogStart");
    p.fogEnd = loc("u_fogEnd");
    GLint previous = 0;
    // Setting the sampler needs this program current for a moment. The previous one is put back
    // because m_variant still describes it, and UseVariant relies on that to decide whether to
    // switch.
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    glUniform1i(loc("u_texture"), 0);
    glUseProgram(static_cast<GLuint>(previous));
    return true;
}

// glUniform calls act on the current program, so p must be the variant UseVariant has just made
// current. Nothing is compared with earlier values; the whole set goes out each time.
void GLDevice::SendLighting(const Program& p) {
    float ambient[4];
    ColourOf(m_rs[RS_AMBIENT], ambient);
    glUniform1i(p.hasDiffuse, (m_fvf & kFvfDiffuse) ? 1 : 0);
    glUniform1i(p.normalize, m_rs[RS_NORMALIZENORMALS] ? 1 : 0);
    glUniform4fv(p.ambient, 1, ambient);
    glUniform4fv(p.matDiffuse, 1, m_material.diffuse);
    glUniform4fv(p.matAmbient, 1, m_material.ambient);
    glUniform4fv(p.matEmissive, 1, m_material.emissive);
    GLint types[kMaxLights];
    float diffuse[kMaxLights][4], lightAmbient[kMaxLights][4], position[kMaxLights][3],
        direction[kMaxLights][3], range[kMaxLights], attenuation[kMaxLights][3];
    for (uint32_t i = 0; i < kMaxLights; i++) {
        const Light& l = m_lights[i];
        // Type 0 marks a light that is off. Its other values are still sent, so a light keeps its
        // place in the arrays.
        types[i] = m_lightOn[i] ? static_cast<GLint>(l.type) : 0;
        std::memcpy(diffuse[i], l.diffuse, sizeof diffuse[i]);
        std::memcpy(lightAmbient[i], l.ambient, sizeof lightAmbient[i]);
        std::memcpy(position[i], l.position, sizeof position[i]);
        std::memcpy(direction[i], l.direction, sizeof direction[i]);
        range[i] = l.range;
        attenuation[i][0] = l.attenuation0;
        attenuation[i][1] = l.attenuation1;
        attenuation[i][2] = l.attenuation2;
    }
    // One call per field fills all eight entries, which is why the lights were regrouped from one
    // structure per light into one array per field.
    glUniform1iv(p.lightType, kMaxLights, types);
    glUniform4fv(p.lightDiffuse, kMaxLights, &diffuse[0][0]);
    glUniform4fv(p.lightAmbient, kMaxLights, &lightAmbient[0][0]);
    glUniform3fv(p.lightPosition, kMaxLights, &position[0][0]);
    glUniform3fv(p.lightDirection, kMaxLights, &direction[0][0]);
    glUniform1fv(p.lightRange, kMaxLights, range);
    glUniform3fv(p.lightAttenuation, kMaxLights, &attenuation[0][0]);
}

void GLDevice::SendFog(const Program& p, int source) {
    float colour[4];
    ColourOf(m_rs[RS_FOGCOLOR], colour);
    glUniform1i(p.fogSource, source);
    glUniform4fv(p.fogColour, 1, colour);
    // Render states are 32-bit integers, and the fog distances are floats stored in them bit for
    // bit: 0x3F800000 is 1.0, which a plain conversion would turn into about a billion.
    glUniform1f(p.fogStart, FloatOf(m_rs[RS_FOGSTART]));
    glUniform1f(p.fogEnd, FloatOf(m_rs[RS_FOGEND]));
}

} // namespace gfx::gl
