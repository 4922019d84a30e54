// The remote debugger's protocol: the IDE's commands and the replies to them. Everything the IDE sends
// is outside input: every field is read through a bounds-checked reader, and a packet cut short answers
// nothing.
#include <cmath>
#include <chrono>
#include <climits>
#include <thread>

#include "data/buffer.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "render/d3d_device.h"
#include "render/readback.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "runtime/instance.h"
#include "runtime/run_state.h"
#include "script/builtins.h"
#include "script/error.h"
#include "script/line_info.h"
#include "script/variables.h"
#include "script/verifier.h"
#include "script/vm.h"
#include "services/debugger.h"
#include "services/debugger_internal.h"
#include "services/network.h"
#include "services/profiler.h"

int64_t g_DebugWatchBudgetUs = kDebugWatchBudgetUs;

namespace {

constexpr int kPageItems = 1024;    // bytes of a buffer page
constexpr int kArrayRowsPerPage = 10;
constexpr uint32_t kStringPushWord = 0xc0070000u;
constexpr uint32_t kNotFound = 0xFFFFFFFFu;

void StartReply(DebugReply* r, uint32_t command) {
    r->Clear();
    r->WriteU32(kDebugMagic);
    r->WriteU32(0);
    r->WriteU32(command);
}

void FinishReply(DebugReply* r) { r->PatchU32(4, static_cast<uint32_t>(r->bytes.size())); }

// Frames counted since the last status, truncated; no frame gives the value the truncation of a
// not-a-number quotient gives, written out rather than left to an undefined conversion.
int32_t AverageFps() {
    int32_t fps = INT32_MIN;
    if (g_Debugger.fpsCount > 0) {
        double avg = static_cast<double>(g_Debugger.fpsSum) / g_Debugger.fpsCount;
        if (std::isfinite(avg) && avg > INT32_MIN && avg < INT32_MAX) fps = static_cast<int32_t>(avg);
    }
    g_Debugger.fpsSum = 0;
    g_Debugger.fpsCount = 0;
    return fps;
}

bool ReadStatus(DebugReply* out, DebugRequest& in) {
    uint32_t echo = in.U32();
    int32_t options = in.S32();
    if (!in.ok()) return false;
    out->WriteU32(g_Debugger.paused ? 1 : 0);
    out->WriteU32(echo);
    out->WriteS32(AverageFps());
    out->WriteU32(Debug_HeapInUse());
    out->WriteU64(0);
    Debug_WriteConsoleText(out);
    Debug_SetProfilerSampling((options & 1) != 0);
    Debug_SetFramePacing((options & 2) == 0);
    Buffer_Standard profile(64, eBuffer_Grow, 1);
    Profiler_WriteToBuffer(&profile);
    if (profile.m_Position > 0 && profile.m_pData)
        out->WriteBytes(profile.m_pData, static_cast<size_t>(profile.m_Position));
    return true;
}

bool ReadInstances(DebugReply* out, DebugRequest& in) {
    uint32_t n = in.U32();
    if (!in.ok() || n > in.Remaining() / 4) return false;
    out->WriteU32(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = in.U32();
        out->WriteU32(id);
        CInstance* inst = Instance_FindById(static_cast<int>(id));
        if (!inst) {
            out->WriteU32(0);
            continue;
        }
        out->WriteU32(1);
        Debug_WriteInstance(out, inst);
    }
    return in.ok();
}

// Patches a word of the watch code; false when it would lie outside it.
bool PatchWord(std::vector<uint8_t>& code, int64_t at, uint32_t word, uint32_t keepMask) {
    if (at < 0 || at + 4 > static_cast<int64_t>(code.size())) return false;
    uint32_t old = 0;
    std::memcpy(&old, code.data() + at, 4);
    word = (old & keepMask) | (word & ~keepMask);
    std::memcpy(code.data() + at, &word, 4);
    return true;
}

// The run state a watch's run may change, put back when it ends. A report inside the watch raises the
// count of reports that stop code, which the game compares around the built-in it stands in
// (script_execute at a breakpoint, show_message while the service thread answers): left raised, the
// game's code would stop behind that built-in. A step the IDE asked for is the game's: the watch runs
// without it, or its own lines would take the stop.
class WatchRunScope {
public:
    WatchRunScope()
        : m_mode(g_WatchEvaluation), m_raised(g_ErrorRaised), m_breakPending(g_VMBreakPending),
          m_stops(g_CodeStopReports), m_stepMode(g_VMStepMode) {
        g_WatchEvaluation = true;
        g_ErrorRaised = false;
        g_VMBreakPending = false;
        g_VMStepMode = -1;
    }
    ~WatchRunScope() {
        Process_LimitCodeTime(0);
        g_WatchEvaluation = m_mode;
        g_ErrorRaised = m_raised;
        g_VMBreakPending = m_breakPending;
        g_CodeStopReports = m_stops;
        g_VMStepMode = m_stepMode;
    }
    WatchRunScope(const WatchRunScope&) = delete;
    WatchRunScope& operator=(const WatchRunScope&) = delete;

private:
    bool m_mode, m_raised, m_breakPending;
    unsigned m_stops;
    int m_stepMode;
};

VMValue EvaluateWatch(std::vector<uint8_t>& code, const std::vector<std::string>& strings, bool patchedOk) {
    VMValue result = MakeReal(0);
    // The watch's string table is in place before the check: its pushes name it.
    std::vector<const char*> texts;
    for (const std::string& s : strings) texts.push_back(s.c_str());
    VM_SetWatchStrings(texts.data(), static_cast<int>(texts.size()));
    bool failed = !patchedOk;
    if (!failed && !code.empty()) {
        VerifyResult check = Bytecode_Verify(code.data(), static_cast<int>(code.size()));
        // The watch's answer is read as a value: code that can end with anything else fails.
        failed = !check.ok || !check.leavesValue;
    } else {
        failed = true;
    }
    if (!failed) {
        static CInstance* s_private = new CInstance(0, 0, 0, -1, false);
        WatchRunScope scope;
        VMBuffer buffer(code.data(), static_cast<int>(code.size()));
        VMContext* frame = g_Debugger.frame;
        CInstance* self = frame ? frame->self : s_private;
        CInstance* other = frame ? frame->other : s_private;
        // Code still running when the budget is spent stops as on a quit request, and the watch fails.
        Process_LimitCodeTime(g_DebugWatchBudgetUs);
        // Paused inside code, the watch sees that code's locals.
        if (frame && frame->locals)
            RunBytecodeWithLocals("watch", self, other, &buffer, &result, frame->locals);
        else
            RunBytecode("watch", self, other, &buffer, &result, nullptr, nullptr);
        buffer.data = nullptr; // the bytes belong to the vector
        failed = g_ErrorRaised || Process_CodeTimeUp();
    }
    VM_SetWatchStrings(nullptr, 0);
    if (failed) {
        FreeValue(&result);
        result = MakeString("Unable to evaluate");
    }
    return result;
}

bool ReadWatches(DebugReply* out, DebugRequest& in) {
    uint32_t n = in.U32();
    if (!in.ok()) return false;
    out->WriteU32(n);
    for (uint32_t w = 0; w < n && in.ok(); ++w) {
        uint32_t id = in.U32();
        in.String();
        uint32_t size = in.U32();
        const uint8_t* bytes = in.Bytes(size);
        if (!bytes) return false;
        std::vector<uint8_t> code(bytes, bytes + size);
        bool patched = true;
        // Variable and function references: the word after each offset takes the id. Names are looked
        // up, never added: the peer could otherwise grow the process's names without end.
        for (int pass = 0; pass < 2; ++pass) {
            uint32_t count = in.U32();
            for (uint32_t i = 0; i < count && in.ok(); ++i) {
                std::string name = in.String();
                int id2 = -1;
                if (pass == 0)
                    id2 = Code_Variable_LookUpId(name.c_str());
                else if (!FindFunction(name.c_str(), &id2))
                    id2 = -1;
                uint32_t m = in.U32();
                for (uint32_t k = 0; k < m && in.ok(); ++k) {
                    int64_t at = static_cast<int64_t>(in.U32()) + 4;
                    uint32_t keep = pass == 0 ? 0xE0000000u : 0;
                    uint32_t word = pass == 0 ? (static_cast<uint32_t>(id2) & 0x1FFFFFFFu) : static_cast<uint32_t>(id2);
                    if (!PatchWord(code, at, word, keep)) patched = false;
                }
            }
        }
        std::vector<std::string> strings;
        uint32_t c = in.U32();
        for (uint32_t i = 0; i < c && in.ok(); ++i) {
            std::string s = in.String();
            if (!s.empty() && s.back() == '\0') s.pop_back();
            strings.push_back(s);
        }
        uint32_t d = in.U32();
        for (uint32_t i = 0; i < d && in.ok(); ++i)
            if (!PatchWord(code, static_cast<int64_t>(in.U32()) - 4, kStringPushWord, 0)) patched = false;
        if (!in.ok()) return false;
        VMValue v = EvaluateWatch(code, strings, patched);
        out->WriteU32(id);
        Debug_WriteValue(out, &v);
        FreeValue(&v);
    }
    return in.ok();
}

bool ReadVMState(DebugReply* out, DebugRequest& in) {
    int32_t bits = in.S32();
    if (!in.ok()) return false;
    out->WriteU32(g_Debugger.paused ? 1 : 0);
    if (!g_Debugger.paused) {
        Debug_WriteVMState(out, bits);
        return true;
    }
    out->WriteU32(Debug_HeapInUse());
    out->WriteU64(0);
    Debug_WriteVMStateFull(out, bits);
    return true;
}

bool ReadArrays(DebugReply* out, DebugRequest& in) {
    uint32_t n = in.U32();
    if (!in.ok() || n > in.Remaining() / 12) return false;
    out->WriteU32(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t ref = in.U64();
        int32_t first = in.S32();
        out->WriteU64(ref);
        ScriptArray* array = DebugRef_DecodeArray(ref);
        int rows = array && array->rows ? array->rowCount : 0;
        out->WriteU32(static_cast<uint32_t>(rows));
        int start = first < 0 ? 0 : first;
        out->WriteU32(static_cast<uint32_t>(start));
        int count;
        if (first < 0)
            count = rows <= kArrayRowsPerPage ? rows : 0;
        else
            count = std::max(0, std::min(rows - first, kArrayRowsPerPage));
        out->WriteU32(static_cast<uint32_t>(count));
        for (int r = start; r < start + count; ++r) {
            const ArrayRow& row = array->rows[r];
            int length = row.items ? row.length : 0;
            out->WriteU32(static_cast<uint32_t>(length));
            for (int k = 0; k < length; ++k) Debug_WriteValue(out, &row.items[k]);
        }
    }
    return in.ok();
}

bool ReadDsPages(DebugReply* out, DebugRequest& in) {
    uint32_t n = in.U32();
    if (!in.ok() || n > in.Remaining() / 12) return false;
    out->WriteU32(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t kind = in.U32();
        int32_t handle = in.S32();
        int32_t first = in.S32();
        out->WriteU32(kind);
        out->WriteU32(static_cast<uint32_t>(handle));
        out->WriteU32(static_cast<uint32_t>(first < 0 ? 0 : first));
        Debug_WriteDsPage(out, static_cast<int>(kind), handle, first);
    }
    return in.ok();
}

bool ReadBuffers(DebugReply* out, DebugRequest& in) {
    int32_t n = in.S32();
    if (!in.ok() || n < 0 || static_cast<uint32_t>(n) > in.Remaining() / 8) return false;
    out->WriteU32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        int32_t handle = in.S32();
        uint32_t page = in.U32();
        out->WriteU32(static_cast<uint32_t>(handle));
        IBuffer* b = Buffer_Get(handle);
        if (!b || !b->m_pData) {
            out->WriteU32(kNotFound);
            continue;
        }
        int size = b->m_Size;
        int64_t offset = static_cast<int64_t>(page) * kPageItems;
        if (offset >= size) offset = size > 0 ? static_cast<int64_t>((size - 1) / kPageItems) * kPageItems : 0;
        int64_t length = std::max<int64_t>(0, std::min<int64_t>(size - offset, kPageItems));
        out->WriteU32(static_cast<uint32_t>(size));
        out->WriteU32(static_cast<uint32_t>(b->m_Kind));
        out->WriteU32(static_cast<uint32_t>(b->m_Alignment));
        out->WriteU32(static_cast<uint32_t>(b->m_Position));
        out->WriteU32(static_cast<uint32_t>(offset));
        out->WriteU32(static_cast<uint32_t>(length));
        out->WriteBytes(b->m_pData + offset, static_cast<size_t>(length));
    }
    return in.ok();
}

bool WriteDsItem(DebugReply* out, DebugRequest& in) {
    uint32_t kind = in.U32();
    int32_t handle = in.S32();
    int32_t index = in.S32();
    int32_t y = in.S32();
    uint32_t valueKind = in.U32();
    VMValue v;
    if (valueKind == 1) {
        std::string s = in.String();
        if (!s.empty() && s.back() == '\0') s.pop_back();
        v = MakeString(s.c_str());
    } else {
        v = MakeReal(in.F64());
    }
    bool ok = in.ok() && Debug_SetDsItem(static_cast<int>(kind), handle, index, y, &v);
    FreeValue(&v);
    if (!in.ok()) return false;
    out->WriteU32(ok ? 1 : 0);
    return true;
}

// One texture's pixels as the device holds them, or null: a texture index (flag set) or a surface id.
uint32_t* ReadTexture(uint32_t id, bool isTexture, int* texture, int* surface, int* width, int* height) {
    if (id > INT32_MAX || !GR_D3D_Device()) return nullptr;
    *texture = isTexture ? static_cast<int>(id) : GR_Surface_GetTexture(static_cast<int>(id));
    *surface = isTexture ? -1 : static_cast<int>(id);
    TextureNode* node = GR_Texture_Get(*texture);
    if (!node) return nullptr;
    if (isTexture) {
        const TextureEntry* e = GR_Texture_Entry(*texture);
        *width = e->width;
        *height = e->height;
    } else {
        *width = GR_Surface_GetWidth(*surface);
        *height = GR_Surface_GetHeight(*surface);
    }
    if (*width <= 0 || *height <= 0) return nullptr;
    return isTexture ? GR_Texture_ReadPixels(node, 0, 0, *width, *height)
                     : GR_D3D_ReadTexturePixels(node, 0, 0, *width, *height);
}

bool ReadTextures(DebugReply* out, DebugRequest& in) {
    int32_t n = in.S32();
    if (!in.ok() || n < 0 || static_cast<uint32_t>(n) > in.Remaining() / 8) return false;
    out->WriteU32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        uint32_t id = in.U32();
        bool isTexture = in.U32() != 0;
        int texture = -1, surface = -1, width = 0, height = 0;
        uint32_t* pixels = ReadTexture(id, isTexture, &texture, &surface, &width, &height);
        if (!pixels) {
            out->WriteS32(-1);
            continue;
        }
        const uint32_t bytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
        out->WriteS32(texture);
        out->WriteS32(surface);
        out->WriteU32(static_cast<uint32_t>(width));
        out->WriteU32(static_cast<uint32_t>(height));
        out->WriteU32(bytes);
        out->WriteBytes(pixels, bytes);
        MemoryManager::Free(pixels);
    }
    return in.ok();
}

bool ReadCommand(uint32_t command, DebugReply* out, DebugRequest& in) {
    switch (command) {
    case 1: return ReadStatus(out, in);
    case 7: return ReadInstances(out, in);
    case 9: return ReadWatches(out, in);
    case 10: return ReadVMState(out, in);
    case 11: return ReadArrays(out, in);
    case 12: return ReadDsPages(out, in);
    case 15: return ReadBuffers(out, in);
    case 16: return WriteDsItem(out, in);
    case 17: return ReadTextures(out, in);
    default:
        g_MainConsole->Output("Debug_ReadCommand: unknown command %d\n", static_cast<int>(command));
        return true;
    }
}

bool IsReadCommand(uint32_t c) {
    return c == 1 || c == 7 || (c >= 9 && c <= 12) || (c >= 15 && c <= 17);
}

void Breakpoints(DebugRequest& in) {
    uint32_t n = in.U32();
    for (uint32_t i = 0; i < n && in.ok(); ++i) {
        uint64_t ref = in.U64();
        uint32_t flag = in.U32();
        if (!in.ok()) return;
        VMBuffer* code = nullptr;
        uint32_t offset = 0;
        // Only an instruction start inside code that was handed out is ever patched.
        if (!DebugRef_DecodeCode(ref, &code, &offset) || offset >= static_cast<uint32_t>(code->size)) continue;
        if (flag == 1) {
            // Code compiled at load is not in the game image: it is named to the VM for the check of
            // instruction boundaries only while the breakpoint is added.
            VM_RegisterCodeRange(code->data, code->size);
            VM_AddBreakpoint(code->data + offset);
            VM_UnregisterCodeRange(code->data);
        } else if (flag == 0)
            VM_RemoveBreakpoint(code->data + offset);
    }
}

DebugReply& Reply() {
    static DebugReply reply;
    return reply;
}

} // namespace

size_t Debug_ReplyBytes() { return Reply().bytes.capacity(); }

// The connection does not block: a reply larger than one send takes goes out in pieces, waiting for
// room a little at a time; an IDE that stops reading for seconds loses the rest, and so does one that
// is slow while the game is asked to quit (the quit must not wait on it).
void Debug_Send(nbSocket* client, const DebugReply& reply) {
    if (!client) return;
    size_t sent = 0;
    for (int idle = 0; sent < reply.bytes.size() && idle < 5000 && !(idle > 0 && Entry_QuitRequested());) {
        long n = client->Write(reply.bytes.data() + sent, reply.bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            idle = 0;
        } else {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void Debug_Step(int mode) {
    VMContext* frame = g_Debugger.frame;
    VMCodeInfo here = frame ? VM_CodeInfo(frame) : VMCodeInfo{};
    if (here.source) {
        const DebugEntry* entry = VM_FindDebugEntry(here.debugInfo, frame->pc);
        g_VMPausedLine = entry ? VM_SourceLine(entry, here.source, nullptr) : -1;
        g_VMPausedSource = here.source;
        g_VMStepDepth = frame->callDepth;
    } else {
        g_VMPausedLine = -1;
        g_VMPausedSource = nullptr;
        g_VMStepDepth = 0;
    }
    g_Debugger.paused = false;
    Run_Paused = 0;
    g_VMStepMode = mode;
}

void ProcessDebugPacket(nbSocket* client, const uint8_t* data, size_t size) {
    DebugRequest in(data, size);
    uint32_t magic = in.U32(), header = in.U32(), length = in.U32(), command = in.U32();
    // Bytes that are not one whole IDE packet are not a command.
    if (!in.ok() || magic != kDebugMagic || header != kDebugIdeHeader || length != size) return;
    DebugReply& reply = Reply();
    if (IsReadCommand(command)) {
        StartReply(&reply, command);
        if (!ReadCommand(command, &reply, in)) return;
        FinishReply(&reply);
        Debug_Send(client, reply);
        return;
    }
    switch (command) {
    case 2: Debug_SendGameStructure(client, &reply); break;
    case 3: Debug_SetPaused(true); break;
    case 4: Debug_SetPaused(false); break;
    case 6: {
        uint32_t mode = in.U32();
        if (in.ok() && mode <= 2) Debug_Step(static_cast<int>(mode));
        break;
    }
    case 8: Breakpoints(in); break;
    case 13: g_Run.pendingRoom = kRoomRestartGame; break;
    case 14:
        StartReply(&reply, 14);
        reply.WriteU32(static_cast<uint32_t>(g_Debugger.mouseInstance));
        FinishReply(&reply);
        Debug_Send(client, reply);
        break;
    case 18: {
        int32_t n = in.S32();
        if (!in.ok() || n < 0 || static_cast<uint32_t>(n) > in.Remaining() / 4) return;
        StartReply(&reply, 18);
        reply.WriteU32(static_cast<uint32_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            uint32_t sub = static_cast<uint32_t>(in.S32());
            if (!in.ok()) return;
            reply.WriteU32(sub);
            if (!IsReadCommand(sub)) {
                g_MainConsole->Output("Debug_ReadCommand: unknown command %d\n", static_cast<int>(sub));
                continue;
            }
            if (!ReadCommand(sub, &reply, in)) return;
        }
        FinishReply(&reply);
        Debug_Send(client, reply);
        break;
    }
    default:
        g_SecondConsole->Output("ProcessDebugPacket called with unknown command %d\n", static_cast<int>(command));
        break;
    }
}

void DebugReply::WriteString(const char* text) {
    if (!text) text = "<null>";
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    WriteU32(n + 1);
    WriteBytes(text, n + 1);
}

void DebugReply::WriteBlock(const uint8_t* p, uint32_t n) {
    WriteU32(n);
    WriteBytes(p, n);
    static const uint8_t zeros[4] = {};
    WriteBytes(zeros, (4 - n % 4) % 4);
}

std::string DebugRequest::String() {
    uint32_t n = U32();
    const uint8_t* p = Bytes(n);
    if (!p) return "";
    std::string s(reinterpret_cast<const char*>(p), n);
    return s;
}

const uint8_t* DebugRequest::Bytes(size_t n) {
    if (!m_ok || n > m_size - m_pos) {
        m_ok = false;
        return nullptr;
    }
    const uint8_t* p = m_data + m_pos;
    m_pos += n;
    return p;
}
