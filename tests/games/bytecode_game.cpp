/*
 * Keeps finished code bodies in the order they were added, so an index stays valid, and copies
 * them into the game's code chunks. The helpers append single calls to a body still being
 * assembled, so they come before Add, which finishes it.
 */
#include "bytecode_game.h"

#include "script/bytecode.h"

int BytecodeGame::Add(const std::string& name, BytecodeWriter code) {
    code.Finish();
    m_codes.emplace_back(name, std::move(code));
    return static_cast<int>(m_codes.size()) - 1;
}

void BytecodeGame::WriteInto(gamepack::GameWriter& game) const {
    std::vector<gamepack::CodeBody> bodies;
    for (const auto& [name, code] : m_codes) {
        gamepack::CodeBody body{name, code.bytes, {}};
        for (const BytecodeWriter::Use& u : code.uses) body.uses.push_back({u.at, u.name, u.function});
        bodies.push_back(std::move(body));
    }
    gamepack::SetCodeChunks(game, std::move(bodies));
}

void PrintNumber(BytecodeWriter& w, double value) {
    w.PushDouble(value);
    w.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
    w.Call("show_debug_message", 1);
    // The call leaves its result on the stack; dropping it lets helpers follow one another without
    // the stack growing.
    w.Op(eOp_Popz, eVMT_Variable);
}

void CallBuiltin(BytecodeWriter& w, const std::string& name) {
    w.Call(name, 0);
    w.Op(eOp_Popz, eVMT_Variable);
}

void PrintVariable(BytecodeWriter& w, const std::string& name) {
    w.PushVar(name, -1, kVarRefSelectorInField | kVarRefNoIndex);
    w.Call("show_debug_message", 1);
    w.Op(eOp_Popz, eVMT_Variable);
}
