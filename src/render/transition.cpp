/*
 * Stores script-defined kinds in a vector indexed directly by kind, beside a separate step count;
 * lookups outside the vector, or of rows not defined, give -1 or null.
 */
#include "render/transition.h"

#include <string>
#include <vector>

namespace {

struct TransitionRow {
    int scriptId = -1;
    bool named = false;
    std::string name;
};
std::vector<TransitionRow> g_transitionTable;
constexpr int kDefaultSteps = 80;
int g_steps = kDefaultSteps;

} // namespace

void GR_Transition_Define(int kind, const char* name, int scriptId) {
    if (kind < 1 || kind > 999999) return;
    // Kind 5 on an empty table makes 1005 rows, so the next growth comes with kind 1005.
    if (kind >= static_cast<int>(g_transitionTable.size()))
        g_transitionTable.resize(static_cast<size_t>(kind) + 1000);
    TransitionRow& row = g_transitionTable[static_cast<size_t>(kind)];
    row.scriptId = scriptId;
    // Kept apart from the text so that an empty name and no name stay distinct.
    row.named = name != nullptr;
    row.name = name ? name : "";
}

int GR_Transition_Capacity() { return static_cast<int>(g_transitionTable.size()); }

int GR_Transition_ScriptId(int kind) {
    return kind >= 0 && kind < GR_Transition_Capacity()
               ? g_transitionTable[static_cast<size_t>(kind)].scriptId
               : -1;
}

// The pointer belongs to the row: defining a kind or clearing the table can end it, so copy the
// name to keep it.
const char* GR_Transition_Name(int kind) {
    if (kind < 0 || kind >= GR_Transition_Capacity()) return nullptr;
    const TransitionRow& row = g_transitionTable[static_cast<size_t>(kind)];
    return row.named ? row.name.c_str() : nullptr;
}

void GR_Transition_SetSteps(int steps) { g_steps = steps < 1 ? 1 : steps; }
int GR_Transition_GetSteps() { return g_steps; }

void GR_Transition_Reset() { g_steps = kDefaultSteps; }

void GR_Transition_ClearState() {
    g_transitionTable.clear();
    g_transitionTable.shrink_to_fit();
    GR_Transition_Reset();
}
