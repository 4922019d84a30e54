// Lists and maps nested in lists and maps: the marks that name them, which hold them or are back-links.
//
// A real cell of a list or a map whose kind word carries DsListFlag or DsMapFlag names a list or a map
// by its handle (the real, truncated). The cell's flags word keeps the generation of that structure's
// slot (DsRef), so a mark names one structure: once the game destroys it, the mark reads as empty and
// never reaches what takes the slot next. A mark taken on a handle that names nothing is empty too. The
// top bit of the flags word says the mark is a back-link.
//
// The nesting rule (README): a mark holds what it names unless it would close a loop of holding marks;
// then the loop breaks at one of its structures (the oldest of its maps that a map of the loop names,
// or, with none, its oldest structure) and the loop's holding marks naming that one become back-links,
// which hold nothing. So holding marks never form a loop, and plain counting frees everything: a
// structure whose last holding mark is let go of by a clear, a destroy or a copy into its holder is
// destroyed, and what it held after it; a replaced, overwritten or deleted cell only lets go, leaving the
// structure to the game's own handle. Each structure counts its holding marks and knows the structures
// they are in, so a loop is looked for from both ends by turns (what leads to the holder, what the named
// structure leads to) until either side runs out (ds_nest.cpp).
//
// Structures that go because a hold ended are destroyed one after another within the call, not inside
// each other, so a chain of any length costs no stack. A structure that is being cleared, copied into or
// copied from is never destroyed by the let-go of a cell inside that operation: it is in the game's
// hands right now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/memory.h"
#include "script/value.h"

class CDS_List;
struct DsNestNode;
class CDS_Map;

constexpr uint32_t kDsMarkMask = 0xC0000000u; // DsMapFlag | DsListFlag
// In a marked cell's flags word: the mark is a back-link; the rest is the generation.
constexpr uint32_t kDsBackLink = 0x80000000u;

// The deepest nesting the engine writes and reads back: levels of maps, lists and arrays in a JSON text
// (the outer map is level 1), and of arrays in the text forms. Far above any real save, and low enough
// that the readers' own stacks stay small.
constexpr int kDsMaxNesting = 10000;

// The structures a structure's holding marks are in, with how many each: a plain array, so that a list
// or a map stays small enough for the allocator's quick bins (freeing a scene of many leaves no sorting
// to the next allocations).
class DsHolders {
public:
    struct Entry {
        DsNestNode* first;
        uint32_t second;
    };
    DsHolders() = default;
    ~DsHolders() { MemoryManager::Free(m_data); }
    DsHolders(const DsHolders&) = delete;
    DsHolders& operator=(const DsHolders&) = delete;

    size_t size() const { return m_size; }
    Entry& operator[](size_t i) { return m_data[i]; }
    const Entry& operator[](size_t i) const { return m_data[i]; }
    Entry& back() { return m_data[m_size - 1]; }
    const Entry* begin() const { return m_data; }
    const Entry* end() const { return m_data + m_size; }
    void push_back(const Entry& e) {
        if (m_size == m_room) {
            m_room = m_room ? m_room * 2 : 2;
            m_data = static_cast<Entry*>(QV_REALLOC(m_data, sizeof(Entry) * m_room));
        }
        m_data[m_size++] = e;
    }
    void pop_back() { --m_size; }

private:
    Entry* m_data = nullptr;
    uint32_t m_size = 0, m_room = 0;
};

// What every list and map keeps for the marks that name it: when it was made, how many holding marks
// name it and which structures they are in, and the marks of the loop searches.
struct DsNestNode {
    DsNestNode(bool isMap, void* structure);
    ~DsNestNode();
    DsNestNode(const DsNestNode&) = delete;
    DsNestNode& operator=(const DsNestNode&) = delete;

    bool IsMap() const { return (made & 1) != 0; }

    void* const owner;   // the CDS_List or CDS_Map
    const uint64_t made; // twice the order it was made in over lists and maps, plus 1 for a map
    uint32_t holds = 0;  // holding marks that name it
    int busy = 0;        // see DsBusy
    DsHolders holders;   // a table finds them once they are many
    std::unordered_map<DsNestNode*, size_t>* holderAt = nullptr;
    // The loop searches that found it (on each side, and in the loop), and where.
    uint64_t seen[3] = {0, 0, 0};
    uint32_t at[2] = {0, 0};
};

// A list or a map as a holder of marks.
struct DsHolder {
    DsNestNode* node = nullptr;
};

// A real cell with a nesting mark (the map mark wins when a crafted cell has both).
inline bool DS_IsMarked(const VMValue& cell) {
    return (cell.kind & kDsMarkMask) != 0 && (cell.kind & kValueKindMask) == VALUE_REAL;
}
// A marked cell that names without holding.
inline bool DS_IsBackLink(const VMValue& cell) { return DS_IsMarked(cell) && (cell.flags & kDsBackLink) != 0; }

// The live structure a marked cell names; null for any other cell and for an empty mark.
CDS_List* DS_MarkedList(const VMValue& cell);
CDS_Map* DS_MarkedMap(const VMValue& cell);

// Marks a real cell of a list or map with DsListFlag or DsMapFlag, letting go of what it named before;
// the mark names the structure its real names now (empty when that names none) and holds it unless it
// would close a loop. Any other cell is left as it is.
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

// Copies a cell of one list or map into another, holder (copies): a back-link comes as a back-link, a
// holding mark as a new mark. The target must hold no mark.
void DS_CopyCell(VMValue* target, const VMValue* source, DsHolder holder);

// A value coming in from a script: the nesting marks and any other flag bit go (only the structures
// mark cells, and only through DS_Mark).
inline void DS_TakeIn(VMValue* v) { v->kind &= kValueKindMask; }

// Stores a script value into a cell of a list or map: the old mark lets go (kKeep), the value comes in
// unmarked.
void DS_StoreCell(VMValue* cell, const VMValue* value, DsHolder holder);

// The span of an operation of a list or map that lets go of marks: destructions that its let-goes
// call for wait until the outermost span ends.
void DsNest_Enter();
void DsNest_Leave();

// A span in which the structures given (their busy counts; null for none) are never destroyed.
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
