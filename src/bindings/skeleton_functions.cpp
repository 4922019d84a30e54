// The skeleton sprite members of the graphics family: the calling instance's skeleton state, and the
// draw and list forms over a sprite's skeleton set.
#include "bindings/skeleton_routines.h"

#include <string>

#include "data/ds_list.h"
#include "data/ds_pool.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "runtime/instance.h"
#include "script/error.h"

namespace {

// Lets scripts drive skeleton sprites. Instance members check their arguments, fetch the caller's
// skeleton state through StateOf and forward to it; draw and list members take a sprite index and
// go through SetOf to that sprite's skeleton set. Setters write -1 to the result first, so an
// early return reports failure, and overwrite it once the call has been made. The animation, skin
// and attachment getters do no count check and answer with empty text or 0 when there is no state.
// A missing state is silent, while a failed count check raises a script error.
void SkeletonError(const char* member, const char* text) {
    // The joined string is a temporary that lives until this call returns, so the pointer must not
    // be kept beyond it.
    ReportRuntimeError((std::string(member) + ": " + text).c_str(), false);
}

// Names come from the payload: a value that is not a string is an empty name, which matches nothing.
const char* SkeletonName(int argc, const VMValue* args, int i) {
    // The index is tested before the element is read, so a short argument list also gives the
    // empty name. The pointer belongs to the argument and is not copied here.
    return i < argc && args[i].kind == VALUE_STRING && args[i].str ? args[i].str : "";
}

// Demands an exact count: with want 2, both 1 and 3 arguments are reported and give false, on
// which callers return at once.
bool Count(const char* member, int argc, int want) {
    if (argc == want) return true;
    SkeletonError(member, "Illegal argument count");
    return false;
}

// Reports the mismatch itself, so callers chain it after Count with || and a bad call raises one
// error, not two.
bool IsKind(const char* member, int argc, const VMValue* args, int i, uint32_t kind) {
    if (ArgKindIs(argc, args, i, kind)) return true;
    SkeletonError(member, "Illegal argument type");
    return false;
}

// Null stands for both no calling instance and an instance without skeleton state; a non-null
// result therefore also proves that self is not null.
CSkeletonInstance* StateOf(CInstance* self) { return self ? self->GetSkeleton() : nullptr; }

// Null covers a missing sprite, a sprite of another type and a skeleton sprite whose set is null.
// The type is tested before skeletonSet is read.
SkeletonSet* SetOf(int sprite) {
    CSprite* s = Sprite_Get(sprite);
    return s && s->type == kSpriteSkeleton ? s->skeletonSet : nullptr;
}

// The checks of the three list members; the list when all pass.
CDS_List* ListTarget(const char* member, int argc, const VMValue* args, SkeletonSet** set) {
    // The count comes first, as the two reads below rely on both arguments being there.
    if (!Count(member, argc, 2)) return nullptr;
    *set = SetOf(ArgRound(argc, args, 0));
    // From here on *set is filled even if the list lookup then fails, so callers must test the
    // returned list and not the set.
    if (!*set) {
        SkeletonError(member, "Sprite is not a Skeleton");
        return nullptr;
    }
    // This error goes out directly rather than through SkeletonError, so its text carries no
    // member name.
    CDS_List* list = g_DsListPool.Get(ArgRound(argc, args, 1));
    if (!list) ReportRuntimeError("Data structure with index does not exist.", false);
    return list;
}

} // namespace

QV_BUILTIN(F_SkeletonAnimationSet) {
    // Stays in place on a wrong count, a wrong type or a missing state.
    ReturnReal(result, -1);
    if (!Count("skeleton_animation_set", argc, 1) ||
        !IsKind("skeleton_animation_set", argc, args, 0, VALUE_STRING))
        return;
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    s->SetAnimation(SkeletonName(argc, args, 0));
    // Restarts the instance's frame counter together with the new animation. self needs no test,
    // because StateOf gives null for a null instance.
    self->i_imageindex = 0;
    ReturnReal(result, 1);
}

QV_BUILTIN(F_SkeletonAnimationSetExt) {
    ReturnReal(result, -1);
    if (!Count("skeleton_animation_set_ext", argc, 2)) return;
    // Both kinds are tested in one condition so that a call with two wrong arguments still raises
    // a single error.
    if (!ArgKindIs(argc, args, 0, VALUE_STRING) || !ArgKindIs(argc, args, 1, VALUE_REAL))
        return SkeletonError("skeleton_animation_set_ext", "Illegal argument type");
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    // A track past what can be held is refused like a state that is missing.
    if (s->SetAnimationOnTrack(SkeletonName(argc, args, 0), ArgRound(argc, args, 1))) ReturnReal(result, 1);
}

// The track is optional: with exactly one argument it is read from there, and with 0 or 2
// arguments track 0 is used.
QV_BUILTIN(F_SkeletonAnimationGet) {
    CSkeletonInstance* s = StateOf(self);
    ReturnText(result, s ? s->GetAnimationName(argc == 1 ? ArgRound(argc, args, 0) : 0) : std::string());
}

// Without a state the answer is 0, not -1. A missing or non-string name is passed on as the empty
// name and raises no error here.
QV_BUILTIN(F_SkeletonAnimationGetDuration) {
    CSkeletonInstance* s = StateOf(self);
    ReturnReal(result, s ? s->GetAnimationDuration(SkeletonName(argc, args, 0)) : 0);
}

QV_BUILTIN(F_SkeletonAnimationClear) {
    // The result is 0 whether or not there was a state to clear, so a script cannot tell the two
    // apart.
    if (CSkeletonInstance* s = StateOf(self)) s->ClearTrack(ArgRound(argc, args, 0));
    ReturnReal(result, 0);
}

QV_BUILTIN(F_SkeletonAnimationMix) {
    ReturnReal(result, -1);
    if (!Count("skeleton_animation_mix", argc, 3)) return;
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    // The two names are not type-checked, so a number in either place arrives as the empty name.
    // The 1 below means the call was made, not that the names were found.
    s->SetMix(SkeletonName(argc, args, 0), SkeletonName(argc, args, 1), float(ArgReal(argc, args, 2)));
    ReturnReal(result, 1);
}

QV_BUILTIN(F_SkeletonSkinSet) {
    ReturnReal(result, -1);
    if (!Count("skeleton_skin_set", argc, 1) || !IsKind("skeleton_skin_set", argc, args, 0, VALUE_STRING)) return;
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    s->SetSkin(SkeletonName(argc, args, 0));
    ReturnReal(result, 1);
}

// Gives empty text when the instance has no skeleton state.
QV_BUILTIN(F_SkeletonSkinGet) {
    CSkeletonInstance* s = StateOf(self);
    ReturnText(result, s ? s->GetSkinName() : std::string());
}

QV_BUILTIN(F_SkeletonAttachmentSet) {
    ReturnReal(result, -1);
    if (!Count("skeleton_attachment_set", argc, 2) ||
        !IsKind("skeleton_attachment_set", argc, args, 0, VALUE_STRING))
        return;
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    const char* attachment = nullptr;
    // Three outcomes: a non-real argument is taken as a name, a real one as a sprite index whose
    // sprite name is used, and an index with no sprite leaves the pointer null. Null is thus
    // distinct from the empty name. Reading args[1] directly relies on the count check above.
    if (args[1].kind != VALUE_REAL) {
        attachment = SkeletonName(argc, args, 1);
    } else if (CSprite* sprite = Sprite_Get(ArgRound(argc, args, 1))) {
        attachment = sprite->name ? sprite->name : "";
    }
    s->SetAttachment(SkeletonName(argc, args, 0), attachment);
    ReturnReal(result, 1);
}

QV_BUILTIN(F_SkeletonAttachmentGet) {
    CSkeletonInstance* s = StateOf(self);
    ReturnText(result, s ? s->GetAttachmentName(SkeletonName(argc, args, 0)) : std::string());
}

QV_BUILTIN(F_SkeletonAttachmentCreate) {
    ReturnReal(result, -1);
    if (!Count("skeleton_attachment_create", argc, 8)) return;
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    CSprite* sprite = Sprite_Get(ArgRound(argc, args, 1));
    int frame = ArgRound(argc, args, 2);
    // A missing sprite or a negative frame skips the creation without an error, and the result is
    // still 1.
    if (sprite && frame >= 0)
        s->CreateAttachment(SkeletonName(argc, args, 0), sprite, frame, float(ArgReal(argc, args, 3)),
                            float(ArgReal(argc, args, 4)), float(ArgReal(argc, args, 5)),
                            float(ArgReal(argc, args, 6)), float(ArgReal(argc, args, 7)));
    ReturnReal(result, 1);
}

QV_BUILTIN(F_SkeletonCollisionDrawSet) {
    ReturnReal(result, -1);
    if (!Count("skeleton_collision_draw_set", argc, 1) ||
        !IsKind("skeleton_collision_draw_set", argc, args, 0, VALUE_REAL))
        return;
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    // Any number above one half switches drawing on: 1 gives true, 0.5 and 0 give false.
    s->drawBounds = ArgReal(argc, args, 0) > 0.5;
    ReturnReal(result, 1);
}

namespace {
// Shared body of the two bone setters. The member to call is a template argument, so Op must have
// exactly this signature, and each instantiation calls its member through the state pointer.
template <bool (CSkeletonInstance::*Op)(const char*, int)>
void BoneMember(const char* member, VMValue& result, CInstance* self, int argc, VMValue* args) {
    ReturnReal(result, -1);
    if (!Count(member, argc, 2)) return;
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    // Gives scripts three answers: -1 for a wrong count or no state, 0 when the member returns
    // false, 1 when it returns true.
    ReturnReal(result, (s->*Op)(SkeletonName(argc, args, 0), ArgRound(argc, args, 1)) ? 1 : 0);
}
} // namespace

QV_BUILTIN(F_SkeletonBoneDataGet) {
    ReturnReal(result, -1);
    if (!Count("skeleton_bone_data_get", argc, 2)) return;
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    // Uses the same -1, 0 and 1 answers as BoneMember.
    ReturnReal(result, s->GetBoneData(SkeletonName(argc, args, 0), ArgRound(argc, args, 1)) ? 1 : 0);
}

QV_BUILTIN(F_SkeletonBoneDataSet) {
    BoneMember<&CSkeletonInstance::SetBoneData>("skeleton_bone_data_set", result, self, argc, args);
}

QV_BUILTIN(F_SkeletonBoneStateGet) {
    ReturnReal(result, -1);
    if (!Count("skeleton_bone_state_get", argc, 2)) return;
    CSkeletonInstance* s = StateOf(self);
    if (!s) return;
    ReturnReal(result, s->GetBoneState(SkeletonName(argc, args, 0), ArgRound(argc, args, 1)) ? 1 : 0);
}

QV_BUILTIN(F_SkeletonBoneStateSet) {
    BoneMember<&CSkeletonInstance::SetBoneState>("skeleton_bone_state_set", result, self, argc, args);
}

QV_BUILTIN(F_DrawSkeleton) {
    ReturnReal(result, -1);
    if (!Count("draw_skeleton", argc, 11)) return;
    // A sprite that is missing or not a skeleton draws nothing and raises no error. The result
    // stays -1 even after drawing.
    if (SkeletonSet* set = SetOf(ArgRound(argc, args, 0)))
        set->DrawAnimation(SkeletonName(argc, args, 1), SkeletonName(argc, args, 2), ArgTrunc(argc, args, 3),
                           float(ArgReal(argc, args, 4)), float(ArgReal(argc, args, 5)),
                           float(ArgReal(argc, args, 6)), float(ArgReal(argc, args, 7)),
                           float(ArgReal(argc, args, 8)), uint32_t(ArgTrunc(argc, args, 9)),
                           float(ArgReal(argc, args, 10)));
}

QV_BUILTIN(F_DrawSkeletonTime) {
    ReturnReal(result, -1);
    if (!Count("draw_skeleton_time", argc, 11)) return;
    // Takes the same eleven positions as draw_skeleton, but argument 3 is passed as a float here
    // and not as an integer.
    if (SkeletonSet* set = SetOf(ArgRound(argc, args, 0)))
        set->DrawAnimationTime(SkeletonName(argc, args, 1), SkeletonName(argc, args, 2),
                               float(ArgReal(argc, args, 3)), float(ArgReal(argc, args, 4)),
                               float(ArgReal(argc, args, 5)), float(ArgReal(argc, args, 6)),
                               float(ArgReal(argc, args, 7)), float(ArgReal(argc, args, 8)),
                               uint32_t(ArgTrunc(argc, args, 9)), float(ArgReal(argc, args, 10)));
}

QV_BUILTIN(F_DrawSkeletonCollision) {
    ReturnReal(result, -1);
    if (!Count("draw_skeleton_collision", argc, 9)) return;
    // The float arguments start at index 3, one earlier than in draw_skeleton, because just one
    // name precedes the integer.
    if (SkeletonSet* set = SetOf(ArgRound(argc, args, 0)))
        set->DrawCollision(SkeletonName(argc, args, 1), ArgTrunc(argc, args, 2),
                           float(ArgReal(argc, args, 3)), float(ArgReal(argc, args, 4)),
                           float(ArgReal(argc, args, 5)), float(ArgReal(argc, args, 6)),
                           float(ArgReal(argc, args, 7)));
}

QV_BUILTIN(F_SkeletonAnimationList) {
    ReturnReal(result, -1);
    SkeletonSet* set = nullptr;
    // The names are delivered through the list, so the result stays -1 on success too. A non-null
    // list implies that set was filled.
    if (CDS_List* list = ListTarget("skeleton_animation_list", argc, args, &set)) set->ListAnimations(list);
}

QV_BUILTIN(F_SkeletonSkinList) {
    ReturnReal(result, -1);
    SkeletonSet* set = nullptr;
    if (CDS_List* list = ListTarget("skeleton_skin_list", argc, args, &set)) set->ListSkins(list);
}

QV_BUILTIN(F_SkeletonSlotData) {
    ReturnReal(result, -1);
    SkeletonSet* set = nullptr;
    // Follows the other two list members: the data goes into the caller's list and the result
    // remains -1.
    if (CDS_List* list = ListTarget("skeleton_slot_map", argc, args, &set)) set->SlotData(list);
}
