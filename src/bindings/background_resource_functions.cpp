// The background and font groups of the resource family.
#include "bindings/resource_routines.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "graphics/background.h"
#include "graphics/font.h"
#include "graphics/sprite.h"
#include "render/bitmap.h"
#include "render/bitmap32.h"
#include "render/d3d_device.h"
#include "render/png_write.h"
#include "render/readback.h"
#include "render/texture_table.h"
#include "script/error.h"

namespace {

// May give null, so callers test the pointer before using it. The same holds for FontArg.
CBackground* BackgroundArg(int argc, const VMValue* args, int i) { return Background_Get(ArgRound(argc, args, i)); }
CFontQV* FontArg(int argc, const VMValue* args, int i) { return Font_Get(ArgRound(argc, args, i)); }

// Common body of the property getters: get reads one field, which is returned as a real. A missing
// background answers -1, which keeps it apart from a flag that is off (0).
template <typename Get> void BackgroundField(VMValue& result, int argc, const VMValue* args, Get get) {
    CBackground* b = BackgroundArg(argc, args, 0);
    ReturnReal(result, b ? static_cast<double>(get(*b)) : -1.0);
}
// The same scheme for fonts, with -1 for a font that is not there.
template <typename Get> void FontField(VMValue& result, int argc, const VMValue* args, Get get) {
    CFontQV* f = FontArg(argc, args, 0);
    ReturnReal(result, f ? static_cast<double>(get(*f)) : -1.0);
}

// Script sizes are read in 64 bits so that a huge one reaches the clamp rather than wrapping.
int Side(int argc, const VMValue* args, int i) {
    double d = ArgReal(argc, args, i);
    // Written as a negated test so that NaN, which fails every comparison, also gives 0. Thus -5
    // and NaN become 0 and 3e9 becomes 1000000000; the upper limit keeps the value within an int
    // before it is rounded.
    if (!(d > 0)) return 0;
    return d > 1e9 ? 1000000000 : RoundToInt(d);
}

// The new empty background stays, and is the answer, when the rectangle gives no pixels.
void CreateFromPicture(VMValue& result, TBitmap* picture, bool removeBack, bool smooth, bool preload, bool keepAlpha) {
    int index = Background_AddEmpty();
    ReturnReal(result, index);
    if (!picture) return;
    Background_Get(index)->CreateFromBitmap(picture, removeBack, smooth, preload, keepAlpha);
    // The picture belongs to this function once passed in, so callers must not use or delete it
    // afterwards, and the background must not hold on to the pointer.
    delete picture;
}

} // namespace

QV_BUILTIN(F_BackgroundName) { ReturnText(result, Background_GetName(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_BackgroundExists) { ReturnReal(result, Background_Exists(ArgRound(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_BackgroundGetWidth) { BackgroundField(result, argc, args, [](const CBackground& b) { return b.width; }); }
QV_BUILTIN(F_BackgroundGetHeight) {
    BackgroundField(result, argc, args, [](const CBackground& b) { return b.height; });
}
QV_BUILTIN(F_BackgroundGetTransparent) {
    BackgroundField(result, argc, args, [](const CBackground& b) { return b.transparent ? 1 : 0; });
}
QV_BUILTIN(F_BackgroundGetSmooth) {
    BackgroundField(result, argc, args, [](const CBackground& b) { return b.smooth ? 1 : 0; });
}
QV_BUILTIN(F_BackgroundGetPreload) {
    BackgroundField(result, argc, args, [](const CBackground& b) { return b.preload ? 1 : 0; });
}
QV_BUILTIN(F_BackgroundSetAlphaFromBackground) {
    CBackground* to = BackgroundArg(argc, args, 0);
    CBackground* from = BackgroundArg(argc, args, 1);
    // If either background is missing nothing happens and nothing is reported.
    if (to && from) to->SetAlphaFromBackground(*from);
}

// A new background painted by paint; -1, with a console line, when its pixels cannot be had.
template <typename Paint> void CreatePainted(VMValue& result, const char* name, Paint paint) {
    // The slot is taken before painting because paint needs a background to work on; a failure
    // therefore has to give it back below.
    int index = Background_AddEmpty();
    CBackground* background = Background_Get(index);
    paint(background);
    // Without a device there can be no texture to ask for, so the texture test counts as passed
    // and the bitmap alone decides.
    bool textured = !GR_D3D_Device() || GR_Texture_Get(background->texture);
    if (!background->bitmap || background->bitmap->kind != 1 || !textured) {
        // The message reads the size from the background, so it has to come before the delete.
        g_MainConsole->Output("%s: out of memory for %dx%d\n", name, background->width, background->height);
        Background_Delete(index);
        index = -1;
    }
    ReturnReal(result, index);
}

QV_BUILTIN(F_BackgroundCreateColour) {
    // Preload is read only when exactly four arguments are given; otherwise it is on.
    bool preload = argc == 4 ? ArgOverHalf(argc, args, 3) : true;
    CreatePainted(result, "background_create_colour", [&](CBackground* b) {
        // paint runs inside CreatePainted before that returns, so capturing the arguments by
        // reference is sound. Side turns a negative width or height into 0.
        b->CreateColour(Side(argc, args, 0), Side(argc, args, 1), ArgColour(argc, args, 2), preload);
    });
}
QV_BUILTIN(F_BackgroundCreateGradient) {
    CreatePainted(result, "background_create_gradient", [&](CBackground* b) {
        b->CreateGradient(Side(argc, args, 0), Side(argc, args, 1), ArgColour(argc, args, 2),
                          ArgColour(argc, args, 3), ArgRound(argc, args, 4), true);
    });
}

QV_BUILTIN(F_BackgroundReplace) {
    int index = ArgRound(argc, args, 0);
    // The error call returns nothing, so it can be returned directly to report and leave in one
    // statement. No result is written on this path.
    if (!Background_Exists(index)) return ReportRuntimeError("Trying to replace non-existing background.", false);
    // As in background_create_colour, the optional preload counts only at its exact argument
    // count, here five.
    bool preload = argc == 5 ? ArgOverHalf(argc, args, 4) : true;
    bool ok = Background_Replace(index, ResourceText(argc, args, 1), ArgHalfOrMore(argc, args, 2),
                                 ArgHalfOrMore(argc, args, 3), preload);
    ReturnReal(result, ok ? 1 : 0);
}

QV_BUILTIN(F_BackgroundCreateFromScreen) {
    // Any other argument count still adds an empty background and answers its index, without
    // grabbing the screen.
    if (argc != 6 && argc != 7) {
        ReturnReal(result, Background_AddEmpty());
        return;
    }
    TBitmap* picture = GR_Screen_GrabBitmap(ArgRound(argc, args, 0), ArgRound(argc, args, 1),
                                            ArgRound(argc, args, 2), ArgRound(argc, args, 3));
    bool removeBack = ArgOverHalf(argc, args, 4);
    // With seven arguments the last one is preload and alpha is not kept. With six, preload is off
    // and alpha is kept exactly when the back is not removed.
    if (argc == 7)
        CreateFromPicture(result, picture, removeBack, ArgOverHalf(argc, args, 5), ArgOverHalf(argc, args, 6),
                          false);
    else
        CreateFromPicture(result, picture, removeBack, ArgOverHalf(argc, args, 5), false, !removeBack);
}
QV_BUILTIN(F_BackgroundCreateFromSurface) {
    // Argument 0 is the surface and 1 to 4 the rectangle, so the flags start at 5, one place later
    // than in the screen version. Alpha follows the six-argument rule there.
    TBitmap* picture = GR_Surface_ToBitmap(ArgRound(argc, args, 0), ArgRound(argc, args, 1), ArgRound(argc, args, 2),
                                           ArgRound(argc, args, 3), ArgRound(argc, args, 4));
    bool removeBack = ArgOverHalf(argc, args, 5);
    CreateFromPicture(result, picture, removeBack, ArgOverHalf(argc, args, 6), false, !removeBack);
}

QV_BUILTIN(F_BackgroundAdd) {
    ReturnReal(result, Background_Add(ResourceText(argc, args, 0), ArgHalfOrMore(argc, args, 1),
                                      ArgHalfOrMore(argc, args, 2), true));
}
QV_BUILTIN(F_BackgroundDelete) {
    // The delete itself tells whether the index existed, so no separate check is needed; 1 is
    // answered only on success.
    if (!Background_Delete(ArgRound(argc, args, 0)))
        return ReportRuntimeError("Trying to delete non-existing background.", false);
    ReturnReal(result, 1);
}
QV_BUILTIN(F_BackgroundDuplicate) {
    int index = ArgRound(argc, args, 0);
    if (!Background_Exists(index)) return ReportRuntimeError("Trying to duplicate non-existing background.", false);
    ReturnReal(result, Background_Duplicate(index));
}
QV_BUILTIN(F_BackgroundAssign) {
    if (!Background_Assign(ArgRound(argc, args, 0), ArgRound(argc, args, 1)))
        ReportRuntimeError("Error assigning a background.", false);
}
QV_BUILTIN(F_BackgroundSave) {
    CBackground* b = BackgroundArg(argc, args, 0);
    const char* name = ResourceText(argc, args, 1);
    // A missing background is reported before an empty name, so when both are wrong only the first
    // message appears.
    if (!b) return ReportRuntimeError("Trying to save non-existing background bitmap.", false);
    if (!*name) return ReportRuntimeError("Trying to save background bitmap to empty image file name.", false);
    // ToBitmap32 hands over a buffer that must be freed here. No bitmap and no buffer end the same
    // way, with a console line instead of a runtime error.
    uint8_t* rgba = b->bitmap ? b->bitmap->ToBitmap32() : nullptr;
    if (!rgba) {
        g_MainConsole->Output("background_save() failed - no bitmap data available\n");
        return;
    }
    // The size comes from the bitmap, which the pixels were made from. It cannot be null here,
    // because rgba is only set when there is a bitmap.
    write_png_file(name, rgba, b->bitmap->width, b->bitmap->height);
    MemoryManager::Free(rgba);
}

// --- fonts -----------------------------------------------------------------------------------------

QV_BUILTIN(F_FontName) { ReturnText(result, Font_GetName(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_FontExists) { ReturnReal(result, Font_Exists(ArgRound(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_FontGetFontname) {
    CFontQV* f = FontArg(argc, args, 0);
    // A text getter has no -1 to give, so a missing font answers an empty string.
    ReturnText(result, f ? f->GetFontName() : "");
}
QV_BUILTIN(F_FontGetSize) { FontField(result, argc, args, [](const CFontQV& f) { return f.GetSize(); }); }
QV_BUILTIN(F_FontGetBold) { FontField(result, argc, args, [](const CFontQV& f) { return f.GetBold() ? 1 : 0; }); }
QV_BUILTIN(F_FontGetItalic) { FontField(result, argc, args, [](const CFontQV& f) { return f.GetItalic() ? 1 : 0; }); }
QV_BUILTIN(F_FontGetFirst) { FontField(result, argc, args, [](const CFontQV& f) { return f.GetFirst(); }); }
QV_BUILTIN(F_FontGetLast) { FontField(result, argc, args, [](const CFontQV& f) { return f.GetLast(); }); }

QV_BUILTIN(F_FontAdd) {
    ReturnReal(result,
               Font_Add(ResourceText(argc, args, 0), ArgRound(argc, args, 1), ArgHalfOrMore(argc, args, 2),
                        ArgHalfOrMore(argc, args, 3), ArgRound(argc, args, 4), ArgRound(argc, args, 5)));
}
QV_BUILTIN(F_FontAddSprite) {
    int sprite = ArgRound(argc, args, 0);
    if (!Sprite_Exists(sprite)) return ReportRuntimeError("Trying to create font from non-existing sprite.", false);
    // Argument 1 is a number here, while F_FontAddSpriteExt takes a text in the same place; the
    // remaining arguments match.
    ReturnReal(result, Font_AddSprite(sprite, ArgRound(argc, args, 1), ArgHalfOrMore(argc, args, 2),
                                      ArgRound(argc, args, 3)));
}
QV_BUILTIN(F_FontAddSpriteExt) {
    int sprite = ArgRound(argc, args, 0);
    if (!Sprite_Exists(sprite)) return ReportRuntimeError("Trying to create font from non-existing sprite.", false);
    ReturnReal(result, Font_AddSpriteExt(sprite, ResourceText(argc, args, 1), ArgHalfOrMore(argc, args, 2),
                                         ArgRound(argc, args, 3)));
}
QV_BUILTIN(F_FontReplace) {
    int index = ArgRound(argc, args, 0);
    if (!Font_Exists(index)) return ReportRuntimeError("Trying to replace non-existing font.", false);
    Font_Replace(index, ResourceText(argc, args, 1), ArgRound(argc, args, 2), ArgHalfOrMore(argc, args, 3),
                 ArgHalfOrMore(argc, args, 4), ArgRound(argc, args, 5), ArgRound(argc, args, 6));
    // The answer is 1 once the font index has passed the check; it does not tell how the
    // replacement went.
    ReturnReal(result, 1);
}

namespace {

// The checks of both sprite-font replacements; the font index when they pass, else -1.
int SpriteFontTarget(int argc, const VMValue* args) {
    int index = ArgRound(argc, args, 0);
    // The comma operator runs the report, which has no value, and then yields -1 for the return.
    // The font is checked before the sprite, so only one error is reported even when both are
    // missing.
    if (!Font_Exists(index)) return ReportRuntimeError("Trying to replace non-existing font.", false), -1;
    if (!Sprite_Exists(ArgRound(argc, args, 1)))
        return ReportRuntimeError("Trying to replace font from non-existing sprite.", false), -1;
    return index;
}

} // namespace

QV_BUILTIN(F_FontReplaceSprite) {
    int index = SpriteFontTarget(argc, args);
    // The error has already been reported by SpriteFontTarget, so this only leaves, with no result
    // written.
    if (index < 0) return;
    bool ok = Font_ReplaceSprite(index, ArgRound(argc, args, 1), ArgRound(argc, args, 2),
                                 ArgHalfOrMore(argc, args, 3), ArgRound(argc, args, 4));
    ReturnReal(result, ok ? 1 : 0);
}
QV_BUILTIN(F_FontReplaceSpriteExt) {
    int index = SpriteFontTarget(argc, args);
    if (index < 0) return;
    // Argument 1 is read again because SpriteFontTarget hands back only the font index; the sprite
    // it names has been checked there.
    bool ok = Font_ReplaceSpriteExt(index, ArgRound(argc, args, 1), ResourceText(argc, args, 2),
                                    ArgHalfOrMore(argc, args, 3), ArgRound(argc, args, 4));
    ReturnReal(result, ok ? 1 : 0);
}
QV_BUILTIN(F_FontDelete) {
    if (!Font_Delete(ArgRound(argc, args, 0))) return ReportRuntimeError("Trying to delete non-existing font.", false);
    ReturnReal(result, 1);
}
