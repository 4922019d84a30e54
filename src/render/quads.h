// Textured quads: whole textures of the texture table and texture-page entries, at a point, scaled
// and turned, in part, with four colours, and tiled. Angles are radians, counter-clockwise on screen.
#pragma once

#include <cstdint>

struct TPageEntry;

// Script colour (red in the low byte) and alpha fraction into an ARGB vertex colour.
uint32_t Colour_MakeARGB(uint32_t colour, double alpha);

bool GR_Texture_Draw(int texture, float x, float y);
bool GR_TPage_Draw(TPageEntry* entry, float x, float y);
bool GR_TPage_DrawPos(TPageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                      float y4, uint32_t colour, double alpha);
bool GR_Texture_DrawExt(int texture, float xo, float yo, float x, float y, float xscale, float yscale,
                        float angle, uint32_t colour, double alpha);
bool GR_TPage_DrawExt(TPageEntry* entry, float xo, float yo, float x, float y, float xscale, float yscale,
                      float angle, uint32_t colour, double alpha);
bool GR_Texture_DrawPart(int texture, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t colour, double alpha);
bool GR_TPage_DrawPart(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                       float xscale, float yscale, float angle, uint32_t colour, double alpha);
bool GR_Texture_DrawGeneral(int texture, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, double alpha);
bool GR_TPage_DrawGeneral(TPageEntry* entry, float left, float top, float width, float height, float x,
                          float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                          uint32_t c3, uint32_t c4, double alpha);
bool GR_Texture_DrawTiled(int texture, float xo, float yo, float x, float y, float xscale, float yscale,
                          bool tileAcross, bool tileDown, float viewLeft, float viewTop, float viewWidth,
                          float viewHeight, uint32_t colour, double alpha);
bool GR_TPage_DrawTiled(TPageEntry* entry, float xo, float yo, float x, float y, float xscale, float yscale,
                        bool tileAcross, bool tileDown, float, float, float, float, uint32_t colour,
                        double alpha);
// The most tiles one tiled draw lays: a few for each pixel of the viewport, and never fewer than a
// batch's worth. Past it a draw keeps to what can be seen, then takes wider steps.
double GR_TiledDraw_MaxTiles();
void GR_Texture_Flush();
