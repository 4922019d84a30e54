/*
 * Shows the game's dialogs either modally, returning the answer to the caller, or as requests that
 * wait in g_queue. Queue counts a request as open and ShowOldest starts the front one; Poll
 * notices its answer, and Complete turns that into a map, takes the record off the queue and
 * starts the next. Both ways share the count in g_openDialogs, which decides when full screen is
 * left and taken again.
 */
#include "runtime/dialog_requests.h"

#include <cstdlib>
#include <deque>

#include "data/ds_map.h"
#include "foundation/console.h"
#include "render/d3d_device.h"
#include "runtime/window_scaling.h"

namespace {

// Oldest first; the front is the one on screen.
std::deque<DIALOG_REQ_CONTEXT*> g_queue;

// A dialog would be hidden under a full-screen game: full screen is left while any dialog is open and
// taken again (at the next frame) once the last one closed.
int g_openDialogs = 0;
bool g_leftFullscreen = false;

void EnterDialog() {
    // Read for the first dialog alone and before the window is prepared: later the game has
    // already left full screen, and the state to return to would be lost.
    if (g_openDialogs++ == 0) g_leftFullscreen = Window_GetFullscreen();
    GR_Display_PrepareForDialog();
}

void LeaveDialog() {
    // With two dialogs open, the first to close brings the count to 1 and returns; the second
    // brings it to 0 and full screen comes back. A count of 0 is left as it is.
    if (g_openDialogs == 0 || --g_openDialogs > 0 || !g_leftFullscreen) return;
    g_leftFullscreen = false;
    Window_SetFullscreen(true);
}

void LogQuestionEnd(bool yes) { g_MainConsole->Output(yes ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n"); }

void ShowOldest();

void Poll(HTTP_REQ_CONTEXT* request) {
    auto* d = static_cast<DIALOG_REQ_CONTEXT*>(request);
    if (!d->m_process) return;
    if (Dialog_Poll(d->m_process, &d->m_answer)) {
        // Cleared so that later polls stop at the check above and the destructor has no ended
        // dialog to abandon.
        d->m_process = nullptr;
        d->m_state = eRequest_Done;
    }
}

int Complete(HTTP_REQ_CONTEXT* request, void*, int* asyncLoad) {
    auto* d = static_cast<DIALOG_REQ_CONTEXT*>(request);
    const DialogAnswer& a = d->m_answer;
    double id = d->m_id;
    switch (d->m_request.kind) {
    case DialogKind::Message: *asyncLoad = CreateDsMap({{"id", id, nullptr}, {"status", 1, nullptr}}); break;
    case DialogKind::Question:
        LogQuestionEnd(a.ok);
        *asyncLoad = CreateDsMap({{"id", id, nullptr},
                                  {"result", 0, a.ok ? "1" : ""},
                                  {"value", a.ok ? 1.0 : 0.0, nullptr},
                                  {"status", a.ok ? 1.0 : 0.0, nullptr}});
        break;
    case DialogKind::Login: {
        // The status is the user name's byte length plus one; 0 after Cancel or for an empty name.
        double status = a.ok && !a.username.empty() ? static_cast<double>(a.username.size() + 1) : 0.0;
        *asyncLoad = CreateDsMap({{"id", id, nullptr},
                                  {"username", 0, a.username.c_str()},
                                  {"password", 0, a.password.c_str()},
                                  {"status", status, nullptr}});
        break;
    }
    default: {
        // Cancel gives an empty text and the value 0. A text of "12.5 cm" gives the value 12.5,
        // one that does not start with a number gives 0.
        const char* text = a.ok ? a.text.c_str() : "";
        *asyncLoad = CreateDsMap({{"id", id, nullptr},
                                  {"result", 0, text},
                                  {"value", std::atof(text), nullptr},
                                  {"status", a.ok ? 1.0 : 0.0, nullptr}});
        break;
    }
    }
    // The record has to go before ShowOldest runs, which would otherwise find it in front, already
    // shown, and not start the next one.
    std::erase(g_queue, d);
    if (d->m_entered) {
        // Keeps the destructor from counting this dialog off a second time.
        d->m_entered = false;
        LeaveDialog();
    }
    ShowOldest();
    return kDialogEvent;
}

void ShowOldest() {
    if (g_queue.empty() || g_queue.front()->m_shown) return;
    DIALOG_REQ_CONTEXT* d = g_queue.front();
    d->m_shown = true;
    bool done = false;
    // Dialog_Start may have the answer at once; the request is then done without a poll.
    d->m_process = Dialog_Start(d->m_request, &d->m_answer, &done);
    if (done) d->m_state = eRequest_Done;
}

int Queue(const DialogRequest& request) {
    // Counted when queued, not when shown, so full screen is not taken again between one waiting
    // dialog and the next.
    EnterDialog();
    auto* d = new DIALOG_REQ_CONTEXT(request);
    d->m_entered = true;
    g_queue.push_back(d);
    ShowOldest();
    return d->m_id;
}

// Null pointers become empty strings, since a std::string cannot be assigned from null.
DialogRequest Make(DialogKind kind, const char* caption, const char* text, const char* value) {
    DialogRequest r;
    r.kind = kind;
    r.caption = caption ? caption : "";
    r.text = text ? text : "";
    r.value = value ? value : "";
    return r;
}

} // namespace

DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(const DialogRequest& request)
    : HTTP_REQ_CONTEXT("dialog", Complete, nullptr, nullptr), m_request(request) {
    m_flags = 1;
    m_poll = Poll;
}

DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT() {
    // A record deleted early gives up its dialog, leaves the queue so that no dead pointer stays
    // there, and returns its count.
    Dialog_Abandon(m_process);
    std::erase(g_queue, this);
    if (m_entered) LeaveDialog();
}

int GetStringAsync(const char* caption, const char* prompt, const char* defaultText) {
    return Queue(Make(DialogKind::Input, caption, prompt, defaultText));
}
int ShowQuestionAsync(const char* caption, const char* question) {
    return Queue(Make(DialogKind::Question, caption, question, nullptr));
}
int ShowMessageAsync(const char* caption, const char* message) {
    return Queue(Make(DialogKind::Message, caption, message, nullptr));
}
// The user name travels in the request's text and the password in its value.
int GetLoginAsync(const char* username, const char* password) {
    return Queue(Make(DialogKind::Login, "Login", username, password));
}

void (*g_ModalDialogEnter)() = nullptr;
void (*g_ModalDialogLeave)() = nullptr;

namespace {
DialogAnswer RunModal(const DialogRequest& request) {
    EnterDialog();
    if (g_ModalDialogEnter) g_ModalDialogEnter();
    DialogAnswer a = Dialog_Run(request);
    if (g_ModalDialogLeave) g_ModalDialogLeave();
    LeaveDialog();
    return a;
}
} // namespace

bool InputQuery_Modal(const char* caption, const char* prompt, const char* defaultText, std::string* out) {
    DialogAnswer a = RunModal(Make(DialogKind::Input, caption, prompt, defaultText));
    // After Cancel, out keeps what it held.
    if (a.ok) *out = a.text;
    return a.ok;
}

bool ShowQuestion_Modal(const char* caption, const char* question) {
    bool yes = RunModal(Make(DialogKind::Question, caption, question, nullptr)).ok;
    LogQuestionEnd(yes);
    return yes;
}

void ShowMessage_Modal(const char* caption, const char* text) {
    RunModal(Make(DialogKind::Message, caption, text, nullptr));
}

std::string FileDialog_Modal(bool save, const char* filter, const char* name, const char* directory,
                             const char* title, const char* caption) {
    DialogRequest r = Make(save ? DialogKind::SaveFile : DialogKind::OpenFile, title && *title ? title : caption,
                           "", name);
    r.filter = filter ? filter : "";
    r.directory = directory ? directory : "";
    if (save) {
        // The default extension: after the first '.' past the first '|', up to the next '|'.
        size_t bar = r.filter.find('|');
        size_t dot = bar == std::string::npos ? bar : r.filter.find('.', bar);
        // The filter "Saves|*.sav|All|*.*" gives "sav". With no further '|' the length reaches
        // past the end and substr takes the rest.
        if (dot != std::string::npos) r.extension = r.filter.substr(dot + 1, r.filter.find('|', dot) - dot - 1);
    }
    DialogAnswer a = RunModal(r);
    if (!a.ok) return "";
    std::string path = a.text;
    // The dot is looked for after the last '/': "/my.d/slot" becomes "/my.d/slot.sav", while
    // "/my.d/slot.bak" stays as picked. An extension with a '*', as "*.*" gives, is not added.
    if (save && !r.extension.empty() && r.extension.find('*') == std::string::npos &&
        path.find('.', path.rfind('/') == std::string::npos ? 0 : path.rfind('/')) == std::string::npos)
        path += "." + r.extension;
    return path;
}

void Dialogs_CloseAll() {
    for (DIALOG_REQ_CONTEXT* d : g_queue) {
        // The records outlive the queue, so process and count mark are cleared here: their
        // destructors must not abandon or count off the same dialog again.
        Dialog_Abandon(d->m_process);
        d->m_process = nullptr;
        d->m_entered = false;
    }
    g_queue.clear();
    g_openDialogs = 0;
    g_leftFullscreen = false;
}
