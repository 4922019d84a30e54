// The drawing state every drawing call uses without being told (colour, alpha, circle precision,
// corner ids, depth), the untextured 2D shapes, and the primitive builder of draw_primitive_begin.
#pragma once

#include <cstdint>

struct TPageEntry;

// Three floats, a packed colour and two more floats leave no padding: 12 + 4 + 8 = 24 bytes.
// Adding or moving a field changes the stride of the builder's vertex array.
struct Vertex24 {
    float x, y, z;
    uint32_t colour; // ARGB
    float u, v;
};

// The vertices sit inside the struct, so one builder takes over 24,000 bytes (1001 x 24). Valid
// indices run from 0 to 1000, and the struct itself does not stop count from passing them.
struct PrimitiveBuilder {
    int kind;
    int textureIndex;
    TPageEntry* entry;
    float pageWidth, pageHeight;
    int count;
    Vertex24 vertices[1001];
};

// The builder is held by value, so a copy or a temporary of this struct puts more than 24 KB on
// the stack.
struct DrawState {
    uint32_t colour = 0xFF000000u; // ARGB
    int alpha = 255;
    float pixelOffsetX = 1.0f, pixelOffsetY = 1.0f;
    bool cornerIds = false;
    int circlePrecision = 24;
    // Indices 0 to 64: a circle of n steps that also stores its closing point fits up to n = 64.
    // The tables start as zeros although circlePrecision starts at 24, so they must be filled
    // before a circle can be built from them.
    float circleCos[65] = {};
    float circleSin[65] = {};
    float depth = 0.0f;
    // The empty braces zero the whole builder. textureIndex therefore starts at 0, not at the -1
    // that GR_Draw_PrimitiveBegin also accepts.
    PrimitiveBuilder builder{};
};
extern DrawState g_DrawState;

uint32_t GR_Colour_Make(int r, int g, int b);
void GR_Draw_SetColour(uint32_t colour);
void GR_Draw_SetAlpha(double fraction);
uint32_t GR_Draw_GetColour();
float GR_Draw_GetAlpha();
int GR_Colour_AlphaByte(double fraction);
// Program colours keep red in the low byte, while DrawState and Vertex24 keep ARGB. Both are plain
// uint32_t, so the compiler does not notice when one is passed for the other.
uint32_t GR_Colour_ToARGB(uint32_t colour, int alpha);
uint32_t GR_Colour_SetAlpha(uint32_t argb, int alpha);
uint32_t GR_Colour_Merge(uint32_t a, uint32_t b, double fraction);
void GR_Draw_Clear(uint32_t colour);
void GR_Draw_ClearAlpha(uint32_t colour, double fraction);
void GR_Draw_SetCirclePrecision(int n);
void GR_Draw_Init();
// Back to the start values (shutdown and tests).
void GR_DrawState_Reset();
// The text layer's own reset, run by GR_DrawState_Reset (filled by app/'s start-up).
using TextResetHook = void (*)();
// The hook is a plain function pointer, so it cannot carry captured state.
void GR_DrawState_SetTextReset(TextResetHook reset);
TextResetHook GR_DrawState_TextReset();

void GR_Draw_Point(float x, float y);
void GR_Draw_PointColour(float x, float y, uint32_t colour);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2);
void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1,
                            uint32_t c2, uint32_t c3, bool outline);
void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, bool outline);
void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                       bool outline);
void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                             uint32_t centre, uint32_t edge, bool outline);
void GR_Draw_Circle(float x, float y, float r, bool outline);
void GR_Draw_CircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline);
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge,
                           bool outline);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up);
void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t c1,
                       uint32_t c2, uint32_t c3, int direction, bool showBack, bool showBorder);

// texture: a texture index, -1, or an entry handle; anything else is a fatal script error.
void GR_Draw_PrimitiveBegin(int kind, int64_t texture);
// The shared state has a single builder, so one primitive has to be ended before the next is
// begun.
void GR_Draw_Vertex(float x, float y);
void GR_Draw_VertexColour(float x, float y, uint32_t colour, double alpha);
void GR_Draw_VertexTexture(float x, float y, float u, float v);
void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha);
void GR_Draw_PrimitiveEnd();
