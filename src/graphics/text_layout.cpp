/*
 * Measures and draws strings line by line with the current font. The measuring and drawing calls
 * fetch that font, have a private copy of the string split into code-point lines, and work from
 * those; drawing places each line by the alignments in g_TextState and passes it to a callback
 * that calls the font's plain, coloured or transformed drawer. The built-in font steps in when the
 * selected index names no font; it is made on first need and again once its texture is lost.
 * GR_Text_Reset returns this shared state to its start, and the next need builds the font anew.
 */
#include "graphics/text_layout.h"

#include "foundation/profile.h"
#include "foundation/utf8_codec.h"

#include "foundation/colour.h"
#include "foundation/common.h"
#include "graphics/font.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/texture_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

TextState g_TextState;

namespace {

constexpr int kNoWrap = 10000000;

CFontQV* g_builtin = nullptr;
TextureNode* g_builtinNode = nullptr; // the picture's device texture, to notice a texture table reset
int g_builtinTexture = -1;
CFontQV* g_current = nullptr;

// A zero-terminated line holding only M; its height is the line step when the separation is
// negative.
const uint32_t kM[] = {'M', 0};

// Splits a copy of text with the current font chosen.
TextLines Split(const char* text, int wrapWidth) {
    TextLines lines;
    if (!text) return lines;
    std::string copy(text);
    GR_Text_SplitLines(copy.data(), wrapWidth, &lines);
    return lines;
}

uint32_t DrawColour() { return GR_Draw_GetColour() & 0xFFFFFF; }
double DrawAlpha() { return g_DrawState.alpha / 255.0; }

} // namespace

CFontQV* GR_Text_EnsureDefaultFont() {
    // The texture table or the device may have been started again since the font was made.
    if (g_builtin && g_builtinNode && GR_D3D_IsTexture(g_builtinNode) &&
        GR_Texture_Get(g_builtinTexture) == g_builtinNode)
        return g_builtin;
    delete g_builtin;
    g_builtin = nullptr;
    if (EmbeddedImages_GetSize(kBuiltinFontImage) == 0) EmbeddedImages_SetTable(EmbeddedImages_Block());
    // If the picture cannot be loaded, the font is still made, with texture -1, so callers get a
    // font object; the null node makes the next call try again.
    g_builtinNode =
        GR_D3D_LoadTexture(EmbeddedImages_GetData(kBuiltinFontImage),
                           int(EmbeddedImages_GetSize(kBuiltinFontImage)), nullptr, kTextureFormatARGB);
    g_builtinTexture = g_builtinNode ? GR_Texture_CreateFromNode(g_builtinNode, 256, 128) : -1;
    g_builtin = new CFontQV();
    g_builtin->InitFromGlyphTable(Font_BuiltinGlyphTable(), kBuiltinFontFirst, kBuiltinFontLast,
                                  g_builtinTexture);
    return g_builtin;
}

CFontQV* GR_Text_CurrentFont() {
    // Checked on each call, since the font may have gone after it was chosen. The index in
    // g_TextState stays as it is; only this lookup falls back.
    g_current = Font_Exists(g_TextState.font) ? Font_Get(g_TextState.font) : GR_Text_EnsureDefaultFont();
    return g_current;
}

void GR_Text_SetFont(int index) {
    if (Font_Exists(index)) {
        g_TextState.font = index;
    } else {
        GR_Text_EnsureDefaultFont();
        g_TextState.font = -1;
    }
}

void GR_Text_SetHAlign(int value) { g_TextState.halign = value >= 0 && value <= 2 ? value : 0; }
void GR_Text_SetVAlign(int value) { g_TextState.valign = value >= 0 && value <= 2 ? value : 0; }

void GR_Text_SplitLines(char* text, int w, TextLines* lines) {
    lines->buffer.clear();
    lines->starts.clear();
    if (!text) return;
    if (w < 0) w = kNoWrap;
    ConvertHashToNewline(text);
    // One unit a character, whatever its length in bytes; a malformed sequence is one U+FFFD.
    std::vector<uint32_t>& buf = lines->buffer;
    buf.clear();
    const char* end = text + std::strlen(text);
    for (const char* cursor = text; cursor < end;) buf.push_back(Utf8DecodeChar(&cursor, end));
    int n = static_cast<int>(buf.size());
    // The closing 0 is not counted in n, so buf[n] can be read and overwritten below and the last
    // line has its end mark.
    buf.push_back(0);
    if (n == 0) return;
    CFontQV* font = w == kNoWrap ? nullptr : GR_Text_CurrentFont();
    auto add = [&](int start, int end) {
        // The 0 lands on the separator itself, so no code point moves; the next line starts past
        // it, at end + 1.
        buf[size_t(end)] = 0;
        lines->starts.push_back(size_t(start));
    };
    int start = 0;
    while (start < n) {
        int i = start;
        if (w == kNoWrap) {
            while (i < n && buf[size_t(i)] != 13 && buf[size_t(i)] != 10) i++;
            // Two breaks in a row give an empty line, but a break at the very end adds none after
            // it: start is then n and the loop stops.
            add(start, i);
            start = i + 1;
            continue;
        }
        while (i < n && buf[size_t(i)] == 32) i++; // leading spaces are drawn but not measured
        int sum = 0;
        while (i < n && sum < w && buf[size_t(i)] != 13) sum += font->GlyphShift(buf[size_t(i++)]);
        // The loop stops at or past the width, and only an overshoot gives the last character
        // back. With characters 10 wide, w 20 stops at sum 20 and keeps two; w 25 reaches 30 and
        // also keeps two.
        if (sum > w) i--;
        if (buf[size_t(i)] == 13) {
            add(start, i);
            start = i + 1;
            continue;
        }
        if (i == start) break; // not even one character fits: the rest is dropped
        // Stopped inside a word, so go back to the last space. For "the cat sat" with characters
        // 10 wide and w 60, i stops at 6, the space at 3 becomes the end and the line is "the"; w
        // 70 stops at 7, on a space, and gives "the cat".
        if (i < n && buf[size_t(i)] != 32) {
            int space = i - 1;
            while (space > start && buf[size_t(space)] != 32) space--;
            if (space > start) {
                i = space;
            } else {
                // One word wider than the line: it stands alone.
                while (i < n && buf[size_t(i)] != 32) i++;
            }
        }
        while (i > start && buf[size_t(i - 1)] == 32) i--;
        if (i > start) add(start, i);
        start = i + 1;
    }
}

int GR_Text_Width(const char* text, int, int wrapWidth) {
    CFontQV* font = GR_Text_CurrentFont();
    TextLines lines = Split(text, wrapWidth);
    int widest = 0;
    for (size_t i = 0; i < lines.Count(); i++) widest = std::max(widest, font->TextWidth(lines.Line(i)));
    return widest;
}

int GR_Text_Height(const char* text, int separation, int wrapWidth) {
    CFontQV* font = GR_Text_CurrentFont();
    if (separation < 0) separation = font->TextHeight(kM);
    TextLines lines = Split(text, wrapWidth);
    if (lines.Count() == 0) return 0;
    // One M height for the first line and a separation for each further one: M 16, separation 20
    // and three lines give 16 + 2 * 20 = 56.
    return font->TextHeight(kM) + separation * int(lines.Count() - 1);
}

namespace {

// Plain and gradient drawing share the placement of the lines.
template <typename DrawLine>
void DrawLines(float x, float y, const char* text, int separation, int wrapWidth, DrawLine drawLine) {
    TimingMarkScope mark(kMarkTextColour, "Text");
    CFontQV* font = GR_Text_CurrentFont();
    TextLines lines = Split(text, wrapWidth);
    if (separation < 0) separation = font->TextHeight(kM);
    int count = int(lines.Count());
    // The block height is halved in integers: separation 15 and three lines move y up by 45 / 2 =
    // 22.
    if (g_TextState.valign == 1) y -= float(separation * count / 2);
    if (g_TextState.valign == 2) y -= float(separation * count);
    for (int i = 0; i < count; i++) {
        const uint32_t* line = lines.Line(size_t(i));
        // An empty line draws nothing but still takes its step in y.
        if (*line) {
            int width = g_TextState.halign ? font->TextWidth(line) : 0;
            int offset = g_TextState.halign == 1 ? -(width / 2) : g_TextState.halign == 2 ? -width : 0;
            drawLine(font, x + float(offset), y, line);
        }
        y += float(separation);
    }
}

template <typename DrawLine>
void DrawLinesTransformed(float x, float y, const char* text, int separation, int wrapWidth, float xs,
                          float ys, float angle, DrawLine drawLine) {
    TimingMarkScope mark(kMarkTextColour, "Text");
    CFontQV* font = GR_Text_CurrentFont();
    TextLines lines = Split(text, wrapWidth);
    float a = angle * 3.1415927f / 180.0f, s = std::sin(a), c = std::cos(a);
    if (separation < 0) separation = font->TextHeight(kM);
    // The step between lines is (0, separation * ys) turned by the angle: at 0 degrees it goes
    // down, at 90 it is (separation * ys, 0) and the lines follow one another to the right.
    float stepX = s * ys * float(separation), stepY = c * ys * float(separation);
    float count = float(lines.Count());
    if (g_TextState.valign == 1) {
        x -= count * stepX * 0.5f;
        y -= count * stepY * 0.5f;
    } else if (g_TextState.valign == 2) {
        x -= count * stepX;
        y -= count * stepY;
    }
    for (size_t i = 0; i < lines.Count(); i++) {
        const uint32_t* line = lines.Line(i);
        if (*line) {
            float width = g_TextState.halign ? float(font->TextWidth(line)) : 0;
            // Alignment shifts along the turned baseline (c, -s), with the width scaled by xs:
            // width 50 and xs 2, centred, give -50.
            float o = g_TextState.halign == 1   ? -(width * xs * 0.5f)
                      : g_TextState.halign == 2 ? -(width * xs)
                                                : 0;
            drawLine(font, x + c * o, y - s * o, line);
        }
        x += stepX;
        y += stepY;
    }
}

} // namespace

void GR_Text_Draw(float x, float y, const char* text, int separation, int wrapWidth) {
    uint32_t colour = DrawColour();
    double alpha = DrawAlpha();
    DrawLines(x, y, text, separation, wrapWidth, [&](CFontQV* f, float lx, float ly, const uint32_t* line) {
        f->Draw(lx, ly, line, colour, alpha);
    });
}

void GR_Text_DrawColour(float x, float y, const char* text, int separation, int wrapWidth, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, double alpha) {
    DrawLines(x, y, text, separation, wrapWidth, [&](CFontQV* f, float lx, float ly, const uint32_t* line) {
        f->DrawColoured(lx, ly, line, c1, c2, c3, c4, alpha);
    });
}

void GR_Text_DrawTransformed(float x, float y, const char* text, int separation, int wrapWidth, float xs,
                             float ys, float angle) {
    uint32_t colour = DrawColour();
    double alpha = DrawAlpha();
    DrawLinesTransformed(x, y, text, separation, wrapWidth, xs, ys, angle,
                         [&](CFontQV* f, float lx, float ly, const uint32_t* line) {
                             f->DrawTransformed(lx, ly, line, xs, ys, angle, colour, alpha);
                         });
}

void GR_Text_DrawTransformedColour(float x, float y, const char* text, int separation, int wrapWidth,
                                   float xs, float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, double alpha) {
    DrawLinesTransformed(x, y, text, separation, wrapWidth, xs, ys, angle,
                         [&](CFontQV* f, float lx, float ly, const uint32_t* line) {
                             f->DrawTransformedColoured(lx, ly, line, xs, ys, angle, c1, c2, c3, c4, alpha);
                         });
}

void GR_Text_Reset() {
    // The slot is freed only while it still holds the built-in picture; after a texture table
    // reset the number may belong to another texture.
    if (g_builtinNode && GR_Texture_Get(g_builtinTexture) == g_builtinNode) GR_Texture_Free(g_builtinTexture);
    delete g_builtin;
    g_builtin = nullptr;
    g_builtinNode = nullptr;
    g_builtinTexture = -1;
    g_current = nullptr;
    g_TextState = TextState{};
}
