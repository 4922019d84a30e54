// Entering and leaving rooms between steps, the live room objects (persistent rooms keep theirs), the
// carry list of persistent instances, the game start and end, and the room and game commands that set
// the pending room code.
#pragma once

#include <functional>
#include <vector>

class CInstance;
class CRoom;

// Neighbours of the room change that other parts of the engine provide; null entries do nothing
// (a null extension hook succeeds).
struct RoomChangeHooks {
    bool (*extensionInit)() = nullptr;
    bool (*extensionFinal)() = nullptr;
    void (*setCursor)(int cursor) = nullptr;
    void (*sizeWindow)() = nullptr;
    void (*effectClear)() = nullptr;
    void (*removeVirtualButtons)() = nullptr;
    bool (*showCursorOption)() = nullptr;
};
void RoomChange_SetHooks(const RoomChangeHooks& hooks);
const RoomChangeHooks& RoomChange_Hooks();

// While set, the game start does not enter the first room (the remote debugger holds it).
extern bool g_DebuggerHoldsStart;

void Run_StartRoom(int index, bool starting);
void Run_EndRoom(bool ending);
void Run_GotoRoom(int index);
// False when the extensions' init functions failed (no room is entered).
bool StartGame();
void EndGame();

// The live room object of the room being played, or null.
CRoom* Run_CurrentRoom();
// The live room objects by index (game saves), the current room set directly, and the window sized
// to the current room.
std::vector<CRoom*>& Run_RoomArray();
void Run_SetCurrentRoomObject(CRoom* room);
void Run_SizeWindow();
// Number of slots of the room array and the carry list's size (tests).
int Run_RoomArraySize();
int Run_CarryCount();
// Visits the persistent instances being carried into the next room.
void Run_EachCarried(const std::function<void(const CInstance*)>& visit);
// Frees the carry list (shutdown).
void Run_FreeCarryList();
// Deletes every live room object (a run that ended without its game end).
void Run_FreeRoomArray();

// The room and game commands of the script.
void Command_GotoRoom(int index);
void Command_PreviousRoom();
void Command_NextRoom();
void Command_RestartRoom();
void Command_EndGame();
void Command_RestartGame();

// Installs the frame's room hooks, the step's scrolling and room drawing, the built-in variables'
// room access (after the instance hooks) and the room built-ins (after the registration).
void Rooms_InstallHooks();
void Rooms_BindBuiltins();
// The current room's size and speed and the frame rate, for audio, particle effects and the rest
// below the rooms.
struct RunFactsSource;
RunFactsSource Rooms_RunFacts();

// One frame of the room (render/room_draw.h).
void Room_Draw();
