// Runs the same seven programs in the engine's script language (compiled at run time, run in the
// virtual machine), in Lua 5.4 and, when installed, in LuaJIT's interpreter (luajit -joff), and prints
// the median of three runs of each and the ratios ours / Lua 5.4 and ours / LuaJIT.
//
// A program file holds "// script NAME" sections and one "// main" section; the scripts are loaded
// the way a game stored as source text carries them. The harness's 1,000 instances (object 0) hold
// x and y as their own variables: the runtime's instance fields are not set up here.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bindings/registry.h"
#include "runtime/command_line.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/disassembly.h"
#include "foundation/console.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/instance_world.h"
#include "script/tree_interpreter.h"
#include "script/variables.h"
#include "script/vm.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;

struct Program {
    std::vector<std::pair<std::string, std::string>> scripts;
    std::string main;
};

bool ReadProgram(const std::string& path, Program* out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line, *target = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("// script ", 0) == 0) {
            out->scripts.push_back({line.substr(10), ""});
            target = &out->scripts.back().second;
        } else if (line.rfind("// main", 0) == 0) {
            target = &out->main;
        } else if (target) {
            *target += line + "\n";
        }
    }
    return true;
}

// A minimal game image: the script names and texts, then the script table.
std::vector<uint8_t> g_image;

uint32_t Append(const void* p, size_t n) {
    uint32_t at = static_cast<uint32_t>(g_image.size());
    const auto* b = static_cast<const uint8_t*>(p);
    g_image.insert(g_image.end(), b, b + n);
    return at;
}

bool LoadScripts(const Program& p) {
    Binding_Reset();
    Script_Clear();
    g_image.assign(8, 0);
    std::vector<uint32_t> entries;
    for (const auto& s : p.scripts) {
        uint32_t rec[2] = {Append(s.first.c_str(), s.first.size() + 1),
                           Append(s.second.c_str(), s.second.size() + 1)};
        while (g_image.size() % 4) g_image.push_back(0);
        entries.push_back(Append(rec, 8));
    }
    uint32_t count = static_cast<uint32_t>(entries.size());
    uint32_t table = Append(&count, 4);
    for (uint32_t e : entries) Append(&e, 4);
    Code_SetImage(g_image.data(), g_image.size());
    return Script_Load(g_image.data() + table, static_cast<uint32_t>(g_image.size() - table)) &&
           Script_Prepare();
}

// Instances of object 0, each a variable list of its own, held through a pointer as the runtime's
// instances hold theirs.
class BenchWorld : public InstanceWorld {
public:
    explicit BenchWorld(int count) {
        for (int i = 0; i < count; ++i) lists.push_back(std::make_unique<CVariableList>());
        for (auto& l : lists) handles.push_back(l.get());
    }
    CVariableList* VariablesOf(CInstance* c) override { return *reinterpret_cast<CVariableList**>(c); }
    std::ptrdiff_t VariablesOffset() override { return 0; }
    int IdOf(CInstance* c) override {
        for (size_t i = 0; i < lists.size(); ++i)
            if (Handle(i) == c) return 100001 + static_cast<int>(i);
        return -4;
    }
    CInstance* FindById(int id) override {
        size_t i = static_cast<size_t>(id - 100001);
        return i < lists.size() ? Handle(i) : nullptr;
    }
    void ForEach(InstanceListKind list, int object, const std::function<bool(CInstance*)>& visit) override {
        if (list != INSTANCES_ROOM_ACTIVE && (list != INSTANCES_OF_OBJECT || object != 0)) return;
        for (size_t i = 0; i < lists.size(); ++i)
            if (!visit(Handle(i))) return;
    }
    CInstance* Handle(size_t i) { return reinterpret_cast<CInstance*>(&handles[i]); }
    std::vector<std::unique_ptr<CVariableList>> lists;
    std::vector<CVariableList*> handles;
};

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double Ours(const Program& p) {
    if (!LoadScripts(p)) return -1;
    CCode* code = CCode::FromSource(p.main.c_str(), false);
    if (!code->Compile("Bench.main")) {
        std::fprintf(stderr, "%s\n", Code_ErrorText ? Code_ErrorText : "");
        delete code;
        return -1;
    }
    if (std::getenv("QV_LIST_CODE")) { // the bytecode the machine runs, for looking into a figure
        for (int i = 0; i < Script_Count(); ++i)
            if (CScript* s = Script_Get(i); s && s->GetCode() && s->GetCode()->m_pVM)
                DisassembleCode(s->GetCode()->m_pVM, g_MainConsole);
        DisassembleCode(code->m_pVM, g_MainConsole);
    }
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        VMValue result = MakeUndefined();
        auto start = Clock::now();
        bool ok = ExecuteCode(nullptr, nullptr, code, &result);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        FreeValue(&result);
        if (!ok) times.back() = -1;
    }
    delete code;
    return *std::min_element(times.begin(), times.end()) < 0 ? -1 : Median(times);
}

// One run of a Lua interpreter on the program; false when it cannot be started or fails.
bool Spawn(const std::vector<const char*>& command, double* seconds) {
    std::vector<char*> argv;
    for (const char* a : command) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    pid_t pid;
    auto start = Clock::now();
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Lua(std::vector<const char*> command, const std::string& path) {
    command.push_back(path.c_str());
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        double t;
        if (!Spawn(command, &t)) return -1;
        times.push_back(t);
    }
    return Median(times);
}

bool Installed(const char* program) {
    double t;
    return Spawn({program, "-e", ""}, &t);
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : QV_LUA_COMPARE_PROGRAMS;
    const char* lua = argc > 2 ? argv[2] : "lua5.4";

    Code_Error_Init();
    // Only the argument rows: x and y stay variables of the harness's instances.
    for (int n = 0; n < kArgumentSlotCount; ++n)
        Variable_BuiltIn_Add(("argument" + std::to_string(n)).c_str(), Argument_Reader(n), nullptr);
    InitMathFunctions(); // the string functions
    RegisterBuiltinConstants();
    VM_Init();
    g_CommandLine.bytecodeMachine = 1;
    Code_InstallCompiler();
    Variable_Global_Prepare();
    BenchWorld world(1000);
    InstanceWorld_Install(&world);
    bool jit = Installed("luajit");

    std::printf("%-10s %9s %9s %9s %9s %9s   (median of %d runs)\n", "program", "ours s", "lua s",
                "ours/lua", "luajit s", "ours/jit", kRuns);
    int failures = 0;
    std::vector<std::string> names = {"fib", "loop", "calls", "array", "instances", "strings", "flood"};
    if (argc > 3) names.assign(argv + 3, argv + argc); // only these
    for (const std::string& program : names) {
        const char* name = program.c_str();
        Program p;
        std::string base = dir + "/" + name;
        if (!ReadProgram(base + ".gml", &p)) {
            std::printf("%-10s cannot read %s.gml\n", name, base.c_str());
            ++failures;
            continue;
        }
        double ours = Ours(p), theirs = Lua({lua}, base + ".lua");
        double jitted = jit ? Lua({"luajit", "-joff"}, base + ".lua") : -1;
        if (ours < 0 || theirs < 0) {
            std::printf("%-10s failed (ours %s, lua %s)\n", name, ours < 0 ? "failed" : "ok",
                        theirs < 0 ? "failed" : "ok");
            ++failures;
            continue;
        }
        std::printf("%-10s %9.3f %9.3f %9.2f", name, ours, theirs, ours / theirs);
        if (jitted > 0)
            std::printf(" %9.3f %9.2f\n", jitted, ours / jitted);
        else
            std::printf(" %9s %9s\n", "-", "-");
        std::fflush(stdout);
    }
    InstanceWorld_Install(nullptr);
    Script_Clear();
    Binding_Reset();
    return failures ? 1 : 0;
}
