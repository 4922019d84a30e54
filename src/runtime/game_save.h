// Game save and load: the whole run (run state, global variables, every live room with its instances,
// the virtual buttons) as one record in a byte buffer. Saving is immediate; a load is queued and
// applied at the start of the next step, and only once the whole record has been read and checked.
#pragma once

class IBuffer;
class CRoom;
class CInstance;

// game_save: false when the file could not be written (the old file, if any, stays whole).
bool Run_SaveGame(const char* fileName);
// game_save_buffer: false when the handle names no buffer.
bool Run_SaveGameToBuffer(int handle);
// game_load: reads the file into a new buffer and queues it.
bool Run_LoadGame(const char* fileName);
// game_load_buffer: queues the buffer by handle (resolved when applied).
bool Run_QueueLoadGame(int handle);
// Start of the step: applies the queued load; false when nothing was queued or the record was refused.
bool Run_ApplyQueuedLoad();
// Forgets a queued load (game end, tests); deletes the buffer game_load made.
void Run_ClearQueuedLoad();

// The record of one room and of one instance, for the save.
void Room_Save(CRoom* room, IBuffer* buffer);
void Instance_Save(CInstance* inst, IBuffer* buffer);
