// Runs the same four programs in the engine's script language (compiled at run time, run in the
// virtual machine) and in Lua 5.4, and prints each time and the ratio ours / Lua.
//
// A program file holds "// script NAME" sections and one "// main" section; the scripts are loaded
// the way a game stored as source text carries them.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bindings/builtin_variables.h"
#include "runtime/command_line.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/generator.h"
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

double Ours(const Program& p) {
    if (!LoadScripts(p)) return -1;
    CCode* code = CCode::FromSource(p.main.c_str(), false);
    if (!code->Compile("Bench.main")) {
        std::fprintf(stderr, "%s\n", Code_ErrorText ? Code_ErrorText : "");
        delete code;
        return -1;
    }
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        VMValue result = MakeUndefined();
        auto start = Clock::now();
        ExecuteCode(nullptr, nullptr, code, &result);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        FreeValue(&result);
    }
    delete code;
    return best;
}

double Lua(const char* lua, const std::string& path) {
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        char* argv[] = {const_cast<char*>(lua), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid;
        auto start = Clock::now();
        if (posix_spawnp(&pid, lua, nullptr, nullptr, argv, environ) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : QV_LUA_COMPARE_PROGRAMS;
    const char* lua = argc > 2 ? argv[2] : "lua5.4";

    Code_Error_Init();
    InitVariables();
    RegisterBuiltinConstants();
    VM_Init();
    g_CommandLine.bytecodeMachine = 1;
    Code_InstallCompiler();
    Variable_Global_Prepare();

    std::printf("%-8s %10s %10s %8s   (best of %d runs)\n", "program", "ours s", "lua s", "ratio", kRuns);
    int failures = 0;
    for (const char* name : {"fib", "loop", "calls", "array"}) {
        Program p;
        std::string base = dir + "/" + name;
        if (!ReadProgram(base + ".gml", &p)) {
            std::printf("%-8s cannot read %s.gml\n", name, base.c_str());
            ++failures;
            continue;
        }
        double ours = Ours(p), theirs = Lua(lua, base + ".lua");
        if (ours < 0 || theirs < 0) {
            std::printf("%-8s failed (ours %s, lua %s)\n", name, ours < 0 ? "failed" : "ok",
                        theirs < 0 ? "failed" : "ok");
            ++failures;
            continue;
        }
        std::printf("%-8s %10.3f %10.3f %8.2f\n", name, ours, theirs, ours / theirs);
        std::fflush(stdout);
    }
    Script_Clear();
    Binding_Reset();
    return failures ? 1 : 0;
}
