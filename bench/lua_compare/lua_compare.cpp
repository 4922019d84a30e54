// Runs the same programs in the engine's script language (compiled at run time, run in the virtual
// machine), in Lua 5.4 and, when installed, in LuaJIT's interpreter (luajit -joff), in turns: each round
// runs every engine once. It prints the median time of each engine, the ratio of the medians ours /
// Lua 5.4 and ours / LuaJIT with the lowest and highest ratio of one round beside it, and the geometric
// means of the ratios. RUNS in the environment sets the number of rounds (default 5).
//
// Times are processor time (user + system) by default: ours of this process around the run, each
// interpreter's of its child as wait4 reports it. On a shared machine the wall clock counts the time a
// program waits for a core, which swung the ratios by half from run to run. TIMING=wall times the wall
// clock instead. The header names the clock used.
//
// A program file holds "// script NAME" sections and one "// main" section; the scripts are loaded
// the way a game stored as source text carries them. The harness's 1,000 instances (object 0) hold
// x and y as their own variables: the runtime's instance fields are not set up here.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cmath>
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
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "platform/start_heap.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/disassembly.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/instance_world.h"
#include "script/tree_interpreter.h"
#include "script/variables.h"
#include "script/vm.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Processor time rather than the wall clock (the default).
bool g_cpuTime = true;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// This process's processor time so far, user + system, in seconds.
double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds on the chosen clock, for differences.
double Now() {
    return g_cpuTime ? ProcessSeconds() : std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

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

// The program's main code, compiled after its scripts are loaded; null when either fails.
CCode* CompileOurs(const Program& p) {
    if (!LoadScripts(p)) return nullptr;
    CCode* code = CCode::FromSource(p.main.c_str(), false);
    if (!code->Compile("Bench.main")) {
        std::fprintf(stderr, "%s\n", Code_ErrorText ? Code_ErrorText : "");
        delete code;
        return nullptr;
    }
    if (std::getenv("QV_LIST_CODE")) { // the bytecode the machine runs, for looking into a figure
        for (int i = 0; i < Script_Count(); ++i)
            if (CScript* s = Script_Get(i); s && s->GetCode() && s->GetCode()->m_pVM)
                DisassembleCode(s->GetCode()->m_pVM, g_MainConsole);
        DisassembleCode(code->m_pVM, g_MainConsole);
    }
    return code;
}

// One run of the compiled program in seconds; negative when it fails.
double RunOurs(CCode* code) {
    VMValue result = MakeUndefined();
    double start = Now();
    bool ok = ExecuteCode(nullptr, nullptr, code, &result);
    double t = Now() - start;
    FreeValue(&result);
    return ok ? t : -1;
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
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    *seconds = g_cpuTime ? Seconds(usage.ru_utime) + Seconds(usage.ru_stime)
                         : std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One run of a Lua interpreter on the program in seconds; negative when it fails.
double RunLua(std::vector<const char*> command, const std::string& path) {
    command.push_back(path.c_str());
    double t;
    return Spawn(command, &t) ? t : -1;
}

// The median ratio ours / theirs and the lowest and highest ratio of one round.
struct Ratio {
    double median, low, high;
};
Ratio Ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> each;
    for (size_t i = 0; i < ours.size(); ++i) each.push_back(ours[i] / theirs[i]);
    return {Median(ours) / Median(theirs), *std::min_element(each.begin(), each.end()),
            *std::max_element(each.begin(), each.end())};
}

bool Installed(const char* program) {
    double t;
    return Spawn({program, "-e", ""}, &t);
}

} // namespace

int main(int argc, char** argv) {
    // The heap as the engine's own main leaves it: without this, every large free hands pages back to
    // the system and the next allocation faults them in again, which the games never see.
    StartHeap_Prepare();
    std::string dir = argc > 1 ? argv[1] : QV_LUA_COMPARE_PROGRAMS;
    const char* lua = argc > 2 ? argv[2] : "lua5.4";

    Code_Error_Init();
    // Only the argument rows: x and y stay variables of the harness's instances.
    for (int n = 0; n < kArgumentSlotCount; ++n)
        Variable_BuiltIn_Add(("argument" + std::to_string(n)).c_str(), Argument_Reader(n), nullptr);
    InitMathFunctions();     // the string functions
    InitResourceFunctions(); // script_execute
    RegisterBuiltinConstants();
    VM_Init();
    g_CommandLine.bytecodeMachine = 1;
    Code_InstallCompiler();
    Variable_Global_Prepare();
    BenchWorld world(1000);
    InstanceWorld_Install(&world);
    bool jit = Installed("luajit");

    int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 5;
    const char* timing = std::getenv("TIMING");
    g_cpuTime = !(timing && std::strcmp(timing, "wall") == 0);
    std::printf("times: %s\n", g_cpuTime ? "processor time, user + system (TIMING=wall for the wall clock)"
                                          : "wall clock");
    std::printf("%-10s %8s %8s %8s %13s %8s %8s %13s   (medians of %d rounds; lowest-highest ratio of a round)\n",
                "program", "ours s", "lua s", "ours/lua", "", "jit s", "ours/jit", "", runs);
    int failures = 0;
    double logLua = 0, logJit = 0;
    int counted = 0, countedJit = 0;
    std::vector<std::string> names = {"fib", "loop", "calls", "execute", "methods", "array", "instances", "strings", "flood"};
    if (argc > 3) names.assign(argv + 3, argv + argc); // only these
    for (const std::string& program : names) {
        const char* name = program.c_str();
        Program p;
        std::string base = dir + "/" + name;
        if (!ReadProgram(base + ".qvs", &p)) {
            std::printf("%-10s cannot read %s.qvs\n", name, base.c_str());
            ++failures;
            continue;
        }
        CCode* code = CompileOurs(p);
        std::vector<double> ours, theirs, jitted;
        bool failed = !code;
        for (int run = 0; run < runs && !failed; ++run) {
            ours.push_back(RunOurs(code));
            theirs.push_back(RunLua({lua}, base + ".lua"));
            if (jit) jitted.push_back(RunLua({"luajit", "-joff"}, base + ".lua"));
            failed = ours.back() < 0 || theirs.back() < 0 || (jit && jitted.back() < 0);
        }
        delete code;
        if (failed) {
            std::printf("%-10s failed (ours %s, lua %s, luajit %s)\n", name,
                        !ours.empty() && ours.back() >= 0 ? "ok" : "failed",
                        !theirs.empty() && theirs.back() >= 0 ? "ok" : "failed",
                        !jit ? "absent" : !jitted.empty() && jitted.back() >= 0 ? "ok" : "failed");
            ++failures;
            continue;
        }
        Ratio r = Ratios(ours, theirs);
        logLua += std::log(r.median);
        ++counted;
        char spread[32];
        std::snprintf(spread, sizeof spread, "(%.2f-%.2f)", r.low, r.high);
        std::printf("%-10s %8.3f %8.3f %8.2f %13s", name, Median(ours), Median(theirs), r.median, spread);
        if (jit) {
            Ratio j = Ratios(ours, jitted);
            logJit += std::log(j.median);
            ++countedJit;
            std::snprintf(spread, sizeof spread, "(%.2f-%.2f)", j.low, j.high);
            std::printf(" %8.3f %8.2f %13s\n", Median(jitted), j.median, spread);
        } else {
            std::printf(" %8s %8s\n", "-", "-");
        }
        std::fflush(stdout);
    }
    if (counted > 0) {
        std::printf("%-10s %8s %8s %8.2f %13s", "geomean", "", "", std::exp(logLua / counted), "");
        if (countedJit > 0) std::printf(" %8s %8.2f", "", std::exp(logJit / countedJit));
        std::printf("\n");
    }
    InstanceWorld_Install(nullptr);
    Script_Clear();
    Binding_Reset();
    return failures ? 1 : 0;
}
