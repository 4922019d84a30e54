// Edits of a SPIR-V module between the HLSL front end and the GLSL writer.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace gfx::spirv {

// The block of global uniforms as it is split: one block per scalar kind, since the GLSL writer
// can only turn a block of one kind into a flat register array. Each member keeps its own index
// order within its new block.
struct SplitBlocks {
    uint32_t floatVariable = 0; // the original block, now holding floats only (0: there is none)
    uint32_t intVariable = 0;   // signed integers
    uint32_t uintVariable = 0;  // unsigned integers that were declared as such
    uint32_t boolVariable = 0;  // booleans, stored as unsigned integers
};

// Moves the integer and boolean members of the module's uniform block into blocks of their own,
// each member starting a new 16-byte register there. boolMembers names the members that the
// source declared as bool (the module holds them as unsigned integers). False with a reason when
// the module uses its uniforms in a way this does not handle.
bool SplitUniformBlock(std::vector<uint32_t>* words, const std::set<std::string>& boolMembers, SplitBlocks* out,
                       std::string* error);

} // namespace gfx::spirv
