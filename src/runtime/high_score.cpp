/*
 * Keeps the ranking in a fixed array and converts it to and from a small binary format. Adding a
 * score raises a changed flag, and saving encodes and writes the table only while that flag is
 * set. Loading parses into a separate array first, so bytes that fail a check leave the table
 * alone. HighScore_Init comes first, as it gives the rows their starting names.
 */
#include "runtime/high_score.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "foundation/load_save.h"
#include "foundation/memory.h"

namespace {

constexpr const char* kFileName = "hiscore.dat";
constexpr uint32_t kMaxNameLength = 256;

struct Row {
    std::optional<std::string> name;
    int32_t value = 0;
};

Row g_rows[kHighScoreRows];
std::optional<std::string> g_emptyName = std::string("<nobody>");
bool g_changed = false;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

void HighScore_Init() {
    // The name is reset before the clear because HighScore_Clear copies it into the rows.
    g_emptyName = std::string("<nobody>");
    HighScore_Clear();
    g_changed = false;
}

void HighScore_Clear() {
    for (Row& r : g_rows) r = Row{g_emptyName, 0};
}

void HighScore_SetEmptyName(const char* name) {
    // Rows already in the table keep their names; the new one shows after the next
    // HighScore_Clear.
    g_emptyName = name ? std::optional<std::string>(name) : std::nullopt;
}

void HighScore_Add(const char* name, int32_t value) {
    // Finds the first row with a smaller value, so a tie ranks below the older score: 40 added to
    // 50, 40, 30 lands at index 2. When no row is smaller, the table and the flag stay as they
    // are.
    int at = 0;
    while (at < kHighScoreRows && g_rows[at].value >= value) ++at;
    if (at == kHighScoreRows) return;
    // Moves from the bottom up so that no row is overwritten before it is copied; the last row
    // drops out.
    for (int i = kHighScoreRows - 1; i > at; --i) g_rows[i] = g_rows[i - 1];
    g_rows[at].name = name ? std::optional<std::string>(name) : std::nullopt;
    g_rows[at].value = value;
    g_changed = true;
}

int32_t HighScore_GetValue(int row) { return row >= 1 && row <= kHighScoreRows ? g_rows[row - 1].value : 0; }

const char* HighScore_GetName(int row) {
    if (row < 1 || row > kHighScoreRows || !g_rows[row - 1].name) return nullptr;
    // The pointer leads into the row's own string, so it holds only until that row changes.
    return g_rows[row - 1].name->c_str();
}

void HighScore_SetRow(int row, const char* name, int32_t value) {
    if (row < 1 || row > kHighScoreRows) return;
    // A null name becomes an empty string here, whereas HighScore_Add stores it as no name. Other
    // rows and the changed flag are not touched.
    g_rows[row - 1] = Row{std::string(name ? name : ""), value};
}

bool HighScore_Changed() { return g_changed; }

std::vector<uint8_t> HighScore_Encode() {
    std::vector<uint8_t> out = {'H', 'I', 'S', 'C'};
    // Holds the place of the total length, which is filled in at offset 4 once all rows are
    // written.
    PutU32(out, 0);
    for (const Row& r : g_rows) {
        uint32_t n = r.name ? static_cast<uint32_t>(r.name->size()) : 0;
        PutU32(out, n);
        if (n) out.insert(out.end(), r.name->begin(), r.name->end());
        // Pads the name to a multiple of four: 5 bytes get 3 more, 8 get none, since the outer
        // remainder turns 4 into 0.
        out.insert(out.end(), (4 - n % 4) % 4, 0xF0);
        PutU32(out, static_cast<uint32_t>(r.value));
    }
    uint32_t length = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    return out;
}

bool HighScore_Load(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 8 || std::memcmp(bytes, "HISC", 4) != 0 || size < GetU32(bytes + 4)) return false;
    // Every row is read and checked against the bytes before the table changes.
    Row rows[kHighScoreRows];
    size_t at = 8;
    int read = 0;
    for (; read < kHighScoreRows; ++read) {
        // at never passes size, so the unsigned subtraction cannot wrap.
        if (size - at < 4) break;
        uint32_t n = GetU32(bytes + at);
        at += 4;
        // Checked before n is used in sums, which keeps the padded size small.
        if (n > kMaxNameLength) break;
        size_t padded = n + (4 - n % 4) % 4;
        if (size - at < padded + 4) break;
        if (n) rows[read].name = std::string(reinterpret_cast<const char*>(bytes + at), n);
        at += padded;
        rows[read].value = static_cast<int32_t>(GetU32(bytes + at));
        at += 4;
    }
    if (read < kHighScoreRows) return false;
    for (int i = 0; i < kHighScoreRows; ++i) g_rows[i] = rows[i];
    g_changed = false;
    return true;
}

void HighScore_LoadFile() {
    int size = 0;
    void* bytes = LoadSave_ReadSaveFile(kFileName, &size);
    // If the file gives no bytes or HighScore_Load refuses them, the table stays as it was.
    if (bytes) HighScore_Load(static_cast<const uint8_t*>(bytes), static_cast<size_t>(size));
    MemoryManager::Free(bytes);
    g_changed = false;
}

void HighScore_SaveIfChanged() {
    if (!g_changed) return;
    std::vector<uint8_t> bytes = HighScore_Encode();
    LoadSave_WriteSaveFile(kFileName, bytes.data(), static_cast<int>(bytes.size()));
    g_changed = false;
}
