// The instructions that move values between the value stack and variable storage: push (constants,
// string-table texts, variables), pop (stores and the slot exchange form) and dup.
#pragma once

#include <cstdint>

#include "script/vm.h"

uint8_t* VM_Push(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* VM_Pop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* VM_Dup(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);

// Name of a variable id for messages ("<unknown variable>" for unknown user ids).
const char* VM_VariableName(int id);
