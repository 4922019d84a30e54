// The table of built-in functions, name resolution across scripts, extensions and built-ins, and the
// typed readers through which built-ins take their arguments.
#pragma once

#include <cstdint>

#include "script/value.h"

class CInstance;

// (result preset to real 0, self, other, argument count, arguments)
using BuiltinFn = void (*)(VMValue& result, CInstance* self, CInstance* other, int argc, VMValue* args);

struct BuiltinFunctionRow {
    char name[64];
    BuiltinFn fn;
    int argCount;  // -1 for any number
    int callCount; // -1 at registration
};

constexpr int kScriptIdBase = 100000;
constexpr int kExtensionIdBase = 500000;

// Rows never move to other indices: a row index is the function's id for the whole run.
void RegisterBuiltinFunction(const char* name, BuiltinFn fn, int argCount);
void RebindBuiltinFunction(const char* name, BuiltinFn fn);
bool FindFunction(const char* name, int* id);
int Code_Function_GetArgCount(int id);
void Code_Function_Free();
void Code_Function_DumpCallCounts();

int Builtin_Count();
int Builtin_Capacity();
// The rows, inline for the call paths: every built-in call looks its row up.
struct BuiltinRows {
    BuiltinFunctionRow* rows = nullptr;
    int count = 0;
};
extern BuiltinRows g_BuiltinRows;
// Null outside the table.
inline BuiltinFunctionRow* Builtin_Row(int id) {
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(g_BuiltinRows.count)) return nullptr;
    return &g_BuiltinRows.rows[id];
}

// Lookups of the other two kinds of function, installed by their owners: a script's index or an
// extension function's id, -1 when the name is not theirs.
using FunctionNameLookup = int (*)(const char* name);
void Function_SetScriptLookup(FunctionNameLookup lookup);
void Function_SetExtensionLookup(FunctionNameLookup lookup);
FunctionNameLookup Function_ExtensionLookup();
// Argument count of an extension function (id counted from 0), -100 when unknown.
void Function_SetExtensionArgCount(int (*argCount)(int id));
using FunctionArgCount = int (*)(int id);
FunctionArgCount Function_ExtensionArgCount();

// Name of the built-in being called, set by the virtual machine before each call.
extern const char* g_CurrentBuiltinName;

// Reports "<built-in> argument <index + 1> incorrect type expecting a <what>" as a fatal error.
void ReportArgumentError(int index, const char* expecting);

intptr_t Code_GetArgNumberOrPointer(VMValue* args, int index);
int32_t Code_GetArgInt32(VMValue* args, int index);
int64_t Code_GetArgInt64(VMValue* args, int index);
double Code_GetArgReal(VMValue* args, int index);
float Code_GetArgFloat(VMValue* args, int index);
void* Code_GetArgPointer(VMValue* args, int index);
const char* Code_GetArgString(VMValue* args, int index);
