// The text layer under draw_text and string_width: picks the font (the selected one or the built-in
// font), splits UTF-8 text into lines ("#" and line ends break, "\#" is a literal "#", optional
// wrapping at a width), aligns the lines and hands each to the font's line drawer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CFontQV;

struct TextState {
    int font = -1; // -1: the built-in font
    int halign = 0;
    int valign = 0;
};
extern TextState g_TextState;

// Lines of one split: code points, each line from its offset in buffer to a 0.
struct TextLines {
    std::vector<uint32_t> buffer;
    std::vector<size_t> starts;
    size_t Count() const { return starts.size(); }
    const uint32_t* Line(size_t i) const { return buffer.data() + starts[i]; }
};

CFontQV* GR_Text_EnsureDefaultFont();
// The font the next text operation uses.
CFontQV* GR_Text_CurrentFont();
void GR_Text_SetFont(int index);
void GR_Text_SetHAlign(int value);
void GR_Text_SetVAlign(int value);
// text is changed in place ("#" becomes a line break): callers pass a copy of their own. A negative
// width does not wrap. Measuring may render glyphs into a FreeType font's atlas.
void GR_Text_SplitLines(char* text, int wrapWidth, TextLines* lines);

int GR_Text_Width(const char* text, int separation, int wrapWidth);
int GR_Text_Height(const char* text, int separation, int wrapWidth);
void GR_Text_Draw(float x, float y, const char* text, int separation, int wrapWidth);
void GR_Text_DrawTransformed(float x, float y, const char* text, int separation, int wrapWidth, float xscale,
                             float yscale, float angle);
void GR_Text_DrawColour(float x, float y, const char* text, int separation, int wrapWidth, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, double alpha);
void GR_Text_DrawTransformedColour(float x, float y, const char* text, int separation, int wrapWidth,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, double alpha);

// Deletes the built-in font and puts font and alignments back to their start values (run by
// GR_DrawState_Reset).
void GR_Text_Reset();
