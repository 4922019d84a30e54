// The overlay's drawing: its own states and pixel view, the text printers with the overlay font (the
// built-in font's picture and glyph table), the timing bar and the panel.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/command_line.h"
#include "foundation/common.h"
#include "foundation/maths.h"
#include "foundation/utf8_codec.h"
#include "graphics/font.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/d3d_transform.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/shader.h"
#include "render/state_cache.h"
#include "runtime/game_file.h"
#include "runtime/game_options.h"
#include "services/overlay.h"

namespace {

// Depth testing is off between DebugOverlay_BeginDraw and DebugOverlay_EndDraw, so there the order
// of the calls, not these depths, decides what covers what.
constexpr float kTextDepth = 0.7f, kBarDepth = 0.5f, kTickDepth = 0.4f;
// Size of the font picture in pixels. DebugOverlay_DrawText divides glyph positions by it to get
// texture coordinates, so a glyph starting at column 64 has u0 = 0.25.
constexpr int kFontWidth = 256, kFontHeight = 128;
constexpr int kVersionMajor = 1, kVersionMinor = 2, kVersionBuild = 0;
constexpr const char* kVersionTag = "r0";
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Loaded on first use by FontTexture and released by DebugOverlay_FreeFont. The pointer may
// outlive its texture, so both check it with GR_D3D_IsTexture before relying on it.
TextureNode* g_font = nullptr;

// Three floats and a colour make 16 bytes, which must match the vertex size passed to
// GR_D3D_AllocVerts.
struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

// What DebugOverlay_BeginDraw found, for DebugOverlay_EndDraw to put back. There is one slot, so
// the pair must not be nested: a second begin would save the overlay's own states over the game's.
struct Saved {
    bool active = false;
    OverlayStateMemory states;
    gfx::Matrix matrices[3];
    int32_t viewport[4];
    CShader* shader;
} g_saved;

// The glyph of a character; none beyond the table, so every character of more than one byte has none.
const uint8_t* Glyph(uint32_t c) {
    if (c < kBuiltinFontFirst || c > kBuiltinFontLast) return nullptr;
    // Each glyph has four bytes: left, top, width and height in the font picture. The third
    // character of the table therefore starts at byte 8.
    return Font_BuiltinGlyphTable() + 4 * (c - kBuiltinFontFirst);
}

TextureNode* FontTexture() {
    // A texture that is no longer valid is loaded again here, as is one whose earlier load gave
    // null.
    if (g_font && GR_D3D_IsTexture(g_font)) return g_font;
    // A size of zero is taken to mean that the image table is not set yet, so it is installed
    // before the load below asks for the font's data.
    if (EmbeddedImages_GetSize(kBuiltinFontImage) == 0) EmbeddedImages_SetTable(EmbeddedImages_Block());
    g_font = GR_D3D_LoadTexture(EmbeddedImages_GetData(kBuiltinFontImage),
                                static_cast<int>(EmbeddedImages_GetSize(kBuiltinFontImage)), nullptr,
                                kTextureFormatARGB);
    return g_font;
}

int WindowWidth() { return g_Display.backBufferWidth; }

// The vertex colour's byte order has red and blue the other way round.
uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF); }

// Two triangles sharing the diagonal from (x0, y0) to (x1, y1). The colour goes into the vertices
// as given, so a caller with a 0xAARRGGBB value must pass it through SwapRedBlue first.
void Quad(float x0, float y0, float x1, float y1, float z, uint32_t colour) {
    auto* v = static_cast<Vertex16*>(GR_D3D_AllocVerts(gfx::kTriangleList, nullptr, 16, 6));
    if (!v) return;
    const float xs[6] = {x0, x1, x1, x1, x0, x0}, ys[6] = {y0, y0, y1, y1, y1, y0};
    for (int i = 0; i < 6; i++) v[i] = Vertex16{xs[i], ys[i], z, colour};
}

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It works on a copy because reading a va_list uses it up, and
    // the second pass needs the arguments again. "%dfps" with 60 gives n = 5.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Covers both an empty result and a formatting error, which vsnprintf reports as a negative
    // number.
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

int Outlined(float x, float y, uint32_t outline, uint32_t colour, const char* text) {
    const float offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 2}};
    // The four shifted copies must come before the text itself, which then lies over them. The
    // lower copy is shifted by two pixels, the others by one.
    for (const auto& o : offsets) DebugOverlay_DrawText(x + o[0], y + o[1], 1, 1, outline, text, 0x7FFFFFFF);
    return DebugOverlay_DrawText(x, y, 1, 1, colour, text, 0x7FFFFFFF) + 2;
}

} // namespace

int DebugOverlay_LineHeight() {
    // The height of '@' stands for the whole font, with two pixels between lines.
    const uint8_t* at = Glyph('@');
    return (at ? at[3] : 0) + 2;
}

void DebugOverlay_BeginDraw() {
    // Vertices still waiting in the batch belong to the game and must be drawn before its states,
    // matrices and shader are replaced.
    GR_D3D_Flush();
    g_saved.active = true;
    g_saved.states = g_OverlayStates;
    for (int i = 0; i < 3; i++) g_saved.matrices[i] = GR_D3D_GetMatrix(i);
    std::memcpy(g_saved.viewport, g_Viewport, sizeof g_saved.viewport);
    g_saved.shader = Shader_Current;
    Shader_Request(nullptr);
    Shader_ApplyBuiltinUniforms();

    // One unit per pixel of the window, origin at the top left, y down.
    float w = static_cast<float>(g_Display.backBufferWidth), h = static_cast<float>(g_Display.backBufferHeight);
    GR_D3D_SetViewport(0, 0, g_Display.backBufferWidth, g_Display.backBufferHeight);
    // The eye looks along z from the middle of the window at -16000. With planes at 1 and 32000
    // the visible depths run from -15999 to 16000, so the overlay's small depths lie well inside.
    Vector3 eye{w * 0.5f, h * 0.5f, -16000.0f}, at{w * 0.5f, h * 0.5f, 0}, up{0, 1, 0};
    Matrix4 view, projection;
    Matrix4_LookAt(&view, &eye, &at, &up);
    // The negative height turns the y axis over, which puts y = 0 at the top edge.
    Matrix4_Ortho(&projection, w, -h, 1.0f, 32000.0f);
    GR_D3D_SetMatrix(0, D3D_ToDevice(view));
    GR_D3D_SetMatrix(1, D3D_ToDevice(projection));
    GR_D3D_SetMatrix(2, D3D_ToDevice(D3D_Identity()));

    GR_D3D_SetRenderState(8, 0);  // no culling
    GR_D3D_SetRenderState(1, 0);  // no depth test
    GR_D3D_SetRenderState(21, 0); // no lighting
    GR_D3D_SetRenderState(13, 0); // no fog
    GR_D3D_SetRenderState(12, 1); // alpha blending
    GR_D3D_SetRenderState(6, 5);  // source alpha
    GR_D3D_SetRenderState(7, 6);  // inverse source alpha
    GR_D3D_SetRenderState(24, 15);
    GR_D3D_SetTexture(0, FontTexture());
}

void DebugOverlay_EndDraw() {
    // Without a matching begin there is nothing valid to restore.
    if (!g_saved.active) return;
    // The overlay's own vertices must go out while its states are still set.
    GR_D3D_Flush();
    GR_D3D_SetTexture(0, nullptr);
    GR_D3D_SetRenderState(12, 1);
    GR_D3D_SetRenderState(8, g_saved.states.cullMode);
    GR_D3D_SetRenderState(1, g_saved.states.zEnable ? 1 : 0);
    GR_D3D_SetRenderState(21, g_saved.states.lighting ? 1 : 0);
    GR_D3D_SetRenderState(13, g_saved.states.fogEnable ? 1 : 0);
    GR_D3D_SetViewport(g_saved.viewport[0], g_saved.viewport[1], g_saved.viewport[2], g_saved.viewport[3]);
    // The saved projection already holds its half-pixel offset: set back as it was, not moved again.
    uint8_t halfPixel = g_HalfPixelOffset;
    g_HalfPixelOffset = 0;
    for (int i = 0; i < 3; i++) GR_D3D_SetMatrix(i, g_saved.matrices[i]);
    g_HalfPixelOffset = halfPixel;
    Shader_Request(g_saved.shader);
    Shader_ApplyBuiltinUniforms();
    // The device now holds states the cache does not know of.
    RenderStateCache::FlushAll();
    g_saved.active = false;
}

int DebugOverlay_TextWidth(const char* text) {
    int x = 0;
    for (const char* p = text; *p;) {
        uint32_t c = Utf8DecodeChar(&p);
        if (c == '\t') {
            // Tab stops lie every 64 pixels from the start of the text, and a tab always moves on:
            // 40 becomes 64, and 64 becomes 128.
            x = (x / 64 + 1) * 64;
            continue;
        }
        if (const uint8_t* g = Glyph(c)) x += g[2];
    }
    return x;
}

int DebugOverlay_DrawText(float x, float y, float xscale, float yscale, uint32_t colour, const char* text, int maxChars) {
    if (!text) return 0;
    // Characters, not bytes, up to the most asked for.
    size_t length = 0;
    // A negative maxChars means no limit.
    for (const char* p = text; *p && (maxChars < 0 || length < static_cast<size_t>(maxChars)); ++length)
        Utf8DecodeChar(&p);
    if (length == 0) return 0;
    TextureNode* font = FontTexture();
    // Six vertices are reserved for every character, since it is not yet known which ones will
    // draw. For "a b" that is 18, of which the space's 6 are handed back at the end.
    auto* v = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, font, 24, static_cast<int>(6 * length)));
    if (!v) return 0;
    float start = x;
    int used = 0;
    const char* p = text;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = Utf8DecodeChar(&p);
        if (c == '\t') {
            // Here the stops are multiples of 64 in window coordinates, wherever the text began,
            // so columns line up between lines with different starts.
            x = static_cast<float>((static_cast<int>(x) / 64 + 1) * 64);
            continue;
        }
        const uint8_t* g = Glyph(c);
        if (!g) continue;
        float w = static_cast<float>(g[2]) * xscale, h = static_cast<float>(g[3]) * yscale;
        if (c != ' ') {
            float u0 = static_cast<float>(g[0]) / kFontWidth, v0 = static_cast<float>(g[1]) / kFontHeight;
            // The sums are made as int, so a glyph that ends at the picture's right edge gives 256
            // and u1 = 1 instead of wrapping round in a byte.
            float u1 = static_cast<float>(g[0] + g[2]) / kFontWidth, v1 = static_cast<float>(g[1] + g[3]) / kFontHeight;
            const float xs[6] = {x, x + w, x + w, x + w, x, x}, ys[6] = {y, y, y + h, y + h, y + h, y};
            const float us[6] = {u0, u1, u1, u1, u0, u0}, vs[6] = {v0, v0, v1, v1, v1, v0};
            for (int k = 0; k < 6; k++) v[used++] = Vertex24{xs[k], ys[k], kTextDepth, colour, us[k], vs[k]};
        }
        x += w;
    }
    // Spaces, tabs and characters without a glyph reserved vertices they did not use.
    if (used < static_cast<int>(6 * length)) GR_D3D_UnallocVerts(static_cast<int>(6 * length) - used);
    return static_cast<int>(x - start);
}

int DebugOverlay_Print(float x, float y, uint32_t colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    return DebugOverlay_DrawText(x, y, 1, 1, colour, text.c_str(), 0x7FFFFFFF);
}

int DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    return Outlined(x, y, outline, colour, text.c_str());
}

void DebugOverlay_PrintCentred(float y, uint32_t outline, uint32_t colour, const char* text) {
    // Whole-number division keeps the text on whole pixels: 640 - 101 = 539 gives 269. Text wider
    // than the window gets a negative x and loses about the same at both ends.
    float x = static_cast<float>((WindowWidth() - DebugOverlay_TextWidth(text)) / 2);
    Outlined(x, y, outline, colour, text);
}

void DebugOverlay_PrintCentredIn(float y, float width, uint32_t colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    float x = (width - static_cast<float>(DebugOverlay_TextWidth(text.c_str()))) / 2;
    DebugOverlay_DrawText(x, y, 1, 1, colour, text.c_str(), 0x7FFFFFFF);
}

void DebugOverlay_Printf(int x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    int limit = WindowWidth() - 4;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
        if (at >= text.size()) break;
        // The line runs to a line end, or to the last space before it would be too wide.
        size_t end = at, lastSpace = std::string::npos;
        int width = 0;
        while (end < text.size() && text[end] != '\n') {
            const char* next = text.c_str() + end;
            const uint8_t* g = Glyph(Utf8DecodeChar(&next));
            int w = g ? g[2] : 0;
            // The test on end lets a line take at least one character however narrow the window
            // is, without which the outer loop would never advance.
            if (width + w > limit && end > at) {
                // With a limit of 60 and glyphs 10 wide, "aaa bbbb" overflows at the third b and
                // goes back to the space, giving "aaa" and "bbbb". A word with no space before it
                // on the line is split where it overflows.
                if (lastSpace != std::string::npos) end = lastSpace;
                break;
            }
            if (text[end] == ' ') lastSpace = end;
            width += w;
            // Whole characters: a line never ends inside one (a zero byte is stepped over alone).
            end = std::max(end + 1, static_cast<size_t>(next - text.c_str()));
        }
        std::string line = text.substr(at, end - at);
        float lx = x == kOverlayCentred ? static_cast<float>((WindowWidth() - DebugOverlay_TextWidth(line.c_str())) / 2)
                                        : static_cast<float>(x);
        // An outline of 0 selects plain text, drawn once instead of five times.
        if (outline != 0)
            Outlined(lx, y, outline, colour, line.c_str());
        else
            DebugOverlay_DrawText(lx, y, 1, 1, colour, line.c_str(), 0x7FFFFFFF);
        y += static_cast<float>(DebugOverlay_LineHeight());
        at = end;
    }
}

void DebugOverlay_DrawBar(const OverlayMarker* markers, int count, uint64_t frameStart, float scale, int width) {
    // Markers are drawn in the order they were opened, so "Total" comes first and the parts
    // measured inside it cover it.
    for (int i = 0; i < count; i++) {
        const OverlayMarker& m = markers[i];
        // The subtraction is unsigned, so frameStart must not be later than any marker's time. At
        // the default scale and a width of 640, a marker 16667 microseconds into the frame starts
        // at about x = 160.
        float x0 = static_cast<float>(static_cast<double>(m.start - frameStart) / scale * width);
        float x1 = static_cast<float>(static_cast<double>(m.end - frameStart) / scale * width);
        Quad(x0, 10, x1, 20, kBarDepth, SwapRedBlue(m.colour));
    }
    // Quarter ticks: with the default scale they lie 16.67 ms apart.
    int q = width / 4;
    // Five ticks of two vertices each, including one at either end of the bar.
    auto* v = static_cast<Vertex16*>(GR_D3D_AllocVerts(gfx::kLineList, nullptr, 16, 10));
    if (!v) return;
    for (int i = 0; i < 5; i++) {
        // Lines are drawn through pixel centres.
        float x = static_cast<float>(i * q) + 0.5f;
        v[2 * i] = Vertex16{x, 8, kTickDepth, kWhite};
        v[2 * i + 1] = Vertex16{x, 20, kTickDepth, kWhite};
    }
}

void DebugOverlay_DrawPanel(int width, bool toggleArmed) {
    // The backing goes first so that the text lies over it. Its red and blue are both zero, so it
    // needs no swap.
    Quad(0, 0, static_cast<float>(width), 100, kTextDepth, 0xC0000000);
    // The star would mark a flag collected while loading the objects; none is collected here.
    char version[128];
    std::snprintf(version, sizeof version, "Nubo Games Velmor v%d.%d(%d)[%s]%c", kVersionMajor, kVersionMinor,
                  kVersionBuild, kVersionTag, ' ');
    DebugOverlay_PrintCentredIn(40, static_cast<float>(width), kWhite, "%s", version);
    if (g_GameHeader.projectName)
        DebugOverlay_PrintCentredIn(54, static_cast<float>(width), kWhite, "Game : %s v%d.%d", g_GameHeader.projectName,
                                    Option_VersionMajor(), Option_VersionMinor());
    // DebugOverlay_CheckTaps closes the panel on a tap from width - 80 to width - 16 across and 81
    // to 95 down. Moving this label means moving that area too.
    DebugOverlay_Print(static_cast<float>(width - 80), 80, kWhite, "CLOSE");
    // The label is also the button: DebugOverlay_CheckTaps toggles the flag on taps within 11 to
    // 73 across and 11 to 25 down. DebugOverlay_FrameEnd handles taps before drawing, so the new
    // value shows in the same frame.
    if (toggleArmed)
        DebugOverlay_Print(10, 10, kWhite, "FPS : %s", (g_CommandLine.debugOverlayFlags & kOverlayFps) ? "ON" : "OFF");
}

void DebugOverlay_FreeFont() {
    if (g_font && GR_D3D_IsTexture(g_font)) GR_D3D_FreeTexture(g_font);
    // Cleared even when the texture was already gone, so the next FontTexture call loads a new
    // one.
    g_font = nullptr;
}
