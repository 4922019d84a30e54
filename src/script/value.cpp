/*
 * Implements the script value operations: freeing, copying, comparing, printing, indexing, storing
 * and the saved form. A string value owns its own text block, while arrays are shared by reference
 * count. SetValueIndexed clones a shared array before a write by a holder that is not its owner,
 * then hands the cell itself to ScriptArray_SetElement. An index outside an array raises no error
 * of its own here: it fills g_ArrayError, so a caller clears raised before an access and looks at
 * it afterwards. Other misuse goes to Script_Fatal, which may return when a hook is set, so the
 * code after it still has to leave a usable value.
 */
#include "script/value.h"

#include "script/breakpoints.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/console.h"
#include "foundation/memory.h"
#include "script/ascii_text.h"

// RaiseArrayError sets raised and nothing in these functions clears it, so a caller that skips the
// reset would take an old failure for its own.
ArrayErrorRecord g_ArrayError = {0, 0, 0, 0, 0};
double g_ValueEpsilon = 1e-05;
// Called at the start of FreeArray, while the rows and their items can still be read.
void (*g_ArrayFreed)(ScriptArray* array) = nullptr;

namespace {

ScriptFatalHook g_fatalHook = nullptr;

char* CopyText(const char* text) {
    size_t len = std::strlen(text);
    auto* block = static_cast<char*>(QV_ALLOC(len + 1, false));
    std::memcpy(block, text, len + 1);
    return block;
}

// A copy of a value's text that keeps what is known of it. A plain ASCII text met for the first time
// is marked in both blocks: values are copied on every push, so the variable's own text learns it.
char* CopyValueText(char* text) {
    // A negative answer means the text is not known to be plain ASCII, so its length has to be
    // found by scanning.
    int known = String_KnownAsciiLength(text);
    if (known < 0) {
        char* copy = CopyText(text);
        // CopyText allocated exactly the length plus the terminator, so the block's size gives the
        // length without a second strlen.
        size_t length = static_cast<size_t>(MemoryManager::GetSize(copy)) - 1;
        if (String_NoteAscii(text, length)) MemoryManager::SetMark(copy);
        return copy;
    }
    // The known length replaces the scan, and the copy starts with the same mark, since its bytes
    // and its exact block size match what the mark vouches for.
    auto* block = static_cast<char*>(QV_ALLOC(static_cast<size_t>(known) + 1, false));
    std::memcpy(block, text, static_cast<size_t>(known) + 1);
    MemoryManager::SetMark(block);
    return block;
}

// Nested arrays are released through FreeValue, which comes back here when their last reference
// goes. The items must be released before the row blocks, and those before the row table that
// points to them.
void FreeArray(ScriptArray* array) {
    if (g_ArrayFreed) g_ArrayFreed(array);
    for (int r = 0; r < array->rowCount; ++r) {
        ArrayRow& row = array->rows[r];
        for (int c = 0; c < row.length; ++c) FreeValue(&row.items[c]);
        MemoryManager::Free(row.items);
    }
    MemoryManager::Free(array->rows);
    MemoryManager::Free(array);
}

// Drops the reference that holder has on array.
void ReleaseArray(ScriptArray* array, const VMValue* holder) {
    if (!array) return;
    // Clearing the owner lets GetValueIndexed or SetValueIndexed give the array to a remaining
    // holder. It also keeps a later value at the same address from passing as the owner.
    if (array->owner == holder) array->owner = nullptr;
    if (--array->refCount < 1) FreeArray(array);
}

// For example 64005 splits into row 2, column 5. Division truncates toward zero, so -1 becomes row
// 0, column -1 and -32000 becomes row -1, column 0: callers have to test both halves for being
// negative.
void SplitIndex(int packed, int* row, int* column) {
    *row = packed / kArrayRowStride;
    *column = packed % kArrayRowStride;
}

// A null array counts as having no rows. The row is tested against the table before its length is
// read, so any row number may be passed in.
void RaiseArrayError(const ScriptArray* array, int row, int column) {
    int rows = array ? array->rowCount : 0;
    g_ArrayError.raised = 1;
    g_ArrayError.row = row;
    g_ArrayError.column = column;
    g_ArrayError.rowCount = rows;
    g_ArrayError.rowLength = (row >= 0 && row < rows) ? array->rows[row].length : -1;
}

// Releases only an old string. A target that may hold an array reference has to be passed through
// FreeValue beforehand, or the array's count stays one too high.
void SetToRealZero(VMValue* v) {
    if (v->kind == VALUE_STRING) MemoryManager::Free(v->str);
    v->kind = VALUE_REAL;
    v->val = 0.0;
}

void AppendText(ValueTextBuffer* text, const char* s) {
    int len = static_cast<int>(std::strlen(s));
    // Room for the terminator is counted in. On an empty buffer "NaN" needs 4 bytes and doubling 0
    // gives nothing, so 5 are allocated; appending "ab" then needs 6 and doubles the block to 10.
    int need = text->position + len + 1;
    if (need > text->capacity) {
        int grown = text->capacity * 2;
        if (grown < need + 1) grown = need + 1;
        text->block = static_cast<char*>(QV_REALLOC(text->block, grown));
        text->capacity = grown;
    }
    // The terminator is copied too, but position stops on it, so the block is a complete text
    // after each call and the next append overwrites the zero.
    std::memcpy(text->block + text->position, s, len + 1);
    text->position += len;
}

} // namespace

bool String_IsAscii(const char* text, size_t length) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step: a byte with its top bit set shows in the mask.
    for (; i + 16 <= length; i += 16)
        if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)))) return false;
#endif
    // The remaining bytes are gathered with OR and tested once at the end. With SSE2 a text of 21
    // bytes takes one step of 16 and then 5 single bytes, whose top bits fall under the lowest
    // 0x80 of the mask.
    uint64_t seen = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        seen |= word;
    }
    for (; i < length; ++i) seen |= static_cast<unsigned char>(text[i]);
    return (seen & 0x8080808080808080ull) == 0;
}

bool String_NoteAscii(char* text, size_t length) {
    // The block must be tracked before its size may be asked for, and must be exactly the text
    // plus its terminator: a short text in a larger block is refused. The bytes are scanned last,
    // once the cheaper tests have passed.
    if (!text || !MemoryManager::IsAllocated(text) || static_cast<size_t>(MemoryManager::GetSize(text)) != length + 1 ||
        !String_IsAscii(text, length))
        return false;
    MemoryManager::SetMark(text);
    return true;
}

VMValue MakeString(const char* text) {
    VMValue v{};
    v.kind = VALUE_STRING;
    v.str = text ? CopyText(text) : nullptr;
    return v;
}

ScriptArray* ScriptArray_Create(VMValue* owner) {
    auto* array = static_cast<ScriptArray*>(QV_ALLOC(sizeof(ScriptArray), true));
    // The one reference belongs to the value the caller stores the array in, so no extra increment
    // is needed after creation.
    array->refCount = 1;
    array->rows = nullptr;
    array->owner = owner;
    array->rowCount = 0;
    return array;
}

// Copies one level. Each cell goes through CopyValue, so strings are duplicated while a nested
// array is shared and only gains a reference. The clone starts with a count of 1, and the source's
// count is left for the caller to adjust.
ScriptArray* ScriptArray_Clone(const ScriptArray* array, VMValue* newOwner) {
    if (!array) return nullptr;
    ScriptArray* clone = ScriptArray_Create(newOwner);
    if (array->rowCount > 0) {
        clone->rows = static_cast<ArrayRow*>(QV_ALLOC(sizeof(ArrayRow) * array->rowCount, true));
        clone->rowCount = array->rowCount;
        for (int r = 0; r < array->rowCount; ++r) {
            const ArrayRow& from = array->rows[r];
            ArrayRow& to = clone->rows[r];
            to.length = from.length;
            to.items = static_cast<VMValue*>(QV_ALLOC(sizeof(VMValue) * from.length, true));
            // CopyValue looks at the old kind of its target and frees a string found there, so the
            // new cells must already read as real 0 at this point.
            for (int c = 0; c < from.length; ++c) CopyValue(&to.items[c], &from.items[c]);
        }
    }
    return clone;
}

void Value_FreeSlow(VMValue* value) {
    switch (VMValue_Kind(*value)) {
    case VALUE_STRING:
        MemoryManager::Free(value->str);
        break;
    case VALUE_ARRAY:
        // The address of the value itself is passed, because ownership is decided by comparing
        // addresses.
        ReleaseArray(value->arr, value);
        break;
    default:
        break;
    }
    // Left undefined, so that a second FreeValue on the same value releases nothing.
    value->kind = VALUE_UNDEFINED;
    value->v32 = 0;
}

void Value_CopySlow(VMValue* target, const VMValue* source) {
    // Copying a value onto itself would free the string it is about to copy.
    if (target == source) return;
    // Only an old string is released. A target holding an array needs FreeValue first, as
    // ScriptArray_SetElement does for its cells, or that reference is lost.
    if (target->kind == VALUE_STRING) MemoryManager::Free(target->str);
    target->kind = source->kind;
    switch (VMValue_Kind(*source)) {
    case VALUE_REAL:
    case VALUE_INT64:
        target->v64 = source->v64;
        break;
    case VALUE_INT32:
        target->v32 = source->v32;
        break;
    case VALUE_PTR:
        target->ptr = source->ptr; // the whole pointer: 8 bytes here
        break;
    case VALUE_STRING:
        target->str = source->str ? CopyValueText(source->str) : nullptr;
        break;
    case VALUE_ARRAY:
        target->arr = source->arr;
        // Sharing leaves the owner as it was: the copy becomes one more holder and gets its own
        // array when it writes by index through SetValueIndexed.
        if (source->arr) ++source->arr->refCount;
        break;
    default:
        break;
    }
}

// Unlike CopyValue, this gives the target its own array at once, though arrays nested in it are
// still shared. For strings it tries to keep the target's block, which saves an allocation.
void CopyValueDeep(VMValue* target, const VMValue* source) {
    if (target == source) return;
    int kind = VMValue_Kind(*source);
    if (kind == VALUE_ARRAY) {
        if (target->kind == VALUE_STRING) MemoryManager::Free(target->str);
        target->kind = source->kind;
        target->arr = ScriptArray_Clone(source->arr, target);
        return;
    }
    if (kind == VALUE_STRING && source->str && target->kind == VALUE_STRING && target->str) {
        size_t need = std::strlen(source->str) + 1;
        // A target block of 10 bytes takes "abc", which needs 4, and keeps its size of 10. From
        // then on the block size no longer tells the text's length.
        if (static_cast<size_t>(MemoryManager::GetSize(target->str)) >= need) {
            // The mark described the old text and has to go before the bytes change: the new text
            // may be shorter than the block or not ASCII.
            MemoryManager::ClearMark(target->str);
            std::memcpy(target->str, source->str, need);
            target->kind = source->kind;
            return;
        }
    }
    CopyValue(target, source);
}

// The kinds must match first, so the real 3 and the 32-bit integer 3 are unequal. Arrays reach the
// default case and compare unequal even to themselves.
bool ValuesEqual(const VMValue* a, const VMValue* b) {
    int kind = VMValue_Kind(*a);
    if (kind != VMValue_Kind(*b)) return false;
    switch (kind) {
    case VALUE_REAL:
        // At the initial tolerance 1 equals 1.000001 but not 1.1. NaN fails both tests and so
        // equals nothing.
        return a->val == b->val || std::fabs(a->val - b->val) < g_ValueEpsilon; // equal at a tolerance of 0 too
    case VALUE_STRING:
        // Two null texts are equal by this test; a null text and an empty one are not.
        if (a->str == b->str) return true;
        return a->str && b->str && std::strcmp(a->str, b->str) == 0;
    case VALUE_INT64:
        return a->v64 == b->v64;
    case VALUE_INT32:
        return a->v32 == b->v32;
    case VALUE_PTR:
        return a->ptr == b->ptr;
    case VALUE_UNDEFINED:
        return true;
    default:
        return false;
    }
}

// Appends to whatever the buffer already holds, which is what lets arrays print their items by
// calling it again. Kinds without a text form add nothing.
void ValueToText(const VMValue* value, ValueTextBuffer* text) {
    char scratch[64];
    switch (VMValue_Kind(*value)) {
    case VALUE_REAL: {
        double d = value->val;
        if (std::isnan(d)) {
            AppendText(text, "NaN");
            return;
        }
        // Reals without a fraction print as integers: 3.0 gives "3" and 2.5 gives "2.50". For 1e20
        // the conversion yields INT64_MIN, which differs from the real, so it takes the %.2f form.
        int64_t whole = Value_TruncInt64(d);
        if (static_cast<double>(whole) == d)
            std::snprintf(scratch, sizeof scratch, "%lld", static_cast<long long>(whole));
        else {
            // Huge reals print in full, so %.2f needs more room than the scratch area.
            int len = std::snprintf(nullptr, 0, "%.2f", d);
            std::string big(len + 1, '\0');
            std::snprintf(big.data(), big.size(), "%.2f", d);
            AppendText(text, big.c_str());
            return;
        }
        AppendText(text, scratch);
        return;
    }
    case VALUE_STRING:
        if (value->str) AppendText(text, value->str);
        return;
    case VALUE_ARRAY: {
        AppendText(text, "{ ");
        if (const ScriptArray* array = value->arr) {
            bool first = true;
            // Rows are run together without a mark between them: a row of 1 and 2 followed by a
            // row of 3 prints as "{ 1,2,3 }".
            for (int r = 0; r < array->rowCount; ++r) {
                for (int c = 0; c < array->rows[r].length; ++c) {
                    if (!first) AppendText(text, ",");
                    first = false;
                    ValueToText(&array->rows[r].items[c], text);
                }
            }
        }
        AppendText(text, " }");
        return;
    }
    case VALUE_INT64:
        std::snprintf(scratch, sizeof scratch, "%lld", static_cast<long long>(value->v64));
        break;
    case VALUE_INT32:
        std::snprintf(scratch, sizeof scratch, "%d", value->v32);
        break;
    case VALUE_UNDEFINED:
        std::snprintf(scratch, sizeof scratch, "undefined");
        break;
    case VALUE_PTR:
        std::snprintf(scratch, sizeof scratch, "%p", value->ptr);
        break;
    default:
        return;
    }
    AppendText(text, scratch);
}

void ValueTextBuffer_Free(ValueTextBuffer* text) {
    MemoryManager::Free(text->block);
    *text = ValueTextBuffer{};
}

std::string ValueToString(const VMValue& value) {
    ValueTextBuffer text;
    ValueToText(&value, &text);
    // The block is still null when nothing was appended, as for a null string, and std::string may
    // not be built from null.
    std::string out = text.block ? text.block : "";
    ValueTextBuffer_Free(&text);
    return out;
}

// An index on a value that is no array goes to Script_Fatal, while an index outside an array is
// only recorded. Both give the target a real 0 and return false, in case the caller goes on.
bool GetValueIndexed(VMValue* target, VMValue* source, int packedIndex) {
    if (VMValue_Kind(*source) != VALUE_ARRAY) {
        if (packedIndex != kNoArrayIndex) {
            Script_Fatal("trying to index variable that is not an array");
            SetToRealZero(target);
            return false;
        }
        CopyValue(target, source);
        return true;
    }
    ScriptArray* array = source->arr;
    // Ownership is claimed before the copy below adds a reference. After a plain read of an
    // ownerless array the variable read from is the owner, and the copy is the holder that must
    // clone.
    if (array && !array->owner) array->owner = source;
    if (packedIndex == kNoArrayIndex) {
        CopyValue(target, source);
        return true;
    }
    int row, column;
    SplitIndex(packedIndex, &row, &column);
    if (array && row >= 0 && column >= 0 && row < array->rowCount && column < array->rows[row].length) {
        CopyValue(target, &array->rows[row].items[column]);
        return true;
    }
    RaiseArrayError(array, row, column);
    SetToRealZero(target);
    return false;
}

// Writes in place without asking who else shares the array; SetValueIndexed has already separated
// the holders when the call comes from there. Missing rows and columns are created up to the
// index.
void ScriptArray_SetElement(VMValue* variable, const VMValue* value, int packedIndex) {
    if (VMValue_Kind(*variable) != VALUE_ARRAY) {
        FreeValue(variable);
        variable->kind = VALUE_ARRAY;
        variable->arr = nullptr;
    }
    if (!variable->arr) variable->arr = ScriptArray_Create(variable);
    ScriptArray* array = variable->arr;
    int row, column;
    SplitIndex(packedIndex, &row, &column);
    if (row >= array->rowCount) {
        // The row table doubles as the rows do: one more row at a time would copy it every time.
        int64_t capacity =
            array->rows ? MemoryManager::GetSize(array->rows) / static_cast<int64_t>(sizeof(ArrayRow)) : 0;
        if (row >= capacity) {
            // With room for 4 rows, writing row 4 grows the table to max(5, 8) = 8, and rows 5 to
            // 7 are then reached without another reallocation.
            int64_t grown = std::max<int64_t>(row + 1, capacity * 2);
            array->rows = static_cast<ArrayRow*>(QV_REALLOC(array->rows, sizeof(ArrayRow) * grown));
        }
        // Reallocated entries hold no defined content, so each new row is emptied before rowCount
        // takes it in: FreeArray and the readers trust every row below rowCount.
        for (int r = array->rowCount; r <= row; ++r) array->rows[r] = ArrayRow{0, nullptr};
        array->rowCount = row + 1;
    }
    if (row < 0 || column < 0) {
        RaiseArrayError(array, row, column);
        return;
    }
    ArrayRow& r = array->rows[row];
    if (column >= r.length) {
        // Rows filled one element at a time would otherwise copy themselves on every write: the block
        // grows by doubling while the row's length stays exact.
        int64_t capacity =
            r.items ? MemoryManager::GetSize(r.items) / static_cast<int64_t>(sizeof(VMValue)) : 0;
        if (column >= capacity) {
            // A row with room for 4 items grows to 8 when column 4 is written, while its length
            // becomes 5, so reading column 5 still counts as out of range.
            int64_t grown = std::max<int64_t>(column + 1, capacity * 2);
            r.items = static_cast<VMValue*>(QV_REALLOC(r.items, sizeof(VMValue) * grown));
        }
        // All zero bytes are the real 0.
        std::memset(static_cast<void*>(&r.items[r.length]), 0, sizeof(VMValue) * (column + 1 - r.length));
        r.length = column + 1;
    }
    // The old element is released in full here, because CopyValue would free a string but not give
    // up an array reference.
    FreeValue(&r.items[column]);
    CopyValue(&r.items[column], value);
}

void SetValueIndexed(VMValue* variable, VMValue* value, int packedIndex, bool take) {
    if (packedIndex == kNoArrayIndex) {
        // Storing a variable into itself has to stop here, since the FreeValue below would destroy
        // the value before it is copied.
        if (variable == value) return;
        if (VMValue_Kind(*value) == VALUE_ARRAY && value->arr && !value->arr->owner)
            value->arr->owner = value;
        FreeValue(variable);
        // Only strings are moved. An array is shared by CopyValue, and the caller's FreeValue on
        // the source drops its own reference later.
        if (take && VMValue_Kind(*value) == VALUE_STRING) {
            variable->kind = value->kind;
            variable->str = value->str;
            value->kind = VALUE_UNDEFINED;
            value->str = nullptr;
            return;
        }
        CopyValue(variable, value);
        return;
    }
    if (VMValue_Kind(*variable) != VALUE_ARRAY) {
        FreeValue(variable);
        variable->kind = VALUE_ARRAY;
        variable->arr = nullptr;
    }
    ScriptArray* array = variable->arr;
    if (!array) {
        variable->arr = ScriptArray_Create(variable);
    } else if (array->refCount != 1 && array->owner != variable) {
        // Say a owns an array and b was copied from it, giving a count of 2. Writing through b
        // clones the array for b, and the release brings the old count back to 1. The owner writes
        // in place whatever the count is.
        variable->arr = ScriptArray_Clone(array, variable);
        ReleaseArray(array, variable);
    }
    if (!variable->arr->owner) variable->arr->owner = variable;
    ScriptArray_SetElement(variable, value, packedIndex);
}

// An array of one row holding one real takes 24 bytes: kind, row count, row length and item kind
// at 4 bytes each, then 8 for the real.
void VMValue::Serialise(const VMValue* value, ValueWriter* out) {
    // The kind alone: flag bits (the data structures' nesting marks) belong to a structure's cell.
    const uint32_t kind = value->kind & kValueKindMask;
    out->WriteS32(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
        out->WriteF64(value->val);
        break;
    case VALUE_STRING:
        out->WriteString(value->str);
        break;
    case VALUE_ARRAY: {
        const ScriptArray* array = value->arr;
        // A null array is stored as zero rows and comes back as an empty array rather than a null
        // one.
        int rows = array ? array->rowCount : 0;
        out->WriteS32(rows);
        for (int r = 0; r < rows; ++r) {
            out->WriteS32(array->rows[r].length);
            for (int c = 0; c < array->rows[r].length; ++c) Serialise(&array->rows[r].items[c], out);
        }
        break;
    }
    default:
        break;
    }
}

// Overwrites the value without releasing it, so it must not own anything when passed in. Cases
// that fail break out of the switch to the FreeValue at the end, which also takes apart a
// half-read array.
bool VMValue::Deserialise(VMValue* value, ValueReader* in) {
    int32_t word;
    if (!in->ReadS32(&word)) {
        value->kind = VALUE_UNDEFINED;
        return false;
    }
    value->kind = static_cast<uint32_t>(word);
    // The whole word is compared, flag bits included, so only an unflagged real, string or array
    // goes on to read data.
    switch (value->kind) {
    case VALUE_REAL:
        if (in->ReadF64(&value->val)) return true;
        break;
    case VALUE_STRING:
        value->str = nullptr;
        if (in->ReadString(&value->str)) return true;
        break;
    case VALUE_ARRAY: {
        value->arr = nullptr;
        int32_t rows;
        // Every stored row and item takes at least 4 bytes: larger counts cannot be genuine.
        if (!in->ReadS32(&rows) || rows < 0 || rows > in->Remaining() / 4) break;
        ScriptArray* array = ScriptArray_Create(value);
        value->arr = array;
        if (rows > 0) array->rows = static_cast<ArrayRow*>(QV_ALLOC(sizeof(ArrayRow) * rows, true));
        // The count is set before the rows are read, so a failure part way lets FreeValue walk all
        // of them. That needs unread rows to have length 0 and unread items to be real 0, hence
        // the cleared blocks.
        array->rowCount = rows;
        bool ok = true;
        for (int r = 0; ok && r < rows; ++r) {
            int32_t length;
            // With 10 bytes left a row may claim at most 2 items. The check comes before the
            // allocation, so a damaged count cannot ask for a huge block.
            if (!in->ReadS32(&length) || length < 0 || length > in->Remaining() / 4) {
                ok = false;
                break;
            }
            ArrayRow& row = array->rows[r];
            row.items = static_cast<VMValue*>(QV_ALLOC(sizeof(VMValue) * length, true));
            row.length = length;
            for (int c = 0; ok && c < length; ++c) ok = Deserialise(&row.items[c], in);
        }
        if (ok) return true;
        break;
    }
    default: {
        // The other kinds store nothing more. A word with flag bits keeps only its kind: a loaded value
        // must not carry a nesting mark into a list (a list destroying it would destroy whatever
        // structure its number names). A real, string or array word with flags stored no data, and a
        // word of no kind names nothing: both read as undefined.
        const uint32_t kind = value->kind & kValueKindMask;
        const bool plain = kind == VALUE_INT64 || kind == VALUE_INT32 || kind == VALUE_UNDEFINED || kind == VALUE_PTR;
        value->kind = plain ? kind : VALUE_UNDEFINED;
        return true;
    }
    }
    // Frees whatever was built so far and leaves the value undefined.
    FreeValue(value);
    return false;
}

void ByteValueWriter::WriteS32(int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
}

void ByteValueWriter::WriteF64(double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    bytes.insert(bytes.end(), b, b + 8);
}

void ByteValueWriter::WriteString(const char* text) {
    static const char kNullText[] = "\x04";
    if (!text) text = kNullText;
    bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
}

bool ByteValueReader::ReadS32(int32_t* v) {
    // m_pos never passes m_size, so the unsigned difference cannot wrap. A read that fails moves
    // nothing forward.
    if (m_size - m_pos < 4) return false;
    std::memcpy(v, m_data + m_pos, 4);
    m_pos += 4;
    return true;
}

bool ByteValueReader::ReadF64(double* v) {
    if (m_size - m_pos < 8) return false;
    std::memcpy(v, m_data + m_pos, 8);
    m_pos += 8;
    return true;
}

bool ByteValueReader::ReadString(char** text) {
    // The search for the terminator stays within the unread bytes, so an unterminated text fails
    // instead of running past the data.
    const void* end = std::memchr(m_data + m_pos, 0, m_size - m_pos);
    if (!end) return false;
    auto* start = reinterpret_cast<const char*>(m_data + m_pos);
    size_t len = static_cast<const uint8_t*>(end) - (m_data + m_pos);
    // Steps over the terminator as well: a text of 2 characters uses up 3 bytes.
    m_pos += len + 1;
    *text = (len == 1 && start[0] == 0x04) ? nullptr : CopyText(start);
    return true;
}

// Passing null brings back the console message and the process exit.
void Script_SetFatalHook(ScriptFatalHook hook) { g_fatalHook = hook; }

void Script_Fatal(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    // A message beyond 4095 characters is cut to fit the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_fatalHook) {
        g_fatalHook(text);
        return;
    }
    g_MainConsole->Output("%s\n", text);
    std::fflush(stdout);
    std::exit(1);
}
