/*
 * Keeps numbered lists of 3D drawing commands, draws them, and turns them into text and back.
 * Values are narrowed to the precision of their field as they enter, by call or from text, so
 * drawing and writing work on what is stored. The first draw with a texture replays the list into
 * a recorder, which stays as that texture's cache node; later draws with it reuse the node.
 * Clearing a model drops its commands and nodes together.
 */
#include "render/d3d_model.h"

#include "foundation/maths.h"
#include "render/graphics_recorder.h"
#include "render/primitive3d.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Model {
    std::vector<ModelCommand> commands;
    std::vector<std::unique_ptr<GraphicsRecorder>> cache; // one node per texture, oldest first

    void ClearCache() { cache.clear(); }
};

// The position is the model's number. A destroyed model leaves a null slot, so the other numbers
// stay valid and D3D_ModelCreate can reuse the gap.
std::vector<std::unique_ptr<Model>> g_models;

// Null both for a number out of range and for a destroyed model, so callers need one check.
Model* Find(int index) {
    if (index < 0 || index >= static_cast<int>(g_models.size())) return nullptr;
    return g_models[static_cast<size_t>(index)].get();
}

} // namespace

// The indices must match the values Replay reads with I(). In kind 9, for example, position,
// normal and texture coordinates fill values 0 to 7, so the colour is value 8.
bool D3D_ModelIntegerField(int kind, int i) {
    switch (kind) {
    case 3:
        return i == 3;
    case 5:
        return i == 5;
    case 7:
        return i == 6;
    case 9:
        return i == 8;
    case 11:
    case 12:
        return i == 8 || i == 9;
    case 13:
        return i == 8;
    default:
        return false;
    }
}

namespace {

// The value as the command keeps it: a 32-bit integer (truncated) or a 32-bit float.
double Kept(int kind, int i, double v) {
    if (D3D_ModelIntegerField(kind, i)) {
        // The test is negated so that NaN lands here too and becomes 0. Other values saturate:
        // 4294967295 is kept as 2147483647. The open bounds still let -2147483648.5 through, since
        // it truncates into range.
        if (!(v > -2147483649.0 && v < 2147483648.0)) return v != v ? 0.0 : (v < 0 ? INT32_MIN : INT32_MAX);
        return static_cast<double>(static_cast<int32_t>(v));
    }
    return static_cast<double>(static_cast<float>(v));
}

// Kinds whose vertices take the drawing colour.
bool TakesDrawingColour(int kind) { return kind == 2 || kind == 4 || kind == 6 || kind == 8 || (kind >= 10 && kind <= 15); }

float F(const ModelCommand& c, int i) { return static_cast<float>(c.values[i]); }
// The cast stays in range because Kept has already limited the integer fields to 32 bits.
int I(const ModelCommand& c, int i) { return static_cast<int>(c.values[i]); }

// Only begin and the solids take the texture; the vertex kinds are sent without one.
void Replay(const ModelCommand& c, int64_t texture) {
    switch (c.kind) {
    case 0:
        // The primitive kind is stored as a float, so it is rounded rather than cut: 3.9999 gives
        // 4.
        GR_3D_PrimitiveBegin(static_cast<int>(std::nearbyint(c.values[0])), texture);
        break;
    case 1:
        GR_3D_PrimitiveEnd();
        break;
    case 2:
        GR_3D_Vertex(F(c, 0), F(c, 1), F(c, 2));
        break;
    case 3:
        GR_3D_VertexColour(F(c, 0), F(c, 1), F(c, 2), static_cast<uint32_t>(I(c, 3)), F(c, 4));
        break;
    case 4:
        GR_3D_VertexTexture(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4));
        break;
    case 5:
        GR_3D_VertexTextureColour(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), static_cast<uint32_t>(I(c, 5)),
                                  F(c, 6));
        break;
    case 6:
        GR_3D_VertexNormal(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5));
        break;
    case 7:
        GR_3D_VertexNormalColour(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5),
                                 static_cast<uint32_t>(I(c, 6)), F(c, 7));
        break;
    case 8:
        GR_3D_VertexNormalTexture(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5), F(c, 6), F(c, 7));
        break;
    case 9:
        GR_3D_VertexNormalTextureColour(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5), F(c, 6), F(c, 7),
                                        static_cast<uint32_t>(I(c, 8)), F(c, 9));
        break;
    case 10:
        GR_3D_DrawBlock(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5), texture, F(c, 6), F(c, 7));
        break;
    case 11:
        GR_3D_DrawCylinder(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5), texture, F(c, 6), F(c, 7),
                           I(c, 8) != 0, I(c, 9));
        break;
    case 12:
        GR_3D_DrawCone(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5), texture, F(c, 6), F(c, 7),
                       I(c, 8) != 0, I(c, 9));
        break;
    case 13:
        GR_3D_DrawEllipsoid(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5), texture, F(c, 6), F(c, 7),
                            I(c, 8));
        break;
    case 14:
        GR_3D_DrawWall(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5), texture, F(c, 6), F(c, 7));
        break;
    case 15:
        GR_3D_DrawFloor(F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5), texture, F(c, 6), F(c, 7));
        break;
    default:
        break; // kept in the model and in its file, drawn as nothing
    }
}

// " %10.4f" without the locale: a space, then the value right-aligned in ten characters.
void AppendField(std::string& out, double v) {
    // The longest finite double has 309 digits before the point; with sign, point and four
    // decimals that is 315 characters, so the conversion always fits.
    char digits[400];
    auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 4);
    size_t n = static_cast<size_t>(r.ptr - digits);
    out += ' ';
    // 1.5 becomes "1.5000" with four spaces of padding. A longer number is written whole, and the
    // space before it still parts it from its neighbour.
    if (n < 10) out.append(10 - n, ' ');
    out.append(digits, n);
}

// --- the reader: lines, and numbers the way %d and %f scan them ---------------------------------

class Lines {
public:
    // Holds pointers into the caller's data and copies nothing, so the data must outlive the
    // reader and the lines it hands out.
    Lines(const char* data, size_t size) : m_p(data), m_end(data + size) {}
    // The next line that is not empty; false at the end of the data.
    bool Next(std::string_view* line) {
        while (m_p < m_end && IsBreak(*m_p)) m_p++;
        if (m_p >= m_end) return false;
        const char* start = m_p;
        while (m_p < m_end && !IsBreak(*m_p)) m_p++;
        *line = std::string_view(start, static_cast<size_t>(m_p - start));
        return true;
    }

private:
    // A zero byte ends a line too, so a terminator counted in the size adds nothing. CR LF needs
    // no special case, because empty lines are skipped.
    static bool IsBreak(char c) { return c == '\r' || c == '\n' || c == '\0'; }
    const char* m_p;
    const char* m_end;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

const char* SkipSpace(const char* p, const char* end) {
    while (p < end && IsSpace(*p)) p++;
    return p;
}

// A decimal integer with an optional sign; false when none starts here. Values beyond 32 bits
// saturate.
bool ScanInt(const char** at, const char* end, int64_t* out) {
    const char* p = SkipSpace(*at, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // Leaves the caller's position and value untouched when no digit follows.
    if (p >= end || *p < '0' || *p > '9') return false;
    int64_t v = 0;
    // The cap of 2^40 keeps the next multiplication by ten inside 64 bits while staying above the
    // 32-bit range, so the clamp below still saturates. The loop goes on through the remaining
    // digits, so the scan resumes after the whole number.
    for (; p < end && *p >= '0' && *p <= '9'; p++) v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t(1) << 40);
    v = negative ? -v : v;
    *out = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
    *at = p;
    return true;
}

bool ScanFloat(const char** at, const char* end, float* out) {
    const char* p = SkipSpace(*at, end);
    // from_chars accepts a minus sign but no plus sign.
    if (p < end && *p == '+') p++;
    auto r = std::from_chars(p, end, *out, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Out of range: the scan still takes the number, as infinity or zero.
        double d = 0;
        // A number such as 1e-50 is too small for a float but reads as a double, and the cast then
        // gives 0. The first scan's end pointer is past the number even in this case, so it serves
        // for both.
        std::from_chars(p, end, d, std::chars_format::general);
        *out = static_cast<float>(d);
    } else if (r.ec != std::errc()) {
        return false;
    }
    *at = r.ptr;
    return true;
}

// The count line as atoi reads it: 0 when it starts with no number.
int64_t CountOf(std::string_view line) {
    const char* p = line.data();
    int64_t count = 0;
    return ScanInt(&p, line.data() + line.size(), &count) ? count : 0;
}

} // namespace

int D3D_ModelCreate() {
    // The lowest free slot wins: with models 0, 1 and 2, destroying 1 makes the next create return
    // 1.
    for (size_t i = 0; i < g_models.size(); i++) {
        if (!g_models[i]) {
            g_models[i] = std::make_unique<Model>();
            return static_cast<int>(i);
        }
    }
    g_models.push_back(std::make_unique<Model>());
    return static_cast<int>(g_models.size() - 1);
}

bool D3D_ModelExists(int index) { return Find(index) != nullptr; }

void D3D_ModelClear(int index) {
    if (Model* m = Find(index)) {
        m->commands.clear();
        m->commands.shrink_to_fit();
        m->ClearCache();
    }
}

void D3D_ModelDestroy(int index) {
    if (Find(index)) g_models[static_cast<size_t>(index)].reset();
}

void D3D_ModelAddCommand(int index, int kind, const double* values, int count) {
    Model* m = Find(index);
    if (!m) return;
    ModelCommand c{};
    c.kind = kind;
    // Nothing is read at or past count, and values beyond the tenth are ignored.
    for (int i = 0; i < 10; i++) c.values[i] = Kept(kind, i, i < count ? values[i] : 0.0);
    m->commands.push_back(c);
}

int D3D_ModelCommandCount(int index) {
    Model* m = Find(index);
    return m ? static_cast<int>(m->commands.size()) : 0;
}

const ModelCommand* D3D_ModelCommand(int index, int command) {
    Model* m = Find(index);
    if (!m || command < 0 || command >= static_cast<int>(m->commands.size())) return nullptr;
    // Points into the vector, so it holds only until the model's commands are next added to,
    // cleared or destroyed.
    return &m->commands[static_cast<size_t>(command)];
}

std::string D3D_ModelToText(int index) {
    Model* m = Find(index);
    if (!m) return {};
    std::string out = "100\r\n" + std::to_string(m->commands.size()) + "\r\n";
    for (const ModelCommand& c : m->commands) {
        out += std::to_string(c.kind);
        // Four decimals lose detail: 0.00001 is written as 0.0000 and reads back as 0.
        for (double v : c.values) AppendField(out, v);
        out += "\r\n";
    }
    return out;
}

bool D3D_ModelFromText(int index, const char* data, size_t size) {
    Model* m = Find(index);
    if (!m) return false;
    // Cleared before any check, so data that are refused leave the model empty.
    D3D_ModelClear(index);
    Lines lines(data, size);
    std::string_view line;
    if (!lines.Next(&line) || line != "100") return false;
    // A missing, unreadable or negative count reads no commands, yet the result is still true.
    int64_t count = lines.Next(&line) ? CountOf(line) : 0;
    // The values a short line lacks stay as the previous line left them.
    int64_t kind = 0;
    float values[10] = {};
    // The count only bounds the reading: a file that ends early keeps the commands it holds.
    for (int64_t n = 0; n < count && lines.Next(&line); n++) {
        const char* p = line.data();
        const char* end = p + line.size();
        // A line that starts with no integer has none of its values scanned, so it repeats the
        // previous kind and values; as the first line it gives kind 0 with zeros.
        if (ScanInt(&p, end, &kind))
            for (float& v : values)
                if (!ScanFloat(&p, end, &v)) break;
        ModelCommand c{};
        c.kind = static_cast<int32_t>(kind);
        // Integer fields also arrive as floats, which hold whole numbers exactly up to 16777216,
        // enough for a 24-bit colour.
        for (int i = 0; i < 10; i++) c.values[i] = Kept(c.kind, i, values[i]);
        m->commands.push_back(c);
    }
    return true;
}

void D3D_ModelDraw(int index, float x, float y, float z, int64_t texture) {
    Model* m = Find(index);
    if (!m) return;
    uint32_t mark = GR_3D_ColourMark();
    GraphicsRecorder* node = nullptr;
    for (auto& n : m->cache)
        if (n->Texture() == texture) node = n.get();
    if (node) {
        // The stamp is the colour mark the node was last given, so an unchanged drawing colour
        // costs no recolouring.
        if (node->Stamp() != mark) node->SetColour(mark);
    } else {
        m->cache.push_back(std::make_unique<GraphicsRecorder>(texture, mark));
        node = m->cache.back().get();
        // The target must be set before the replay and taken off after it, or later drawing calls
        // would still be aimed at this node.
        GR_3D_SetRecordingTarget(node);
        bool takesColour = false;
        for (const ModelCommand& c : m->commands) {
            Replay(c, texture);
            takesColour = takesColour || TakesDrawingColour(c.kind);
        }
        GR_3D_SetRecordingTarget(nullptr);
        // Stamp 0 marks a recording in which no command took the drawing colour, as when each
        // vertex brings its own.
        if (!takesColour) node->SetStamp(0);
    }
    // The position is given here and not recorded, so one node serves the model wherever it is
    // drawn.
    node->Draw(x, y, z);
}

int D3D_ModelCacheNodes(int index) {
    Model* m = Find(index);
    return m ? static_cast<int>(m->cache.size()) : 0;
}

// The nodes themselves stay in the cache; only their buffers are let go.
void D3D_ModelReleaseBuffers() {
    for (auto& m : g_models)
        if (m)
            for (auto& n : m->cache) n->ReleaseBuffers();
}

void D3D_ModelFreeAll() { g_models.clear(); }
