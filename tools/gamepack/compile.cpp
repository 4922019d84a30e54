#include "compile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "bindings/registry.h"
#include "foundation/console.h"
#include "runtime/event.h"
#include "runtime/game_file.h"
#include "script/binding.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/parser.h"
#include "script/tree_check.h"
#include "script/variables.h"

namespace gamepack {

namespace {

// The game being compiled: its resource names answer the compiler's lookups as they will at load.
const GameWriter* g_game = nullptr;

// The engine's start-up log is no business of the packer's: compile errors come back as text.
struct QuietConsole : tagIConsole {
    void Output(const char*, ...) override {}
};

template <typename List>
int IndexOf(const List& list, const char* name) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) return static_cast<int>(i);
    return -1;
}
template <typename List>
int PresentIndexOf(const List& list, const char* name) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].exists && list[i].name == name) return static_cast<int>(i);
    return -1;
}

const ExtensionFunction* ExtensionById(int id) {
    for (const Extension& e : g_game->extensions)
        for (const ExtensionFile& f : e.files)
            for (const ExtensionFunction& fn : f.functions)
                if (e.exists && f.exists && fn.id == id) return &fn;
    return nullptr;
}

int FindExtensionFunction(const char* name) {
    for (const Extension& e : g_game->extensions)
        for (const ExtensionFile& f : e.files)
            for (const ExtensionFunction& fn : f.functions)
                if (e.exists && f.exists && fn.name == name) return fn.id;
    return -1;
}

void InstallLookups() {
    Constant_SetAssetLookup(ASSET_LOOKUP_OBJECT, [](const char* n) { return IndexOf(g_game->objects, n); });
    Constant_SetAssetLookup(ASSET_LOOKUP_SPRITE, [](const char* n) { return PresentIndexOf(g_game->sprites, n); });
    Constant_SetAssetLookup(ASSET_LOOKUP_BACKGROUND,
                            [](const char* n) { return PresentIndexOf(g_game->backgrounds, n); });
    Constant_SetAssetLookup(ASSET_LOOKUP_PATH, [](const char* n) { return IndexOf(g_game->paths, n); });
    Constant_SetAssetLookup(ASSET_LOOKUP_TIMELINE, [](const char* n) { return IndexOf(g_game->timelines, n); });
    Constant_SetAssetLookup(ASSET_LOOKUP_FONT, [](const char* n) { return PresentIndexOf(g_game->fonts, n); });
    Constant_SetAssetLookup(ASSET_LOOKUP_SCRIPT, [](const char* n) { return IndexOf(g_game->scripts, n); });
    Constant_SetAssetLookup(ASSET_LOOKUP_ROOM, [](const char* n) { return IndexOf(g_game->rooms, n); });
    // Both sound layers name their sounds from the same chunk.
    Constant_SetAssetLookup(ASSET_LOOKUP_AUDIO, [](const char* n) { return PresentIndexOf(g_game->sounds, n); });
    Function_SetScriptLookup([](const char* n) { return IndexOf(g_game->scripts, n); });
    Function_SetExtensionLookup(FindExtensionFunction);
    Function_SetExtensionArgCount([](int id) {
        const ExtensionFunction* fn = ExtensionById(id);
        return !fn ? -100 : fn->anyCount ? -1 : static_cast<int>(fn->argTypes.size());
    });
}

std::string FunctionName(int id) {
    if (id >= kExtensionIdBase) {
        const ExtensionFunction* fn = ExtensionById(id - kExtensionIdBase);
        return fn ? fn->name : std::string();
    }
    if (id >= kScriptIdBase) {
        size_t index = static_cast<size_t>(id - kScriptIdBase);
        return index < g_game->scripts.size() ? g_game->scripts[index].name : std::string();
    }
    const BuiltinFunctionRow* row = Builtin_Row(id);
    return row ? row->name : std::string();
}

// Turns a body the generator bound to this process's tables back into names: variables and
// functions become uses of the reference chains, strings indices of the game's code strings.
class Unbinder {
public:
    explicit Unbinder(GameWriter& game) : m_game(game) {}

    bool Body(const std::string& name, const VMBuffer* vm, CodeBody* out, std::string* why) {
        out->name = name;
        out->bytes.assign(vm->data, vm->data + vm->size);
        uint8_t* bytes = out->bytes.data();
        for (int pc = 0; pc + 4 <= vm->size;) {
            uint32_t word = ReadU32(bytes + pc);
            int size = InstructionLength(word);
            uint8_t op = InstrOpcode(word);
            if (size == 8 && (op == eOp_Push || op == eOp_Pop) && InstrType1(word) == eVMT_Variable) {
                uint32_t ref = ReadU32(bytes + pc + 4);
                int id = static_cast<int>(ref & kVarRefIdMask);
                out->uses.push_back({static_cast<uint32_t>(pc), Code_Variable_GetName(id), false});
                if (id >= kUserVariableIdBase) Note(m_game.debugInfo.variables, out->uses.back().name);
                WriteU32(bytes + pc + 4, ref & kVarRefFlagBits);
            } else if (size == 8 && op == eOp_Call) {
                std::string fn = FunctionName(ReadI32(bytes + pc + 4));
                if (fn.empty()) return Fail(why, "calls a function that has no name");
                out->uses.push_back({static_cast<uint32_t>(pc), fn, true});
                Note(m_game.debugInfo.functions, fn);
                WriteU32(bytes + pc + 4, 0);
            } else if (size == 8 && op == eOp_Push && InstrType1(word) == eVMT_String) {
                const char* text = Code_String(ReadI32(bytes + pc + 4));
                WriteU32(bytes + pc + 4, StringIndex(text ? text : ""));
            }
            pc += size;
        }
        return true;
    }

private:
    static void Note(std::vector<std::string>& names, const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    static bool Fail(std::string* why, const char* text) {
        *why = text;
        return false;
    }
    uint32_t StringIndex(const std::string& text) {
        auto [it, added] = m_strings.emplace(text, static_cast<uint32_t>(m_game.codeStrings.size()));
        if (added) m_game.codeStrings.push_back(text);
        return it->second;
    }

    GameWriter& m_game;
    std::map<std::string, uint32_t> m_strings;
};

// The line of a compile error, read from the report the compiler left.
std::string CompileReport() {
    std::string text = Code_ErrorText ? Code_ErrorText : "";
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Defines the game's constants; a text that is not a constant expression still names a constant (its
// value 0), and the first such text is left in error: code compiled to bytecode needs their values.
void DefineConstants(const GameWriter& game, std::string* error) {
    for (const auto& [name, text] : game.options.constants) {
        std::unique_ptr<CCode> code(CCode::FromSource(text.c_str(), true));
        std::string codeName = "Constant." + name;
        VMValue zero = MakeReal(0);
        if (!code->Compile(codeName.c_str())) {
            if (error->empty()) *error = "constant " + name + ": " + CompileReport();
        } else if (code->m_kind != eCodeConstant) {
            if (error->empty())
                *error = "constant " + name + ": \"" + text +
                         "\" is not a constant expression, which code compiled to bytecode needs";
        }
        AddConstant(name.c_str(), code->m_kind == eCodeConstant ? &code->m_value : &zero);
    }
}

// The engine's tables as a game's load sets them up, once per process: built-ins, constants and the
// game's resource names. Answers the fault of the game's constants, if any (see DefineConstants).
const std::string& PrepareCompiler(const GameWriter& game) {
    static std::string constantsFault;
    static bool prepared = false;
    if (prepared) return constantsFault;
    prepared = true;
    g_game = &game;
    static QuietConsole quiet;
    g_MainConsole = g_SecondConsole = &quiet;
    // Steam mode's constant table has no external-call conventions, at load and here alike.
    Code_Constant_SetSteamMode((game.header.flags & kDisplaySteam) != 0);
    RegisterBuiltinConstants();
    Bindings_Install();
    InitQVLFunctions();
    InstallLookups();
    Variable_Global_Prepare();
    Code_SetCompiler(Code_CompileFront);
    DefineConstants(game, &constantsFault);
    return constantsFault;
}

// Where a variable is: a code's own local (var), a global (global.x), or an instance's (written
// without a selector, through self, other, an object, with).
enum class Scope { Local, Global, Instance };

constexpr double kInstanceGlobal = -5;

Scope ScopeOf(const TreeNode& n) {
    double instance = n.instance;
    if (n.kind == NODE_VARIABLE) {
        if (n.children.empty() || n.children[0].kind != NODE_CONSTANT || n.children[0].value.kind != VALUE_REAL)
            return Scope::Instance;
        instance = n.children[0].value.val;
    }
    return instance == kInstanceLocal ? Scope::Local : instance == kInstanceGlobal ? Scope::Global : Scope::Instance;
}

struct Read {
    int id;
    bool global;  // read as global.x
    int position; // in the source
};

// The reads and writes of user variables in one code's tree; a code's own locals are neither.
struct NameUses {
    std::vector<Read> reads;
    std::set<int> instanceWritten, globalWritten, declaredGlobal;
};

void CollectNames(const TreeNode& n, NameUses* uses) {
    if (n.kind == NODE_VAR) return;
    if (n.kind == NODE_GLOBALVAR) {
        for (const TreeNode& declared : n.children) uses->declaredGlobal.insert(declared.type);
        return;
    }
    if (n.kind == NODE_ASSIGN && !n.children.empty()) {
        const TreeNode& target = n.children[0];
        const Scope scope = ScopeOf(target);
        if (scope != Scope::Local) (scope == Scope::Global ? uses->globalWritten : uses->instanceWritten).insert(target.type);
        for (const TreeNode& part : target.children) CollectNames(part, uses);
        for (size_t i = 1; i < n.children.size(); ++i) CollectNames(n.children[i], uses);
        return;
    }
    if ((n.kind == NODE_VARIABLE || n.kind == NODE_SIMPLE_VARIABLE) && n.type >= kUserVariableIdBase) {
        const Scope scope = ScopeOf(n);
        if (scope != Scope::Local) uses->reads.push_back({n.type, scope == Scope::Global, n.position});
    }
    for (const TreeNode& child : n.children) CollectNames(child, uses);
}

int LineAt(const std::string& text, int position) {
    const auto end = text.begin() + std::clamp<long>(position, 0, static_cast<long>(text.size()));
    return 1 + static_cast<int>(std::count(text.begin(), end, '\n'));
}

// "<place> line <n>: <message>" from the report a failed compile left ("Error in code at line <n>:
// ... at position <p>: <message>"); the whole report when it has another form.
std::string CompileErrorLine(const CodeText& code) {
    const std::string text = Code_ErrorText ? Code_ErrorText : "";
    const size_t line = text.find(" at line "), message = text.find("\n\nat position ");
    const size_t colon = message == std::string::npos ? message : text.find(": ", message);
    if (line == std::string::npos || colon == std::string::npos) return code.place + ": " + CompileReport();
    return code.place + " line " + std::to_string(std::atoi(text.c_str() + line + 9)) + ": " + text.substr(colon + 2);
}

} // namespace

CodeCheck CheckCodes(const GameWriter& game, const std::vector<CodeText>& codes) {
    PrepareCompiler(game);
    Code_SetCompiler(Code_CompileFront);
    CodeCheck check;
    struct First {
        size_t code;
        int position;
    };
    std::map<std::pair<int, bool>, First> firstRead; // by variable id and whether read as global.x
    NameUses all;
    for (size_t k = 0; k < codes.size(); ++k) {
        if (codes[k].source.empty()) continue;
        std::unique_ptr<CCode> code(CCode::FromSource(codes[k].source.c_str(), false));
        if (!code->Compile("names")) {
            check.errors.push_back(CompileErrorLine(codes[k]));
            continue;
        }
        if (!code->m_pTree) continue;
        NameUses uses;
        CollectNames(*code->m_pTree, &uses);
        for (auto [from, to] : {std::pair{&uses.instanceWritten, &all.instanceWritten},
                                {&uses.globalWritten, &all.globalWritten}, {&uses.declaredGlobal, &all.declaredGlobal}})
            to->insert(from->begin(), from->end());
        for (const Read& read : uses.reads) {
            auto [at, added] = firstRead.emplace(std::pair{read.id, read.global}, First{k, read.position});
            if (!added && at->second.code == k && read.position < at->second.position) at->second.position = read.position;
        }
    }
    // A name declared globalvar is defined however it is written; global.x = ... defines global reads
    // only, any other assignment instance reads only.
    std::vector<std::pair<First, std::string>> unknown;
    for (const auto& [key, first] : firstRead) {
        const auto& [id, global] = key;
        if (all.declaredGlobal.count(id) || (global ? all.globalWritten : all.instanceWritten).count(id)) continue;
        unknown.push_back({first, std::string(global ? "global." : "") + Code_Variable_GetName(id)});
    }
    std::sort(unknown.begin(), unknown.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first.code, a.first.position, a.second) < std::tie(b.first.code, b.first.position, b.second);
    });
    for (const auto& [first, name] : unknown) {
        const CodeText& code = codes[first.code];
        check.unknownNames.push_back(code.place + " line " + std::to_string(LineAt(code.source, first.position)) + ": " +
                                     name);
    }
    return check;
}

bool CompileToBytecode(GameWriter& game, std::string* error) {
    if (const std::string& fault = PrepareCompiler(game); !fault.empty()) {
        *error = fault;
        return false;
    }
    Code_SetCompiler(Code_CompileForVM);

    std::vector<CodeBody> bodies;
    DebugInfo& debug = game.debugInfo;
    debug = DebugInfo{};
    Unbinder unbinder(game);
    // Compiles source into the next code entry; -1 for no text (the owner keeps no code).
    auto compile = [&](const std::string& name, const std::string& source, int32_t* index) {
        *index = -1;
        if (source.empty()) return true;
        CCode* code = CCode::FromSource(source.c_str(), false);
        bool ok = code->Compile(name.c_str());
        if (!ok) {
            *error = name + ": " + CompileReport();
        } else {
            CodeBody body;
            std::string why;
            VMBuffer empty; // a program that produces nothing
            ok = unbinder.Body(name, code->m_pVM ? code->m_pVM : &empty, &body, &why);
            if (!ok) *error = name + ": " + why;
            DebugCode lines{source, {}};
            if (const VMBuffer* block = code->m_pDebugInfo)
                for (int at = 0; at + 8 <= block->size; at += 8)
                    lines.lines.emplace_back(ReadU32(block->data + at), ReadU32(block->data + at + 4));
            *index = static_cast<int32_t>(bodies.size());
            bodies.push_back(std::move(body));
            debug.codes.push_back(std::move(lines));
        }
        delete code;
        return ok;
    };

    for (Script& s : game.scripts)
        if (!compile("Script." + s.name, s.source, &s.codeIndex)) return false;
    for (Object& o : game.objects)
        for (ObjectEvent& e : o.events) {
            std::string name = "Object." + o.name + "." + Event_GetShortName(e.type, static_cast<int>(e.number)) + ".0";
            if (!compile(name, e.source, &e.codeIndex)) return false;
        }
    for (Room& r : game.rooms) {
        if (!compile("Room." + r.name, r.code, &r.codeIndex)) return false;
        for (size_t k = 0; k < r.instances.size(); ++k) {
            RoomInstance& inst = r.instances[k];
            if (!compile("Instance." + r.name + "." + std::to_string(k), inst.code, &inst.codeIndex)) return false;
            if (!inst.code.empty()) debug.instances.push_back(inst.code);
        }
    }
    for (Timeline& t : game.timelines)
        for (TimelineMoment& m : t.moments)
            if (!compile("Timeline." + t.name + "." + std::to_string(m.time), m.source, &m.codeIndex)) return false;
    SetCodeChunks(game, std::move(bodies));

    // The compiler declared the globalvar names as it met them; the loader declares them again.
    std::vector<std::string> globals;
    for (int i = 0; i < Variable_Global_FlagCount(); ++i)
        if (Variable_Global_IsDeclared(kUserVariableIdBase + i)) {
            globals.push_back(Code_Variable_GetName(kUserVariableIdBase + i));
            game.AddString(globals.back()); // GLBV follows the string chunk: its names must be there
        }
    if (!globals.empty())
        game.SetChunk("GLBV", [globals](ChunkContext& c) {
            c.U32(static_cast<uint32_t>(globals.size()));
            for (const std::string& name : globals) c.StringRef(name);
        });
    return true;
}

} // namespace gamepack
