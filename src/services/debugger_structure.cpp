// The reply to the IDE's game-structure request: the whole loaded game in one packet, walked fresh
// from the engine's tables each time it is asked for.
#include "foundation/console.h"
#include "foundation/containers.h"
#include "runtime/event.h"
#include "runtime/object.h"
#include "runtime/room.h"
#include "runtime/room_table.h"
#include "runtime/side_files.h"
#include "runtime/timeline.h"
#include "script/binding.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/variables.h"
#include "services/debugger_internal.h"

namespace {

constexpr int kDebugEventTypes = 11; // create to key release
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Tags are four characters read as a big-endian word, so they travel reversed.
constexpr uint32_t Tag(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// Takes a null code and one without a VM buffer alike and gives 0 for both, so callers need no
// test of their own.
uint64_t RefOf(CCode* code) { return code && code->m_pVM ? DebugRef_Code(code->m_pVM) : 0; }

// Writes the count at its place once what it counts is written.
struct LateCount {
    // Reserves the word and remembers its place. The destructor fills it in, so the count goes out
    // when the scope closes: what is counted must be written inside that scope, with n raised once
    // for each entry.
    explicit LateCount(DebugReply* out) : out(out), at(out->Tell()) { out->WriteU32(0); }
    ~LateCount() { out->PatchU32(at, n); }
    DebugReply* out;
    // An offset, not a pointer, so it still holds after the reply has grown.
    size_t at;
    uint32_t n = 0;
};

void WriteCode(DebugReply* out) {
    // This count is written before the walk, so the list must hold exactly as many entries as
    // Code_ListCount reports, or a reader loses its place.
    out->WriteU32(static_cast<uint32_t>(Code_ListCount()));
    for (CCode* c = Code_ListHead(); c; c = c->m_pNext) {
        out->WriteU32(static_cast<uint32_t>(c->m_codeIndex));
        out->WriteString(c->m_pName);
        const VMBuffer* vm = c->m_pVM;
        // The length follows the data pointer: a code without a buffer, or with a buffer that has
        // no data, is sent as an empty block.
        out->WriteBlock(vm ? vm->data : nullptr, vm && vm->data ? static_cast<uint32_t>(vm->size) : 0);
    }
}

// The outer count covers the objects, and an inner one is patched at the end of each pass over an
// event type. An object without handlers still writes eleven zero counts, because the event type
// is given only by its position.
void WriteObjects(DebugReply* out) {
    LateCount count(out);
    for (HashIterator<CObjectType> it(Object_Table()); !it.Done(); it.Next()) {
        CObjectType* o = it.Value();
        ++count.n;
        out->WriteU32(static_cast<uint32_t>(o->m_index));
        // Only the low three bits travel: flags of 0x0D are sent as 5.
        out->WriteU32(o->m_flags & 7);
        out->WriteU32(static_cast<uint32_t>(o->m_spriteIndex));
        out->WriteU32(static_cast<uint32_t>(o->m_maskIndex));
        out->WriteU32(static_cast<uint32_t>(o->m_depth));
        out->WriteU32(static_cast<uint32_t>(o->m_parentIndex));
        out->WriteString(o->m_pName);
        for (int type = 0; type < kDebugEventTypes; ++type) {
            LateCount handlers(out);
            for (int n = 0; n < o->EventSlotCount(type); ++n) {
                CEvent* e = o->GetEvent(type, n);
                // Empty slots are left out, which is why the slot number goes ahead of each
                // handler.
                if (!e) continue;
                ++handlers.n;
                out->WriteU32(static_cast<uint32_t>(n));
                out->WriteU32(static_cast<uint32_t>(e->m_pCode->m_codeIndex));
                out->WriteU64(RefOf(e->m_pCode));
                out->WriteString(e->m_pCode->m_pName);
            }
        }
    }
}

void WriteScripts(DebugReply* out) {
    LateCount count(out);
    for (int i = 0; i < Script_Count(); ++i) {
        CScript* s = Script_Get(i);
        // Skipped before the count is raised, so the number sent matches the entries that follow.
        if (!s || s->m_codeIndex < 0) continue;
        ++count.n;
        out->WriteU32(static_cast<uint32_t>(s->m_codeIndex));
        out->WriteU64(RefOf(s->m_pCode));
        out->WriteString(Script_GetName(i));
    }
}

// Four lists in a fixed order: built-in functions, built-in variables, user variables with their
// ids, and the string table. The inner blocks close each LateCount before the next list starts.
void WriteNames(DebugReply* out) {
    out->WriteU32(static_cast<uint32_t>(Builtin_Count()));
    for (int i = 0; i < Builtin_Count(); ++i) {
        BuiltinFunctionRow* row = Builtin_Row(i);
        // The function count is already written, so a missing row must still produce a string
        // entry.
        out->WriteString(row ? row->name : nullptr);
    }
    {
        LateCount count(out);
        for (int i = 0; i < Variable_BuiltIn_Count(); ++i) {
            const char* name = Variable_BuiltIn_Name(i);
            if (!name || !*name) continue;
            ++count.n;
            out->WriteString(name);
        }
    }
    {
        LateCount count(out);
        for (int i = 0; i < Code_Variable_NameCount(); ++i) {
            const char* name = Code_Variable_GetName(kUserVariableIdBase + i);
            if (!name || !*name) continue;
            ++count.n;
            out->WriteU32(static_cast<uint32_t>(Code_Variable_GetId(name)));
            out->WriteString(name);
        }
    }
    // The string table is named by a reference of its own kind: nothing the IDE can send back uses it.
    out->WriteU64(0);
    out->WriteU32(static_cast<uint32_t>(Code_StringCount()));
    for (int i = 0; i < Code_StringCount(); ++i) out->WriteString(Code_String(i));
}

// For each room: its name, its creation code, then the instances that have code. The code part
// varies in length: a code index with a reference takes 12 bytes, while kNone stands alone in 4,
// so a reader must look at the first word before going on.
void WriteCreationCode(DebugReply* out) {
    out->WriteU32(static_cast<uint32_t>(Room_Count()));
    int placed = 0; // instance entries of the debug file are taken in turn across the rooms
    for (int r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Get(r);
        out->WriteString(room ? room->m_name : nullptr);
        CCode* code = room ? room->m_code.get() : nullptr;
        if (code && code->m_pVM) {
            out->WriteU32(static_cast<uint32_t>(code->m_codeIndex));
            out->WriteU64(RefOf(code));
        } else {
            out->WriteU32(kNone);
        }
        // Declared ahead of the test for a definition, so a room without one still sends a count
        // of zero when the loop continues.
        LateCount count(out);
        const RoomDefinition* def = room ? room->Definition() : nullptr;
        if (!def) continue;
        for (const RoomInstanceEntry& e : def->instances) {
            // Only instances with creation code of their own in the game data: e.code is the
            // place in the code table, which every instance has.
            CCode* c = Code_GetByIndex(e.code);
            if (e.id < 0 || !c || c->m_codeIndex == -1) continue;
            ++count.n;
            out->WriteU32(static_cast<uint32_t>(c->m_codeIndex));
            out->WriteU64(RefOf(c));
            out->WriteString(placed < DebugFile_InstanceCount() ? DebugFile_InstanceSource(placed) : nullptr);
            // Raised only for instances that were written. If the first room writes two and the
            // second three, the second takes debug entries 2, 3 and 4. Past the last entry the
            // source is sent as null.
            ++placed;
            out->WriteU32(static_cast<uint32_t>(e.id));
        }
    }
}

void WriteTimelines(DebugReply* out) {
    out->WriteU32(static_cast<uint32_t>(TimeLine_Count()));
    for (int t = 0; t < TimeLine_Count(); ++t) {
        CTimeLine* line = TimeLine_Get(t);
        out->WriteString(TimeLine_GetName(t));
        int moments = line ? line->GetMomentCount() : 0;
        out->WriteU32(static_cast<uint32_t>(moments));
        for (int m = 0; m < moments; ++m) {
            // These presets stand when the entry yields no event: the moment is then sent with
            // code index -1 and reference 0.
            int script = -1;
            CEvent* event = nullptr;
            line->GetEntry(m, &script, &event);
            CCode* code = event ? event->m_pCode : nullptr;
            out->WriteU32(static_cast<uint32_t>(line->GetMomentTime(m)));
            out->WriteU32(static_cast<uint32_t>(code ? code->m_codeIndex : -1));
            out->WriteU64(RefOf(code));
        }
    }
}

} // namespace

// Calls fn for the code list and then for the codes held by objects, scripts, rooms and timelines.
// The same code may come up more than once, and a room without creation code passes null, so fn
// must cope with both. Unlike WriteObjects, this covers kEventTypeCount event types.
void Debug_ForEachGameCode(const std::function<void(CCode*)>& fn) {
    for (CCode* c = Code_ListHead(); c; c = c->m_pNext) fn(c);
    for (HashIterator<CObjectType> it(Object_Table()); !it.Done(); it.Next())
        for (int type = 0; type < kEventTypeCount; ++type)
            for (int n = 0; n < it.Value()->EventSlotCount(type); ++n)
                if (CEvent* e = it.Value()->GetEvent(type, n)) fn(e->m_pCode);
    for (int i = 0; i < Script_Count(); ++i)
        if (CScript* s = Script_Get(i)) fn(s->m_pCode);
    for (int r = 0; r < Room_Count(); ++r)
        if (CRoom* room = Room_Get(r)) fn(room->m_code.get());
    for (int t = 0; t < TimeLine_Count(); ++t) {
        CTimeLine* line = TimeLine_Get(t);
        for (int m = 0; line && m < line->GetMomentCount(); ++m) {
            int script = -1;
            CEvent* event = nullptr;
            if (line->GetEntry(m, &script, &event) && event) fn(event->m_pCode);
        }
    }
}

void Debug_SendGameStructure(nbSocket* client, DebugReply* out) {
    // Must come first: the size is patched at a fixed offset that counts from an empty reply.
    out->Clear();
    out->WriteU32(kDebugMagic);
    // Holds the place of the packet size, at byte offset 4, right after the magic word.
    out->WriteU32(0);
    out->WriteU32(2);
    out->WriteU32(Tag("VER_"));
    out->WriteU32(4);
    out->WriteU32(0); // the platform number of this system
    out->WriteU32(Tag("CODE"));
    WriteCode(out);
    out->WriteU32(Tag("OBJ_"));
    WriteObjects(out);
    out->WriteU32(Tag("SCRT"));
    WriteScripts(out);
    out->WriteU32(Tag("FUNC"));
    WriteNames(out);
    out->WriteU32(Tag("CCOD"));
    WriteCreationCode(out);
    out->WriteU32(Tag("TMLN"));
    WriteTimelines(out);
    // The size takes in the whole packet, header included, so it can be set only after the last
    // section and before sending.
    out->PatchU32(4, static_cast<uint32_t>(out->bytes.size()));
    g_MainConsole->Output("Debug_SendGameStructure: packet size %d\n", static_cast<int>(out->bytes.size()));
    Debug_Send(client, *out);
}
