// Instances with skeleton sprites: their skeleton state, the collision tests at their pose, the
// animation events they receive and the room speed their frames count in.
#include "runtime/skeleton_instance.h"

#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "runtime/event.h"
#include "runtime/instance.h"
#include "runtime/room_draw.h"
#include "script/value.h"

namespace {

// Built anew for each test from the instance's current frame, position, scale and angle, so a test
// does not work from an earlier placement.
CSkeletonInstance::Placement SkeletonPlacement(const CInstance* inst) {
    return {Value_TruncInt32(inst->i_imageindex), inst->i_x, inst->i_y, inst->i_imagescalex, inst->i_imagescaley,
            inst->i_imageangle};
}

// Null means the sprite is missing, is not a skeleton or has no skeleton set. The new state is
// given a plain pointer to data the set owns, while the state itself belongs to the caller and is
// deleted by the free hook.
CSkeletonInstance* MakeState(int sprite) {
    CSprite* s = Sprite_Get(sprite);
    if (!s || s->type != kSpriteSkeleton || !s->skeletonSet) return nullptr;
    return new CSkeletonInstance(s->skeletonSet->data.get());
}

CSkeletonInstance* StateOf(CInstance* inst) { return inst ? inst->GetSkeleton() : nullptr; }

// The hooks capture nothing and look the state up through the instance on each call. The box and
// shape tests answer false for an instance without one, but copy and frameCount use their pointers
// directly and need real states.
InstanceSkeletonHooks InstanceHooks() {
    InstanceSkeletonHooks h;
    h.make = MakeState;
    h.free = [](CSkeletonInstance* s) { delete s; };
    h.copy = [](CSkeletonInstance* to, const CSkeletonInstance* from) { to->CopyFrom(*from); };
    h.frameCount = [](const CSkeletonInstance* s) { return s->FrameCount(); };
    h.boundingBox = [](CInstance* inst, int box[4]) {
        CSkeletonInstance* s = StateOf(inst);
        return s && s->GetBoundingBox(SkeletonPlacement(inst), box);
    };
    h.point = [](CInstance* inst, float px, float py) {
        CSkeletonInstance* s = StateOf(inst);
        return s && s->CollisionPoint(SkeletonPlacement(inst), px, py);
    };
    h.line = [](CInstance* inst, float x1, float y1, float x2, float y2) {
        CSkeletonInstance* s = StateOf(inst);
        return s && s->CollisionLine(SkeletonPlacement(inst), x1, y1, x2, y2);
    };
    h.rectangle = [](CInstance* inst, float x1, float y1, float x2, float y2) {
        CSkeletonInstance* s = StateOf(inst);
        return s && s->CollisionRectangle(SkeletonPlacement(inst), x1, y1, x2, y2);
    };
    h.ellipse = [](CInstance* inst, int l, int t, int r, int b) {
        CSkeletonInstance* s = StateOf(inst);
        return s && s->CollisionEllipse(SkeletonPlacement(inst), l, t, r, b);
    };
    // Answers 1 for a hit, 0 for a miss and -1 when neither side takes part as a skeleton. An
    // instance with a mask of its own (i_maskindex of 0 or more) counts as plain here even if it
    // has skeleton state.
    h.collides = [](CInstance* inst, CInstance* other) {
        CSkeletonInstance* mine = inst->i_maskindex < 0 ? StateOf(inst) : nullptr;
        CSkeletonInstance* theirs = other->i_maskindex < 0 ? StateOf(other) : nullptr;
        if (!mine && !theirs) return -1;
        if (mine && theirs)
            return mine->CollidesWith(SkeletonPlacement(inst), *theirs, SkeletonPlacement(other)) ? 1 : 0;
        // Exactly one side is a skeleton at this point. Sorting the roles lets that side test the
        // other's mask sprite, whichever order the two were passed in.
        CInstance* skeletal = mine ? inst : other;
        CInstance* plain = mine ? other : inst;
        CSkeletonInstance* s = mine ? mine : theirs;
        return s->CollidesWithSprite(SkeletonPlacement(skeletal), Sprite_Get(plain->MaskSprite()),
                                     plain->i_bbox, SkeletonPlacement(plain))
                   ? 1
                   : 0;
    };
    return h;
}

} // namespace

CSkeletonInstance* Skeleton_StateOf(CInstance* inst) { return StateOf(inst); }

void Skeleton_InstallHooks() {
    skel::SetYDown(true);
    Instance_SetSkeletonHooks(InstanceHooks());
}

SkeletonRunHooks SkeletonInstance_RunHooks() {
    SkeletonRunHooks run;
    // The drawn instance's state is used only when its own sprite has this very skeleton set.
    // While it draws some other skeleton sprite the answer is null, and *instance is not written.
    run.drawingState = [](const SkeletonSet* set, CInstance** instance) -> CSkeletonInstance* {
        CInstance* inst = g_DrawingInstance;
        CSprite* own = inst ? Sprite_Get(inst->i_spriteindex) : nullptr;
        if (!own || own->skeletonSet != set) return nullptr;
        *instance = inst;
        return StateOf(inst);
    };
    // A new pose can change the extent of the skeleton, so the cached box is marked for
    // recomputing.
    run.posed = [](CInstance* inst) { inst->bbox_dirty = true; };
    run.roomSpeed = [] {
        InstanceRoom* room = InstanceRoom_Current();
        return room ? room->Speed() : 0;
    };
    // The instance is both self and other in its animation events.
    run.otherEvent = [](CInstance* inst, int number) { PerformEvent_Instance(inst, inst, ev_other, number); };
    return run;
}
