// Compiles the source text of a described game with the engine's own compiler, so that the game
// is packed as bytecode with the debug-information file beside it.
#pragma once

#include <string>

#include "game_writer.h"

namespace gamepack {

// Compiles every code of the game (scripts, object events, room and instance creation code,
// timeline moments) into the code chunks, points each owner at its code entry and fills debugInfo
// with the sources, line tables and instance creation code. Game constants must be constant
// expressions: code is compiled with their values. False with a message naming the code and its
// line when a code does not compile. Runs once per process (it sets up the engine's tables).
bool CompileToBytecode(GameWriter& game, std::string* error);

} // namespace gamepack
