// Fonts, alignment, text measures and the draw_text forms.
#include <string>

#include "bindings/graphics_routines.h"
#include "graphics/font.h"
#include "graphics/text_layout.h"
#include "script/error.h"

namespace {

float Single(int argc, const VMValue* args, int i) { return static_cast<float>(ArgReal(argc, args, i)); }
int32_t SingleRound(int argc, const VMValue* args, int i) { return NarrowRound(ArgReal(argc, args, i)); }
uint32_t Colour(int argc, const VMValue* args, int i) {
    return static_cast<uint32_t>(ArgRound(argc, args, i));
}
int Align(int value) { return value == 1 || value == 2 ? value : 0; }

// A string's own text; any other value drawn or measured as the text of its value.
struct Text {
    Text(int argc, const VMValue* args, int i) {
        const char* t = ArgText(argc, args, i, &holder);
        text = t ? t : "";
    }
    std::string holder;
    const char* text;
};

CFontQV* QueryFont(int argc, const VMValue* args) {
    int index = ArgRound(argc, args, 0);
    if (!Font_Exists(index)) {
        ReportRuntimeError("trying to get texture from non-existing font", false);
        return nullptr;
    }
    return Font_Get(index);
}

} // namespace

QV_BUILTIN(F_DrawSetFont) { GR_Text_SetFont(SingleRound(argc, args, 0)); }
QV_BUILTIN(F_DrawSetHAlign) { GR_Text_SetHAlign(Align(SingleRound(argc, args, 0))); }
QV_BUILTIN(F_DrawSetVAlign) { GR_Text_SetVAlign(Align(SingleRound(argc, args, 0))); }

QV_BUILTIN(F_StringWidth) { ReturnReal(result, GR_Text_Width(Text(argc, args, 0).text, -1, -1)); }
QV_BUILTIN(F_StringHeight) { ReturnReal(result, GR_Text_Height(Text(argc, args, 0).text, -1, -1)); }
QV_BUILTIN(F_StringWidthExt) {
    ReturnReal(result, GR_Text_Width(Text(argc, args, 0).text, SingleRound(argc, args, 1),
                                     SingleRound(argc, args, 2)));
}
QV_BUILTIN(F_StringHeightExt) {
    ReturnReal(result, GR_Text_Height(Text(argc, args, 0).text, SingleRound(argc, args, 1),
                                      SingleRound(argc, args, 2)));
}

QV_BUILTIN(F_DrawText) {
    GR_Text_Draw(Single(argc, args, 0), Single(argc, args, 1), Text(argc, args, 2).text, -1, -1);
}
QV_BUILTIN(F_DrawTextExt) {
    GR_Text_Draw(Single(argc, args, 0), Single(argc, args, 1), Text(argc, args, 2).text,
                 SingleRound(argc, args, 3), SingleRound(argc, args, 4));
}
QV_BUILTIN(F_DrawTextTransformed) {
    GR_Text_DrawTransformed(Single(argc, args, 0), Single(argc, args, 1), Text(argc, args, 2).text, -1, -1,
                            Single(argc, args, 3), Single(argc, args, 4), Single(argc, args, 5));
}
QV_BUILTIN(F_DrawTextExtTransformed) {
    GR_Text_DrawTransformed(Single(argc, args, 0), Single(argc, args, 1), Text(argc, args, 2).text,
                            SingleRound(argc, args, 3), SingleRound(argc, args, 4), Single(argc, args, 5),
                            Single(argc, args, 6), Single(argc, args, 7));
}
QV_BUILTIN(F_DrawTextColour) {
    GR_Text_DrawColour(Single(argc, args, 0), Single(argc, args, 1), Text(argc, args, 2).text, -1, -1,
                       Colour(argc, args, 3), Colour(argc, args, 4), Colour(argc, args, 5),
                       Colour(argc, args, 6), Single(argc, args, 7));
}
QV_BUILTIN(F_DrawTextExtColour) {
    GR_Text_DrawColour(Single(argc, args, 0), Single(argc, args, 1), Text(argc, args, 2).text,
                       SingleRound(argc, args, 3), SingleRound(argc, args, 4), Colour(argc, args, 5),
                       Colour(argc, args, 6), Colour(argc, args, 7), Colour(argc, args, 8),
                       Single(argc, args, 9));
}
QV_BUILTIN(F_DrawTextTransformedColour) {
    GR_Text_DrawTransformedColour(Single(argc, args, 0), Single(argc, args, 1), Text(argc, args, 2).text, -1,
                                  -1, Single(argc, args, 3), Single(argc, args, 4), Single(argc, args, 5),
                                  Colour(argc, args, 6), Colour(argc, args, 7), Colour(argc, args, 8),
                                  Colour(argc, args, 9), Single(argc, args, 10));
}
QV_BUILTIN(F_DrawTextExtTransformedColour) {
    GR_Text_DrawTransformedColour(Single(argc, args, 0), Single(argc, args, 1), Text(argc, args, 2).text,
                                  SingleRound(argc, args, 3), SingleRound(argc, args, 4),
                                  Single(argc, args, 5), Single(argc, args, 6), Single(argc, args, 7),
                                  Colour(argc, args, 8), Colour(argc, args, 9), Colour(argc, args, 10),
                                  Colour(argc, args, 11), Single(argc, args, 12));
}

QV_BUILTIN(F_FontGetTexture) {
    if (CFontQV* f = QueryFont(argc, args)) ReturnTextureValue(result, f->GetTexture());
}
QV_BUILTIN(F_FontGetUVs) {
    if (CFontQV* f = QueryFont(argc, args)) ReturnTextureUVs(result, f->GetTexture());
}
