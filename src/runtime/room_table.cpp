/*
 * Keeps rooms and their names in two arrays that share one index, with the play order in a
 * separate list. Room_InitTables empties all three, so it has to come before Room_LoadOrder;
 * Room_Load then fills the arrays and Room_Prepare compiles creation code that came as text. Rooms
 * added or duplicated later go at the end of the arrays and are not put into the order.
 */
#include "runtime/room_table.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/containers.h"
#include "foundation/memory.h"
#include "foundation/name_index.h"
#include "runtime/game_file.h"
#include "runtime/room.h"
#include "runtime/run_state.h"
#include "runtime/window_scaling.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/error.h"

namespace {

// Names to indices, in place of a walk over the table.
NameIndex& g_roomNameIndex = *new NameIndex;

cARRAY_CLASS<CRoom> g_rooms;
cARRAY_MEMORY<char> g_roomNames;
std::vector<int> g_order;

// Appends a room under the name "__newroom<index>"; returns the index.
int Append(CRoom* room) {
    // Both arrays have the same length, so the length of the names is also the new room's index:
    // with 5 rooms the new one gets 5 and the name "__newroom5".
    int index = g_roomNames.Length();
    char name[32];
    std::snprintf(name, sizeof name, "__newroom%d", index);
    g_roomNames.SetLength(index + 1);
    g_roomNames[index] = QV_STRDUP(name);
    g_rooms.SetLength(index + 1);
    g_rooms[index] = room;
    return index;
}

} // namespace

void Room_InitTables() {
    g_roomNameIndex.Invalidate();
    g_rooms.SetLength(0);
    g_roomNames.SetLength(0);
    g_order.clear();
    Display_ResetGui(); // the GUI layer the rooms draw starts from the window's size
}

bool Room_Load(const ChunkView& chunk) {
    g_roomNameIndex.Invalidate();
    // The order came with the header, before this chunk.
    g_rooms.SetLength(0);
    g_roomNames.SetLength(0);
    if (!GameFile_CheckOffsetList(chunk, 0x38)) return false;
    GameDataView c{chunk.payload, chunk.length};
    GameDataView file = g_GameImage.View();
    int count = static_cast<int>(c.U32(0));
    if (count <= 0) return true;
    g_rooms.SetLength(count);
    g_roomNames.SetLength(count);
    // Slots are nulled first, so a gap or an early return below leaves entries that Room_Exists
    // reports as missing.
    for (int i = 0; i < count; ++i) {
        g_rooms[i] = nullptr;
        g_roomNames[i] = nullptr;
    }
    for (int i = 0; i < count; ++i) {
        // The offsets follow the 4-byte count, so entry 2 is read at byte 12. A zero offset is a
        // gap, skipped without shifting later indices.
        uint32_t at = c.U32(4 + 4 * i);
        if (at == 0) continue;
        auto* room = new CRoom();
        // Stored before loading, so the table still holds the room when LoadFromChunk fails.
        g_rooms[i] = room;
        if (!room->LoadFromChunk(file, at, g_GameHeader.version)) return false;
        g_roomNames[i] = QV_STRDUP(room->Name() ? room->Name() : "");
    }
    return true;
}

void Room_LoadOrder(const std::vector<int32_t>& order) { g_order.assign(order.begin(), order.end()); }

int Room_Count() { return g_rooms.Length(); }
bool Room_Exists(int index) { return index >= 0 && index < g_rooms.Length() && g_rooms[index]; }
CRoom* Room_Get(int index) { return Room_Exists(index) ? g_rooms[index] : nullptr; }

const char* Room_GetName(int index) {
    if (!Room_Exists(index) || index >= g_roomNames.Length() || !g_roomNames[index]) return "<undefined>";
    return g_roomNames[index];
}

int Room_Find(const char* name) {
    return g_roomNameIndex.Lookup(name, std::min(g_rooms.Length(), g_roomNames.Length()),
                                  [](int i) -> const char* { return g_rooms[i] ? g_roomNames[i] : nullptr; });
}

int Room_Add() {
    auto* room = new CRoom();
    room->MakeOwnDefinition();
    return Append(room);
}

int Room_Duplicate(int index) {
    CRoom* source = Room_Get(index);
    if (!source) return -1;
    auto* room = new CRoom();
    room->m_ownsDefinition = true;
    room->Assign(source, false);
    return Append(room);
}

bool Room_Assign(int index, int source) {
    g_roomNameIndex.Invalidate();
    if (!Room_Exists(index) || !Room_Exists(source)) return false;
    auto* room = new CRoom();
    // The copy is complete before the old room is deleted, so index may equal source. The name at
    // index stays, but pointers taken earlier with Room_Get(index) are invalid afterwards.
    room->Assign(g_rooms[source], true);
    delete g_rooms[index];
    g_rooms[index] = room;
    return true;
}

int Room_First() { return g_order.empty() ? -1 : g_order.front(); }
int Room_Last() { return g_order.empty() ? -1 : g_order.back(); }

int Room_Previous(int room) {
    if (g_order.size() < 2) return -1;
    // Starts at 1 because the first room has no predecessor: with order {4, 2, 7}, 7 gives 2,
    // while 4 and any unlisted room give -1.
    for (size_t i = 1; i < g_order.size(); ++i)
        if (g_order[i] == room) return g_order[i - 1];
    return -1;
}

int Room_Next(int room) {
    if (g_order.size() < 2) return -1;
    // Stops one short of the end so that g_order[i + 1] stays in range; with {4, 2, 7}, 7 gives
    // -1.
    for (size_t i = 0; i + 1 < g_order.size(); ++i)
        if (g_order[i] == room) return g_order[i + 1];
    return -1;
}

const std::vector<int>& Room_Order() { return g_order; }

bool Room_Prepare() {
    if (g_CompiledCode) return true;
    char name[1024];
    for (int i = 0; i < g_rooms.Length(); ++i) {
        CRoom* room = g_rooms[i];
        if (!room) continue;
        const char* roomName = Room_GetName(i);
        bool ok = true;
        if (room->m_codeText && *room->m_codeText && room->m_code && !room->m_code->m_compiled) {
            std::snprintf(name, sizeof name, kCodeNameRoom, roomName);
            ok = room->m_code->Compile(name);
        }
        const RoomDefinition* def = room->Definition();
        // Testing ok here skips the instances when the room's own code failed, and stops at the
        // first instance that fails.
        for (size_t k = 0; ok && def && k < def->instances.size(); ++k) {
            CCode* code = Code_GetByIndex(def->instances[k].code);
            if (!code || code->m_compiled) continue;
            std::snprintf(name, sizeof name, kCodeNameInstance, roomName, static_cast<int>(k));
            ok = code->Compile(name);
        }
        if (!ok) {
            std::string text =
                std::string("COMPILATION ERROR in room script\n") + (Code_ErrorText ? Code_ErrorText : "");
            ShowError(text.c_str(), false);
            return false;
        }
    }
    return true;
}

void Room_FreeAll() {
    g_roomNameIndex.Invalidate();
    // Both current-room pointers are cleared before the tables are emptied, so neither is left
    // pointing at a room the table has dropped.
    Run_SetCurrentRoom(nullptr);
    InstanceRoom_Set(nullptr);
    Room_InitTables();
    g_order.shrink_to_fit();
    g_Run.stepCounter = 0;
}

void Room_InstallLoader() {
    GameFile_SetChunkHandler(ChunkTag("ROOM"), Room_Load);
    GameFile_SetPrepareStep(PrepareStep::Rooms, Room_Prepare);
}
