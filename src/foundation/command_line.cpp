/*
 * Turns a command line into option state. CommandLine_SetFromArguments quotes the process
 * arguments into CommandLineBuffer, and ParseCommandLine walks a text by calling AddParameter
 * repeatedly. Each call leaves its token in the shared g_token and, while there is room, a copy in
 * ParameterList. Options that take a value call AddParameter again, which overwrites g_token, so a
 * value must be copied before the next token is read. The strings kept here are owned by this
 * state and released by CommandLine_Clear.
 */
#include "foundation/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/console.h"
#include "foundation/memory.h"
#include "platform/os_process.h"

char CommandLineBuffer[kCommandLineSize] = "nubogames_command_line_array_starts_here_No_Really!!__It DOES!!";
CommandLineParameters ParameterList;
CommandLineOptions g_CommandLine;
char* g_GamePath = nullptr;

namespace {

char g_token[kTokenSize];

// As signed values the bytes from 128 up are negative, so they separate tokens just like blanks
// and controls. A non-ASCII path therefore survives only inside quotes.
bool IsSeparator(char c) { return static_cast<signed char>(c) <= 32; }

void ReplaceString(char*& slot, const char* text) {
    // The old string is freed before the new one is copied, so text must not point into the slot's
    // own string. When an option is repeated, the last value wins.
    MemoryManager::Free(slot);
    slot = QV_STRDUP(text);
}

void ClearParameters() {
    for (int i = 0; i < ParameterList.count; ++i) MemoryManager::Free(ParameterList.items[i]);
    ParameterList = CommandLineParameters{};
}

void SetLaunchArgs(const char* token) {
    const char* rest = token + std::strlen("qvplayer:");
    if (std::strncmp(token, "qvplayer://", 11) == 0) rest = token + 11;
    std::string text = rest;
    if (!text.empty() && text.back() == '/') text.pop_back();
    ReplaceString(g_CommandLine.launchArgs, text.c_str());
}

} // namespace

int Parameter_Count() { return ParameterList.count; }

const char* Parameter_String(int index) {
    if (index < 0 || index >= ParameterList.count) return "";
    // The string still belongs to ParameterList, and the next ParseCommandLine with a non-null
    // text frees it.
    return ParameterList.items[index];
}

void CommandLine_Set(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n > kCommandLineSize - 1) n = kCommandLineSize - 1;
    std::memcpy(CommandLineBuffer, text, n);
    CommandLineBuffer[n] = '\0';
}

void CommandLine_SetFromArguments(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (i == 0 && !Process_ExecutablePath().empty()) arg = Process_ExecutablePath().c_str();
        if (!arg) continue;
        if (!line.empty()) line += ' ';
        // An empty argument becomes a pair of quotes, which AddParameter reads back as an empty
        // token, so later arguments keep their index.
        line += '"';
        for (const char* p = arg; *p; ++p)
            if (*p != '"') line += *p;
        line += '"';
    }
    CommandLine_Set(line.c_str());
}

int AddParameter(int start, const char* text) {
    // Cleared first, so an option whose value is missing at the end of the line sees an empty
    // string and not its own name.
    g_token[0] = '\0';
    if (!text || !text[start]) return start;
    int i = start;
    while (text[i] && IsSeparator(text[i])) ++i;
    if (!text[i]) return i;

    bool inQuotes = false;
    int n = 0;
    for (; text[i]; ++i) {
        char c = text[i];
        if (c == '"') {
            // Quotes are dropped and may open or close in the middle of a token: a"b c"d reads as
            // ab cd. An unclosed quote runs to the end of the text.
            inQuotes = !inQuotes;
            continue;
        }
        if (!inQuotes && IsSeparator(c)) break;
        // The rest of an over-long token is read but not kept, so it does not become a token of its own.
        if (n < kTokenSize - 1) g_token[n++] = c;
    }
    g_token[n] = '\0';
    if (ParameterList.count < kMaxParameters) ParameterList.items[ParameterList.count++] = QV_STRDUP(g_token);
    // The separator that ended the token is not consumed; the next call skips it. For -game "my
    // game", reading from index 5 gives the token my game and returns 15.
    return i;
}

const char* CommandLine_Token() { return g_token; }

void ParseCommandLine(const char* text) {
    CommandLineOptions& o = g_CommandLine;
    o.debugMode = false;
    o.extensionCallsOff = false;
    o.recording = false;
    o.playback = false;
    o.bytecodeMachine = 1;
    o.audioOff = false;
    o.inAWindow = false;
    o.debugOverlayFlags = 0;
    // A null text still resets the options above but keeps the parameters of the previous parse.
    if (!text) return;
    ClearParameters();

    int i = 0;
    while (text[i]) {
        i = AddParameter(i, text);
        const char* t = g_token;
        auto is = [t](const char* option) { return std::strcmp(t, option) == 0; };
        if (is("-debug")) {
            // The path is tested at the moment the option is read, so "-debug -game x" can turn
            // debugging on while "-game x -debug" cannot. A path kept from an earlier parse blocks
            // it too.
            if (!g_GamePath) {
                o.debugMode = true;
                o.debugOverlayFlags = 2;
            }
        } else if (is("-trace")) {
            o.trace = true;
        } else if (is("-ext")) {
            o.extensionCallsOff = true;
        } else if (is("-noerrors")) {
            o.errorDisplay = 0;
        } else if (is("-oldexec")) {
            o.bytecodeMachine = 0;
        } else if (is("-noaudio")) {
            o.audioOff = true;
        } else if (is("-inawindow")) {
            o.inAWindow = true;
        } else if (is("-game")) {
            // The next token is taken as the value whatever it looks like, so "-game -debug" sets
            // the path to "-debug". The other options with a value behave the same way.
            i = AddParameter(i, text);
            ReplaceString(g_GamePath, g_token);
        } else if (is("-exit")) {
            i = AddParameter(i, text);
            ReplaceString(o.exitPath, g_token);
        } else if (is("-dir")) {
            i = AddParameter(i, text);
            ReplaceString(o.dirText, g_token);
        } else if (is("-record")) {
            i = AddParameter(i, text);
            o.recording = true;
            ReplaceString(o.recordFile, g_token);
        } else if (is("-steam")) {
            o.steamMode = true;
        } else if (is("-software")) {
            o.softwareVertexProcessing = true;
        } else if (is("-intel")) {
            o.intelAdapter = true;
            o.intelManualClears = true;
        } else if (is("-audiodebug")) {
            o.debugOverlayFlags |= 0x10;
        } else if (is("-networkdebug")) {
            o.networkDebug = true;
        } else if (is("-vanillaGFX")) {
            o.vanillaGfx = true;
        } else if (is("-playback")) {
            i = AddParameter(i, text);
            o.playback = true;
            ReplaceString(o.recordFile, g_token);
        } else if (is("-output")) {
            i = AddParameter(i, text);
            g_ConsoleLog.output = true;
            ReplaceString(g_ConsoleLog.outputFile, g_token);
        } else if (is("-debugoutput")) {
            i = AddParameter(i, text);
            g_ConsoleLog.debugOutput = true;
            ReplaceString(g_ConsoleLog.debugOutputFile, g_token);
        } else if (is("-profiledump")) {
            i = AddParameter(i, text);
            // The file name must be copied here, because reading the count replaces it in g_token.
            // A missing or non-numeric count becomes 0.
            ReplaceString(o.profileDumpFile, g_token);
            i = AddParameter(i, text);
            o.profileDumpCount = std::atoi(g_token);
        } else if (std::strncmp(t, "qvplayer:", 9) == 0) {
            // Tokens that match nothing, such as the program path, set no option and remain only
            // in ParameterList.
            SetLaunchArgs(t);
        }
    }
}

void CommandLine_Clear() {
    ClearParameters();
    CommandLineOptions& o = g_CommandLine;
    // The strings have to be freed before the options are reset, since the reset overwrites the
    // only pointers to them. CommandLineBuffer keeps its text.
    for (char* s : {o.recordFile, o.exitPath, o.dirText, o.launchArgs, o.profileDumpFile})
        MemoryManager::Free(s);
    o = CommandLineOptions{};
    MemoryManager::Free(g_GamePath);
    g_GamePath = nullptr;
    MemoryManager::Free(g_ConsoleLog.outputFile);
    MemoryManager::Free(g_ConsoleLog.debugOutputFile);
    g_ConsoleLog = ConsoleLogOptions{};
    g_token[0] = '\0';
}
