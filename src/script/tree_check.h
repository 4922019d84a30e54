// Fourth pass of the run-time compiler: marks declared locals, makes simple variables, folds
// constant operators and marks constant case labels. Also the operator semantics of source-text code,
// shared with the tree interpreter.
#pragma once

#include "script/value.h"

class CCode;
struct TreeNode;

bool Code_CheckTree(CCode* code, TreeNode* root);

// Apply an operator in place (the result replaces the left value). On failure the error goes through
// CompileError at the position, the value is left as it was, and the answer is false.
bool Code_BinaryOperator(CCode* code, int position, int op, VMValue* left, const VMValue* right);
bool Code_UnaryOperator(CCode* code, int position, int op, VMValue* value);

void Code_Phase4_Free();

// The front end in one call: lexer, token pass, parser (program or expression by the code's kind) and
// checks. On success the code holds its tree (and, for an expression that folded to one constant,
// kind 3 with that value); on failure nothing is kept and the error is the one CompileError left.
// The generator or the tree interpreter takes it from there.
bool Code_CompileFront(CCode* code);

// The machine's opcode for a binary operator's token (comparisons, arithmetic, bitwise and logical), or 0.
uint8_t Code_BinaryOpcode(int op);

// Rounds to the nearest 32-bit integer, halves to even; out-of-range values and NaN give INT32_MIN.
int32_t Code_RoundInt32(double d);
