// Built-in routines that only read their arguments: they never change, keep or free them, and run no
// script code. Prepared code may lend such a routine a variable's value in place of a copy.
#pragma once

#include "script/builtins.h"

void Builtin_MarkReadOnly(BuiltinFn fn);
bool Builtin_IsReadOnly(BuiltinFn fn);

// A read-only routine whose result is always a string may also name that text without making it: the
// view answers the very bytes the routine would return, in scratch (at most 7 bytes and a zero) or in
// a constant, so prepared code can compare the result and never allocate it.
using BuiltinTextView = const char* (*)(int argc, const VMValue* args, char* scratch);
void Builtin_SetTextView(BuiltinFn fn, BuiltinTextView view);
BuiltinTextView Builtin_TextView(BuiltinFn fn); // null for a routine without one

// A read-only routine whose result is a real may also answer it without making the value: the view
// answers false for the arguments the routine itself must take (it converts them or reports them).
using BuiltinNumberView = bool (*)(int argc, const VMValue* args, double* out);
void Builtin_SetNumberView(BuiltinFn fn, BuiltinNumberView view);
BuiltinNumberView Builtin_NumberView(BuiltinFn fn); // null for a routine without one
