// Built-in routines that only read their arguments: they never change, keep or free them, and run no
// script code. Prepared code may lend such a routine a variable's value in place of a copy.
#pragma once

#include "script/builtins.h"

void Builtin_MarkReadOnly(BuiltinFn fn);
bool Builtin_IsReadOnly(BuiltinFn fn);
