// The numbers a game holds where the engine can look: global variables, the built-in variables a game
// puts any number in (score, lives, health), the variables of every instance (the current room's,
// those kept in persistent rooms and those being carried), the arrays in any of them, and the cells of
// every data structure (the keys of maps, the priorities of priority queues). Ids the engine hands out again are ids none of these names (foundation/id_space.h). Numbers
// kept in buffers, files and strings are not among them.
#pragma once

#include "foundation/id_space.h"

void HeldNumbers_Scan(const HeldNumbersVisit& visit);
