/*
 * Holds the one shared light table and puts back its start values.
 */
#include "render/light_tables.h"

namespace {
ShaderLightTables g_lights;
}

ShaderLightTables& GR_ShaderLights() { return g_lights; }

void GR_ShaderLights_Reset() { g_lights = ShaderLightTables{}; }
