// 3D models: recorded lists of primitive, vertex and solid commands, drawn through a per-texture cache
// of graphics recorders, and their text file ("100", the command count, then one line per command:
// the kind and ten values, CR LF line ends, numbers in the C locale whatever the player's locale).
#pragma once

#include <cstdint>
#include <string>

struct ModelCommand {
    int32_t kind;
    // Reals, except the integer-valued ones (colours, closed, steps), which are kept as numbers too.
    double values[10];
};

// Command kinds: 0 begin, 1 end, 2-9 the vertex variants, 10 block, 11 cylinder, 12 cone,
// 13 ellipsoid, 14 wall, 15 floor.
int D3D_ModelCreate();
void D3D_ModelDestroy(int index);
void D3D_ModelClear(int index);
bool D3D_ModelExists(int index);
// Whether value i (from 0) of a command kind is integer-valued (colours, closed, steps).
bool D3D_ModelIntegerField(int kind, int i);
// values: up to ten; missing ones are 0. Integer-valued fields are truncated as the file keeps them.
void D3D_ModelAddCommand(int index, int kind, const double* values, int count);
int D3D_ModelCommandCount(int index);
const ModelCommand* D3D_ModelCommand(int index, int command);
// The file's bytes, and reading them back (false when the data are no model; the model is then empty).
std::string D3D_ModelToText(int index);
bool D3D_ModelFromText(int index, const char* data, size_t size);
void D3D_ModelDraw(int index, float x, float y, float z, int64_t texture);
// Draw-cache nodes the model holds (one per texture it was drawn with).
int D3D_ModelCacheNodes(int index);
// The device buffers of every model, before the device goes.
void D3D_ModelReleaseBuffers();
// Frees every model (shutdown and tests).
void D3D_ModelFreeAll();
