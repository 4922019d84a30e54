// What the remote debugger's files share: the reply being built, the reader over an IDE packet, the
// opaque references handed to the IDE, and the writers of game data into replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "script/breakpoints.h"
#include "script/value.h"

class nbSocket;
class CInstance;
class CCode;
struct VMBuffer;
struct VMContext;
struct ScriptArray;

constexpr uint32_t kDebugMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugIdeHeader = 44;

// A reply in memory, little-endian, with seeks back to counts written late.
class DebugReply : public DebugReplyWriter {
public:
    void WriteU32(uint32_t v) override { Put(&v, 4); }
    void WriteS32(int32_t v) override { Put(&v, 4); }
    void WriteF32(float v) override { Put(&v, 4); }
    void WriteU64(uint64_t v) override { Put(&v, 8); }
    void WriteF64(double v) { Put(&v, 8); }
    void WriteBytes(const void* p, size_t n) { Put(p, n); }
    // u32 length + 1, the characters and a zero; "<null>" for a missing text.
    void WriteString(const char* text);
    // u32 size, the bytes, zero bytes up to a multiple of 4.
    void WriteBlock(const uint8_t* p, uint32_t n);
    size_t Tell() const override { return m_pos; }
    void SeekTo(size_t position) override { m_pos = position; }
    void PatchU32(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    void Clear() {
        bytes.clear();
        m_pos = 0;
    }
    std::vector<uint8_t> bytes;

private:
    void Put(const void* p, size_t n) {
        if (m_pos + n > bytes.size()) bytes.resize(m_pos + n);
        if (n) std::memcpy(bytes.data() + m_pos, p, n);
        m_pos += n;
    }
    size_t m_pos = 0;
};

// Reads an IDE packet's fields; a read past the end fails and every later read fails too.
class DebugRequest {
public:
    DebugRequest(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool ok() const { return m_ok; }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    double F64() { return Get<double>(); }
    // u32 length (the zero included), then the bytes.
    std::string String();
    // n bytes, or null when fewer remain.
    const uint8_t* Bytes(size_t n);
    size_t Remaining() const { return m_ok ? m_size - m_pos : 0; }

private:
    template <typename T> T Get() {
        T v{};
        if (const uint8_t* p = Bytes(sizeof v)) std::memcpy(&v, p, sizeof v);
        return v;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

// --- state shared by the files ------------------------------------------------------------------

struct DebuggerState {
    bool connected = false;
    bool paused = false;
    VMContext* frame = nullptr; // the code the game is stopped in
    int mouseInstance = -1;
    bool lastMouse = false;
    float fpsSum = 0;
    int fpsCount = 0;
    std::string error;
    bool errorWaiting = false;
    uint64_t lastService = 0;
};
extern DebuggerState g_Debugger;

// --- references ---------------------------------------------------------------------------------

// Code: (table index + 1) << 32, plus a byte offset. Arrays: the top bit and (table index + 1).
uint64_t DebugRef_Code(VMBuffer* code);
// The code a reference names and the offset it carries; false for anything not handed out or no
// longer loaded.
bool DebugRef_DecodeCode(uint64_t ref, VMBuffer** code, uint32_t* offset);
uint64_t DebugRef_Array(ScriptArray* array);
ScriptArray* DebugRef_DecodeArray(uint64_t ref);
void DebugRef_ArrayFreed(ScriptArray* array);
void DebugRef_Reset();

// Every piece of code the game's tables hold: the code list, object events, scripts, room and
// instance creation code, timeline moments.
void Debug_ForEachGameCode(const std::function<void(CCode*)>& fn);

// --- writers ------------------------------------------------------------------------------------

void Debug_WriteValue(DebugReplyWriter* out, const VMValue* value);
void Debug_SendGameStructure(nbSocket* client, DebugReply* reply);
// One data-structure page after its kind, handle and first words.
void Debug_WriteDsPage(DebugReply* out, int kind, int handle, int first);
bool Debug_SetDsItem(int kind, int handle, int index, int y, const VMValue* value);
void Debug_WriteVMState(DebugReply* out, int bits);
void Debug_WriteVMStateFull(DebugReply* out, int bits);
void Debug_WriteConsoleText(DebugReply* out);
// The console text forwarded since the last call, which empties it (any thread may be printing).
std::string Debug_TakeConsoleText();
// Heap bytes in use less the debugger's own blocks (Debug_OwnHeapBytes).
uint32_t Debug_HeapInUse();
size_t Debug_OwnHeapBytes();
size_t Debug_ReplyBytes();
// Every field of an instance in the IDE's order, the physics block included, then its variables.
void Debug_WriteInstance(DebugReply* out, CInstance* inst);

// The protocol: one whole packet from the IDE.
void ProcessDebugPacket(nbSocket* client, const uint8_t* data, size_t size);
// How long one watch may run, in microseconds, before it answers as a watch that fails: far more than
// any sensible expression takes, and short enough that a watch that loops leaves the game playing.
extern int64_t g_DebugWatchBudgetUs;
constexpr int64_t kDebugWatchBudgetUs = 1000000;
void Debug_Send(nbSocket* client, const DebugReply& reply);
void Debug_SetPaused(bool paused);
void Debug_Step(int mode);
void Debug_SetFramePacing(bool on);
void Debug_SetProfilerSampling(bool on);
