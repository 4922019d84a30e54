/*
 * Carries the game from one room to the next and runs its start and end. Script commands only
 * store a code in g_Run.pendingRoom; the work is done by Run_GotoRoom, StartGame and EndGame,
 * which Rooms_InstallHooks hands to the frame as hooks. Leaving a room copies its persistent
 * instances into g_carry, and entering one empties that list into the new room, so Run_EndRoom has
 * to come before Run_StartRoom. g_roomArray keeps the room objects that are still alive: a null
 * slot makes the next entry build the room anew, while a filled one is entered again as it was
 * left.
 */
#include "runtime/room_change.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "foundation/console.h"
#include "foundation/id_space.h"
#include "foundation/maths.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "foundation/run_facts.h"
#include "platform/signals.h"
#include "render/frame.h"
#include "runtime/event.h"
#include "runtime/field_access.h"
#include "runtime/frame.h"
#include "runtime/game_options.h"
#include "runtime/game_save.h"
#include "runtime/input.h"
#include "runtime/instance.h"
#include "runtime/object.h"
#include "runtime/room.h"
#include "runtime/room_table.h"
#include "runtime/run_state.h"
#include "runtime/virtual_buttons.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/error.h"

bool g_DebuggerHoldsStart = false;

namespace {

RoomChangeHooks g_roomChangeHooks;
std::vector<CRoom*> g_roomArray; // the live room object of each index, or null
std::vector<CInstance*> g_carry; // copies of the persistent instances of the room being left
bool g_gameStarted = false;       // StartGame ran and EndGame has not: the game's end is still to come

constexpr size_t kCarryCapacity = 10;

CRoom* Current() { return g_Run.currentRoom; }

// The run state and the instance code are each told of the room, so changing it through only one
// of these calls would leave them disagreeing.
void SetCurrent(CRoom* room) {
    Run_SetCurrentRoom(room);
    InstanceRoom_Set(room);
}

// The list owns its copies, so they are deleted here. The vector keeps its capacity;
// Run_FreeCarryList gives that back too.
void FreeCarry() {
    for (CInstance* c : g_carry) delete c;
    g_carry.clear();
}

// Creation code runs with self and other the instance, outside any event; a failure is reported
// like an event's, headed with the room (and the instance) whose code it is.
void RunCode(CCode* code, CInstance* self, int instanceId) {
    if (!code) return;
    // Creation code can run while another event's context is in force, so that context is kept and
    // put back at the end.
    EventContext saved = g_EventContext;
    g_EventContext = EventContext{};
    g_EventContext.creationRoom = g_Run.currentRoomIndex;
    g_EventContext.creationInstance = instanceId;
    VMValue result = MakeReal(0);
    bool ok = ExecuteCodeErrorResult(code, self, self, &result);
    FreeValue(&result);
    // The report comes before the old context is restored, because the creation room and instance
    // it is headed with are read from the context set above.
    if (!ok && !g_ErrorsStopped) ReportRuntimeError(Code_ErrorText ? Code_ErrorText : "", true);
    g_EventContext = saved;
}

// The stop code is written after the report, so it replaces the number Command_GotoRoom has just
// stored and whatever else was pending.
void FatalRoomError(const char* text) {
    ReportRuntimeError(text, true);
    g_Run.pendingRoom = kRoomStop;
}

} // namespace

void RoomChange_SetHooks(const RoomChangeHooks& hooks) { g_roomChangeHooks = hooks; }
const RoomChangeHooks& RoomChange_Hooks() { return g_roomChangeHooks; }

CRoom* Run_CurrentRoom() { return Current(); }
std::vector<CRoom*>& Run_RoomArray() { return g_roomArray; }
void Run_SetCurrentRoomObject(CRoom* room) { SetCurrent(room); }
void Run_SizeWindow() {
    if (g_roomChangeHooks.sizeWindow) g_roomChangeHooks.sizeWindow();
}
int Run_RoomArraySize() { return static_cast<int>(g_roomArray.size()); }
int Run_CarryCount() { return static_cast<int>(g_carry.size()); }
void Run_EachCarried(const std::function<void(const CInstance*)>& visit) {
    for (const CInstance* carried : g_carry) visit(carried);
}
void Run_FreeCarryList() {
    FreeCarry();
    g_carry.shrink_to_fit();
}

// Enters a room in a fixed order: room object, carried instances, create events of placed
// instances, the start event when starting, the room's own code, and last the event performed on
// each entry. The create events and the room's code are left out when a kept room is entered
// again.
void Run_StartRoom(int index, bool starting) {
    WholeEventsScope whole; // a quit during the change lets its events end; the end events follow
    // Cleared before any event or creation code runs, so a room change asked for during the entry
    // stays pending when this returns.
    g_Run.pendingRoom = kRoomNone;
    if (starting) IO_Clear();
    if (g_roomChangeHooks.effectClear) g_roomChangeHooks.effectClear();
    if (!Room_Exists(index)) {
        // Only the first room can get here unchecked (an order naming no room): stop, never play an
        // empty room that the game did not make.
        g_MainConsole->Output("There is no room %d to start.\n", index);
        g_Run.pendingRoom = kRoomStop;
        Entry_SetExitCode(1);
        return;
    }
    // StartGame makes one slot for each room it counts. A higher index grows the array: index 7
    // with 5 slots gives 8, the new ones null.
    if (static_cast<size_t>(index) >= g_roomArray.size()) g_roomArray.resize(index + 1, nullptr);

    g_Run.currentRoomIndex = index;
    CRoom* room = g_roomArray[index];
    // The slot is null for a room never entered, but also for one that Run_EndRoom deleted because
    // it was not persistent. Such a room runs its create events again on each entry.
    bool firstVisit = room == nullptr;
    if (firstVisit) {
        room = new CRoom();
        g_roomArray[index] = room;
        room->Assign(Room_Get(index), true);
    } else {
        // The room was kept, but on leaving it Run_EndRoom took its instances out of their
        // objects' lists and the id table. They go back in before any event can look for them.
        for (CInstance* inst = room->Active()->first; inst; inst = inst->next) {
            if (inst->object) inst->object->AddInstance(inst);
            Instance_AddToIdTable(inst);
        }
    }
    // Creation code and events reach the room through the current room, so it is set before any of
    // them run.
    SetCurrent(room);
    if (g_roomChangeHooks.sizeWindow) g_roomChangeHooks.sizeWindow();

    for (CInstance* carried : g_carry) {
        // The room may already hold an instance with the carried id, as when the player returns to
        // the room where a persistent instance was placed. That instance takes over the carried
        // state, so the id does not appear twice.
        CInstance* inst = room->FindActive(carried->i_id);
        if (inst) {
            inst->CopyFrom(carried, true);
            inst->RebuildPhysicsBody(room->PhysicsWorld());
        } else {
            inst = new CInstance(carried->i_x, carried->i_y, carried->i_id, carried->i_objindex, false);
            inst->CopyFrom(carried, true);
            inst->CreatePhysicsBody(room->PhysicsWorld());
            room->AddExistingInstance(inst);
        }
        // Tells the loop over placed instances below that this one has already been created.
        inst->carried = true;
    }
    // The room now has instances of its own, so the copies are no longer needed.
    Run_FreeCarryList();

    if (firstVisit) {
        // The ids are moved out first, so code run by the loop cannot change the list being
        // walked. A moved-from vector has no promised content, hence the clear.
        std::vector<int> placed = std::move(room->m_placedIds);
        room->m_placedIds.clear();
        for (int id : placed) {
            // Looked up by id at each turn, because the code of an earlier instance may have
            // destroyed this one. A destroyed instance is either not found or found marked, and is
            // skipped both ways.
            CInstance* inst = Instance_FindById(id);
            if (!inst) continue;
            // Its create event belongs to an earlier room and is not repeated. The flag is used up
            // here.
            if (inst->carried) {
                inst->carried = false;
                continue;
            }
            if (inst->i_marked) continue;
            PerformEvent_Object(inst, inst, inst->i_objindex, ev_create, 0);
            RunCode(inst->creation_code, inst, inst->i_id);
            inst->created = true;
        }
    }
    // Instances destroyed by the code above are only marked at that point; they are taken out once
    // no loop is walking them.
    room->RemoveDeleted();

    if (starting) {
        PerformEvent_All(ev_other, 2);
        room->RemoveDeleted();
    }
    if (firstVisit && room->m_code) {
        // Room code needs an instance as self, though it belongs to none. A temporary one with
        // object index -1 serves, and it is never added to the room.
        auto* temp = new CInstance(0, 0, 0, -1, false);
        RunCode(room->m_code.get(), temp, 0);
        delete temp;
    }
    PerformEvent_All(ev_other, 4);
    room->RemoveDeleted();
}

// Performs the leaving events, takes copies of the persistent instances, then either puts the room
// aside or deletes it. With no current room it does nothing, so EndGame can call it even when no
// room was entered.
void Run_EndRoom(bool ending) {
    CRoom* room = Current();
    if (!room) return;
    WholeEventsScope whole;
    room->RemoveDeleted();

    // The pending code is set aside while the end events run and put back afterwards, so a room
    // change asked for inside them is overwritten.
    int saved = g_Run.pendingRoom;
    g_Run.pendingRoom = kRoomNone;
    PerformEvent_All(ev_other, 5);
    room->RemoveDeleted();
    if (ending) {
        PerformEvent_All(ev_other, 3);
        room->RemoveDeleted();
    }
    g_Run.pendingRoom = saved;

    VirtualButton_RemoveAll();
    if (g_roomChangeHooks.removeVirtualButtons) g_roomChangeHooks.removeVirtualButtons();

    FreeCarry();
    // Only room set aside in advance, not a limit: an eleventh persistent instance makes the
    // vector grow.
    g_carry.reserve(kCarryCapacity);
    for (CInstance* inst = room->Active()->first; inst; inst = inst->next) {
        if (inst->i_marked || inst->i_deactivated || !inst->i_persistent) continue;
        auto* copy = new CInstance(inst->i_x, inst->i_y, inst->i_id, inst->i_objindex, false);
        copy->CopyFrom(inst, false);
        g_carry.push_back(copy);
        // From here the instance lives on only as its copy; the marked original goes with
        // RemoveDeleted below.
        inst->i_marked = true;
    }
    room->RemoveDeleted();

    // A persistent room stays in g_roomArray with its instances, but they leave the object lists
    // and the id table, so lookups made in the next room do not find them.
    if (room->m_persistent) {
        for (CInstance* inst = room->Active()->first; inst; inst = inst->next) {
            if (inst->i_marked || inst->i_deactivated || inst->i_persistent) continue;
            if (inst->object) inst->object->RemoveInstance(inst);
            Instance_RemoveFromIdTable(inst);
        }
        SetCurrent(nullptr);
    } else {
        // Cleared before the delete, so that nothing reaches the deleted room as the current one.
        SetCurrent(nullptr);
        int index = g_Run.currentRoomIndex;
        // The slot is emptied only if it really holds this room. Left filled, it would make the
        // next entry use a deleted object.
        if (index >= 0 && static_cast<size_t>(index) < g_roomArray.size() && g_roomArray[index] == room)
            g_roomArray[index] = nullptr;
        delete room;
    }
}

void Run_GotoRoom(int index) {
    // Once the room is left the change goes on whole, also after a quit: the game end needs a room.
    WholeEventsScope whole;
    // Ending comes first because it fills the carry list that starting empties, and because it
    // finds the room's slot through currentRoomIndex, which starting overwrites.
    Run_EndRoom(false);
    Run_StartRoom(index, false);
}

bool StartGame() {
    WholeEventsScope whole;
    // Set before the extensions' init, so that EndGame still calls their final hook after a failed
    // init.
    g_gameStarted = true;
    g_MainConsole->Output("StartGame()\n");
    Object_RebuildEventLists();
    Run_ResetForGameStart();
    if (g_roomChangeHooks.extensionInit && !g_roomChangeHooks.extensionInit()) return false;
    bool cursor =
        g_roomChangeHooks.showCursorOption ? g_roomChangeHooks.showCursorOption() : Option_Get().cursorShown;
    if (g_roomChangeHooks.setCursor) g_roomChangeHooks.setCursor(cursor ? 0 : -1);
    // This replaces the pointers without deleting the rooms, so those of an earlier game must be
    // gone already; EndGame frees them.
    g_roomArray.assign(Room_Count(), nullptr);
    // Persistent instances do not outlive the game they belonged to.
    FreeCarry();
    // No code runs here: a count that starts near its end looks now, not in the first room's events.
    IdSpace_LookIfDue();
    if (!g_DebuggerHoldsStart) Run_StartRoom(Room_First(), true);
    g_MainConsole->Output("StartGame() - DONE\n");
    MemoryManager::DumpMemory();
    return true;
}

// The same id can be visited several times: a placed, living instance is in the id table, in its
// room's list and in the definition. The visitor has to cope with repeats.
void Instance_EachIdInUse(const std::function<void(int)>& visit) {
    for (HashIterator<CInstance> it(Instance_IdTable()); !it.Done(); it.Next()) visit(it.Value()->i_id);
    auto visitList = [&](const InstanceList* list) {
        for (const CInstance* inst = list->first; inst; inst = inst->next) visit(inst->i_id);
    };
    // The id table alone is not enough, since instances of a persistent room that was left are out
    // of it but keep their ids.
    for (CRoom* room : g_roomArray) {
        if (!room) continue;
        visitList(room->Active());
        visitList(room->Deactivated());
        if (const RoomDefinition* definition = room->Definition())
            for (const RoomInstanceEntry& e : definition->instances) visit(e.id);
    }
    for (const CInstance* carried : g_carry) visit(carried->i_id);
    // Placed instances come to life again whenever their room is entered.
    for (int index = 0; index < Room_Count(); ++index)
        if (const CRoom* room = Room_Get(index); room && room->Definition())
            for (const RoomInstanceEntry& e : room->Definition()->instances) visit(e.id);
}

// The current room may be one of those deleted, so it is cleared first.
void Run_FreeRoomArray() {
    SetCurrent(nullptr);
    for (CRoom* room : g_roomArray) delete room;
    g_roomArray.clear();
    g_roomArray.shrink_to_fit();
}

void EndGame() {
    WholeEventsScope whole;
    Run_ClearQueuedLoad();
    // A game that never started (a quit while it loaded) has no end events and no extension to end.
    bool started = std::exchange(g_gameStarted, false);
    // The exchange has already lowered the flag, so a second EndGame performs no end events and
    // calls no extension hook.
    if (started) Run_EndRoom(true);
    // Ending the room has just filled the list again, and no next room will take these copies.
    FreeCarry();
    Run_FreeRoomArray();
    if (!started) return;
    bool ok = !g_roomChangeHooks.extensionFinal || g_roomChangeHooks.extensionFinal();
    if (ok && g_roomChangeHooks.setCursor) g_roomChangeHooks.setCursor(0);
}

// --- commands --------------------------------------------------------------------------------------

void Command_GotoRoom(int index) {
    // Only notes the wish; the running event goes on in the present room. A number that names no
    // room is replaced by the stop code below.
    g_Run.pendingRoom = index;
    g_Run.transitionKind = 0;
    if (!Room_Exists(index)) {
        // The text is 24 characters and an int at most 11, so with the closing zero 36 of the 64
        // are used.
        char text[64];
        std::snprintf(text, sizeof text, "Unexisting room number: %d", index);
        FatalRoomError(text);
    }
}

// The limit is the first room in the game's order, which need not be index 0.
void Command_PreviousRoom() {
    int current = g_Run.currentRoomIndex;
    if (current == Room_First()) {
        FatalRoomError("Moving to previous room before the first room.");
        return;
    }
    Command_GotoRoom(Room_Previous(current));
}

void Command_NextRoom() {
    int current = g_Run.currentRoomIndex;
    if (current == Room_Last()) {
        FatalRoomError("Moving to next room after the last room.");
        return;
    }
    Command_GotoRoom(Room_Next(current));
}

// Goes through the ordinary room change, so in Run_GotoRoom a persistent room is entered again as
// it was left, while another is built anew.
void Command_RestartRoom() { Command_GotoRoom(g_Run.currentRoomIndex); }
// Special codes share one variable with room numbers, so of several commands in a step the last
// one counts.
void Command_EndGame() { g_Run.pendingRoom = kRoomEndGame; }
void Command_RestartGame() { g_Run.pendingRoom = kRoomRestartGame; }

// --- hooks and built-ins ---------------------------------------------------------------------------

namespace {

int* CurrentSpeed() { return Current() ? &Current()->m_speed : nullptr; }

// False means no current room or a field not handled here; *out is then left untouched.
bool GetRoomField(RoomField field, double* out) {
    CRoom* room = Current();
    if (!room) return false;
    switch (field) {
    case RoomField::Width:
        *out = room->m_width;
        return true;
    case RoomField::Height:
        *out = room->m_height;
        return true;
    case RoomField::Speed:
        *out = room->m_speed;
        return true;
    case RoomField::Persistent:
        *out = room->m_persistent;
        return true;
    // The colour is read as a signed number, so a value with the top bit set comes out negative:
    // 0xFF000000 gives -16777216.
    case RoomField::BackgroundColour:
        *out = static_cast<int32_t>(room->m_colour);
        return true;
    case RoomField::ShowColour:
        *out = room->m_showColour;
        return true;
    default:
        return false;
    }
}

// Width and height are missing on purpose of the switch: they can be read but writing them returns
// false.
bool SetRoomField(RoomField field, double value) {
    CRoom* room = Current();
    if (!room) return false;
    switch (field) {
    case RoomField::Speed:
        // The cast drops the fraction, so 29.9 becomes 29.
        room->m_speed = static_cast<int>(value);
        return true;
    case RoomField::Persistent:
        room->m_persistent = value != 0;
        return true;
    case RoomField::BackgroundColour:
        // Going through int64_t lets a negative number wrap, -1 becoming 0xFFFFFFFF; casting a
        // negative double straight to an unsigned type is undefined.
        room->m_colour = static_cast<uint32_t>(static_cast<int64_t>(value));
        return true;
    case RoomField::ShowColour:
        room->m_showColour = value != 0;
        return true;
    default:
        return false;
    }
}

// The game family takes room numbers rounded to the nearest, halves to even.
int32_t RoomArgument(int argc, const VMValue* args) { return RoundToInt(argc > 0 ? ValueAsReal(args[0]) : 0.0); }

// A call without arguments goes to room 0.
void F_RoomGoto(VMValue&, CInstance*, CInstance*, int argc, VMValue* args) {
    Command_GotoRoom(RoomArgument(argc, args));
}
void F_RoomGotoPrevious(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_PreviousRoom(); }
void F_RoomGotoNext(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_NextRoom(); }
void F_RoomRestart(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_RestartRoom(); }
void F_GameEnd(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_EndGame(); }
void F_GameRestart(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_RestartGame(); }
// Only answers with the neighbour's number; no room change is asked for.
void F_RoomNext(VMValue& r, CInstance*, CInstance*, int argc, VMValue* args) {
    r = MakeReal(Room_Next(RoomArgument(argc, args)));
}
void F_RoomPrevious(VMValue& r, CInstance*, CInstance*, int argc, VMValue* args) {
    r = MakeReal(Room_Previous(RoomArgument(argc, args)));
}

} // namespace

void Rooms_InstallHooks() {
    // The hooks in force are read, changed and written back, so entries set by others survive. The
    // step hooks below are treated the same way.
    FrameHooks frame = Frame_Hooks();
    frame.roomSpeed = CurrentSpeed;
    frame.endGame = EndGame;
    frame.startGame = [] { StartGame(); };
    frame.gotoRoom = Run_GotoRoom;
    Frame_SetHooks(frame);

    StepHooks step = Frame_StepHooks();
    step.roomDraw = Room_Draw;
    step.applyQueuedLoad = [] { Run_ApplyQueuedLoad(); };
    step.scrollBackgrounds = [] {
        if (CRoom* room = Current()) room->ScrollBackgrounds();
    };
    Frame_SetStepHooks(step);

    RoomAccess access;
    // The instance code fills its entries first; the room's own are then set on top.
    Instance_FillRoomAccess(&access);
    access.get = GetRoomField;
    access.set = SetRoomField;
    access.caption = [] { return Current() ? Current()->Caption() : static_cast<const char*>(nullptr); };
    access.setCaption = [](const char* text) {
        if (Current()) Current()->SetCaption(text);
    };
    access.first = Room_First;
    access.last = Room_Last;
    // Only stores the pending code, so a room change made through this access also waits until the
    // event is over.
    access.gotoRoom = Command_GotoRoom;
    Bindings_SetRoomAccess(access);
}

void Rooms_BindBuiltins() {
    struct Row {
        const char* name;
        BuiltinFn fn;
    };
    static const Row kRows[] = {
        {"room_goto", F_RoomGoto},
        {"room_goto_previous", F_RoomGotoPrevious},
        {"room_goto_next", F_RoomGotoNext},
        {"room_restart", F_RoomRestart},
        {"game_end", F_GameEnd},
        {"game_restart", F_GameRestart},
        {"room_next", F_RoomNext},
        {"room_previous", F_RoomPrevious},
    };
    for (const Row& row : kRows) RebindBuiltinFunction(row.name, row.fn);
}

// The functions hold no room of their own but ask for the current one at each call, so the facts
// stay valid across room changes.
RunFactsSource Rooms_RunFacts() {
    RunFactsSource facts;
    facts.roomSize = [](double* width, double* height) {
        CRoom* room = Run_CurrentRoom();
        if (!room) return false;
        *width = room->Width();
        *height = room->Height();
        return true;
    };
    facts.roomSpeed = [] {
        CRoom* room = Run_CurrentRoom();
        return room ? room->Speed() : 0;
    };
    facts.fps = [] { return static_cast<int>(g_Run.fps); };
    return facts;
}
