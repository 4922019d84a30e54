// What the virtual machine needs of the game's instances, before the runtime's instance tables
// exist: variable lists of instances, lookup by id, and the instance lists an object index or "all"
// names (the room's active list, an object's instances, the pending object-change and activation
// lists). The runtime installs its world; tests install a small one of their own.
#pragma once

#include <cstddef>
#include <functional>

#include "script/variables.h"

class CInstance;

class InstanceWorld {
public:
    virtual ~InstanceWorld() = default;
    virtual CVariableList* VariablesOf(CInstance* instance) = 0;
    // The byte offset of the list pointer in an instance when VariablesOf only reads it there, so
    // that self variables are reached without a call; -1 otherwise.
    virtual std::ptrdiff_t VariablesOffset() { return -1; }
    virtual int IdOf(CInstance* instance) = 0;
    // A live instance (not marked for deletion) with this id, or null.
    virtual CInstance* FindById(int id) = 0;
    // Visits the list's instances that are neither marked nor deactivated, in list order, until the
    // visitor answers false. objectIndex is ignored for the room's active list.
    virtual void ForEach(InstanceListKind list, int objectIndex,
                         const std::function<bool(CInstance*)>& visit) = 0;
    // Neither marked for deletion nor deactivated (an earlier pass of a with may have changed that).
    virtual bool IsLive(CInstance*) { return true; }
};

// Installs the world (null: none) and routes variable access through it.
void InstanceWorld_Install(InstanceWorld* world);
InstanceWorld* InstanceWorld_Get();
