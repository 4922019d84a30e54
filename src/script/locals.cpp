/*
 * Local variables live in cells taken from one large reserved stack, and each block's layout says
 * which variable has which slot. The layout is worked out by walking the bytecode once; ids it
 * does not name go to a separate list of extras in the frame. Both kinds draw their age from the
 * same counter, which lets a variable list be rebuilt in creation order. That list borrows the
 * cells' values, so it must be emptied before the cells or the list are freed.
 */
#include "script/locals.h"

#include <sys/mman.h>

#include <algorithm>

#include "foundation/memory.h"
#include "script/variables.h"

namespace {

// Layouts replaced while frames may still use them; kept to the end of the process.
std::vector<LocalLayout*>& g_retired = *new std::vector<LocalLayout*>();

} // namespace

LocalCellStack g_LocalCells;

// Pages are only committed as frames reach them.
LocalCell* Locals_ReserveCells() {
    if (!g_LocalCells.base) {
        void* p = mmap(nullptr, kLocalCellStackCells * sizeof(LocalCell), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) OutOfMemory_Handler();
        g_LocalCells.base = static_cast<LocalCell*>(p);
    }
    return g_LocalCells.base;
}

LocalLayout* Locals_MakeLayout(const uint8_t* bytes, int size) {
    auto* layout = new LocalLayout();
    layout->bytes = bytes;
    layout->size = size;
    // Every push and pop of a variable as the handlers would read it, whatever the operand flag
    // says: a name too many costs a cell, one too few only the slow path.
    for (int pc = 0; pc + 4 <= size;) {
        uint32_t word = ReadU32(bytes + pc);
        int handler = (word >> 24) & kOpHandlerMask;
        int t1 = InstrType1(word);
        if ((handler == (eOp_Push & kOpHandlerMask) || handler == (eOp_Pop & kOpHandlerMask)) &&
            t1 == eVMT_Variable && pc + 8 <= size && word < 0xFF000000u) {
            uint32_t ref = ReadU32(bytes + pc + 4);
            int selector = InstrFieldSigned(word);
            // Without a selector in the field the reference counts as local; with one, only
            // selectors -7 and -8 without an instance id do.
            bool local = !(ref & kVarRefSelectorInField) ||
                         (!(ref & kVarRefInstanceId) && (selector == -7 || selector == -8));
            int id = static_cast<int>(ref & kVarRefIdMask);
            if (local && std::find(layout->ids.begin(), layout->ids.end(), id) == layout->ids.end())
                layout->ids.push_back(id);
        }
        pc += InstructionLength(word);
    }
    layout->count = static_cast<int>(layout->ids.size());
    if (!layout->ids.empty()) {
        // The table is a power of two at least twice the number of ids, so a mask replaces the
        // modulo and a probe for an absent id meets an empty entry. Three ids give 8 entries and
        // mask 7.
        size_t entries = 4;
        while (entries < 2 * layout->ids.size()) entries *= 2;
        layout->table.assign(entries, 0);
        layout->mask = static_cast<uint32_t>(entries - 1);
        for (size_t slot = 0; slot < layout->ids.size(); ++slot) {
            // SlotOf starts from the same product and probes the same way; change both together or
            // lookups miss.
            uint32_t h = static_cast<uint32_t>(layout->ids[slot]) * 2654435761u;
            while (layout->table[h & layout->mask] != 0) ++h;
            layout->table[h & layout->mask] = static_cast<int32_t>(slot + 1);
        }
    }
    return layout;
}

const LocalLayout* Locals_RemakeLayout(VMBuffer* code) {
    // An open frame may still point at the old layout, so it is set aside instead of deleted.
    if (LocalLayout* layout = code->layout) g_retired.push_back(layout);
    code->layout = Locals_MakeLayout(code->data, code->size);
    return code->layout;
}

void Locals_FreeLayout(LocalLayout* layout) { delete layout; }

int Locals_CellsInUse() { return static_cast<int>(g_LocalCells.top); }

LocalFrame::~LocalFrame() {
    DropView();
    delete m_view;
}

void LocalFrame::Clear() {
    DropView();
    for (int i = 0; i < m_cellCount; ++i) {
        LocalCell& c = m_cells[i];
        // Open resets only the order, so the value of a cell with order 0 is leftover memory and
        // must not be freed.
        if (!c.order) continue;
        FreeValue(&c.value);
        c.order = 0;
    }
    if (m_extra) {
        for (auto& e : *m_extra) FreeValue(&e->cell.value);
        m_extra->clear();
    }
    m_made = 0;
    m_count = 0;
}

LocalCell* LocalFrame::FindExtra(int id) {
    if (!m_extra) return nullptr;
    for (auto& e : *m_extra)
        if (e->id == id) return &e->cell;
    return nullptr;
}

// Each extra has its own allocation, so a cell pointer handed out earlier survives growth of the
// vector.
LocalCell* LocalFrame::AddExtra(int id) {
    if (LocalCell* found = FindExtra(id)) return found;
    if (!m_extra) m_extra = std::make_unique<std::vector<std::unique_ptr<Extra>>>();
    auto e = std::make_unique<Extra>();
    e->id = id;
    e->cell.value = MakeReal(0.0);
    e->cell.order = ++m_made;
    ++m_count;
    m_extra->push_back(std::move(e));
    return &m_extra->back()->cell;
}

bool LocalFrame::Get(int id, int packedIndex, VMValue* out) {
    // Cleared first, so that a flag found raised afterwards belongs to this access.
    g_ArrayError.raised = 0;
    if (LocalCell* cell = Find(id)) return GetValueIndexed(out, &cell->value, packedIndex);
    // The list's answer for a variable it does not hold.
    CVariableList none;
    return none.Get(id, packedIndex, out);
}

void LocalFrame::Set(int id, int packedIndex, VMValue* value, bool take) {
    g_ArrayError.raised = 0;
    SetValueIndexed(&FindOrAdd(id)->value, value, packedIndex, take);
}

void LocalFrame::DropView() {
    // The view's values are the cells' own: take them out before the list frees its nodes.
    if (!m_view) return;
    // Overwriting the nodes with plain reals keeps Clear from freeing strings or arrays that the
    // cells still own.
    m_view->ForEach([](VariableNode* n) { n->value = MakeReal(0.0); });
    m_view->Clear();
}

CVariableList* LocalFrame::View() {
    if (!m_view) m_view = new CVariableList();
    DropView();
    // Added oldest first, the list comes out as it would have grown.
    std::vector<std::pair<uint32_t, std::pair<int, const LocalCell*>>> made;
    made.reserve(static_cast<size_t>(m_count));
    for (int i = 0; i < m_cellCount; ++i)
        if (m_cells[i].order) made.push_back({m_cells[i].order, {m_layout->ids[static_cast<size_t>(i)], &m_cells[i]}});
    if (m_extra)
        for (auto& e : *m_extra) made.push_back({e->cell.order, {e->id, &e->cell}});
    // Ages are unique within a frame, as each new local takes the next number, so the sort has no
    // ties.
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The value is copied bit for bit, which leaves two holders of one string or array until
    // DropView.
    for (auto& [order, cell] : made) m_view->FindOrAdd(cell.first)->value = cell.second->value;
    return m_view;
}

CVariableList* Locals_View(LocalFrame* frame) { return frame ? frame->View() : nullptr; }
