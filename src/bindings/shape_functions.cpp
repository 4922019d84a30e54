// Draw colour and alpha, colour arithmetic, render states, 2D shapes, free primitives and textures.
#include <cmath>
#include <cstdint>

#include "bindings/graphics_routines.h"
#include "foundation/colour.h"
#include "foundation/memory.h"
#include "graphics/background.h"
#include "graphics/sprite.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/texture_table.h"
#include "runtime/instance.h"
#include "script/builtins.h"
#include "script/error.h"

namespace {

// The argument is read as a double and rounded by NarrowRound. ArgRound is used alongside it in
// this file, so compare the two helpers before swapping one for the other in a routine.
int32_t SingleRound(int argc, const VMValue* args, int i) { return NarrowRound(ArgReal(argc, args, i)); }
// The cast keeps the bit pattern of a negative number: -1 becomes 0xFFFFFFFF. Nothing is masked
// here, so the top byte reaches the drawing code.
uint32_t Colour(int argc, const VMValue* args, int i) {
    return static_cast<uint32_t>(SingleRound(argc, args, i));
}
// Differs from Above at the boundary: exactly 0.5 is true here and false there. Swapping them
// changes what a script's 0.5 means.
bool Flag(int argc, const VMValue* args, int i) { return ArgSingle(argc, args, i) >= 0.5f; }
bool Above(int argc, const VMValue* args, int i) { return ArgReal(argc, args, i) > 0.5; }

// A texture argument: a number or a pointer, as the script engine reads them.
int64_t TextureOrPointer(int argc, VMValue* args, int i) {
    // A missing argument reads as -1, the same value F_DrawPrimitiveBegin passes for no texture.
    return i < argc ? static_cast<int64_t>(Code_GetArgNumberOrPointer(args, i)) : -1;
}
// Only texture indices in use are acted on; entries and unknown values are not textures here.
int TextureIndexArg(int argc, VMValue* args, int i) {
    // Both are left unset and are read only after GR_Texture_Resolve has succeeded.
    int index;
    TPageEntry* entry;
    // An entry is refused even though it resolves, because the callers act on a whole texture and
    // an entry is just an area of one.
    if (!GR_Texture_Resolve(TextureOrPointer(argc, args, i), &index, &entry) || entry) return -1;
    return index;
}

// The sub-image of the texture queries: rounded, a negative one meaning the caller's frame.
int QueryFrame(CInstance* self, int argc, const VMValue* args) {
    int frame = SingleRound(argc, args, 1);
    // Floor, not truncation: an image index of 2.7 gives frame 2, and -0.5 gives -1 rather than 0.
    // Without a calling instance the frame is 0.
    if (frame < 0) frame = self ? Value_TruncInt32(std::floor(static_cast<double>(self->i_imageindex))) : 0;
    return frame;
}

// Answers null after reporting, so callers return without a second message. The existence test
// comes before Sprite_Get.
CSprite* QuerySprite(int argc, const VMValue* args) {
    int index = ArgRound(argc, args, 0);
    if (!Sprite_Exists(index)) {
        ReportRuntimeError("Trying to get texture from non-existing sprite.", false);
        return nullptr;
    }
    return Sprite_Get(index);
}

// The background counterpart of QuerySprite, with the same contract: null means the error has
// already been reported.
CBackground* QueryBackground(int argc, const VMValue* args) {
    int index = ArgRound(argc, args, 0);
    if (!Background_Exists(index)) {
        ReportRuntimeError("Trying to get texture from non-existing background.", false);
        return nullptr;
    }
    return Background_Get(index);
}

} // namespace

// Builds a one-row array value from plain doubles. The numbers are copied, so the caller's buffer
// may be a local, as the one in ReturnTextureUVs is.
void MakeRealArrayValue(VMValue& result, int count, const double* values) {
    // Whatever the result held is released before its fields are overwritten.
    FreeValue(&result);
    result.kind = VALUE_ARRAY;
    result.arr = ScriptArray_Create(&result);
    ScriptArray* a = result.arr;
    a->rows = static_cast<ArrayRow*>(QV_ALLOC(sizeof(ArrayRow), true));
    a->rowCount = 1;
    a->rows[0].length = count;
    // An empty array still has its one row, with length 0 and no item storage; the loop below then
    // does not run.
    a->rows[0].items = count > 0 ? static_cast<VMValue*>(QV_ALLOC(sizeof(VMValue) * count, true)) : nullptr;
    for (int i = 0; i < count; i++) a->rows[0].items[i] = MakeReal(values[i]);
}

// The number itself is stored in the pointer field; it is not an address to follow. Scripts hand
// it back to the texture functions, which read it through Code_GetArgNumberOrPointer. The previous
// contents of the result are not released here, unlike in MakeRealArrayValue.
void ReturnTextureValue(VMValue& result, int64_t texture) {
    result.kind = VALUE_PTR;
    result.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(texture));
}

// [left, top, right, bottom] of a texture value on its page: the whole texture for an index or none.
void ReturnTextureUVs(VMValue& result, int64_t texture) {
    // The whole texture, kept unless the value turns out to be an entry on a page that still has a
    // size.
    double uv[4] = {0, 0, 1, 1};
    int index;
    TPageEntry* e = nullptr;
    // A plain index also resolves but leaves the entry null, so it keeps the defaults.
    if (GR_Texture_Resolve(texture, &index, &e) && e) {
        // A page whose row is gone or empty keeps the whole-texture answer rather than divide by zero.
        TextureEntry* row = GR_Texture_Entry(e->texture);
        if (row && row->width > 0 && row->height > 0) {
            // An entry at (256, 128) with a crop of 128 by 64 on a 1024 by 512 page gives 0.25,
            // 0.25, 0.375, 0.375. The factors are single precision, so other sizes may show small
            // rounding differences in the doubles handed out.
            float fw = 1.0f / row->width, fh = 1.0f / row->height;
            uv[0] = e->x * fw;
            uv[1] = e->y * fh;
            // The right and bottom edges use the cropped size, the area kept on the page.
            uv[2] = (e->x + e->cropWidth) * fw;
            uv[3] = (e->y + e->cropHeight) * fh;
        }
    }
    MakeRealArrayValue(result, 4, uv);
}

// --- colour state and arithmetic ---

QV_BUILTIN(F_DrawSetColour) { GR_Draw_SetColour(static_cast<uint32_t>(ArgRound(argc, args, 0))); }
// The value is passed on as given; no range is enforced at this level.
QV_BUILTIN(F_DrawSetAlpha) { GR_Draw_SetAlpha(ArgSingle(argc, args, 0)); }
// The mask drops the top byte, so a script reads back at most 16777215 whatever was stored there.
QV_BUILTIN(F_DrawGetColour) { ReturnReal(result, GR_Draw_GetColour() & 0xFFFFFF); }
QV_BUILTIN(F_DrawGetAlpha) { ReturnReal(result, GR_Draw_GetAlpha()); }

// No clamping: a channel above 255 spills into the next.
QV_BUILTIN(F_MakeColourRGB) {
    // Each channel loses its fraction before the sum, which is done in doubles. (255, 128, 0)
    // gives 255 + 32768 = 33023; a red of 300 reads back as red 44 and green 1.
    double r = ArgTrunc(argc, args, 0), g = ArgTrunc(argc, args, 1), b = ArgTrunc(argc, args, 2);
    ReturnReal(result, r + g * 256.0 + b * 65536.0);
}

QV_BUILTIN(F_MakeColourHSV) {
    ColourTriple hsv;
    // Channels wrap and do not clamp: 256 becomes 0 and -1 becomes 255. The triple is filled in
    // the order hue, saturation, value, the same order the getters below read.
    for (int i = 0; i < 3; i++) hsv.b[i] = static_cast<unsigned char>(ArgRound(argc, args, i) & 0xFF);
    ReturnReal(result, Colour_FromHSV(hsv));
}

// C's remainder keeps the colour's sign: colour_get_red(-1) is -1.
QV_BUILTIN(F_ColourGetRed) { ReturnReal(result, ArgRound(argc, args, 0) % 256); }
// Red is the lowest byte, green the next, blue the third. For 0xC08040, or 12615744, dividing by
// 256 gives 49280, whose remainder by 256 is 128. Division truncates toward zero, so -1 gives 0
// here although its red is -1.
QV_BUILTIN(F_ColourGetGreen) { ReturnReal(result, (ArgRound(argc, args, 0) / 256) % 256); }
// For 0xC08040 the division leaves 192. The remainder discards anything above the third byte.
QV_BUILTIN(F_ColourGetBlue) { ReturnReal(result, (ArgRound(argc, args, 0) / 65536) % 256); }
QV_BUILTIN(F_ColourGetHue) {
    // Hue, saturation and value are elements 0, 1 and 2 of the triple; each getter converts the
    // whole colour and picks one.
    ReturnReal(result, Colour_ToHSV(static_cast<uint32_t>(ArgRound(argc, args, 0))).b[0]);
}
QV_BUILTIN(F_ColourGetSaturation) {
    ReturnReal(result, Colour_ToHSV(static_cast<uint32_t>(ArgRound(argc, args, 0))).b[1]);
}
QV_BUILTIN(F_ColourGetValue) {
    ReturnReal(result, Colour_ToHSV(static_cast<uint32_t>(ArgRound(argc, args, 0))).b[2]);
}

// The third argument is the blend amount and is not clamped here. F_DrawHealthbar calls the same
// helper with 0.5 to get its middle colour.
QV_BUILTIN(F_MergeColour) {
    ReturnReal(result, MergeColour(Colour(argc, args, 0), Colour(argc, args, 1), ArgSingle(argc, args, 2)));
}

// --- render states ---

QV_BUILTIN(F_DrawSetBlendMode) { GR_Draw_SetBlendMode(SingleRound(argc, args, 0)); }
// The two factors are passed as unsigned numbers without a range check, so a negative one arrives
// as a very large value.
QV_BUILTIN(F_DrawSetBlendModeExt) {
    GR_Draw_SetBlendModeExt(static_cast<uint32_t>(SingleRound(argc, args, 0)),
                            static_cast<uint32_t>(SingleRound(argc, args, 1)));
}
// Each channel switch needs a value strictly above 0.5, so a script passing exactly 0.5 turns that
// channel off.
QV_BUILTIN(F_DrawSetColourWriteEnable) {
    GR_Draw_SetColourWriteEnable(Above(argc, args, 0), Above(argc, args, 1), Above(argc, args, 2),
                                 Above(argc, args, 3));
}
QV_BUILTIN(F_DrawSetAlphaTest) { GR_Draw_SetAlphaTest(Above(argc, args, 0)); }
QV_BUILTIN(F_DrawSetAlphaTestRefValue) { GR_Draw_SetAlphaTestRef(ArgRound(argc, args, 0)); }
QV_BUILTIN(F_DrawGetAlphaTest) { ReturnReal(result, GR_Draw_GetAlphaTest() ? 1 : 0); }
QV_BUILTIN(F_DrawGetAlphaTestRefValue) { ReturnReal(result, GR_Draw_GetAlphaTestRef()); }
// Forces the alpha byte to 255, so this form clears to an opaque colour whatever the script put in
// the top byte.
QV_BUILTIN(F_DrawClear) { GR_Draw_Clear(Colour(argc, args, 0) | 0xFF000000u); }
// Alpha is an argument of its own here, so the colour goes through without the forced top byte.
QV_BUILTIN(F_DrawClearAlpha) { GR_Draw_ClearAlpha(Colour(argc, args, 0), ArgSingle(argc, args, 1)); }
QV_BUILTIN(F_DrawSetCirclePrecision) { GR_Draw_SetCirclePrecision(SingleRound(argc, args, 0)); }

QV_BUILTIN(F_ShaderEnableCornerId) {
    // Set before the checks, so the answer is -1 on success and failure alike.
    ReturnReal(result, -1);
    if (argc != 1) {
        ReportRuntimeError("draw_enable_corner_id: Illegal argument count", false);
    } else if (args[0].kind != VALUE_REAL) {
        ReportRuntimeError("draw_enable_corner_id: Illegal argument type", false);
    } else {
        // Written straight into the shared draw state, so it stays in force until changed. Exactly
        // 0.5 switches it off.
        g_DrawState.cornerIds = args[0].val > 0.5;
    }
}

// --- shapes ---

constexpr float kRoundRadius = 10.0f;

QV_BUILTIN(F_DrawPoint) { GR_Draw_Point(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1)); }
QV_BUILTIN(F_DrawLine) {
    GR_Draw_Line(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                 ArgSingle(argc, args, 3));
}
QV_BUILTIN(F_DrawLineWidth) {
    GR_Draw_LineWidth(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                      ArgSingle(argc, args, 3), ArgSingle(argc, args, 4));
}
QV_BUILTIN(F_DrawRectangle) {
    GR_Draw_Rectangle(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                      ArgSingle(argc, args, 3), Flag(argc, args, 4));
}
// Uses the fixed radius of 10 on both axes. The longer form reads the radii from arguments 4 and
// 5, which moves its flag from 4 to 6.
QV_BUILTIN(F_DrawRoundRect) {
    GR_Draw_RoundRect(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                      ArgSingle(argc, args, 3), kRoundRadius, kRoundRadius, Flag(argc, args, 4));
}
QV_BUILTIN(F_DrawRoundRectExt) {
    GR_Draw_RoundRect(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                      ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                      Flag(argc, args, 6));
}
QV_BUILTIN(F_DrawTriangle) {
    GR_Draw_Triangle(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                     ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                     Flag(argc, args, 6));
}
QV_BUILTIN(F_DrawCircle) {
    GR_Draw_Circle(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                   Flag(argc, args, 3));
}
QV_BUILTIN(F_DrawEllipse) {
    GR_Draw_Ellipse(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                    ArgSingle(argc, args, 3), Flag(argc, args, 4));
}
QV_BUILTIN(F_DrawArrow) {
    GR_Draw_Arrow(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                  ArgSingle(argc, args, 3), ArgSingle(argc, args, 4));
}
QV_BUILTIN(F_DrawButton) {
    GR_Draw_Button(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                   ArgSingle(argc, args, 3), Flag(argc, args, 4));
}
// Reads eleven arguments but passes on twelve: the script gives only the low and high colours, and
// the one between them is blended halfway. Low and high are read once up front because both are
// also needed for that blend.
QV_BUILTIN(F_DrawHealthbar) {
    uint32_t low = Colour(argc, args, 6), high = Colour(argc, args, 7);
    GR_Draw_Healthbar(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                      ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), Colour(argc, args, 5), low,
                      MergeColour(low, high, 0.5f), high, SingleRound(argc, args, 8), Flag(argc, args, 9),
                      Flag(argc, args, 10));
}
QV_BUILTIN(F_DrawPointColour) {
    GR_Draw_PointColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Colour(argc, args, 2));
}
QV_BUILTIN(F_DrawLineColour) {
    GR_Draw_LineColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                       ArgSingle(argc, args, 3), Colour(argc, args, 4), Colour(argc, args, 5));
}
QV_BUILTIN(F_DrawLineWidthColour) {
    GR_Draw_LineWidthColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                            ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), Colour(argc, args, 5),
                            Colour(argc, args, 6));
}
// Four colours, one per corner, sit between the coordinates and the flag, so the flag is argument
// 8 and not 4 as in the plain rectangle.
QV_BUILTIN(F_DrawRectangleColour) {
    GR_Draw_RectangleColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                            ArgSingle(argc, args, 3), Colour(argc, args, 4), Colour(argc, args, 5),
                            Colour(argc, args, 6), Colour(argc, args, 7), Flag(argc, args, 8));
}
QV_BUILTIN(F_DrawRoundRectColour) {
    GR_Draw_RoundRectColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                            ArgSingle(argc, args, 3), kRoundRadius, kRoundRadius, Colour(argc, args, 4),
                            Colour(argc, args, 5), Flag(argc, args, 6));
}
// The radii at 4 and 5 push the two colours to 6 and 7 and the flag to 8; in the form with fixed
// radii these are 4, 5 and 6.
QV_BUILTIN(F_DrawRoundRectColourExt) {
    GR_Draw_RoundRectColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                            ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                            Colour(argc, args, 6), Colour(argc, args, 7), Flag(argc, args, 8));
}
// One colour for each of the three corners, in the order the corners are given.
QV_BUILTIN(F_DrawTriangleColour) {
    GR_Draw_TriangleColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                           ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                           Colour(argc, args, 6), Colour(argc, args, 7), Colour(argc, args, 8),
                           Flag(argc, args, 9));
}
// Takes two colours, with the flag after them at argument 5.
QV_BUILTIN(F_DrawCircleColour) {
    GR_Draw_CircleColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                         Colour(argc, args, 3), Colour(argc, args, 4), Flag(argc, args, 5));
}
QV_BUILTIN(F_DrawEllipseColour) {
    GR_Draw_EllipseColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                          ArgSingle(argc, args, 3), Colour(argc, args, 4), Colour(argc, args, 5),
                          Flag(argc, args, 6));
}

// --- free primitives ---

QV_BUILTIN(F_DrawPrimitiveBegin) { GR_Draw_PrimitiveBegin(SingleRound(argc, args, 0), -1); }
// Rendering checks the texture against the table and the entry handles.
QV_BUILTIN(F_DrawPrimitiveBeginTexture) {
    // When the script leaves the texture out, TextureOrPointer gives -1 and this behaves like the
    // untextured form.
    GR_Draw_PrimitiveBegin(ArgRound(argc, args, 0), TextureOrPointer(argc, args, 1));
}
// Takes nothing from the script: the kind and texture were given at the begin call, and the
// vertices by the calls in between.
QV_BUILTIN(F_DrawPrimitiveEnd) { GR_Draw_PrimitiveEnd(); }
QV_BUILTIN(F_DrawVertex) { GR_Draw_Vertex(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1)); }
// The coloured forms carry alpha as a separate last argument, since the colour value alone does
// not set it.
QV_BUILTIN(F_DrawVertexColour) {
    GR_Draw_VertexColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Colour(argc, args, 2),
                         ArgSingle(argc, args, 3));
}
QV_BUILTIN(F_DrawVertexTexture) {
    GR_Draw_VertexTexture(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                          ArgSingle(argc, args, 3));
}
// Position in 0 and 1, texture coordinates in 2 and 3, then colour and alpha.
QV_BUILTIN(F_DrawVertexTextureColour) {
    GR_Draw_VertexTextureColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                                ArgSingle(argc, args, 3), Colour(argc, args, 4), ArgSingle(argc, args, 5));
}

// --- textures ---

QV_BUILTIN(F_SpriteGetTexture) {
    CSprite* s = QuerySprite(argc, args);
    if (!s) return;
    // Only bitmap sprites have frames stored as textures that can be handed out.
    if (s->type != kSpriteBitmap) {
        // Unlike a missing sprite, which leaves the result alone, an unsuitable type answers -1,
        // so a script that carries on holds the value for no texture.
        ReturnReal(result, -1);
        // Any type that is neither bitmap nor vector falls to the skeleton message.
        ReportRuntimeError(s->type == kSpriteVector
                               ? "sprite_get_texture: not supported for vector sprites"
                               : "sprite_get_texture: not supported for skeleton based sprites",
                           false);
        return;
    }
    ReturnTextureValue(result, s->GetTexture(QueryFrame(self, argc, args)));
}

// A missing background has been reported by QueryBackground, and the result is then left as it
// was.
QV_BUILTIN(F_BackgroundGetTexture) {
    if (CBackground* b = QueryBackground(argc, args)) ReturnTextureValue(result, b->GetTexture());
}

QV_BUILTIN(F_SpriteGetUVs) {
    CSprite* s = QuerySprite(argc, args);
    if (!s) return;
    // No coordinates are made up for other sprite types: the error is reported and no array is
    // returned.
    if (s->type != kSpriteBitmap) {
        ReportRuntimeError("sprite_get_uvs: not supported for vector sprites", false);
        return;
    }
    // The same frame choice as sprite_get_texture, so both functions describe the same image when
    // called with the same arguments.
    ReturnTextureUVs(result, s->GetTexture(QueryFrame(self, argc, args)));
}

QV_BUILTIN(F_BackgroundGetUVs) {
    if (CBackground* b = QueryBackground(argc, args)) ReturnTextureUVs(result, b->GetTexture());
}

// True only for a texture index in use. A value naming an entry on a page answers 0, because
// TextureIndexArg turns entries into -1.
QV_BUILTIN(F_TextureExists) { ReturnReal(result, TextureIndexArg(argc, args, 0) >= 0 ? 1 : 0); }
// Anything that is not a texture index in use reaches the lookup as -1, so the answer for it is
// decided there.
QV_BUILTIN(F_TextureGetWidth) { ReturnReal(result, GR_Texture_GetWidth(TextureIndexArg(argc, args, 0))); }
QV_BUILTIN(F_TextureGetHeight) { ReturnReal(result, GR_Texture_GetHeight(TextureIndexArg(argc, args, 0))); }
QV_BUILTIN(F_TexturePreload) {
    int index = TextureIndexArg(argc, args, 0);
    // Entries and unknown values are skipped without a report.
    if (index >= 0) GR_Texture_Preload(index);
}
QV_BUILTIN(F_TextureSetPriority) {
    int index = TextureIndexArg(argc, args, 0);
    // Same guard as for preloading: a value that is no texture index changes nothing.
    if (index >= 0) GR_Texture_SetPriority(index, SingleRound(argc, args, 1));
}
QV_BUILTIN(F_TextureSetInterpolation) { GR_Texture_SetInterpolation(Flag(argc, args, 0)); }
// The extended form takes a number first and the switch second; the plain form above has only the
// switch.
QV_BUILTIN(F_TextureSetInterpolationExt) {
    GR_Texture_SetInterpolationExt(SingleRound(argc, args, 0), Flag(argc, args, 1));
}
QV_BUILTIN(F_TextureSetBlending) { GR_Texture_SetBlending(Flag(argc, args, 0)); }
// Read through Flag, so exactly 0.5 turns repeating on, unlike the render-state switches that use
// Above.
QV_BUILTIN(F_TextureSetRepeat) { GR_Texture_SetRepeat(Flag(argc, args, 0)); }
QV_BUILTIN(F_TextureSetRepeatExt) {
    GR_Texture_SetRepeatExt(SingleRound(argc, args, 0), Flag(argc, args, 1));
}
