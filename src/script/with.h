// The with statement of the virtual machine: pushenv picks the instances and starts the first pass,
// popenv starts the next pass or ends the statement. Each open statement keeps one token on the value
// stack and its record in a table beside it, so with statements nest and survive script calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "script/vm.h"

class CInstance;
struct VMContext;

uint8_t* With_PushEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* With_PopEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);

namespace with_detail {
constexpr uint32_t kTokenMark = 0x57495448u; // "WITH"
// The innermost open record's serial and the instances it has still to visit (null with none open),
// kept with g_VMWithInnermost.
extern uint32_t g_innermostSerial;
extern std::vector<CInstance*>* g_innermostRest;
} // namespace with_detail

// popenv's common case, for a loop that jumps to the block itself: when the token at sp names the
// innermost open record and instances are left to visit, the next one, taken off the record; null
// otherwise (With_PopEnv must run).
inline CInstance* With_TakeNext(const uint8_t* sp) {
    using namespace with_detail;
    if (sp != g_VMWithInnermost) return nullptr;
    uint32_t token[2];
    std::memcpy(token, sp, 8);
    if (token[0] != kTokenMark || token[1] != g_innermostSerial || g_innermostRest->empty()) return nullptr;
    CInstance* next = g_innermostRest->back();
    g_innermostRest->pop_back();
    return next;
}

// Forgets the records of with statements whose token lies below sp (the stack above sp is being
// discarded: a return or exit from inside the block, or a run that stopped).
void With_DiscardBelow(const uint8_t* sp);
int With_OpenRecords();

// Installs both into the virtual machine.
void With_Install();
