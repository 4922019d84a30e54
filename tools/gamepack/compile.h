// Compiles the source text of a described game with the engine's own compiler, so that the game
// is packed as bytecode with the debug-information file beside it.
#pragma once

#include <string>
#include <vector>

#include "game_writer.h"

namespace gamepack {

// Compiles every code of the game (scripts, object events, room and instance creation code,
// timeline moments) into the code chunks, points each owner at its code entry and fills debugInfo
// with the sources, line tables and instance creation code. Game constants must be constant
// expressions: code is compiled with their values. False with a message naming the code and its
// line when a code does not compile. Runs once per process (it sets up the engine's tables).
bool CompileToBytecode(GameWriter& game, std::string* error);

// One code of the game and where it came from, for messages.
struct CodeText {
    std::string place; // its file in the game's folder, or where in game.json it stands
    std::string source;
};
// What compiling every code of the game with the engine's front end finds: the codes that do not
// compile ("<place> line <n>: <message>", which the engine would refuse at load), and the names that
// code reads which the engine does not know (no function, variable, constant or resource of that
// name) and which no code of the game defines for that reading: they read as 0. A var local defines
// nothing beyond its own code, and global.x = ... defines only reads of global.x. One line per name,
// at its first reading in the order of codes: "<place> line <n>: <name>".
struct CodeCheck {
    std::vector<std::string> errors, unknownNames;
};
CodeCheck CheckCodes(const GameWriter& game, const std::vector<CodeText>& codes);

} // namespace gamepack
