// The remote debugger: a server for one IDE that can pause and step the game, set breakpoints and read
// and change its data. It listens on loopback unless the options file names the IDE's host, and then
// takes that host alone.
#pragma once

#include <cstdint>
#include <string>

class CInstance;
struct VMContext;
struct VMValue;

struct DebugServerHooks;
struct ScriptArray;

// What app/'s start-up connects the debugger through: the run's server hooks (start, the per-frame
// update, destroy), the error report's way to show an error in the IDE, the modal dialogs' enter and
// leave (the service thread answers the IDE while a dialog holds the main thread), and the end of an
// array a reference was handed out for. The machine's, console's and reply's hooks are the server's
// own: set while it runs.
DebugServerHooks Debugger_ServerHooks();
void Debugger_ShowError(const char* text);
void Debugger_DialogOpened();
void Debugger_DialogClosed();
void DebugRef_ArrayFreed(ScriptArray* array);

bool Debug_IsConnected();
bool Debug_IsPaused();
// The per-frame tick: answers the IDE, enters the first room of a held game, announces.
void Debug_Update();
// Holds the game inside its code until the IDE steps (1) or resumes (0).
int Debug_PausedLoop(VMContext* ctx);
void Debug_StartServiceThread();
void Debug_StopServiceThread();
void Debug_ForwardConsole(const char* text);

// The listening socket's address and port ("" and -1 without a server).
std::string Debug_ServerAddress();
int Debug_ServerPort();

// The instance page shows a body's values as the phy_ variables read them, in the order of the
// instance record (active, fixed rotation, angular velocity, linear velocity x and y, speed x and y,
// position x and y, rotation, bullet, centre of mass x and y, dynamic, kinematic, inertia, mass,
// sleeping). The variable table's readers, filled by app/'s start-up; without them every place is a zero.
constexpr int kDebugPhysicsFields = 18;
using DebugPhysicsRead = bool (*)(CInstance* inst, int index, VMValue* out);
void Debug_SetPhysicsReaders(const DebugPhysicsRead (&readers)[kDebugPhysicsFields]);
const DebugPhysicsRead* Debug_PhysicsReaders();
