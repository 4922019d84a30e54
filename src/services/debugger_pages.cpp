// The debugger's view of game data: the references handed to the IDE, the value record, the
// data-structure pages and writes, and the two VM snapshots.
#include <malloc.h>

#include <algorithm>
#include <climits>

#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/console.h"
#include "graphics/sprite_facts.h"
#include "render/d3d_state.h"
#include "render/draw_state.h"
#include "render/state_cache.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "runtime/instance.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "script/code.h"
#include "script/variables.h"
#include "script/vm.h"
#include "services/debugger.h"
#include "services/debugger_internal.h"

namespace {

constexpr int kPageItemCount = 50;
constexpr int kGridCells = 400;
// Stands where a page's first word, the total or the grid's width, would be when the handle names
// no structure.
constexpr uint32_t kNoStructure = 0xFFFFFFFFu;
constexpr uint64_t kArrayRefBit = 1ull << 63;

// A reference holds a position in one of these tables plus one, so entries must not move while the
// IDE may still hold references. Only DebugRef_Reset shortens the tables.
std::vector<VMBuffer*> g_codeRefs;
std::vector<ScriptArray*> g_arrayRefs;

// Code a reference may name: the game's code as its tables hold it now, or the code the game is
// stopped in.
bool CodeIsLive(const VMBuffer* code) {
    // The pointer is only compared, never followed, because the code it named may have been freed
    // since the reference was handed out.
    if (!code) return false;
    // The stopped code is accepted even when the game's tables don't list it, and this test also
    // spares the walk over them.
    if (g_Debugger.frame && g_Debugger.frame->code == code) return true;
    bool live = false;
    Debug_ForEachGameCode([&](CCode* c) {
        if (c && c->m_pVM == code) live = true;
    });
    return live;
}

enum DsKind { kList = 0, kMap = 1, kStack = 2, kQueue = 3, kPriority = 4, kGrid = 5 };

// Total, then the count of items sent: with a negative first item all of them up to a page's worth,
// else from first on, at most a page. A first past the end gives the negative count the IDE knows,
// and no item; the caller sends what this answers.
int WritePageCount(DebugReply* out, int total, int* first) {
    out->WriteU32(static_cast<uint32_t>(total));
    // With 120 items, first 100 gives a count of 20 and first 0 gives 50. First 130 writes -10 and
    // returns 0. A negative first writes 0, since 120 items exceed one page, while 30 items would
    // all be sent.
    int64_t count;
    if (*first < 0) {
        *first = 0;
        count = total <= kPageItemCount ? total : 0;
    } else {
        count = std::min<int64_t>(static_cast<int64_t>(total) - *first, kPageItemCount);
    }
    out->WriteU32(static_cast<uint32_t>(static_cast<int32_t>(std::max<int64_t>(count, INT32_MIN))));
    return count > 0 ? static_cast<int>(count) : 0;
}

// The map's index-th entry in iteration order, or null.
DsMapEntry* MapEntryAt(CDS_Map* map, int index) {
    // Walks from the start in the same order as the map page, so an index the IDE took from a page
    // finds the same entry as long as the map hasn't changed in between.
    int i = 0;
    for (VMValue* key = map->FindFirst(); key; key = map->FindNext(key), ++i)
        if (i == index) return map->FindValue(key);
    return nullptr;
}

void WriteInstanceList(DebugReply* out, bool asked) {
    CRoom* room = Run_CurrentRoom();
    if (!asked || !room) {
        out->WriteU32(0);
        return;
    }
    InstanceList* list = room->Active();
    // The count isn't known until the list has been walked, so its place is remembered here,
    // filled with a zero and patched afterwards.
    size_t at = out->Tell();
    out->WriteU32(0);
    uint32_t n = 0;
    for (CInstance* i = list->first; i; i = i->next) {
        out->WriteU32(static_cast<uint32_t>(i->i_id));
        out->WriteU32(static_cast<uint32_t>(i->i_objindex));
        ++n;
    }
    out->PatchU32(at, n);
}

// Stacks come before maps here, unlike in DsKind, where a map is 1 and a stack is 2. The counts
// carry no labels, so the reader depends on this order.
void WriteDsCounts(DebugReply* out) {
    out->WriteU32(static_cast<uint32_t>(g_DsListPool.count));
    out->WriteU32(static_cast<uint32_t>(g_DsStackPool.count));
    out->WriteU32(static_cast<uint32_t>(g_DsMapPool.count));
    out->WriteU32(static_cast<uint32_t>(g_DsQueuePool.count));
    out->WriteU32(static_cast<uint32_t>(g_DsPriorityPool.count));
    out->WriteU32(static_cast<uint32_t>(g_DsGridPool.count));
}

// An error is sent once: the text has to be written before the clear, and the next snapshot sends
// an empty string unless Debugger_ShowError has run again.
void WriteErrorText(DebugReply* out) {
    out->WriteString(g_Debugger.errorWaiting ? g_Debugger.error.c_str() : "");
    g_Debugger.errorWaiting = false;
    g_Debugger.error.clear();
}

int IdOf(CInstance* inst) { return inst ? inst->i_id : -4; }

} // namespace

// --- references -----------------------------------------------------------------------------------

uint64_t DebugRef_Code(VMBuffer* code) {
    // The same code gets the same reference each time. The first entry yields 0x100000000; the low
    // 32 bits stay zero to leave room for a byte offset, and the plus one keeps 0 free to mean no
    // code.
    auto it = std::find(g_codeRefs.begin(), g_codeRefs.end(), code);
    size_t index = static_cast<size_t>(it - g_codeRefs.begin());
    if (it == g_codeRefs.end()) g_codeRefs.push_back(code);
    return static_cast<uint64_t>(index + 1) << 32;
}

bool DebugRef_DecodeCode(uint64_t ref, VMBuffer** code, uint32_t* offset) {
    // An array reference has its top bit set and would otherwise be read as a huge code index.
    if (ref & kArrayRefBit) return false;
    // For example, 0x200000010 names the second entry, g_codeRefs[1], with offset 16.
    uint64_t index = ref >> 32;
    if (index == 0 || index > g_codeRefs.size()) return false;
    VMBuffer* c = g_codeRefs[index - 1];
    // Entries stay in the table after their code is unloaded, so being listed is not enough.
    if (!CodeIsLive(c)) return false;
    *code = c;
    *offset = static_cast<uint32_t>(ref);
    return true;
}

uint64_t DebugRef_Array(ScriptArray* array) {
    // The array must not be null: null marks a freed slot, and the search would match it.
    // Debug_WriteValue sends 0 for a null array without coming here.
    auto it = std::find(g_arrayRefs.begin(), g_arrayRefs.end(), array);
    size_t index = static_cast<size_t>(it - g_arrayRefs.begin());
    if (it == g_arrayRefs.end()) {
        // A slot of a freed array is taken again before the table grows.
        auto freeSlot = std::find(g_arrayRefs.begin(), g_arrayRefs.end(), nullptr);
        index = static_cast<size_t>(freeSlot - g_arrayRefs.begin());
        if (freeSlot == g_arrayRefs.end())
            g_arrayRefs.push_back(array);
        else
            *freeSlot = array;
    }
    // The index was taken before any push, so it is already the new entry's position. The first
    // array gives 0x8000000000000001.
    return kArrayRefBit | static_cast<uint64_t>(index + 1);
}

// Null covers a code reference, an index out of range and the slot of an array that has since been
// freed, so callers need just one test.
ScriptArray* DebugRef_DecodeArray(uint64_t ref) {
    if (!(ref & kArrayRefBit)) return nullptr;
    uint64_t index = ref & ~kArrayRefBit;
    if (index == 0 || index > g_arrayRefs.size()) return nullptr;
    return g_arrayRefs[index - 1];
}

// Emptying the slot instead of erasing it keeps the positions, and with them the references, of
// the other arrays. An array that was never handed out changes nothing.
void DebugRef_ArrayFreed(ScriptArray* array) {
    for (ScriptArray*& a : g_arrayRefs)
        if (a == array) a = nullptr;
}

void DebugRef_Reset() {
    g_codeRefs.clear();
    g_arrayRefs.clear();
}

// --- values ---------------------------------------------------------------------------------------

void Debug_WriteValue(DebugReplyWriter* writer, const VMValue* value) {
    // The machine knows this function through the DebugReplyWriter interface, but doubles and
    // strings need DebugReply's own methods, so the writer passed in must be a DebugReply.
    auto* out = static_cast<DebugReply*>(writer);
    // The kind goes out as stored, while the payload is chosen by VMValue_Kind.
    out->WriteU32(value->kind);
    switch (VMValue_Kind(*value)) {
    case VALUE_REAL: out->WriteF64(value->val); break;
    case VALUE_STRING: out->WriteString(value->str); break;
    case VALUE_ARRAY: out->WriteU64(value->arr ? DebugRef_Array(value->arr) : 0); break;
    // The 32-bit value is widened with its sign, so -1 arrives as 64 set bits.
    case VALUE_PTR: out->WriteU64(static_cast<uint64_t>(static_cast<int64_t>(value->v32))); break;
    case VALUE_INT64: out->WriteU64(static_cast<uint64_t>(value->v64)); break;
    case VALUE_INT32: out->WriteS32(value->v32); break;
    // Other kinds send the kind word alone, so a reader must not expect a payload after them.
    default: break;
    }
}

// --- pages ----------------------------------------------------------------------------------------

void Debug_WriteDsPage(DebugReply* out, int kind, int handle, int first) {
    // A case that finds its structure writes the page and returns. A break means the handle names
    // nothing and leads to the kNoStructure word at the end, while an unknown kind writes nothing.
    switch (kind) {
    case kList: {
        CDS_List* l = g_DsListPool.Get(handle);
        if (!l) break;
        int n = WritePageCount(out, l->Size(), &first);
        for (int i = first; i < first + n; ++i) Debug_WriteValue(out, &l->m_store.cells[i]);
        return;
    }
    case kMap: {
        CDS_Map* m = g_DsMapPool.Get(handle);
        if (!m) break;
        int n = WritePageCount(out, m->Size(), &first);
        int i = 0, written = 0;
        // i counts the entries passed and written those sent, because the map can only be walked
        // from its beginning. Entries before first are stepped over without being written.
        for (VMValue* key = m->FindFirst(); key && written < n; key = m->FindNext(key), ++i) {
            if (i < first) continue;
            DsMapEntry* e = m->FindValue(key);
            if (!e) break;
            Debug_WriteValue(out, &e->key);
            Debug_WriteValue(out, &e->value);
            ++written;
        }
        // The count has already gone out, so each entry the walk could not supply leaves a line on
        // the console.
        for (; written < n; ++written)
            g_MainConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", m->Size(), first, n);
        return;
    }
    case kStack: {
        CDS_Stack* s = g_DsStackPool.Get(handle);
        if (!s) break;
        int n = WritePageCount(out, s->Size(), &first);
        // Item 0 is the top of the stack: with five values it comes from cell 4, and item 4 comes
        // from cell 0.
        for (int i = first; i < first + n; ++i) Debug_WriteValue(out, &s->m_store.cells[s->m_count - 1 - i]);
        return;
    }
    case kQueue: {
        CDS_Queue* q = g_DsQueuePool.Get(handle);
        if (!q) break;
        int n = WritePageCount(out, q->Size(), &first);
        // The front of the queue sits at m_head, not at cell 0, so item 0 is the next value to
        // leave.
        for (int i = first; i < first + n; ++i) Debug_WriteValue(out, &q->m_store.cells[q->m_head + i]);
        return;
    }
    case kPriority: {
        CDS_Priority* p = g_DsPriorityPool.Get(handle);
        if (!p) break;
        int n = WritePageCount(out, p->Size(), &first);
        for (int i = first; i < first + n; ++i) {
            // Each item is a pair, the value and then its priority as a bare double without a kind
            // word. Both come in cell order.
            Debug_WriteValue(out, &p->m_values.cells[i]);
            out->WriteF64(ValueAsReal(p->m_priorities.cells[i]));
        }
        return;
    }
    case kGrid: {
        CDS_Grid* g = g_DsGridPool.Get(handle);
        if (!g) break;
        int w = g->Width(), h = g->Height();
        out->WriteU32(static_cast<uint32_t>(w));
        out->WriteU32(static_cast<uint32_t>(h));
        int from = 0, columns = 0;
        // For a grid, first is a column, not an item. A negative one asks for the whole grid,
        // which is sent up to 400 cells: 20 by 20 sends 20 columns, 21 by 20 sends none. The
        // product is taken in 64 bits so that large sizes can't overflow.
        if (first < 0) {
            columns = static_cast<int64_t>(w) * h <= kGridCells ? w : 0;
        } else if (first < w) {
            from = first;
            columns = 1;
        } // a first column outside the grid sends none
        out->WriteU32(static_cast<uint32_t>(columns));
        // Cells go column by column, each from top to bottom, so the reader needs the height
        // written above to split them.
        for (int x = from; x < from + columns; ++x)
            for (int y = 0; y < h; ++y) Debug_WriteValue(out, g->GetCell(x, y));
        return;
    }
    default: return;
    }
    out->WriteU32(kNoStructure);
}

// Changes one value at the position the matching page showed it, so the index arithmetic here has
// to stay in step with Debug_WriteDsPage. y matters for grids alone. A bad handle, index or kind
// answers false and changes nothing.
bool Debug_SetDsItem(int kind, int handle, int index, int y, const VMValue* value) {
    VMValue* cell = nullptr;
    // Filled in for lists and maps; the other kinds pass it on as constructed.
    DsHolder holder;
    switch (kind) {
    case kList:
        if (CDS_List* l = g_DsListPool.Get(handle); l && index >= 0 && index < l->Size()) {
            cell = &l->m_store.cells[index];
            holder = l->Holder();
        }
        break;
    case kMap:
        if (CDS_Map* m = g_DsMapPool.Get(handle); m && index >= 0 && index < m->Size())
            if (DsMapEntry* e = MapEntryAt(m, index)) {
                // Just the value can be changed; the key stays, so the entry keeps its place in
                // the map.
                cell = &e->value;
                holder = m->Holder();
            }
        break;
    case kStack:
        if (CDS_Stack* s = g_DsStackPool.Get(handle); s && index >= 0 && index < s->Size())
            cell = &s->m_store.cells[s->m_count - 1 - index];
        break;
    case kQueue:
        if (CDS_Queue* q = g_DsQueuePool.Get(handle); q && index >= 0 && index < q->Size())
            cell = &q->m_store.cells[q->m_head + index];
        break;
    case kPriority:
        // The value is replaced and its priority is left as it was.
        if (CDS_Priority* p = g_DsPriorityPool.Get(handle); p && index >= 0 && index < p->Size())
            cell = &p->m_values.cells[index];
        break;
    case kGrid:
        if (CDS_Grid* g = g_DsGridPool.Get(handle); g && index >= 0 && index < g->Width() && y >= 0 && y < g->Height())
            cell = g->GetCell(index, y);
        break;
    default: break;
    }
    if (!cell) return false;
    DS_StoreCell(cell, value, holder); // a list or map cell's mark lets go of what it named
    return true;
}

// --- snapshots ------------------------------------------------------------------------------------

uint32_t Debug_HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    size_t own = Debug_OwnHeapBytes();
    // Both numbers are unsigned, so the comparison keeps the subtraction from wrapping when the
    // debugger's own blocks add up to more than malloc reports in use.
    return static_cast<uint32_t>(info.uordblks > own ? info.uordblks - own : 0);
}

void Debug_WriteConsoleText(DebugReply* out) {
    out->WriteString(Debug_TakeConsoleText().c_str());
}

namespace {

// The body's values as the phy_ variables give them; a flag is a u32, the rest f32. Without a body
// every place is a zero of the same width.
constexpr bool kPhysicsFieldIsFlag[kDebugPhysicsFields] = {true,  true,  false, false, false, false,
                                                           false, false, false, false, true,  false,
                                                           false, true,  true,  false, false, true};
// In the order of the instance record, matching kPhysicsFieldIsFlag place for place. A null reader
// makes its field a zero.
DebugPhysicsRead g_physicsReaders[kDebugPhysicsFields] = {};

void WritePhysicsBlock(DebugReply* out, CInstance* inst) {
    // A flag and a float both take four bytes, so the block is 18 times 4, or 72 bytes, with or
    // without a body.
    for (int i = 0; i < kDebugPhysicsFields; i++) {
        DebugPhysicsRead read = g_physicsReaders[i];
        VMValue v = MakeReal(0);
        // The value is turned into a number before FreeValue lets go of whatever the reader stored
        // in it.
        double real = inst->physics_body && read && read(inst, kNoArrayIndex, &v) ? ValueAsReal(v) : 0;
        FreeValue(&v);
        if (kPhysicsFieldIsFlag[i])
            out->WriteU32(real != 0 ? 1 : 0);
        else
            out->WriteF32(static_cast<float>(real));
    }
}

} // namespace

// The parameter is a reference to an array of exactly 18, so a table of another length doesn't
// compile. The pointers are copied, and the caller's table need not outlive the call.
void Debug_SetPhysicsReaders(const DebugPhysicsRead (&readers)[kDebugPhysicsFields]) {
    for (int i = 0; i < kDebugPhysicsFields; i++) g_physicsReaders[i] = readers[i];
}

const DebugPhysicsRead* Debug_PhysicsReaders() { return g_physicsReaders; }

// The record has no field names or tags: the IDE tells fields apart by position alone, so adding,
// dropping or moving one shifts everything after it.
void Debug_WriteInstance(DebugReply* out, CInstance* inst) {
    // Taking 64 bits lets signed and unsigned fields share one helper; a sprite index of -1 goes
    // out as 0xFFFFFFFF.
    auto u32 = [out](int64_t v) { out->WriteU32(static_cast<uint32_t>(v)); };
    auto f32 = [out](float v) { out->WriteF32(v); };
    u32(inst->i_id);
    u32(inst->i_objindex);
    for (float v : {inst->i_x, inst->i_y, inst->i_direction, inst->i_friction, inst->i_gravity,
                    inst->i_gravitydir, inst->i_hspeed, inst->i_vspeed, inst->i_speed, inst->i_xprevious,
                    inst->i_yprevious})
        f32(v);
    u32(inst->i_spriteindex);
    f32(inst->i_imagealpha);
    f32(inst->i_imageangle);
    u32(inst->i_imageblend);
    f32(inst->i_imageindex);
    u32(inst->GetImageNumber());
    f32(inst->i_imagespeed);
    f32(inst->i_imagescalex);
    f32(inst->i_imagescaley);
    for (int i = 0; i < 12; ++i) u32(inst->GetAlarm(i));
    u32(inst->i_pathindex);
    f32(inst->i_pathposition);
    f32(inst->i_pathpositionprevious);
    u32(inst->i_pathend);
    f32(inst->i_pathscale);
    f32(inst->i_pathspeed);
    f32(inst->i_pathorientation);
    f32(inst->i_xstart);
    f32(inst->i_ystart);
    u32(inst->i_persistent ? 1 : 0);
    f32(inst->i_depth);
    u32(inst->i_visible ? 1 : 0);
    out->WriteS32(inst->i_maskindex);
    u32(inst->i_solid ? 1 : 0);
    // The loop below reads i_bbox directly, so the box has to be brought up to date first.
    inst->EnsureBoundingBox();
    for (int side : {bbox_top, bbox_bottom, bbox_left, bbox_right}) out->WriteS32(inst->i_bbox[side]);
    SpriteFacts sprite;
    if (Sprite_GetFacts(inst->i_spriteindex, &sprite)) {
        // The sizes and origin are the scaled ones: a sprite 32 wide at a horizontal scale of 2
        // sends 64, and at -1 it sends -32.
        f32(sprite.width * inst->i_imagescalex);
        f32(sprite.height * inst->i_imagescaley);
        f32(sprite.originX * inst->i_imagescalex);
        f32(sprite.originY * inst->i_imagescaley);
    } else {
        // Four zeros hold the places of width, height and origin, so that the physics block still
        // starts where the reader expects it.
        for (int i = 0; i < 4; ++i) f32(0);
    }
    WritePhysicsBlock(out, inst);
    u32(inst->i_timelineindex);
    u32(inst->i_timelinerunning ? 1 : 0);
    f32(inst->i_timelinespeed);
    f32(inst->i_timelineposition);
    u32(inst->i_timelineloop ? 1 : 0);
    Debug_WriteVariables(out, inst->variables, true);
}

namespace {

// The 32 wanted render states, the draw colour as vertices get it, the draw alpha and the 3D flag.
void WriteRenderState(DebugReply* out, bool asked) {
    if (!asked) {
        out->WriteU32(0);
        return;
    }
    // The number of words that follow: 32 render states, then colour, alpha and the 3D flag. It
    // must change along with them.
    out->WriteU32(35);
    for (int n = 1; n <= 32; ++n) out->WriteU32(RenderStateCache::GetRenderState(n));
    out->WriteU32(g_DrawState.colour);
    out->WriteU32(static_cast<uint32_t>(g_DrawState.alpha));
    out->WriteU32(g_D3DState.mode3D ? 1 : 0);
}

void WriteSurfaceList(DebugReply* out, bool asked) {
    if (!asked) {
        out->WriteU32(0);
        return;
    }
    int textures = GR_Texture_Count();
    // A count below 1 ends the section, just as the single zero does when the list isn't asked
    // for. The application surface's id and the surface list follow only a positive count.
    out->WriteS32(textures);
    if (textures < 1) return;
    out->WriteS32(GR_AppSurface_Id());
    size_t at = out->Tell();
    out->WriteU32(0);
    uint32_t n = 0;
    for (HashIterator<SurfaceEntry> it(Surfaces_Table()); !it.Done(); it.Next(), ++n)
        out->WriteU32(static_cast<uint32_t>(it.Key()));
    out->PatchU32(at, n);
}

} // namespace

// The short snapshot. Bit 8 is passed on with the global variables and bit 1 asks for the instance
// list, so 9 sets both; the structure counts are sent whatever the bits.
void Debug_WriteVMState(DebugReply* out, int bits) {
    Debug_WriteVariables(out, Variable_Global_List(), (bits & 8) != 0);
    WriteDsCounts(out);
    WriteInstanceList(out, (bits & 1) != 0);
}

// The full snapshot. A section whose bit is clear still writes its opening word or passes the flag
// on, so the order of sections holds. Building it has side effects: it takes the waiting console
// text and clears the waiting error, so a reply that is built and then dropped loses both.
void Debug_WriteVMStateFull(DebugReply* out, int bits) {
    // Debug_PausedLoop sets the frame while the game is held and restores the previous one on
    // leaving.
    if (VMContext* f = g_Debugger.frame) {
        out->WriteU64(f->code ? DebugRef_Code(f->code) : 0);
        // The instruction that stopped: the break stands where the program counter was put back.
        out->WriteU32(static_cast<uint32_t>(f->pc));
        out->WriteU32(static_cast<uint32_t>(IdOf(f->self)));
        out->WriteU32(static_cast<uint32_t>(IdOf(f->other)));
        Debug_WriteVariables(out, Locals_View(f->locals), (bits & 16) != 0);
        if ((bits & 32) && f->self) {
            out->WriteU32(1);
            Debug_WriteInstance(out, f->self);
        } else {
            out->WriteU32(0);
        }
        Debug_WriteCallStack(out, f, (bits & 64) != 0);
    } else {
        // All bits set means no frame, and none of the frame's fields follow. That differs from a
        // zero, which is a frame without code whose fields do follow.
        out->WriteU64(~0ull);
    }
    Debug_WriteVariables(out, Variable_Global_List(), (bits & 8) != 0);
    Debug_WriteConsoleText(out);
    WriteDsCounts(out);
    WriteInstanceList(out, (bits & 1) != 0);
    WriteRenderState(out, (bits & 2) != 0);
    WriteSurfaceList(out, (bits & 4) != 0);
    WriteErrorText(out);
}
