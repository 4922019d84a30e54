/*
 * Loads the game image's code, string, variable and function chunks, checks tables and reference
 * chains against the image's bounds, and patches resolved ids into the bytecode in place.
 * Code_SetImage has to come first, because each non-empty chunk is tested against that image. In
 * the first pass CODE must precede VARI: loading CODE builds the span index that ChainMembers
 * tests references against. The main pass binds FUNC and walks the code against the string table,
 * and Binding_VerifyCode then judges the patched bodies. A failure is shown once through
 * LoadFailure and travels back as false.
 */
#include "script/binding.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/console.h"
#include "script/builtins.h"
#include "script/bytecode.h"
#include "script/error.h"
#include "script/prepared.h"
#include "script/variables.h"
#include "script/verifier.h"

bool g_CompiledCode = false;

namespace {

// Borrowed from the caller of Code_SetImage and not freed here. It is writable because binding
// overwrites operands inside it.
uint8_t* g_image = nullptr;
size_t g_imageSize = 0;

// A view into a chunk's payload, not a copy, so it is good only while the image stays in memory.
struct OffsetTable {
    const uint8_t* offsets = nullptr; // count u32 image offsets
    int count = 0;
};
OffsetTable g_codeTable;
OffsetTable g_stringTable;

// The VARI payload is kept for later lookups of names by reference.
const uint8_t* g_variPayload = nullptr;
uint32_t g_variWords = 0;

// Three u32 fields: name offset, number of references, offset of the first reference.
constexpr size_t kRecordSize = 12;

// The sum is taken in 64 bits, so a large byte count cannot wrap round and pass the test.
bool InImage(const uint8_t* p, uint64_t bytes) {
    return g_image && p >= g_image && static_cast<uint64_t>(p - g_image) + bytes <= g_imageSize;
}
bool OffsetInImage(uint64_t offset, uint64_t bytes) { return g_image && offset + bytes <= g_imageSize; }

// Reports a load failure as a fatal error; the load then stops and the game does not start.
bool LoadFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Answers false in every case, so a loader can report and give up in one return statement. Text
// beyond the 1024-byte buffer is cut off.
bool LoadFailure(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ShowError(text, true);
    return false;
}

// The table is emptied first, so a refused chunk leaves a count of 0 and no entries of an earlier
// load.
bool ReadTable(OffsetTable* table, const uint8_t* payload, uint32_t length, const char* chunk) {
    *table = OffsetTable{};
    if (length < 4) return LoadFailure("Error on load\nChunk %s is too short\n", chunk);
    uint32_t count = ReadU32(payload);
    // Dividing the room instead of multiplying the count avoids overflow: a 12-byte chunk has room
    // for (12 - 4) / 4 = 2 offsets, so a count of 3 is refused. It also keeps the count below
    // 2^30, so the cast to int holds.
    if (count > (length - 4) / 4)
        return LoadFailure("Error on load\nChunk %s holds more entries than fit in it\n", chunk);
    table->offsets = payload + 4;
    table->count = static_cast<int>(count);
    return true;
}

uint32_t TableOffset(const OffsetTable& table, int i) { return ReadU32(table.offsets + 4 * i); }

void IndexCodeSpans();

bool CodeLoad(uint8_t* payload, uint32_t length) {
    g_MainConsole->Output("Code_Load()\n");
    g_CompiledCode = true;
    if (!ReadTable(&g_codeTable, payload, length, "CODE")) return false;
    for (int i = 0; i < g_codeTable.count; ++i) {
        uint32_t entry = TableOffset(g_codeTable, i);
        // The order matters: the 8-byte header must be inside the image before its length field at
        // entry + 4 is read, and that length then bounds the body. Lengths above 0x7FFFFFFF are
        // refused because Code_Entry hands them out as int.
        if (!OffsetInImage(entry, 8) || !OffsetInImage(uint64_t(entry) + 8, ReadU32(g_image + entry + 4)) ||
            ReadU32(g_image + entry + 4) > 0x7FFFFFFF)
            return LoadFailure("Error on load\nCode entry %d lies outside the game data\n", i);
    }
    // Has to follow the loop above, since it reads each entry's length without checking it again.
    IndexCodeSpans();
    return true;
}

bool StringLoad(uint8_t* payload, uint32_t length) {
    g_MainConsole->Output("ID_STRG\n");
    if (!ReadTable(&g_stringTable, payload, length, "STRG")) return false;
    for (int i = 0; i < g_stringTable.count; ++i) {
        uint32_t entry = TableOffset(g_stringTable, i);
        // The text starts 4 bytes into the entry, as Code_String also assumes. Image_String
        // answers null when no terminator is found before the image ends.
        if (!OffsetInImage(entry, 4) || !Image_String(entry + 4))
            return LoadFailure("Error on load\nString %d lies outside the game data\n", i);
    }
    return true;
}

// Walks every code entry instruction by instruction (reading nothing past an entry). A string push
// must name an entry of the string table, which the first pass has read.
bool CodeWalk() {
    for (int i = 0; i < g_codeTable.count; ++i) {
        const char* name = nullptr;
        uint8_t* bytes = nullptr;
        int length = 0;
        Code_Entry(i, &name, &bytes, &length);
        for (int pc = 0; pc + 4 <= length;) {
            uint32_t word = ReadU32(bytes + pc);
            int size = InstructionLength(word);
            // The operand is read only when all 8 bytes lie in this entry; an instruction cut off
            // by the entry's end is passed over without reading its index.
            if (size == 8 && pc + size <= length && InstrType1(word) == eVMT_String &&
                (InstrOpcode(word) & kOpHandlerMask) == (eOp_Push & kOpHandlerMask)) {
                int32_t index = ReadI32(bytes + pc + 4);
                if (index < 0 || index >= g_stringTable.count)
                    return LoadFailure("Error on load\nString %d used by %s is not in the string table\n", index,
                                name ? name : "(null)");
            }
            pc += size;
        }
    }
    return true;
}

// Bytecode spans of the code entries, sorted by start, with the furthest end reached so far: an
// offset lies inside some entry when the furthest end among the spans starting at or before it
// covers it.
struct CodeSpans {
    std::vector<uint64_t> starts, reach;
};
CodeSpans& Spans() {
    static auto* spans = new CodeSpans();
    return *spans;
}

void IndexCodeSpans() {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (int i = 0; i < g_codeTable.count; ++i) {
        uint32_t entry = TableOffset(g_codeTable, i);
        // Widened before adding, so an entry near the top of the 32-bit range does not wrap to a
        // small start.
        uint64_t start = uint64_t(entry) + 8;
        spans.emplace_back(start, start + ReadU32(g_image + entry + 4));
    }
    std::sort(spans.begin(), spans.end());
    CodeSpans& index = Spans();
    index.starts.clear();
    index.reach.clear();
    uint64_t reach = 0;
    for (auto& [start, end] : spans) {
        // Entries may overlap or nest, so the running maximum is stored rather than each span's
        // own end. Spans 100-140 and 120-130 store 140 and 140.
        reach = std::max(reach, end);
        index.starts.push_back(start);
        index.reach.push_back(reach);
    }
}

// Tests that the 8 bytes of an instruction and its operand fit. With spans 100-140 and 120-130,
// offset 132 finds the span starting at 120, whose reach is 140, and 132 + 8 passes; offset 133
// fails.
bool InsideCode(uint64_t offset) {
    const CodeSpans& index = Spans();
    auto it = std::upper_bound(index.starts.begin(), index.starts.end(), offset);
    if (it == index.starts.begin()) return false;
    return index.reach[static_cast<size_t>(it - index.starts.begin()) - 1] >= offset + 8;
}

// Walks a record's chain and collects its members before anything is written, so a bad chain leaves
// the image untouched. Each next distance is read before any id is written, and a chain that comes
// back to a member it has visited is refused: patching would otherwise follow an id as a distance.
bool ChainMembers(int64_t first, uint32_t count, bool variable, const char* name, std::vector<uint32_t>* out) {
    out->clear();
    // Caps the list before walking: an 800-byte image allows at most 100 references of 8 bytes. A
    // count of 0 passes with an empty list, and the first offset is then not looked at.
    if (count > g_imageSize / 8)
        return LoadFailure("Error on load\nReference count of %s is out of range\n", name);
    std::unordered_set<uint32_t> visited;
    int64_t ref = first;
    for (uint32_t n = 0; n < count; ++n) {
        // Signed 64-bit arithmetic lets a backward distance go below zero and be caught here,
        // before the value is used as an unsigned offset.
        if (ref < 0 || !OffsetInImage(static_cast<uint64_t>(ref), 8) || !InsideCode(static_cast<uint64_t>(ref)))
            return LoadFailure("Error on load\nReference to %s lies outside the code\n", name);
        if (!visited.insert(static_cast<uint32_t>(ref)).second)
            return LoadFailure("Error on load\nReference chain of %s comes back to offset %lld\n", name,
                               static_cast<long long>(ref));
        out->push_back(static_cast<uint32_t>(ref));
        uint32_t word = ReadU32(g_image + ref + 4);
        // The operand holds the signed distance to the next member. For variables only the low 29
        // bits count, and the shifts extend their sign: 0x1FFFFFF8 becomes -8. From 200, distances
        // 24 and -8 give members 200, 224 and 216. The last member's distance is added too but not
        // followed.
        ref += variable ? (static_cast<int32_t>(word << 3) >> 3) : static_cast<int32_t>(word);
    }
    return true;
}

} // namespace

void Code_SetImage(uint8_t* base, size_t size) {
    g_image = base;
    g_imageSize = base ? size : 0;
}
uint8_t* Code_ImageBase() { return g_image; }
size_t Code_ImageSize() { return g_imageSize; }

// The search for the terminator stops at the image's end, so a text that is returned can be read
// as a C string without leaving the image. The pointer is into the image itself.
const char* Image_String(uint32_t offset) {
    if (offset == 0 || !g_image || offset >= g_imageSize) return nullptr;
    const void* end = std::memchr(g_image + offset, 0, g_imageSize - offset);
    return end ? reinterpret_cast<const char*>(g_image + offset) : nullptr;
}

int Code_EntryCount() { return g_codeTable.count; }

// Only the index is checked here; the header and body bounds rest on CodeLoad. The name can come
// back null even when the answer is true, which is why the error reports substitute "(null)".
bool Code_Entry(int index, const char** name, uint8_t** bytes, int* length) {
    if (index < 0 || index >= g_codeTable.count) return false;
    uint32_t entry = TableOffset(g_codeTable, index);
    *name = Image_String(ReadU32(g_image + entry));
    *length = static_cast<int>(ReadU32(g_image + entry + 4));
    *bytes = g_image + entry + 8;
    return true;
}

namespace {

// Never destroyed: compiled code may refer to its strings until the process ends.
std::deque<std::string>& g_runtimeStrings = *new std::deque<std::string>();
// Maps a text to its position in the deque, so both must grow together.
std::unordered_map<std::string, int>& g_runtimeStringIndex = *new std::unordered_map<std::string, int>();

const char* RuntimeString(int k) {
    return k < static_cast<int>(g_runtimeStrings.size()) ? g_runtimeStrings[k].c_str() : nullptr;
}

} // namespace

// Null counts as the empty text. The first new text gets 0x40000000, the next 0x40000001, and a
// repeat gets its earlier index. Appending to a deque does not move its elements, so pointers
// already given out by Code_String stay valid.
int Code_AddRuntimeString(const char* text) {
    std::string key = text ? text : "";
    auto it = g_runtimeStringIndex.find(key);
    if (it != g_runtimeStringIndex.end()) return kRuntimeStringBase + it->second;
    int k = static_cast<int>(g_runtimeStrings.size());
    g_runtimeStrings.push_back(key);
    g_runtimeStringIndex.emplace(key, k);
    return kRuntimeStringBase + k;
}

int Code_StringCount() { return g_stringTable.count; }

// The two ranges cannot meet: ReadTable's limit keeps a table's count below kRuntimeStringBase.
const char* Code_String(int index) {
    if (index >= kRuntimeStringBase) return RuntimeString(index - kRuntimeStringBase);
    if (index < 0 || index >= g_stringTable.count) return nullptr;
    return Image_String(TableOffset(g_stringTable, index) + 4);
}

bool VARI_Load(uint8_t* payload, uint32_t length) {
    g_variPayload = payload;
    g_variWords = length / 4;
    std::vector<uint32_t> members;
    // Fewer than 12 bytes left at the end are ignored: a length of 30 yields two records.
    for (uint32_t at = 0; at + kRecordSize <= length; at += kRecordSize) {
        const uint8_t* record = payload + at;
        uint32_t nameOffset = ReadU32(record);
        const char* name = Image_String(nameOffset);
        if (nameOffset != 0 && !name)
            return LoadFailure("Error on load\nA variable name lies outside the game data\n");
        int id = name ? Code_Variable_GetId(name) : -1;
        if (id < 0) return LoadFailure("Error on load\nUnable to find variable %s\n", name ? name : "(null)");
        // The whole chain is gathered before the loop below writes, because each write destroys
        // the distance to the next member.
        if (!ChainMembers(ReadU32(record + 8), ReadU32(record + 4), true, name, &members)) return false;
        for (uint32_t ref : members) {
            uint8_t* operand = g_image + ref + 4;
            // The flag bits of the operand survive and the rest becomes the id. As the distances
            // are gone afterwards, the same image cannot be bound a second time.
            WriteU32(operand, (ReadU32(operand) & kVarRefFlagBits) | (static_cast<uint32_t>(id) & kVarRefIdMask));
        }
    }
    return true;
}

// Works like VARI_Load, except that the distance and the id each take the whole operand word, with
// no flag bits to keep.
bool FUNC_Load(uint8_t* payload, uint32_t length) {
    std::vector<uint32_t> members;
    for (uint32_t at = 0; at + kRecordSize <= length; at += kRecordSize) {
        const uint8_t* record = payload + at;
        uint32_t nameOffset = ReadU32(record);
        const char* name = Image_String(nameOffset);
        if (nameOffset != 0 && !name)
            return LoadFailure("Error on load\nA function name lies outside the game data\n");
        int id = -1;
        // A record without a name arrives here as null, which FindFunction refuses, so the load
        // fails even if the record has no references.
        if (!FindFunction(name, &id))
            return LoadFailure("Error on load\nUnable to find function %s\n", name ? name : "(null)");
        if (!ChainMembers(ReadU32(record + 8), ReadU32(record + 4), false, name, &members)) return false;
        for (uint32_t ref : members) WriteU32(g_image + ref + 4, static_cast<uint32_t>(id));
    }
    return true;
}

// An empty chunk succeeds without touching any table, and a tag not handled here is accepted too.
// Tags are compared over four bytes and need no terminator.
bool Binding_FirstPass(const char* tag, uint8_t* payload, uint32_t length) {
    if (length == 0) return true;
    if (!InImage(payload, length))
        return LoadFailure("Error on load\nChunk %.4s lies outside the game data\n", tag);
    if (std::memcmp(tag, "CODE", 4) == 0) return CodeLoad(payload, length);
    if (std::memcmp(tag, "STRG", 4) == 0) return StringLoad(payload, length);
    if (std::memcmp(tag, "VARI", 4) == 0) {
        g_MainConsole->Output("VARI_Load()\n");
        return VARI_Load(payload, length);
    }
    return true;
}

bool Binding_MainPass(const char* tag, uint8_t* payload, uint32_t length) {
    if (length == 0) return true;
    if (!InImage(payload, length))
        return LoadFailure("Error on load\nChunk %.4s lies outside the game data\n", tag);
    if (std::memcmp(tag, "FUNC", 4) == 0) return FUNC_Load(payload, length);
    // Left to this pass so that the string table is ready wherever STRG stands in the file.
    if (std::memcmp(tag, "CODE", 4) == 0) return CodeWalk();
    return true;
}

// Stops at the first entry that fails, so one load reports one damaged body.
bool Binding_VerifyCode() {
    for (int i = 0; i < g_codeTable.count; ++i) {
        const char* name = nullptr;
        uint8_t* bytes = nullptr;
        int length = 0;
        Code_Entry(i, &name, &bytes, &length);
        VerifyResult proof = Bytecode_Verify(bytes, length);
        if (!proof.ok)
            return LoadFailure("Error on load\nCode %s is damaged at offset %d: %s\n", name ? name : "(null)",
                               proof.offset, proof.why.c_str());
        // A run hands the top 16 bytes back as its result: a way out that leaves anything else there
        // would have them freed as a value.
        if (!proof.leavesValue)
            return LoadFailure("Error on load\nCode %s is damaged at offset %d: %s\n", name ? name : "(null)",
                               proof.wayOutOffset, proof.wayOutWhy.c_str());
    }
    return true;
}

// Prepared_ForgetAll runs while the image pointer and tables still stand. Runtime strings are
// kept, so their indices remain valid across loads.
void Binding_Reset() {
    Prepared_ForgetAll();
    g_image = nullptr;
    g_imageSize = 0;
    g_codeTable = OffsetTable{};
    g_stringTable = OffsetTable{};
    g_variPayload = nullptr;
    g_variWords = 0;
    g_CompiledCode = false;
    Spans() = CodeSpans{};
}
