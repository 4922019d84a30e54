#include "render/transition.h"

namespace {

constexpr int kDefaultSteps = 80;
int g_steps = kDefaultSteps;

} // namespace

int GR_Transition_GetSteps() { return g_steps; }
void GR_Transition_SetSteps(int steps) { g_steps = steps < 1 ? 1 : steps; }
void GR_Transition_Reset() { g_steps = kDefaultSteps; }
