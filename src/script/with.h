// The with statement of the virtual machine: pushenv picks the instances and starts the first pass,
// popenv starts the next pass or ends the statement. The remaining instances and the saved self and
// other live on the value stack, so with statements nest and survive script calls.
#pragma once

#include <cstdint>

struct VMContext;

uint8_t* With_PushEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* With_PopEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);

// Installs both into the virtual machine.
void With_Install();
