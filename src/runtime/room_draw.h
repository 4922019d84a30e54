// Drawing one frame of the current room: the application surface, the views with their backgrounds,
// tiles, instances and particle systems by depth, the application surface into the window, the GUI
// layer and the cursor sprite.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;
struct VisibleBounds;

// What room drawing asks of sprites, backgrounds and particle systems. A null entry draws nothing
// (and, for the existence tests, answers that nothing exists).
struct RoomDrawHooks {
    bool (*spriteExists)(int sprite) = nullptr;
    void (*spriteDraw)(int sprite, int frame, float x, float y, float xscale, float yscale, float angle,
                       uint32_t colour, double alpha) = nullptr;
    void (*spriteDrawSimple)(int sprite, int frame, float x, float y) = nullptr;
    bool (*backgroundExists)(int background) = nullptr;
    void (*backgroundDrawTiled)(int background, float x, float y, float xscale, float yscale, bool tileAcross,
                                bool tileDown, float left, float top, float width, float height,
                                uint32_t colour, double alpha) = nullptr;
    void (*backgroundDrawPart)(int background, float left, float top, float width, float height, float x,
                               float y, float xscale, float yscale, uint32_t colour, double alpha) = nullptr;
    // Particle systems drawn automatically, by depth; -1e9 when there are none.
    double (*particleMaxDepth)() = nullptr;
    double (*particleNextDepthBelow)(double depth) = nullptr;
    void (*particleDrawAtDepth)(double depth) = nullptr;
};
void Room_SetDrawHooks(const RoomDrawHooks& hooks);
const RoomDrawHooks& Room_DrawHooks();
// Sprites and backgrounds of the resource tables, no particle systems.
RoomDrawHooks Room_DefaultDrawHooks();

// The instance whose sprite is being drawn by default (null outside).
extern CInstance* g_DrawingInstance;

void Room_Draw();
void Room_SizeWindow();
void Room_UpdateViews();
void Room_DrawView(const VisibleBounds& bounds);
void Room_PerformDrawEvent(const VisibleBounds& bounds, int type, int number);
bool Room_PerformPreDraw(const VisibleBounds& bounds, bool clear);
void GR_AppSurface_DrawToWindow(int surface, float x, float y, float width, float height, bool keepAspect,
                                bool resetStates);

// Makes Room_Draw the step's drawing stage and draws with the resource tables.
void RoomDraw_Install();
// What a device that starts connects: room drawing, and the game data loader's textures made on it.
void RoomDraw_ConnectToDevice();
