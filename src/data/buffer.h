// Byte buffers: blocks of memory with a cursor through which scripts, game saves, file handles,
// networking and the debugger read and write typed values. Scripts name a buffer by its slot in one
// process-wide table.
#pragma once

#include <cstdint>

#include "script/value.h"

// Buffer kinds. Any other number given at creation behaves as fixed.
enum BufferKind : int {
    eBuffer_Fixed = 0,
    eBuffer_Grow = 1,
    eBuffer_Wrap = 2,
    eBuffer_Fast = 3,
    eBuffer_Network = 5,
};

// Data types of the typed operations.
enum BufferDataType : int {
    eBuffer_U8 = 1,
    eBuffer_S8 = 2,
    eBuffer_U16 = 3,
    eBuffer_S16 = 4,
    eBuffer_U32 = 5,
    eBuffer_S32 = 6,
    eBuffer_F16 = 7,
    eBuffer_F32 = 8,
    eBuffer_F64 = 9,
    eBuffer_Bool = 10,
    eBuffer_String = 11,
    eBuffer_U64 = 12,
};

// Answers of the typed operations; a read that finds no data yields the real kBufferNoData.
constexpr int kBufferOk = 0;
constexpr int kBufferBadType = -1;
constexpr int kBufferNoRoom = -2;
constexpr int kBufferFastBadType = -4;
constexpr double kBufferNoData = -3.0;

// Largest usable size: keeps size + alignment and every position inside an int.
constexpr int kBufferMaxSize = 0x7FFFFFFF - 1024;

// Byte count of a data type (buffer_sizeof): 0 for text and unknown types.
int Buffer_SizeOf(int type);
// Requested alignment -> alignment: the low nine bits rounded up to a power of two, 0 giving 1.
int Buffer_Alignment(int requested);

class IBuffer {
public:
    IBuffer(int size, int kind, int alignment);
    // An empty grow buffer that owns whatever it later gets.
    IBuffer();
    // A buffer over the caller's block, used as data as it is.
    IBuffer(void* block, int size, int kind, int alignment, bool ownsData);
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    virtual ~IBuffer();
    virtual int Write(int type, const VMValue& value);
    virtual int Read(int type, VMValue& out);
    virtual int Seek(int base, int offset);
    virtual void Peek(int offset, int type, VMValue& out);
    virtual void Poke(int offset, int type, const VMValue& value);
    virtual bool Save(const char* fileName, int offset, int size);
    virtual bool Load(const char* fileName, int srcOffset, int size, int destOffset);
    virtual void Base64Encode(VMValue& out, int offset, int size);
    virtual bool Base64Decode(const char* text, int destOffset, int size);
    virtual void MD5(VMValue& out, int offset, int size);
    virtual void SHA1(VMValue& out, int offset, int size);
    // False, and the buffer as it was, when the memory for the new size cannot be had.
    virtual bool Resize(int newSize);
    virtual void CopyTo(int srcOffset, int size, IBuffer* dest, int destOffset);
    virtual void Fill(int offset, int size, int type, const VMValue& value);
    // False when nothing was copied (no such surface, no room, or no surface read-back yet).
    virtual bool GetSurface(int surface, int mode, int offset, int rowGap);
    virtual void Reserved() = 0;

    // Optional texts: a null text travels as the one-character text 0x04.
    int WriteString(const char* text);
    char* ReadString(); // new tracked text, or null

    // Raw ranges at the position, without alignment. Answer the bytes moved.
    int WriteBytes(const void* bytes, int count, int elementSize);
    int ReadBytes(void* out, int count, int elementSize);

    // Copies size bytes of src (length srcLength) from srcOffset into dest at destOffset, growing or
    // wrapping as asked. Answers the final destination offset, or -1 when nothing could be copied.
    static int CopyData(IBuffer* dest, const void* src, int srcLength, int srcOffset, int size,
                        int destOffset, bool mayGrow, bool destWraps, bool srcWraps);
    static int CopyToMemory(void* dest, int destLength, const void* src, int srcLength, int srcOffset,
                            int size, int destOffset, bool destWraps, bool srcWraps);
    // The range as a new tracked block (*outLength bytes; a block of at least one byte).
    bool CopyOut(uint8_t** outBlock, int* outLength, int offset, int size, bool wrap);
    bool CopyIn(const void* bytes, int length, int srcOffset, int size, int destOffset);

    // State, in this order for every buffer.
    uint8_t* m_pRawData = nullptr; // tracked block, or the creator's block
    int m_RawSize = 0;
    uint8_t* m_pData = nullptr; // first address in the raw block on the alignment
    int m_Size = 0;
    int m_Alignment = 1;
    int m_Kind = eBuffer_Grow;
    int m_Position = 0;
    int m_UsedSize = 0;
    int m_AlignmentBase = 0; // wrap buffers: bytes wrapped past, mod alignment
    int m_InUse = 0;         // holders of the data (buffer sounds); blocks script deletion
    VMValue m_Scratch;
    bool m_OwnsData = true;

protected:
    bool Wraps() const { return m_Kind == eBuffer_Wrap; }
    void AlignPosition();
    // Brings the position into 0..size-1 (wrap buffers of size above 0 only).
    void WrapPosition();
    // Sets the position, wrapping it for a wrap buffer and counting the wraps in the alignment base.
    void MoveWrapped(int64_t position);
    // Grows to hold `needed` bytes: doubling, or straight to `needed` from size 0. False when it cannot.
    bool GrowFor(int64_t needed, bool strictlyAbove);
    void NoteUsed(int64_t end);
    // Byte-by-byte copies that wrap at the end of the data.
    void StoreWrapped(int offset, const uint8_t* bytes, int count);
    void LoadWrapped(int offset, uint8_t* bytes, int count) const;
    // Offset brought into 0..size-1 (size above 0).
    int ReduceOffset(int64_t offset) const;
    // Type 11 from offset: the text up to its zero byte, stopping at the end of the data (or after
    // size bytes for a wrap buffer). Sets *consumed to the bytes used, terminator included.
    char* ReadText(int offset, bool wrap, int* consumed) const;
};

class Buffer_Standard : public IBuffer {
public:
    Buffer_Standard(int size, int kind, int alignment) : IBuffer(size, kind, alignment) {}
    Buffer_Standard() : IBuffer() {}
    Buffer_Standard(void* block, int size, int kind, int alignment, bool ownsData)
        : IBuffer(block, size, kind, alignment, ownsData) {}
    void Reserved() override {}
};

// The process-wide table. A handle is a slot index.
int Buffer_FindFreeSlot();
IBuffer* Buffer_Get(int handle);
int CreateBuffer(int size, int kind, int alignment);
// Takes the block (freed with the buffer when ownsData is set).
int Buffer_CreateFromData(void* block, int size, bool ownsData);
// Puts an existing buffer in a free slot and answers its handle.
int Buffer_Add(IBuffer* buffer);
// Deletes the buffer whatever its in-use count; invalid handles are ignored.
void Buffer_Delete(int handle);
void Buffer_DeleteAll();
int Buffer_SlotCount();

// Surface read-back, installed by the rendering layer: on success *pixels is a new tracked block of
// width * height 32-bit pixels.
using BufferSurfaceReadback = bool (*)(int surface, int* width, int* height, uint8_t** pixels);
void Buffer_SetSurfaceReadback(BufferSurfaceReadback readback);
BufferSurfaceReadback Buffer_SurfaceReadback();

// Vertex-buffer contents, provided by the vertex buffers: false when the vertex buffer does not exist.
// An empty one has no vertices or no format (vertex size 0).
struct BufferVertexData {
    const uint8_t* bytes = nullptr; // vertexCount * vertexSize bytes
    int vertexCount = 0;
    int vertexSize = 0;
    bool frozen = false;
};
using BufferVertexSource = bool (*)(int vertexBuffer, BufferVertexData* out);
void Buffer_SetVertexSource(BufferVertexSource source);
BufferVertexSource Buffer_VertexSource();

// Saved values (game saves, variable lists) travel through a buffer's typed operations.
class BufferValueWriter : public ValueWriter {
public:
    explicit BufferValueWriter(IBuffer* buffer) : m_buffer(buffer) {}
    void WriteS32(int32_t v) override;
    void WriteF64(double v) override;
    void WriteString(const char* text) override;

private:
    IBuffer* m_buffer;
};

class BufferValueReader : public ValueReader {
public:
    explicit BufferValueReader(IBuffer* buffer) : m_buffer(buffer) {}
    bool ReadS32(int32_t* v) override;
    bool ReadF64(double* v) override;
    bool ReadString(char** text) override;
    int64_t Remaining() const override;

private:
    IBuffer* m_buffer;
};
