// The room table (one room per index, from the ROOM chunk, with their names), the room order of the
// game header, and the preparation step that compiles rooms' and placed instances' creation code.
#pragma once

#include <cstdint>
#include <vector>

class CRoom;
struct ChunkView;

void Room_InitTables();
// The ROOM chunk; false when an entry does not fit the file.
bool Room_Load(const ChunkView& chunk);
void Room_LoadOrder(const std::vector<int32_t>& order);

int Room_Count();
bool Room_Exists(int index);
CRoom* Room_Get(int index);
const char* Room_GetName(int index); // "<undefined>" when the room does not exist
int Room_Find(const char* name);

int Room_Add();
int Room_Duplicate(int index);
bool Room_Assign(int index, int source);

int Room_First();
int Room_Last();
int Room_Previous(int room);
int Room_Next(int room);
const std::vector<int>& Room_Order();

// Compiles creation code of games stored as source text; false at the first failure.
bool Room_Prepare();
// Shutdown: no current room, both tables and the order emptied, the step counter 0.
void Room_FreeAll();

// The ROOM chunk handler and the preparation step.
void Room_InstallLoader();
