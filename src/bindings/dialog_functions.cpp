/*
 * Implements the script built-ins for dialogs, splash settings and the high-score table. The
 * blocking dialogs turn arguments into text, pass prompts through Shown, title the box with
 * Caption, wait for the answer and then clear the input state. The asynchronous ones return at
 * once with the value their request function gives. Splash and table settings are kept in two
 * file-local records, g_splash and g_look, while scores and names live in the HighScore functions.
 * Built-ins without an implementation go through Missing, which prints a line and gives a fixed
 * answer.
 */
#include "bindings/dialog_functions.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/colour.h"
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "graphics/text_layout.h"
#include "platform/window.h"
#include "runtime/dialog_requests.h"
#include "runtime/game_file.h"
#include "runtime/high_score.h"
#include "runtime/input.h"
#include "runtime/run_state.h"
#include "script/error.h"

namespace {

// Kept for the game to set; nothing on this platform shows a splash screen or the table's own window.
struct SplashSettings {
    std::string caption;
    // The setters change these flags one by one, but F_ShowImage, F_ShowVideo and F_ShowText write
    // fullscreen and main as a pair of opposites.
    bool fullscreen = false, border = false, adapt = false, top = false, main = false, cursor = false,
         interrupt = false, stopKey = false, stopMouse = false;
    int width = 0, height = 0, colour = 0;
    double scale = 1;
} g_splash;

// Holds what scripts ask of the table's own window. F_DrawHighscore takes nothing from here; of
// these values only nobody has an effect elsewhere, because F_HighscoreSetStrings also hands it to
// HighScore_SetEmptyName.
struct HighScoreLook {
    int background = -1;
    bool border = true;
    int colourBack = 0, colourNew = 0, colourOther = 0;
    std::string font;
    int fontSize = 0;
    std::string caption = "Top Ten Players", nobody = "<nobody>", escape = "press <Escape> to close";
} g_look;

// Rounds before testing, so 0.2 is off, 0.7 is on and negative values are off.
bool RoundedFlag(int argc, VMValue* args, int i) { return ArgRound(argc, args, i) > 0; }
// Compares the unrounded value, so exactly 0.5 counts as on.
bool Half(int argc, VMValue* args, int i) { return ArgReal(argc, args, i) >= 0.5; }

// Never yields null: a null text becomes an empty string. The returned string is a copy made while
// holder is still alive, which matters because the pointer may lead into holder.
std::string DialogText(int argc, VMValue* args, int i) {
    std::string holder;
    const char* t = ArgText(argc, args, i, &holder);
    return t ? t : "";
}

// The shared body of the unimplemented members. Text goes out through "%s", so a percent sign in
// it would not be read as a format.
void Missing(VMValue& result, const char* text, double answer, bool clearInput) {
    g_MainConsole->Output("%s\n", text);
    ReturnReal(result, answer);
    if (clearInput) IO_Clear();
}

// Dialogs take the window's current caption; before the window has one, the game's name.
const char* Caption() {
    const char* caption = Window_GetCaption();
    // An empty caption counts as none, just like a null one.
    if (caption && *caption) return caption;
    return g_GameHeader.displayName ? g_GameHeader.displayName : "";
}

// '#' becomes a line break, "\#" a '#'.
std::string Shown(std::string text) {
    // ConvertHashToNewline edits a C string in place, so the text is first copied to a writable
    // buffer.
    std::vector<char> block(text.begin(), text.end());
    // The vector has no terminator of its own, and both the conversion and the read back below
    // rely on one.
    block.push_back('\0');
    ConvertHashToNewline(block.data());
    // Reads up to the first zero byte rather than the buffer's length, since the text shrinks when
    // "\#" turns into a single character.
    std::string shown = block.data();
    for (char& c : shown)
        if (c == '\r') c = '\n';
    return shown;
}

// The index is tested before the value is read, so a call with too few arguments answers false
// instead of reading past args.
bool IsString(int argc, VMValue* args, int i) { return i < argc && VMValue_Kind(args[i]) == VALUE_STRING; }
bool IsNumberValue(const VMValue& v) {
    int kind = VMValue_Kind(v);
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

// A message's text: a string as it is, a real as "%d" when whole else "%.2f", anything else as its text.
std::string MessageText(int argc, VMValue* args, bool* none) {
    *none = false;
    // Only a null string sets none; an empty string is still a message. F_ShowMessage then skips
    // its dialog, while F_ShowMessageAsync goes on with empty text.
    if (IsString(argc, args, 0)) {
        *none = !args[0].str;
        return args[0].str ? args[0].str : "";
    }
    if (argc > 0 && IsNumberValue(args[0])) {
        // Shows 3.0 as "3" and 2.5 as "2.50". A whole value outside the int range, such as 1e10,
        // cannot equal its rounded int and so shows as "10000000000.00".
        double v = ValueAsReal(args[0]);
        // snprintf cuts a very large real to 63 characters instead of writing past the end.
        char text[64];
        if (v == static_cast<double>(RoundToInt(v)))
            std::snprintf(text, sizeof text, "%d", RoundToInt(v));
        else
            std::snprintf(text, sizeof text, "%.2f", v);
        return text;
    }
    return DialogText(argc, args, 0);
}

// An input's default: a string as it is, a real through the format.
std::string DefaultText(int argc, VMValue* args, int i, bool twoDecimals) {
    // Strings and arguments that are missing or not numbers go to DialogText; only numbers reach
    // the formats below.
    if (IsString(argc, args, i) || !(i < argc && IsNumberValue(args[i]))) return DialogText(argc, args, i);
    // With twoDecimals, 7 becomes "7.00"; without it, 7 becomes "7" and 2.6 becomes "3".
    char text[64];
    if (twoDecimals)
        std::snprintf(text, sizeof text, "%.2f", ArgReal(argc, args, i));
    else
        std::snprintf(text, sizeof text, "%d", ArgRound(argc, args, i));
    return text;
}

// One body for the four file pickers: save chooses the kind of dialog, and ext adds two more text
// arguments that the plain forms pass as null.
void FileDialog(VMValue& result, int argc, VMValue* args, bool save, bool ext) {
    // Every required argument must be a string that is not null, which lets the code below use
    // args[i].str directly. A failed check answers with empty text, opens no dialog and leaves the
    // input alone.
    int need = ext ? 4 : 2;
    for (int i = 0; i < need; ++i)
        if (!IsString(argc, args, i) || !args[i].str) return ReturnText(result, "");
    // Works on a copy, so cutting the name leaves the script's own string unchanged.
    std::string name = args[1].str;
    // The dialog's name field holds 259 bytes and its terminator.
    if (name.size() > 259) name.resize(259);
    std::string path = FileDialog_Modal(save, args[0].str, name.c_str(), ext ? args[2].str : nullptr,
                                        ext ? args[3].str : nullptr, Caption());
    IO_Clear();
    // An empty path means nothing was picked and is not recorded. Otherwise the path joins the
    // list for saving or for opening, according to the dialog shown.
    if (!path.empty()) PickedFiles_Add(save ? &PickedSaveFiles : &PickedOpenFiles, path.c_str());
    ReturnText(result, path);
}

} // namespace

QV_BUILTIN(F_ShowMessage) {
    bool none;
    // A null string shows no dialog, yet the input is still cleared and the answer is still 1.
    std::string text = MessageText(argc, args, &none);
    if (!none) ShowMessage_Modal(Caption(), Shown(text).c_str());
    IO_Clear();
    ReturnReal(result, 1);
}
QV_BUILTIN(F_ShowMessageAsync) {
    bool none;
    std::string text = Shown(MessageText(argc, args, &none));
    // The answer is the value ShowMessageAsync gives for this request; the user's reply is not
    // waited for.
    ReturnReal(result, ShowMessageAsync(Caption(), text.c_str()));
    IO_Clear();
}
QV_BUILTIN(F_ShowQuestion) {
    // The string made by Shown lives until the end of this statement, so its c_str() stays valid
    // while the dialog is open. Storing that pointer in a variable first would leave it dangling.
    bool yes = ShowQuestion_Modal(Caption(), Shown(DialogText(argc, args, 0)).c_str());
    IO_Clear();
    ReturnReal(result, yes ? 1 : 0);
}
QV_BUILTIN(F_ShowQuestionAsync) {
    ReturnReal(result, ShowQuestionAsync(Caption(), Shown(DialogText(argc, args, 0)).c_str()));
    IO_Clear();
}
QV_BUILTIN(F_GetString) {
    std::string typed;
    // A null default string skips the dialog, so typed stays empty and the input is not cleared.
    if (!(IsString(argc, args, 1) && !args[1].str)) {
        InputQuery_Modal(Caption(), Shown(DialogText(argc, args, 0)).c_str(),
                         DefaultText(argc, args, 1, true).c_str(), &typed);
        IO_Clear();
    }
    ReturnText(result, typed);
}
QV_BUILTIN(F_GetInteger) {
    // Made before the dialog opens because it is used twice, as the text offered in the box and as
    // the answer on Cancel.
    std::string fallback = DefaultText(argc, args, 1, false);
    std::string typed;
    // A typed answer goes through atof without rounding: "2.5" gives 2.5, "12abc" gives 12 and
    // "abc" gives 0. On Cancel the default is rounded as well.
    bool ok = InputQuery_Modal(Caption(), Shown(DialogText(argc, args, 0)).c_str(), fallback.c_str(), &typed);
    // Cancel gives the default: a real rounded, a string read as a number.
    ReturnReal(result, ok ? std::atof(typed.c_str()) : RoundToInt(std::atof(fallback.c_str())));
    IO_Clear();
}
QV_BUILTIN(F_GetStringAsync) {
    // A real default is offered as a whole number here, where F_GetString shows two decimals.
    // Input is not cleared, unlike in the asynchronous message and question.
    ReturnReal(result, GetStringAsync(Caption(), Shown(DialogText(argc, args, 0)).c_str(),
                                      DefaultText(argc, args, 1, false).c_str()));
}
QV_BUILTIN(F_GetLoginAsync) {
    // Set first, so a call refused by the check below answers 0.
    ReturnReal(result, 0);
    if (argc != 2 || !IsString(argc, args, 0) || !IsString(argc, args, 1)) return;
    ReturnReal(result, GetLoginAsync(args[0].str, args[1].str));
}
QV_BUILTIN(F_GetOpenFilename) { FileDialog(result, argc, args, false, false); }
QV_BUILTIN(F_GetSaveFilename) { FileDialog(result, argc, args, true, false); }
QV_BUILTIN(F_GetOpenFilenameExt) { FileDialog(result, argc, args, false, true); }
QV_BUILTIN(F_GetSaveFilenameExt) { FileDialog(result, argc, args, true, true); }

QV_BUILTIN(F_SplashSetCaption) { g_splash.caption = DialogText(argc, args, 0); }

// Makes one setter per flag, all with the rounding rule of RoundedFlag. The macro is undefined
// after the list so that its name does not reach later code.
#define QV_SPLASH_FLAG(name, field)                                                                          \
    QV_BUILTIN(name) { g_splash.field = RoundedFlag(argc, args, 0); }
QV_SPLASH_FLAG(F_SplashSetFullscreen, fullscreen)
QV_SPLASH_FLAG(F_SplashSetBorder, border)
QV_SPLASH_FLAG(F_SplashSetAdapt, adapt)
QV_SPLASH_FLAG(F_SplashSetTop, top)
QV_SPLASH_FLAG(F_SplashSetMain, main)
QV_SPLASH_FLAG(F_SplashSetCursor, cursor)
QV_SPLASH_FLAG(F_SplashSetInterrupt, interrupt)
QV_SPLASH_FLAG(F_SplashSetStopKey, stopKey)
QV_SPLASH_FLAG(F_SplashSetStopMouse, stopMouse)
#undef QV_SPLASH_FLAG
QV_BUILTIN(F_SplashSetSize) {
    g_splash.width = ArgRound(argc, args, 0);
    g_splash.height = ArgRound(argc, args, 1);
}
QV_BUILTIN(F_SplashSetColor) { g_splash.colour = ArgRound(argc, args, 0); }
// Kept as a real, so a fractional scale survives; the size and colour setters round.
QV_BUILTIN(F_SplashSetScale) { g_splash.scale = ArgReal(argc, args, 0); }
// The splash back ends have nothing to show here and report success.
QV_BUILTIN(F_SplashShow) { IO_Clear(); }
QV_BUILTIN(F_ShowImage) {
    // Argument 0 is not read. Fullscreen and main are set as opposites, replacing whatever their
    // own setters stored.
    g_splash.fullscreen = RoundedFlag(argc, args, 1);
    g_splash.main = !g_splash.fullscreen;
    IO_Clear();
}
QV_BUILTIN(F_ShowVideo) {
    g_splash.fullscreen = RoundedFlag(argc, args, 1);
    g_splash.main = !g_splash.fullscreen;
    IO_Clear();
}
QV_BUILTIN(F_ShowText) {
    g_splash.fullscreen = RoundedFlag(argc, args, 1);
    g_splash.main = !g_splash.fullscreen;
    g_splash.colour = ArgRound(argc, args, 2);
    IO_Clear();
}

QV_BUILTIN(F_ShowError) {
    // The second argument decides the flag passed on, and 0.5 already counts as true.
    ReportRuntimeError(DialogText(argc, args, 0).c_str(), ArgReal(argc, args, 1) >= 0.5);
}

QV_BUILTIN(F_HighscoreShow) { IO_Clear(); }
QV_BUILTIN(F_HighscoreShowExt) {
    // Reading starts at argument 1. colourBack has no argument in this form and keeps its value.
    g_look.background = ArgRound(argc, args, 1);
    g_look.border = Half(argc, args, 2);
    g_look.colourNew = ArgRound(argc, args, 3);
    g_look.colourOther = ArgRound(argc, args, 4);
    g_look.font = DialogText(argc, args, 5);
    g_look.fontSize = ArgRound(argc, args, 6);
    IO_Clear();
}
QV_BUILTIN(F_HighscoreSetBackground) { g_look.background = ArgRound(argc, args, 0); }
QV_BUILTIN(F_HighscoreSetBorder) { g_look.border = Half(argc, args, 0); }
QV_BUILTIN(F_HighscoreSetFont) {
    g_look.font = DialogText(argc, args, 0);
    g_look.fontSize = ArgRound(argc, args, 1);
    g_MainConsole->Output("Function F_HighscoreSetFont has no implementation.\n\n");
}
QV_BUILTIN(F_HighscoreSetStrings) {
    g_look.caption = DialogText(argc, args, 0);
    // DialogText turns a null string into "", so whether the name was null has to be read from the
    // argument itself below.
    g_look.nobody = DialogText(argc, args, 1);
    // A null text leaves cleared rows without a name.
    bool nameless = argc > 1 && VMValue_Kind(args[1]) == VALUE_STRING && !args[1].str;
    // The text passed belongs to g_look, not to a temporary, so the pointer outlives this call.
    // The assignment to nobody must therefore come first.
    HighScore_SetEmptyName(nameless ? nullptr : g_look.nobody.c_str());
    g_look.escape = DialogText(argc, args, 2);
}
QV_BUILTIN(F_HighscoreSetColors) {
    g_look.colourBack = ArgRound(argc, args, 0);
    g_look.colourNew = ArgRound(argc, args, 1);
    g_look.colourOther = ArgRound(argc, args, 2);
}
QV_BUILTIN(F_HighscoreClear) { HighScore_Clear(); }
QV_BUILTIN(F_HighscoreAdd) {
    std::string holder;
    // holder is declared outside the call so that text built in it lasts until HighScore_Add
    // returns.
    HighScore_Add(ArgText(argc, args, 0, &holder), ArgRound(argc, args, 1));
}
QV_BUILTIN(F_HighscoreAddCurrent) {
    HighScore_Add("DEFAULT", g_Run.score);
    IO_Clear();
}
QV_BUILTIN(F_HighscoreValue) { ReturnReal(result, HighScore_GetValue(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_HighscoreName) { ReturnText(result, HighScore_GetName(ArgRound(argc, args, 0))); }

QV_BUILTIN(F_DrawHighscore) {
    // Whole numbers as the table's layout takes them, placed in doubles: any of them may be INT32_MIN.
    double x = ArgRound(argc, args, 0);
    double y = ArgRound(argc, args, 1);
    // Width and row height come from the unrounded arguments, a row being a tenth of the box.
    // Corners 10,20 and 210,320 give w = 200 and h = 30, which puts row 1 at y 20 and row 3 at y
    // 80.
    double w = RoundToInt(ArgReal(argc, args, 2) - ArgReal(argc, args, 0));
    double h = RoundToInt((ArgReal(argc, args, 3) - ArgReal(argc, args, 1)) / 10.0);
    // Rows count from 1 in the HighScore functions, hence row - 1 in the position.
    for (int row = 1; row <= kHighScoreRows; ++row) {
        float rowY = static_cast<float>(y + (row - 1) * h);
        const char* name = HighScore_GetName(row);
        GR_Text_Draw(static_cast<float>(x), rowY, name ? name : "", -1, -1);
        // The longest int, -2147483648, takes 11 characters and a terminator, so 16 bytes are
        // enough.
        char value[16];
        std::snprintf(value, sizeof value, "%d", HighScore_GetValue(row));
        // Right-aligns the score by starting it its own width before the right edge: with x = 10,
        // w = 200 and a value 35 wide, it starts at 175.
        GR_Text_Draw(static_cast<float>(x + w - GR_Text_Width(value, -1, -1)), rowY, value, -1, -1);
    }
}

// In this group, members that would have opened a window pass true to clear the input, and those
// that only set or load something pass false. The answer is 0 except for F_ShowMessageExt, which
// gives 1.
QV_BUILTIN(F_ShowInfo) { Missing(result, "show_info(str) not supported", 0, true); }
QV_BUILTIN(F_LoadInfo) { Missing(result, "load_info(str) not supported", 0, false); }
QV_BUILTIN(F_ShowMessageExt) { Missing(result, "show_message_ext(str,but1,but2,but3) not impleneted", 1, true); }
QV_BUILTIN(F_MessageBackground) { Missing(result, "message_background(back) not impleneted", 0, false); }
QV_BUILTIN(F_MessageButton) { Missing(result, "message_button(spr) not impleneted", 0, false); }
QV_BUILTIN(F_MessageTextFont) { Missing(result, "message_text_font(name,size,color,style) not impleneted", 0, false); }
QV_BUILTIN(F_MessageButtonFont) {
    Missing(result, "message_button_font(name,size,color,style) not impleneted", 0, false);
}
QV_BUILTIN(F_MessageInputFont) {
    Missing(result, "message_input_font(name,size,color,style) not impleneted", 0, false);
}
QV_BUILTIN(F_MessageAlpha) { Missing(result, "message_alpha(alpha) not impleneted", 0, false); }
QV_BUILTIN(F_MessageMouseColor) { Missing(result, "message_mouse_color(col) not impleneted", 0, false); }
QV_BUILTIN(F_MessageInputColor) { Missing(result, "message_input_color(col) not impleneted", 0, false); }
QV_BUILTIN(F_MessagePosition) { Missing(result, "message_position(x,y) not impleneted", 0, false); }
QV_BUILTIN(F_MessageSize) { Missing(result, "message_size(w,h)not impleneted", 0, false); }
QV_BUILTIN(F_MessageCaption) { Missing(result, "message_caption(show,str) not impleneted", 0, false); }
QV_BUILTIN(F_ShowMenu) { Missing(result, "show_menu(str,default) not implemented.", 0, true); }
QV_BUILTIN(F_ShowMenuPos) { Missing(result, "show_menu_pos(X,Y,str,default) not implemented.", 0, true); }
QV_BUILTIN(F_GetColor) { Missing(result, "get_color(def) is not implemented", 0, true); }
QV_BUILTIN(F_GetDirectory) {
    Missing(result, "get_directory(dname) not implemented.", 0, true);
    // Replaces the 0 that Missing has just stored, so the script gets text as from a real
    // directory choice; the order of the two calls matters.
    ReturnText(result, "");
}
QV_BUILTIN(F_GetDirectoryAlt) {
    Missing(result, "get_directory_alt(capt,root) not implemented.", 0, true);
    ReturnText(result, "");
}

// Gives other source files access to Shown, which is local to this one. The parameter is already a
// copy, so it is moved on instead of being copied again.
std::string Dialog_Shown(std::string text) { return Shown(std::move(text)); }
// The caller does not own the pointer and must not free it: it may be a string literal or text
// held elsewhere.
const char* Dialog_Caption() { return Caption(); }
