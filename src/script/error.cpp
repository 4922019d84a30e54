/*
 * Builds the text of compile and run-time errors, shows it and stops the game when an error is
 * fatal. ReportRuntimeError collects the event and the call stack through g_ErrorHooks, composes
 * the report and passes it to ShowError, which runs the dialog, records the text and raises the
 * stop flags. CompileError only stores its text for the caller to pick up. Run-time reports first
 * check g_ErrorsStopped, which silences them, and then g_WatchEvaluation, which turns them into a
 * quiet failure.
 */
#include "script/error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "platform/leak_report.h"
#include "script/code.h"
#include "script/line_info.h"
#include "script/value.h"

char* Code_ErrorText = nullptr;
bool g_ErrorRaised = false;
bool g_ErrorsStopped = false;
bool g_ErrorOccurred = false;
char* g_LastError = nullptr;
bool g_EveryErrorFatal = false;
bool g_WatchEvaluation = false;
// Only the change in this count matters to its readers, so Error_Reset leaves it as it is.
unsigned g_CodeStopReports = 0;
ErrorHooks g_ErrorHooks;

namespace {

// Set by a fatal ShowError even when a stopGame hook is there to take the code.
int g_pendingRoomCode = -1;
constexpr int kHeadMax = 32767;

// The old block is freed before the copy is made, so text must not point into it. A null text
// leaves the slot null.
void ReplaceTracked(char** slot, const char* text) {
    MemoryManager::Free(*slot);
    *slot = text ? QV_STRDUP(text) : nullptr;
}

void PrepareDisplay() {
    if (g_ErrorHooks.prepareDisplay) g_ErrorHooks.prepareDisplay();
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up args, so the writing pass needs its own copy. A format that fails
    // to measure gives an empty string.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? n : 0, '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, copy);
    va_end(copy);
    return out;
}

// The action number carried by a code name "qvl_Object...<digits>", or -1 when it is not one.
int ObjectActionFromName(const char* name) {
    if (!name || std::strncmp(name, "qvl_Object", 10) != 0) return -1;
    size_t n = std::strlen(name);
    size_t start = n;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    // A matching name without trailing digits gives 0, which callers still accept as an action
    // number: "qvl_Object_a_12" gives 12, "qvl_Object_a" gives 0.
    return start == n ? 0 : std::atoi(name + start);
}

// Name and line of a frame from its debug entries; falls back to the frame's own name.
struct FramePlace {
    std::string name;
    int line = -1;
    const DebugEntry* entry = nullptr;
    bool hasDebug = false;
};

// Without debug information the line stays -1 and the entry null, so callers test hasDebug before
// they print either.
FramePlace Locate(const ErrorCodeFrame& frame) {
    FramePlace place;
    place.name = frame.name ? frame.name : "";
    place.hasDebug = frame.debugInfo != nullptr;
    if (!place.hasDebug) return place;
    place.entry = VM_FindDebugEntry(frame.debugInfo, frame.pc);
    char* marker = nullptr;
    place.line = VM_SourceLine(place.entry, frame.source, &marker);
    // The marker name is handed over to this function and comes from malloc, so it is released
    // with std::free and not through MemoryManager.
    if (marker) {
        place.name = marker;
        std::free(marker);
    }
    return place;
}

// The console formats through a fixed buffer: long texts go in pieces.
void OutputLong(TErrStreamConsole& console, const std::string& text) {
    constexpr size_t kPiece = 8192;
    for (size_t at = 0; at < text.size(); at += kPiece) {
        // A text of 20000 characters goes out as 8192, 8192 and 3616.
        int n = static_cast<int>(std::min(kPiece, text.size() - at));
        console.Output("%.*s", n, text.data() + at);
    }
}

const std::string kHashRule(92, '#');
const std::string kDashRule(92, '-');

// Shared by the two dialog functions: ShowErrorDialog fills it, and Code_Error_ShowDialog then
// reads it and lets Clear change it.
struct DialogParams {
    std::string text;
    bool showIgnore = false;
    bool cleared = false; // Clear emptied the text: Copy then copies nothing
    std::string report;   // the text as reported, for the headless form
} g_dialog;
int g_scriptedAnswer = 0; // the next entry of QV_ERROR_ANSWER

int ButtonNamed(const std::string& name) {
    if (name == "ignore") return eErrorIgnore;
    if (name == "copy") return eErrorCopy;
    if (name == "clear") return eErrorClear;
    // An unknown or empty name counts as Abort, so a misspelt answer cannot let the game run on.
    return eErrorAbort;
}

// The headless dialog: the report on standard error, the answer from QV_ERROR_ANSWER.
int HeadlessDialog(const char* text) {
    std::fprintf(stderr, "Code Error: %s\n", text);
    std::fflush(stderr);
    const char* answers = std::getenv("QV_ERROR_ANSWER");
    if (!answers) return eErrorAbort;
    // Starting with one empty name keeps the index below valid when the variable is set but empty.
    std::vector<std::string> names(1);
    for (const char* p = answers; *p; ++p) {
        if (*p == ',')
            names.emplace_back();
        else if (*p != ' ')
            names.back() += *p;
    }
    // The counter runs on across dialogs until Error_Reset. With "copy,ignore" the first question
    // gets Copy, the second and all later ones Ignore.
    int at = std::min(g_scriptedAnswer++, static_cast<int>(names.size()) - 1);
    return ButtonNamed(names[at]);
}

} // namespace

void Code_SetErrorText(const char* text) { ReplaceTracked(&Code_ErrorText, text); }

int Error_PendingRoomCode() { return g_pendingRoomCode; }

// The hooks are dropped too, so they must be installed again before the next report can reach a
// window or the engine.
void Error_Reset() {
    ReplaceTracked(&Code_ErrorText, nullptr);
    ReplaceTracked(&g_LastError, nullptr);
    g_ErrorRaised = g_ErrorsStopped = g_ErrorOccurred = false;
    g_EveryErrorFatal = g_WatchEvaluation = false;
    g_pendingRoomCode = -1;
    g_scriptedAnswer = 0;
    g_ErrorHooks = ErrorHooks{};
}

void CompileError(CCode* code, int position, const char* message) {
    Console_EndHolds();
    PrepareDisplay();
    // The first error wins: later ones are ignored until the flag is cleared, though holds are
    // ended and the display is prepared for them as well.
    if (g_ErrorRaised) return;
    g_ErrorRaised = true;
    ReplaceTracked(&Code_ErrorText, nullptr);

    const char* source = code && code->m_source ? code->m_source : "";
    int length = static_cast<int>(std::strlen(source));
    // Clamping keeps the scan below inside the source; a position past the end is reported at the
    // end.
    if (position < 0) position = 0;
    if (position > length) position = length;
    int line = 1, column = 0, lineStart = 0;
    for (int i = 0; i < position; ++i) {
        if (source[i] == '\n') {
            ++line;
            column = 0;
            lineStart = i + 1;
        } else if (source[i] != '\r') {
            ++column;
        }
    }
    if (!message) message = "";
    std::string text;
    // Programs quote just the failing line, other kinds the whole source. Without a code object
    // the program form is used with an empty source.
    if (!code || code->m_kind == eCodeProgram) {
        const char* end = std::strchr(source + lineStart, '\n');
        std::string lineText(source + lineStart, end ? end : source + length);
        text = Format("Error in code at line %d:\n   %s\n\nat position %d: %s", line, lineText.c_str(),
                      column + 1, message);
    } else {
        text = Format("Error in expression: %s\n position %d: %s", source, column + 1, message);
    }
    Code_SetErrorText(text.c_str());
}

std::string BuildErrorDialogText(const char* text) {
    if (!text) text = "";
    std::string out = "\r\n" + std::string(43, '_') + "\r\n";
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            out += "\r\n";
            // Skips the second character of CR LF, but also of two plain line feeds: "a\n\n\nb"
            // comes out with two line ends, not three.
            if (p[1] == '\r' || p[1] == '\n') ++p;
        } else if (*p == '\t') {
            out += "       ";
        } else {
            out += *p;
        }
    }
    // Line ends at most double in size, so only tabs can reach this limit: 100 tabs would need 747
    // characters and are cut at 456.
    size_t limit = 2 * std::strlen(text) + 256;
    if (out.size() > limit) out.resize(limit);
    return out;
}

int Code_Error_ShowDialog() {
    g_dialog.cleared = false;
    for (;;) {
        int button = g_ErrorHooks.dialog ? g_ErrorHooks.dialog(g_dialog.text.c_str(), g_dialog.showIgnore) : -1;
        // A missing dialog hook, or one that cannot show its box, ends up here on each turn of the
        // loop.
        if (button < 0) button = HeadlessDialog(g_dialog.cleared ? " " : g_dialog.report.c_str());
        switch (button) {
        case eErrorCopy:
            // The text as it stands, its terminating zero included by the clipboard itself.
            if (!g_dialog.cleared && g_ErrorHooks.copyText) g_ErrorHooks.copyText(g_dialog.text.c_str());
            break;
        case eErrorClear:
            g_dialog.text = " ";
            g_dialog.cleared = true;
            break;
        case eErrorIgnore:
            // Ignore is offered only when the game can go on.
            return g_dialog.showIgnore ? 0 : 1;
        // Any button code not handled above counts as Abort.
        default:
            return 1;
        }
    }
}

bool ShowErrorDialog(const char* text, bool showIgnore) {
    PrepareDisplay();
    g_dialog.text = BuildErrorDialogText(text);
    g_dialog.report = text ? text : "";
    g_dialog.showIgnore = showIgnore;
    if (g_ErrorHooks.debuggerConnected && g_ErrorHooks.debuggerConnected()) {
        // The debugger holds the game in its paused loop until it resumes it.
        if (g_ErrorHooks.debuggerShowError) g_ErrorHooks.debuggerShowError(g_dialog.text.c_str());
        // Not an Abort: the caller's own fatal flag alone then decides whether the game stops.
        return false;
    }
    return Code_Error_ShowDialog() == 1;
}

namespace {
// A report while a watch is evaluated: no dialog, log or stop; the watch fails.
void FailWatch() {
    g_ErrorRaised = true;
    ++g_CodeStopReports;
}
} // namespace

void ShowError(const char* text, bool fatal) {
    if (g_ErrorsStopped) return;
    if (g_WatchEvaluation) return FailWatch();
    // Must come before the dialog, which offers Ignore only for errors that are not fatal.
    if (g_EveryErrorFatal) fatal = true;
    PrepareDisplay();
    if (g_CommandLine.errorDisplay) {
        bool abort = ShowErrorDialog(text, !fatal);
        // Abort turns an ordinary error into a fatal one, so it takes the same stop path below.
        if (abort) fatal = true;
    }
    // From here on the steps run with or without a dialog, so an error that was not displayed is
    // still recorded and logged.
    if (g_ErrorHooks.clearInput) g_ErrorHooks.clearInput();
    ReplaceTracked(&g_LastError, text);
    g_SecondConsole->Output("ERROR!!! :: %s\n", text ? text : "");
    g_ErrorOccurred = true;
    if (fatal) {
        ++g_CodeStopReports;
        // Set only after this report has been written, since it silences every later one.
        g_ErrorsStopped = true;
        g_pendingRoomCode = kErrorStopRoomCode;
        if (g_ErrorHooks.stopGame) g_ErrorHooks.stopGame(kErrorStopRoomCode);
    }
}

namespace {
// Set while a shader's failure is reported: it stands in for the running event.
const ErrorEventContext* g_shaderContext = nullptr;
} // namespace

void ReportShaderError(const char* shaderName, bool fragment, const char* message, bool fatal) {
    ErrorEventContext shader;
    shader.eventType = -1;
    shader.shaderCompilation = true;
    shader.shaderName = shaderName ? shaderName : "";
    shader.fragmentShader = fragment;
    // Points to a local, so it must be cleared again before this function returns.
    g_shaderContext = &shader;
    ReportRuntimeError(message, fatal);
    g_shaderContext = nullptr;
}

void ReportRuntimeError(const char* message, bool fatal) {
    // ShowError makes the same two checks; making them here first avoids calling the hooks and
    // building a report that nobody will see.
    if (g_ErrorsStopped) return;
    if (g_WatchEvaluation) return FailWatch();
    if (!message) message = "";
    const char* prefix = fatal ? "FATAL " : "";

    ErrorEventContext event;
    if (g_shaderContext)
        event = *g_shaderContext;
    else if (g_ErrorHooks.eventContext)
        g_ErrorHooks.eventContext(&event);
    // The event counts actions from 0, the report from 1. Numbers found in code names on the stack
    // replace this one.
    int action = event.actionIndex + 1;

    ErrorCallStack stack;
    if (g_ErrorHooks.callStack) g_ErrorHooks.callStack(&stack);
    FramePlace here;
    if (stack.running) {
        here = Locate(stack.current);
        if (here.hasDebug) {
            int fromName = ObjectActionFromName(here.name.c_str());
            if (fromName >= 0) action = fromName;
        }
    }

    // The call stack is composed before the head because walking it can still change the action
    // number that the head prints.
    TErrStreamConsole callStack;
    if (stack.running && !stack.callers.empty()) {
        callStack.Output("%s\n", kDashRule.c_str());
        callStack.Output("stack frame is\n%s (line %d)\n", here.name.c_str(), here.line);
        for (const ErrorCodeFrame& frame : stack.callers) {
            // A caller without a name ends the listing, even if more frames follow.
            if (!frame.name) break;
            FramePlace place = Locate(frame);
            if (place.hasDebug) {
                callStack.Output("called from - %s (line %d) - %s\n", place.name.c_str(), place.line,
                                 VM_SourceLineText(place.entry, frame.source));
                int fromName = ObjectActionFromName(place.name.c_str());
                // Callers run from innermost to outermost, so the outermost matching name decides:
                // a script called from "qvl_Object_a_2" is reported as action 2.
                if (fromName >= 0) action = fromName;
            } else {
                callStack.Output("%s\n", frame.name);
            }
        }
    }

    std::string head;
    // The order matters: a shader failure outranks whatever event is running, and a room with an
    // instance id must be tested before the room alone.
    if (event.shaderCompilation) {
        const char* what = event.fragmentShader ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                                : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ";
        head = Format("%s%s\n\n\n%s\n", what, event.shaderName, message);
    } else if (event.roomName && event.instanceId != 0) {
        head = Format("%sERROR in\nthe creation code\nof instance %d\nin room %s:\n\n\n%s", prefix, event.instanceId,
                      event.roomName, message);
    } else if (event.roomName) {
        head = Format("%sERROR in\nthe creation code\nof room %s:\n\n\n%s", prefix, event.roomName, message);
    } else if (event.eventType == 100000) {
        head = Format("%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", prefix,
                      action, event.eventNumber, event.timelineName, message);
    } else {
        head = Format("%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", prefix, action,
                      event.eventName, event.objectName, message);
    }
    // Cuts an overlong message at its end, so that the code position and the call stack added
    // below still appear in the report.
    if (head.size() > kHeadMax) head.resize(kHeadMax);

    TErrStreamConsole report;
    report.Output("%s\n", kHashRule.c_str());
    OutputLong(report, head);
    report.Output("\n");
    if (stack.running) {
        if (here.hasDebug) {
            report.Output(" at %s (line %d) - %s\n", here.name.c_str(), here.line,
                          VM_SourceLineText(here.entry, stack.current.source));
        } else {
            report.Output("at %s\n", stack.current.name ? stack.current.name : "");
        }
    }
    report.Output("%s\n", kHashRule.c_str());
    OutputLong(report, callStack.Text());

    // This may set g_ErrorsStopped, but the flag is not tested again here, so the variables are
    // still dumped for the fatal error itself.
    ShowError(report.Text(), fatal);
    if (!g_CommandLine.errorDisplay) return;
    static const struct {
        ErrorVariableList which;
        const char* title;
    } parts[] = {{eErrVarsLocal, "Local Variables : \n"},
                 {eErrVarsSelf, "Self Variables : \n"},
                 {eErrVarsGlobal, "Global Variables : \n"}};
    for (auto& part : parts) {
        // Without a count hook, or with nothing to list, the part is left out along with its
        // title.
        if (!g_ErrorHooks.variableCount || g_ErrorHooks.variableCount(part.which) <= 0) continue;
        g_SecondConsole->Output("%s\n", kDashRule.c_str());
        g_SecondConsole->Output("%s", part.title);
        if (g_ErrorHooks.dumpVariables) g_ErrorHooks.dumpVariables(part.which, g_SecondConsole);
    }
}

void Code_Error_Fatal(const char* message) {
    // Callers must be ready for this function to return, which happens only while a watch is
    // evaluated.
    if (g_WatchEvaluation) return FailWatch();
    ReportRuntimeError(message, true);
    Platform_LeakCheckBeforeFatalExit();
    // Reached even when g_ErrorsStopped kept the report silent. std::exit does not unwind the
    // stack, so the callers' local objects are not destroyed.
    std::exit(kFatalErrorExitCode);
}

void Code_Error_Init() { Script_SetFatalHook(Code_Error_Fatal); }
