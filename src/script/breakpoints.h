// Breakpoints patched into bytecode, the stop at a break, and the writers that put the script call
// stack and variable lists into the remote debugger's reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/vm.h"

class CVariableList;

constexpr int kBreakpointSlots = 255;
constexpr int kBreakpointRefused = 255; // table full, unknown address, or not an instruction

// Records a breakpoint at an instruction of loaded bytecode (the game image's code entries or a
// range registered below); answers its slot. An address that is not the start of an instruction
// inside loaded bytecode is refused like a full table.
int VM_AddBreakpoint(uint8_t* address);
int VM_RemoveBreakpoint(uint8_t* address);
void VM_ArmBreakpoints();
void VM_DisarmBreakpoints();
// Break words stand in the code: the fast loop must not run it. Inline: asked after every built-in call.
extern bool g_VMBreakpointsArmed;
inline bool VM_BreakpointsArmed() { return g_VMBreakpointsArmed; }
void VM_ClearBreakpoints();
// Saved word and address of a slot (address null when free).
bool VM_BreakpointSlot(int slot, uint32_t* word, uint8_t** address);

// Bytecode made at run time that the debugger may set breakpoints in.
void VM_RegisterCodeRange(uint8_t* bytes, int length);
void VM_UnregisterCodeRange(uint8_t* bytes);

// The break instruction with code 0: a breakpoint or a debugger step.
uint8_t* VM_BreakStop(uint32_t word, uint8_t* sp, VMContext* ctx);

// The debugger's reply, written field by field in little-endian order. Until the byte buffers carry
// it, replies are written through this interface.
class DebugReplyWriter {
public:
    virtual ~DebugReplyWriter() = default;
    virtual void WriteU32(uint32_t v) = 0;
    virtual void WriteS32(int32_t v) = 0;
    virtual void WriteF32(float v) = 0;
    virtual void WriteU64(uint64_t v) = 0;
    virtual size_t Tell() const = 0;
    virtual void SeekTo(size_t position) = 0;
};

class ByteReplyWriter : public DebugReplyWriter {
public:
    void WriteU32(uint32_t v) override { Put(&v, 4); }
    void WriteS32(int32_t v) override { Put(&v, 4); }
    void WriteF32(float v) override { Put(&v, 4); }
    void WriteU64(uint64_t v) override { Put(&v, 8); }
    size_t Tell() const override { return m_pos; }
    void SeekTo(size_t position) override { m_pos = position; }
    std::vector<uint8_t> bytes;

private:
    void Put(const void* p, size_t n);
    size_t m_pos = 0;
};

// Told of every script array just before it is freed (the debugger forgets its reference).
extern void (*g_ArrayFreed)(ScriptArray* array);

// How the debugger writes one value; installed by the debugger (values are skipped without it).
extern void (*g_DebugWriteValue)(DebugReplyWriter* out, const VMValue* value);
// The debugger's opaque reference of a piece of code, the one its other replies hand out; null: 0.
extern uint64_t (*g_DebugCodeRef)(VMBuffer* code);

void Debug_WriteVariables(DebugReplyWriter* out, CVariableList* list, bool flag);
void Debug_WriteCallStack(DebugReplyWriter* out, VMContext* ctx, bool flag);
