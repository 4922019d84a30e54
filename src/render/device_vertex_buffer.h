// Device vertex buffers outside the batcher's pool: the frozen copies of script vertex buffers.
#pragma once

#include <cstdint>

#include "platform/gfx.h"

struct VertexBufferNode;
struct TextureNode;

// A device vertex buffer of the layout, dynamic when asked and possible (*dynamic tells), counted in
// the batch statistics. When none can be made the process ends with the fatal error.
gfx::VertexBuffer* GR_D3D_CreateVertexBuffer(uint32_t bytes, uint32_t format, bool wantDynamic, bool* dynamic);
// Primitives that count vertices make in a list or strip of the type (below 1: nothing to draw).
int GR_D3D_PrimitiveCount(int type, int count);

// Draws n vertices of the node from its batch start, with its layout: one draw call, counted.
void GR_D3D_DrawNode(VertexBufferNode* node, int type, int n);

// The node's own device buffer for count vertices of the layout; flags bit 1 asks for a dynamic one.
bool VertexBufferNode_Create(VertexBufferNode* node, uint32_t format, int count, uint32_t flags);
// Writes at the start of the buffer, at most capacity × stride bytes.
void VertexBufferNode_Upload(VertexBufferNode* node, const void* data, uint32_t bytes);
void VertexBufferNode_Release(VertexBufferNode* node);

// Draws a frozen copy: the open batch is drawn first; one draw call.
void GR_D3D_SubmitVertexBuffer(int type, int count, TextureNode* texture, VertexBufferNode* node);
