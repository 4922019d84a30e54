/*
 * Fills the built-in function table by walking a fixed list of steps, each a console line followed
 * by up to four family registrars. Ids are rows, so both the order of the steps and the order
 * inside a step fix the numbers compiled games hold. The variable table is set up separately,
 * through Bindings_Install.
 */
#include "bindings/registry.h"

#include <string>

#include "bindings/builtin_variables.h"
#include "bindings/family.h"
#include "foundation/console.h"
#include "runtime/game_file.h"
#include "script/error.h"

namespace {

// Slots left out are null and skipped. The shader step already fills all four, so a fifth family
// there needs a larger array.
struct Step {
    const char* text;
    void (*families[4])();
};

// The high-score step loads the table file once the high-score table exists.
const Step kSteps[] = {
    {"HighScore..", {}},
    {"Game..", {InitGameFunctions}},
    {"Math..", {InitMathFunctions}},
    {"Graphic..", {InitGraphicsFunctions}},
    {"Action..", {InitActionFunctions}},
    {"File..", {InitFileFunctions}},
    {"Resource..", {InitResourceFunctions}},
    {"Interaction..", {InitInteractionFunctions}},
    {"3D..", {InitD3DFunctions}},
    {"Particle..", {InitParticleFunctions}},
    {"Misc..", {InitMiscFunctions}},
    {"DS..", {InitDSFunctions}},
    {"Sound..", {InitSoundFunctions}},
    {"Physics..", {InitPhysicsFunctions}},
    {"Gamepad..", {InitGamepadFunctions}},
    {"Buffers..", {RegisterBufferFunctions, InitVertexFunctions}},
    {"Networking..", {RegisterNetworkFunctions}},
    {"Shaders..", {InitShaderFunctions, InitVertexFormatFunctions, InitSteamFunctions, InitPushFunctions}},
    {"Nubo..", {InitNuboFunctions, InitWin8Functions}},
};

} // namespace

// A null name becomes empty text, because std::string cannot be built from a null pointer.
void ReportNotAvailable(const char* name) {
    std::string text = std::string(name ? name : "") + " is not available yet";
    ReportRuntimeError(text.c_str(), false);
}

void InitQVLFunctions() {
    // Ids are rows: a second load in the same process must give every name the same row again.
    Code_Function_Free();
    InitWorkingDirectory();
    for (const Step& step : kSteps) {
        g_MainConsole->Output("%s\n", step.text);
        for (auto family : step.families)
            if (family) family();
    }
    g_MainConsole->Output("Fini\n");
}

void Bindings_Install() { InitVariables(); }
