// The command line: its fixed buffer, the token reader, the option state and the kept parameters.
#pragma once

#include <cstdint>

constexpr int kCommandLineSize = 8192;
constexpr int kTokenSize = 4096;    // longer tokens are cut to kTokenSize - 1 bytes
constexpr int kMaxParameters = 100; // further tokens are still parsed but not kept

// The only command line the parser ever reads: the process's at entry, one written by PrepareRestart
// at a restart. Starts out holding a marker text.
extern char CommandLineBuffer[kCommandLineSize];

// Tokens in the order read, options and their arguments included; entry 0 is the program path of
// the process's own command line. Tracked strings.
struct CommandLineParameters {
    int count = 0;
    char* items[kMaxParameters] = {};
};
extern CommandLineParameters ParameterList;

// Answers of the parameter built-ins: a kept token, or "" outside 0 .. count - 1.
int Parameter_Count();
const char* Parameter_String(int index);

struct CommandLineOptions {
    bool debugMode = false;                // -debug (only without a game path)
    bool trace = false;                    // -trace
    bool extensionCallsOff = false;        // -ext
    uint8_t errorDisplay = 1;              // -noerrors clears it
    uint8_t bytecodeMachine = 1;           // -oldexec clears it: code runs in the tree interpreter
    bool audioOff = false;                 // -noaudio
    bool inAWindow = false;                // -inawindow
    bool steamMode = false;                // -steam
    bool softwareVertexProcessing = false; // -software
    bool intelAdapter = false;             // -intel sets both adapter flags
    bool intelManualClears = false;        // manual clears, as on such adapters
    bool networkDebug = false;             // -networkdebug
    bool vanillaGfx = false;               // -vanillaGFX
    uint32_t debugOverlayFlags = 0;        // 2 shows the overlay; -audiodebug ORs in 0x10
    bool recording = false;                // -record
    bool playback = false;                 // -playback
    char* recordFile = nullptr;            // shared by -record and -playback
    char* exitPath = nullptr;              // -exit: the game to run again when this one ends
    char* dirText = nullptr;               // -dir
    char* launchArgs = nullptr;            // the text of a "qvplayer:" argument
    char* profileDumpFile = nullptr;       // -profiledump file count
    int profileDumpCount = 0;
};
extern CommandLineOptions g_CommandLine;

// Path of the game data file (tracked; null until found or given by -game).
extern char* g_GamePath;

// Copies text into CommandLineBuffer, cut to kCommandLineSize - 1 bytes.
void CommandLine_Set(const char* text);

// Builds the command-line text of a process: every argument quoted so that blanks and bytes from 128
// up survive the token reader. The executable path stands first (argv[0] when it is unknown). A double
// quote cannot be carried inside a token and is dropped.
void CommandLine_SetFromArguments(int argc, char** argv);

// Reads one token of text from index start into the token buffer and keeps a copy in ParameterList;
// returns the index of the byte that ended it.
int AddParameter(int start, const char* text);
// The token AddParameter read last.
const char* CommandLine_Token();

// Sets the option state from one command line. Flags it does not reset survive a restart.
void ParseCommandLine(const char* text);

// Frees every string of the command-line state (console log names included) and gives every option
// its process start value.
void CommandLine_Clear();
