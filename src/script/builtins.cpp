/*
 * Holds the table of built-in functions, in which a row's position is the function's id, and turns
 * names into ids for FUNC_Load to write into bytecode. Rows are appended and not reordered, so an
 * id stays good until Code_Function_Free. Separate lists keyed by routine address record which
 * routines are read-only and their text and number views. The argument getters convert a VMValue
 * to a C++ type; on a wrong kind they report through ReportArgumentError and hand back a fallback
 * value.
 */
#include "script/builtins.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/memory.h"
#include "foundation/name_index.h"
#include "script/read_only_builtins.h"

const char* g_CurrentBuiltinName = nullptr;
BuiltinRows g_BuiltinRows;

namespace {

// Rows added per growth: the first registration makes room for 500, the 501st for 1000.
constexpr int kTableGrowth = 500;

int g_capacity = 0;

// Row names to the first row of each, in place of a walk over the rows.
NameIndex& g_rowNames = *new NameIndex;

int RowOf(const char* name) {
    return g_rowNames.Lookup(name, g_BuiltinRows.count, [](int i) -> const char* { return g_BuiltinRows.rows[i].name; });
}

FunctionNameLookup g_scriptLookup = nullptr;
FunctionNameLookup g_extensionLookup = nullptr;
int (*g_extensionArgCount)(int) = nullptr;

} // namespace

// Names are not checked for duplicates: registering one twice makes two rows with two ids.
void RegisterBuiltinFunction(const char* name, BuiltinFn fn, int argCount) {
    if (g_BuiltinRows.count >= g_capacity) {
        g_capacity += kTableGrowth;
        MemoryManager::SetLength(reinterpret_cast<void**>(&g_BuiltinRows.rows), sizeof(BuiltinFunctionRow) * g_capacity,
                                 __FILE__, __LINE__);
    }
    // Taken after the growth above, which may move the table; a row reference from before it could
    // dangle.
    BuiltinFunctionRow& row = g_BuiltinRows.rows[g_BuiltinRows.count];
    // Longer names are cut to fit the row. A null name becomes empty, and FindFunction refuses
    // empty names.
    std::snprintf(row.name, sizeof row.name, "%s", name ? name : "");
    row.fn = fn;
    row.argCount = argCount;
    // Not counted yet; the dump below skips counts that are not above 0.
    row.callCount = -1;
    ++g_BuiltinRows.count;
}

// Changes the routine but keeps the id and argument count, so bound bytecode stays valid.
// Read-only marks and views belong to the old address and do not pass to the new routine. Unknown
// names are ignored.
void RebindBuiltinFunction(const char* name, BuiltinFn fn) {
    if (!name) return;
    int i = RowOf(name);
    if (i >= 0) g_BuiltinRows.rows[i].fn = fn;
}

// The order decides clashes: a script hides an extension function or built-in of the same name,
// and an extension hides a built-in. Each kind gets its own id range by adding a base. On failure
// the id is -1.
bool FindFunction(const char* name, int* id) {
    *id = -1;
    if (!name || !*name) return false;
    if (g_scriptLookup) {
        int index = g_scriptLookup(name);
        if (index >= 0) {
            *id = index + kScriptIdBase;
            return true;
        }
    }
    if (g_extensionLookup) {
        int ext = g_extensionLookup(name);
        if (ext >= 0) {
            *id = ext + kExtensionIdBase;
            return true;
        }
    }
    int i = RowOf(name);
    if (i < 0) return false;
    *id = i;
    return true;
}

// The extension range is tested first because its ids also pass the script test. Scripts answer
// -1; -100 stands for an unknown id, or for an extension while no count routine is installed.
int Code_Function_GetArgCount(int id) {
    if (id >= kExtensionIdBase)
        return g_extensionArgCount ? g_extensionArgCount(id - kExtensionIdBase) : -100;
    if (id >= kScriptIdBase) return -1;
    if (id < 0 || id >= g_BuiltinRows.count) return -100;
    return g_BuiltinRows.rows[id].argCount;
}

void Code_Function_Free() {
    MemoryManager::Free(g_BuiltinRows.rows);
    g_BuiltinRows.rows = nullptr;
    g_BuiltinRows.count = 0;
    g_rowNames.Clear();
    // Must go back to 0 with the rows, or the next registration would skip the allocation and
    // write through a null pointer.
    g_capacity = 0;
}

// Prints the counts from highest to lowest by searching for the maximum again each time, and uses
// them up doing so. Counts 5, 0, 9, 5 print as 9, then the first 5, then the other; ties go to the
// earlier row.
void Code_Function_DumpCallCounts() {
    for (;;) {
        int best = -1;
        for (int i = 0; i < g_BuiltinRows.count; ++i)
            if (g_BuiltinRows.rows[i].callCount > 0 && (best < 0 || g_BuiltinRows.rows[i].callCount > g_BuiltinRows.rows[best].callCount))
                best = i;
        if (best < 0) return;
        // The platform's debugger output: standard error here.
        std::fprintf(stderr, "%s    %d\n", g_BuiltinRows.rows[best].name, g_BuiltinRows.rows[best].callCount);
        // Takes the row out of the next search; without this the loop would not end.
        g_BuiltinRows.rows[best].callCount = -1;
    }
}

int Builtin_Count() { return g_BuiltinRows.count; }
int Builtin_Capacity() { return g_capacity; }

namespace {
// Created at first use, so a mark made during another file's static initialisation finds the list
// ready.
std::vector<BuiltinFn>& ReadOnlyRoutines() {
    static std::vector<BuiltinFn> readers;
    return readers;
}
// The views of the read-only routines that have one.
struct Views {
    BuiltinFn fn;
    BuiltinTextView text;
    BuiltinNumberView number;
};
std::vector<Views>& ViewsTable() {
    static std::vector<Views> views;
    return views;
}
// The pointer is good only until the next entry is added, since the vector may move. A new entry
// starts with both views null, and each setter fills in its own.
Views* ViewsOf(BuiltinFn fn, bool add) {
    for (Views& entry : ViewsTable())
        if (entry.fn == fn) return &entry;
    if (!add) return nullptr;
    ViewsTable().push_back({fn, nullptr, nullptr});
    return &ViewsTable().back();
}
} // namespace

// The routine must already be marked read-only; otherwise the view is dropped without a report.
void Builtin_SetTextView(BuiltinFn fn, BuiltinTextView view) {
    if (fn && view && Builtin_IsReadOnly(fn)) ViewsOf(fn, true)->text = view;
}
BuiltinTextView Builtin_TextView(BuiltinFn fn) {
    const Views* views = ViewsOf(fn, false);
    return views ? views->text : nullptr;
}
void Builtin_SetNumberView(BuiltinFn fn, BuiltinNumberView view) {
    if (fn && view && Builtin_IsReadOnly(fn)) ViewsOf(fn, true)->number = view;
}
BuiltinNumberView Builtin_NumberView(BuiltinFn fn) {
    const Views* views = ViewsOf(fn, false);
    return views ? views->number : nullptr;
}

void Builtin_MarkReadOnly(BuiltinFn fn) {
    if (fn && !Builtin_IsReadOnly(fn)) ReadOnlyRoutines().push_back(fn);
}
bool Builtin_IsReadOnly(BuiltinFn fn) {
    const std::vector<BuiltinFn>& readers = ReadOnlyRoutines();
    return fn && std::find(readers.begin(), readers.end(), fn) != readers.end();
}

// Null makes FindFunction skip this source.
void Function_SetScriptLookup(FunctionNameLookup lookup) { g_scriptLookup = lookup; }
void Function_SetExtensionLookup(FunctionNameLookup lookup) { g_extensionLookup = lookup; }
void Function_SetExtensionArgCount(int (*argCount)(int id)) { g_extensionArgCount = argCount; }
FunctionNameLookup Function_ExtensionLookup() { return g_extensionLookup; }
FunctionArgCount Function_ExtensionArgCount() { return g_extensionArgCount; }

void ReportArgumentError(int index, const char* expecting) {
    // The tree interpreter does not name its built-ins: the last one the VM called, or none.
    const char* name = g_CurrentBuiltinName ? g_CurrentBuiltinName : "<unknown>";
    // Indices start at 0 but the message counts from 1, so index 0 is reported as argument 1.
    Script_Fatal("%s argument %d incorrect type expecting a %s", name, index + 1, expecting);
}

// Pointers keep their full width, while 64-bit integers keep only their low 32 bits: 4294967301
// becomes 5. The index is not checked, so the caller must know the argument exists. The fallback
// is -1 here, not 0.
intptr_t Code_GetArgNumberOrPointer(VMValue* args, int index) {
    const VMValue& v = args[index];
    switch (VMValue_Kind(v)) {
    case VALUE_REAL:
        return Value_TruncInt32(v.val);
    case VALUE_INT64:
        return static_cast<int32_t>(v.v64);
    case VALUE_INT32:
        return v.v32;
    case VALUE_PTR:
        return reinterpret_cast<intptr_t>(v.ptr);
    default:
        ReportArgumentError(index, "Number or Pointer");
        return -1;
    }
}

// Strings are not parsed: a text holding digits is still a wrong type.
int32_t Code_GetArgInt32(VMValue* args, int index) {
    const VMValue& v = args[index];
    switch (VMValue_Kind(v)) {
    case VALUE_REAL:
        return Value_TruncInt32(v.val);
    case VALUE_INT64:
        return static_cast<int32_t>(v.v64);
    case VALUE_INT32:
        return v.v32;
    default:
        ReportArgumentError(index, "Number");
        return 0;
    }
}

int64_t Code_GetArgInt64(VMValue* args, int index) {
    const VMValue& v = args[index];
    switch (VMValue_Kind(v)) {
    case VALUE_REAL:
        return Value_TruncInt64(v.val);
    case VALUE_INT64:
        return v.v64;
    case VALUE_INT32:
        return v.v32;
    default:
        ReportArgumentError(index, "Number");
        return 0;
    }
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double Code_GetArgReal(VMValue* args, int index) {
    const VMValue& v = args[index];
    switch (VMValue_Kind(v)) {
    case VALUE_REAL:
        return v.val;
    case VALUE_INT64:
        return static_cast<double>(v.v64);
    case VALUE_INT32:
        return v.v32;
    default:
        ReportArgumentError(index, "Number");
        return 0.0;
    }
}

// A float holds 24 significant bits, so 16777217 becomes 16777216.
float Code_GetArgFloat(VMValue* args, int index) {
    const VMValue& v = args[index];
    switch (VMValue_Kind(v)) {
    case VALUE_REAL:
        return static_cast<float>(v.val);
    case VALUE_INT64:
        return static_cast<float>(v.v64);
    case VALUE_INT32:
        return static_cast<float>(v.v32);
    default:
        ReportArgumentError(index, "Number");
        return 0.0f;
    }
}

void* Code_GetArgPointer(VMValue* args, int index) {
    const VMValue& v = args[index];
    if (VMValue_Kind(v) == VALUE_PTR) return v.ptr;
    ReportArgumentError(index, "Pointer");
    return nullptr;
}

// Numbers are not turned into text. The result is the argument's own text, not a copy, so it must
// not be used after the argument is released.
const char* Code_GetArgString(VMValue* args, int index) {
    const VMValue& v = args[index];
    if (VMValue_Kind(v) == VALUE_STRING) return v.str;
    ReportArgumentError(index, "String");
    return nullptr;
}
