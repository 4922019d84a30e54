// The drawing settings a game makes (blending, alpha test, colour mask, filtering, repeat, texture
// blending and the 3D switches), kept so that a new or reset device gets exactly them again.
#pragma once

#include <cstdint>

struct DrawSettings {
    uint32_t blendSource = 5, blendDest = 6;
    uint32_t colourMask = 15;
    bool alphaTest = false;
    int32_t alphaRef = 0;
    uint32_t alphaFunc = 5;
    bool interpolate = true;
    bool stageInterpolate[8] = {true};
    bool stageRepeat[8] = {};
    bool textureBlending = true;
    bool culling = false, smooth = true, zWrite = true, lighting = false;
    bool fog = false;
    uint32_t fogColour = 0; // a device colour once set
    float fogStart = 0.0f, fogEnd = 1.0f;
};
extern DrawSettings g_DrawSettings;

void GR_Draw_SetBlendModeExt(uint32_t source, uint32_t dest);
void GR_Draw_SetBlendMode(int mode);
void GR_Draw_SetColourWriteEnable(int red, int green, int blue, int alpha);
void GR_Draw_SetAlphaTest(bool on);
bool GR_Draw_GetAlphaTest();
void GR_Draw_SetAlphaTestRef(int32_t value);
int32_t GR_Draw_GetAlphaTestRef();
void GR_Draw_SetAlphaFunc(uint32_t function);
void GR_Texture_SetInterpolation(bool on);
void GR_Texture_SetInterpolationExt(int stage, bool on);
bool GR_Texture_GetInterpolation();
void GR_Texture_SetRepeat(bool on);
void GR_Texture_SetRepeatExt(int stage, bool on);
bool GR_Texture_GetRepeat();
void GR_Texture_SetBlending(bool on);
void GR_D3D_SetTextureBlending(bool on);
void GR_D3D_SetPerspective(bool on);
void GR_D3D_SetHidden(bool on);
void GR_D3D_SetCulling(bool on);
void GR_D3D_SetShading(bool smooth);
void GR_D3D_SetZWriteEnable(bool on);
void GR_D3D_SetLighting(bool on);
// 1 table fog, 2 vertex fog, 0 none.
int GR_D3D_FogSupport();
void GR_D3D_SetFog(bool on, uint32_t colour, int start, int end);
void GR_D3D_ApplyFogRange();
// After device creation and every reset.
void GR_D3D_Settings_Init();
// Interpolation from the display flags, at device creation.
void GR_DrawSettings_FromDisplay(bool interpolate);
// Back to the start values (tests).
void GR_DrawSettings_Reset();
