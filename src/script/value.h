// Script values: the 16-byte VMValue and the reference-counted, copy-on-write arrays it can hold.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct ScriptArray;
class ValueWriter;
class ValueReader;

enum VMValueKind : uint32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_INT64 = 3,
    VALUE_INT32 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_PTR = 6,
    VALUE_VEC = 7,    // named by the type tests only
    VALUE_MATRIX = 8, // named by the type tests only
};

constexpr uint32_t kValueKindMask = 0xFFFFFF;
constexpr uint32_t DsMapFlag = 0x80000000u;  // a real that is a map handle nested in a data structure
constexpr uint32_t DsListFlag = 0x40000000u; // a real that is a list handle nested in a data structure

struct VMValue {
    union {
        double val;
        int64_t v64;
        int32_t v32;
        char* str;
        ScriptArray* arr;
        void* ptr;
    };
    uint32_t flags; // never read, written or copied by the value operations
    uint32_t kind;  // low 24 bits the kind, top bits DsMapFlag / DsListFlag

    // Stored form for game saves (through the buffer's typed operations).
    static void Serialise(const VMValue* value, ValueWriter* out);
    // False on stored data that is cut short or holds impossible counts; the value is then undefined.
    static bool Deserialise(VMValue* value, ValueReader* in);
};
static_assert(sizeof(VMValue) == 16, "script values are 16 bytes");

struct ArrayRow {
    int length;
    VMValue* items; // null while length is 0
};

struct ScriptArray {
    int refCount;
    ArrayRow* rows;
    VMValue* owner; // compared only, never followed: the owner may have moved
    int rowCount;
};

// Packed array index: row * 32000 + column.
constexpr int kArrayRowStride = 32000;
constexpr int32_t kNoArrayIndex = INT32_MIN;

// Filled by a failed indexed read or write; the caller turns it into an error.
struct ArrayErrorRecord {
    uint8_t raised;
    int row;
    int column;
    int rowCount;
    int rowLength; // -1 when the row does not exist
};
extern ArrayErrorRecord g_ArrayError;

// Tolerance of real equality (math_set_epsilon).
extern double g_ValueEpsilon;

inline int VMValue_Kind(const VMValue& v) { return static_cast<int>(v.kind & kValueKindMask); }

// The number a value holds, for readers that take any numeric kind; 0 for every other kind.
inline double ValueAsReal(const VMValue& value) {
    switch (VMValue_Kind(value)) {
    case VALUE_REAL:
        return value.val;
    case VALUE_INT32:
        return value.v32;
    case VALUE_INT64:
        return static_cast<double>(value.v64);
    default:
        return 0.0;
    }
}

inline VMValue MakeReal(double d) {
    VMValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
inline VMValue MakeUndefined() {
    VMValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}
// A string value owning a tracked copy of text (null stays null).
VMValue MakeString(const char* text);

// x86 truncating conversions: out-of-range values and NaN give the "integer indefinite" value. These are
// the machine's conversions of a real to an integer, and the ones its prepared forms and the compiler's
// folding take too, so that all three answer alike.
inline int32_t Value_TruncInt32(double d) {
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(d)); // the instruction itself gives INT32_MIN for NaN and out of range
#else
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(d);
#endif
}
inline int64_t Value_TruncInt64(double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(d);
}
// The machine's truth of a real: above one half.
inline bool Value_RealTruth(double d) { return d > 0.5; }

ScriptArray* ScriptArray_Create(VMValue* owner);
ScriptArray* ScriptArray_Clone(const ScriptArray* array, VMValue* newOwner);
void ScriptArray_SetElement(VMValue* variable, const VMValue* value, int packedIndex);

// The heap kinds (strings, arrays) take the out-of-line paths; the rest is done inline.
void Value_FreeSlow(VMValue* value);
void Value_CopySlow(VMValue* target, const VMValue* source);

inline void FreeValue(VMValue* value) {
    int kind = VMValue_Kind(*value);
    if (kind == VALUE_STRING || kind == VALUE_ARRAY) {
        Value_FreeSlow(value);
        return;
    }
    value->kind = VALUE_UNDEFINED;
    value->v32 = 0;
}

inline void CopyValue(VMValue* target, const VMValue* source) {
    int kind = VMValue_Kind(*source);
    if ((kind == VALUE_REAL || kind == VALUE_INT64) && target != source && target->kind != VALUE_STRING) {
        target->kind = source->kind;
        target->v64 = source->v64;
        return;
    }
    Value_CopySlow(target, source);
}
void CopyValueDeep(VMValue* target, const VMValue* source);
bool ValuesEqual(const VMValue* a, const VMValue* b);

bool GetValueIndexed(VMValue* target, VMValue* source, int packedIndex);
// True when an indexed read of the value at the packed index finds an element (an array read that
// neither fails nor reports).
inline bool Value_HasElement(const VMValue& value, int packedIndex) {
    if (VMValue_Kind(value) != VALUE_ARRAY || !value.arr || packedIndex == kNoArrayIndex) return false;
    int row = packedIndex / kArrayRowStride, column = packedIndex % kArrayRowStride;
    return row >= 0 && column >= 0 && row < value.arr->rowCount && column < value.arr->rows[row].length;
}
// With take, a text stored whole (no index) is moved from value, which is left undefined: a store of a
// value about to be freed (a popped one) need not copy its text.
void SetValueIndexed(VMValue* variable, VMValue* value, int packedIndex, bool take = false);

// Growing text of ValueToText: capacity doubles (or jumps to the need) through MemoryManager::ReAlloc.
struct ValueTextBuffer {
    int position = 0;
    char* block = nullptr;
    int capacity = 0;
};
void ValueToText(const VMValue* value, ValueTextBuffer* text);
void ValueTextBuffer_Free(ValueTextBuffer* text);
std::string ValueToString(const VMValue& value);

// Typed store that saved values travel through. The byte buffers implement it for game saves; the
// little-endian byte forms below serve until then and for tests.
class ValueWriter {
public:
    virtual ~ValueWriter() = default;
    virtual void WriteS32(int32_t v) = 0;
    virtual void WriteF64(double v) = 0;
    // The text's bytes and a zero; null is written as the one-byte text 0x04.
    virtual void WriteString(const char* text) = 0;
};

class ValueReader {
public:
    virtual ~ValueReader() = default;
    virtual bool ReadS32(int32_t* v) = 0;
    virtual bool ReadF64(double* v) = 0;
    // A new tracked copy, or null for the text 0x04; false when no terminated text is left.
    virtual bool ReadString(char** text) = 0;
    // Bytes not yet read: stored counts are checked against it before anything is allocated.
    virtual int64_t Remaining() const = 0;
};

class ByteValueWriter : public ValueWriter {
public:
    void WriteS32(int32_t v) override;
    void WriteF64(double v) override;
    void WriteString(const char* text) override;
    std::vector<uint8_t> bytes;
};

class ByteValueReader : public ValueReader {
public:
    ByteValueReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool ReadS32(int32_t* v) override;
    bool ReadF64(double* v) override;
    bool ReadString(char** text) override;
    int64_t Remaining() const override { return static_cast<int64_t>(m_size - m_pos); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Fatal run-time errors raised by the script tables and readers. The error report installs its own
// hook; until then the text goes to the main console and the process ends. A hook that returns (watch
// evaluation) lets the caller go on with its fallback result.
using ScriptFatalHook = void (*)(const char* text);
void Script_SetFatalHook(ScriptFatalHook hook);
void Script_Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
