// Fonts, alignment, text measures and the draw_text forms.
#include <string>

#include "bindings/graphics_routines.h"
#include "graphics/font.h"
#include "graphics/text_layout.h"
#include "script/error.h"

namespace {

// Connects the script's text and font members to GR_Text_ calls, holding no state of its own. Each
// measuring or drawing member turns its text argument into a temporary Text, rounds or narrows the
// numbers, and makes a single call. Forms without the two layout numbers pass -1 for both, while
// the Ext forms take them from the script, which moves the later arguments along by two. Font
// queries go through QueryFont, which reports an unknown font and leaves the result unwritten.
int32_t RoundedArg(int argc, const VMValue* args, int i) { return NarrowRound(ArgReal(argc, args, i)); }
// Only 0, 1 and 2 reach the layout code: 2 stays 2, while 3 and -1 both become 0.
int Align(int value) { return value == 1 || value == 2 ? value : 0; }

// A string's own text; any other value drawn or measured as the text of its value.
struct Text {
    Text(int argc, const VMValue* args, int i) {
        const char* t = ArgText(argc, args, i, &holder);
        // A null answer becomes an empty string, so text can be passed on without a check.
        text = t ? t : "";
    }
    // Must live as long as text is used, because text may point into it. For the same reason a
    // copied Text could be left pointing at the characters of the one it was copied from.
    std::string holder;
    const char* text;
};

// Gives null after the report, so callers only have to skip their work. Both font queries share
// it, and with it the wording of the message.
CFontQV* QueryFont(int argc, const VMValue* args) {
    int index = ArgRound(argc, args, 0);
    if (!Font_Exists(index)) {
        ReportRuntimeError("trying to get texture from non-existing font", false);
        return nullptr;
    }
    return Font_Get(index);
}

} // namespace

QV_BUILTIN(F_DrawSetFont) { GR_Text_SetFont(RoundedArg(argc, args, 0)); }
// The value is rounded before Align sees it, so 1.2 counts as 1.
QV_BUILTIN(F_DrawSetHAlign) { GR_Text_SetHAlign(Align(RoundedArg(argc, args, 0))); }
QV_BUILTIN(F_DrawSetVAlign) { GR_Text_SetVAlign(Align(RoundedArg(argc, args, 0))); }

// The temporary Text lasts until the end of the full expression, so its pointer is good for the
// whole call. Storing that pointer in a variable first would leave it dangling.
QV_BUILTIN(F_StringWidth) { ReturnReal(result, GR_Text_Width(Text(argc, args, 0).text, -1, -1)); }
QV_BUILTIN(F_StringHeight) { ReturnReal(result, GR_Text_Height(Text(argc, args, 0).text, -1, -1)); }
QV_BUILTIN(F_StringWidthExt) {
    ReturnReal(result,
               GR_Text_Width(Text(argc, args, 0).text, RoundedArg(argc, args, 1), RoundedArg(argc, args, 2)));
}
QV_BUILTIN(F_StringHeightExt) {
    ReturnReal(result, GR_Text_Height(Text(argc, args, 0).text, RoundedArg(argc, args, 1),
                                      RoundedArg(argc, args, 2)));
}

QV_BUILTIN(F_DrawText) {
    GR_Text_Draw(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Text(argc, args, 2).text, -1, -1);
}
// Arguments 3 and 4 take the place of the two -1 values in F_DrawText; everything before them is
// the same.
QV_BUILTIN(F_DrawTextExt) {
    GR_Text_Draw(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Text(argc, args, 2).text,
                 RoundedArg(argc, args, 3), RoundedArg(argc, args, 4));
}
// Arguments 3 to 5 follow the text directly here. In the Ext form the same three are arguments 5
// to 7.
QV_BUILTIN(F_DrawTextTransformed) {
    GR_Text_DrawTransformed(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Text(argc, args, 2).text, -1,
                            -1, ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5));
}
QV_BUILTIN(F_DrawTextExtTransformed) {
    GR_Text_DrawTransformed(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Text(argc, args, 2).text,
                            RoundedArg(argc, args, 3), RoundedArg(argc, args, 4), ArgSingle(argc, args, 5),
                            ArgSingle(argc, args, 6), ArgSingle(argc, args, 7));
}
// The alpha is an argument of its own after the four colours, not the current draw alpha.
QV_BUILTIN(F_DrawTextColour) {
    GR_Text_DrawColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Text(argc, args, 2).text, -1, -1,
                       ArgColour(argc, args, 3), ArgColour(argc, args, 4), ArgColour(argc, args, 5),
                       ArgColour(argc, args, 6), ArgSingle(argc, args, 7));
}
QV_BUILTIN(F_DrawTextExtColour) {
    GR_Text_DrawColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Text(argc, args, 2).text,
                       RoundedArg(argc, args, 3), RoundedArg(argc, args, 4), ArgColour(argc, args, 5),
                       ArgColour(argc, args, 6), ArgColour(argc, args, 7), ArgColour(argc, args, 8),
                       ArgSingle(argc, args, 9));
}
QV_BUILTIN(F_DrawTextTransformedColour) {
    GR_Text_DrawTransformedColour(
        ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Text(argc, args, 2).text, -1, -1,
        ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
        ArgColour(argc, args, 6), ArgColour(argc, args, 7), ArgColour(argc, args, 8),
        ArgColour(argc, args, 9), ArgSingle(argc, args, 10));
}
// The longest form, with 13 arguments: the two layout numbers at 3 and 4 push the alpha from 10 in
// the form above to 12.
QV_BUILTIN(F_DrawTextExtTransformedColour) {
    GR_Text_DrawTransformedColour(
        ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), Text(argc, args, 2).text,
        RoundedArg(argc, args, 3), RoundedArg(argc, args, 4), ArgSingle(argc, args, 5),
        ArgSingle(argc, args, 6), ArgSingle(argc, args, 7), ArgColour(argc, args, 8),
        ArgColour(argc, args, 9), ArgColour(argc, args, 10), ArgColour(argc, args, 11),
        ArgSingle(argc, args, 12));
}

QV_BUILTIN(F_FontGetTexture) {
    if (CFontQV* f = QueryFont(argc, args)) ReturnTextureValue(result, f->GetTexture());
}
QV_BUILTIN(F_FontGetUVs) {
    if (CFontQV* f = QueryFont(argc, args)) ReturnTextureUVs(result, f->GetTexture());
}
