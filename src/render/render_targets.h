// The render-target stack: what every target slot and the depth-stencil buffer held before a
// surface became the target, so that drawing can return to it.
#pragma once

struct TextureNode;

constexpr int kTargetStackLevels = 8;

bool GR_D3D_PushTargets();
bool GR_D3D_PopTargets();
void GR_D3D_PopAllTargets();
bool GR_D3D_SetTarget(int slot, TextureNode* node);
int GR_D3D_TargetDepth();
// Drops every level without binding anything again (the frame end with an unbalanced stack).
void GR_D3D_AbandonTargets();
// The node a slot was last given (null: the back buffer).
TextureNode* GR_D3D_CurrentTarget(int slot);
// A node being freed: no level and no slot refers to it any more.
void GR_D3D_ForgetTargetNode(TextureNode* node);
