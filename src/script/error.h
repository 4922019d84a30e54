// Error reporting: compile errors, run-time reports with the script call stack, and the error dialog.
//
// Fatal errors stop the game (pending room code -400 and a quit request) and silence every later
// report for the rest of the process. The dialog offers Abort, Ignore (for errors the game can go on
// from), Copy and Clear; with a window it is a box over it. Without one the dialog prints the report
// on standard error and answers from QV_ERROR_ANSWER: "abort" or "ignore", or a comma-separated list
// of button names (abort, ignore, copy, clear) taken in turn, the last one repeating. Abort is the
// default, so an unattended run never goes on past an error silently.
#pragma once

#include <string>
#include <vector>

class CCode;
struct VMBuffer;
struct tagIConsole;

// Text of the last compile or run-time failure (tracked block, may be null).
extern char* Code_ErrorText;
void Code_SetErrorText(const char* text);

extern bool g_ErrorRaised;     // set by CompileError; compile and run entries clear it first
extern bool g_ErrorsStopped;   // a fatal error was shown: reports are silent from then on
extern bool g_ErrorOccurred;   // error_occurred
extern char* g_LastError;      // error_last (tracked block)
extern bool g_EveryErrorFatal; // game option: every error is fatal
extern bool g_WatchEvaluation; // the remote debugger is evaluating a watch expression
// Counts the reports after which running code must not go on: a fatal one, and any report while a
// watch is evaluated. The engines compare it around each built-in call.
extern unsigned g_CodeStopReports;

constexpr int kErrorStopRoomCode = -400;

// The error dialog's buttons, by their control ids. Copy and Clear keep the dialog open.
enum ErrorDialogButton { eErrorAbort = 3, eErrorIgnore = 4, eErrorCopy = 1063, eErrorClear = 1064 };

// Records the first error of a compilation against the code's source text.
void CompileError(CCode* code, int position, const char* message);

void ShowError(const char* text, bool fatal);
// True when the user chose Abort.
bool ShowErrorDialog(const char* text, bool showIgnore);
// Runs the dialog until Abort (1) or Ignore (0).
int Code_Error_ShowDialog();
// The dialog's text: a rule of underscores, then the text with CR LF line ends (one extra line
// break after each is swallowed) and tabs as 7 spaces.
std::string BuildErrorDialogText(const char* text);

void ReportRuntimeError(const char* message, bool fatal);
// A shader that did not compile: the report's head names the stage and the shader, whatever code
// is running.
void ReportShaderError(const char* shaderName, bool fragment, const char* message, bool fatal);

// A fatal run-time error outside any running code: reported, then the process ends with a non-zero
// code. While a watch expression is evaluated it only raises the error flag and returns.
void Code_Error_Fatal(const char* message);
constexpr int kFatalErrorExitCode = 255;

// Start-up: fatal errors of the value and table code come through Code_Error_Fatal.
void Code_Error_Init();

// --- what the report reads from the rest of the engine ---------------------------------------------

// The event being run, as event_object, event_type, event_number and event_action give it.
struct ErrorEventContext {
    int eventType = 0;   // 100000 timeline moment
    int eventNumber = 0; // or the timeline's time step
    int actionIndex = 0;
    const char* eventName = "";
    const char* objectName = "";
    const char* timelineName = "";
    const char* shaderName = "";
    bool shaderCompilation = false; // a shader failed to compile (shaderName, fragmentShader)
    bool fragmentShader = false;
    // Creation code of a room (roomName set, instanceId 0) or of an instance placed in it.
    const char* roomName = nullptr;
    int instanceId = 0;
};

// One piece of running code: the innermost is the code at the program counter.
struct ErrorCodeFrame {
    const char* name = nullptr;
    const VMBuffer* debugInfo = nullptr;
    const char* source = nullptr;
    int pc = 0;
};

struct ErrorCallStack {
    bool running = false; // code is running in the virtual machine
    ErrorCodeFrame current;
    std::vector<ErrorCodeFrame> callers; // innermost first
};

enum ErrorVariableList { eErrVarsLocal, eErrVarsSelf, eErrVarsGlobal };

struct ErrorHooks {
    void (*prepareDisplay)() = nullptr; // leave full screen etc. before a dialog
    void (*clearInput)() = nullptr;     // forget held keys and buttons
    // A fatal error: the pending room code becomes roomCode and the window gets a quit request.
    void (*stopGame)(int roomCode) = nullptr;
    // The modal dialog: answers the button pressed, or -1 when it cannot be shown (the headless
    // answer then). Null: the headless form.
    int (*dialog)(const char* dialogText, bool showIgnore) = nullptr;
    // Copy: the dialog's text onto the clipboard.
    void (*copyText)(const char* text) = nullptr;
    // A connected remote debugger takes the report instead of the dialog.
    bool (*debuggerConnected)() = nullptr;
    void (*debuggerShowError)(const char* dialogText) = nullptr;
    void (*eventContext)(ErrorEventContext* out) = nullptr;
    void (*callStack)(ErrorCallStack* out) = nullptr;
    // Variable dumps after a report: the count decides whether the part is printed.
    int (*variableCount)(ErrorVariableList which) = nullptr;
    void (*dumpVariables)(ErrorVariableList which, tagIConsole* console) = nullptr;
};
extern ErrorHooks g_ErrorHooks;

// Pending room code a fatal error asked for when no stopGame hook is set (-1 none).
int Error_PendingRoomCode();

// Back to the start-up state (tests).
void Error_Reset();
