// Player dialogs: modal messages and questions as SDL message boxes; text entry, login, file pickers
// and the asynchronous messages and questions through zenity when it is installed (started without a
// shell; without it an asynchronous message or question falls back to a message box, the others answer
// Cancel). Asynchronous dialogs are child processes polled each step, so the game never stops for
// them. The input field and the login's name and password fields start empty (a default there would
// be on the helper's command line for every local user to read): an empty answer keeps the default.
// The headless log hides those defaults too.
//
// Headless (QV_DIALOG_ANSWERS names a file): every dialog is logged on the main console and answered
// from the file, one line per dialog, taken in turn: "cancel" cancels (No for a question), any other
// line is the answer ("yes" for a question, the typed text, "name<TAB>password" for a login, the picked
// path; an empty text, name or password keeps the default, as in the dialog). A message takes a line
// too. When the lines run out, or with no display and no answer file, the dialog answers Cancel.
#pragma once

#include <string>
#include <vector>

enum class DialogKind { Input = 0, Question = 1, Message = 2, Login = 3, OpenFile = 4, SaveFile = 5 };

struct DialogRequest {
    DialogKind kind = DialogKind::Message;
    std::string caption;
    std::string text;  // message, question, prompt; login: user name default
    std::string value; // input: default text; login: password default; file: the name
    std::string filter, directory, extension; // file dialogs
};

struct DialogAnswer {
    bool ok = false;      // OK or Yes
    std::string text;     // input text, picked path
    std::string username; // login
    std::string password;
};

// Runs the dialog to its end.
DialogAnswer Dialog_Run(const DialogRequest& request);

// Starts a dialog without waiting; false when it had to be answered at once (headless, or no helper),
// and then *answer holds the answer.
struct DialogProcess;
DialogProcess* Dialog_Start(const DialogRequest& request, DialogAnswer* answer, bool* done);
// True once the dialog closed (the process is freed and *answer filled).
bool Dialog_Poll(DialogProcess* process, DialogAnswer* answer);
// Closes a dialog still open (game end).
void Dialog_Abandon(DialogProcess* process);

// Tests: forget the answers read so far (the file is read again at the next dialog).
void Dialog_ResetScript();

// What tests put in place of the display check (-1 asks SDL, 0 none, 1 one), the helper program and
// the message box (null: SDL's; it answers 1 for OK or Yes, 0 for No).
struct DialogBackend {
    int display = -1;
    std::string helper = "zenity";
    int (*messageBox)(const DialogRequest&) = nullptr;
};
void Dialog_SetBackend(const DialogBackend& backend);
// The helper's arguments for a dialog; a login asks in two steps, 0 the user name and 1 the password.
std::vector<std::string> Dialog_HelperArguments(const DialogRequest& request, int step);
