/*
 * Keeps one process-wide copy of each accessor table, replaced whole by its setter and handed out
 * by const reference.
 */
#include "runtime/field_access.h"

namespace {

InstanceFieldAccess g_fields;
RoomAccess g_room;

} // namespace

void Bindings_SetInstanceFieldAccess(const InstanceFieldAccess& access) { g_fields = access; }
const InstanceFieldAccess& Bindings_InstanceFieldAccess() { return g_fields; }

void Bindings_SetRoomAccess(const RoomAccess& access) { g_room = access; }
const RoomAccess& Bindings_RoomAccess() { return g_room; }
