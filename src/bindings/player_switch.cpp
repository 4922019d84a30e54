// The player switch: a game that launches another game file (with its own save folder) and gets the
// engine back when that game ends, and the launch link's text.
#include <cstring>
#include <string>

#include "bindings/service_stubs.h"
#include "foundation/command_line.h"
#include "foundation/load_save.h"
#include "runtime/game_switch.h"
#include "script/error.h"

namespace {

constexpr int kPathLimit = 4096; // the longest path the system opens

void ReportIncorrect() { ShowError("Incorrect arguments to player_run()", false); }

// The mapped path, or empty when the mapping refused it or it would not fit whole.
std::string Mapped(const char* name, bool forWriting) {
    char out[kPathLimit + 1] = {};
    if (forWriting)
        LoadSave_MapWritePath(out, sizeof out, name);
    else
        LoadSave_MapReadPath(out, sizeof out, name);
    return std::strlen(out) >= kPathLimit ? std::string() : std::string(out);
}

} // namespace

// Arguments 2 and 3 are not read; a call with another count is reported and still switches.
QV_BUILTIN(F_PlayerRun) {
    ReturnReal(result, 0);
    bool reported = false;
    if (argc != 4) {
        ReportIncorrect();
        reported = true;
    }
    if (argc < 2 || VMValue_Kind(args[0]) != VALUE_STRING || VMValue_Kind(args[1]) != VALUE_STRING) {
        if (!reported) ReportIncorrect();
        return;
    }
    const char* game = args[0].str ? args[0].str : "";
    const char* folder = args[1].str ? args[1].str : "";
    // A game in the save area runs from a folder games write to.
    bool inSaveArea = !(LoadSave_BundleFileExists(game) && !LoadSave_SaveFileExists(game));
    std::string gamePath = Mapped(game, inSaveArea);
    std::string folderPath = Mapped(folder, true);
    // The restart line quotes both paths: a quote inside one would split it.
    if (gamePath.empty() || folderPath.empty() || gamePath.find('"') != std::string::npos ||
        folderPath.find('"') != std::string::npos) {
        if (!reported) ReportIncorrect();
        return;
    }
    if (folderPath.back() != '/') folderPath += '/'; // save folders end with their separator
    Entry_RequestGameSwitch(gamePath.c_str(), folderPath.c_str(), g_GamePath ? g_GamePath : "", inSaveArea);
}

QV_BUILTIN(F_PlayerRestarted) { ReturnReal(result, FirstRunFlag ? 0 : 1); }

QV_BUILTIN(F_PlayerLaunchArgs) { ReturnText(result, g_CommandLine.launchArgs ? g_CommandLine.launchArgs : ""); }
