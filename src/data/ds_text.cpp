#include "data/ds_text.h"

#include <cstring>
#include <string>
#include <vector>

#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_nest.h"
#include "foundation/memory.h"
#include "foundation/stream.h"

namespace {

int64_t Remaining(const CStream* s) {
    int64_t r = s->GetSize() - s->GetPosition();
    return r > 0 ? r : 0;
}

// The smallest number of bytes a cell can take, for checking counts against what remains.
int64_t MinCellBytes(bool legacy) { return legacy ? 16 : 4; }

bool CountFits(const CStream* s, int64_t count, int64_t bytesEach) {
    return count >= 0 && count <= Remaining(s) / bytesEach;
}

// A stored length then that many bytes; false when the bytes are not all there.
bool ReadText(CStream* s, char** out) {
    *out = nullptr;
    int32_t length = s->ReadInteger();
    if (length < 0 || length > Remaining(s)) return false;
    if (length == 0) return true;
    *out = static_cast<char*>(QV_ALLOC(static_cast<size_t>(length) + 1, true));
    s->ReadBuffer(*out, length);
    return true;
}

// An array being walked by the text form's reader or writer, which keep a stack of them: arrays nest
// as deep as the game made them.
struct ArrayLevel {
    ScriptArray* array;
    int rows;
    int row = 0;
    int column = -1; // before the row's first cell
};

// The next cell of the innermost open array, or of the one around it once it ends; null when every
// array has ended, or when startRow (run before each row's first cell) answers false.
template <class StartRow> VMValue* NextArrayCell(std::vector<ArrayLevel>* open, StartRow startRow) {
    while (!open->empty()) {
        ArrayLevel& l = open->back();
        if (l.row >= l.rows) {
            open->pop_back();
            continue;
        }
        ArrayRow& row = l.array->rows[l.row];
        if (l.column < 0) {
            if (!startRow(l, row)) return nullptr;
            l.column = 0;
        }
        if (l.column < row.length) return &row.items[l.column++];
        ++l.row;
        l.column = -1;
    }
    return nullptr;
}

// One cell of the older layout: kind word, real and string, whatever the kind.
bool ReadLegacyCell(VMValue* out, CStream* s) {
    uint32_t kind = static_cast<uint32_t>(s->ReadInteger());
    double real = s->ReadReal();
    char* text = nullptr;
    if (!ReadText(s, &text)) return false;
    if (kind == VALUE_STRING) {
        out->str = text;
        out->kind = VALUE_STRING;
    } else {
        // The older layout held reals and strings only: anything else keeps its real.
        MemoryManager::Free(text);
        out->val = real;
        out->kind = VALUE_REAL;
    }
    return true;
}

// One cell; an array's cells are read with a stack of our own, as deep as kDsMaxNesting levels. On
// failure what was read so far stays in out for the caller to release (unread cells are real 0).
bool ReadCell(VMValue* out, CStream* s, bool legacy) {
    FreeValue(out);
    std::memset(out, 0, sizeof *out);
    if (legacy) return ReadLegacyCell(out, s);
    std::vector<ArrayLevel> open;
    bool failed = false;
    for (VMValue* cell = out; cell;) {
        uint32_t kind = static_cast<uint32_t>(s->ReadInteger());
        switch (kind) {
        case VALUE_REAL:
            cell->val = s->ReadReal();
            cell->kind = VALUE_REAL;
            break;
        case VALUE_STRING:
            cell->kind = VALUE_STRING;
            if (!ReadText(s, &cell->str)) return false;
            break;
        case VALUE_ARRAY: {
            int32_t rows = s->ReadInteger();
            if (!CountFits(s, rows, 4) || static_cast<int>(open.size()) >= kDsMaxNesting) return false;
            ScriptArray* array = ScriptArray_Create(cell);
            cell->arr = array;
            cell->kind = VALUE_ARRAY;
            if (rows > 0)
                array->rows = static_cast<ArrayRow*>(QV_ALLOC(sizeof(ArrayRow) * static_cast<size_t>(rows), true));
            open.push_back({array, rows});
            break;
        }
        default:
            // Only payload-less kinds keep their word, without flag bits. A nested mark came without its
            // handle (kept, it would name whatever structure has handle 0 and destroy it with this one), and
            // a real, string or array kind with flag bits would be a value without its data.
            cell->kind = VALUE_UNDEFINED;
            if (!(kind & kDsMarkMask)) {
                uint32_t k = kind & kValueKindMask;
                if (k == VALUE_INT64 || k == VALUE_INT32 || k == VALUE_UNDEFINED || k == VALUE_PTR) cell->kind = k;
            }
            break;
        }
        cell = NextArrayCell(&open, [&](ArrayLevel& l, ArrayRow& row) {
            int32_t length = s->ReadInteger();
            if (!CountFits(s, length, 4)) return !(failed = true);
            if (length > 0)
                row.items = static_cast<VMValue*>(QV_ALLOC(sizeof(VMValue) * static_cast<size_t>(length), true));
            row.length = length;
            l.array->rowCount = l.row + 1; // what has been read so far is released on failure
            return true;
        });
    }
    return !failed;
}

// Reads n cells into fresh storage; on failure nothing read is kept.
bool ReadCells(CStream* s, int n, bool legacy, std::vector<VMValue>* cells) {
    cells->assign(static_cast<size_t>(n), MakeUndefined());
    for (int i = 0; i < n; ++i) {
        if (!ReadCell(&(*cells)[i], s, legacy)) {
            for (int k = 0; k <= i; ++k) FreeValue(&(*cells)[k]);
            cells->clear();
            return false;
        }
    }
    return true;
}

void FreeCells(std::vector<VMValue>* cells) {
    for (VMValue& v : *cells) FreeValue(&v);
    cells->clear();
}

// Moves read cells into their place; an array read into a temporary cell follows it as owner.
void PlaceCell(VMValue* target, VMValue* from) {
    std::memcpy(target, from, sizeof *target);
    if (VMValue_Kind(*target) == VALUE_ARRAY && target->arr && target->arr->owner == from)
        target->arr->owner = target;
}

void PlaceCells(VMValue* target, std::vector<VMValue>* cells) {
    for (size_t i = 0; i < cells->size(); ++i) PlaceCell(&target[i], &(*cells)[i]);
    cells->clear();
}

// Decodes the text and checks the format id; null when it is another structure's record.
CStream* OpenRecord(const char* text, int format) {
    auto* s = new CStream(0);
    if (text) s->FromHexString(text);
    s->SetPosition(0);
    if (s->ReadInteger() != format) {
        delete s;
        return nullptr;
    }
    return s;
}

// The record as text; null when a cell nested too deep to be read back (ok false).
void FinishWrite(CStream* s, bool ok, char** out) {
    *out = nullptr;
    if (ok) s->ToHexString(out);
}

const char kHexDigits[] = "0123456789ABCDEF";

void AppendHexByte(std::string* out, unsigned char b) {
    out->push_back(kHexDigits[b >> 4]);
    out->push_back(kHexDigits[b & 15]);
}

// A map key or value: a string's bytes, else the payload as a 64-bit number from its top byte down to
// the last byte that is not followed by only zero bytes.
void AppendMapPart(std::string* out, const VMValue* v) {
    if (v->kind == VALUE_STRING) {
        if (v->str)
            for (const char* p = v->str; *p; ++p) AppendHexByte(out, static_cast<unsigned char>(*p));
        return;
    }
    uint64_t bits;
    std::memcpy(&bits, &v->v64, 8);
    for (int i = 7; i >= 0; --i) {
        uint64_t lower = i == 7 ? bits : bits & ((uint64_t(1) << (8 * (i + 1))) - 1);
        if (lower == 0) break;
        AppendHexByte(out, static_cast<unsigned char>(bits >> (8 * i)));
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

VMValue ParseMapPart(const char* text, size_t length, bool isString) {
    size_t pairs = length / 2;
    if (isString) {
        auto* block = static_cast<char*>(QV_ALLOC(pairs + 1, true));
        for (size_t i = 0; i < pairs; ++i)
            block[i] = static_cast<char>(HexDigit(text[2 * i]) * 16 + HexDigit(text[2 * i + 1]));
        VMValue v{};
        v.kind = VALUE_STRING;
        v.str = block;
        return v;
    }
    // Eight payload bytes at most: digits beyond them are skipped.
    uint64_t bits = 0;
    for (size_t i = 0; i < pairs && i < 8; ++i)
        bits |= uint64_t(HexDigit(text[2 * i]) * 16 + HexDigit(text[2 * i + 1])) << (8 * (7 - i));
    VMValue v{};
    std::memcpy(&v.v64, &bits, 8);
    v.kind = VALUE_REAL;
    return v;
}

} // namespace

bool DS_WriteValue(CStream* stream, const VMValue* cell) {
    // Arrays are walked with a stack of our own: the depth is the game's to choose.
    std::vector<ArrayLevel> open;
    for (const VMValue* v = cell; v;) {
        const uint32_t kind = v->kind;
        stream->WriteInteger(static_cast<int32_t>(kind));
        switch (kind) {
        case VALUE_REAL:
            stream->WriteReal(v->val);
            break;
        case VALUE_STRING:
            stream->WriteString(v->str);
            break;
        case VALUE_ARRAY:
            if (!v->arr) {
                stream->WriteInteger(0);
                break;
            }
            if (static_cast<int>(open.size()) >= kDsMaxNesting) return false; // the reader's bound
            stream->WriteInteger(v->arr->rowCount);
            open.push_back({v->arr, v->arr->rowCount});
            break;
        default:
            break;
        }
        v = NextArrayCell(&open, [&](ArrayLevel&, ArrayRow& row) {
            stream->WriteInteger(row.length);
            return true;
        });
    }
    return true;
}

bool DS_ReadValue(VMValue* out, CStream* stream, bool legacy) {
    if (ReadCell(out, stream, legacy)) return true;
    FreeValue(out);
    return false;
}

// ---- records of a count and that many cells (stack and list) ----

namespace {

void WriteCountedCells(int format, int count, const VMValue* cells, char** out) {
    CStream s(0);
    s.WriteInteger(format);
    s.WriteInteger(count);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) ok = DS_WriteValue(&s, &cells[i]);
    FinishWrite(&s, ok, out);
}

// The cells of a whole record, or false with nothing read into the structure.
bool ReadCountedCells(const char* text, int format, bool legacy, std::vector<VMValue>* cells) {
    CStream* s = OpenRecord(text, format);
    if (!s) return false;
    int32_t count = s->ReadInteger();
    bool ok = CountFits(s, count, MinCellBytes(legacy)) && ReadCells(s, count, legacy, cells);
    delete s;
    return ok;
}

} // namespace

// ---- stack ----

void CDS_Stack::Write(char** out) const { WriteCountedCells(kDsStackFormat, m_count, m_store.cells, out); }

bool CDS_Stack::Read(const char* text, bool legacy) {
    std::vector<VMValue> cells;
    if (!ReadCountedCells(text, kDsStackFormat, legacy, &cells)) return false;
    int count = static_cast<int>(cells.size());
    Clear();
    m_store.Reserve(count);
    PlaceCells(m_store.cells, &cells);
    m_count = m_capacity = count;
    return true;
}

// ---- queue ----

void CDS_Queue::Write(char** out) const {
    CStream s(0);
    s.WriteInteger(kDsQueueFormat);
    s.WriteInteger(m_tail);
    s.WriteInteger(m_head);
    s.WriteInteger(m_capacity);
    bool ok = true;
    for (int i = 0; i < m_capacity && ok; ++i) ok = DS_WriteValue(&s, &m_store.cells[i]);
    FinishWrite(&s, ok, out);
}

bool CDS_Queue::Read(const char* text, bool legacy) {
    CStream* s = OpenRecord(text, kDsQueueFormat);
    if (!s) return false;
    std::vector<VMValue> cells;
    int32_t tail = s->ReadInteger();
    int32_t head = s->ReadInteger();
    int32_t capacity = s->ReadInteger();
    // head and tail index the cells, so they must lie inside them.
    bool ok = head >= 0 && head <= tail && tail <= capacity && CountFits(s, capacity, MinCellBytes(legacy)) &&
              ReadCells(s, capacity, legacy, &cells);
    delete s;
    if (!ok) return false;
    Clear();
    m_store.Reserve(capacity);
    PlaceCells(m_store.cells, &cells);
    m_tail = tail;
    m_head = head;
    m_capacity = capacity;
    return true;
}

// ---- list ----

void CDS_List::Write(char** out) const { WriteCountedCells(kDsListFormat, m_count, m_store.cells, out); }

bool CDS_List::Read(const char* text, bool legacy) {
    std::vector<VMValue> cells;
    if (!ReadCountedCells(text, kDsListFormat, legacy, &cells)) return false;
    int count = static_cast<int>(cells.size());
    Clear();
    m_store.FreeCells(0, m_capacity);
    m_store.Reserve(count);
    PlaceCells(m_store.cells, &cells);
    m_count = m_capacity = count;
    return true;
}

// ---- priority queue ----

void CDS_Priority::Write(char** out) const {
    CStream s(0);
    s.WriteInteger(kDsPriorityFormat);
    s.WriteInteger(m_count);
    bool ok = true;
    for (int i = 0; i < m_count && ok; ++i) ok = DS_WriteValue(&s, &m_priorities.cells[i]);
    for (int i = 0; i < m_count && ok; ++i) ok = DS_WriteValue(&s, &m_values.cells[i]);
    FinishWrite(&s, ok, out);
}

bool CDS_Priority::Read(const char* text, bool legacy) {
    CStream* s = OpenRecord(text, kDsPriorityFormat);
    if (!s) return false;
    std::vector<VMValue> priorities, values;
    int32_t count = s->ReadInteger();
    bool ok = CountFits(s, count, 2 * MinCellBytes(legacy)) && ReadCells(s, count, legacy, &priorities);
    if (ok && !ReadCells(s, count, legacy, &values)) {
        FreeCells(&priorities);
        ok = false;
    }
    delete s;
    if (!ok) return false;
    Clear();
    m_priorities.Reserve(count);
    m_values.Reserve(count);
    PlaceCells(m_priorities.cells, &priorities);
    PlaceCells(m_values.cells, &values);
    m_count = m_valueCapacity = m_priorityCapacity = count;
    return true;
}

// ---- grid ----

void CDS_Grid::Write(char** out) const {
    CStream s(0);
    s.WriteInteger(kDsGridFormat);
    s.WriteInteger(m_width);
    s.WriteInteger(m_height);
    bool ok = true;
    for (int x = 0; x < m_width && ok; ++x)
        for (int y = 0; y < m_height && ok; ++y) ok = DS_WriteValue(&s, &m_cells[x + y * m_width]);
    FinishWrite(&s, ok, out);
}

bool CDS_Grid::Read(const char* text, bool legacy) {
    CStream* s = OpenRecord(text, kDsGridFormat);
    if (!s) return false;
    std::vector<VMValue> cells;
    int32_t width = s->ReadInteger();
    int32_t height = s->ReadInteger();
    int64_t n = (width > 0 && height > 0) ? int64_t(width) * height : 0;
    bool ok = width >= 0 && height >= 0 && CountFits(s, n, MinCellBytes(legacy)) &&
              ReadCells(s, static_cast<int>(n), legacy, &cells);
    delete s;
    if (!ok || !SetSize(width, height)) return false;
    // The record runs x outer, y inner.
    for (int64_t k = 0; k < n; ++k) {
        int x = static_cast<int>(k / height), y = static_cast<int>(k % height);
        PlaceCell(&m_cells[x + y * m_width], &cells[k]);
    }
    return true;
}

// ---- map ----

void CDS_Map::Write(char** out) const {
    std::string text;
    for (const Node* n = First(); n; n = After(n)) {
        const DsMapEntry* e = n->value;
        if (!text.empty()) text.push_back(',');
        text.push_back(static_cast<char>('0' + (e->key.kind == VALUE_STRING ? 1 : 0) +
                                         (e->value.kind == VALUE_STRING ? 2 : 0)));
        text.push_back(':');
        AppendMapPart(&text, &e->key);
        text.push_back(':');
        AppendMapPart(&text, &e->value);
    }
    *out = QV_STRDUP(text.c_str());
}

bool CDS_Map::Read(const char* text) {
    FreeEntries(DsLetGo::kKeep);
    if (!text) return true;
    size_t n = std::strlen(text), p = 0;
    while (p < n) {
        int k = text[p] - '0';
        p = std::min(p + 2, n); // K and its separator
        size_t end = p;
        while (end < n && text[end] != ':' && text[end] != ',') ++end;
        VMValue key = ParseMapPart(text + p, end - p, k & 1);
        p = std::min(end + 1, n);
        end = p;
        while (end < n && text[end] != ',') ++end;
        VMValue value = ParseMapPart(text + p, end - p, k & 2);
        AppendOwned(key, value);
        p = end + 1; // past the "," (or past the end, which stops the loop)
    }
    return true;
}
