// The sprite group of the resource family: questions about sprites and the sprite table changed at
// run time.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "bindings/resource_routines.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "graphics/sprite.h"
#include "render/bitmap.h"
#include "render/bitmap32.h"
#include "render/png_write.h"
#include "render/readback.h"
#include "runtime/instance.h"
#include "script/error.h"

// Serves script calls that query sprites, change them, build them from files or captured pixels,
// and save them as PNG. Sprite arguments are rounded to table indices, and a missing sprite ends
// in -1, a silent return or a reported error, depending on the routine. Setters that move the
// origin or change the box or precision finish by marking the boxes of instances showing that
// sprite dirty. Pixel routines grab a temporary bitmap, hand it to the sprite and delete it
// themselves. Absent, non-string or null text arguments are read as an empty string, so callers
// can test the first character directly.
const char* ResourceText(int argc, const VMValue* args, int i) {
    if (i >= argc || VMValue_Kind(args[i]) != VALUE_STRING || !args[i].str) return "";
    return args[i].str;
}

namespace {

// Null when the rounded index names no sprite, so each caller tests the pointer before using it.
CSprite* SpriteArg(int argc, const VMValue* args, int i) { return Sprite_Get(ArgRound(argc, args, i)); }

// The next collision query of every instance showing the sprite recomputes its box.
void Sprite_InvalidateInstanceBoxes(int sprite) {
    // Without a current room there are no instance lists to walk, and the sprite change alone is
    // enough.
    InstanceRoom* room = InstanceRoom_Current();
    if (!room) return;
    // Deactivated instances are marked too, since one that is activated again would otherwise keep
    // a box from before the change.
    for (InstanceList* list : {room->Active(), room->Deactivated()})
        for (CInstance* inst = list->first; inst; inst = inst->next)
            if (inst->i_spriteindex == sprite) inst->bbox_dirty = true;
}

// Shared body of the numeric getters: get picks one member from a sprite known to exist, and the
// value is widened to double. A missing sprite answers -1 without a message.
template <typename Get> void SpriteField(VMValue& result, int argc, const VMValue* args, Get get) {
    CSprite* s = SpriteArg(argc, args, 0);
    ReturnReal(result, s ? static_cast<double>(get(*s)) : -1.0);
}

// The rectangle of a screen or surface read; null when nothing of it is left.
TBitmap* GrabScreen(int argc, const VMValue* args, int first) {
    // Reads four consecutive arguments from first on. The bitmap belongs to the caller, who
    // deletes it.
    return GR_Screen_GrabBitmap(ArgRound(argc, args, first), ArgRound(argc, args, first + 1),
                                ArgRound(argc, args, first + 2), ArgRound(argc, args, first + 3));
}
TBitmap* GrabSurface(int argc, const VMValue* args, int first) {
    // Reads five consecutive arguments, one more than GrabScreen, so whatever follows them sits
    // one position later in the surface built-ins.
    return GR_Surface_ToBitmap(ArgRound(argc, args, first), ArgRound(argc, args, first + 1),
                               ArgRound(argc, args, first + 2), ArgRound(argc, args, first + 3),
                               ArgRound(argc, args, first + 4));
}

// The frame pixels of a bitmap in the PNG writer's byte order.
void SavePicture(const char* name, const CBitmap32& picture) {
    // ToBitmap32 hands over a separate block that must go back through MemoryManager::Free. When
    // it gives null, no file is written and no message appears.
    uint8_t* rgba = picture.ToBitmap32();
    if (!rgba) return;
    write_png_file(name, rgba, picture.width, picture.height);
    MemoryManager::Free(rgba);
}

// The checks every save runs first; the sprite when they pass.
CSprite* SaveTarget(int argc, const VMValue* args, int nameArg, const char** name) {
    // The name is filled in before any check, but it is meant for use only when a sprite comes
    // back. A call with both a missing sprite and an empty name reports the sprite.
    CSprite* s = SpriteArg(argc, args, 0);
    *name = ResourceText(argc, args, nameArg);
    if (!s) {
        ReportRuntimeError("Trying to save non-existing sprite bitmap.", false);
        return nullptr;
    }
    // The dereference relies on ResourceText answering an empty string and not null. A number
    // passed as the name therefore ends up here as well.
    if (!**name) {
        ReportRuntimeError("Trying to save sprite bitmap to empty image file name.", false);
        return nullptr;
    }
    return s;
}

// The checks of assign and merge, in their order; false after a report.
bool CopyChecks(const char* what, const char* missingTo, const char* missingFrom, CSprite* to, CSprite* from) {
    // The comma expression reports first and then yields false. The destination is tested before
    // the source, so two missing sprites give only the destination's message.
    if (!to) return ReportRuntimeError(missingTo, false), false;
    if (!from) return ReportRuntimeError(missingFrom, false), false;
    const std::string w(what);
    const std::pair<const CSprite*, const char*> sides[] = {{to, "destination"}, {from, "source"}};
    // Both sides are tested for vector before either is tested for skeleton. With a skeleton
    // destination and a vector source, the report names the source as a vector sprite.
    for (auto [s, side] : sides)
        if (s->type == kSpriteVector) {
            std::string text = w + ": not supported for vector sprites - " + side + " sprite is a vector sprite";
            ReportRuntimeError(text.c_str(), false);
            return false;
        }
    for (auto [s, side] : sides)
        if (s->type == kSpriteSkeleton) {
            std::string text = w + ": not supported for skeleton based sprites - " + side +
                               " sprite is a skeleton sprite";
            ReportRuntimeError(text.c_str(), false);
            return false;
        }
    return true;
}

} // namespace

QV_BUILTIN(F_SpriteName) { ReturnText(result, Sprite_GetName(ArgRound(argc, args, 0))); }
// Answers 0 for a missing sprite, unlike the field getters below, which answer -1.
QV_BUILTIN(F_SpriteExists) { ReturnReal(result, Sprite_Exists(ArgRound(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_SpriteGetNumber) { SpriteField(result, argc, args, [](const CSprite& s) { return s.frameCount; }); }
QV_BUILTIN(F_SpriteGetWidth) { SpriteField(result, argc, args, [](const CSprite& s) { return s.width; }); }
QV_BUILTIN(F_SpriteGetHeight) { SpriteField(result, argc, args, [](const CSprite& s) { return s.height; }); }
// Flags come out as numbers, so a script can see three answers: 1 for set, 0 for clear and -1 for
// no such sprite.
QV_BUILTIN(F_SpriteGetTransparent) {
    SpriteField(result, argc, args, [](const CSprite& s) { return s.transparent ? 1 : 0; });
}
QV_BUILTIN(F_SpriteGetSmooth) { SpriteField(result, argc, args, [](const CSprite& s) { return s.smooth ? 1 : 0; }); }
QV_BUILTIN(F_SpriteGetPreload) {
    SpriteField(result, argc, args, [](const CSprite& s) { return s.preload ? 1 : 0; });
}
QV_BUILTIN(F_SpriteGetXOffset) { SpriteField(result, argc, args, [](const CSprite& s) { return s.xOrigin; }); }
QV_BUILTIN(F_SpriteGetYOffset) { SpriteField(result, argc, args, [](const CSprite& s) { return s.yOrigin; }); }
QV_BUILTIN(F_SpriteGetBboxMode) { SpriteField(result, argc, args, [](const CSprite& s) { return s.bboxMode; }); }
QV_BUILTIN(F_SpriteGetBboxLeft) { SpriteField(result, argc, args, [](const CSprite& s) { return s.bboxLeft; }); }
QV_BUILTIN(F_SpriteGetBboxRight) { SpriteField(result, argc, args, [](const CSprite& s) { return s.bboxRight; }); }
QV_BUILTIN(F_SpriteGetBboxTop) { SpriteField(result, argc, args, [](const CSprite& s) { return s.bboxTop; }); }
QV_BUILTIN(F_SpriteGetBboxBottom) {
    SpriteField(result, argc, args, [](const CSprite& s) { return s.bboxBottom; });
}
QV_BUILTIN(F_SpriteGetPrecise) { SpriteField(result, argc, args, [](const CSprite& s) { return s.precise ? 1 : 0; }); }

QV_BUILTIN(F_SpriteCollisionMask) {
    CSprite* s = SpriteArg(argc, args, 0);
    if (!s) return ReportRuntimeError("sprite_collision_mask: sprite does not exist", false);
    // Every type other than bitmap is turned away here, skeleton sprites included.
    if (s->type != kSpriteBitmap) return ReportRuntimeError("sprite_collision_mask: not supported for vector sprites", false);
    // Precise collision is switched on whatever the arguments say, and before the masks are set.
    s->precise = true;
    // Arguments 3 to 6 are gathered into one array because SetCollisionMask takes the box as a
    // unit between the mode and the last two numbers.
    const int box[4] = {ArgRound(argc, args, 3), ArgRound(argc, args, 4), ArgRound(argc, args, 5),
                        ArgRound(argc, args, 6)};
    s->SetCollisionMask(ArgOverHalf(argc, args, 1), ArgRound(argc, args, 2), box, ArgRound(argc, args, 7),
                        ArgRound(argc, args, 8));
}

// Does nothing with its arguments and leaves result as it was handed in.
QV_BUILTIN(F_ResourceNothing) {}

QV_BUILTIN(F_SpriteSetOffset) {
    CSprite* s = SpriteArg(argc, args, 0);
    if (!s) return;
    s->xOrigin = ArgRound(argc, args, 1);
    s->yOrigin = ArgRound(argc, args, 2);
    // The radius depends on the origin as well as the size, so it is worked out only after both
    // new coordinates are stored.
    s->boundRadius = CSprite::BoundingRadius(s->width, s->height, s->xOrigin, s->yOrigin);
    // Runs after the sprite has changed, so a recomputed box uses the new origin. It takes the
    // index again because instances refer to sprites by number, not by pointer.
    Sprite_InvalidateInstanceBoxes(ArgRound(argc, args, 0));
}
QV_BUILTIN(F_SpriteSetBboxMode) {
    CSprite* s = SpriteArg(argc, args, 0);
    if (!s) return;
    s->SetBoundingBoxMode(ArgRound(argc, args, 1));
    Sprite_InvalidateInstanceBoxes(ArgRound(argc, args, 0));
}
QV_BUILTIN(F_SpriteSetBbox) {
    CSprite* s = SpriteArg(argc, args, 0);
    if (!s) return;
    s->SetBoundingBox(ArgRound(argc, args, 1), ArgRound(argc, args, 2), ArgRound(argc, args, 3),
                      ArgRound(argc, args, 4));
    Sprite_InvalidateInstanceBoxes(ArgRound(argc, args, 0));
}
QV_BUILTIN(F_SpriteSetPrecise) {
    CSprite* s = SpriteArg(argc, args, 0);
    if (!s) return;
    bool on = ArgHalfOrMore(argc, args, 1);
    // Only switching precision on is restricted: a sprite that is not a bitmap must already own at
    // least one mask. Switching it off passes for every type.
    if (on && s->type != kSpriteBitmap && s->maskCount == 0)
        return ReportRuntimeError(
            "sprite_set_precise: can't set precise collision on vector sprite with no collision masks generated",
            false);
    s->SetPrecise(on);
    Sprite_InvalidateInstanceBoxes(ArgRound(argc, args, 0));
}
QV_BUILTIN(F_SpriteSetAlphaFromSprite) {
    CSprite* to = SpriteArg(argc, args, 0);
    CSprite* from = SpriteArg(argc, args, 1);
    // A missing sprite on either side ends the call silently, while a wrong type below is
    // reported.
    if (!to || !from) return;
    if (to->type != kSpriteBitmap)
        return ReportRuntimeError(
            "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite",
            false);
    if (from->type != kSpriteBitmap)
        return ReportRuntimeError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to "
                                  "derive transparency from is a vector sprite",
                                  false);
    to->SetAlphaFromSprite(*from);
}

QV_BUILTIN(F_SpriteAdd) {
    const char* name = ResourceText(argc, args, 0);
    // Only a call with exactly 8 arguments takes the long form. Any other count takes the short
    // one, which passes false for the fourth and seventh parameters where the long form reads
    // arguments 2 and 5... the script's remaining values close up around them.
    int index =
        argc == 8
            ? Sprite_Add(name, ArgRound(argc, args, 1), ArgHalfOrMore(argc, args, 2),
                         ArgHalfOrMore(argc, args, 3), ArgOverHalf(argc, args, 4), ArgOverHalf(argc, args, 5),
                         ArgRound(argc, args, 6), ArgRound(argc, args, 7))
            : Sprite_Add(name, ArgRound(argc, args, 1), false, ArgHalfOrMore(argc, args, 2),
                         ArgOverHalf(argc, args, 3), false, ArgRound(argc, args, 4), ArgRound(argc, args, 5));
    ReturnReal(result, index);
}

// The new empty sprite stays, and is the answer, when the rectangle gives no pixels.
QV_BUILTIN(F_SpriteCreateFromScreen) {
    int index = Sprite_AddEmpty();
    ReturnReal(result, index);
    TBitmap* picture = GrabScreen(argc, args, 0);
    if (!picture) return;
    // The options start at argument 4, after the rectangle. The long form passes arguments 4 to 9
    // straight through and ends with false. The short form fixes two parameters to true, and its
    // last parameter is the opposite of argument 4.
    if (argc == 10)
        Sprite_Get(index)->CreateFromBitmap(picture, ArgOverHalf(argc, args, 4), ArgOverHalf(argc, args, 5),
                                            ArgOverHalf(argc, args, 6), ArgOverHalf(argc, args, 7),
                                            ArgRound(argc, args, 8), ArgRound(argc, args, 9), false);
    else
        Sprite_Get(index)->CreateFromBitmap(picture, true, ArgOverHalf(argc, args, 4),
                                            ArgOverHalf(argc, args, 5), true, ArgRound(argc, args, 6),
                                            ArgRound(argc, args, 7), !ArgOverHalf(argc, args, 4));
    // CreateFromBitmap leaves the grabbed picture with this routine, so it is released here on
    // both forms.
    delete picture;
}
QV_BUILTIN(F_SpriteCreateFromSurface) {
    int index = Sprite_AddEmpty();
    ReturnReal(result, index);
    TBitmap* picture = GrabSurface(argc, args, 0);
    if (!picture) return;
    // One argument more than the screen version, because the surface read takes five: the options
    // are 5 to 10 here against 4 to 9 there. The fixed values differ too, with true as the last
    // parameter of the long form and false before the last two numbers in the short one.
    if (argc == 11)
        Sprite_Get(index)->CreateFromBitmap(picture, ArgOverHalf(argc, args, 5), ArgOverHalf(argc, args, 6),
                                            ArgOverHalf(argc, args, 7), ArgOverHalf(argc, args, 8),
                                            ArgRound(argc, args, 9), ArgRound(argc, args, 10), true);
    else
        Sprite_Get(index)->CreateFromBitmap(picture, true, ArgOverHalf(argc, args, 5),
                                            ArgOverHalf(argc, args, 6), false, ArgRound(argc, args, 7),
                                            ArgRound(argc, args, 8), !ArgOverHalf(argc, args, 5));
    delete picture;
}

namespace {

// Common body of the two add-frame built-ins. The sprite and its type are checked before grab
// runs, so no pixels are read back for a call that is going to be refused.
void AddFrame(const char* who, int argc, const VMValue* args, TBitmap* (*grab)(int, const VMValue*, int),
              int rectArg) {
    CSprite* s = SpriteArg(argc, args, 0);
    if (!s) return ReportRuntimeError("Trying to add to non-existing sprite.", false);
    if (s->type != kSpriteBitmap) {
        std::string text = std::string(who) + ": not supported with vector sprites";
        return ReportRuntimeError(text.c_str(), false);
    }
    TBitmap* picture = grab(argc, args, rectArg);
    // An empty rectangle adds no frame and gives no message.
    if (!picture) return;
    // The first option follows the grabbed arguments. With rectArg 1 that is 1 + 4 = 5 for the
    // screen and 1 + 5 = 6 for a surface.
    int flags = rectArg + (grab == GrabSurface ? 5 : 4);
    bool removeBack = ArgOverHalf(argc, args, flags);
    s->AddFrameFromBitmap(picture, removeBack, ArgOverHalf(argc, args, flags + 1), !removeBack);
    delete picture;
}

} // namespace

QV_BUILTIN(F_SpriteAddFromScreen) { AddFrame("sprite_add_from_screen", argc, args, GrabScreen, 1); }
QV_BUILTIN(F_SpriteAddFromSurface) { AddFrame("sprite_add_from_surface", argc, args, GrabSurface, 1); }

QV_BUILTIN(F_SpriteReplace) {
    if (!SpriteArg(argc, args, 0)) return ReportRuntimeError("Trying to replace non-existing sprite.", false);
    if (argc != 7 && argc != 9) return ReportRuntimeError("sprite_replace: illegal argument count", false);
    // Argument 1 must be a string and no other argument may be one. At i = 1 a number gives true
    // != false and is refused; at i = 3 a string gives false != true and is refused as well.
    for (int i = 0; i < argc; i++)
        if ((i == 1) != (VMValue_Kind(args[i]) == VALUE_STRING))
            return ReportRuntimeError("sprite_replace: illegal argument type", false);
    int index = ArgRound(argc, args, 0);
    // The 7-argument form fills the fourth and seventh parameters with true, whereas the short
    // form of F_SpriteAdd fills in false. The 9-argument form passes everything in script order.
    bool ok = argc == 7 ? Sprite_Replace(index, ResourceText(argc, args, 1), ArgRound(argc, args, 2), true,
                                         ArgOverHalf(argc, args, 3), ArgOverHalf(argc, args, 4), true,
                                         ArgRound(argc, args, 5), ArgRound(argc, args, 6))
                        : Sprite_Replace(index, ResourceText(argc, args, 1), ArgRound(argc, args, 2),
                                         ArgHalfOrMore(argc, args, 3), ArgHalfOrMore(argc, args, 4),
                                         ArgOverHalf(argc, args, 5), ArgOverHalf(argc, args, 6),
                                         ArgRound(argc, args, 7), ArgRound(argc, args, 8));
    ReturnReal(result, ok ? 1 : 0);
}

QV_BUILTIN(F_ResourceUnsupported) {
    g_MainConsole->Output("unsupported function");
    ReturnReal(result, -1);
}

QV_BUILTIN(F_SpriteSaveStrip) {
    const char* name = nullptr;
    CSprite* s = SaveTarget(argc, args, 1, &name);
    if (!s) return;
    if (s->type != kSpriteBitmap) return ReportRuntimeError("sprite_save_strip: not supported for vector sprites", false);
    // A sprite with no frames or no area writes no file and gives no message.
    if (s->frameCount <= 0 || s->width <= 0 || s->height <= 0) return;
    // Merged frames can add up past what one picture holds.
    if (int64_t(s->width) * s->frameCount * s->height * 4 > INT32_MAX) {
        g_MainConsole->Output("sprite_save_strip() failed - the strip is too large\n");
        return;
    }
    // Starts out as zeros, so a frame bitmap smaller than the sprite leaves zero pixels in the
    // rest of its cell.
    CBitmap32* strip = CBitmap32::CreateFilled(s->width * s->frameCount, s->height, 0);
    for (int f = 0; f < s->frameCount; f++) {
        const CBitmap32* b = f < s->bitmapCount ? s->bitmaps[f] : nullptr;
        // One frame without pixels abandons the whole strip, which must be deleted on this way out
        // too.
        if (!b || !b->pixels) {
            delete strip;
            return;
        }
        // Copies only the area shared by the sprite and the frame bitmap. With width 32 and 4
        // frames the strip is 128 wide, so pixel (5, 1) of frame 2 lands at 1 * 128 + 2 * 32 + 5 =
        // 197.
        for (int y = 0; y < s->height && y < b->height; y++)
            for (int x = 0; x < s->width && x < b->width; x++)
                strip->pixels[size_t(y) * strip->width + size_t(f) * s->width + x] = b->pixels[size_t(y) * b->width + x];
    }
    SavePicture(name, *strip);
    delete strip;
}

QV_BUILTIN(F_SpriteSave) {
    const char* name = nullptr;
    CSprite* s = SaveTarget(argc, args, 2, &name);
    if (!s) return;
    if (s->type != kSpriteBitmap) return ReportRuntimeError("sprite_save: not supported for vector sprites", false);
    int frame = ArgRound(argc, args, 1);
    // The frame number is not wrapped: it must lie below both the frame count and the number of
    // bitmaps held. With 4 frames and 4 bitmaps, 3 is saved, while 4 and -1 give the message
    // below.
    const CBitmap32* b = frame >= 0 && frame < s->frameCount && frame < s->bitmapCount ? s->bitmaps[frame] : nullptr;
    if (!b || !b->pixels) {
        g_MainConsole->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    SavePicture(name, *b);
}

QV_BUILTIN(F_SpriteDelete) {
    // The result becomes 1 only after a successful delete; a failure reports and leaves it alone.
    if (!Sprite_Delete(ArgRound(argc, args, 0)))
        return ReportRuntimeError("Trying to delete non-existing sprite.", false);
    ReturnReal(result, 1);
}

QV_BUILTIN(F_SpriteDuplicate) {
    CSprite* s = SpriteArg(argc, args, 0);
    if (!s) return ReportRuntimeError("Trying to duplicate non-existing sprite.", false);
    if (s->type == kSpriteVector) return ReportRuntimeError("sprite_duplicate: not supported for vector sprites", false);
    if (s->type == kSpriteSkeleton)
        return ReportRuntimeError("sprite_duplicate: not supported for skeleton based sprites", false);
    ReturnReal(result, Sprite_Duplicate(ArgRound(argc, args, 0)));
}

QV_BUILTIN(F_SpriteAssign) {
    if (!CopyChecks("sprite_assign", "Cannot assign to non-existing sprite", "Cannot assign from non-existing sprite",
                    SpriteArg(argc, args, 0), SpriteArg(argc, args, 1)))
        return;
    // Reached only when both sprites exist and neither is vector or skeleton, so this message
    // covers a failure of the copy itself.
    if (!Sprite_Assign(ArgRound(argc, args, 0), ArgRound(argc, args, 1)))
        ReportRuntimeError("Error assigning a sprite.", false);
}

QV_BUILTIN(F_SpriteMerge) {
    CSprite* to = SpriteArg(argc, args, 0);
    CSprite* from = SpriteArg(argc, args, 1);
    // Merge dereferences both pointers, so it must stay behind CopyChecks, which refuses null on
    // either side.
    if (CopyChecks("sprite_merge", "Trying to merge to non-existing sprite.", "Trying to merge from non-existing sprite.",
                   to, from))
        to->Merge(*from);
}
