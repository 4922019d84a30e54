// Room transitions are never drawn; the number of steps a transition takes is kept so that games
// that set it read it back.
#pragma once

int GR_Transition_GetSteps();
// Values below 1 are kept as 1.
void GR_Transition_SetSteps(int steps);
// Back to the start-up value, 80.
void GR_Transition_Reset();
