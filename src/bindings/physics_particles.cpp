// Liquid particles: the script side. Every member needs the current room's world, else it reports
// "<head>() The current room does not have a physics world representation" and gives -1 (members
// with a result) or 0. Room pixels become metres and degrees radians here; particle indices and
// group slots that name nothing are ignored without a report.
#include <algorithm>
#include <string>
#include <vector>

#include "bindings/physics_routines.h"
#include "data/buffer.h"
#include "data/ds_list.h"
#include "data/ds_pool.h"
#include "graphics/sprite.h"
#include "platform/gfx.h"
#include "render/batcher.h"
#include "render/draw_state.h"
#include "render/texture_table.h"
#include "runtime/physics/particles.h"

using namespace physics_args;

namespace {

// Lets scripts create, group, query and draw the particles of the current room's world. Built-ins
// get the world or its particle system from one of two helpers, which also preset the result, and
// then convert lengths by the world's scale. Groups are built in steps on one pending definition
// held by the particle system: begin fills it, a shape call and perhaps added points complete it,
// and end makes the group and returns its slot. Reading turns metres back to pixels, and drawing
// writes sprite quads in batches.
constexpr const char* kBadPosition = "Physics: the particle group's place is not a finite position within range";
constexpr const char* kBadSize = "Physics: the particle shape's size is not a finite length within range";

// The current room's world, or the report under the head given and null; result takes the preset.
CPhysicsWorld* ParticleWorld(const char* head, VMValue& result, double preset) {
    // The preset is written before the world is looked up, so it is the result of every path that
    // does not set another, including later failures such as a bad buffer.
    ReturnReal(result, preset);
    CPhysicsWorld* world = CurrentWorld();
    // The head is the name shown to the script and need not match the name in the function table,
    // so search for both when tracing a message.
    if (!world) Report(std::string(head) + "() " + kNoWorld);
    return world;
}

// Members with a result give -1 without a world; the others 0.
CParticleSystem* Particles(const char* head, VMValue& result, double preset = 0) {
    CPhysicsWorld* world = ParticleWorld(head, result, preset);
    // For calls that need no lengths converted; those that do use ParticleWorld, since the scale
    // belongs to the world.
    return world ? &world->Particles() : nullptr;
}

bool Point(float x, float y, const char* what) {
    // The second value is not checked when the first fails, so at most one message comes from a
    // pair. Callers also use this for pairs that are not points, such as sizes and angles.
    return Physics_Check(x, kPhysicsMaxLength, what) && Physics_Check(y, kPhysicsMaxLength, what);
}

IBuffer* Buffer(int argc, VMValue* args, int i) {
    // A missing buffer is reported here, so callers just skip their work on null.
    IBuffer* buffer = Buffer_Get(ArgRound(argc, args, i));
    if (!buffer) Report("Illegal Buffer Index");
    return buffer;
}

} // namespace

// --- particles -------------------------------------------------------------------------------------

QV_BUILTIN(F_PhysicsParticleCreate) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_create", result, -1);
    if (!world) return;
    // Position and velocity both take the length scale, since a velocity is a length over time.
    // Scaling only one of them would make particles move at the wrong speed for their place.
    b2Vec2 p(Metres(argc, args, 1, world), Metres(argc, args, 2, world));
    b2Vec2 v(Metres(argc, args, 3, world), Metres(argc, args, 4, world));
    ParticleColour colour = Particle_Colour(Bits(argc, args, 5), ArgReal(argc, args, 6));
    // Arguments are read out of order: flags come first in the script call, while the colour is
    // put together from arguments 5 and 6 beforehand.
    ReturnReal(result, world->Particles().CreateParticle(Bits(argc, args, 0), p, v, colour, ArgRound(argc, args, 7)));
}

QV_BUILTIN(F_PhysicsParticleDelete) {
    // The particle is named by its index, which is rounded and passed on without a range check at
    // this level.
    if (CParticleSystem* ps = Particles("physics_particle_delete", result)) ps->DestroyParticle(ArgRound(argc, args, 0));
}

QV_BUILTIN(F_PhysicsParticleDeleteRegionCircle) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_delete_region_circle", result, 0);
    if (!world) return;
    ParticleShape circle;
    circle.kind = ParticleShapeKind::Circle;
    circle.radius = Metres(argc, args, 2, world);
    // The centre goes in the transform and the shape itself stays around its own origin. A
    // rotation of zero is enough, as a circle looks the same at any angle.
    b2Transform at(b2Vec2(Metres(argc, args, 0, world), Metres(argc, args, 1, world)), b2Rot(0));
    world->Particles().DestroyInShape(circle, at);
}

QV_BUILTIN(F_PhysicsParticleDeleteRegionBox) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_delete_region_box", result, 0);
    if (!world) return;
    ParticleShape box;
    box.kind = ParticleShapeKind::Box;
    // Arguments 2 and 3 are half sizes measured from the centre: a 20 by 10 call at any scale
    // clears an area 40 pixels wide and 20 high.
    box.halfWidth = Metres(argc, args, 2, world);
    box.halfHeight = Metres(argc, args, 3, world);
    b2Transform at(b2Vec2(Metres(argc, args, 0, world), Metres(argc, args, 1, world)), b2Rot(0));
    world->Particles().DestroyInShape(box, at);
}

QV_BUILTIN(F_PhysicsParticleDeleteRegionPoly) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_delete_region_poly", result, 0);
    if (!world) return;
    CDS_List* list = g_DsListPool.Get(ArgRound(argc, args, 0));
    // The list is checked after the world, so a call lacking both reports the world.
    if (!list) return Report("Data structure with index does not exist.");
    ParticleShape polygon;
    polygon.kind = ParticleShapeKind::Polygon;
    // The list holds x and y in turn, so its size is halved and an odd last entry is ignored: 7
    // entries give 3 points. Points beyond kParticlePolygonMaxPoints are left out.
    int points = std::min(list->Size() / 2, kParticlePolygonMaxPoints);
    // An empty list, or one with a single entry, ends quietly here and does not reach the refusal
    // below.
    if (points == 0) return;
    for (int i = 0; i < points; ++i)
        polygon.points.push_back(b2Vec2(static_cast<float>(ValueAsReal(*list->FindValue(2 * i)) * world->Scale()),
                                        static_cast<float>(ValueAsReal(*list->FindValue(2 * i + 1)) * world->Scale())));
    // The hull must be made before the shape is used. Lists that cannot form one, such as those
    // with one or two points, are refused and no particle is removed.
    if (!polygon.MakeHull()) {
        Physics_Refuse("Physics: a particle region polygon needs at least three corners");
        return;
    }
    // The corners are already room positions in metres, so the transform adds no offset and no
    // rotation.
    world->Particles().DestroyInShape(polygon, b2Transform(b2Vec2_zero, b2Rot(0)));
}

QV_BUILTIN(F_PhysicsParticleSetFlags) {
    // The flag word is taken as bits and not as a rounded number, as it is in the other flag
    // calls.
    if (CParticleSystem* ps = Particles("physics_particle_set_flags", result))
        ps->SetFlags(ArgRound(argc, args, 0), Bits(argc, args, 1));
}

QV_BUILTIN(F_PhysicsParticleSetCategoryFlags) {
    // Argument 0 is a category here, not a particle index, so one call can concern many particles.
    if (CParticleSystem* ps = Particles("physics_particle_set_category_flags", result))
        ps->SetCategoryFlags(ArgRound(argc, args, 0), Bits(argc, args, 1));
}

QV_BUILTIN(F_PhysicsParticleCount) {
    // The -1 preset keeps a room without a world apart from a world that holds 0 particles.
    if (CParticleSystem* ps = Particles("physics_particle_count", result, -1)) ReturnReal(result, ps->Count());
}

QV_BUILTIN(F_PhysicsParticleGetData) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_data", result, -1);
    if (!world) return;
    // The range starts at 0 and ends at Count(), which is not itself included. The inverse scale
    // has lengths written as pixels. The data goes to the buffer, while result keeps its preset.
    if (IBuffer* buffer = Buffer(argc, args, 0))
        world->Particles().WriteData(buffer, Bits(argc, args, 1), 0, world->Particles().Count(), world->InverseScale());
}

QV_BUILTIN(F_PhysicsParticleGetDataParticle) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_get_data_particle", result, -1);
    if (!world) return;
    int index = ArgRound(argc, args, 0);
    // The range covers one particle, from index up to index + 1. The sum is made in 64 bits
    // because adding 1 to the largest int would overflow.
    if (IBuffer* buffer = Buffer(argc, args, 1))
        world->Particles().WriteData(buffer, Bits(argc, args, 2), index, int64_t(index) + 1, world->InverseScale());
}

// --- groups ----------------------------------------------------------------------------------------

QV_BUILTIN(F_PhysicsParticleGroupBegin) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_begin", result, 0);
    if (!world) return;
    // The work is done on a copy, so a begin call with a bad value leaves the pending definition
    // as it was. Fields not set below carry over from that definition.
    ParticleGroupDef def = world->Particles().Pending();
    def.flags = Bits(argc, args, 0);
    def.groupFlags = Bits(argc, args, 1);
    def.position.Set(Metres(argc, args, 2, world), Metres(argc, args, 3, world));
    // The angle's sign is turned round here, while the angular velocity two lines on keeps the
    // sign Radians gives it.
    def.angle = -Radians(argc, args, 4);
    def.velocity.Set(Metres(argc, args, 5, world), Metres(argc, args, 6, world));
    def.angularVelocity = Radians(argc, args, 7);
    def.colour = Particle_Colour(Bits(argc, args, 8), ArgReal(argc, args, 9));
    def.strength = Single(argc, args, 10);
    def.userData = ArgRound(argc, args, 11);
    def.destroyAutomatically = true;
    // One message serves all four checks. The angle and angular velocity are tested as a pair
    // against the length limit, and strength has its own limit, kPhysicsMaxAmount.
    if (!Point(def.position.x, def.position.y, kBadPosition) || !Point(def.velocity.x, def.velocity.y, kBadPosition) ||
        !Point(def.angle, def.angularVelocity, kBadPosition) ||
        !Physics_Check(def.strength, kPhysicsMaxAmount, kBadPosition))
        return;
    // This single assignment is the commit; nothing before it changes the particle system.
    world->Particles().Pending() = def;
}

QV_BUILTIN(F_PhysicsParticleGroupCircle) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_circle", result, 0);
    // Without a world there is no scale, so the radius is a dummy 0. The test of world comes first
    // on the next line and keeps that 0 from being used.
    float radius = world ? Metres(argc, args, 0, world) : 0;
    if (world && Physics_Check(radius, kPhysicsMaxLength, kBadSize)) world->Particles().SetPendingCircle(radius);
}

QV_BUILTIN(F_PhysicsParticleGroupBox) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_box", result, 0);
    if (!world) return;
    // A size of exactly 0 counts as one pixel: at a scale of 0.05 it gives 0.05 metres. Other
    // values, negative ones included, are scaled as they are.
    auto half = [&](int i) {
        double v = ArgReal(argc, args, i);
        return static_cast<float>((v == 0 ? 1 : v) * world->Scale());
    };
    float hw = half(0), hh = half(1);
    // Both halves must pass before the pending shape changes, so a box is never set with one good
    // side and one bad.
    if (Point(hw, hh, kBadSize)) world->Particles().SetPendingBox(hw, hh);
}

QV_BUILTIN(F_PhysicsParticleGroupPolygon) {
    // Only the kind of shape is chosen here; the corners come from
    // physics_particle_group_add_point before the group is ended.
    if (CParticleSystem* ps = Particles("physics_particle_group_polygon", result)) ps->SetPendingPolygon();
}

QV_BUILTIN(F_PhysicsParticleGroupAddPoint) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_add_point", result, 0);
    if (!world) return;
    b2Vec2 p(Metres(argc, args, 0, world), Metres(argc, args, 1, world));
    // A point that fails the check is left out and the earlier ones remain, so the polygon may end
    // with fewer corners than the script sent.
    if (Point(p.x, p.y, kBadSize)) world->Particles().AddPendingPoint(p);
}

QV_BUILTIN(F_PhysicsParticleGroupEnd) {
    // The returned value is the one scripts pass as the slot in the group calls that follow.
    if (CParticleSystem* ps = Particles("physics_particle_group_end", result, -1)) ReturnReal(result, ps->EndGroup());
}

QV_BUILTIN(F_PhysicsParticleGroupJoin) {
    if (CParticleSystem* ps = Particles("physics_particle_group_join", result))
        ps->JoinGroups(ArgRound(argc, args, 0), ArgRound(argc, args, 1));
}

QV_BUILTIN(F_PhysicsParticleGroupDelete) {
    // The slot is passed on unchecked, so an unused one gives no report from here.
    if (CParticleSystem* ps = Particles("physics_particle_group_delete", result)) ps->DeleteGroup(ArgRound(argc, args, 0));
}

QV_BUILTIN(F_PhysicsParticleGroupCount) {
    if (CParticleSystem* ps = Particles("physics_particle_group_count", result, -1)) {
        const ParticleGroup* g = ps->Group(ArgRound(argc, args, 0));
        // A slot without a group counts as 0 particles, while -1 means that the room has no world.
        ReturnReal(result, g ? g->count : 0);
    }
}

QV_BUILTIN(F_PhysicsParticleGroupGetData) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_get_data", result, -1);
    if (!world) return;
    IBuffer* buffer = Buffer(argc, args, 1);
    const ParticleGroup* g = world->Particles().Group(ArgRound(argc, args, 0));
    // A group's particles lie next to each other, so first and count describe them all: first 10
    // and count 5 covers indices 10 to 14. A missing buffer has been reported by now, but a
    // missing group stays silent.
    if (buffer && g)
        world->Particles().WriteData(buffer, Bits(argc, args, 2), g->first, g->first + g->count, world->InverseScale());
}

QV_BUILTIN(F_PhysicsParticleSetGroupFlags) {
    // The new flags replace the old ones completely; a script that wants to add one must read the
    // current flags and combine them.
    if (CParticleSystem* ps = Particles("physics_particle_set_group_flags", result))
        if (ParticleGroup* g = ps->Group(ArgRound(argc, args, 0))) g->groupFlags = Bits(argc, args, 1);
}

QV_BUILTIN(F_PhysicsParticleGetGroupFlags) {
    if (CParticleSystem* ps = Particles("physics_particle_get_group_flags", result, -1)) {
        const ParticleGroup* g = ps->Group(ArgRound(argc, args, 0));
        // A slot without a group gives 0, which looks the same as a group with no flags set.
        ReturnReal(result, g ? g->groupFlags : 0);
    }
}

namespace {

// A group read-out: 0 for a slot without a group; single precision widened.
template <typename Read> void GroupValue(const char* head, VMValue& result, int argc, VMValue* args, Read read) {
    CPhysicsWorld* world = ParticleWorld(head, result, -1);
    if (!world) return;
    int slot = ArgRound(argc, args, 0);
    // The reader runs only when the slot holds a group, so the lambdas below may use Group(slot)
    // without testing it.
    float value = world->Particles().Group(slot) ? read(world->Particles(), slot, world->Scale()) : 0.0f;
    ReturnReal(result, value);
}

// Multiplies by 180 before dividing by pi, so half of pi comes back as about 90 degrees.
float ParticleDegrees(float radians) { return static_cast<float>(radians * 180 / kPhysicsPi); }

} // namespace

QV_BUILTIN(F_PhysicsParticleGroupGetMass) {
    // Mass is returned in the physics units; the lambda takes the scale only because GroupValue
    // passes it to every reader.
    GroupValue("physics_particle_group_get_mass", result, argc, args,
               [](CParticleSystem& ps, int slot, float) { return ps.GroupMass(slot); });
}
QV_BUILTIN(F_PhysicsParticleGroupGetInertia) {
    // Inertia is left in physics units as well, so it is not a value in pixels.
    GroupValue("physics_particle_group_get_inertia", result, argc, args,
               [](CParticleSystem& ps, int slot, float) { return ps.GroupInertia(slot); });
}
QV_BUILTIN(F_PhysicsParticleGroupGetCentreX) {
    // Dividing by the scale undoes the conversion made on input: 3 metres at a scale of 0.1 is 30
    // pixels.
    GroupValue("physics_particle_group_get_centre_x", result, argc, args,
               [](CParticleSystem& ps, int slot, float scale) { return ps.GroupCentre(slot).x / scale; });
}
QV_BUILTIN(F_PhysicsParticleGroupGetCentreY) {
    GroupValue("physics_particle_group_get_centre_y", result, argc, args,
               [](CParticleSystem& ps, int slot, float scale) { return ps.GroupCentre(slot).y / scale; });
}
QV_BUILTIN(F_PhysicsParticleGroupGetVelX) {
    // A velocity is divided by the scale just like a position, matching how it was multiplied when
    // the group was begun.
    GroupValue("physics_particle_group_get_vel_x", result, argc, args,
               [](CParticleSystem& ps, int slot, float scale) { return ps.GroupVelocity(slot).x / scale; });
}
QV_BUILTIN(F_PhysicsParticleGroupGetVelY) {
    GroupValue("physics_particle_group_get_vel_y", result, argc, args,
               [](CParticleSystem& ps, int slot, float scale) { return ps.GroupVelocity(slot).y / scale; });
}
QV_BUILTIN(F_PhysicsParticleGroupGetAngVel) {
    // An angular velocity contains no length, so only the change from radians to degrees applies.
    GroupValue(
        "physics_particle_group_get_ang_vel", result, argc, args,
        [](CParticleSystem& ps, int slot, float) { return ParticleDegrees(ps.GroupAngularVelocity(slot)); });
}
QV_BUILTIN(F_PhysicsParticleGroupGetX) {
    // This reads the position stored in the group, whereas the centre calls above ask the particle
    // system for a centre.
    GroupValue("physics_particle_group_get_x", result, argc, args,
               [](CParticleSystem& ps, int slot, float scale) { return ps.Group(slot)->position.x / scale; });
}
QV_BUILTIN(F_PhysicsParticleGroupGetY) {
    GroupValue("physics_particle_group_get_y", result, argc, args,
               [](CParticleSystem& ps, int slot, float scale) { return ps.Group(slot)->position.y / scale; });
}
QV_BUILTIN(F_PhysicsParticleGroupGetAngle) {
    GroupValue("physics_particle_group_get_angle", result, argc, args,
               [](CParticleSystem& ps, int slot, float) { return ParticleDegrees(ps.Group(slot)->angle); });
}

// --- drawing ---------------------------------------------------------------------------------------

namespace {

// The frame of the sprite as particle quads, corners scaled by (xs, ys); false when the sprite, the
// frame or its texture does not exist.
bool QuadFrame(int sprite, int frame, float xs, float ys, ParticleQuadFrame* out, TextureNode** texture) {
    CSprite* s = Sprite_Get(sprite);
    // The frame must lie within the sprite; it is not wrapped round, so a frame equal to
    // frameCount draws nothing.
    if (!s || s->type != kSpriteBitmap || frame < 0 || frame >= s->frameCount) return false;
    TPageEntry own{};
    // An entry describes where the frame lies on a texture page. When there is none, the branch
    // below looks for a texture belonging to the frame alone.
    TPageEntry* e = s->FrameEntry(frame);
    TextureEntry* row = nullptr;
    if (e) {
        row = GR_Texture_Entry(e->texture);
    } else if (frame < s->textureCount) {
        // A frame with a texture of its own: the whole texture.
        row = GR_Texture_Entry(s->textures[frame]);
        if (row) {
            // The remaining fields of own stay 0 from its initialisation, so the frame begins at
            // the texture's corner with no offset.
            own.w = own.cropWidth = row->width;
            own.h = own.cropHeight = row->height;
            e = &own;
        }
    }
    // One test covers both routes: no texture row, a row whose texture is absent, or no entry.
    // Nothing has been written to the outputs yet.
    if (!row || !row->texture || !e) return false;
    // A crop size of 0 would give a quad without area. For a frame on a page this changes the
    // sprite's own entry, so the 1 remains after the call.
    if (e->cropWidth == 0) e->cropWidth = 1;
    if (e->cropHeight == 0) e->cropHeight = 1;
    // The origin may be any int (sprite_set_offset): the difference in 64 bits.
    out->left = static_cast<float>(int64_t{e->xOffset} - s->xOrigin) * xs;
    // Corners are measured from the sprite's origin. With an offset of 2, an origin of 16, a scale
    // of 2 and a crop size of 28, an edge starts at -28 and ends at 28.
    out->top = static_cast<float>(int64_t{e->yOffset} - s->yOrigin) * ys;
    out->right = out->left + xs * e->cropWidth;
    out->bottom = out->top + ys * e->cropHeight;
    // Texture coordinates come from the entry's place and size in texels, w and h, while the
    // corners above use the crop size; the two may differ, and the image is then stretched to fit.
    out->u0 = e->x * row->texelWidth;
    out->v0 = e->y * row->texelHeight;
    out->u1 = (e->x + e->w) * row->texelWidth;
    out->v1 = (e->y + e->h) * row->texelHeight;
    // The depth is taken from the draw state once, so all quads of this call share it.
    out->depth = g_DrawState.depth;
    *texture = row->texture;
    return true;
}

void DrawParticles(const CPhysicsWorld* world, uint32_t mask, int category, int sprite, int frame, float xs, float ys,
                   float angle, bool ownColour, uint32_t colour) {
    ParticleQuadFrame quad;
    TextureNode* texture = nullptr;
    // A missing sprite, frame or texture ends the call without a report and before any particle is
    // gathered.
    if (!QuadFrame(sprite, frame, xs, ys, &quad, &texture)) return;
    const CParticleSystem& ps = world->Particles();
    // The matching particles are collected as indices first, because their number is needed to
    // size the batches.
    std::vector<int> drawn = ps.Drawn(mask, category);
    // A quad is two triangles, so six vertices. If 600 vertices fit in a batch, 250 particles are
    // drawn as 100, 100 and 50.
    int batch = GR_D3D_GetMaxBatchVertices() / 6;
    for (size_t at = 0; at < drawn.size(); at += batch) {
        int n = static_cast<int>(std::min<size_t>(batch, drawn.size() - at));
        // Exactly as many vertices are requested as WriteQuads fills in for these n particles; the
        // two counts must stay equal, or the batch would hold vertices that were not written.
        auto* v = static_cast<ParticleVertex*>(GR_D3D_AllocVerts(gfx::kTriangleList, texture, sizeof(ParticleVertex), 6 * n));
        ps.WriteQuads(v, drawn.data() + at, n, quad, world->InverseScale(), angle, ownColour, colour);
    }
}

} // namespace

QV_BUILTIN(F_PhysicsParticleDraw) {
    CPhysicsWorld* world = ParticleWorld("physics_particles_draw", result, 0);
    // The simple form is the extended one at full size without rotation. Because ownColour is
    // true, the last argument is just a filler.
    if (world)
        DrawParticles(world, Bits(argc, args, 0), ArgRound(argc, args, 1), ArgRound(argc, args, 2),
                      ArgRound(argc, args, 3), 1, 1, 0, true, 0);
}

QV_BUILTIN(F_PhysicsParticleDrawExt) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_draw_ext", result, 0);
    if (!world) return;
    // Every quad takes the given colour (red and blue exchanged for the vertex) and alpha.
    // Tested as a number before it becomes one: NaN would pass a clamp and meet the conversion.
    double scaled = std::trunc(ArgReal(argc, args, 8) * 255);
    // NaN fails both comparisons and becomes 0; values below 0 also give 0, and those of 1 or more
    // give 255.
    uint32_t alpha = scaled >= 255 ? 255 : scaled > 0 ? static_cast<uint32_t>(scaled) : 0;
    uint32_t c = Bits(argc, args, 7);
    // For colour 0x102030 and alpha 0x80 the lowest byte moves up, the third moves down and the
    // middle stays, which gives 0x80302010.
    uint32_t colour = alpha << 24 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    DrawParticles(world, Bits(argc, args, 0), ArgRound(argc, args, 1), ArgRound(argc, args, 2), ArgRound(argc, args, 3),
                  Single(argc, args, 4), Single(argc, args, 5), Radians(argc, args, 6), false, colour);
}

// --- settings --------------------------------------------------------------------------------------

QV_BUILTIN(F_PhysicsParticleGetMaxCount) {
    if (CParticleSystem* ps = Particles("physics_particle_max_count", result, -1)) ReturnReal(result, ps->MaxCount());
}

QV_BUILTIN(F_PhysicsParticleGetRadius) {
    // The radius is kept in metres, so it is divided by the scale: 0.2 metres at a scale of 0.1
    // reads as 2 pixels.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_radius", result, -1))
        ReturnReal(result, world->Particles().Radius() / world->Scale());
}

QV_BUILTIN(F_PhysicsParticleGetDensity) {
    // Density, damping and gravity scale are passed without conversion both here and in their
    // setters, so a script reads them in the units it uses to set them.
    if (CParticleSystem* ps = Particles("physics_particle_density", result, -1)) ReturnReal(result, ps->Density());
}

QV_BUILTIN(F_PhysicsParticleGetDamping) {
    if (CParticleSystem* ps = Particles("physics_particle_damping", result, -1)) ReturnReal(result, ps->Damping());
}

QV_BUILTIN(F_PhysicsParticleGetGravityScale) {
    if (CParticleSystem* ps = Particles("physics_particle_gravity_scale", result, -1))
        ReturnReal(result, ps->GravityScale());
}

QV_BUILTIN(F_PhysicsParticleSetMaxCount) {
    if (CParticleSystem* ps = Particles("physics_particle_set_max_count", result)) ps->SetMaxCount(ArgRound(argc, args, 0));
}

QV_BUILTIN(F_PhysicsParticleSetRadius) {
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_set_radius", result, 0))
        world->Particles().SetRadius(Metres(argc, args, 0, world));
}

QV_BUILTIN(F_PhysicsParticleSetDensity) {
    if (CParticleSystem* ps = Particles("physics_particle_set_density", result)) ps->SetDensity(Single(argc, args, 0));
}

QV_BUILTIN(F_PhysicsParticleSetDamping) {
    if (CParticleSystem* ps = Particles("physics_particle_set_damping", result)) ps->SetDamping(Single(argc, args, 0));
}

QV_BUILTIN(F_PhysicsParticleSetGravityScale) {
    if (CParticleSystem* ps = Particles("physics_particle_set_gravity_scale", result))
        ps->SetGravityScale(Single(argc, args, 0));
}
