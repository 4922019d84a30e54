// The with statement of the virtual machine: pushenv picks the instances and starts the first pass,
// popenv starts the next pass or ends the statement. Each open statement keeps one token on the value
// stack and its record in a table beside it, so with statements nest and survive script calls.
#pragma once

#include <cstdint>

class CInstance;
struct VMContext;

uint8_t* With_PushEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* With_PopEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);

// popenv's common case, for a loop that jumps to the block itself: when the token at sp names the
// innermost open record and instances are left to visit, the next one, taken off the record; null
// otherwise (With_PopEnv must run).
CInstance* With_TakeNext(const uint8_t* sp);

// Forgets the records of with statements whose token lies below sp (the stack above sp is being
// discarded: a return or exit from inside the block, or a run that stopped).
void With_DiscardBelow(const uint8_t* sp);
int With_OpenRecords();

// Installs both into the virtual machine.
void With_Install();
