// The bytecode verifier: one pass over a code body, before it can run, that proves what the virtual
// machine then trusts.
//
// It proves that every instruction starts on an instruction boundary and lies inside the body, that
// every branch lands on an instruction start inside it (or on its end), that every instruction finds
// on the value stack the number and the kinds of slots it takes (an abstract run over the kinds of
// the slots, where paths that meet must bring the same stack), that each with statement's entry and
// exit pair up on every path, and that the stack has a known maximum depth.
//
// Instructions that always stop the run with an error (a comparison of types that have none, a call
// of a form the machine refuses) end their path: the machine reports them when they run, so a body
// that only holds them on a path never taken still loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VerifyResult {
    bool ok = true;
    int offset = 0;       // where the proof failed
    std::string why;      // what failed there
    int maxStackBytes = 0; // deepest value stack a run of the body reaches
    // Every way out of the body (its end, ret, exit) leaves a whole value on top or nothing: a run's
    // result, the top 16 bytes, is then a value. When not, where the first other way out is and what
    // it leaves.
    bool leavesValue = true;
    int wayOutOffset = 0;
    std::string wayOutWhy;
};

VerifyResult Bytecode_Verify(const uint8_t* code, int length);

// The deepest stack a verified body may reach.
constexpr int kVerifyMaxStackBytes = 256 * 1024;

// The widths of the value-stack slots with which the verified body reaches the instruction at pc,
// bottom slot first (16 for a whole value); false when the body does not verify or never gets there.
bool Bytecode_StackAt(const uint8_t* code, int length, int pc, std::vector<uint8_t>* widths);
