// The tree interpreter (chosen with -oldexec) and the one entry through which compiled code runs.
//
// The interpreter walks the checked parse tree. It differs from the virtual machine on purpose:
// both operands of && and || are always evaluated, repeat, the bitwise operators and a text's repeat
// count round their operands (halves to even) where the machine truncates, div works in 32 bits, a real
// is true from 0.5 on in loops and logical operators, two reals compare exactly where the machine
// allows its tolerance (math_set_epsilon), errors are recorded in the compile-error form and are not
// fatal, and a failing script gives its caller the string "ERROR". Folding at compile time keeps to
// what both answer alike (see tree_check).
#pragma once

#include "script/value.h"

class CCode;
class CInstance;

// Runs the code: in the virtual machine by default, else in the tree interpreter. False only when
// the tree interpreter recorded an error (the virtual machine reports its own errors).
bool ExecuteCode(CInstance* self, CInstance* other, CCode* code, VMValue* result);
// As ExecuteCode; a failure is reported as a non-fatal run-time error (event code, room code).
bool ExecuteCodeAndReport(CInstance* self, CInstance* other, CCode* code, VMValue* result);
// The code runner installed with the compiler: ExecuteCode, with the result "ERROR" on failure.
bool ExecuteCodeRunner(CCode* code, CInstance* self, CInstance* other, VMValue* result);
// Extension functions (id counted from 0), which may run script code here; null: a call is an error
// saying they are not available yet.
using TreeExtensionCall = bool (*)(int id, CInstance* self, CInstance* other, int argc, VMValue* args,
                                   VMValue* result);
void Tree_SetExtensionCaller(TreeExtensionCall call);
TreeExtensionCall Tree_ExtensionCaller();
