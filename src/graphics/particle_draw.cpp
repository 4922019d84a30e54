// Drawing particle systems: shape particles as textured quads of the 14 built-in shapes through the
// vertex batcher (4 vertices each, on the shared quad index list), sprite particles through the
// sprite drawing; and the depth walk of room drawing.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/memory_budget.h"
#include "graphics/font.h"
#include "graphics/particle.h"
#include "graphics/sprite.h"
#include "platform/gfx_quads.h"
#include "render/batcher.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/texture_table.h"

namespace {

struct ShapeTexture {
    int index = -1; // in the texture table, which frees it with the device
    TextureNode* node = nullptr;
};
ShapeTexture g_shapes[kParticleShapeCount];

constexpr double kNoSystem = -1e9;

// The batcher keeps the vertices of about five frames in its pools before it reuses them, and a
// system the particle memory accepted may hold millions of particles: each frame's particle draws
// are held to a share of that memory, and a system past it is not drawn.
constexpr int64_t kVertexBytesPerParticle = 4 * int64_t(sizeof(Vertex24));
constexpr int64_t kMinimumFrameVertexBytes = int64_t(16) << 20;
struct FrameVertices {
    uint64_t frame = 0;
    int64_t bytes = 0;
    std::unordered_set<int> refused; // systems told about: said once until they are drawn again
} g_frameVertices;

int64_t FrameVertexBudget() { return std::max(ParticleMemory_Limit() / 8, kMinimumFrameVertexBytes); }

// Counts the system's vertices in this frame's share; false, with a console line, past it.
bool TakeFrameVertices(int index, const ParticleSystem& s) {
    FrameVertices& f = g_frameVertices;
    if (f.frame != g_BatchStats.frame) {
        f.frame = g_BatchStats.frame;
        f.bytes = 0;
    }
    int64_t need = int64_t(s.count) * kVertexBytesPerParticle, budget = FrameVertexBudget();
    if (need > budget - f.bytes) {
        if (f.refused.insert(index).second)
            g_MainConsole->Output("part_system_drawit :: %d particles would pass the %lld bytes of vertices a frame "
                                  "may draw: system %d not drawn\n",
                                  s.count, static_cast<long long>(budget), index);
        return false;
    }
    f.refused.erase(index);
    f.bytes += need;
    return true;
}

bool ShapeLive(const ShapeTexture& s) {
    return s.node && GR_D3D_IsTexture(s.node) && GR_Texture_Get(s.index) == s.node;
}

// The shapes again when the device or its texture table started anew since they were made.
void EnsureShapes() {
    for (const ShapeTexture& s : g_shapes)
        if (!ShapeLive(s)) {
            Particle_InitShapes();
            return;
        }
}

bool AdditiveOn() { return g_DrawSettings.blendSource == 5 && g_DrawSettings.blendDest == 2; }

// A wiggle phase of the drawing: the step count within 16, as 0 .. 2 and back.
double DrawFold(int64_t v) {
    double w = double(v % 16) * 0.25;
    return w > 2 ? 4 - w : w;
}

uint32_t VertexColour(uint32_t colour, float alpha) {
    // Clamped before it becomes an integer: a type's alpha may be any float, NaN included.
    double a = double(alpha) * 255.0;
    a = a >= 256 ? 255 : a > 0 ? a : 0;
    return uint32_t(a) << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

void DrawShape(TextureNode* texture, const ParticleType& t, const Particle& p, float x, float y, double angle,
               double size) {
    auto* v = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kQuadList, texture, 24, 4));
    if (!v) return;
    // Shape particles snap to whole pixels, toward zero.
    double cx = std::trunc(x), cy = std::trunc(y);
    double hx = 32.0 * t.xScale * size, hy = 32.0 * t.yScale * size;
    double px[4] = {-hx, hx, hx, -hx}, py[4] = {-hy, -hy, hy, hy};
    double qx[4], qy[4];
    if (std::fabs(angle) < 0.01) {
        for (int i = 0; i < 4; i++) {
            qx[i] = cx + px[i];
            qy[i] = cy + py[i];
        }
    } else {
        double r = angle * 0.017453292, s = std::sin(r), c = std::cos(r);
        for (int i = 0; i < 4; i++) {
            qx[i] = cx + c * px[i] + s * py[i];
            qy[i] = cy - s * px[i] + c * py[i];
        }
    }
    uint32_t colour = VertexColour(p.colour, p.alpha);
    float z = g_DrawState.depth;
    static constexpr float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; k++) v[k] = Vertex24{float(qx[k]), float(qy[k]), z, colour, kU[k], kV[k]};
}

// Draws from first while index != end; stops at a particle that cannot be drawn.
void DrawRange(const ParticleSystem& s, int first, int end, int step) {
    for (int i = first; i != end; i += step) {
        const Particle& p = s.particles[size_t(i)];
        if (p.life < 1) return;
        const ParticleType* t = ParticleType_Get(p.type);
        if (!t || !p.alive) continue; // removed at the next compaction
        CSprite* sprite = Sprite_Get(t->sprite);
        TextureNode* texture = nullptr;
        int frame = p.firstFrame;
        if (sprite) {
            if (sprite->frameCount <= 0) return;
            if (t->animate)
                frame = t->stretch ? int(int64_t(p.age) * sprite->frameCount / p.life) + p.firstFrame
                                   : p.firstFrame + p.age;
        } else {
            if (t->shape < 0 || t->shape >= kParticleShapeCount || !ShapeLive(g_shapes[t->shape])) return;
            texture = g_shapes[t->shape].node;
        }
        double angle = p.angle;
        if (t->orientationRelative) angle += p.direction;
        angle += t->orientation.wiggle * (DrawFold(int64_t(p.age) + 2 * int64_t(p.seed)) - 1);
        double size = p.size + t->size.wiggle * (DrawFold(int64_t(p.age) + p.seed) - 1);
        if (t->additive != AdditiveOn()) GR_Draw_SetBlendMode(t->additive ? 1 : 0);
        float x = p.x + s.x, y = p.y + s.y;
        if (sprite)
            sprite->Draw(frame, x, y, float(t->xScale * size), float(t->yScale * size), float(angle), p.colour,
                         p.alpha);
        else
            DrawShape(texture, *t, p, x, y, angle, size);
    }
    GR_Draw_SetBlendMode(0);
}

bool DrawnAutomatically(int i) {
    const ParticleSystem* s = ParticleSystem_Get(i);
    return s && s->autoDraw;
}

} // namespace

void Particle_InitShapes() {
    Particle_FreeShapes();
    if (EmbeddedImages_GetSize(kParticleShapeFirstImage) == 0) EmbeddedImages_SetTable(EmbeddedImages_Block());
    for (int i = 0; i < kParticleShapeCount; i++) {
        int image = kParticleShapeFirstImage + i;
        TextureNode* node = GR_D3D_LoadTexture(EmbeddedImages_GetData(image), int(EmbeddedImages_GetSize(image)),
                                               nullptr, kTextureFormatARGB);
        if (!node) continue;
        g_shapes[i] = {GR_Texture_CreateFromNode(node, 64, 64), node};
    }
}

void Particle_FreeShapes() {
    for (ShapeTexture& s : g_shapes) {
        if (ShapeLive(s)) GR_Texture_Free(s.index);
        s = ShapeTexture{};
    }
}

void ParticleSystem_Draw(int index) {
    const ParticleSystem* s = ParticleSystem_Get(index);
    if (!s || !TakeFrameVertices(index, *s)) return;
    EnsureShapes();
    bool interpolate = GR_Texture_GetInterpolation();
    if (s->oldToNew)
        DrawRange(*s, 0, s->count, 1);
    else
        DrawRange(*s, s->count - 1, -1, -1);
    GR_Texture_SetInterpolation(interpolate);
}

double ParticleSystem_MaxDepth() {
    double best = kNoSystem;
    for (int i = 0; i < ParticleSystem_Count(); i++)
        if (DrawnAutomatically(i)) best = std::max(best, double(ParticleSystem_Get(i)->depth));
    return best;
}

double ParticleSystem_NextDepthBelow(double depth) {
    double best = kNoSystem;
    for (int i = 0; i < ParticleSystem_Count(); i++) {
        if (!DrawnAutomatically(i)) continue;
        double d = ParticleSystem_Get(i)->depth;
        if (d < depth) best = std::max(best, d);
    }
    return best;
}

void ParticleSystem_DrawAtDepth(double depth) {
    for (int i = 0; i < ParticleSystem_Count(); i++)
        if (DrawnAutomatically(i) && std::fabs(double(ParticleSystem_Get(i)->depth) - depth) < 0.01)
            ParticleSystem_Draw(i);
}
