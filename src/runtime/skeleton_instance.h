// Instances with skeleton sprites: what the instance layer connects to the skeleton state.
#pragma once

class CInstance;
class CSkeletonInstance;

// The instance's skeleton state (null without one).
CSkeletonInstance* Skeleton_StateOf(CInstance* inst);
// The skeleton library's hooks (page textures from PNG, file reading) and y-down posing; the
// instances' skeleton state, drawing, event and room-speed hooks. Called at start-up.
void Skeleton_InstallHooks();
