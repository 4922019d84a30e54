/*
 * Script stacks, queues, lists and priority queues, each built on a DsCells block that it indexes
 * with its own counters. An adding method first raises the capacity and reserves storage, then
 * usually writes through Store, which releases a slot's old content before copying the new value
 * in; list insertion and the bulk copies write cells themselves. Searching, sorting and picking a
 * priority all rest on DS_CompareValues and so on one tolerance shared by every structure. Methods
 * that return a VMValue pointer into a structure give the cell itself, not a copy, so it must be
 * read before a later change overwrites or moves it.
 */
#include "data/ds_list.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/memory.h"

namespace {

double g_dsPrecision = 1e-8;

bool OwnsData(const VMValue* cell) {
    int kind = VMValue_Kind(*cell);
    return kind == VALUE_STRING || kind == VALUE_ARRAY;
}

// Replaces a cell's content by a copy of value, releasing what the cell owned. A mark the cell carried
// lets go of its structure; the value comes in unmarked.
void Store(VMValue* cell, const VMValue* value, DsHolder holder = {}) {
    // Storing a cell into itself must stop here, since the release below would destroy the value
    // before it is copied.
    if (cell == value) return;
    if (cell->kind & kDsMarkMask) DS_Unmark(cell, DsLetGo::kKeep, holder);
    if (OwnsData(cell)) FreeValue(cell);
    CopyValue(cell, value);
    DS_TakeIn(cell);
}

// Exchanges raw bytes, so ownership of strings and arrays travels with the cell and nothing is
// copied or released. Marks travel too, which suits swaps inside one list because the holder stays
// the same.
void SwapCells(VMValue* a, VMValue* b) {
    VMValue t;
    std::memcpy(&t, a, sizeof t);
    std::memcpy(a, b, sizeof t);
    std::memcpy(b, &t, sizeof t);
}

} // namespace

int DS_CompareValues(const VMValue* a, const VMValue* b) {
    if (a->kind == VALUE_REAL && b->kind == VALUE_REAL) {
        // Single precision first, so reals that only differ past a float's digits count as equal.
        double diff = static_cast<double>(static_cast<float>(a->val)) - static_cast<float>(b->val);
        // At the default 1e-8 the rounding decides near 1, where floats lie about 1.2e-7 apart: 1
        // and 1.00000001 both round to 1, differ by 0 and count as equal. A difference of exactly
        // the tolerance counts as unequal.
        if (g_dsPrecision > std::fabs(static_cast<float>(diff))) return 0;
        return diff < 0 ? -1 : 1;
    }
    if (a->kind == VALUE_STRING && b->kind == VALUE_STRING) {
        if (!a->str || !b->str) return 1;
        int c = std::strcmp(a->str, b->str);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Pairs of other or mixed kinds never compare equal, so a search cannot match them. Kind 0 is
    // a real, so a real on the left sorts below a string, and a string on the left sorts above a
    // real.
    return a->kind != 0 ? 1 : -1;
}

void DS_SetPrecision(double x) { g_dsPrecision = std::fabs(x); }
double DS_GetPrecision() { return g_dsPrecision; }

// Never shrinks the block. Growing may move it, so cell pointers taken earlier must be fetched
// again.
void DsCells::Reserve(int n) {
    if (n <= allocated) return;
    cells = static_cast<VMValue*>(QV_REALLOC(cells, sizeof(VMValue) * static_cast<size_t>(n)));
    allocated = n;
}

bool DsCells::TryReserve(int n) {
    if (n <= allocated) return true;
    // The result goes into a separate pointer so that a failure leaves the old block and its count
    // in use.
    auto* grown = static_cast<VMValue*>(QV_TRY_REALLOC(cells, sizeof(VMValue) * static_cast<size_t>(n)));
    if (!grown) return false;
    cells = grown;
    allocated = n;
    return true;
}

void DsCells::FreeCells(int from, int to) {
    if (to > allocated) to = allocated;
    for (int i = from < 0 ? 0 : from; i < to; ++i) FreeValue(&cells[i]);
}

void DsCells::Release() {
    // Runs over the allocated cells rather than the owner's capacity, which a clear may have set
    // to 0 while the block stayed.
    FreeCells(0, allocated);
    MemoryManager::Free(cells);
    cells = nullptr;
    allocated = 0;
}

// ---- stack ----

CDS_Stack::~CDS_Stack() {
    Clear();
    m_store.Release();
}

void CDS_Stack::Push(const VMValue* value) {
    if (m_count >= m_capacity) {
        m_capacity = m_count + 16;
        m_store.Reserve(m_capacity);
    }
    Store(&m_store.cells[m_count++], value);
}

// Only lowers the count. The popped cell keeps its value, and a later push into that slot releases
// it.
VMValue* CDS_Stack::Pop() {
    if (m_count <= 0) return nullptr;
    return &m_store.cells[--m_count];
}

VMValue* CDS_Stack::Top() { return m_count > 0 ? &m_store.cells[m_count - 1] : nullptr; }

// The spare cells above the count can still own popped values, so the release runs to the
// capacity.
void CDS_Stack::Clear() {
    m_store.FreeCells(0, m_capacity);
    m_count = m_capacity = 0;
}

void CDS_Stack::Copy(const CDS_Stack* other) {
    if (other == this) return;
    Clear();
    if (!other) return;
    m_store.Reserve(other->m_capacity);
    for (int i = 0; i < other->m_capacity; ++i) CopyValue(&m_store.cells[i], &other->m_store.cells[i]);
    m_count = other->m_count;
    m_capacity = other->m_capacity;
}

// ---- queue ----

CDS_Queue::~CDS_Queue() {
    Clear();
    m_store.Release();
}

void CDS_Queue::Enqueue(const VMValue* value) {
    if (m_tail >= m_capacity) {
        m_capacity = m_tail + 16;
        m_store.Reserve(m_capacity);
    }
    Store(&m_store.cells[m_tail++], value);
}

// Dequeued cells stay in front of the head until more than 16 have gone and they exceed half the
// tail, which spares a move on each call. With head 16 and tail 33, h is 17 and above 33 / 2 = 16,
// so cells 17 to 32 move to 0 to 15 and the result stays in cell 16. With tail 40 the limit is 20,
// and only the head advances.
VMValue* CDS_Queue::Dequeue() {
    if (m_head == m_tail) return nullptr;
    VMValue* cells = m_store.cells;
    VMValue* result = &cells[m_head];
    int h = m_head + 1;
    if (h > 16 && h > m_tail / 2) {
        // Move the live cells down. The result cell (h - 1) lies above every cell written here.
        int n = m_tail - h;
        // These front cells were dequeued earlier but may still own data, which the move would
        // overwrite without releasing.
        for (int i = 0; i < n; ++i)
            if (OwnsData(&cells[i])) FreeValue(&cells[i]);
        std::memmove(cells, cells + h, sizeof(VMValue) * static_cast<size_t>(n));
        // The moved-from cells keep their values as independent copies, so each cell owns its own.
        for (int i = h; i < m_tail; ++i) {
            // The bytes here still point at data that now belongs to the moved cell, so the claim
            // is dropped without freeing before a fresh copy is made.
            cells[i].kind = VALUE_UNDEFINED;
            CopyValue(&cells[i], &cells[i - h]);
        }
        m_tail = n;
        m_head = 0;
    } else {
        m_head = h;
    }
    return result;
}

VMValue* CDS_Queue::Head() { return m_head != m_tail ? &m_store.cells[m_head] : nullptr; }
VMValue* CDS_Queue::Tail() { return m_head != m_tail ? &m_store.cells[m_tail - 1] : nullptr; }

void CDS_Queue::Clear() {
    m_store.FreeCells(0, m_capacity);
    m_tail = m_head = m_capacity = 0;
}

// Head and tail are taken over unchanged, so the dequeued cells in front of the head have to be
// copied as well to keep positions aligned.
void CDS_Queue::Copy(const CDS_Queue* other) {
    if (other == this) return;
    Clear();
    if (!other) return;
    m_store.Reserve(other->m_capacity);
    for (int i = 0; i < other->m_capacity; ++i) CopyValue(&m_store.cells[i], &other->m_store.cells[i]);
    m_tail = other->m_tail;
    m_head = other->m_head;
    m_capacity = other->m_capacity;
}

// ---- list ----

CDS_List::~CDS_List() {
    Clear();
    m_store.Release();
}

void CDS_List::Add(const VMValue* value) {
    if (m_count >= m_capacity) {
        // Grows by 16 cells up to 128, then by an eighth: a full list of 128 goes to 144, then to
        // 162.
        m_capacity = m_capacity < 128 ? m_count + 16 : m_count + m_capacity / 8;
        m_store.Reserve(m_capacity);
    }
    Store(&m_store.cells[m_count++], value, Holder());
}

// An index equal to the count appends; one beyond it is ignored, whereas Set extends the list.
void CDS_List::Insert(int index, const VMValue* value) {
    if (index < 0 || index > m_count) return;
    if (m_count >= m_capacity) {
        m_capacity = m_count + 16;
        m_store.Reserve(m_capacity);
    }
    VMValue* cells = m_store.cells;
    // The slot past the end may hold a leftover value, which the shift would overwrite.
    if (OwnsData(&cells[m_count])) FreeValue(&cells[m_count]);
    std::memmove(cells + index + 1, cells + index, sizeof(VMValue) * static_cast<size_t>(m_count - index));
    // After the shift this slot still has the bytes of the cell now above it. Resetting it leaves
    // that cell the sole owner.
    cells[index] = MakeReal(0);
    CopyValue(&cells[index], value);
    DS_TakeIn(&cells[index]);
    ++m_count;
}

// Setting index 5 in a new list reserves 22 cells and makes the count 6, with cells 0 to 4 reading
// as real 0. Cells that were already allocated join the list with whatever they held.
VMValue* CDS_List::Set(int index, const VMValue* value, VMValue* oldValue) {
    if (index < 0) return oldValue;
    if (index >= m_count) {
        if (index >= m_capacity) {
            // A far index cannot wrap the capacity round; one past what memory holds sets nothing.
            int capacity = static_cast<int>(std::min<int64_t>(int64_t(index) + 17, INT32_MAX));
            if (!m_store.TryReserve(capacity)) {
                g_MainConsole->Output("ds_list: not enough memory for index %d\n", index);
                return oldValue;
            }
            m_capacity = capacity;
        }
        m_count = index + 1;
    }
    VMValue* cell = &m_store.cells[index];
    // The old value must be copied out before Store releases it.
    if (oldValue) {
        FreeValue(oldValue);
        CopyValue(oldValue, cell);
    }
    Store(cell, value, Holder());
    return oldValue;
}

void CDS_List::Replace(int index, const VMValue* value) {
    if (index >= 0 && index < m_count) Store(&m_store.cells[index], value, Holder());
}

void CDS_List::Delete(int index) {
    if (index < 0 || index >= m_count) return;
    VMValue* cells = m_store.cells;
    if (cells[index].kind & kDsMarkMask) DS_Unmark(&cells[index], DsLetGo::kKeep, Holder());
    FreeValue(&cells[index]);
    std::memmove(cells + index, cells + index + 1,
                 sizeof(VMValue) * static_cast<size_t>(m_count - index - 1));
    --m_count;
    // The last cell's bytes now live one slot lower, so the vacated slot is zeroed to avoid two
    // owners of the same data.
    std::memset(&cells[m_count], 0, sizeof(VMValue));
}

int CDS_List::FindIndex(const VMValue* value) const {
    for (int i = 0; i < m_count; ++i)
        if (DS_CompareValues(&m_store.cells[i], value) == 0) return i;
    return -1;
}

VMValue* CDS_List::FindValue(int index) {
    return index >= 0 && index < m_count ? &m_store.cells[index] : nullptr;
}

void CDS_List::Sort(bool ascending) {
    // Insertion sort: ascending keeps equal elements in order, descending reverses runs of them.
    VMValue* cells = m_store.cells;
    // Cells before i are already sorted, so each new one sinks until a pair is in order.
    // Descending also swaps equal pairs, which is what reverses them.
    for (int i = 1; i < m_count; ++i)
        for (int j = i; j > 0 && (DS_CompareValues(&cells[j - 1], &cells[j]) > 0) == ascending; --j)
            SwapCells(&cells[j - 1], &cells[j]);
}

void CDS_List::Shuffle() {
    // Makes eight random swaps per element, so 5 elements take 40. An empty list never asks for a
    // random number.
    for (int step = 0; step < 8 * m_count; ++step) {
        int i = static_cast<int>(Random_Int(m_count));
        int j = static_cast<int>(Random_Int(m_count));
        SwapCells(&m_store.cells[i], &m_store.cells[j]);
    }
}

// Keeps the capacity, unlike the stack and queue, and releases only through the live cells.
void CDS_List::Clear() {
    DsBusy busy(&m_nest.busy);
    for (int i = 0; i < m_count; ++i) DS_FreeNested(&m_store.cells[i], Holder());
    m_count = 0;
}

void CDS_List::Copy(const CDS_List* other) {
    if (other == this) return;
    if (!other) {
        Clear();
        return;
    }
    // Like a clear, the old cells let go of what they name; the copied marks take holds of their own,
    // so a structure both name is kept (its destruction waits for the end of the copy, and is off).
    DsBusy busy(&m_nest.busy, &other->m_nest.busy);
    for (int i = 0; i < m_count; ++i) DS_FreeNested(&m_store.cells[i], Holder());
    // The loop above covers live cells only; this also releases what the spare ones hold.
    m_store.FreeCells(0, m_capacity);
    m_count = 0;
    m_store.Reserve(other->m_capacity);
    for (int i = 0; i < other->m_capacity; ++i) {
        VMValue* cell = &m_store.cells[i];
        if (i < other->m_count) {
            // Counted as it comes: the loop test of the next copied mark sees the marks copied so far.
            DS_CopyCell(cell, &other->m_store.cells[i], Holder());
            m_count = i + 1;
        } else {
            CopyValue(cell, &other->m_store.cells[i]);
            DS_TakeIn(cell);
        }
    }
    m_count = other->m_count;
    m_capacity = other->m_capacity;
}

// ---- priority queue ----

CDS_Priority::~CDS_Priority() { Clear(); }

void CDS_Priority::Add(const VMValue* value, const VMValue* priority) {
    // Values and priorities are parallel arrays in no sorted order, so both must grow together and
    // entry i must mean the same in each.
    if (m_count >= m_valueCapacity || m_count >= m_priorityCapacity) {
        m_valueCapacity = m_priorityCapacity = m_count + 16;
        m_values.Reserve(m_valueCapacity);
        m_priorities.Reserve(m_priorityCapacity);
    }
    Store(&m_values.cells[m_count], value);
    Store(&m_priorities.cells[m_count], priority);
    ++m_count;
}

int CDS_Priority::FindEntry(const VMValue* value) const {
    for (int i = 0; i < m_count; ++i)
        if (DS_CompareValues(&m_values.cells[i], value) == 0) return i;
    return -1;
}

// With duplicate values only the first match changes, and an unknown value is ignored.
void CDS_Priority::ChangePriority(const VMValue* value, const VMValue* priority) {
    int i = FindEntry(value);
    if (i >= 0) Store(&m_priorities.cells[i], priority);
}

VMValue* CDS_Priority::FindPriority(const VMValue* value) {
    int i = FindEntry(value);
    return i >= 0 ? &m_priorities.cells[i] : nullptr;
}

// Frees entry index and moves the last entry into its place.
void CDS_Priority::RemoveEntry(int index, VMValue* out) {
    VMValue* values = m_values.cells;
    VMValue* priorities = m_priorities.cells;
    // The copy has to precede the release. The callers that pass out have already reset it to real
    // 0.
    if (out) CopyValue(out, &values[index]);
    FreeValue(&values[index]);
    FreeValue(&priorities[index]);
    int last = m_count - 1;
    if (index != last) {
        std::memcpy(&values[index], &values[last], sizeof(VMValue));
        std::memcpy(&priorities[index], &priorities[last], sizeof(VMValue));
    }
    // Wipes the bytes left behind by the move, so that a later Store here does not free data the
    // moved entry owns.
    std::memset(&values[last], 0, sizeof(VMValue));
    std::memset(&priorities[last], 0, sizeof(VMValue));
    m_count = last;
}

void CDS_Priority::DeleteValue(const VMValue* value) {
    int i = FindEntry(value);
    if (i >= 0) RemoveEntry(i, nullptr);
}

// Scans every entry for the lowest priority when sign is negative, otherwise the highest. Ties
// keep the earliest slot: priorities 5, 2, 2 give index 1 for the minimum. An empty queue also
// yields 0, so callers check the count first.
int CDS_Priority::Best(int sign) const {
    int best = 0;
    for (int k = 1; k < m_count; ++k) {
        int c = DS_CompareValues(&m_priorities.cells[k], &m_priorities.cells[best]);
        if (sign < 0 ? c < 0 : c > 0) best = k;
    }
    return best;
}

// An empty queue leaves real 0 in out.
void CDS_Priority::DeleteMin(VMValue* out) {
    FreeValue(out);
    *out = MakeReal(0);
    if (m_count > 0) RemoveEntry(Best(-1), out);
}

void CDS_Priority::DeleteMax(VMValue* out) {
    FreeValue(out);
    *out = MakeReal(0);
    if (m_count > 0) RemoveEntry(Best(1), out);
}

VMValue* CDS_Priority::FindMin() { return m_count > 0 ? &m_values.cells[Best(-1)] : nullptr; }
VMValue* CDS_Priority::FindMax() { return m_count > 0 ? &m_values.cells[Best(1)] : nullptr; }

// Gives the blocks back as well, which is why the destructor needs nothing more.
void CDS_Priority::Clear() {
    m_values.Release();
    m_priorities.Release();
    m_count = m_valueCapacity = m_priorityCapacity = 0;
}

void CDS_Priority::Copy(const CDS_Priority* other) {
    if (other == this) return;
    Clear();
    if (!other) return;
    m_values.Reserve(other->m_valueCapacity);
    m_priorities.Reserve(other->m_priorityCapacity);
    for (int i = 0; i < other->m_valueCapacity; ++i) CopyValue(&m_values.cells[i], &other->m_values.cells[i]);
    for (int i = 0; i < other->m_priorityCapacity; ++i)
        CopyValue(&m_priorities.cells[i], &other->m_priorities.cells[i]);
    m_count = other->m_count;
    m_valueCapacity = other->m_valueCapacity;
    m_priorityCapacity = other->m_priorityCapacity;
}
