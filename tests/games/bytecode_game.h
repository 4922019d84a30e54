// Bytecode for writer-made games: code bodies made with the test assembler, written into the game as
// its CODE, VARI and FUNC chunks, so scenario games run script code before source text compiles.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "game_writer.h"
#include "script/assembler.h"

class BytecodeGame {
public:
    // Adds a code entry; its index is what events, rooms and placed instances name.
    int Add(const std::string& name, BytecodeWriter code);
    // Sets the three chunks on the game (which then counts as compiled).
    void WriteInto(gamepack::GameWriter& game) const;

private:
    std::vector<std::pair<std::string, BytecodeWriter>> m_codes;
};

// Small bodies: show_debug_message(value), a call of a built-in without arguments, and a built-in
// variable of self printed.
void PrintNumber(BytecodeWriter& w, double value);
void CallBuiltin(BytecodeWriter& w, const std::string& name);
void PrintVariable(BytecodeWriter& w, const std::string& name);
