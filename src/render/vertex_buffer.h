// Script vertex buffers: the table of handles, the two ways of writing vertices (checked against the
// format in any element order, or fast in format order), submitting through the batcher or from a
// frozen device copy, and conversion from byte buffers.
#pragma once

#include <cstdint>

struct VertexFormat;
struct VertexBufferNode;
struct TextureNode;

struct Buffer_Vertex {
    uint8_t* data = nullptr; // tracked, zero-filled; none once frozen
    uint32_t capacity = 0;
    uint32_t writePosition = 0;
    int32_t elementCounter = 0;
    int32_t elementsPerVertex = 0;
    uint32_t writtenMask = 0;
    int32_t vertexCount = 0;
    uint8_t frozen = 0;
    VertexFormat* writingFormat = nullptr;
    VertexFormat* format = nullptr;
    VertexBufferNode* deviceCopy = nullptr;
};

// The handle, or -1 when the memory for the first size cannot be had.
int VertexBuffer_Create(uint32_t bytes);
Buffer_Vertex* VertexBuffer_Get(int64_t handle);
bool VertexBuffer_Free(int64_t handle);
int VertexBuffer_TableLength();
// Tests and game end: every buffer goes.
void VertexBuffer_FreeAll();

void VertexBuffer_Begin(Buffer_Vertex* b, VertexFormat* format);

// Checked writing: the first unwritten element of the format that matches (usage 0: any usage).
enum class VertexWrite { kOk, kNoSuchElement, kAlreadyWritten };
VertexWrite VertexBuffer_WriteChecked(Buffer_Vertex* b, uint32_t usage, uint32_t type, const void* bytes,
                                      uint32_t size);
// Fast writing in format order. Refuses silently a handle that is not a live, unfrozen, begun buffer.
void VertexBuffer_WriteFast(int64_t handle, const void* bytes, uint32_t size);

// Draws with primitive type 1-5 and a texture argument (index, -1 or entry handle; anything else
// draws untextured). The buffer must hold a finished format.
void VertexBuffer_Submit(Buffer_Vertex* b, int primitive, int64_t texture);
void VertexBuffer_Freeze(Buffer_Vertex* b);
// The device is going: frozen contents are lost with their device copies.
void VertexBuffer_ReleaseAllDeviceCopies();

// Content put into data by other means (byte buffers): a finished buffer of the format.
void VertexBuffer_SetFinished(Buffer_Vertex* b, VertexFormat* format, uint32_t writePosition, int32_t count);
// Whole vertices of the format that data holds: what submits and copies read, never past the block.
int32_t VertexBuffer_ReadableVertices(const Buffer_Vertex* b);

// The contents byte buffers read (app/'s start-up gives it to them).
struct BufferVertexData;
bool VertexBuffer_Contents(int handle, BufferVertexData* out);
