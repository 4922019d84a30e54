// Instances with skeleton sprites: what the instance layer connects to the skeleton state.
#pragma once

class CInstance;
class CSkeletonInstance;

// The instance's skeleton state (null without one).
CSkeletonInstance* Skeleton_StateOf(CInstance* inst);
// Y-down posing and the instances' skeleton state. Called at each game load.
void Skeleton_InstallHooks();
// What the skeleton sprites read of the run (the instance drawn, posing, room speed, animation events),
// for app/'s start-up to give them.
struct SkeletonRunHooks;
SkeletonRunHooks SkeletonInstance_RunHooks();
