// Test-side bytecode assembler and game-image writer: builds instruction streams and the
// CODE/STRG/VARI/FUNC chunk payloads (with their reference chains) that the binder reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "script/bytecode.h"

class BytecodeWriter {
public:
    // A place that names a variable or a function; its operand is patched by binding.
    struct Use {
        uint32_t at; // offset of the instruction word in this body
        std::string name;
        bool function;
    };

    uint32_t Word(uint32_t w); // appends one word, returns its offset
    void Operand64(uint64_t v);
    uint32_t Op(uint8_t op, int type1 = 0, int type2 = 0, uint16_t field = 0) {
        return Word(EncodeInstruction(op, type1, type2, field));
    }
    uint32_t PushInt(int32_t v);
    uint32_t PushDouble(double v);
    uint32_t PushLong(int64_t v);
    uint32_t PushBool(bool v);
    uint32_t PushShort(int16_t v) { return Word(kPushShortBase | uint16_t(v)); }
    uint32_t PushString(uint32_t index);
    // Variable access through the chain: the ref word carries flags only until binding.
    uint32_t PushVar(const std::string& name, int16_t selector, uint32_t flags);
    uint32_t PopVar(const std::string& name, int16_t selector, uint32_t flags, int valueType = eVMT_Variable);
    uint32_t Call(const std::string& name, uint16_t argc);
    // Already bound forms (as the run-time generator writes them).
    uint32_t PushVarId(uint32_t refWord, int16_t selector);
    uint32_t CallId(int32_t id, uint16_t argc);
    uint32_t Branch(uint8_t op, const std::string& label);
    void Label(const std::string& label);
    // Resolves branch labels; call once before the bytes are used.
    void Finish();

    std::vector<uint8_t> bytes;
    std::vector<Use> uses;

private:
    std::map<std::string, uint32_t> m_labels;
    std::vector<std::pair<uint32_t, std::string>> m_fixups;
};

// Writes a little game image: an 8-byte head, a name area, then the chunks CODE, STRG, VARI, FUNC.
// Offsets inside the chunks are image offsets, as in a game data file.
class ImageWriter {
public:
    struct Chunk {
        uint32_t payload = 0; // image offset of the payload
        uint32_t length = 0;
    };

    void AddCode(const std::string& name, const BytecodeWriter& code) { m_codes.push_back({name, code}); }
    uint32_t AddString(const std::string& text); // index in STRG
    // Names listed with no references (reference count 0).
    void AddUnusedVariable(const std::string& name) { m_unusedVars.push_back(name); }
    void AddUnusedFunction(const std::string& name) { m_unusedFuncs.push_back(name); }
    // A FUNC record whose name offset is 0.
    void AddNamelessFunction() { m_namelessFunc = true; }

    // Chains then run from the last reference to the first (negative distances).
    bool reverseChains = false;

    void Build();

    std::vector<uint8_t> image;
    std::map<std::string, Chunk> chunks;
    std::vector<uint32_t> codeEntries;                     // image offset of each code entry
    std::map<std::string, std::vector<uint32_t>> varRefs;  // instruction offsets per variable
    std::map<std::string, std::vector<uint32_t>> funcRefs; // instruction offsets per function

    uint32_t U32At(uint32_t offset) const;
    void SetU32(uint32_t offset, uint32_t v);

private:
    uint32_t PutName(const std::string& s);
    uint32_t BeginChunk(const char* tag);
    void EndChunk(const char* tag, uint32_t start);
    void Put32(uint32_t v);
    void Align4();

    std::vector<std::pair<std::string, BytecodeWriter>> m_codes;
    std::vector<std::string> m_strings;
    std::vector<std::string> m_unusedVars, m_unusedFuncs;
    bool m_namelessFunc = false;
    std::map<std::string, uint32_t> m_names;
};
