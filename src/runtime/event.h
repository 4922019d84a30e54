// Events: the handler record, the lookup of a handler through parent chains, running an event for an
// instance or for every instance of the room, and the texts that name events.
#pragma once

#include <cstdint>

class CCode;
class CInstance;

// Set by action_set_relative, read by argument_relative; an event's code starts with it clear.
extern uint8_t g_ActionRelative;

enum EventType {
    ev_create = 0,
    ev_destroy = 1,
    ev_alarm = 2,
    ev_step = 3,
    ev_collision = 4,
    ev_keyboard = 5,
    ev_mouse = 6,
    ev_other = 7,
    ev_draw = 8,
    ev_keypress = 9,
    ev_keyrelease = 10,
};
constexpr int ev_step_normal = 0;
constexpr int ev_step_begin = 1;
constexpr int ev_step_end = 2;
constexpr int ev_timeline_moment = 100000;
constexpr int kMaxEventDepth = 32;

// One handler: compiled code, or code made from the source text of a game stored as source.
class CEvent {
public:
    CEvent() = default;
    virtual ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // From the word after the sub-number: a code index with compiled code, else the image offset of
    // the source text (0: none).
    void LoadFromWord(uint32_t word);
    bool HasCode() const { return m_pCode != nullptr; }
    bool Run(CInstance* self, CInstance* other);
    bool Compile();
    void Clear() {}

    CCode* m_pCode = nullptr;
    const char* m_pSource = ""; // borrowed from the game image
    bool m_ownsCode = false;
};

// What event_object, event_type and event_number read.
struct EventContext {
    int objectIndex = -1;
    int type = -1;
    int number = -1;
    int action = 0;
    // Creation code outside any event: of this room, or (id not 0) of an instance placed in it.
    int creationRoom = -1;
    int creationInstance = 0;
};
extern EventContext g_EventContext;
int Event_Depth();

CEvent* Event_FindHandler(int objectIndex, int type, int number, int* foundIn);
int PerformEvent(CInstance* self, CInstance* other, int objectIndex, int type, int number);
int PerformEvent_Object(CInstance* self, CInstance* other, int objectIndex, int type, int number);
int PerformEvent_Instance(CInstance* self, CInstance* other, int type, int number);
void PerformEvent_All(int type, int number);

// What events need of timelines; the timeline code fills it in. Without it no timeline exists.
struct TimelineSource {
    int (*momentCount)(int timeline) = nullptr; // 0 or less: no such timeline, or no moments
    float (*momentTime)(int timeline, int moment) = nullptr;
    // The moment's action: a script (index >= 0) or an event.
    bool (*momentEntry)(int timeline, int moment, int* script, CEvent** event) = nullptr;
    const char* (*name)(int timeline) = nullptr;
};
void Timeline_SetSource(const TimelineSource& source);
const TimelineSource& Timeline_Source();
// Runs one moment for self with the timeline's event context.
void Timeline_RunMoment(CInstance* self, CInstance* other, int timeline, int moment);

const char* Event_GetName(int type, int number);
const char* Event_GetShortName(int type, int number);
const char* Event_KeyName(int key);
const char* Event_MouseName(int number);
const char* Event_OtherName(int number);
const char* Event_AsyncName(int number);

// The running event and its object, as the error report names them (app/'s start-up gives it to the
// report).
struct ErrorEventContext;
void Event_ErrorContext(ErrorEventContext* out);
