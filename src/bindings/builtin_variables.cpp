/*
 * Prepares the built-in variables for a run and supplies the conversions and writers that getters
 * and setters share. InitVariables empties the table, resets the per-run settings, then has the
 * rows registered. InitWorkingDirectory must come after it, because the reset clears both the
 * folder and the flag that lets it be set only once. The platform getters here answer through
 * GetReal and OutReal, which free the old value before storing the new one.
 */
#include "bindings/builtin_variables.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bindings/variable_table.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "platform/os_info.h"
#include "platform/window.h"
#include "render/transition.h"
#include "script/variables.h"

bool g_DateUseUtc = false;

namespace {

std::string g_workingDirectory;
bool g_workingDirectorySet = false;

bool GetReal(double value, VMValue* out) {
    OutReal(out, value);
    return true;
}

bool GV_OsType(CInstance*, int, VMValue* out) { return GetReal(0, out); } // os_windows
bool GV_OsDevice(CInstance*, int, VMValue* out) { return GetReal(-1, out); }
// The kernel's release, major × 65536 + minor; it cannot change while the game runs.
bool GV_OsVersion(CInstance*, int, VMValue* out) {
    // A function-local static, so OS_Version is called on the first read only.
    static const int version = OS_Version();
    return GetReal(version, out);
}
bool GV_OsBrowser(CInstance*, int, VMValue* out) { return GetReal(-1, out); } // not a browser
// The game window's size stands in for the browser's.
bool GV_BrowserWidth(CInstance*, int, VMValue* out) {
    int w = 0, h = 0;
    Window_GetClientSize(&w, &h);
    return GetReal(w, out);
}
bool GV_BrowserHeight(CInstance*, int, VMValue* out) {
    int w = 0, h = 0;
    Window_GetClientSize(&w, &h);
    return GetReal(h, out);
}

constexpr VariableEntry kNuboVariables[] = {
    {"os_type", GV_OsType},       {"os_device", GV_OsDevice}, {"os_version", GV_OsVersion},
    {"os_browser", GV_OsBrowser}, {"browser_width", GV_BrowserWidth}, {"browser_height", GV_BrowserHeight},
};

} // namespace

// Narrowing first can change the rounding: 2.50000001 becomes 2.5f and NarrowRound gives 2, where
// rounding the double gives 3.
double Narrow(double value) { return static_cast<double>(static_cast<float>(value)); }
int32_t NarrowRound(double value) { return RoundToInt(Narrow(value)); }
// The tests differ at the edges: -1 is false here but true in TruthB, and 0.5 rounds to 0, so it
// is false here but true in TruthC.
bool TruthA(double value) { return RoundToInt(value) >= 1; }
bool TruthB(double value) { return RoundToInt(value) != 0; }
bool TruthC(double value) { return value >= 0.5; }
bool TruthD(double value) { return value > 0.5; }

const char* ValueText(const VMValue& value) {
    return VMValue_Kind(value) == VALUE_STRING ? value.str : nullptr;
}

int SlotIndex(int packedIndex, int count) {
    return packedIndex >= 0 && packedIndex < count ? packedIndex : 0;
}

void OutReal(VMValue* out, double value) {
    FreeValue(out);
    out->kind = VALUE_REAL;
    out->val = value;
}

void OutString(VMValue* out, const char* text) {
    // The old value goes first, so text must not point into out's own string.
    FreeValue(out);
    VMValue made = MakeString(text ? text : "");
    // Ownership of the new string passes to out; made must not be freed as well.
    out->kind = made.kind;
    out->str = made.str;
}

void InitVariables() {
    Variable_BuiltIn_Clear();
    // A new run settles its own working directory. What the built-ins keep for a game across rooms and
    // restarts starts anew with each run, so a game started by a game switch sees none of the last
    // game's: local dates, no defined transitions, transition_steps 80.
    g_workingDirectory.clear();
    g_workingDirectorySet = false;
    g_DateUseUtc = false;
    GR_Transition_ClearState();
    InitInstanceVariables();
    InitGlobalVariables();
}

void Variable_BuiltIn_DumpNames() {
    // Binary mode keeps the written CR LF from being translated again on Windows.
    std::FILE* file = std::fopen("vnames.txt", "wb");
    if (!file) return;
    for (int i = 0; i < Variable_BuiltIn_Count(); ++i) {
        const BuiltinVariableRow* row = Variable_BuiltIn_Row(i);
        std::fprintf(file, row->canSet ? "%s\r\n" : "%s*\r\n", row->name);
    }
    std::fclose(file);
}

void InitNuboVariables() { RegisterVariables<kNuboVariables>(); }

void InitWorkingDirectory() {
    if (g_workingDirectorySet) return;
    // Set before the search, so an empty outcome also counts as settled and later calls return at
    // once.
    g_workingDirectorySet = true;
    const char* path = g_GamePath ? g_GamePath : "";
    const char* sep = std::strrchr(path, '/');
    if (!sep) sep = std::strrchr(path, '\\');
    if (!sep || sep == path) {
        g_workingDirectory.clear();
        return;
    }
    // The range ends after the separator, so "games/demo.win" gives "games/".
    g_workingDirectory.assign(path, sep + 1);
    std::string rule(73, '#');
    g_MainConsole->Output("%s\n", rule.c_str());
    g_MainConsole->Output("####!!!!$$$$$$ pwd - %s\n", g_workingDirectory.c_str());
    g_MainConsole->Output("%s\n", rule.c_str());
}

// The pointer belongs to the stored string and holds only until that string is next changed.
const char* WorkingDirectory() { return g_workingDirectory.c_str(); }
