// The locals of running code: one cell per local the code block names, at a slot fixed for the block,
// so the fast loop reaches a local by index. The variable list a debugger, an error report or a
// by-name reader sees is built from the cells on demand, in the order the list itself would keep.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "script/bytecode.h"
#include "script/value.h"

class CVariableList;

// The locals a block can name (every variable its push and pop instructions can reach as a local),
// with their slots. A pure function of the bytecode.
struct LocalLayout {
    const uint8_t* bytes = nullptr;
    int size = 0;
    std::vector<int32_t> ids;   // by slot
    std::vector<int32_t> table; // open addressing: slot + 1, 0 for an empty entry
    uint32_t mask = 0;
    int count = 0; // ids.size(), kept once made: every call asks


    int SlotOf(int id) const {
        if (table.empty()) return -1;
        for (uint32_t h = static_cast<uint32_t>(id) * 2654435761u;; ++h) {
            int32_t e = table[h & mask];
            if (e == 0) return -1;
            if (ids[static_cast<size_t>(e - 1)] == id) return e - 1;
        }
    }
    int Count() const { return count; }
};

LocalLayout* Locals_MakeLayout(const uint8_t* bytes, int size);
// Makes (or remakes, for changed bytes) the layout kept with a block.
const LocalLayout* Locals_RemakeLayout(VMBuffer* code);
// The layout of a block, made at its first use and kept with it (inline: every call asks).
[[gnu::always_inline]] inline const LocalLayout* Locals_LayoutFor(VMBuffer* code) {
    if (!code) return nullptr;
    const LocalLayout* layout = code->layout;
    if (layout && layout->bytes == code->data && layout->size == code->size) [[likely]]
        return layout;
    return Locals_RemakeLayout(code);
}
void Locals_FreeLayout(LocalLayout* layout);

// The cells of every open frame, innermost last: reserved once, never moved.
struct LocalCell;
struct LocalCellStack {
    LocalCell* base = nullptr;
    size_t top = 0;
};
extern LocalCellStack g_LocalCells;
constexpr size_t kLocalCellStackCells = size_t{1} << 22;
LocalCell* Locals_ReserveCells();

struct LocalCell {
    VMValue value;
    uint32_t order; // 0: the local does not exist yet; else when it came to exist (the list's age)
};

class LocalFrame {
public:
    LocalFrame() = default;
    ~LocalFrame();
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

    // Takes cells for the layout (set to nothing); false when the cell stack is full. Inline, as
    // every script call opens a frame and most blocks name few locals or none. A closed frame holds no
    // cells and no locals (see Close), so only what differs is written.
    [[gnu::always_inline]] bool Open(const LocalLayout* layout) {
        int n = layout ? layout->count : 0;
        if (n == 0) { // no cells to take: a script with no locals of its own, the common short call
            m_layout = layout;
            return true;
        }
        LocalCell* base = g_LocalCells.base ? g_LocalCells.base : Locals_ReserveCells();
        if (g_LocalCells.top + static_cast<size_t>(n) > kLocalCellStackCells) [[unlikely]]
            return false;
        m_layout = layout;
        m_cells = base + g_LocalCells.top;
        m_cellCount = n;
        g_LocalCells.top += static_cast<size_t>(n);
        for (int i = 0; i < n; ++i) m_cells[i].order = 0;
        return true;
    }
    // Frees what the locals hold and gives the cells back: the frame is left with no cells and no
    // locals (m_made and m_count 0), as Open expects it.
    [[gnu::always_inline]] void Close() {
        if ((m_count | m_cellCount) == 0) return; // one test for the common short call
        if (m_count > 0) Clear();
        if (m_cellCount > 0) {
            g_LocalCells.top -= static_cast<size_t>(m_cellCount);
            m_cellCount = 0;
            m_cells = nullptr;
        }
    }

    LocalCell* Find(int id) {
        int slot = m_layout ? m_layout->SlotOf(id) : -1;
        if (slot >= 0) return m_cells[slot].order ? &m_cells[slot] : nullptr;
        return FindExtra(id);
    }
    LocalCell* FindOrAdd(int id) {
        int slot = m_layout ? m_layout->SlotOf(id) : -1;
        if (slot >= 0) return CellAt(slot);
        return AddExtra(id);
    }
    // The cell of a slot, made when the local does not exist yet (inline: the fast loop's stores ask).
    [[gnu::always_inline]] LocalCell* CellAt(int slot) {
        LocalCell* c = &m_cells[slot];
        if (!c->order) {
            c->value = MakeReal(0.0);
            c->order = ++m_made;
            ++m_count;
        }
        return c;
    }
    LocalCell* Cells() const { return m_cells; }
    const LocalLayout* Layout() const { return m_layout; }

    // The variable list's reads and writes, with its rules for a local that does not exist.
    bool Get(int id, int packedIndex, VMValue* out);
    void Set(int id, int packedIndex, VMValue* value, bool take = false); // take: see SetValueIndexed
    int Count() const { return m_count; }
    void Clear();

    // The locals as the specified variable list: a view valid until the next call or a change of a
    // local. Its values are the cells' own, not copies: nothing may change or keep them.
    CVariableList* View();

private:
    LocalCell* FindExtra(int id);
    LocalCell* AddExtra(int id);
    void DropView();

    // Locals the layout does not name (none reach here from the block's own code).
    struct Extra {
        int id;
        LocalCell cell;
    };
    const LocalLayout* m_layout = nullptr;
    LocalCell* m_cells = nullptr;
    std::unique_ptr<std::vector<std::unique_ptr<Extra>>> m_extra;
    CVariableList* m_view = nullptr;
    uint32_t m_made = 0;
    int m_count = 0;
    int m_cellCount = 0;
};

// The view of a frame's locals (null for none), for readers that take a variable list.
CVariableList* Locals_View(LocalFrame* frame);
int Locals_CellsInUse();
