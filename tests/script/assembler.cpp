/*
 * Assembles bytecode and packs it into a game image for the tests. BytecodeWriter appends
 * instructions as 32-bit words, records where variables and functions are named, and resolves
 * branches to labels in Finish. ImageWriter::Build then lays out the names, the code, the strings
 * and the variable and function records, in that order, because later parts hold offsets into
 * earlier ones. References by name stay open until Build links them into chains, so a branch needs
 * Finish and a name needs Build before the code is complete.
 */
#include "script/assembler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// Returns the offset at which the word was placed. The instruction methods hand it on, so callers
// get the start of an instruction and not of its operand, which follows 4 bytes later.
uint32_t BytecodeWriter::Word(uint32_t w) {
    uint32_t at = static_cast<uint32_t>(bytes.size());
    bytes.resize(at + 4);
    WriteU32(bytes.data() + at, w);
    return at;
}

void BytecodeWriter::Operand64(uint64_t v) {
    // Low half first: 0x0000000100000002 is written as the words 2 and 1.
    Word(static_cast<uint32_t>(v));
    Word(static_cast<uint32_t>(v >> 32));
}

uint32_t BytecodeWriter::PushInt(int32_t v) {
    uint32_t at = Op(eOp_Push, eVMT_Int);
    Word(static_cast<uint32_t>(v));
    return at;
}

uint32_t BytecodeWriter::PushDouble(double v) {
    uint32_t at = Op(eOp_Push, eVMT_Double);
    uint64_t bits;
    // Copies the bit pattern unchanged, so negative zero and NaN payloads survive.
    std::memcpy(&bits, &v, 8);
    Operand64(bits);
    return at;
}

uint32_t BytecodeWriter::PushLong(int64_t v) {
    uint32_t at = Op(eOp_Push, eVMT_Long);
    Operand64(static_cast<uint64_t>(v));
    return at;
}

uint32_t BytecodeWriter::PushBool(bool v) {
    uint32_t at = Op(eOp_Push, eVMT_Bool);
    Word(v ? 1 : 0);
    return at;
}

uint32_t BytecodeWriter::PushString(uint32_t index) {
    uint32_t at = Op(eOp_Push, eVMT_String);
    // The operand is a position in the string table, as returned by ImageWriter::AddString.
    Word(index);
    return at;
}

uint32_t BytecodeWriter::PushVar(const std::string& name, int16_t selector, uint32_t flags) {
    uint32_t at = Op(eOp_Push, eVMT_Variable, 0, static_cast<uint16_t>(selector));
    // Only the flag bits are written here; the rest of the operand stays 0 until Build puts the
    // distance to the next reference there. The cast of the selector keeps its bits, so -1 becomes
    // 0xFFFF.
    Word(flags & kVarRefFlagBits);
    uses.push_back({at, name, false});
    return at;
}

uint32_t BytecodeWriter::PopVar(const std::string& name, int16_t selector, uint32_t flags, int valueType) {
    // Unlike a push, a pop also carries the type of the value being stored, next to the variable
    // type.
    uint32_t at = Op(eOp_Pop, eVMT_Variable, valueType, static_cast<uint16_t>(selector));
    Word(flags & kVarRefFlagBits);
    uses.push_back({at, name, false});
    return at;
}

uint32_t BytecodeWriter::Call(const std::string& name, uint16_t argc) {
    uint32_t at = Op(eOp_Call, eVMT_Int, 0, argc);
    // Placeholder: Build overwrites the whole word, as a call has no flags to keep.
    Word(0);
    uses.push_back({at, name, true});
    return at;
}

uint32_t BytecodeWriter::PushVarId(uint32_t refWord, int16_t selector) {
    uint32_t at = Op(eOp_Push, eVMT_Variable, 0, static_cast<uint16_t>(selector));
    // The operand is written as given and no use is recorded, so Build does not link this
    // reference into a chain or count it.
    Word(refWord);
    return at;
}

uint32_t BytecodeWriter::CallId(int32_t id, uint16_t argc) {
    uint32_t at = Op(eOp_Call, eVMT_Int, 0, argc);
    Word(static_cast<uint32_t>(id));
    return at;
}

uint32_t BytecodeWriter::Branch(uint8_t op, const std::string& label) {
    // The offset is 0 for now, since the label may be defined further on; the fixup remembers
    // which word to rewrite.
    uint32_t at = Word(EncodeBranch(op, 0));
    m_fixups.emplace_back(at, label);
    return at;
}

void BytecodeWriter::Label(const std::string& label) {
    // Marks the position of the next instruction. If a label is defined twice the later position
    // wins, even for branches written before it, because they are resolved in Finish.
    m_labels[label] = static_cast<uint32_t>(bytes.size());
}

void BytecodeWriter::Finish() {
    for (auto& [at, label] : m_fixups) {
        auto it = m_labels.find(label);
        if (it == m_labels.end()) throw std::runtime_error("unknown label " + label);
        // The opcode sits in the fourth byte of the word and is read back, so the fixup need not
        // store it.
        uint8_t op = bytes[at + 3];
        // Counted in words from the branch itself: a branch at 8 to a label at 20 gives 3, and one
        // at 20 to a label at 8 gives -3. The signed casts are what make backward branches
        // negative.
        int32_t offset = (static_cast<int32_t>(it->second) - static_cast<int32_t>(at)) / 4;
        WriteU32(bytes.data() + at, EncodeBranch(op, offset));
    }
    m_fixups.clear();
}

uint32_t ImageWriter::AddString(const std::string& text) {
    // Equal texts are not merged; each call gets an index of its own, and Build writes the strings
    // in this order.
    m_strings.push_back(text);
    return static_cast<uint32_t>(m_strings.size() - 1);
}

uint32_t ImageWriter::U32At(uint32_t offset) const { return ReadU32(image.data() + offset); }
void ImageWriter::SetU32(uint32_t offset, uint32_t v) { WriteU32(image.data() + offset, v); }

void ImageWriter::Put32(uint32_t v) {
    size_t at = image.size();
    image.resize(at + 4);
    WriteU32(image.data() + at, v);
}

void ImageWriter::Align4() {
    while (image.size() % 4) image.push_back(0);
}

uint32_t ImageWriter::PutName(const std::string& s) {
    // A name is stored once and shared, so a script and a function of the same name point to the
    // same text.
    auto it = m_names.find(s);
    if (it != m_names.end()) return it->second;
    uint32_t at = static_cast<uint32_t>(image.size());
    image.insert(image.end(), s.begin(), s.end());
    image.push_back(0);
    m_names[s] = at;
    return at;
}

uint32_t ImageWriter::BeginChunk(const char* tag) {
    Align4();
    image.insert(image.end(), tag, tag + 4);
    // Room for the length, which EndChunk fills in. The returned offset is the first byte after
    // it, which is why EndChunk writes to start - 4.
    Put32(0);
    return static_cast<uint32_t>(image.size());
}

void ImageWriter::EndChunk(const char* tag, uint32_t start) {
    // Pads before measuring, so the padding counts as part of the chunk and the next one starts
    // aligned.
    Align4();
    uint32_t length = static_cast<uint32_t>(image.size()) - start;
    SetU32(start - 4, length);
    chunks[tag] = {start, length};
}

void ImageWriter::Build() {
    image.assign({'Q', 'V', 'I', 'M', 0, 0, 0, 0});
    // Names first so offsets never point at 0.
    std::vector<std::string> varOrder, funcOrder;
    auto note = [](std::vector<std::string>& order, const std::string& n) {
        // Keeps each name once, in order of first use, which is also the order of the records
        // written at the end.
        for (auto& o : order)
            if (o == n) return;
        order.push_back(n);
    };
    for (auto& [name, code] : m_codes) {
        PutName(name);
        for (auto& u : code.uses) note(u.function ? funcOrder : varOrder, u.name);
    }
    // Names added without a use still get a record, with a count of 0.
    for (auto& n : m_unusedVars) note(varOrder, n);
    for (auto& n : m_unusedFuncs) note(funcOrder, n);
    for (auto& n : varOrder) PutName(n);
    for (auto& n : funcOrder) PutName(n);

    uint32_t start = BeginChunk("CODE");
    Put32(static_cast<uint32_t>(m_codes.size()));
    uint32_t table = static_cast<uint32_t>(image.size());
    // Reserves the offset table first; its slots are filled as each entry's position becomes
    // known.
    for (size_t i = 0; i < m_codes.size(); ++i) Put32(0);
    codeEntries.clear();
    varRefs.clear();
    funcRefs.clear();
    for (size_t i = 0; i < m_codes.size(); ++i) {
        auto& [name, code] = m_codes[i];
        uint32_t entry = static_cast<uint32_t>(image.size());
        SetU32(table + 4 * i, entry);
        codeEntries.push_back(entry);
        Put32(m_names[name]);
        Put32(static_cast<uint32_t>(code.bytes.size()));
        uint32_t body = static_cast<uint32_t>(image.size());
        image.insert(image.end(), code.bytes.begin(), code.bytes.end());
        // Turns the offset within the code into one within the image: with the body at 100, an
        // instruction at 8 is recorded as 108.
        for (auto& u : code.uses) (u.function ? funcRefs : varRefs)[u.name].push_back(body + u.at);
    }
    // Reversed, a chain starts at the last reference and runs back, so each distance is negative
    // and wraps as an unsigned number.
    if (reverseChains) {
        for (auto& [n, r] : varRefs) std::reverse(r.begin(), r.end());
        for (auto& [n, r] : funcRefs) std::reverse(r.begin(), r.end());
    }
    EndChunk("CODE", start);

    start = BeginChunk("STRG");
    Put32(static_cast<uint32_t>(m_strings.size()));
    table = static_cast<uint32_t>(image.size());
    for (size_t i = 0; i < m_strings.size(); ++i) Put32(0);
    for (size_t i = 0; i < m_strings.size(); ++i) {
        SetU32(table + 4 * i, static_cast<uint32_t>(image.size()));
        // The length leaves out the closing zero byte: "abcd" is stored as 4, four characters, a
        // zero and three bytes of padding.
        Put32(static_cast<uint32_t>(m_strings[i].size()));
        image.insert(image.end(), m_strings[i].begin(), m_strings[i].end());
        image.push_back(0);
        Align4();
    }
    EndChunk("STRG", start);

    // Chains: each operand holds the distance to the next reference of the same name.
    auto chain = [this](const std::vector<uint32_t>& refs, bool keepFlags) {
        for (size_t i = 0; i < refs.size(); ++i) {
            // References at 40, 52 and 100 get 12, 48 and 0, and the 0 ends the chain.
            uint32_t next = i + 1 < refs.size() ? refs[i + 1] - refs[i] : 0;
            uint32_t op = refs[i] + 4;
            uint32_t old = U32At(op);
            // A variable's operand shares its word with the flags written by PushVar or PopVar, so
            // these are kept and the distance is cut to the remaining bits.
            SetU32(op, keepFlags ? (old & kVarRefFlagBits) | (next & kVarRefIdMask) : next);
        }
    };
    auto records = [&](const char* tag, const std::vector<std::string>& order,
                       std::map<std::string, std::vector<uint32_t>>& refs, bool keepFlags, bool nameless) {
        uint32_t s = BeginChunk(tag);
        for (auto& n : order) {
            // Creates an empty list for a name without uses, which then gives a count of 0 and a
            // first reference of 0.
            auto& r = refs[n];
            chain(r, keepFlags);
            Put32(m_names[n]);
            Put32(static_cast<uint32_t>(r.size()));
            Put32(r.empty() ? 0 : r[0]);
        }
        if (nameless) {
            Put32(0);
            Put32(0);
            Put32(0);
        }
        EndChunk(tag, s);
    };
    // Has to follow the CODE chunk, because the chains are written into operands already placed in
    // the image.
    records("VARI", varOrder, varRefs, true, false);
    records("FUNC", funcOrder, funcRefs, false, m_namelessFunc);
    // The size in the header covers the whole image, including the 8 header bytes.
    SetU32(4, static_cast<uint32_t>(image.size()));
}
