/*
 * Rewrites a SPIR-V module so that the block of uniforms it reads from ends up all float, with its
 * other members in new blocks beside it. The word stream is cut into a list of instructions with
 * an index from ids to positions; the block is found through that index, its members are sorted by
 * scalar kind, and the access chains that reach moved members are redirected. New names,
 * decorations and declarations are gathered aside and inserted only at the end, because the index
 * holds positions in the list and would go stale if it grew sooner. The caller's words are
 * replaced as the last step.
 */
#include "platform/gfx_spirv.h"

#include <algorithm>
#include <map>

namespace gfx::spirv {

namespace {

// The SPIR-V opcodes and enumerants that the edits need.
enum Op : uint32_t {
    OpName = 5,
    OpMemberName = 6,
    OpTypeVoid = 19,
    OpTypeBool = 20,
    OpTypeInt = 21,
    OpTypeFloat = 22,
    OpTypeVector = 23,
    OpTypeMatrix = 24,
    OpTypeArray = 28,
    OpTypeStruct = 30,
    OpTypePointer = 32,
    OpTypePipe = 38,
    OpConstant = 43,
    OpFunction = 54,
    OpFunctionCall = 57,
    OpVariable = 59,
    OpLoad = 61,
    OpStore = 62,
    OpCopyMemory = 63,
    OpAccessChain = 65,
    OpInBoundsAccessChain = 66,
    OpPtrAccessChain = 67,
    OpDecorate = 71,
    OpMemberDecorate = 72,
    OpDecorationGroup = 73,
    OpGroupDecorate = 74,
    OpGroupMemberDecorate = 75,
    OpCopyObject = 83,
    OpDecorateId = 332,
    OpDecorateString = 5632,
    OpMemberDecorateString = 5633,
};
constexpr uint32_t kDecorationBlock = 2, kDecorationArrayStride = 6, kDecorationBinding = 33,
                   kDecorationDescriptorSet = 34, kDecorationOffset = 35;
constexpr uint32_t kStorageUniform = 2;
constexpr uint32_t kRegisterBytes = 16;

using Instruction = std::vector<uint32_t>;

// The first word of an instruction packs the opcode in its low half and the word count, itself
// included, in its high half.
uint32_t OpOf(const Instruction& i) { return i[0] & 0xFFFF; }

// The count in the first word is set after the operands are in. A 32-bit float type has three
// words, so its first word is 3 << 16 | 22, or 0x00030016.
Instruction Make(uint32_t op, std::initializer_list<uint32_t> operands) {
    Instruction i{0};
    i.insert(i.end(), operands);
    i[0] = (static_cast<uint32_t>(i.size()) << 16) | op;
    return i;
}

// A literal string operand: bytes in order, zero-terminated, padded to whole words.
void AppendString(Instruction* i, const std::string& s) {
    // The extra word leaves room for the terminator: a 12-character name fills three words and
    // needs a fourth that is all zero.
    size_t words = s.size() / 4 + 1;
    size_t at = i->size();
    i->resize(at + words, 0);
    // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over its
    // neighbours. The instruction has grown, so its word count has to be written again afterwards.
    for (size_t k = 0; k < s.size(); k++) (*i)[at + k / 4] |= static_cast<uint32_t>(uint8_t(s[k])) << (8 * (k % 4));
    (*i)[0] = (static_cast<uint32_t>(i->size()) << 16) | OpOf(*i);
}

// Undoes AppendString: bytes are taken from the low end of each word up to the zero byte, or to
// the end of the instruction if there is none.
std::string StringAt(const Instruction& i, size_t word) {
    std::string s;
    for (size_t w = word; w < i.size(); w++)
        for (int b = 0; b < 4; b++) {
            char c = static_cast<char>((i[w] >> (8 * b)) & 0xFF);
            if (!c) return s;
            s += c;
        }
    return s;
}

// Marks the instructions of the decoration section, so that SplitUniformBlock can find where that
// section ends. Names are a section of their own and do not count.
bool IsAnnotation(uint32_t op) {
    return op == OpDecorate || op == OpMemberDecorate || op == OpDecorationGroup || op == OpGroupDecorate ||
           op == OpGroupMemberDecorate || op == OpDecorateId || op == OpDecorateString ||
           op == OpMemberDecorateString;
}

// kBool is not a type found in the module: it is an unsigned integer whose member name is in the
// caller's set. kMixed stands for whatever cannot go into a block of one kind.
enum Kind { kFloat, kInt, kUInt, kBool, kMixed };

// Holds the module as separate instructions, which can be edited in place and written back with
// Words(). m_defs is filled by Parse alone and is not kept up to date when m_code has instructions
// inserted.
class Module {
public:
    bool Parse(const std::vector<uint32_t>& words) {
        // The header is five words, and the fourth of them is the id bound that NewId() advances.
        if (words.size() < 5) return false;
        m_header.assign(words.begin(), words.begin() + 5);
        for (size_t at = 5; at < words.size();) {
            uint32_t count = words[at] >> 16;
            // A count of zero would never move on, and a count past the end would read outside the
            // words.
            if (count == 0 || at + count > words.size()) return false;
            Instruction i(words.begin() + at, words.begin() + at + count);
            uint32_t op = OpOf(i);
            // Types carry their result id in word 1, while constants and variables have their type
            // there and the id in word 2. The range test also indexes the type opcodes between the
            // two ends that the enum does not list.
            if (op >= OpTypeVoid && op <= OpTypePipe && count > 1)
                m_defs[i[1]] = m_code.size();
            else if ((op == OpConstant || op == OpVariable) && count > 2)
                m_defs[i[2]] = m_code.size();
            m_code.push_back(std::move(i));
            at += count;
        }
        return true;
    }

    std::vector<uint32_t> Words() const {
        std::vector<uint32_t> w = m_header;
        for (const Instruction& i : m_code) w.insert(w.end(), i.begin(), i.end());
        return w;
    }

    // The pointer leads into m_code, so it is good only until an instruction is inserted. Ids of
    // other kinds of instruction, such as functions, give null.
    const Instruction* Def(uint32_t id) const {
        auto it = m_defs.find(id);
        return it == m_defs.end() ? nullptr : &m_code[it->second];
    }

    // Scans for OpDecorate alone, and the first match wins. A decoration without an operand, such
    // as Block, gives the value 0.
    bool Decorated(uint32_t id, uint32_t decoration, uint32_t* value = nullptr) const {
        for (const Instruction& i : m_code)
            if (OpOf(i) == OpDecorate && i.size() >= 3 && i[1] == id && i[2] == decoration) {
                if (value) *value = i.size() > 3 ? i[3] : 0;
                return true;
            }
        return false;
    }

    std::string MemberName(uint32_t type, uint32_t member) const {
        for (const Instruction& i : m_code)
            if (OpOf(i) == OpMemberName && i[1] == type && i[2] == member) return StringAt(i, 3);
        return "";
    }

    // Follows vectors, matrices and arrays down to their scalar, passing the member's name along:
    // an array of unsigned vectors whose name is in boolMembers comes out as kBool.
    Kind ScalarKind(uint32_t type, const std::set<std::string>& boolMembers, const std::string& name) const {
        const Instruction* d = Def(type);
        if (!d) return kMixed;
        switch (OpOf(*d)) {
        case OpTypeFloat:
            return kFloat;
        case OpTypeInt:
            // Word 3 is the signedness: 1 for signed, 0 for unsigned.
            if ((*d)[3]) return kInt;
            return boolMembers.count(name) ? kBool : kUInt;
        case OpTypeVector:
        case OpTypeMatrix:
        case OpTypeArray:
            return ScalarKind((*d)[2], boolMembers, name);
        case OpTypeStruct: {
            if (d->size() < 3) return kMixed;
            // Fields are looked at without a name, since boolMembers is matched against members of
            // the block itself. Only a struct that is float throughout is accepted; it then stays
            // in the original block.
            Kind k = ScalarKind((*d)[2], {}, "");
            for (size_t m = 3; m < d->size(); m++)
                if (ScalarKind((*d)[m], {}, "") != k) return kMixed;
            return k == kFloat ? kFloat : kMixed;
        }
        default:
            return kMixed;
        }
    }

    // 16-byte registers taken by a member of a non-float block: scalars and vectors take one,
    // arrays of them one per element.
    bool Registers(uint32_t type, uint32_t* out) const {
        const Instruction* d = Def(type);
        if (!d) return false;
        if (OpOf(*d) == OpTypeInt || OpOf(*d) == OpTypeVector) {
            *out = 1;
            return true;
        }
        if (OpOf(*d) != OpTypeArray) return false;
        const Instruction* element = Def((*d)[2]);
        const Instruction* length = Def((*d)[3]);
        uint32_t stride = 0;
        // Elements must be exactly one register apart, because the array type goes into the new
        // block as it is, stride included. An array of five integers with a stride of 16 takes
        // five registers; arrays of arrays are refused, as are lengths that are not plain
        // constants.
        if (!element || (OpOf(*element) != OpTypeInt && OpOf(*element) != OpTypeVector) || !length ||
            OpOf(*length) != OpConstant || !Decorated(type, kDecorationArrayStride, &stride) ||
            stride != kRegisterBytes)
            return false;
        *out = (*length)[3];
        return true;
    }

    // Every id in a module is below the bound in the header, so the old bound is a free id and
    // raising it by one keeps the rule.
    uint32_t NewId() { return m_header[3]++; }

    std::vector<uint32_t> m_header;
    std::vector<Instruction> m_code;
    std::map<uint32_t, size_t> m_defs; // result id -> instruction
};

// A block to be built. A member's position in the list is its index in the new struct, and the ids
// stay 0 when the list is empty, which is how SplitBlocks says that there is no such block.
struct Target {
    Kind kind;
    const char* name;
    std::vector<uint32_t> members; // member indices of the original block, in order
    uint32_t structId = 0, pointerId = 0, variableId = 0;
};

} // namespace

// Works in stages: find the block, sort its members, build the new blocks, redirect accesses,
// retype what is left, then insert. *words is untouched on failure and when nothing has to move,
// but *out may be partly filled when false is returned.
bool SplitUniformBlock(std::vector<uint32_t>* words, const std::set<std::string>& boolMembers, SplitBlocks* out,
                       std::string* error) {
    *out = SplitBlocks{};
    Module m;
    if (!m.Parse(*words)) {
        *error = "damaged SPIR-V";
        return false;
    }
    // The uniform block variable.
    uint32_t variable = 0, blockType = 0;
    for (const Instruction& i : m.m_code) {
        if (OpOf(i) != OpVariable || i[3] != kStorageUniform) continue;
        const Instruction* pointer = m.Def(i[1]);
        if (!pointer || OpOf(*pointer) != OpTypePointer) continue;
        const Instruction* pointee = m.Def((*pointer)[3]);
        // Block is a decoration of the struct type, not of the variable, so the test goes through
        // the pointer to the type it points at.
        if (!pointee || OpOf(*pointee) != OpTypeStruct || !m.Decorated((*pointee)[1], kDecorationBlock)) continue;
        if (variable) {
            *error = "only the global uniforms can be used, not constant buffers";
            return false;
        }
        variable = i[2];
        blockType = (*pointee)[1];
    }
    // A module without uniforms is a success, with all of *out left at 0.
    if (!variable) return true;
    out->floatVariable = variable;

    size_t structAt = m.m_defs[blockType];
    Instruction block = m.m_code[structAt];
    // The order matters: the ids are handed to *out by position further down, and targetOf stores
    // these positions.
    Target targets[] = {{kInt, "qvx_IntBlock", {}}, {kUInt, "qvx_UIntBlock", {}}, {kBool, "qvx_BoolBlock", {}}};
    // One entry per member, since the struct's first two words are its opcode and its id; -1 means
    // that the member stays. For float, int, float, int the entries are -1, 0, -1, 0, and the int
    // block lists members 1 and 3.
    std::vector<int> targetOf(block.size() - 2, -1);
    for (uint32_t member = 0; member + 2 < block.size(); member++) {
        std::string name = m.MemberName(blockType, member);
        Kind k = m.ScalarKind(block[member + 2], boolMembers, name);
        if (k == kFloat) continue;
        if (k == kMixed) {
            *error = "uniform \"" + name + "\" has a type that cannot be held in registers";
            return false;
        }
        for (int t = 0; t < 3; t++)
            if (targets[t].kind == k) {
                targets[t].members.push_back(member);
                targetOf[member] = t;
            }
    }
    bool moved = std::any_of(std::begin(targets), std::end(targets), [](const Target& t) { return !t.members.empty(); });
    if (!moved) return true;

    std::vector<Instruction> names, annotations, declarations;
    // The integer type of access-chain indices, and its constants.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> constants;
    // Four words means a value of a single word. The key includes the type, as an index constant
    // may be signed or unsigned.
    for (const Instruction& i : m.m_code)
        if (OpOf(i) == OpConstant && i.size() == 4) constants.emplace(std::make_pair(i[1], i[3]), i[2]);
    // Gives the id of an existing constant or queues a new one. It adds to declarations, not to
    // the module, so it can be called while the instructions are being walked.
    auto constant = [&](uint32_t type, uint32_t value) {
        auto key = std::make_pair(type, value);
        auto it = constants.find(key);
        if (it != constants.end()) return it->second;
        uint32_t id = m.NewId();
        declarations.push_back(Make(OpConstant, {type, id, value}));
        constants.emplace(key, id);
        return id;
    };

    // Numbers go only to blocks that exist: with signed and boolean members but no unsigned ones,
    // the signed block gets 100 and the boolean block 101.
    uint32_t binding = 100;
    for (Target& t : targets) {
        if (t.members.empty()) continue;
        t.structId = m.NewId();
        t.pointerId = m.NewId();
        t.variableId = m.NewId();
        Instruction s = Make(OpTypeStruct, {t.structId});
        uint32_t offset = 0;
        for (uint32_t k = 0; k < t.members.size(); k++) {
            uint32_t type = block[t.members[k] + 2];
            uint32_t registers = 0;
            std::string name = m.MemberName(blockType, t.members[k]);
            if (!m.Registers(type, &registers)) {
                *error = "uniform \"" + name + "\" has a layout that cannot be held in registers";
                return false;
            }
            s.push_back(type);
            annotations.push_back(Make(OpMemberDecorate, {t.structId, k, kDecorationOffset, offset}));
            Instruction n = Make(OpMemberName, {t.structId, k});
            AppendString(&n, name);
            names.push_back(n);
            // An integer, an array of three integers and another integer get the offsets 0, 16 and
            // 64.
            offset += registers * kRegisterBytes;
        }
        // The members were appended after Make had counted the words, so the count is redone.
        s[0] = (static_cast<uint32_t>(s.size()) << 16) | OpTypeStruct;
        // Struct, pointer and variable go in this order because each refers to the id of the one
        // before.
        declarations.push_back(s);
        declarations.push_back(Make(OpTypePointer, {t.pointerId, kStorageUniform, t.structId}));
        declarations.push_back(Make(OpVariable, {t.pointerId, t.variableId, kStorageUniform}));
        annotations.push_back(Make(OpDecorate, {t.structId, kDecorationBlock}));
        annotations.push_back(Make(OpDecorate, {t.variableId, kDecorationDescriptorSet, 0}));
        annotations.push_back(Make(OpDecorate, {t.variableId, kDecorationBinding, binding++}));
        Instruction n = Make(OpName, {t.structId});
        AppendString(&n, t.name);
        names.push_back(n);
    }
    out->intVariable = targets[0].variableId;
    out->uintVariable = targets[1].variableId;
    out->boolVariable = targets[2].variableId;

    // Accesses to moved members go to their new block; nothing else may use the block whole.
    for (Instruction& i : m.m_code) {
        uint32_t op = OpOf(i);
        if ((op == OpAccessChain || op == OpInBoundsAccessChain) && i.size() >= 5 && i[3] == variable) {
            // The first index of the chain picks the member, so it has to be a known constant for
            // the new block to be chosen here.
            const Instruction* index = m.Def(i[4]);
            if (!index || OpOf(*index) != OpConstant || (*index)[3] >= targetOf.size()) {
                *error = "uniforms indexed in an unsupported way";
                return false;
            }
            int t = targetOf[(*index)[3]];
            // The member keeps its index in the original block, because moved members are retyped
            // there and not taken out.
            if (t < 0) continue;
            const std::vector<uint32_t>& members = targets[t].members;
            uint32_t newIndex = static_cast<uint32_t>(
                std::find(members.begin(), members.end(), (*index)[3]) - members.begin());
            uint32_t indexType = (*index)[1];
            // Only the base and the first index change. The result type still fits, since the
            // member has the same type and storage class in its new block; later indices into an
            // array or vector stay as they are.
            i[3] = targets[t].variableId;
            i[4] = constant(indexType, newIndex);
            continue;
        }
        // These would see the original block with its moved members already turned into floats, so
        // the module is refused. The arguments of a call start at word 4, after its type, result
        // id and function.
        bool uses = (op == OpLoad && i.size() > 3 && i[3] == variable) ||
                    (op == OpStore && i.size() > 1 && i[1] == variable) ||
                    (op == OpCopyMemory && i.size() > 2 && (i[1] == variable || i[2] == variable)) ||
                    (op == OpCopyObject && i.size() > 3 && i[3] == variable) ||
                    (op == OpPtrAccessChain && i.size() > 3 && i[3] == variable) ||
                    (op == OpFunctionCall && std::find(i.begin() + 4, i.end(), variable) != i.end());
        if (uses) {
            *error = "uniforms used as a whole";
            return false;
        }
    }

    // The members that moved become floats in the original block, which nothing reads any more.
    uint32_t floatType = 0;
    // An existing 32-bit float type has to be reused, as SPIR-V does not allow the same scalar
    // type to be declared twice.
    for (const Instruction& i : m.m_code)
        if (OpOf(i) == OpTypeFloat && i[2] == 32) floatType = i[1];
    std::vector<Instruction> beforeBlock;
    if (!floatType) {
        floatType = m.NewId();
        beforeBlock.push_back(Make(OpTypeFloat, {floatType, 32}));
    }
    // Replacing the types keeps the count and order of the members, so the indices, names and
    // offsets of the floats that stay remain right.
    for (uint32_t member = 0; member < targetOf.size(); member++)
        if (targetOf[member] >= 0) m.m_code[structAt][member + 2] = floatType;

    // Placement: names after the last name, decorations after the last decoration, declarations
    // before the first function; the later places first, so that the earlier ones stay put.
    size_t lastName = 0, lastAnnotation = 0, firstFunction = m.m_code.size();
    for (size_t k = 0; k < m.m_code.size(); k++) {
        uint32_t op = OpOf(m.m_code[k]);
        if (op == OpName || op == OpMemberName) lastName = k;
        if (IsAnnotation(op)) lastAnnotation = k;
        // The size of the list serves as "not found yet", so only the first function is taken.
        if (op == OpFunction && firstFunction == m.m_code.size()) firstFunction = k;
    }
    auto& code = m.m_code;
    code.insert(code.begin() + firstFunction, declarations.begin(), declarations.end());
    // A new float type must come before the struct that now refers to it, so it cannot go with the
    // other declarations.
    code.insert(code.begin() + structAt, beforeBlock.begin(), beforeBlock.end());
    code.insert(code.begin() + lastAnnotation + 1, annotations.begin(), annotations.end());
    code.insert(code.begin() + lastName + 1, names.begin(), names.end());
    *words = m.Words();
    return true;
}

} // namespace gfx::spirv
