// The skeleton sprite members of the graphics family (skeleton_functions.cpp).
#pragma once

#include "bindings/builtin_args.h"

// Declares the skeleton built-ins under the common QV_BUILTIN signature, so that other sources can
// refer to them by name; their definitions must stay outside the unnamed namespaces of the source
// file, or these declarations would have nothing to link to.
QV_BUILTIN(F_SkeletonAnimationSet);
QV_BUILTIN(F_SkeletonAnimationSetExt);
QV_BUILTIN(F_SkeletonAnimationGet);
QV_BUILTIN(F_SkeletonAnimationGetDuration);
QV_BUILTIN(F_SkeletonAnimationClear);
QV_BUILTIN(F_SkeletonAnimationMix);
QV_BUILTIN(F_SkeletonSkinSet);
QV_BUILTIN(F_SkeletonSkinGet);
QV_BUILTIN(F_SkeletonAttachmentSet);
QV_BUILTIN(F_SkeletonAttachmentGet);
QV_BUILTIN(F_SkeletonAttachmentCreate);
QV_BUILTIN(F_SkeletonCollisionDrawSet);
QV_BUILTIN(F_SkeletonBoneDataGet);
QV_BUILTIN(F_SkeletonBoneDataSet);
QV_BUILTIN(F_SkeletonBoneStateGet);
QV_BUILTIN(F_SkeletonBoneStateSet);
QV_BUILTIN(F_DrawSkeleton);
QV_BUILTIN(F_DrawSkeletonTime);
QV_BUILTIN(F_DrawSkeletonCollision);
QV_BUILTIN(F_SkeletonAnimationList);
QV_BUILTIN(F_SkeletonSkinList);
QV_BUILTIN(F_SkeletonSlotData);
