/*
 * Runs the code attached to events and produces the texts that name those events. A caller reaches
 * PerformEvent directly or through the wrappers that hold events back during a room change; it
 * looks up the handler, records what is running in g_EventContext, and lets CEvent::Run execute
 * the code. Timeline moments take a parallel path through callbacks that Timeline_SetSource
 * installs. Both paths save and restore the shared context and the relative flag, so nested events
 * leave their caller's state as it was. The compile and error reports read that same context to
 * say where the code stood.
 */
#include "runtime/event.h"

#include <cstdio>

#include "foundation/process.h"
#include "runtime/instance.h"
#include "runtime/instance_geometry.h"
#include "runtime/object.h"
#include "runtime/room_table.h"
#include "runtime/run_state.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/error.h"

// Describes whatever handler or moment is running now. PerformEvent and Timeline_RunMoment copy it
// to the stack, change it and put it back, so after a nested event the outer code sees its own
// type and number again.
EventContext g_EventContext;

uint8_t g_ActionRelative = 0;

namespace {

// Nesting level of PerformEvent calls that found a handler; 0 means none is running. Timeline
// moments do not raise it.
int g_depth = 0;

// Each handler and timeline moment starts with absolute actions; the caller's setting comes back
// afterwards, so the flag never leaks out of the code that set it.
class RelativeScope {
public:
    RelativeScope() : m_saved(g_ActionRelative) { g_ActionRelative = 0; }
    ~RelativeScope() { g_ActionRelative = m_saved; }
    // A copy would write the saved flag back a second time, so copying is ruled out.
    RelativeScope(const RelativeScope&) = delete;
    RelativeScope& operator=(const RelativeScope&) = delete;

private:
    uint8_t m_saved;
};

// Read afresh at each check, since a handler can ask for a room change in the middle of a loop
// over instances.
bool RoomChangePending() { return g_Run.pendingRoom != kRoomNone; }

// While a room change is pending only the create events of persistent instances run.
bool GuardAllows(const CInstance* self, int type) {
    // A null self is allowed through only while no room change is pending.
    return !RoomChangePending() || (self && self->i_persistent && type == ev_create);
}

// Its callbacks are null until Timeline_SetSource is called, so each use tests the ones it needs.
TimelineSource g_timelines;

// Two buffers, because the event texts are formatted into g_nameBuffer while their key part may
// still lie in g_keyBuffer; one shared buffer would make snprintf read what it is overwriting. A
// returned pointer holds its text only until the next call that writes the same buffer.
char g_nameBuffer[512];
char g_keyBuffer[64];

} // namespace

// --- CEvent ----------------------------------------------------------------------------------------

CEvent::~CEvent() { delete m_pCode; }

// Drops the earlier code before loading, so a handler can be loaded again and ends up empty when
// the word names nothing. The "none" value depends on the mode: with compiled code it is
// 0xFFFFFFFF and 0 is a real index, while with source text it is 0.
void CEvent::LoadFromWord(uint32_t word) {
    delete m_pCode;
    m_pCode = nullptr;
    m_pSource = "";
    if (g_CompiledCode) {
        if (word != 0xFFFFFFFFu) m_pCode = CCode::FromIndex(static_cast<int>(word), false);
        return;
    }
    const char* text = word ? Image_String(word) : nullptr;
    if (!text) return;
    // Only the pointer is kept, so the image text has to outlive this handler.
    m_pSource = text;
    m_pCode = CCode::FromSource(text, false);
}

// A handler without code counts as success. False means the code failed, whether or not the
// failure was reported here.
bool CEvent::Run(CInstance* self, CInstance* other) {
    if (!m_pCode) return true;
    // The code's result is not used, but execution needs a place to put it, and it is freed on
    // success and failure alike.
    VMValue scratch = MakeReal(0);
    bool ok = ExecuteCodeErrorResult(m_pCode, self, other, &scratch);
    FreeValue(&scratch);
    // Once errors have stopped the game, a failing handler adds no further report.
    if (!ok && !g_ErrorsStopped) ReportRuntimeError(Code_ErrorText ? Code_ErrorText : "", true);
    return ok;
}

// Succeeds at once when there is no code or it is already compiled, so repeated calls are
// harmless. The code's name is built from g_EventContext, so the caller must first set the object,
// type, number and action there to those of this handler.
bool CEvent::Compile() {
    if (!m_pCode || m_pCode->m_compiled) return true;
    char name[1024];
    std::snprintf(name, sizeof name, kCodeNameObject, Object_GetName(g_EventContext.objectIndex),
                  Event_GetShortName(g_EventContext.type, g_EventContext.number), g_EventContext.action);
    if (m_pCode->Compile(name)) return true;
    char text[4096];
    std::snprintf(text, sizeof text, "COMPILATION ERROR in code action\n%s",
                  Code_ErrorText ? Code_ErrorText : "");
    ReportRuntimeError(text, true);
    return false;
}

// --- dispatch --------------------------------------------------------------------------------------

int Event_Depth() { return g_depth; }

// Returns 1 when a handler was found and started, even if its code then failed, and 0 when nothing
// ran. It does not look at a pending room change itself; callers that need that rule go through
// PerformEvent_Object, PerformEvent_Instance or PerformEvent_All.
int PerformEvent(CInstance* self, CInstance* other, int objectIndex, int type, int number) {
    // Once a quit is taken in the frame loop no further event starts: the end events come next, and an
    // event begun now would only be stopped at its first branch.
    if (Entry_StopRunningCode()) return 0;
    // The lookup may find the handler in a parent and report that object here. The context then
    // names the object that owns the code, not the one the event was asked for.
    int foundIn = objectIndex;
    CEvent* handler = Event_FindHandler(objectIndex, type, number, &foundIn);
    if (!handler) return 0;
    // With a limit of 32, the 32nd nested event still runs; the 33rd raises the count to 33, is
    // reported, and takes its own step back so the outer levels still count down to 0.
    if (++g_depth > kMaxEventDepth) {
        ReportRuntimeError(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for "
            "parenting",
            true);
        --g_depth;
        return 0;
    }
    EventContext saved = g_EventContext;
    g_EventContext.objectIndex = foundIn;
    g_EventContext.type = type;
    g_EventContext.number = number;
    {
        RelativeScope relative;
        handler->Run(self, other);
    }
    g_EventContext = saved;
    // Waits for the outermost event, so the clean-up never happens while a handler started by
    // PerformEvent is still running further up the stack.
    if (--g_depth == 0) Object_FreeDeleted();
    return 1;
}

// Takes the object from the caller instead of from self, so an instance can run the handler of
// another object, such as a parent's.
int PerformEvent_Object(CInstance* self, CInstance* other, int objectIndex, int type, int number) {
    if (!GuardAllows(self, type)) return 0;
    return PerformEvent(self, other, objectIndex, type, number);
}

// Starts the lookup at the instance's own object. A null self runs nothing.
int PerformEvent_Instance(CInstance* self, CInstance* other, int type, int number) {
    if (!self || !GuardAllows(self, type)) return 0;
    return PerformEvent(self, other, self->i_objindex, type, number);
}

// Runs the event for each instance on the active list, with the instance as both self and other. A
// room change already pending ends the call before the walk, even for create events.
void PerformEvent_All(int type, int number) {
    if (RoomChangePending()) return;
    InstanceRoom* room = InstanceRoom_Current();
    if (!room) return;
    for (CInstance* inst = room->Active()->first; inst;) {
        // Read before the handler runs, so the walk does not rely on this instance's link after
        // its code has had a chance to change the list.
        CInstance* next = inst->next;
        if (!inst->i_marked && !inst->i_deactivated) {
            // A room change asked for by an earlier instance stops the rest, persistent creates aside.
            if (GuardAllows(inst, type)) PerformEvent(inst, inst, inst->i_objindex, type, number);
        }
        inst = next;
    }
}

void Timeline_SetSource(const TimelineSource& source) { g_timelines = source; }
const TimelineSource& Timeline_Source() { return g_timelines; }

// Does nothing unless the timeline has moments and the entry callback accepts this one. A script
// index of 0 or more wins over an event, and with neither nothing runs.
void Timeline_RunMoment(CInstance* self, CInstance* other, int timeline, int moment) {
    if (RoomChangePending() || Entry_StopRunningCode() || !g_timelines.momentCount || !g_timelines.momentEntry)
        return;
    if (g_timelines.momentCount(timeline) <= 0) return;
    int script = -1;
    CEvent* event = nullptr;
    if (!g_timelines.momentEntry(timeline, moment, &script, &event)) return;
    EventContext saved = g_EventContext;
    // For a moment this field holds the timeline's index, not an object's; Event_ErrorContext
    // relies on the type to tell the two apart.
    g_EventContext.objectIndex = timeline;
    g_EventContext.type = ev_timeline_moment;
    // Event number is the moment's time cut to an integer, or 0 when the source gives no times.
    g_EventContext.number =
        g_timelines.momentTime ? Geometry_Truncate(g_timelines.momentTime(timeline, moment)) : 0;
    RelativeScope relative;
    if (script >= 0) {
        VMValue result = MakeReal(0);
        Script_Execute(script, self, other, 0, &result, nullptr);
        FreeValue(&result);
    } else if (event) {
        event->Run(self, other);
    }
    g_EventContext = saved;
}

// Fills the report from the context. The room, instance and timeline fields are written only when
// they apply; otherwise they keep what the caller put there.
void Event_ErrorContext(ErrorEventContext* out) {
    out->eventType = g_EventContext.type;
    out->eventNumber = g_EventContext.number;
    out->actionIndex = g_EventContext.action;
    // Both texts live in buffers that the next call overwrites: copy the event name first.
    static char eventName[512];
    std::snprintf(eventName, sizeof eventName, "%s",
                  Event_GetName(g_EventContext.type, g_EventContext.number));
    out->eventName = eventName;
    if (g_EventContext.creationRoom >= 0) {
        out->roomName = Room_GetName(g_EventContext.creationRoom);
        out->instanceId = g_EventContext.creationInstance;
    }
    bool moment = g_EventContext.type == ev_timeline_moment;
    // A moment's index belongs to a timeline, so looking it up as an object would name an
    // unrelated one.
    out->objectName = moment ? "" : Object_GetName(g_EventContext.objectIndex);
    if (moment && g_timelines.name) out->timelineName = g_timelines.name(g_EventContext.objectIndex);
}

// --- names -----------------------------------------------------------------------------------------

const char* Event_KeyName(int key) {
    switch (key) {
    case 0:
        return "<no key>";
    case 1:
        return "<any key>";
    case 8:
        return "<Backspace>";
    case 9:
        return "<Tab>";
    case 13:
        return "<Enter>";
    case 16:
        return "<Shift>";
    case 17:
        return "<Ctrl>";
    case 18:
        return "<Alt>";
    case 27:
        return "<Escape>";
    case 32:
        return "<Space>";
    case 33:
        return "<Page Up>";
    case 34:
        return "<Page Down>";
    case 35:
        return "<End>";
    case 36:
        return "<Home>";
    case 37:
        return "<Left>";
    case 38:
        return "<Up>";
    case 39:
        return "<Right>";
    case 40:
        return "<Down>";
    case 45:
        return "<Insert>";
    case 46:
        return "<Delete>";
    case 106:
        return "Keypad *";
    case 107:
        return "Keypad +";
    case 109:
        return "Keypad -";
    case 110:
        return "Keypad .";
    case 111:
        return "Keypad /";
    default:
        break;
    }
    // Letters match by their capital codes only: 65 gives "A-key", while 97 lies in the keypad
    // range and gives "Keypad-1" (97 - 96). Function keys count from 111, so 112 is "F1" and 123
    // is "F12".
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        std::snprintf(g_keyBuffer, sizeof g_keyBuffer, "%c-key", key);
    else if (key >= 96 && key <= 105)
        std::snprintf(g_keyBuffer, sizeof g_keyBuffer, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123)
        std::snprintf(g_keyBuffer, sizeof g_keyBuffer, "F%d", key - 111);
    else
        return "<unknown>";
    return g_keyBuffer;
}

const char* Event_MouseName(int number) {
    static const char* const kFirst[] = {"Left Button",     "Right Button",  "Middle Button",
                                         "No Button",       "Left Pressed",  "Right Pressed",
                                         "Middle Pressed",  "Left Released", "Right Released",
                                         "Middle Released", "Mouse Enter",   "Mouse Leave"};
    static const char* const kJoy1[] = {"Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up",
                                        "Joystick 1 Down"};
    static const char* const kJoy2[] = {"Joystick 2 Left", "Joystick 2 Right", "Joystick 2 Up",
                                        "Joystick 2 Down"};
    static const char* const kJoy1Buttons[] = {
        "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3", "Joystick 1 Button 4",
        "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7", "Joystick 1 Button 8"};
    static const char* const kJoy2Buttons[] = {
        "Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3", "Joystick 2 Button 4",
        "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7", "Joystick 2 Button 8"};
    static const char* const kGlobal[] = {
        "Glob Left Button",   "Glob Right Button",   "Glob Middle Button",
        "Glob Left Pressed",  "Glob Right Pressed",  "Glob Middle Pressed",
        "Glob Left Released", "Glob Right Released", "Glob Middle Released"};
    // Each range is shifted to start its table at 0: 28 becomes 28 - 21 = 7, "Joystick 1 Button
    // 8". Numbers in the gaps, such as 20 or 29, reach "<unknown>". A table and its bounds must
    // change together, or the index runs past the end.
    if (number >= 0 && number <= 11) return kFirst[number];
    if (number >= 16 && number <= 19) return kJoy1[number - 16];
    if (number >= 21 && number <= 28) return kJoy1Buttons[number - 21];
    if (number >= 31 && number <= 34) return kJoy2[number - 31];
    if (number >= 36 && number <= 43) return kJoy2Buttons[number - 36];
    if (number >= 50 && number <= 58) return kGlobal[number - 50];
    if (number == 60) return "Mouse Wheel Up";
    if (number == 61) return "Mouse Wheel Down";
    return "<unknown>";
}

const char* Event_OtherName(int number) {
    static const char* const kFirst[] = {
        "Outside Room", "Intersect Boundary", "Game Start",    "Game End",    "Room Start",
        "Room End",     "No More Lives",      "Animation End", "End Of Path", "No More Health"};
    static const char* const kUser[] = {
        "User Defined 0",  "User Defined 1",  "User Defined 2",  "User Defined 3",
        "User Defined 4",  "User Defined 5",  "User Defined 6",  "User Defined 7",
        "User Defined 8",  "User Defined 9",  "User Defined 10", "User Defined 11",
        "User Defined 12", "User Defined 13", "User Defined 14", "User Defined 15"};
    static const char* const kOutside[] = {"Outside View 0", "Outside View 1", "Outside View 2",
                                           "Outside View 3", "Outside View 4", "Outside View 5",
                                           "Outside View 6", "Outside View 7"};
    static const char* const kBoundary[] = {"Boundary View 0", "Boundary View 1", "Boundary View 2",
                                            "Boundary View 3", "Boundary View 4", "Boundary View 5",
                                            "Boundary View 6", "Boundary View 7"};
    // User events sit at 10 to 25, so 25 gives entry 15, "User Defined 15". Number 58 follows
    // directly on the boundary range and is tested by itself.
    if (number >= 0 && number <= 9) return kFirst[number];
    if (number >= 10 && number <= 25) return kUser[number - 10];
    if (number == 30) return "Close Button";
    if (number >= 40 && number <= 47) return kOutside[number - 40];
    if (number >= 50 && number <= 57) return kBoundary[number - 50];
    if (number == 58) return "Animation Update";
    return "<unknown>";
}

const char* Event_AsyncName(int number) {
    switch (number) {
    case 60:
        return "Image Loaded";
    case 61:
        return "Sound Loaded";
    case 62:
        return "HTTP";
    case 63:
        return "Dialog";
    case 66:
        return "IAP";
    case 67:
        return "Cloud";
    case 68:
        return "Networking";
    case 69:
        return "Steam";
    case 70:
        return "Social";
    case 71:
        return "Push";
    case 72:
        return "Save-Load";
    case 73:
        return "Audio Recording";
    case 74:
        return "Audio Playback";
    case 75:
        return "System Event";
    default:
        return "<unknown>";
    }
}

// Writes each text to g_nameBuffer, unknown types included, so the next call here or to
// Event_GetShortName may overwrite it.
const char* Event_GetName(int type, int number) {
    char* b = g_nameBuffer;
    size_t n = sizeof g_nameBuffer;
    switch (type) {
    case ev_create:
        std::snprintf(b, n, "Create Event");
        break;
    case ev_destroy:
        std::snprintf(b, n, "Destroy Event");
        break;
    case ev_alarm:
        std::snprintf(b, n, "Alarm Event for alarm %d", number);
        break;
    case ev_step:
        std::snprintf(b, n, " Step Event%d", number);
        break;
    case ev_collision:
        // For a collision the number is the index of the other object.
        std::snprintf(b, n, " Step Event%s", Object_GetName(number));
        break;
    case ev_keyboard:
        std::snprintf(b, n, "Keyboard Event for %s Key", Event_KeyName(number));
        break;
    case ev_mouse:
        std::snprintf(b, n, "Mouse Event for %s", Event_MouseName(number));
        break;
    case ev_other:
        // Type ev_other is shared by two name tables, split at 60: 58 gives "Other Event:
        // Animation Update", 62 gives "Async Event: HTTP".
        if (number >= 60)
            std::snprintf(b, n, "Async Event: %s", Event_AsyncName(number));
        else
            std::snprintf(b, n, "Other Event: %s", Event_OtherName(number));
        break;
    case ev_draw:
        std::snprintf(b, n, "Draw Event");
        break;
    case ev_keypress:
        std::snprintf(b, n, "Key Press Event for %s Key", Event_KeyName(number));
        break;
    case ev_keyrelease:
        std::snprintf(b, n, "Key Release Event for %s Key", Event_KeyName(number));
        break;
    default:
        std::snprintf(b, n, "<Unknown Event>");
        break;
    }
    return b;
}

// Short form used in code names. The text may be a literal, either buffer or the object's own
// name, so copy it if it must last.
const char* Event_GetShortName(int type, int number) {
    char* b = g_nameBuffer;
    size_t n = sizeof g_nameBuffer;
    switch (type) {
    case ev_create:
        return "Create";
    case ev_destroy:
        return "Destroy";
    case ev_alarm:
        std::snprintf(b, n, "Alarm %d", number);
        return b;
    case ev_step:
        // Gives "BeginStep" for 1, "EndStep" for 2 and plain "Step" for any other number.
        std::snprintf(b, n, "%sStep", number == ev_step_begin ? "Begin" : number == ev_step_end ? "End" : "");
        return b;
    case ev_collision:
        return Object_GetName(number);
    case ev_keyboard:
        return Event_KeyName(number);
    case ev_mouse:
        return Event_MouseName(number);
    case ev_other:
        return number > 59 ? Event_AsyncName(number) : Event_OtherName(number);
    case ev_draw:
        return "Draw";
    case ev_keypress:
        // Key code 65 becomes "press A-key"; the prefix sets it apart from a plain keyboard event,
        // which returns the key name alone.
        std::snprintf(b, n, "press %s", Event_KeyName(number));
        return b;
    case ev_keyrelease:
        std::snprintf(b, n, "release %s", Event_KeyName(number));
        return b;
    default:
        return "<Unknown Event>";
    }
}
