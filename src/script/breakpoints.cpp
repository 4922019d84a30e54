#include "script/breakpoints.h"

#include <cstring>

#include "script/binding.h"
#include "script/code.h"
#include "script/instance_world.h"
#include "script/variables.h"

void (*g_DebugWriteValue)(DebugReplyWriter* out, const VMValue* value) = nullptr;
uint64_t (*g_DebugCodeRef)(VMBuffer* code) = nullptr;
bool g_VMBreakpointsArmed = false;

namespace {

struct Breakpoint {
    uint32_t word;
    uint8_t* address; // null: free
};
Breakpoint g_table[kBreakpointSlots];

struct CodeRange {
    uint8_t* bytes;
    int length;
};
std::vector<CodeRange> g_ranges;

// The real instruction word at p, looking through an armed breakpoint.
uint32_t RealWordAt(const uint8_t* p) {
    for (const Breakpoint& b : g_table)
        if (b.address == p) return b.word;
    return ReadU32(p);
}

bool IsInstructionStart(uint8_t* bytes, int length, const uint8_t* address) {
    if (!bytes || address < bytes || address >= bytes + length) return false;
    const uint8_t* p = bytes;
    const uint8_t* end = bytes + length;
    while (p < address && p + 4 <= end) p += InstructionLength(RealWordAt(p));
    return p == address && p + 4 <= end;
}

bool InLoadedCode(uint8_t* address) {
    for (const CodeRange& r : g_ranges)
        if (IsInstructionStart(r.bytes, r.length, address)) return true;
    for (int i = 0; i < Code_EntryCount(); ++i) {
        const char* name;
        uint8_t* bytes;
        int length;
        if (Code_Entry(i, &name, &bytes, &length) && IsInstructionStart(bytes, length, address)) return true;
    }
    return false;
}

// A break word this table wrote (breakpoints changed from the service thread while a dialog holds
// the game find them armed) goes back to the instruction before its slot is dropped.
void Restore(const Breakpoint& b) {
    if (b.address && ReadU32(b.address) == kBreakpointWord && b.word != kBreakpointWord) WriteU32(b.address, b.word);
}

} // namespace

void ByteReplyWriter::Put(const void* p, size_t n) {
    if (m_pos + n > bytes.size()) bytes.resize(m_pos + n);
    std::memcpy(bytes.data() + m_pos, p, n);
    m_pos += n;
}

int VM_AddBreakpoint(uint8_t* address) {
    for (int i = 0; i < kBreakpointSlots; ++i)
        if (g_table[i].address == address && address) return i;
    // The address comes from the debugger's connection: only real instruction starts are patched.
    if (!InLoadedCode(address)) return kBreakpointRefused;
    for (int i = 0; i < kBreakpointSlots; ++i) {
        if (g_table[i].address) continue;
        g_table[i].address = address;
        g_table[i].word = ReadU32(address);
        return i;
    }
    return kBreakpointRefused;
}

int VM_RemoveBreakpoint(uint8_t* address) {
    for (int i = 0; i < kBreakpointSlots; ++i) {
        if (g_table[i].address != address || !address) continue;
        Restore(g_table[i]);
        g_table[i] = Breakpoint{0, nullptr};
        return i;
    }
    return kBreakpointRefused;
}

void VM_ArmBreakpoints() {
    for (Breakpoint& b : g_table)
        if (b.address) {
            WriteU32(b.address, kBreakpointWord);
            g_VMBreakpointsArmed = true;
        }
}

void VM_DisarmBreakpoints() {
    g_VMBreakpointsArmed = false;
    for (int i = kBreakpointSlots - 1; i >= 0; --i)
        if (g_table[i].address) WriteU32(g_table[i].address, g_table[i].word);
}

void VM_ClearBreakpoints() {
    for (int i = kBreakpointSlots - 1; i >= 0; --i) Restore(g_table[i]);
    for (Breakpoint& b : g_table) b = Breakpoint{0, nullptr};
    g_VMBreakpointsArmed = false;
}

bool VM_BreakpointSlot(int slot, uint32_t* word, uint8_t** address) {
    if (slot < 0 || slot >= kBreakpointSlots) return false;
    *word = g_table[slot].word;
    *address = g_table[slot].address;
    return true;
}

void VM_RegisterCodeRange(uint8_t* bytes, int length) {
    VM_UnregisterCodeRange(bytes);
    g_ranges.push_back(CodeRange{bytes, length});
}

void VM_UnregisterCodeRange(uint8_t* bytes) {
    for (size_t i = 0; i < g_ranges.size(); ++i)
        if (g_ranges[i].bytes == bytes) {
            g_ranges.erase(g_ranges.begin() + static_cast<long>(i));
            return;
        }
}

uint8_t* VM_BreakStop(uint32_t word, uint8_t* sp, VMContext* ctx) {
    if (g_VMProfiler.setPaused) g_VMProfiler.setPaused(true);
    // Back to the break's own start: a break word really in the code may name an operand type, and
    // its operand was stepped over with it (the words we write name none).
    ctx->pc -= InstructionLength(word);
    VM_DisarmBreakpoints();
    if (g_VMDebugger.isConnected && g_VMDebugger.isConnected() && g_VMDebugger.pausedLoop) {
        ctx->sp = sp;
        g_VMDebugger.pausedLoop(ctx);
    }
    // The instruction the break stood for, with its operand. A break word that is really in the
    // code (not one we wrote) is stepped over, or it would stop here for ever.
    uint32_t real = (ctx->pc >= 0 && ctx->pc + 4 <= ctx->codeSize) ? ReadU32(ctx->codeBytes + ctx->pc) : 0;
    if (real >= 0xFF000000u && InstrField(real) == 0)
        ctx->pc += InstructionLength(real);
    else
        sp = VM_ExecuteAt(ctx, sp);
    VM_ArmBreakpoints();
    return sp;
}

void Debug_WriteVariables(DebugReplyWriter* out, CVariableList* list, bool flag) {
    size_t countAt = out->Tell();
    out->WriteU32(0);
    if (!list || !flag) return;
    uint32_t count = 0;
    list->ForEach([&](VariableNode* n) {
        out->WriteU32(static_cast<uint32_t>(n->id));
        if (g_DebugWriteValue) g_DebugWriteValue(out, &n->value);
        ++count;
    });
    size_t end = out->Tell();
    out->SeekTo(countAt);
    out->WriteU32(count);
    out->SeekTo(end);
}

void Debug_WriteCallStack(DebugReplyWriter* out, VMContext* ctx, bool flag) {
    if (!flag) {
        out->WriteU32(0xFFFFFFFFu);
        return;
    }
    int n = g_ArgumentCount;
    if (n < 0) n = 0;
    if (n > kArgumentSlotCount) n = kArgumentSlotCount;
    out->WriteU32(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i)
        if (g_DebugWriteValue) g_DebugWriteValue(out, &ArgumentSlots[i]);

    size_t countAt = out->Tell();
    out->WriteU32(0);
    uint32_t frames = 0;
    InstanceWorld* world = InstanceWorld_Get();
    auto idOf = [world](CInstance* inst) -> uint32_t {
        return static_cast<uint32_t>(inst && world ? world->IdOf(inst) : -4); // noone
    };
    if (ctx) {
        VM_ForEachFrame(ctx, [&](const VMFrameView& f) {
            // Never a process address: the reference the structure packet gave for this code.
            out->WriteU64(g_DebugCodeRef ? g_DebugCodeRef(f.code) : 0);
            out->WriteU32(static_cast<uint32_t>(f.pc));
            out->WriteU32(idOf(f.self));
            out->WriteU32(idOf(f.other));
            int m = f.argCount < 0 ? 0 : (f.argCount > kArgumentSlotCount ? kArgumentSlotCount : f.argCount);
            out->WriteU32(static_cast<uint32_t>(m));
            for (int i = 0; i < m; ++i)
                if (g_DebugWriteValue) g_DebugWriteValue(out, &f.args[i]);
            Debug_WriteVariables(out, f.locals, true);
            ++frames;
            return true;
        });
    }
    size_t end = out->Tell();
    out->SeekTo(countAt);
    out->WriteU32(frames);
    out->SeekTo(end);
}
