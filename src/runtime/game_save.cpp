/*
 * Writes the running game as one tagged record of typed values and puts such a record back.
 * SaveRecord writes run state, globals, rooms with their instances and the virtual buttons;
 * ParseGame reads the same fields in the same order into a SavedGame, and ApplyGame replaces the
 * run only after the whole record was accepted. The fields carry no names, so a change on the
 * writing side needs the same change on the parsing side. Loads are queued by buffer handle and
 * carried out later by Run_ApplyQueuedLoad, which empties the queue whether the load works or not.
 */
#include "runtime/game_save.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "data/buffer.h"
#include "foundation/console.h"
#include "foundation/id_space.h"
#include "foundation/file_write.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "runtime/instance.h"
#include "runtime/object.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/run_state.h"
#include "runtime/virtual_buttons.h"
#include "script/error.h"
#include "script/variables.h"

namespace {

// A view rectangle is stored in whole numbers, truncated as the x86 conversion does: a value outside
// the 32-bit range (or NaN) gives INT32_MIN instead of an undefined conversion.
int32_t WholeView(float f) {
    // The lower bound is the next float below -2147483648, so that value itself still converts.
    // The negated test also catches NaN, for which both comparisons are false. 12.9 gives 12 and
    // -12.9 gives -12.
    if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// Only the starting size: Run_SaveGame creates its buffer as a growing one.
constexpr int kSaveBufferSize = 131072;

// After the virtual buttons, a record may end with the highest instance id its world may have been
// given (tag, id, the id's complement): a load then looks at what the game holds only where ids past
// the saved count may have been given. A record without it (an earlier engine's) may name any id.
constexpr int32_t kIdsGivenTag = 0x47534451;

// The buffer game_load made for the queued load (-1: the queued buffer is the game's own).
int g_ownedLoadHandle = -1;
// The queued buffer, by handle: a buffer deleted before the step starts is found gone, never used.
int g_queuedHandle = -1;

// --- typed values ---------------------------------------------------------------------------------

class Writer {
public:
    // Both members work on the same buffer, so single values and whole variable lists land in it
    // in the order of the calls.
    explicit Writer(IBuffer* b) : m_b(b), m_values(b) {}
    // The values pass through a double, which holds all 32-bit integers and floats exactly.
    void S32(int32_t v) { m_b->Write(eBuffer_S32, MakeReal(v)); }
    void U32(uint32_t v) { m_b->Write(eBuffer_U32, MakeReal(v)); }
    void F32(float v) { m_b->Write(eBuffer_F32, MakeReal(v)); }
    void F64(double v) { m_b->Write(eBuffer_F64, MakeReal(v)); }
    // A bool takes four bytes like the other small fields; the minimum record sizes below count on
    // that.
    void Bool(bool v) { S32(v ? 1 : 0); }
    void Str(const char* text) { m_b->WriteString(text); }
    ValueWriter* Values() { return &m_values; }

private:
    IBuffer* m_b;
    BufferValueWriter m_values;
};

// Every read is checked against the bytes written into the buffer; the first short read makes the
// reader fail and every later read fail too, so a record is parsed straight and checked once.
class Reader {
public:
    explicit Reader(IBuffer* b) : m_b(b), m_values(b) {}
    bool ok() const { return m_ok; }
    int64_t Remaining() const { return m_values.Remaining(); }
    // For a record that is long enough but does not fit this game: later reads then fail just as
    // after a short read.
    void Fail() { m_ok = false; }

    double Number(int type) {
        // The size is compared before the buffer is touched. A failed read gives 0, so a parser
        // may run on through its fields and test ok() afterwards.
        if (!m_ok || Remaining() < Buffer_SizeOf(type)) {
            m_ok = false;
            return 0;
        }
        VMValue v = MakeUndefined();
        m_b->Read(type, v);
        double d = ValueAsReal(v);
        FreeValue(&v);
        return d;
    }
    int32_t S32() { return static_cast<int32_t>(Number(eBuffer_S32)); }
    uint32_t U32() { return static_cast<uint32_t>(Number(eBuffer_U32)); }
    float F32() { return static_cast<float>(Number(eBuffer_F32)); }
    double F64() { return Number(eBuffer_F64); }
    bool Bool() { return S32() != 0; }
    // A tracked copy or null (also null once the reader failed).
    char* Str() {
        char* text = nullptr;
        if (m_ok && !m_values.ReadString(&text)) m_ok = false;
        return text;
    }
    // A count that must fit in the bytes left, each item taking at least `minBytes`.
    int32_t Count(int minBytes) {
        int32_t n = S32();
        // The product is taken in 64 bits. This check comes before a vector is sized by the count:
        // with 100 bytes left and 56 per item, 1 is accepted and 2 fails the reader.
        if (n < 0 || static_cast<int64_t>(n) * minBytes > Remaining()) m_ok = false;
        // A refused count becomes 0, so the loops and resizes that use it do nothing.
        return m_ok ? n : 0;
    }
    ValueReader* Values() { return &m_values; }

private:
    IBuffer* m_b;
    BufferValueReader m_values;
    bool m_ok = true;
};

// Owns one tracked string and frees it on destruction. Copying is off because two owners would
// free the same text twice; whoever takes the text over must set the pointer to null, as ApplyGame
// does.
struct TrackedText {
    char* text = nullptr;
    TrackedText() = default;
    TrackedText(const TrackedText&) = delete;
    TrackedText& operator=(const TrackedText&) = delete;
    ~TrackedText() { MemoryManager::Free(text); }
    void Take(char* t) {
        MemoryManager::Free(text);
        text = t;
    }
};

// --- the parsed record ---------------------------------------------------------------------------

struct SavedInstance {
    // One instance as read, not yet known to the engine. The field groups in arrays keep the order
    // in which Instance_Save writes them.
    int32_t id = 0;
    bool deactivated = false;
    int32_t objectIndex = 0, sprite = -1;
    float imageIndex = 0, imageSpeed = 0, xscale = 1, yscale = 1, angle = 0, alpha = 1;
    uint32_t blend = 0;
    int32_t mask = -1;
    float depth = 0;
    bool precise = false;
    float motion[13] = {};
    int32_t bbox[4] = {}; // left, right, top, bottom
    bool visible = false, solid = false, persistent = false;
    int32_t timers[12] = {};
    bool marked = false;
    int32_t path = -1;
    float pathValues[5] = {};
    int32_t pathEnd = 0;
    float pathStart[2] = {};
    int32_t timeline = -1;
    float timelineValues[3] = {};
    bool timelineRunning = false, timelineLoop = false, outsideRoom = false;
    // Owned here until MakeInstance releases it, so a record that is refused halfway frees its
    // variable lists by itself.
    std::unique_ptr<CVariableList> variables;
};

struct SavedRoom {
    TrackedText caption, codeText;
    int32_t width = 0, height = 0, speed = 0;
    bool persistent = false;
    uint32_t colour = 0;
    bool showColour = false;
    RoomBackground backgrounds[kRoomSlots];
    bool viewsEnabled = false;
    RoomView views[kRoomSlots];
    std::vector<RoomTile> tiles;
    std::vector<SavedInstance> active, deactivated;
};

struct SavedGame {
    int32_t gameId = 0, roomIndex = 0, pendingRoom = 0, transition = 0, score = 0;
    bool showScore = false, scoreSet = false;
    TrackedText scoreCaption, livesCaption, healthCaption;
    int32_t lives = 0;
    bool showLives = false;
    double health = 0;
    bool showHealth = false;
    int32_t cursor = -1, stepCounter = 0;
    bool automaticDraw = true;
    // Buffer position where the global variables start: ParseGame reads them once as a test,
    // ApplyGame returns here to load them for real.
    int globalsOffset = 0;
    int32_t lastInstanceId = 0, lastTileId = 0;
    int64_t idsGivenHigh = INT32_MAX;
    std::vector<std::unique_ptr<SavedRoom>> rooms; // null: an empty slot
    VirtualButton buttons[kVirtualButtonCount];
};

// Fixed part of an instance record: 63 four-byte values and the variable count.
constexpr int kInstanceRecordMin = 64 * 4;
// A tile is fourteen values of four bytes, 56 in all. A field added to the tile loops of Room_Save
// and ParseRoom has to be counted here too.
constexpr int kTileRecordSize = 14 * 4;

// Reads the fields in the order of Instance_Save. The numbers are taken without a test of their
// own; a short record shows in the single ok() check that follows them.
void ParseInstance(Reader& in, SavedInstance* s) {
    s->id = in.S32();
    s->deactivated = in.Bool();
    s->objectIndex = in.S32();
    s->sprite = in.S32();
    for (float* f : {&s->imageIndex, &s->imageSpeed, &s->xscale, &s->yscale, &s->angle, &s->alpha}) *f = in.F32();
    s->blend = static_cast<uint32_t>(static_cast<int64_t>(in.Number(eBuffer_U32)));
    s->mask = in.S32();
    s->depth = in.F32();
    s->precise = in.Bool();
    for (float& f : s->motion) f = in.F32();
    for (int32_t& b : s->bbox) b = in.S32();
    s->visible = in.Bool();
    s->solid = in.Bool();
    s->persistent = in.Bool();
    for (int32_t& t : s->timers) t = in.S32();
    s->marked = in.Bool();
    s->path = in.S32();
    for (float& f : s->pathValues) f = in.F32();
    s->pathEnd = in.S32();
    for (float& f : s->pathStart) f = in.F32();
    s->timeline = in.S32();
    for (float& f : s->timelineValues) f = in.F32();
    s->timelineRunning = in.Bool();
    s->timelineLoop = in.Bool();
    s->outsideRoom = in.Bool();
    if (!in.ok()) return;
    // An instance whose object this game does not have makes the whole load fail, while the old
    // run is still untouched.
    if (!Object_Exists(s->objectIndex)) {
        g_MainConsole->Output("Load game: instance %d names no object (%d)\n", s->id, s->objectIndex);
        in.Fail();
        return;
    }
    s->variables = std::make_unique<CVariableList>();
    if (!s->variables->Load(in.Values())) in.Fail();
}

void ParseInstances(Reader& in, std::vector<SavedInstance>* out) {
    int32_t n = in.Count(kInstanceRecordMin);
    // Count has limited n to the bytes left divided by 256, so a damaged count cannot ask for a
    // huge vector.
    out->resize(n);
    for (SavedInstance& s : *out) {
        if (!in.ok()) return;
        ParseInstance(in, &s);
    }
}

// Counterpart of Room_Save, field by field. Running out of bytes does not stop it at once;
// ParseGame tests the reader after each room.
void ParseRoom(Reader& in, SavedRoom* r) {
    r->caption.Take(in.Str());
    r->width = in.S32();
    r->height = in.S32();
    r->speed = in.S32();
    r->persistent = in.Bool();
    r->colour = in.U32();
    r->showColour = in.Bool();
    r->codeText.Take(in.Str());
    for (RoomBackground& b : r->backgrounds) {
        b.visible = in.Bool();
        b.foreground = in.Bool();
        b.index = in.S32();
        b.x = in.F32();
        b.y = in.F32();
        b.tileH = in.Bool();
        b.tileV = in.Bool();
        b.hspeed = in.F32();
        b.vspeed = in.F32();
        b.xscale = in.F32();
        b.yscale = in.F32();
        // Written as a signed number; the cast back gives the same 32 bits, also for colours with
        // the top bit set.
        b.blend = static_cast<uint32_t>(in.S32());
        b.alpha = in.F32();
    }
    r->viewsEnabled = in.Bool();
    for (RoomView& v : r->views) {
        v.visible = in.Bool();
        // The view rectangle was saved in whole numbers, so a view at 100.75 comes back at 100.
        v.xview = static_cast<float>(in.S32());
        v.yview = static_cast<float>(in.S32());
        v.wview = static_cast<float>(in.S32());
        v.hview = static_cast<float>(in.S32());
        v.xport = in.S32();
        v.yport = in.S32();
        v.wport = in.S32();
        v.hport = in.S32();
        v.angle = in.F32();
        v.hborder = in.S32();
        v.vborder = in.S32();
        v.hspeed = in.S32();
        v.vspeed = in.S32();
        v.object = in.S32();
        v.surfaceId = in.S32();
    }
    int32_t tiles = in.Count(kTileRecordSize);
    r->tiles.resize(tiles);
    for (RoomTile& t : r->tiles) {
        t.x = in.F32();
        t.y = in.F32();
        t.background = in.S32();
        t.left = in.S32();
        t.top = in.S32();
        t.width = in.S32();
        t.height = in.S32();
        t.depth = in.F32();
        t.id = in.S32();
        t.xscale = in.F32();
        t.yscale = in.F32();
        t.blend = static_cast<uint32_t>(in.S32());
        t.alpha = in.F32();
        t.visible = in.Bool();
    }
    ParseInstances(in, &r->active);
    ParseInstances(in, &r->deactivated);
}

// The whole record, from the buffer's position; false when anything is short or does not fit this
// game, and then nothing of the run has been touched.
bool ParseGame(IBuffer* buffer, SavedGame* g) {
    Reader in(buffer);
    // The tag is compared before anything else, so a foreign or empty buffer is turned away with a
    // message of its own.
    if (in.S32() != kSaveRecordTag || !in.ok()) {
        g_MainConsole->Output("Load game: not a saved game\n");
        return false;
    }
    g->gameId = in.S32();
    g->roomIndex = in.S32();
    g->pendingRoom = in.S32();
    g->transition = in.S32();
    g->score = in.S32();
    g->showScore = in.Bool();
    g->scoreSet = in.Bool();
    g->scoreCaption.Take(in.Str());
    g->lives = in.S32();
    g->showLives = in.Bool();
    g->livesCaption.Take(in.Str());
    g->health = in.F64();
    g->showHealth = in.Bool();
    g->healthCaption.Take(in.Str());
    g->cursor = in.S32();
    g->stepCounter = in.S32();
    g->automaticDraw = in.Bool();
    if (!in.ok()) return false;

    g->globalsOffset = buffer->m_Position;
    {
        // A scratch list: loading into it proves that the globals can be read, and it is dropped
        // at the end of the block without touching the real ones.
        CVariableList globals;
        if (!globals.Load(in.Values())) return false;
        // A count and that many four-byte values follow the globals. They are read only to get
        // past them and to see that they are there.
        int32_t flags = in.Count(4);
        for (int i = 0; i < flags; ++i) in.S32();
        if (!in.ok()) return false;
    }

    // A slot takes at least its four-byte presence flag, hence the 4.
    int32_t slots = in.Count(4);
    g->lastInstanceId = in.S32();
    g->lastTileId = in.S32();
    if (!in.ok()) return false;
    g->rooms.resize(slots);
    for (auto& room : g->rooms) {
        // An empty slot stays null but keeps its place, since rooms are found by index.
        if (!in.Bool()) continue;
        room = std::make_unique<SavedRoom>();
        ParseRoom(in, room.get());
        if (!in.ok()) return false;
    }
    if (!in.ok()) return false;
    // ApplyGame uses this room without a test and makes it the current one, so an index out of
    // range or an empty slot has to be refused here.
    if (g->roomIndex < 0 || g->roomIndex >= slots || !g->rooms[g->roomIndex]) {
        g_MainConsole->Output("Load game: the saved room %d is not in the record\n", g->roomIndex);
        return false;
    }
    // Reads straight from the buffer, so it goes on at the position the Reader has reached.
    if (!IO_ParseVirtualButtons(buffer, g->buttons)) {
        g_MainConsole->Output("Load game: the virtual-button block is damaged\n");
        return false;
    }
    // Bytes a game put after a record of its own buffer are not ours: left unread.
    const int end = buffer->m_Position;
    // A second reader with its own state: a record that ends here is a good one, and the three
    // failed reads must not spoil the result.
    Reader ids(buffer);
    int32_t tag = ids.S32(), high = ids.S32(), check = ids.S32();
    // The tag alone could turn up by chance in a game's own bytes, so the complement must match
    // too: 100000 goes with -100001. If anything differs, the position goes back to the end of the
    // buttons.
    if (ids.ok() && tag == kIdsGivenTag && check == ~high)
        g->idsGivenHigh = high;
    else
        buffer->m_Position = end;
    return true;
}

// --- applying a checked record ---------------------------------------------------------------------

CInstance* MakeInstance(SavedInstance& s, bool link) {
    auto* inst = new CInstance(0, 0, 0, 0, false);
    inst->i_id = s.id;
    inst->i_deactivated = s.deactivated;
    // An instance is linked to its object only when it is active and its room is becoming the
    // current one.
    inst->SetObjectIndex(s.objectIndex, link && !s.deactivated);
    inst->i_spriteindex = s.sprite;
    inst->i_imageindex = s.imageIndex;
    inst->i_imagespeed = s.imageSpeed;
    inst->i_imagescalex = s.xscale;
    inst->i_imagescaley = s.yscale;
    inst->i_imageangle = s.angle;
    inst->i_imagealpha = s.alpha;
    inst->i_imageblend = s.blend;
    inst->i_maskindex = s.mask;
    inst->i_depth = s.depth;
    inst->i_precise = s.precise;
    // The order must match the list of motion fields in Instance_Save; a swapped pair would load
    // without an error and give wrong movement.
    float* motion[13] = {&inst->i_x,         &inst->i_y,         &inst->i_xstart,    &inst->i_ystart,
                         &inst->i_xprevious, &inst->i_yprevious, &inst->i_direction, &inst->i_speed,
                         &inst->i_friction,  &inst->i_gravitydir, &inst->i_gravity,  &inst->i_hspeed,
                         &inst->i_vspeed};
    for (int i = 0; i < 13; ++i) *motion[i] = s.motion[i];
    inst->i_bbox[bbox_left] = s.bbox[0];
    inst->i_bbox[bbox_right] = s.bbox[1];
    inst->i_bbox[bbox_top] = s.bbox[2];
    inst->i_bbox[bbox_bottom] = s.bbox[3];
    // The sides were just restored, but the flag keeps them from being taken as up to date.
    inst->bbox_dirty = true;
    inst->i_visible = s.visible;
    inst->i_solid = s.solid;
    inst->i_persistent = s.persistent;
    for (int i = 0; i < 12; ++i) inst->i_timer[i] = s.timers[i];
    inst->i_marked = s.marked;
    inst->i_pathindex = s.path;
    inst->i_pathposition = s.pathValues[0];
    inst->i_pathpositionprevious = s.pathValues[1];
    inst->i_pathspeed = s.pathValues[2];
    inst->i_pathscale = s.pathValues[3];
    inst->i_pathorientation = s.pathValues[4];
    inst->i_pathend = s.pathEnd;
    inst->i_pathxstart = s.pathStart[0];
    inst->i_pathystart = s.pathStart[1];
    inst->i_timelineindex = s.timeline;
    inst->timeline_previous = s.timelineValues[0];
    inst->i_timelineposition = s.timelineValues[1];
    inst->i_timelinespeed = s.timelineValues[2];
    inst->i_timelinerunning = s.timelineRunning;
    inst->i_timelineloop = s.timelineLoop;
    inst->outside_room = s.outsideRoom;
    // The list that came with the new instance makes way for the parsed one. After release() the
    // instance is its only owner, so a SavedInstance can be turned into an instance once only.
    delete inst->variables;
    inst->variables = s.variables.release();
    return inst;
}

// Builds a room from its parsed form. registerInstances is set for the current room alone: its
// instances enter the id table and its active ones are linked to their objects, while those of the
// other rooms just wait in their lists.
CRoom* MakeRoom(SavedRoom& s, bool registerInstances) {
    auto* room = new CRoom();
    room->SetCaption(s.caption.text);
    room->m_width = s.width;
    room->m_height = s.height;
    room->m_speed = s.speed;
    room->m_persistent = s.persistent;
    room->m_colour = s.colour;
    room->m_showColour = s.showColour;
    MemoryManager::Free(room->m_codeText);
    room->m_codeText = s.codeText.text ? QV_STRDUP(s.codeText.text) : nullptr;
    for (int i = 0; i < kRoomSlots; ++i) {
        *room->GetBackground(i) = s.backgrounds[i];
        *room->GetView(i) = s.views[i];
    }
    room->m_viewsEnabled = s.viewsEnabled;
    // Adding tiles may move the id counter, yet the tiles get their saved ids right afterwards.
    // The counter is therefore put back to the value ApplyGame set.
    int lastTile = Room_LastTileId();
    for (const RoomTile& t : s.tiles) {
        int at = room->AddTile(t);
        room->Tile(at)->id = t.id;
    }
    Room_SetLastTileId(lastTile);
    // A save made in the step of an (de)activation holds the instance in the list it is leaving: each
    // goes to the list its own state names, or it would be half registered.
    for (std::vector<SavedInstance>* saved : {&s.active, &s.deactivated})
        for (SavedInstance& si : *saved) {
            CInstance* inst = MakeInstance(si, registerInstances);
            // Active instances are sorted in by depth, deactivated ones are appended in the order
            // of the record.
            if (inst->i_deactivated)
                room->Deactivated()->Append(inst);
            else
                room->Active()->InsertByDepth(inst);
            // Deactivated instances of the current room are registered too, so they can be found
            // by id.
            if (registerInstances) Instance_AddToIdTable(inst);
        }
    return room;
}

// Replaces the run with the parsed one. There is no way back from here, so what could refuse the
// load has to be tested in ParseGame. The steps are ordered: old lists and rooms go first, then
// the id counters are set, then the new rooms are made.
void ApplyGame(SavedGame& g, IBuffer* buffer) {
    g_Run.gameId = g.gameId;
    g_Run.pendingRoom = g.pendingRoom;
    g_Run.transitionKind = g.transition;
    g_Run.score = g.score;
    g_Run.showScore = g.showScore;
    g_Run.scoreDisplaySet = g.scoreSet;
    auto caption = [](char*& slot, TrackedText& text) {
        // The old caption is freed and the parsed text moves into the slot. Clearing text.text
        // keeps its destructor from freeing the string that the run now uses.
        MemoryManager::Free(slot);
        slot = text.text;
        text.text = nullptr;
    };
    caption(g_Run.captionScore, g.scoreCaption);
    g_Run.lives = g.lives;
    g_Run.showLives = g.showLives;
    caption(g_Run.captionLives, g.livesCaption);
    g_Run.health = g.health;
    g_Run.showHealth = g.showHealth;
    caption(g_Run.captionHealth, g.healthCaption);
    g_Run.cursorSprite = g.cursor;
    g_Run.stepCounter = static_cast<uint32_t>(g.stepCounter);
    Run_AutomaticDraw = g.automaticDraw;

    // Checked already: this read cannot fail.
    int resume = buffer->m_Position;
    // Jumps back to the globals and afterwards to the end of the record, where a game reading its
    // own buffer goes on.
    buffer->m_Position = g.globalsOffset;
    BufferValueReader globals(buffer);
    Variable_Global_Load(&globals);
    buffer->m_Position = resume;

    // Out with the old run: the current room's instances leave the id table with it.
    if (Run_CurrentRoom()) Room_ClearInstances();
    // The object lists and the id table are emptied before the rooms are deleted, so neither is
    // left pointing at instances that went with them.
    Object_ClearInstanceLists();
    if (Hash<CInstance>* ids = Instance_IdTable()) ids->Clear(kHashKeepValue);
    std::vector<CRoom*>& rooms = Run_RoomArray();
    // Cleared before the deletes, so the current room does not point at freed memory while the new
    // rooms are built.
    Run_SetCurrentRoomObject(nullptr);
    for (CRoom*& room : rooms) {
        delete room;
        room = nullptr;
    }

    // Both counters are set before the first MakeRoom, which reads the tile counter and restores
    // it to what it found.
    Instance_MoveLastId(g.lastInstanceId, g.idsGivenHigh);
    Room_SetLastTileId(g.lastTileId);
    // As many slots as in the record, empty ones included, so that the saved room index and the
    // pending room still name the same rooms.
    rooms.assign(g.rooms.size(), nullptr);
    for (size_t i = 0; i < g.rooms.size(); ++i)
        if (g.rooms[i]) rooms[i] = MakeRoom(*g.rooms[i], static_cast<int>(i) == g.roomIndex);
    g_Run.currentRoomIndex = g.roomIndex;
    // The new room becomes current only when all rooms exist; the window is sized after that.
    Run_SetCurrentRoomObject(rooms[g.roomIndex]);
    Run_SizeWindow();
    IO_SetVirtualButtons(g.buttons);
    // The saved instances are back under their ids, and what the game holds from before the load
    // stays: the count goes on only over ids that a look finds free.
    IdSpace_LookIfDue();
}

void ForgetQueue() {
    g_queuedHandle = -1;
    // Only a buffer made by Run_LoadGame is deleted. One that the game queued itself stays with
    // the game.
    if (g_ownedLoadHandle >= 0) Buffer_Delete(g_ownedLoadHandle);
    g_ownedLoadHandle = -1;
}

// Writes the whole record from the buffer's present position. The order is the file format:
// ParseGame reads it back without names or lengths to find a lost place.
void SaveRecord(IBuffer* buffer) {
    Writer out(buffer);
    out.S32(kSaveRecordTag);
    out.S32(g_Run.gameId);
    out.S32(g_Run.currentRoomIndex);
    out.S32(g_Run.pendingRoom);
    out.S32(g_Run.transitionKind);
    out.S32(g_Run.score);
    out.Bool(g_Run.showScore);
    out.Bool(g_Run.scoreDisplaySet);
    out.Str(g_Run.captionScore);
    out.S32(g_Run.lives);
    out.Bool(g_Run.showLives);
    out.Str(g_Run.captionLives);
    out.F64(g_Run.health);
    out.Bool(g_Run.showHealth);
    out.Str(g_Run.captionHealth);
    out.S32(g_Run.cursorSprite);
    out.S32(static_cast<int32_t>(g_Run.stepCounter));
    out.Bool(Run_AutomaticDraw);

    Variable_Global_Save(out.Values());

    std::vector<CRoom*>& rooms = Run_RoomArray();
    // The count takes in empty slots, and each slot starts with a flag that says whether a room
    // follows.
    out.S32(static_cast<int32_t>(rooms.size()));
    out.S32(Instance_LastId());
    out.S32(Room_LastTileId());
    for (CRoom* room : rooms) {
        out.Bool(room != nullptr);
        if (room) Room_Save(room, buffer);
    }
    IO_SaveVirtualButtons(buffer);
    // Closes the record with tag, value and complement, the three numbers ParseGame looks for
    // behind the buttons.
    const auto high = static_cast<int32_t>(Instance_GivenHigh());
    out.S32(kIdsGivenTag);
    out.S32(high);
    out.S32(~high);
}

} // namespace

void Instance_Save(CInstance* inst, IBuffer* buffer) {
    Writer out(buffer);
    // Brings the box up to date first, as its four sides are written further down.
    inst->EnsureBoundingBox();
    out.S32(inst->i_id);
    out.Bool(inst->i_deactivated);
    out.S32(inst->i_objindex);
    out.S32(inst->i_spriteindex);
    for (float f : {inst->i_imageindex, inst->i_imagespeed, inst->i_imagescalex, inst->i_imagescaley,
                    inst->i_imageangle, inst->i_imagealpha})
        out.F32(f);
    out.U32(inst->i_imageblend);
    out.S32(inst->i_maskindex);
    out.F32(inst->i_depth);
    out.Bool(inst->i_precise);
    for (float f : {inst->i_x, inst->i_y, inst->i_xstart, inst->i_ystart, inst->i_xprevious, inst->i_yprevious,
                    inst->i_direction, inst->i_speed, inst->i_friction, inst->i_gravitydir, inst->i_gravity,
                    inst->i_hspeed, inst->i_vspeed})
        out.F32(f);
    for (int side : {bbox_left, bbox_right, bbox_top, bbox_bottom}) out.S32(inst->i_bbox[side]);
    out.Bool(inst->i_visible);
    out.Bool(inst->i_solid);
    out.Bool(inst->i_persistent);
    // ParseInstance reads exactly twelve timers, so the length of this array is part of the
    // format.
    for (int t : inst->i_timer) out.S32(t);
    out.Bool(inst->i_marked);
    out.S32(inst->i_pathindex);
    for (float f : {inst->i_pathposition, inst->i_pathpositionprevious, inst->i_pathspeed, inst->i_pathscale,
                    inst->i_pathorientation})
        out.F32(f);
    out.S32(inst->i_pathend);
    out.F32(inst->i_pathxstart);
    out.F32(inst->i_pathystart);
    out.S32(inst->i_timelineindex);
    out.F32(inst->timeline_previous);
    out.F32(inst->i_timelineposition);
    out.F32(inst->i_timelinespeed);
    out.Bool(inst->i_timelinerunning);
    out.Bool(inst->i_timelineloop);
    out.Bool(inst->outside_room);
    if (inst->variables) {
        inst->variables->Save(out.Values());
    } else {
        // Without a list a zero count is written, which reads back as an empty list and keeps the
        // next record in its place.
        out.S32(0);
    }
}

void Room_Save(CRoom* room, IBuffer* buffer) {
    // Tested before a byte of this room is written. The head of the record and earlier rooms may
    // already be in the buffer.
    if (room->m_usesPhysics) ShowError("ERROR: game_save unavailable for rooms using physics", true);
    Writer out(buffer);
    out.Str(room->m_caption);
    out.S32(room->m_width);
    out.S32(room->m_height);
    out.S32(room->m_speed);
    out.Bool(room->m_persistent);
    out.U32(room->m_colour);
    out.Bool(room->m_showColour);
    out.Str(room->m_codeText);
    for (int i = 0; i < kRoomSlots; ++i) {
        const RoomBackground& b = *room->GetBackground(i);
        out.Bool(b.visible);
        out.Bool(b.foreground);
        out.S32(b.index);
        out.F32(b.x);
        out.F32(b.y);
        out.Bool(b.tileH);
        out.Bool(b.tileV);
        out.F32(b.hspeed);
        out.F32(b.vspeed);
        out.F32(b.xscale);
        out.F32(b.yscale);
        out.S32(static_cast<int32_t>(b.blend));
        out.F32(b.alpha);
    }
    out.Bool(room->m_viewsEnabled);
    for (int i = 0; i < kRoomSlots; ++i) {
        const RoomView& v = *room->GetView(i);
        out.Bool(v.visible);
        // The view's position and size lose their fraction here; the port, border and speed values
        // after them are whole already.
        for (float f : {v.xview, v.yview, v.wview, v.hview}) out.S32(WholeView(f));
        for (int n : {v.xport, v.yport, v.wport, v.hport}) out.S32(n);
        out.F32(v.angle);
        for (int n : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.object, v.surfaceId}) out.S32(n);
    }
    out.S32(room->TileCount());
    for (int i = 0; i < room->TileCount(); ++i) {
        const RoomTile& t = *room->Tile(i);
        out.F32(t.x);
        out.F32(t.y);
        for (int n : {t.background, t.left, t.top, t.width, t.height}) out.S32(n);
        out.F32(t.depth);
        out.S32(t.id);
        out.F32(t.xscale);
        out.F32(t.yscale);
        out.S32(static_cast<int32_t>(t.blend));
        out.F32(t.alpha);
        out.Bool(t.visible);
    }
    for (InstanceList* list : {room->Active(), room->Deactivated()}) {
        // The count has to agree with the chain walked below, since the parser relies on it to
        // find where the list ends.
        out.S32(list->count);
        for (CInstance* inst = list->first; inst; inst = inst->next) Instance_Save(inst, buffer);
    }
}

bool Run_SaveGame(const char* fileName) {
    IBuffer* buffer = new Buffer_Standard(kSaveBufferSize, eBuffer_Grow, 1);
    SaveRecord(buffer);
    char path[1024];
    LoadSave_MapWritePath(path, sizeof path, fileName ? fileName : "");
    // An empty path means that the name could not be mapped; nothing is written then and the save
    // counts as failed.
    bool ok = path[0] != 0;
    if (ok) {
        std::string resolved = LoadSave_ResolveCase(path);
        LoadSave_CreateParentFolders(resolved.c_str());
        // Writes the bytes up to the position, not the whole capacity. The max() keeps a negative
        // position from turning into a huge size_t.
        ok = File_WriteWhole(resolved, buffer->m_pData, static_cast<size_t>(std::max(buffer->m_Position, 0)));
    }
    if (!ok) g_MainConsole->Output("WARNING: Game save failed, could not write %s\n", path);
    delete buffer;
    return ok;
}

// Appends at the buffer's present position and leaves the position behind the record, so a game
// may put its own data before and after it.
bool Run_SaveGameToBuffer(int handle) {
    IBuffer* buffer = Buffer_Get(handle);
    if (!buffer) return false;
    SaveRecord(buffer);
    return true;
}

bool Run_LoadGame(const char* fileName) {
    const char* name = fileName ? fileName : "";
    char path[1024] = "";
    // A file in the save area wins over one of the same name in the bundle. If neither exists the
    // path stays empty and the load ends with the warning below.
    if (LoadSave_SaveFileExists(name))
        LoadSave_MapWritePath(path, sizeof path, name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_MapReadPath(path, sizeof path, name);
    int size = 0;
    void* bytes = path[0] ? LoadSave_ReadFile(path, &size) : nullptr;
    if (!bytes) {
        g_MainConsole->Output("WARNING: Game load failed, %s not found\n", path[0] ? path : name);
        return false;
    }
    if (g_ownedLoadHandle >= 0) {
        g_MainConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        // No buffer has taken the bytes over yet, so they have to be freed here.
        MemoryManager::Free(bytes);
        return false;
    }
    int handle = Buffer_CreateFromData(bytes, size, true);
    if (!Run_QueueLoadGame(handle)) {
        Buffer_Delete(handle);
        return false;
    }
    // Set only after queueing, because Run_QueueLoadGame refuses while an owned handle is present
    // and would turn down this very load.
    g_ownedLoadHandle = handle;
    return true;
}

// Only a load from a file blocks a later one. A buffer the game queued itself is simply replaced:
// after 3 and then 5, buffer 5 is loaded.
bool Run_QueueLoadGame(int handle) {
    if (g_ownedLoadHandle >= 0) {
        g_MainConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(handle)) {
        g_MainConsole->Output("WARNING: No buffer available for %d\n", handle);
        return false;
    }
    g_queuedHandle = handle;
    return true;
}

bool Run_ApplyQueuedLoad() {
    if (g_queuedHandle < 0) return false;
    IBuffer* buffer = Buffer_Get(g_queuedHandle);
    if (!buffer) {
        g_MainConsole->Output("WARNING: Load game skipped, buffer %d was deleted\n", g_queuedHandle);
        ForgetQueue();
        return false;
    }
    SavedGame saved;
    // A refused record leaves the position where the game had it; after a good one it stands
    // behind the record.
    int start = buffer->m_Position;
    bool ok = ParseGame(buffer, &saved);
    if (ok) {
        ApplyGame(saved, buffer);
    } else {
        buffer->m_Position = start;
        g_MainConsole->Output("WARNING: Load game failed, the saved game is damaged; nothing was loaded\n");
    }
    // Runs after a failure as well, so a damaged record is not tried again at the next call.
    ForgetQueue();
    return ok;
}

// Drops a waiting load without applying it, together with its buffer if Run_LoadGame made one.
void Run_ClearQueuedLoad() { ForgetQueue(); }
