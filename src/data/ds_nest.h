// Lists and maps nested in lists and maps: the marks that name them and the hold that keeps them.
//
// A real cell of a list or a map whose kind word carries DsListFlag or DsMapFlag names a list or a map
// by its handle (the real, truncated). The cell's flags word keeps the generation of that structure's
// slot (DsRef), so a mark names one structure: once the game destroys it, the mark reads as empty and
// never reaches what takes the slot next. A mark taken on a handle that names nothing is empty too.
//
// Every live mark is one hold on the structure it names (the pool's per-slot count). A structure lets
// go of its marks in two ways. Clearing, destroying or being copied into destroys a named structure
// whose last hold that was; a replaced, overwritten or deleted cell only lets go, leaving the structure
// to the game's own handle. So copies share what they name, whatever order they are made, copied back
// and destroyed in, and each nested structure is destroyed once, by the last holder that clears.
//
// Structures that go because a hold ended are destroyed one after another, not inside each other, so a
// chain of any length costs no stack. A structure that is being cleared, copied into or copied from is
// never destroyed by the let-go of a cell inside that operation: it is in the game's hands right now.
//
// Rings (structures that hold each other round, as children holding their parent do) are freed by the
// ring rule: a ring that nothing outside it holds is the game's, as a structure nested nowhere is, and a
// ring goes whole when the last hold on it from outside it is let go by a destroy, a clear or a copy
// into its holder. Rings are the marks as they stand at the end of the step: a mark made and let go of
// within it made no ring. Destroying or clearing a member of a ring lets go of that member's holds only
// (by the counting above), wherever the ring is held. Rings are not looked for at each let-go: every
// let-go is written in a book, and a collection reads the book at the end of the step, never inside
// one, and walks what the let-go structures reach once for all of them; the walk and the freeing of
// what it finds are paid a part each step end, and a structure answers until it goes (ds_nest.cpp).
#pragma once

#include <cstdint>

#include "data/ds_pool.h"
#include "script/value.h"

class CDS_List;
class CDS_Map;

constexpr uint32_t kDsMarkMask = 0xC0000000u; // DsMapFlag | DsListFlag

// The deepest nesting the engine writes and reads back: levels of maps, lists and arrays in a JSON text
// (the outer map is level 1), and of arrays in the text forms. Far above any real save, and low enough
// that the readers' own stacks stay small.
constexpr int kDsMaxNesting = 10000;

// A real cell with a nesting mark (the map mark wins when a crafted cell has both).
inline bool DS_IsMarked(const VMValue& cell) {
    return (cell.kind & kDsMarkMask) != 0 && (cell.kind & kValueKindMask) == VALUE_REAL;
}

// The live structure a marked cell names; null for any other cell and for an empty mark.
CDS_List* DS_MarkedList(const VMValue& cell);
CDS_Map* DS_MarkedMap(const VMValue& cell);

// A list or a map as a holder: its kind and its slot's identity when it took the slot (a structure not
// yet in its table, as JSON builds them, has generation 0 and is no one's).
struct DsHolder {
    bool map = false;
    DsRef ref;
};

// Marks a real cell of a list or map with DsListFlag or DsMapFlag, letting go of what it named before
// and taking a hold on the structure its real names now (empty when that names none). Any other cell
// is left as it is.
void DS_Mark(VMValue* cell, uint32_t mark, DsHolder holder);

enum class DsLetGo {
    kKeep,    // the structure stays, held or not
    kDestroy, // destroyed when this was its last hold
};
// Lets go of the structure a marked cell of holder names and clears the marks; the value stays.
void DS_Unmark(VMValue* cell, DsLetGo how, DsHolder holder);
// DS_Unmark with kDestroy, then the cell is freed (the clears and destructors of lists and maps).
inline void DS_FreeNested(VMValue* cell, DsHolder holder) {
    if (cell->kind & kDsMarkMask) DS_Unmark(cell, DsLetGo::kDestroy, holder);
    FreeValue(cell);
}

// Copies a cell of one list or map into another, holder (copies): a mark comes along with a hold of
// its own. The target must hold no mark.
void DS_CopyCell(VMValue* target, const VMValue* source, DsHolder holder);

// A value coming in from a script: the nesting marks and any other flag bit go (only the structures
// mark cells, and only through DS_Mark).
inline void DS_TakeIn(VMValue* v) { v->kind &= kValueKindMask; }

// Stores a script value into a cell of a list or map: the old mark lets go (kKeep), the value comes in
// unmarked.
void DS_StoreCell(VMValue* cell, const VMValue* value, DsHolder holder);

// The span of an operation of a list or map that lets go of marks: destructions that its let-goes
// call for wait until the outermost span ends, and the structures given (their busy counts; null for
// none) are busy until then.
void DsNest_Enter();
void DsNest_Leave();

// The end of a step: the collector works on the book of let-gos and on what it found, paid from a
// credit that each let-go and each step end adds to and bounded for one step (what is not done goes on
// at the next).
void DsNest_StepEnd();
// Ends steps with no bound until the collector has nothing left to do (tests, benchmarks).
void DsNest_CollectAll();
// Nothing booked, no collection under way and no garbage waiting (tests).
bool DsNest_Idle();
// The most work (structures, marks and let-gos looked at) one step end does (0 for the default);
// answers the old bound.
int DsNest_SetStepBound(int units);
// Forgets the book and any collection under way (with the tables, DsPools_FreeAll).
void DsNest_Reset();

class DsBusy {
public:
    explicit DsBusy(int* first, int* second = nullptr) : m_first(first), m_second(second) {
        if (m_first) ++*m_first;
        if (m_second) ++*m_second;
        DsNest_Enter();
    }
    ~DsBusy() {
        DsNest_Leave(); // while the structures are still busy
        if (m_first) --*m_first;
        if (m_second) --*m_second;
    }
    DsBusy(const DsBusy&) = delete;
    DsBusy& operator=(const DsBusy&) = delete;

private:
    int* m_first;
    int* m_second;
};
