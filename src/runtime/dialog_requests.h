// Dialogs of the game: the modal back ends, and the asynchronous requests (one on screen at a time,
// oldest first), each answered with a map in the dialog event (other-event 63).
#pragma once

#include <string>

#include "data/async_requests.h"
#include "platform/dialogs.h"

constexpr int kDialogEvent = 63;

class DIALOG_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    explicit DIALOG_REQ_CONTEXT(const DialogRequest& request);
    ~DIALOG_REQ_CONTEXT() override;

    DialogRequest m_request;
    DialogAnswer m_answer;
    DialogProcess* m_process = nullptr;
    bool m_shown = false;
    bool m_entered = false; // counted among the open dialogs (full screen is left meanwhile)
};

// Queue a dialog and answer its request id.
int GetStringAsync(const char* caption, const char* prompt, const char* defaultText);
int ShowQuestionAsync(const char* caption, const char* question);
int ShowMessageAsync(const char* caption, const char* message);
int GetLoginAsync(const char* username, const char* password);

// Called around every modal dialog (the remote debugger answers its IDE meanwhile); null: nothing.
extern void (*g_ModalDialogEnter)();
extern void (*g_ModalDialogLeave)();

// Modal: OK gives true and the text.
bool InputQuery_Modal(const char* caption, const char* prompt, const char* defaultText, std::string* out);
bool ShowQuestion_Modal(const char* caption, const char* question);
void ShowMessage_Modal(const char* caption, const char* text);
// The picked path, "" after Cancel.
std::string FileDialog_Modal(bool save, const char* filter, const char* name, const char* directory,
                             const char* title, const char* caption);

// Game end: the dialogs still open close and the queue empties (their records stay with the list).
void Dialogs_CloseAll();
