// Drawing actions (every x and y relative to self while the relative flag is set) and the extras: the
// cursor, web pages, full screen, snapshots and effects.
#include <cmath>

#include "bindings/action_args.h"
#include "bindings/action_routines.h"
#include "bindings/service_stubs.h"
#include "graphics/background.h"
#include "graphics/particle.h"
#include "graphics/sprite.h"
#include "graphics/text_layout.h"
#include "platform/window.h"
#include "render/draw_state.h"
#include "runtime/game_commands.h"
#include "runtime/game_options.h"
#include "runtime/run_state.h"
#include "runtime/window_scaling.h"
#include "script/error.h"
#include "script/value.h"

using namespace action_args;

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// The corners of a shape action: both relative to self.
struct Box {
    float x1, y1, x2, y2;
};
// Each corner gets self's position, so a relative shape keeps its size: with self at (100, 50),
// the arguments 0, 0, 32, 16 give (100, 50) to (132, 66).
Box Corners(CInstance* self, int argc, const VMValue* args) {
    return {X(self, argc, args, 0), Y(self, argc, args, 1), X(self, argc, args, 2), Y(self, argc, args, 3)};
}

} // namespace

QV_BUILTIN(F_ActionDrawSprite) {
    int index = Round(argc, args, 0);
    if (!Sprite_Exists(index)) {
        ReportRuntimeError("Trying to draw a non-existing sprite.", false);
        return;
    }
    // A negative subimage stands for the instance's own.
    double subimage = Real(argc, args, 3);
    // The sign is tested before rounding down, so -0.5 also selects the instance's own image.
    // Without a self, image 0 is used. A fractional index is floored, so 2.7 draws frame 2.
    if (subimage < 0) subimage = self ? self->i_imageindex : 0;
    int frame = Value_TruncInt32(std::floor(subimage)); // past the int range: INT32_MIN, wrapped as any frame
    Sprite_Get(index)->Draw(frame, X(self, argc, args, 1), Y(self, argc, args, 2), 1, 1, 0, kWhite, 1);
}

QV_BUILTIN(F_ActionDrawBackground) {
    int index = Round(argc, args, 0);
    if (!Background_Exists(index)) {
        ReportRuntimeError("Trying to draw a non-existing background.", false);
        return;
    }
    InstanceRoom* room = InstanceRoom_Current();
    // The room's size is passed as the area for the tiling; without a current room it is 0 by 0.
    float w = room ? static_cast<float>(room->Width()) : 0, h = room ? static_cast<float>(room->Height()) : 0;
    // One flag turns on tiling in both directions together.
    bool tiled = Flag(argc, args, 3);
    Background_Get(index)->DrawTiled(X(self, argc, args, 1), Y(self, argc, args, 2), 1, 1, tiled, tiled, 0, 0, w, h,
                                     kWhite, 1);
}

QV_BUILTIN(F_ActionDrawText) {
    // The text comes first and the position after it. A number is not converted to text:
    // TextOrEmpty turns it into an empty string.
    GR_Text_Draw(X(self, argc, args, 1), Y(self, argc, args, 2), TextOrEmpty(argc, args, 0), -1, -1);
}
QV_BUILTIN(F_ActionDrawTextTransformed) {
    // Only the position follows the relative flag; arguments 3 to 5 are used as given.
    GR_Text_DrawTransformed(X(self, argc, args, 1), Y(self, argc, args, 2), TextOrEmpty(argc, args, 0), -1, -1,
                            Single(argc, args, 3), Single(argc, args, 4), Single(argc, args, 5));
}

QV_BUILTIN(F_ActionDrawRectangle) {
    Box b = Corners(self, argc, args);
    GR_Draw_Rectangle(b.x1, b.y1, b.x2, b.y2, Flag(argc, args, 4));
}
QV_BUILTIN(F_ActionDrawEllipse) {
    Box b = Corners(self, argc, args);
    GR_Draw_Ellipse(b.x1, b.y1, b.x2, b.y2, Flag(argc, args, 4));
}
QV_BUILTIN(F_ActionDrawGradientHor) {
    Box b = Corners(self, argc, args);
    uint32_t c1 = Colour(argc, args, 4), c2 = Colour(argc, args, 5);
    // The colours go round the corners starting at x1, y1, so this order puts c1 on the x1 side
    // and c2 on the x2 side. The vertical action pairs them as c1, c1, c2, c2 to blend from y1 to
    // y2.
    GR_Draw_RectangleColour(b.x1, b.y1, b.x2, b.y2, c1, c2, c2, c1, false);
}
QV_BUILTIN(F_ActionDrawGradientVert) {
    Box b = Corners(self, argc, args);
    uint32_t c1 = Colour(argc, args, 4), c2 = Colour(argc, args, 5);
    GR_Draw_RectangleColour(b.x1, b.y1, b.x2, b.y2, c1, c1, c2, c2, false);
}
QV_BUILTIN(F_ActionDrawEllipseGradient) {
    Box b = Corners(self, argc, args);
    GR_Draw_EllipseColour(b.x1, b.y1, b.x2, b.y2, Colour(argc, args, 4), Colour(argc, args, 5), false);
}
QV_BUILTIN(F_ActionDrawLine) {
    Box b = Corners(self, argc, args);
    GR_Draw_Line(b.x1, b.y1, b.x2, b.y2);
}
QV_BUILTIN(F_ActionDrawArrow) {
    Box b = Corners(self, argc, args);
    // The last argument is a plain number, not a position, so self is not added to it.
    GR_Draw_Arrow(b.x1, b.y1, b.x2, b.y2, Single(argc, args, 4));
}

QV_BUILTIN(F_ActionColour) { GR_Draw_SetColour(Colour(argc, args, 0)); }
QV_BUILTIN(F_ActionFont) {
    // The font action also sets the horizontal alignment, and both stay in force for later text
    // drawing.
    GR_Text_SetFont(Round(argc, args, 0));
    GR_Text_SetHAlign(Round(argc, args, 1));
}

// --- extras --------------------------------------------------------------------------------------------

QV_BUILTIN(F_ActionSetCursor) {
    // The sprite is set whatever the flag says; the flag decides only whether the window's own
    // cursor shows. It is also stored in the options, so the two stay in step.
    g_Run.cursorSprite = Round(argc, args, 0);
    bool show = Flag(argc, args, 1);
    Option_Edit().cursorShown = show;
    Window_SetCursor(show ? 0 : -1);
}

// Only web and mail addresses are opened, as with url_open: any other text could name a local program.
QV_BUILTIN(F_ActionWebpage) {
    // An argument that is not a string reaches Url_Open as null.
    if (!Url_Open(Text(argc, args, 0))) ReportRuntimeError("Failed to open the webpage.", false);
}

QV_BUILTIN(F_ActionFullscreen) {
    // 1 selects a window and 2 full screen; any other number switches to the opposite of the
    // present mode.
    switch (Round(argc, args, 0)) {
    case 1: Window_SetFullscreen(false); break;
    case 2: Window_SetFullscreen(true); break;
    default: Window_SetFullscreen(!Window_GetFullscreen()); break;
    }
}

QV_BUILTIN(F_ActionSnapshot) { Command_SaveScreen(TextOrEmpty(argc, args, 0)); }

QV_BUILTIN(F_ActionEffect) {
    // The first parameter has the reverse sense of Flag: it is true when argument 5 is below 0.5.
    // Only the position is relative to self.
    Effect_Create(Real(argc, args, 5) < 0.5, Round(argc, args, 0), X(self, argc, args, 1), Y(self, argc, args, 2),
                  Round(argc, args, 3), Colour(argc, args, 4));
}
