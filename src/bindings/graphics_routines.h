// Routines of the graphics family that live outside its registration table, and the array builder
// the family shares with others.
#pragma once

#include "bindings/builtin_args.h"

// Turns result into a new one-row array of count reals, in order.
void MakeRealArrayValue(VMValue& result, int count, const double* values);
// A texture value for scripts (a kind-6 value), and the [left, top, right, bottom] of one on its page.
void ReturnTextureValue(VMValue& result, int64_t texture);
// The function returns void, so a caller has only result to look at and gets no separate success
// flag. An array carries no names, so the order of the four reals is a contract with the scripts
// that index it: element 0 is left and element 3 is bottom.
void ReturnTextureUVs(VMValue& result, int64_t texture);

// Sprites, backgrounds and the calling instance.
QV_BUILTIN(F_DrawSelf);
// The macro gives every routine the same C++ parameters, so nothing here tells how many arguments
// a script passes. That number has to be read from the routine's body and its registration entry.
QV_BUILTIN(F_DrawSprite);
// Variants need names of their own: with one shared parameter list they could not be told apart as
// C++ overloads.
QV_BUILTIN(F_DrawSpriteExt);
QV_BUILTIN(F_DrawSpritePos);
QV_BUILTIN(F_DrawSpriteStretched);
QV_BUILTIN(F_DrawSpriteStretchedExt);
QV_BUILTIN(F_DrawSpritePart);
QV_BUILTIN(F_DrawSpritePartExt);
QV_BUILTIN(F_DrawSpriteGeneral);
QV_BUILTIN(F_DrawSpriteTiled);
QV_BUILTIN(F_DrawSpriteTiledExt);
// The nine background routines repeat the sprite set without the Pos form, and the surface set
// further down has the same nine endings. When one variant changes, compare its counterparts in
// the other two sets.
QV_BUILTIN(F_DrawBackground);
QV_BUILTIN(F_DrawBackgroundExt);
QV_BUILTIN(F_DrawBackgroundStretched);
QV_BUILTIN(F_DrawBackgroundStretchedExt);
QV_BUILTIN(F_DrawBackgroundPart);
QV_BUILTIN(F_DrawBackgroundPartExt);
QV_BUILTIN(F_DrawBackgroundGeneral);
QV_BUILTIN(F_DrawBackgroundTiled);
QV_BUILTIN(F_DrawBackgroundTiledExt);

// Colour state and arithmetic.
QV_BUILTIN(F_DrawSetColour);
QV_BUILTIN(F_DrawSetAlpha);
QV_BUILTIN(F_DrawGetColour);
QV_BUILTIN(F_DrawGetAlpha);
QV_BUILTIN(F_MakeColourRGB);
QV_BUILTIN(F_MakeColourHSV);
QV_BUILTIN(F_ColourGetRed);
QV_BUILTIN(F_ColourGetGreen);
QV_BUILTIN(F_ColourGetBlue);
QV_BUILTIN(F_ColourGetHue);
QV_BUILTIN(F_ColourGetSaturation);
QV_BUILTIN(F_ColourGetValue);
QV_BUILTIN(F_MergeColour);

// Render states.
QV_BUILTIN(F_DrawSetBlendMode);
QV_BUILTIN(F_DrawSetBlendModeExt);
QV_BUILTIN(F_DrawSetColourWriteEnable);
QV_BUILTIN(F_DrawSetAlphaTest);
QV_BUILTIN(F_DrawSetAlphaTestRefValue);
QV_BUILTIN(F_DrawGetAlphaTest);
QV_BUILTIN(F_DrawGetAlphaTestRefValue);
QV_BUILTIN(F_DrawClear);
QV_BUILTIN(F_DrawClearAlpha);
QV_BUILTIN(F_DrawSetCirclePrecision);
QV_BUILTIN(F_ShaderEnableCornerId);

// Shapes.
QV_BUILTIN(F_DrawPoint);
QV_BUILTIN(F_DrawLine);
QV_BUILTIN(F_DrawLineWidth);
QV_BUILTIN(F_DrawRectangle);
QV_BUILTIN(F_DrawRoundRect);
QV_BUILTIN(F_DrawRoundRectExt);
QV_BUILTIN(F_DrawTriangle);
QV_BUILTIN(F_DrawCircle);
QV_BUILTIN(F_DrawEllipse);
QV_BUILTIN(F_DrawArrow);
QV_BUILTIN(F_DrawButton);
QV_BUILTIN(F_DrawHealthbar);
// Nine of the shapes above have a Colour form; arrow, button and healthbar do not. The word order
// differs between families: Ext follows Colour in F_DrawRoundRectColourExt but comes before it in
// F_DrawTextExtColour.
QV_BUILTIN(F_DrawPointColour);
QV_BUILTIN(F_DrawLineColour);
QV_BUILTIN(F_DrawLineWidthColour);
QV_BUILTIN(F_DrawRectangleColour);
QV_BUILTIN(F_DrawRoundRectColour);
QV_BUILTIN(F_DrawRoundRectColourExt);
QV_BUILTIN(F_DrawTriangleColour);
QV_BUILTIN(F_DrawCircleColour);
QV_BUILTIN(F_DrawEllipseColour);

// Free primitives.
QV_BUILTIN(F_DrawPrimitiveBegin);
// Nothing in the C++ signatures ties a vertex to its begin, so the order of begin, vertices and
// end is left to the calling script.
QV_BUILTIN(F_DrawPrimitiveBeginTexture);
QV_BUILTIN(F_DrawPrimitiveEnd);
QV_BUILTIN(F_DrawVertex);
QV_BUILTIN(F_DrawVertexColour);
QV_BUILTIN(F_DrawVertexTexture);
QV_BUILTIN(F_DrawVertexTextureColour);

// Textures.
QV_BUILTIN(F_SpriteGetUVs);
QV_BUILTIN(F_BackgroundGetUVs);
QV_BUILTIN(F_SpriteGetTexture);
QV_BUILTIN(F_BackgroundGetTexture);
QV_BUILTIN(F_TextureExists);
QV_BUILTIN(F_TextureSetInterpolation);
QV_BUILTIN(F_TextureSetInterpolationExt);
QV_BUILTIN(F_TextureSetBlending);
QV_BUILTIN(F_TextureSetRepeat);
QV_BUILTIN(F_TextureSetRepeatExt);
QV_BUILTIN(F_TextureGetWidth);
QV_BUILTIN(F_TextureGetHeight);
QV_BUILTIN(F_TexturePreload);
QV_BUILTIN(F_TextureSetPriority);

// Fonts, alignment and text.
QV_BUILTIN(F_DrawSetFont);
QV_BUILTIN(F_DrawSetHAlign);
QV_BUILTIN(F_DrawSetVAlign);
QV_BUILTIN(F_StringWidth);
QV_BUILTIN(F_StringHeight);
QV_BUILTIN(F_StringWidthExt);
QV_BUILTIN(F_StringHeightExt);
QV_BUILTIN(F_DrawText);
// Three independent suffixes, Ext, Transformed and Colour, give 2 x 2 x 2 = 8 text routines, and
// all eight are declared here. A new suffix would double the set.
QV_BUILTIN(F_DrawTextExt);
QV_BUILTIN(F_DrawTextTransformed);
QV_BUILTIN(F_DrawTextExtTransformed);
QV_BUILTIN(F_DrawTextColour);
QV_BUILTIN(F_DrawTextExtColour);
QV_BUILTIN(F_DrawTextTransformedColour);
QV_BUILTIN(F_DrawTextExtTransformedColour);
QV_BUILTIN(F_FontGetTexture);
QV_BUILTIN(F_FontGetUVs);

// Surfaces and the screen.
QV_BUILTIN(F_SurfaceCreate);
QV_BUILTIN(F_SurfaceCreateExt);
QV_BUILTIN(F_SurfaceResize);
QV_BUILTIN(F_SurfaceFree);
QV_BUILTIN(F_SurfaceExists);
QV_BUILTIN(F_SurfaceGetWidth);
QV_BUILTIN(F_SurfaceGetHeight);
QV_BUILTIN(F_SurfaceGetTexture);
QV_BUILTIN(F_SurfaceSetTarget);
QV_BUILTIN(F_SurfaceSetTargetExt);
QV_BUILTIN(F_SurfaceResetTarget);
QV_BUILTIN(F_DrawSurface);
QV_BUILTIN(F_DrawSurfaceExt);
QV_BUILTIN(F_DrawSurfaceStretched);
QV_BUILTIN(F_DrawSurfaceStretchedExt);
QV_BUILTIN(F_DrawSurfacePart);
QV_BUILTIN(F_DrawSurfacePartExt);
QV_BUILTIN(F_DrawSurfaceGeneral);
QV_BUILTIN(F_DrawSurfaceTiled);
QV_BUILTIN(F_DrawSurfaceTiledExt);
QV_BUILTIN(F_SurfaceGetPixel);
QV_BUILTIN(F_SurfaceGetPixelExt);
QV_BUILTIN(F_DrawGetPixel);
QV_BUILTIN(F_DrawGetPixelExt);
QV_BUILTIN(F_SurfaceCopy);
QV_BUILTIN(F_SurfaceCopyPart);
QV_BUILTIN(F_SurfaceSave);
QV_BUILTIN(F_SurfaceSavePart);
QV_BUILTIN(F_ScreenSave);
QV_BUILTIN(F_ScreenSavePart);

// Display, window and drawing options.
QV_BUILTIN(F_DisplayGetWidth);
QV_BUILTIN(F_DisplayGetHeight);
QV_BUILTIN(F_DisplayGetColourDepth);
QV_BUILTIN(F_DisplayGetFrequency);
QV_BUILTIN(F_DisplayGetOrientation);
QV_BUILTIN(F_DisplaySetSize);
QV_BUILTIN(F_DisplaySetColourDepth);
QV_BUILTIN(F_DisplaySetFrequency);
QV_BUILTIN(F_DisplaySetAll);
QV_BUILTIN(F_DisplayTestAll);
QV_BUILTIN(F_DisplayReset);
QV_BUILTIN(F_DisplayMouseGetX);
QV_BUILTIN(F_DisplayMouseGetY);
QV_BUILTIN(F_DisplayMouseSet);
QV_BUILTIN(F_DrawEnableDrawEvent);
QV_BUILTIN(F_WindowDoNothing);
QV_BUILTIN(F_WindowGetVisible);
QV_BUILTIN(F_WindowSetFullscreen);
QV_BUILTIN(F_WindowGetFullscreen);
QV_BUILTIN(F_WindowSetCaption);
QV_BUILTIN(F_WindowGetCaption);
QV_BUILTIN(F_WindowSetCursor);
QV_BUILTIN(F_WindowGetCursor);
QV_BUILTIN(F_WindowSetColour);
QV_BUILTIN(F_WindowGetColour);
QV_BUILTIN(F_WindowSetPosition);
QV_BUILTIN(F_WindowSetSize);
QV_BUILTIN(F_WindowSetRectangle);
QV_BUILTIN(F_WindowCenter);
QV_BUILTIN(F_WindowGetX);
QV_BUILTIN(F_WindowGetY);
QV_BUILTIN(F_WindowGetWidth);
QV_BUILTIN(F_WindowGetHeight);
QV_BUILTIN(F_WindowMouseGetX);
QV_BUILTIN(F_WindowMouseGetY);
QV_BUILTIN(F_WindowMouseSet);
QV_BUILTIN(F_WindowViewMouseGetX);
QV_BUILTIN(F_WindowViewMouseGetY);
// View and Views differ by a single letter and have the same type, so binding the wrong one to a
// script name compiles without a warning.
QV_BUILTIN(F_WindowViewsMouseGetX);
QV_BUILTIN(F_WindowViewsMouseGetY);
QV_BUILTIN(F_DrawEnableSwfAA);
QV_BUILTIN(F_DrawSetSwfAALevel);
QV_BUILTIN(F_DrawGetSwfAALevel);
// The vector-sprite antialiasing options, and back to their start (tests).
bool Draw_SwfAntialias();
// A plain C++ getter, so engine code can read the option without building script values. It is a
// float while script reals are doubles: 0.1 stored this way widens to about 0.1000000015, so
// compare levels with a tolerance.
float Draw_SwfAntialiasLevel();
// It takes no object, so the options are shared state; a test that changes them passes the change
// on to the next test unless it calls this.
void DisplayFunctions_ClearState();
// Rendering's window back end: the client size changes at the next frame's reset.
void Window_SetSize(int width, int height);
// Window_SetSize takes effect only at the next frame's reset, so code that calls both in one frame
// must not assume that the client area already has its new size.
void Window_Center();

// Run-time tiles of the running room.
QV_BUILTIN(F_TileGetX);
QV_BUILTIN(F_TileGetY);
QV_BUILTIN(F_TileGetLeft);
QV_BUILTIN(F_TileGetTop);
QV_BUILTIN(F_TileGetWidth);
QV_BUILTIN(F_TileGetHeight);
QV_BUILTIN(F_TileGetDepth);
QV_BUILTIN(F_TileGetVisible);
QV_BUILTIN(F_TileGetXScale);
QV_BUILTIN(F_TileGetYScale);
QV_BUILTIN(F_TileGetBlend);
QV_BUILTIN(F_TileGetAlpha);
QV_BUILTIN(F_TileGetBackground);
// The 13 getters above face only 8 setters, because some setters are named for a group: region for
// left, top, width and height, position for x and y, scale for both scales.
QV_BUILTIN(F_TileSetVisible);
QV_BUILTIN(F_TileSetBackground);
QV_BUILTIN(F_TileSetRegion);
QV_BUILTIN(F_TileSetPosition);
QV_BUILTIN(F_TileSetDepth);
QV_BUILTIN(F_TileSetScale);
QV_BUILTIN(F_TileSetBlend);
QV_BUILTIN(F_TileSetAlpha);
QV_BUILTIN(F_TileGetCount);
QV_BUILTIN(F_TileGetId);
QV_BUILTIN(F_TileGetIds);
QV_BUILTIN(F_TileGetIdsAtDepth);
QV_BUILTIN(F_TileAdd);
QV_BUILTIN(F_TileFind);
QV_BUILTIN(F_TileExists);
QV_BUILTIN(F_TileDelete);
// The tile and layer deletes, with and without At, are four separate routines of one type; check
// the name as well as the build when wiring them.
QV_BUILTIN(F_TileDeleteAt);
QV_BUILTIN(F_TileLayerHide);
QV_BUILTIN(F_TileLayerShow);
QV_BUILTIN(F_TileLayerDelete);
QV_BUILTIN(F_TileLayerShift);
QV_BUILTIN(F_TileLayerFind);
QV_BUILTIN(F_TileLayerDeleteAt);
QV_BUILTIN(F_TileLayerDepth);
