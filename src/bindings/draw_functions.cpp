// Drawing sprites, backgrounds and the calling instance.
#include <cmath>
#include <string>

#include "bindings/graphics_routines.h"
#include "graphics/background.h"
#include "graphics/sprite.h"
#include "render/draw_state.h"
#include "runtime/instance.h"
#include "runtime/room_draw.h"
#include "script/error.h"

namespace {

// Blend colour for the plain forms, which take no colour argument. It holds 24 bits of colour
// only, and opacity travels beside it as a separate alpha parameter.
constexpr uint32_t kWhite = 0xFFFFFF;

// The Ext and General forms take opacity from the call itself; the current draw alpha is not
// multiplied in here.
double Alpha(int argc, const VMValue* args, int i) { return ArgSingle(argc, args, i); }
// Opacity for the plain stretched, part and tiled forms, read from the draw state at each call, so
// a change of draw alpha shows in the next draw.
double DrawAlpha() { return GR_Draw_GetAlpha(); }

// Floor into a frame number; values no int holds give INT32_MIN, which the sprite wraps like any other.
int FloorFrame(float f) { return Value_TruncInt32(std::floor(static_cast<double>(f))); }

// The sprite and frame of the sprite members: a negative sub-image stands for the caller's frame.
CSprite* ResolveSprite(CInstance* self, int argc, const VMValue* args, int* frame) {
    *frame = FloorFrame(ArgSingle(argc, args, 1));
    // The test runs on the floored number, so a sub-image of -0.5 becomes -1 and also picks the
    // caller's frame, while 0.9 stays frame 0. With an image index of 2.7 the caller gives frame
    // 2; without a caller it is frame 0.
    if (*frame < 0) *frame = self ? FloorFrame(self->i_imageindex) : 0;
    // Sprite numbers are truncated, so 3.9 names sprite 3, whereas background numbers are rounded.
    int sprite = ArgTrunc(argc, args, 0);
    if (!Sprite_Exists(sprite)) {
        // The report does not end the member, so the null result is what keeps the callers from
        // drawing. The frame has been written by then, whatever the outcome.
        ReportRuntimeError("Trying to draw non-existing sprite.", false);
        return nullptr;
    }
    return Sprite_Get(sprite);
}

// Part and general forms draw bitmap sprites only.
bool BitmapOnly(const CSprite* s, const char* member) {
    if (s->type == kSpriteBitmap) return true;
    // Only the vector kind is told apart. Whatever else is not a bitmap gets the skeleton wording,
    // so a further sprite type would need its own text here.
    std::string text =
        std::string(member) + (s->type == kSpriteVector ? ": not supported for vector sprites"
                                                        : ": not supported for skeleton based sprites");
    ReportRuntimeError(text.c_str(), false);
    return false;
}

// Counterpart of ResolveSprite without a frame. The index is rounded, so 3.7 names background 4,
// and null means the error is already reported and the caller has only to skip its draw.
CBackground* ResolveBackground(int argc, const VMValue* args) {
    int index = ArgRound(argc, args, 0);
    if (!Background_Exists(index)) {
        ReportRuntimeError("Trying to draw non-existing background.", false);
        return nullptr;
    }
    return Background_Get(index);
}

// Gives the tiled forms the extent they pass on after the origin 0, 0. Both outputs are written on
// each path, 0 by 0 when there is no current room, so callers may leave their variables
// uninitialised.
void RoomSize(float* w, float* h) {
    InstanceRoom* room = InstanceRoom_Current();
    *w = room ? static_cast<float>(room->Width()) : 0.0f;
    *h = room ? static_cast<float>(room->Height()) : 0.0f;
}

} // namespace

// The caller is the drawing instance while its sprite draws (skeleton sprites pose with its state).
QV_BUILTIN(F_DrawSelf) {
    // The null test must come first, since a call without an instance has no sprite index to read.
    // Both cases share one message.
    if (!self || !Sprite_Exists(self->i_spriteindex)) {
        ReportRuntimeError("Trying to draw non-existing sprite.", false);
        return;
    }
    g_DrawingInstance = self;
    // The frame is only floored here: an image index of -0.5 goes on as -1, with no replacement as
    // in ResolveSprite.
    Sprite_Get(self->i_spriteindex)
        ->Draw(FloorFrame(self->i_imageindex), self->i_x, self->i_y, self->i_imagescalex, self->i_imagescaley,
               self->i_imageangle, self->i_imageblend, self->i_imagealpha);
    // Cleared as soon as the draw is done, so that later draws of other sprites do not pick up
    // this instance's state.
    g_DrawingInstance = nullptr;
}

QV_BUILTIN(F_DrawSprite) {
    int frame;
    if (CSprite* s = ResolveSprite(self, argc, args, &frame))
        s->DrawSimple(frame, ArgSingle(argc, args, 2), ArgSingle(argc, args, 3));
}

// Arguments 4 to 8 fill the places that draw_self fills from the instance: both scales, angle,
// blend and alpha.
QV_BUILTIN(F_DrawSpriteExt) {
    int frame;
    if (CSprite* s = ResolveSprite(self, argc, args, &frame))
        s->Draw(frame, ArgSingle(argc, args, 2), ArgSingle(argc, args, 3), ArgSingle(argc, args, 4),
                ArgSingle(argc, args, 5), ArgSingle(argc, args, 6), ArgColour(argc, args, 7),
                Alpha(argc, args, 8));
}

// No BitmapOnly check here: stretching is handed to the sprite whatever its type, unlike the part
// and general forms.
QV_BUILTIN(F_DrawSpriteStretched) {
    int frame;
    if (CSprite* s = ResolveSprite(self, argc, args, &frame))
        s->DrawStretched(frame, ArgSingle(argc, args, 2), ArgSingle(argc, args, 3), ArgSingle(argc, args, 4),
                         ArgSingle(argc, args, 5), kWhite, DrawAlpha());
}

QV_BUILTIN(F_DrawSpriteStretchedExt) {
    int frame;
    if (CSprite* s = ResolveSprite(self, argc, args, &frame))
        s->DrawStretched(frame, ArgSingle(argc, args, 2), ArgSingle(argc, args, 3), ArgSingle(argc, args, 4),
                         ArgSingle(argc, args, 5), ArgColour(argc, args, 6), Alpha(argc, args, 7));
}

QV_BUILTIN(F_DrawSpritePart) {
    int frame;
    CSprite* s = ResolveSprite(self, argc, args, &frame);
    // The null test guards BitmapOnly, which reads the sprite's type. Either failure has been
    // reported already, so the member just returns.
    if (!s || !BitmapOnly(s, "draw_sprite_part")) return;
    s->DrawPart(frame, ArgSingle(argc, args, 2), ArgSingle(argc, args, 3), ArgSingle(argc, args, 4),
                ArgSingle(argc, args, 5), ArgSingle(argc, args, 6), ArgSingle(argc, args, 7), 1.0f, 1.0f,
                kWhite, DrawAlpha());
}

// Arguments 8 and 9 take the place of the two 1.0 factors of the plain part form, followed by the
// colour and alpha of the call.
QV_BUILTIN(F_DrawSpritePartExt) {
    int frame;
    CSprite* s = ResolveSprite(self, argc, args, &frame);
    if (!s || !BitmapOnly(s, "draw_sprite_part_ext")) return;
    s->DrawPart(frame, ArgSingle(argc, args, 2), ArgSingle(argc, args, 3), ArgSingle(argc, args, 4),
                ArgSingle(argc, args, 5), ArgSingle(argc, args, 6), ArgSingle(argc, args, 7),
                ArgSingle(argc, args, 8), ArgSingle(argc, args, 9), ArgColour(argc, args, 10),
                Alpha(argc, args, 11));
}

// Takes four colours, arguments 11 to 14, but a single alpha, argument 15, for the whole piece.
QV_BUILTIN(F_DrawSpriteGeneral) {
    int frame;
    CSprite* s = ResolveSprite(self, argc, args, &frame);
    if (!s || !BitmapOnly(s, "draw_sprite_general")) return;
    s->DrawGeneral(frame, ArgSingle(argc, args, 2), ArgSingle(argc, args, 3), ArgSingle(argc, args, 4),
                   ArgSingle(argc, args, 5), ArgSingle(argc, args, 6), ArgSingle(argc, args, 7),
                   ArgSingle(argc, args, 8), ArgSingle(argc, args, 9), ArgSingle(argc, args, 10),
                   ArgColour(argc, args, 11), ArgColour(argc, args, 12), ArgColour(argc, args, 13),
                   ArgColour(argc, args, 14), Alpha(argc, args, 15));
}

QV_BUILTIN(F_DrawSpriteTiled) {
    int frame;
    if (CSprite* s = ResolveSprite(self, argc, args, &frame)) {
        float w, h;
        // Must run before DrawTiled, as it is what gives w and h their values.
        RoomSize(&w, &h);
        s->DrawTiled(frame, ArgSingle(argc, args, 2), ArgSingle(argc, args, 3), 1.0f, 1.0f, true, true, 0.0f,
                     0.0f, w, h, kWhite, DrawAlpha());
    }
}

// Same room extent as the plain tiled form; the two 1.0 factors, the colour and the alpha come
// from the call instead.
QV_BUILTIN(F_DrawSpriteTiledExt) {
    int frame;
    if (CSprite* s = ResolveSprite(self, argc, args, &frame)) {
        float w, h;
        RoomSize(&w, &h);
        s->DrawTiled(frame, ArgSingle(argc, args, 2), ArgSingle(argc, args, 3), ArgSingle(argc, args, 4),
                     ArgSingle(argc, args, 5), true, true, 0.0f, 0.0f, w, h, ArgColour(argc, args, 6),
                     Alpha(argc, args, 7));
    }
}

// Sprite and sub-image both truncated, and a negative sub-image goes on as it is.
QV_BUILTIN(F_DrawSpritePos) {
    // ResolveSprite is not used because it floors and swaps negative frames: a sub-image of -0.5
    // is frame 0 here, but would become the caller's frame there.
    int sprite = ArgTrunc(argc, args, 0);
    if (!Sprite_Exists(sprite)) {
        ReportRuntimeError("Trying to draw non-existing sprite.", false);
        return;
    }
    CSprite* s = Sprite_Get(sprite);
    if (!BitmapOnly(s, "draw_sprite_pos")) return;
    s->DrawPos(ArgTrunc(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
               ArgSingle(argc, args, 4), ArgSingle(argc, args, 5), ArgSingle(argc, args, 6),
               ArgSingle(argc, args, 7), ArgSingle(argc, args, 8), ArgSingle(argc, args, 9), 0xFFFFFFFFu,
               Alpha(argc, args, 10));
}

// Backgrounds have no sub-image, so here and below each argument sits one place earlier than in
// the matching sprite member.
QV_BUILTIN(F_DrawBackground) {
    if (CBackground* b = ResolveBackground(argc, args))
        b->Draw(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2));
}

QV_BUILTIN(F_DrawBackgroundExt) {
    if (CBackground* b = ResolveBackground(argc, args))
        b->DrawExt(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                   ArgSingle(argc, args, 4), ArgSingle(argc, args, 5), ArgColour(argc, args, 6),
                   Alpha(argc, args, 7));
}

QV_BUILTIN(F_DrawBackgroundStretched) {
    if (CBackground* b = ResolveBackground(argc, args))
        b->DrawStretched(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                         ArgSingle(argc, args, 4), kWhite, DrawAlpha());
}

QV_BUILTIN(F_DrawBackgroundStretchedExt) {
    if (CBackground* b = ResolveBackground(argc, args))
        b->DrawStretched(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                         ArgSingle(argc, args, 4), ArgColour(argc, args, 5), Alpha(argc, args, 6));
}

QV_BUILTIN(F_DrawBackgroundPart) {
    if (CBackground* b = ResolveBackground(argc, args))
        b->DrawPart(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                    ArgSingle(argc, args, 4), ArgSingle(argc, args, 5), ArgSingle(argc, args, 6), 1.0f, 1.0f,
                    kWhite, DrawAlpha());
}

QV_BUILTIN(F_DrawBackgroundPartExt) {
    if (CBackground* b = ResolveBackground(argc, args))
        b->DrawPart(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                    ArgSingle(argc, args, 4), ArgSingle(argc, args, 5), ArgSingle(argc, args, 6),
                    ArgSingle(argc, args, 7), ArgSingle(argc, args, 8), ArgColour(argc, args, 9),
                    Alpha(argc, args, 10));
}

// No type check is needed, as there is for sprites. Colours are arguments 10 to 13 and the one
// alpha is argument 14.
QV_BUILTIN(F_DrawBackgroundGeneral) {
    if (CBackground* b = ResolveBackground(argc, args))
        b->DrawGeneral(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                       ArgSingle(argc, args, 4), ArgSingle(argc, args, 5), ArgSingle(argc, args, 6),
                       ArgSingle(argc, args, 7), ArgSingle(argc, args, 8), ArgSingle(argc, args, 9),
                       ArgColour(argc, args, 10), ArgColour(argc, args, 11), ArgColour(argc, args, 12),
                       ArgColour(argc, args, 13), Alpha(argc, args, 14));
}

QV_BUILTIN(F_DrawBackgroundTiled) {
    if (CBackground* b = ResolveBackground(argc, args)) {
        float w, h;
        RoomSize(&w, &h);
        b->DrawTiled(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), 1.0f, 1.0f, true, true, 0.0f, 0.0f,
                     w, h, kWhite, DrawAlpha());
    }
}

// The extent is still the current room's, so without a room the tiling gets a 0 by 0 area.
QV_BUILTIN(F_DrawBackgroundTiledExt) {
    if (CBackground* b = ResolveBackground(argc, args)) {
        float w, h;
        RoomSize(&w, &h);
        b->DrawTiled(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                     ArgSingle(argc, args, 4), true, true, 0.0f, 0.0f, w, h, ArgColour(argc, args, 5),
                     Alpha(argc, args, 6));
    }
}
