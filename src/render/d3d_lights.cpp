/*
 * Keeps the eight lights and the ambient colour in two places at once: the tables that shaders
 * read and the fixed-function state of the device. Each definition writes the tables first and
 * then passes the same light to the device. Because the tables hold the full definition,
 * D3D_LightsReapply can send everything again from them.
 */
#include "render/d3d_lights.h"

#include "render/light_tables.h"
#include "render/draw_settings.h"
#include "render/matrices.h"

#include <cmath>

namespace {

bool g_ambientDefined = false; // a device keeps its own ambient light and material until then

bool InRange(int index) { return index >= 0 && index <= 7; }

// Undoes SetColour, with red in the lowest byte. Rounding rather than cutting off brings each byte
// back exactly: 128 is stored as about 0.50196 and returns as 128.
uint32_t ColourWord(const float* c) {
    auto byte = [](float f) { return static_cast<uint32_t>(std::lround(f * 255.0f)) & 0xFF; };
    return byte(c[0]) | byte(c[1]) << 8 | byte(c[2]) << 16;
}

void SetColour(int index, uint32_t colour) {
    float* c = GR_ShaderLights().colour[index];
    c[0] = static_cast<float>(colour & 0xFF) / 255.0f;
    c[1] = static_cast<float>(colour >> 8 & 0xFF) / 255.0f;
    c[2] = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
    // The fourth value marks the slot as defined; D3D_LightsReapply skips slots without it.
    c[3] = 1.0f;
}

void SetVector(float* out, float x, float y, float z, float w) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

} // namespace

void D3D_SetLighting(bool on) {
    GR_ShaderLights().lighting = on;
    GR_D3D_SetLighting(on);
}

void D3D_LightDefineAmbient(uint32_t colour) {
    GR_ShaderLights().ambientColour = colour;
    g_ambientDefined = true;
    GR_D3D_SetAmbient(colour);
}

bool D3D_LightDefineDirection(int index, float dx, float dy, float dz, uint32_t colour) {
    if (!InRange(index)) return false;
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A zero direction lights nothing rather than spreading non-numbers.
    float nx = length > 0 ? dx / length : 0.0f, ny = length > 0 ? dy / length : 0.0f,
          nz = length > 0 ? dz / length : 0.0f;
    ShaderLightTables& t = GR_ShaderLights();
    SetVector(t.position[index], 0, 0, 0, 0);
    SetColour(index, colour);
    // The table holds the direction towards the light, the device the direction it shines: (0, 0,
    // -2) is stored as (0, 0, 1) and sent as (0, 0, -1). The final 1 marks a directional light.
    SetVector(t.direction[index], -nx, -ny, -nz, 1);
    GR_D3D_DefineDirectionalLight(index, nx, ny, nz, colour);
    return true;
}

bool D3D_LightDefinePoint(int index, float x, float y, float z, float range, uint32_t colour) {
    if (!InRange(index)) return false;
    ShaderLightTables& t = GR_ShaderLights();
    // Clearing the direction also clears its fourth value, so a slot that was directional is now
    // read as a point light.
    SetVector(t.direction[index], 0, 0, 0, 0);
    SetVector(t.position[index], x, y, z, range);
    SetColour(index, colour);
    GR_D3D_DefinePointLight(index, x, y, z, range, colour);
    return true;
}

bool D3D_LightEnable(int index, bool on) {
    if (!InRange(index)) return false;
    GR_ShaderLights().enabled[index] = on ? 1.0f : 0.0f;
    GR_D3D_EnableLight(index, on);
    return true;
}

void D3D_LightsReapply() {
    const ShaderLightTables& t = GR_ShaderLights();
    if (g_ambientDefined) GR_D3D_SetAmbient(t.ambientColour);
    for (int i = 0; i < 8; i++) {
        if (t.colour[i][3] != 1.0f) continue; // never defined
        // The stored direction is negated back to the one the device expects.
        if (t.direction[i][3] == 1.0f)
            GR_D3D_DefineDirectionalLight(i, -t.direction[i][0], -t.direction[i][1], -t.direction[i][2],
                                          ColourWord(t.colour[i]));
        else
            GR_D3D_DefinePointLight(i, t.position[i][0], t.position[i][1], t.position[i][2], t.position[i][3],
                                    ColourWord(t.colour[i]));
        GR_D3D_EnableLight(i, t.enabled[i] != 0.0f);
    }
}

void D3D_LightsReset() {
    GR_ShaderLights_Reset();
    g_ambientDefined = false;
}
