// The rows of the variables that do not belong to one instance: arguments, room and game state,
// score, lives and health, captions, clock and calendar, event context, errors, game identity.
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include "bindings/builtin_variables.h"
#include "bindings/utf8.h"
#include "bindings/variable_table.h"
#include "foundation/console.h"
#include "foundation/file_system.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "foundation/timing.h"
#include "graphics/background.h"
#include "render/transition.h"
#include "runtime/event.h"
#include "runtime/field_access.h"
#include "runtime/game_file.h"
#include "runtime/input.h"
#include "runtime/room.h"
#include "runtime/run_state.h"
#include "runtime/window_scaling.h"
#include "script/code.h"
#include "script/error.h"

namespace {

// The first three go to performEventAll: kEventOther as the event type, the next two as the event
// number within it.
constexpr int kEventOther = 7;
constexpr int kEventNoMoreLives = 6;
constexpr int kEventNoMoreHealth = 9;
// What instance_id gives for an index outside the instance list.
constexpr int kNoInstance = -4;

// Writes the number and reports success, so that a getter can end in one return. A false result
// from a row means failure, as when the room access refuses a field.
bool Real(VMValue* out, double value) {
    OutReal(out, value);
    return true;
}
bool OutText(VMValue* out, const char* text) {
    OutString(out, text);
    return true;
}
double Written(VMValue* value) { return ValueAsReal(*value); }

// Replaces a tracked text with a copy of the written value's text (none when it has no text).
void ReplaceText(char** slot, const char* text) {
    // The slot owns its text, so whatever it holds must come from the tracked allocator. The old
    // text is freed before the copy is made, so text must not point into the slot's own buffer.
    MemoryManager::Free(*slot);
    *slot = text ? QV_STRDUP(text) : nullptr;
}

// --- arguments ---------------------------------------------------------------------------------

bool GetArgumentRelative(CInstance*, int, VMValue* out) { return Real(out, g_ActionRelative ? 1 : 0); }
bool GetArgumentCount(CInstance*, int, VMValue* out) { return Real(out, g_ArgumentCount); }

bool GetArgument(CInstance*, int index, VMValue* out) {
    // Two upper limits apply: the number of arguments the script was given and the size of the
    // slot array. With two arguments, index 2 is already an error, although the slot itself
    // exists.
    if (index < 0 || index >= g_ArgumentCount || index >= kArgumentSlotCount) {
        ReportRuntimeError("illegal access of argument, argument is not provided to script", true);
        // Never read past the slots, even when the report returns.
        return Real(out, 0.0);
    }
    // The old content of out is released first, since the copy replaces it.
    FreeValue(out);
    CopyValue(out, &ArgumentSlots[index]);
    return true;
}

bool SetArgument(CInstance*, int index, VMValue* value) {
    // Writing is not held to g_ArgumentCount as reading is. SlotIndex brings the index into the
    // slot range, and kNoArrayIndex then makes the write replace the slot's whole value, not one
    // element of it.
    int slot = SlotIndex(index, kArgumentSlotCount);
    Argument_Written(slot);
    SetValueIndexed(&ArgumentSlots[slot], value, kNoArrayIndex);
    return true;
}

// Serves the rows argument0 to argument15. The slot is fixed by N, so index here is an array index
// inside that argument: for argument3[5] = v, N is 3 and index is 5. In SetArgument above, index
// chooses the slot instead.
template <int N> bool SetArgumentN(CInstance*, int index, VMValue* value) {
    Argument_Written(N);
    SetValueIndexed(&ArgumentSlots[N], value, index);
    return true;
}

// --- fixed values and game identity -------------------------------------------------------------

bool GetDebugMode(CInstance*, int, VMValue* out) {
    // The header bit means "disabled", so it is inverted: a set bit 0 reads as 0, a clear one as
    // 1. The other bits of the field do not matter.
    return Real(out, (g_GameHeader.debugServerDisable & 1) ? 0 : 1);
}
bool GetPointerInvalid(CInstance*, int, VMValue* out) {
    // The kind and pointer are assigned directly below, which would lose anything out still held,
    // so it is released first.
    FreeValue(out);
    out->kind = VALUE_PTR;
    // Going through intptr_t widens -1 to pointer size, which sets every bit of the address.
    out->ptr = reinterpret_cast<void*>(intptr_t{-1});
    return true;
}
bool GetPointerNull(CInstance*, int, VMValue* out) {
    FreeValue(out);
    out->kind = VALUE_PTR;
    out->ptr = nullptr;
    return true;
}
bool GetUndefined(CInstance*, int, VMValue* out) {
    // Releasing the value is the whole job: the row relies on FreeValue leaving out as undefined.
    FreeValue(out);
    return true;
}
bool GetZero(CInstance*, int, VMValue* out) { return Real(out, 0.0); }
bool GetGameId(CInstance*, int, VMValue* out) { return Real(out, g_GameHeader.gameId); }
bool GetGameGuid(CInstance*, int, VMValue* out) { return OutText(out, ""); }
bool GetDisplayName(CInstance*, int, VMValue* out) { return OutText(out, g_GameHeader.displayName); }
bool GetProjectName(CInstance*, int, VMValue* out) { return OutText(out, g_GameHeader.projectName); }
bool GetSaveId(CInstance*, int, VMValue* out) { return OutText(out, GetSaveFolder()); }
bool GetWorkingDirectory(CInstance*, int, VMValue* out) { return OutText(out, WorkingDirectory()); }
bool GetTempDirectory(CInstance*, int, VMValue* out) {
    // This getter owns the returned path and must free it, but only after the text has been handed
    // to out.
    char* dir = File_GetTempDirectory();
    OutText(out, dir);
    MemoryManager::Free(dir);
    return true;
}
bool GetProgramDirectory(CInstance*, int, VMValue* out) {
    char* dir = File_ExtractDir(GetExecutablePath());
    // The strip edits the buffer in place and is skipped when no directory came back. The buffer
    // belongs to this getter and is freed below.
    if (dir) File_StripTrailingBackslash(dir);
    OutText(out, dir);
    MemoryManager::Free(dir);
    return true;
}
bool GetApplicationSurface(CInstance*, int, VMValue* out) {
    // The surface number is read as signed, so a stored 0xFFFFFFFF comes out as -1.
    return Real(out, static_cast<int32_t>(g_Run.applicationSurface));
}

// --- the room -----------------------------------------------------------------------------------

// Rows that need the room module say so until it is installed.
bool RoomMissing(bool present, const char* name) {
    // Takes the hook's presence as a bool and returns true when the caller must stop. Getters then
    // answer 0 or an empty text, and setters drop the value but still report success, so a script
    // goes on after the message. The hook may be called only after this has returned false.
    if (!present) ReportNotAvailable(name);
    return !present;
}

// The name is used only in the "not available" message. The rows with the British spelling share
// these fields and so report under the American name.
template <RoomField F> constexpr const char* RoomFieldName() {
    switch (F) {
    case RoomField::Width:
        return "room_width";
    case RoomField::Height:
        return "room_height";
    case RoomField::Speed:
        return "room_speed";
    case RoomField::Persistent:
        return "room_persistent";
    case RoomField::BackgroundColour:
        return "background_color";
    case RoomField::ShowColour:
        return "background_showcolor";
    default:
        return "";
    }
}

template <RoomField F> bool GetRoomField(CInstance*, int, VMValue* out) {
    if (RoomMissing(Bindings_RoomAccess().get, RoomFieldName<F>())) return Real(out, 0.0);
    double value = 0.0;
    if (!Bindings_RoomAccess().get(F, &value)) return false;
    // The colour is read as unsigned: a stored -1 gives 4294967295. The step through int32_t is
    // needed because converting a negative double straight to an unsigned type is undefined.
    if constexpr (F == RoomField::BackgroundColour)
        value = static_cast<uint32_t>(static_cast<int32_t>(value));
    return Real(out, value);
}

template <RoomField F> bool SetRoomField(CInstance*, int, VMValue* value) {
    if (RoomMissing(Bindings_RoomAccess().set, RoomFieldName<F>())) return true;
    double v = Written(value);
    // Only the colour keeps its number; any other field is reduced to 1 or 0. This template
    // therefore fits the colour and the flags, and room_speed needs its own setter: 30 would be
    // stored as 1 here.
    double stored = (F == RoomField::BackgroundColour) ? RoundToInt(v) : (TruthA(v) ? 1.0 : 0.0);
    return Bindings_RoomAccess().set(F, stored);
}

bool SetRoomSpeed(CInstance*, int, VMValue* value) {
    if (RoomMissing(Bindings_RoomAccess().set, "room_speed")) return true;
    int32_t speed = RoundToInt(Written(value));
    // The test applies to the rounded speed: 0.4 becomes 0 and is refused, 0.6 becomes 1 and is
    // accepted. A refused speed is never passed to the room, and the row reports failure.
    if (speed < 1) {
        ReportRuntimeError("Trying to set the room speed to a value <= 0.", false);
        return false;
    }
    return Bindings_RoomAccess().set(RoomField::Speed, speed);
}

bool GetRoom(CInstance*, int, VMValue* out) { return Real(out, g_Run.currentRoomIndex); }
bool SetRoom(CInstance*, int, VMValue* value) {
    if (RoomMissing(Bindings_RoomAccess().gotoRoom, "room")) return true;
    // Writing the variable is a request to change rooms. This setter does not touch
    // currentRoomIndex, the value that GetRoom reads.
    Bindings_RoomAccess().gotoRoom(RoundToInt(Written(value)));
    return true;
}
bool GetRoomFirst(CInstance*, int, VMValue* out) {
    if (RoomMissing(Bindings_RoomAccess().first, "room_first")) return Real(out, 0.0);
    return Real(out, Bindings_RoomAccess().first());
}
bool GetRoomLast(CInstance*, int, VMValue* out) {
    if (RoomMissing(Bindings_RoomAccess().last, "room_last")) return Real(out, 0.0);
    return Real(out, Bindings_RoomAccess().last());
}
bool GetRoomCaption(CInstance*, int, VMValue* out) {
    if (RoomMissing(Bindings_RoomAccess().caption, "room_caption")) return OutText(out, "");
    return OutText(out, Bindings_RoomAccess().caption());
}
bool SetRoomCaption(CInstance*, int, VMValue* value) {
    if (RoomMissing(Bindings_RoomAccess().setCaption, "room_caption")) return true;
    Bindings_RoomAccess().setCaption(ValueText(*value));
    return true;
}
bool GetInstanceCount(CInstance*, int, VMValue* out) {
    if (RoomMissing(Bindings_RoomAccess().instanceCount, "instance_count")) return Real(out, 0.0);
    return Real(out, Bindings_RoomAccess().instanceCount());
}
bool GetInstanceId(CInstance*, int index, VMValue* out) {
    // Both hooks are required, because the index is checked against the count before the id is
    // fetched.
    if (RoomMissing(Bindings_RoomAccess().instanceCount && Bindings_RoomAccess().instanceIdAt, "instance_id")) return Real(out, 0.0);
    // An index outside the list is no error: with three instances, 0 to 2 give ids and 3 gives -4.
    if (index < 0 || index >= Bindings_RoomAccess().instanceCount()) return Real(out, kNoInstance);
    return Real(out, Bindings_RoomAccess().instanceIdAt(index));
}

// The order is shared by three places: these names, the outputs of eventContext and the Which
// numbers in the table. Changing one means changing all of them.
constexpr const char* kEventContextNames[] = {"event_type", "event_number", "event_object", "event_action"};

template <int Which> bool GetEventContext(CInstance*, int, VMValue* out) {
    if (RoomMissing(Bindings_RoomAccess().eventContext, kEventContextNames[Which])) return Real(out, 0.0);
    // The hook fills all four values at once and Which picks one. The zeros stand for anything the
    // hook leaves unset.
    int values[4] = {0, 0, 0, 0};
    Bindings_RoomAccess().eventContext(&values[0], &values[1], &values[2], &values[3]);
    return Real(out, values[Which]);
}

bool SetTransitionKind(CInstance*, int, VMValue* value) {
    g_Run.transitionKind = RoundToInt(Written(value));
    g_MainConsole->Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
        "SV_TransitionKind() .\n");
    g_Run.transitionKind = 0;
    return true;
}
bool GetTransitionKind(CInstance*, int, VMValue* out) { return Real(out, g_Run.transitionKind); }

// --- score, lives, health and captions ----------------------------------------------------------

void PerformEventAll(int number) {
    // Without the hook the event is skipped silently, unlike the room rows. Lives and health
    // belong to the run state and can still be written then.
    if (Bindings_RoomAccess().performEventAll) Bindings_RoomAccess().performEventAll(kEventOther, number);
}

bool GetScore(CInstance*, int, VMValue* out) { return Real(out, g_Run.score); }
bool SetScore(CInstance*, int, VMValue* value) {
    g_Run.score = RoundToInt(Written(value));
    return true;
}
bool GetLives(CInstance*, int, VMValue* out) { return Real(out, g_Run.lives); }
bool SetLives(CInstance*, int, VMValue* value) {
    int32_t old = g_Run.lives;
    g_Run.lives = RoundToInt(Written(value));
    // The event fires only on the step from above zero to below one: 1 to 0 fires, while 3 to 2
    // and 0 to -1 do not. The new count is stored first, so code run by the event reads it and may
    // set lives again.
    if (old > 0 && g_Run.lives < 1) PerformEventAll(kEventNoMoreLives);
    return true;
}
bool GetHealth(CInstance*, int, VMValue* out) { return Real(out, g_Run.health); }
bool SetHealth(CInstance*, int, VMValue* value) {
    double old = g_Run.health;
    g_Run.health = Written(value);
    // Health is not rounded, so 0.4 still counts as alive, where lives would have become 0. As
    // with lives, only the step from positive to zero or below fires, and the new value is stored
    // beforehand.
    if (old > 0 && g_Run.health <= 0) PerformEventAll(kEventNoMoreHealth);
    return true;
}

// The member pointer is a template argument, so one body serves all the show_ rows while each
// still gets a plain function for the table.
template <uint8_t RunState::*Flag> bool GetFlag(CInstance*, int, VMValue* out) {
    return Real(out, g_Run.*Flag);
}
template <uint8_t RunState::*Flag> bool SetFlag(CInstance*, int, VMValue* value) {
    g_Run.*Flag = TruthA(Written(value)) ? 1 : 0;
    // Only the show_score version sets this mark, and it does so for any write, including one that
    // turns the display off.
    if (Flag == &RunState::showScore) g_Run.scoreDisplaySet = 1;
    return true;
}
template <char* RunState::*Caption> bool GetCaption(CInstance*, int, VMValue* out) {
    return OutText(out, g_Run.*Caption);
}
template <char* RunState::*Caption> bool SetCaption(CInstance*, int, VMValue* value) {
    // A written value without text leaves the caption null, not empty.
    ReplaceText(&(g_Run.*Caption), ValueText(*value));
    return true;
}

bool GetCursorSprite(CInstance*, int, VMValue* out) { return Real(out, g_Run.cursorSprite); }
bool SetCursorSprite(CInstance*, int, VMValue* value) {
    g_Run.cursorSprite = RoundToInt(Written(value));
    return true;
}
// --- background slots and views of the current room --------------------------------------------

// Index i selects slot i; any other index, and none, slot 0. Without a room nothing is there.
template <typename Slot> Slot* SlotOf(int index) {
    // Without a current room this gives null, on which the getters below answer 0 and the setters
    // ignore the write.
    CRoom* room = g_Run.currentRoom;
    if (!room) return nullptr;
    int i = SlotIndex(index, kRoomSlots);
    // Any Slot type other than RoomView is looked up among the backgrounds, so a third slot type
    // would need its own branch.
    if constexpr (std::is_same_v<Slot, RoomView>)
        return room->GetView(i);
    else
        return room->GetBackground(i);
}

// Flags take truth test (a), floats single precision, integers the rounded value.
template <typename Slot, auto Field> bool GetSlot(CInstance*, int index, VMValue* out) {
    Slot* slot = SlotOf<Slot>(index);
    if (!slot) return Real(out, 0.0);
    using T = std::remove_cvref_t<decltype(slot->*Field)>;
    // Unsigned fields read as signed, matching SetSlot, which rounds to an int before the cast: -1
    // is stored as 0xFFFFFFFF and reads back as -1. The room's background_color, by contrast,
    // reads as unsigned.
    if constexpr (std::is_same_v<T, uint32_t>) return Real(out, static_cast<int32_t>(slot->*Field));
    return Real(out, static_cast<double>(slot->*Field));
}
template <typename Slot, auto Field> bool SetSlot(CInstance*, int index, VMValue* value) {
    Slot* slot = SlotOf<Slot>(index);
    if (!slot) return true;
    double v = Written(value);
    using T = std::remove_cvref_t<decltype(slot->*Field)>;
    // The branch is chosen by the field's declared type, so changing a type in RoomBackground or
    // RoomView also changes how scripts' writes are converted.
    if constexpr (std::is_same_v<T, bool>)
        slot->*Field = TruthA(v);
    else if constexpr (std::is_same_v<T, float>)
        slot->*Field = static_cast<float>(v);
    else
        slot->*Field = static_cast<T>(RoundToInt(v));
    return true;
}

template <bool Width> bool GetBackgroundSize(CInstance*, int index, VMValue* out) {
    RoomBackground* slot = SlotOf<RoomBackground>(index);
    // The slot holds only an index, and the size comes from the background it names. The slot's
    // own xscale and yscale are not applied. No room or no such background gives 0.
    CBackground* b = slot ? Background_Get(slot->index) : nullptr;
    if (!b) return Real(out, 0.0);
    return Real(out, Width ? b->GetWidth() : b->GetHeight());
}

bool GetViewEnabled(CInstance*, int, VMValue* out) {
    return Real(out, g_Run.currentRoom && g_Run.currentRoom->m_viewsEnabled ? 1 : 0);
}
bool SetViewEnabled(CInstance*, int, VMValue* value) {
    // Without a room the write is dropped but still counts as handled.
    if (g_Run.currentRoom) g_Run.currentRoom->m_viewsEnabled = TruthA(Written(value));
    return true;
}

// --- input --------------------------------------------------------------------------------------

bool GetMouseButton(CInstance*, int, VMValue* out) { return Real(out, IO_GetMouseButton(0)); }
bool SetMouseButton(CInstance*, int, VMValue* value) {
    IO_SetCurrentButton(0, RoundToInt(Written(value))); // buttons 1..3 only
    return true;
}
bool GetMouseLastButton(CInstance*, int, VMValue* out) { return Real(out, IO_GetLastButton(0)); }
bool SetMouseLastButton(CInstance*, int, VMValue* value) {
    IO_SetMouseButton(0, RoundToInt(Written(value)));
    return true;
}
bool GetKeyboardKey(CInstance*, int, VMValue* out) { return Real(out, IO_GetCurrentKey()); }
bool SetKeyboardKey(CInstance*, int, VMValue* value) {
    IO_SetCurrentKey(RoundToInt(Written(value)));
    return true;
}
bool GetKeyboardLastKey(CInstance*, int, VMValue* out) { return Real(out, IO_GetLastKey()); }
bool SetKeyboardLastKey(CInstance*, int, VMValue* value) {
    IO_SetLastKey(RoundToInt(Written(value)));
    return true;
}
bool GetKeyboardLastChar(CInstance*, int, VMValue* out) {
    // Room for one longest character and its terminator. The buffer starts zeroed, so the text is
    // ended whatever the encoded length: code 0xE9 gives the bytes C3 A9 and then zero. Code 0
    // means no character and gives an empty text.
    char text[kUtf8Longest + 1] = {};
    char* cursor = text;
    if (int code = IO_GetLastChar()) Utf8EncodeChar(&cursor, static_cast<uint32_t>(code));
    return OutText(out, text);
}
bool SetKeyboardLastChar(CInstance*, int, VMValue* value) {
    // A value without text is ignored here and the last character stays. For keyboard_string
    // below, the same write clears the string.
    if (const char* text = ValueText(*value)) IO_SetLastChar(text);
    return true;
}
bool GetKeyboardString(CInstance*, int, VMValue* out) { return OutText(out, IO_GetKeyboardString()); }
bool SetKeyboardString(CInstance*, int, VMValue* value) {
    const char* text = ValueText(*value);
    IO_SetKeyboardString(text ? text : "");
    return true;
}

bool GetTransitionSteps(CInstance*, int, VMValue* out) { return Real(out, GR_Transition_GetSteps()); }
bool SetTransitionSteps(CInstance*, int, VMValue* value) {
    GR_Transition_SetSteps(RoundToInt(Written(value)));
    return true;
}
bool GetFpsReal(CInstance*, int, VMValue* out) { return Real(out, g_Run.fpsReal); }

bool GetViewCurrent(CInstance*, int, VMValue* out) { return Real(out, g_Run.currentView); }
bool GetMouseX(CInstance*, int, VMValue* out) { return Real(out, Window_ViewsMouseGetX(0)); }
bool GetMouseY(CInstance*, int, VMValue* out) { return Real(out, Window_ViewsMouseGetY(0)); }

// --- clock, calendar and errors -----------------------------------------------------------------

bool GetFps(CInstance*, int, VMValue* out) { return Real(out, g_Run.fps); }
bool GetCurrentTime(CInstance*, int, VMValue* out) {
    // The quotient is cut to a whole number, so scripts never see a fraction: 1234567 gives 1234.
    return Real(out, static_cast<double>(static_cast<int64_t>(Timing_Time() / 1000)));
}

// Offset turns the C library's counting into calendar numbers: tm_year starts at 1900, so 124
// reads as 2024, and tm_mon starts at 0, so January reads as 1. The weekday stays as it is, with
// Sunday as 0. Each read asks the clock anew, so two rows read around midnight can belong to
// different days.
template <int std::tm::*Field, int Offset> bool GetCalendar(CInstance*, int, VMValue* out) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The _r forms fill the local struct, so no static buffer is shared with other calendar code.
    if (g_DateUseUtc)
        gmtime_r(&now, &parts);
    else
        localtime_r(&now, &parts);
    return Real(out, parts.*Field + Offset);
}

bool GetErrorOccurred(CInstance*, int, VMValue* out) { return Real(out, g_ErrorOccurred ? 1 : 0); }
bool SetErrorOccurred(CInstance*, int, VMValue* value) {
    // This flag uses truth test (c), while the other flags in these rows use test (a).
    g_ErrorOccurred = TruthC(Written(value));
    return true;
}
bool GetErrorLast(CInstance*, int, VMValue* out) { return OutText(out, g_LastError); }
bool SetErrorLast(CInstance*, int, VMValue* value) {
    // ReplaceText frees the old text, so any other code that sets g_LastError must also use the
    // tracked allocator.
    ReplaceText(&g_LastError, ValueText(*value));
    return true;
}

// #n makes the number a text that joins the literal before it: QV_ARGUMENT(3) gives the name
// "argument3" with Argument_Read<3> and SetArgumentN<3>.
#define QV_ARGUMENT(n)                                                                                       \
    { "argument" #n, Argument_Read<n>, SetArgumentN<n> }
// The field is passed as a member pointer, so getter and setter are stamped out for the same field
// and cannot drift apart.
#define QV_SLOT(Slot, name, field)                                                                           \
    { name, GetSlot<Slot, &Slot::field>, SetSlot<Slot, &Slot::field> }
// Script name and field name are separate here because they can differ: background_htiled is
// stored in tileH. QV_VIEW uses one word for both, which is why view_surface_id is written out
// with QV_SLOT.
#define QV_BACKGROUND(name, field) QV_SLOT(RoomBackground, "background_" #name, field)
#define QV_VIEW(field) QV_SLOT(RoomView, "view_" #field, field)

// Each row gives the script's name, a getter and, where scripts may write, a setter; rows without
// a setter leave that member at its default. Both spellings of the colour rows point to the same
// functions, so they act on one value.
constexpr VariableEntry kGlobalVariables[] = {
    {"argument_relative", GetArgumentRelative},
    {"argument", GetArgument, SetArgument},
    QV_ARGUMENT(0),
    QV_ARGUMENT(1),
    QV_ARGUMENT(2),
    QV_ARGUMENT(3),
    QV_ARGUMENT(4),
    QV_ARGUMENT(5),
    QV_ARGUMENT(6),
    QV_ARGUMENT(7),
    QV_ARGUMENT(8),
    QV_ARGUMENT(9),
    QV_ARGUMENT(10),
    QV_ARGUMENT(11),
    QV_ARGUMENT(12),
    QV_ARGUMENT(13),
    QV_ARGUMENT(14),
    QV_ARGUMENT(15),
    {"argument_count", GetArgumentCount},
    {"debug_mode", GetDebugMode},
    {"pointer_invalid", GetPointerInvalid},
    {"pointer_null", GetPointerNull},
    {"undefined", GetUndefined},
    {"room", GetRoom, SetRoom},
    {"room_first", GetRoomFirst},
    {"room_last", GetRoomLast},
    {"transition_kind", GetTransitionKind, SetTransitionKind},
    {"transition_steps", GetTransitionSteps, SetTransitionSteps},
    {"score", GetScore, SetScore},
    {"lives", GetLives, SetLives},
    {"health", GetHealth, SetHealth},
    {"game_id", GetGameId},
    {"game_guid", GetGameGuid},
    {"game_display_name", GetDisplayName},
    {"game_project_name", GetProjectName},
    {"game_save_id", GetSaveId},
    {"working_directory", GetWorkingDirectory},
    {"temp_directory", GetTempDirectory},
    {"program_directory", GetProgramDirectory},
    {"instance_count", GetInstanceCount},
    {"instance_id", GetInstanceId},
    {"room_width", GetRoomField<RoomField::Width>},
    {"room_height", GetRoomField<RoomField::Height>},
    {"room_caption", GetRoomCaption, SetRoomCaption},
    {"room_speed", GetRoomField<RoomField::Speed>, SetRoomSpeed},
    {"room_persistent", GetRoomField<RoomField::Persistent>, SetRoomField<RoomField::Persistent>},
    {"background_color", GetRoomField<RoomField::BackgroundColour>,
     SetRoomField<RoomField::BackgroundColour>},
    {"background_showcolor", GetRoomField<RoomField::ShowColour>, SetRoomField<RoomField::ShowColour>},
    {"background_colour", GetRoomField<RoomField::BackgroundColour>,
     SetRoomField<RoomField::BackgroundColour>},
    {"background_showcolour", GetRoomField<RoomField::ShowColour>, SetRoomField<RoomField::ShowColour>},
    QV_BACKGROUND(visible, visible),
    QV_BACKGROUND(foreground, foreground),
    QV_BACKGROUND(index, index),
    QV_BACKGROUND(x, x),
    QV_BACKGROUND(y, y),
    {"background_width", GetBackgroundSize<true>},
    {"background_height", GetBackgroundSize<false>},
    QV_BACKGROUND(htiled, tileH),
    QV_BACKGROUND(vtiled, tileV),
    QV_BACKGROUND(xscale, xscale),
    QV_BACKGROUND(yscale, yscale),
    QV_BACKGROUND(hspeed, hspeed),
    QV_BACKGROUND(vspeed, vspeed),
    QV_BACKGROUND(blend, blend),
    QV_BACKGROUND(alpha, alpha),
    {"view_enabled", GetViewEnabled, SetViewEnabled},
    {"view_current", GetViewCurrent},
    QV_VIEW(visible),
    QV_VIEW(xview),
    QV_VIEW(yview),
    QV_VIEW(wview),
    QV_VIEW(hview),
    QV_VIEW(xport),
    QV_VIEW(yport),
    QV_VIEW(wport),
    QV_VIEW(hport),
    QV_VIEW(angle),
    QV_VIEW(hborder),
    QV_VIEW(vborder),
    QV_VIEW(hspeed),
    QV_VIEW(vspeed),
    QV_VIEW(object),
    QV_SLOT(RoomView, "view_surface_id", surfaceId),
    {"mouse_x", GetMouseX},
    {"mouse_y", GetMouseY},
    {"mouse_button", GetMouseButton, SetMouseButton},
    {"mouse_lastbutton", GetMouseLastButton, SetMouseLastButton},
    {"keyboard_key", GetKeyboardKey, SetKeyboardKey},
    {"keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey},
    {"keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar},
    {"keyboard_string", GetKeyboardString, SetKeyboardString},
    {"cursor_sprite", GetCursorSprite, SetCursorSprite},
    {"show_score", GetFlag<&RunState::showScore>, SetFlag<&RunState::showScore>},
    {"show_lives", GetFlag<&RunState::showLives>, SetFlag<&RunState::showLives>},
    {"show_health", GetFlag<&RunState::showHealth>, SetFlag<&RunState::showHealth>},
    {"caption_score", GetCaption<&RunState::captionScore>, SetCaption<&RunState::captionScore>},
    {"caption_lives", GetCaption<&RunState::captionLives>, SetCaption<&RunState::captionLives>},
    {"caption_health", GetCaption<&RunState::captionHealth>, SetCaption<&RunState::captionHealth>},
    {"fps", GetFps},
    {"fps_real", GetFpsReal},
    {"current_time", GetCurrentTime},
    {"current_year", GetCalendar<&std::tm::tm_year, 1900>},
    {"current_month", GetCalendar<&std::tm::tm_mon, 1>},
    {"current_day", GetCalendar<&std::tm::tm_mday, 0>},
    {"current_weekday", GetCalendar<&std::tm::tm_wday, 0>},
    {"current_hour", GetCalendar<&std::tm::tm_hour, 0>},
    {"current_minute", GetCalendar<&std::tm::tm_min, 0>},
    {"current_second", GetCalendar<&std::tm::tm_sec, 0>},
    {"event_type", GetEventContext<0>},
    {"event_number", GetEventContext<1>},
    {"event_object", GetEventContext<2>},
    {"event_action", GetEventContext<3>},
    {"secure_mode", GetZero},
    {"error_occurred", GetErrorOccurred, SetErrorOccurred},
    {"error_last", GetErrorLast, SetErrorLast},
    {"application_surface", GetApplicationSurface},
};
// Adding or removing a row stops the build until this number is changed too, which catches a row
// lost by accident. Alternative spellings count as rows of their own.
static_assert(std::size(kGlobalVariables) == 116);

#undef QV_ARGUMENT
#undef QV_SLOT
#undef QV_BACKGROUND
#undef QV_VIEW

} // namespace


void InitGlobalVariables() {
    RegisterVariables<kGlobalVariables>();
    // Chained here, so a caller of this function gets that set-up as well, after this table has
    // been registered.
    InitNuboVariables();
}
