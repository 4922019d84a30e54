#include "bytecode_game.h"

#include <map>
#include <memory>

#include "script/bytecode.h"

namespace {

struct Layout {
    std::vector<std::string> vars, funcs;              // in order of first use
    std::map<std::string, std::vector<uint32_t>> refs; // file offsets of the instructions per name
};

void Note(std::vector<std::string>& order, const std::string& name) {
    for (const std::string& n : order)
        if (n == name) return;
    order.push_back(name);
}

} // namespace

int BytecodeGame::Add(const std::string& name, BytecodeWriter code) {
    code.Finish();
    m_codes.emplace_back(name, std::move(code));
    return static_cast<int>(m_codes.size()) - 1;
}

void BytecodeGame::WriteInto(gamepack::GameWriter& game) const {
    auto layout = std::make_shared<Layout>();
    auto codes = m_codes;
    game.SetChunk("CODE", [layout, codes](gamepack::ChunkContext& c) {
        uint32_t table = c.OffsetTable(static_cast<uint32_t>(codes.size()));
        for (size_t i = 0; i < codes.size(); ++i) {
            const auto& [name, code] = codes[i];
            c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
            c.StringRef(name);
            c.U32(static_cast<uint32_t>(code.bytes.size()));
            uint32_t body = c.Position();
            c.Bytes(code.bytes.data(), code.bytes.size());
            for (const BytecodeWriter::Use& u : code.uses) {
                Note(u.function ? layout->funcs : layout->vars, u.name);
                layout->refs[(u.function ? "f:" : "v:") + u.name].push_back(body + u.at);
            }
        }
        // Each operand holds the distance to the next use of the same name (variables keep their flags).
        for (auto& [key, refs] : layout->refs) {
            bool variable = key[0] == 'v';
            for (size_t i = 0; i < refs.size(); ++i) {
                uint32_t next = i + 1 < refs.size() ? refs[i + 1] - refs[i] : 0;
                uint32_t op = refs[i] + 4;
                uint32_t old = c.bytes()[op] | c.bytes()[op + 1] << 8 | c.bytes()[op + 2] << 16 |
                               uint32_t(c.bytes()[op + 3]) << 24;
                c.Patch32(op, variable ? (old & kVarRefFlagBits) | (next & kVarRefIdMask) : next);
            }
        }
    });
    auto records = [layout](const char* prefix, bool functions) {
        return [layout, prefix, functions](gamepack::ChunkContext& c) {
            for (const std::string& name : functions ? layout->funcs : layout->vars) {
                const std::vector<uint32_t>& refs = layout->refs[prefix + name];
                c.StringRef(name);
                c.U32(static_cast<uint32_t>(refs.size()));
                c.U32(refs.empty() ? 0 : refs[0]);
            }
        };
    };
    game.SetChunk("VARI", records("v:", false));
    game.SetChunk("FUNC", records("f:", true));
}

void PrintNumber(BytecodeWriter& w, double value) {
    w.PushDouble(value);
    w.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
    w.Call("show_debug_message", 1);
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
