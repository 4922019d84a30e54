/*
 * Keeps the data of one room together with the instances and tiles alive in it. LoadFromChunk
 * reads a game data entry into properties, slots and a RoomDefinition, but makes no live instance
 * or tile. Assign with create builds live ones from the source's definition; without it, live
 * tiles are normally copied. Live instances sit on an active or a deactivated list and are also
 * entered in the instance id table, so adding and deleting must touch both. Live tiles sit in an
 * array whose indices shift on removal and sorting, while their ids, drawn from one counter shared
 * by the rooms, stay put.
 */
#include "runtime/room.h"


#include <algorithm>
#include <climits>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/console.h"
#include "foundation/maths.h"
#include "foundation/memory.h"
#include "runtime/game_file.h"
#include "runtime/instance_geometry.h"
#include "runtime/object.h"
#include "runtime/physics/world.h"
#include "runtime/run_state.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/error.h"

namespace {

// The last id handed out, shared by live tiles and definition tiles, so both kinds draw from one
// sequence.
int g_lastTileId = 0;

// Sizes in bytes of the fixed part of a room entry. The last field read without physics is at
// 0x34, so 0x38 bytes must be present; the physics fields end with the one at 0x54, hence 0x58.
constexpr uint32_t kEntryWords = 0x38;
constexpr uint32_t kEntryWordsPhysics = 0x58;
constexpr uint32_t kBackgroundEntry = 40;
constexpr uint32_t kViewEntry = 56;
constexpr uint32_t kInstanceEntry = 36;
constexpr uint32_t kTileEntry = 48;
constexpr int kDumpLimit = 1000;

// Frees the old string before copying, so text must not point into the string that slot holds.
// Null text leaves the slot null.
void Replace(char*& slot, const char* text) {
    MemoryManager::Free(slot);
    slot = text ? QV_STRDUP(text) : nullptr;
}

// Reads the four bytes as an integer and copies the bits over, so no value conversion takes place:
// 0x3F800000 comes out as 1.0.
float Float(const GameDataView& v, uint32_t at) {
    uint32_t bits = v.U32(at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A list in a room entry: a count, then that many offsets to entries of entryBytes each.
bool ReadList(const GameDataView& file, uint32_t at, uint32_t entryBytes, std::vector<uint32_t>* out) {
    // Offset 0 stands for an absent list and counts as success with an empty result.
    out->clear();
    if (at == 0) return true;
    if (!file.Has(at, 4)) return false;
    uint32_t count = file.U32(at);
    // The product is taken in 64 bits: a damaged count of 0x40000000 times 4 would wrap to 0 in 32
    // bits and pass the check.
    if (!file.Has(at + 4, uint64_t(count) * 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = file.U32(at + 4 + 4 * i);
        // Zero offsets are left out, so the result can be shorter than count and later entries
        // move up.
        if (entry == 0) continue;
        // Checking the whole entry here lets the callers read its fields without further range
        // checks. On failure, out may already hold the entries before the bad one.
        if (!file.Has(entry, entryBytes)) return false;
        out->push_back(entry);
    }
    return true;
}

// Splits the packed colour: 0x80FFFFFF gives blend 0xFFFFFF and alpha 128 / 255, about 0.5.
// Integer position and depth become floats, as live tiles can be shifted by fractions.
RoomTile TileFrom(const RoomTileEntry& e) {
    RoomTile t{};
    t.x = static_cast<float>(e.x);
    t.y = static_cast<float>(e.y);
    t.background = e.background;
    t.left = e.left;
    t.top = e.top;
    t.width = e.width;
    t.height = e.height;
    t.depth = static_cast<float>(e.depth);
    t.id = e.id;
    t.xscale = e.xscale;
    t.yscale = e.yscale;
    t.blend = e.colour & 0xFFFFFF;
    t.alpha = static_cast<float>(e.colour >> 24) / 255.0f;
    t.visible = true;
    return t;
}

// Null until a source is set; LoadFromChunk then leaves the background scales at 1.
bool (*g_backgroundSize)(int index, int* width, int* height) = nullptr;

} // namespace

void Room_SetBackgroundSizeSource(bool (*size)(int index, int* width, int* height)) {
    g_backgroundSize = size;
}
RoomBackgroundSize Room_BackgroundSizeSource() { return g_backgroundSize; }

void Room_SetLastTileId(int id) { g_lastTileId = id; }
int Room_LastTileId() { return g_lastTileId; }
// Counts up before returning, so after Room_SetLastTileId(5) the next id is 6. The limit is tested
// first because incrementing INT_MAX is undefined.
int Room_NextTileId() {
    if (g_lastTileId == INT_MAX) Code_Error_Fatal("Out of tile ids: no tile can be created after id 2147483647");
    return ++g_lastTileId;
}

// --- record ----------------------------------------------------------------------------------------

CRoom::CRoom() {
    // The slots must exist before Clear, which writes defaults through these pointers.
    for (auto& b : m_backgrounds) b = new RoomBackground();
    for (auto& v : m_views) v = new RoomView();
    Clear();
}

CRoom::~CRoom() {
    // Clear still writes to the slots, so they are deleted after it.
    Clear();
    for (auto& b : m_backgrounds) delete b;
    for (auto& v : m_views) delete v;
}

void CRoom::Clear() {
    m_lastTileHit = -1;
    Replace(m_caption, nullptr);
    Replace(m_codeText, nullptr);
    Replace(m_name, nullptr);
    m_code.reset();
    m_speed = 30;
    m_width = 640;
    m_height = 480;
    m_persistent = false;
    m_colour = 0xC0C0C0;
    m_showColour = true;
    for (auto* b : m_backgrounds) *b = RoomBackground{};
    for (auto* v : m_views) {
        // The view's surface id is carried across the reset, here and in Assign, so that resetting
        // or copying a room does not lose the surface tied to this slot.
        int surface = v->surfaceId;
        *v = RoomView{};
        v->surfaceId = surface;
    }
    m_viewsEnabled = m_clearWindowColour = m_clearBeforeDraw = false;
    m_usesPhysics = false;
    m_gravityX = m_gravityY = 0;
    m_pixelToMetre = 0.1f;
    // Instances go before the physics world, because their bodies live in that world.
    ClearActive();
    ClearDeactivated();
    SetPhysicsWorld(nullptr);
    m_placedIds.clear();
    m_placedIds.shrink_to_fit();
    m_tiles.SetLength(0);
    m_tileCount = 0;
    // Gives up this room's reference; a definition shared with another room lives on there.
    // m_ownsDefinition is not reset, so a later Assign still makes a private copy.
    m_definition.reset();
}

void CRoom::SetCaption(const char* text) { Replace(m_caption, text); }

bool CRoom::SetCode(const char* text) {
    // Null and empty text both mean no creation code, which counts as success.
    Replace(m_codeText, text && *text ? text : nullptr);
    m_code.reset();
    if (!m_codeText) return true;
    // Compiled now, so that the room's next first visit runs it like code from the game data.
    m_code.reset(CCode::FromSource(m_codeText, false));
    char name[1024];
    std::snprintf(name, sizeof name, kCodeNameRoom, m_name ? m_name : "");
    // The name is built from the room's name for use by the compiler. If compiling fails the code
    // object is dropped, but m_codeText keeps the rejected text.
    if (m_code->Compile(name)) return true;
    m_code.reset();
    return false;
}

void CRoom::SetPhysicsWorld(CPhysicsWorld* world) {
    // Passing the current world again must do nothing, or the delete below would free the world
    // that is being kept.
    if (world == m_physicsWorld) return;
    delete m_physicsWorld;
    m_physicsWorld = world;
}

// An index outside the eight slots yields default facts instead of an error.
RoomViewFacts CRoom::View(int index) {
    RoomView* v = GetView(index);
    if (!v) return {};
    return {v->visible, v->xview, v->yview, v->wview, v->hview};
}

// Moves each slot by its speed, visible or not. Positions are not wrapped here, so they keep
// growing in the direction of travel.
void CRoom::ScrollBackgrounds() {
    for (RoomBackground* b : m_backgrounds) {
        b->x += b->hspeed;
        b->y += b->vspeed;
    }
}

// Starts from a cleared room and fills it field by field. A false return can leave earlier fields
// set, but m_definition stays null, since it is assigned as the last step.
bool CRoom::LoadFromChunk(const GameDataView& file, uint32_t entry, int dataVersion) {
    Clear();
    // Data of version 6 and later has the longer entry with the physics fields; for older data
    // those offsets are not read and the defaults from Clear remain.
    bool physics = dataVersion >= 6;
    if (!file.Has(entry, physics ? kEntryWordsPhysics : kEntryWords)) return false;
    const char* name = nullptr;
    const char* caption = nullptr;
    if (!file.StringAt(file.U32(entry), &name) || !file.StringAt(file.U32(entry + 4), &caption)) return false;
    Replace(m_name, name);
    Replace(m_caption, caption);
    m_width = file.I32(entry + 0x08);
    m_height = file.I32(entry + 0x0C);
    m_speed = file.I32(entry + 0x10);
    m_persistent = file.U32(entry + 0x14) != 0;
    m_colour = file.U32(entry + 0x18);
    m_showColour = file.U32(entry + 0x1C) != 0;

    uint32_t codeWord = file.U32(entry + 0x20);
    // The same word has two meanings: with compiled code it is a code index, -1 for none;
    // otherwise it is the offset of the source text.
    if (g_CompiledCode) {
        Replace(m_codeText, "");
        if (static_cast<int32_t>(codeWord) != -1)
            m_code.reset(CCode::FromIndex(static_cast<int>(codeWord), false));
    } else {
        const char* text = nullptr;
        if (!file.StringAt(codeWord, &text)) return false;
        Replace(m_codeText, text ? text : "");
        // The code borrows the text inside the game data, which outlives every room.
        if (text && *text) m_code.reset(CCode::FromSource(text, false));
    }

    uint32_t flags = file.U32(entry + 0x24);
    m_viewsEnabled = flags & 1;
    m_clearWindowColour = (flags & 2) != 0;
    // This bit is inverted: a set bit turns clearing off. Flags of 1 give views on and clearing
    // on, while flags of 5 give views on and clearing off.
    m_clearBeforeDraw = (flags & 4) == 0;

    if (physics) {
        m_usesPhysics = file.U32(entry + 0x38) != 0;
        // Gravity is kept as whole numbers, and the world is given these integers turned back into
        // floats, not the fractions in the file.
        m_gravityX = Geometry_Truncate(Float(file, entry + 0x4C));
        m_gravityY = Geometry_Truncate(Float(file, entry + 0x50));
        m_pixelToMetre = Float(file, entry + 0x54);
        // A damaged scale makes no world: the world refuses it with its report.
        if (m_usesPhysics && CPhysicsWorld::ScaleIsSound(m_pixelToMetre)) {
            // Needs m_speed, which was read from the entry further up.
            SetPhysicsWorld(new CPhysicsWorld(m_pixelToMetre, m_speed));
            m_physicsWorld->SetGravity(static_cast<float>(m_gravityX), static_cast<float>(m_gravityY));
        }
    }

    std::vector<uint32_t> list;
    if (!ReadList(file, file.U32(entry + 0x28), kBackgroundEntry, &list)) return false;
    // Entries past the eighth are ignored, and slots without an entry keep the defaults set by
    // Clear.
    for (size_t i = 0; i < list.size() && i < kRoomSlots; ++i) {
        uint32_t at = list[i];
        RoomBackground& b = *m_backgrounds[i];
        b.visible = file.U32(at) != 0;
        b.foreground = file.U32(at + 4) != 0;
        b.index = file.I32(at + 8);
        b.x = static_cast<float>(file.I32(at + 12));
        b.y = static_cast<float>(file.I32(at + 16));
        b.tileH = file.U32(at + 20) != 0;
        b.tileV = file.U32(at + 24) != 0;
        b.hspeed = static_cast<float>(file.I32(at + 28));
        b.vspeed = static_cast<float>(file.I32(at + 32));
        b.blend = 0xFFFFFF;
        b.alpha = 1;
        int w = 0, h = 0;
        // A nonzero word asks for stretching to the room size: a 320 wide background in a 640 wide
        // room gets xscale 2. A size of 0 keeps scale 1 and avoids a division by zero.
        if (file.U32(at + 36) != 0 && g_backgroundSize && g_backgroundSize(b.index, &w, &h)) {
            if (w > 0) b.xscale = static_cast<float>(m_width) / static_cast<float>(w);
            if (h > 0) b.yscale = static_cast<float>(m_height) / static_cast<float>(h);
        }
    }

    if (!ReadList(file, file.U32(entry + 0x2C), kViewEntry, &list)) return false;
    for (size_t i = 0; i < list.size() && i < kRoomSlots; ++i) {
        uint32_t at = list[i];
        RoomView& v = *m_views[i];
        v.visible = file.U32(at) != 0;
        v.xview = static_cast<float>(file.I32(at + 4));
        v.yview = static_cast<float>(file.I32(at + 8));
        v.wview = static_cast<float>(file.I32(at + 12));
        v.hview = static_cast<float>(file.I32(at + 16));
        v.xport = file.I32(at + 20);
        v.yport = file.I32(at + 24);
        v.wport = file.I32(at + 28);
        v.hport = file.I32(at + 32);
        v.hborder = file.I32(at + 36);
        v.vborder = file.I32(at + 40);
        v.hspeed = file.I32(at + 44);
        v.vspeed = file.I32(at + 48);
        v.object = file.I32(at + 52);
        v.angle = 0;
    }

    // Built in a local pointer and handed over at the end, so a damaged instance or tile list
    // never leaves a half-filled definition on the room.
    auto definition = std::make_shared<RoomDefinition>();
    definition->speed = m_speed;
    if (!ReadList(file, file.U32(entry + 0x30), kInstanceEntry, &list)) return false;
    for (uint32_t at : list) {
        RoomInstanceEntry e;
        e.x = file.I32(at);
        e.y = file.I32(at + 4);
        e.objectIndex = file.I32(at + 8);
        e.id = file.I32(at + 12);
        int32_t code = file.I32(at + 16);
        const char* text = nullptr;
        // With source text the word is a string offset, and it is checked here before being
        // registered. The text itself is not used in this loop.
        if (!g_CompiledCode && !file.StringAt(static_cast<uint32_t>(code), &text)) return false;
        e.code = Code_Add(code, false);
        e.xscale = Float(file, at + 20);
        e.yscale = Float(file, at + 24);
        e.colour = file.U32(at + 28);
        e.rotation = Float(file, at + 32);
        definition->instances.push_back(e);
    }
    if (!ReadList(file, file.U32(entry + 0x34), kTileEntry, &list)) return false;
    for (uint32_t at : list) {
        RoomTileEntry e;
        e.x = file.I32(at);
        e.y = file.I32(at + 4);
        e.background = file.I32(at + 8);
        e.left = file.I32(at + 12);
        e.top = file.I32(at + 16);
        e.width = file.I32(at + 20);
        e.height = file.I32(at + 24);
        e.depth = file.I32(at + 28);
        e.id = file.I32(at + 32);
        e.xscale = Float(file, at + 36);
        e.yscale = Float(file, at + 40);
        e.colour = file.U32(at + 44);
        definition->tiles.push_back(e);
    }
    m_definition = std::move(definition);
    return true;
}

// Sets the flag that makes Assign copy the source's definition instead of sharing it, so edits to
// this room do not show in the source.
void CRoom::MakeOwnDefinition() {
    m_ownsDefinition = true;
    m_definition = std::make_shared<RoomDefinition>();
}

// Clears this room first; a null source therefore just leaves it empty. Live instances of the
// source are copied whether create is set or not.
void CRoom::Assign(const CRoom* source, bool create) {
    Clear();
    if (!source) return;
    Replace(m_caption, source->m_caption);
    m_width = source->m_width;
    m_height = source->m_height;
    m_speed = source->m_speed;
    m_persistent = source->m_persistent;
    m_colour = source->m_colour;
    m_showColour = source->m_showColour;
    Replace(m_codeText, source->m_codeText);
    m_code = source->m_code;
    m_usesPhysics = source->m_usesPhysics;
    m_gravityX = source->m_gravityX;
    m_gravityY = source->m_gravityY;
    m_pixelToMetre = source->m_pixelToMetre;
    for (int i = 0; i < kRoomSlots; ++i) {
        *m_backgrounds[i] = *source->m_backgrounds[i];
        int surface = m_views[i]->surfaceId;
        *m_views[i] = *source->m_views[i];
        m_views[i]->surfaceId = surface;
    }
    m_viewsEnabled = source->m_viewsEnabled;
    m_clearWindowColour = source->m_clearWindowColour;
    m_clearBeforeDraw = source->m_clearBeforeDraw;
    // The world has to be in place before the instances below, whose bodies are created in it.
    if (source->m_physicsWorld) SetPhysicsWorld(new CPhysicsWorld(*source->m_physicsWorld));

    // Without the flag both rooms point at one definition, and an edit through either is seen by
    // both. With it the entries are copied, or an empty definition is made if the source has none.
    if (!m_ownsDefinition)
        m_definition = source->m_definition;
    else if (source->m_definition)
        m_definition = std::make_shared<RoomDefinition>(*source->m_definition);
    else
        m_definition = std::make_shared<RoomDefinition>();

    if (create && m_definition) {
        for (const RoomTileEntry& e : m_definition->tiles) {
            // Grows in steps of kTileGrowth, so m_tiles.Length() is the capacity and m_tileCount
            // the number in use: 23 tiles need a length of 30.
            if (m_tileCount == m_tiles.Length()) m_tiles.SetLength(m_tiles.Length() + kTileGrowth);
            m_tiles[m_tileCount++] = TileFrom(e);
        }
        for (const RoomInstanceEntry& e : m_definition->instances) {
            // A negative index means no object and is skipped silently, unlike the missing object
            // below, which is reported.
            if (e.objectIndex < 0) continue;
            // room_instance_add takes any object index: an entry whose object is gone makes no instance.
            if (!Object_Exists(e.objectIndex)) {
                g_MainConsole->Output("Room instance %d of non-existing object %d skipped\n", e.id,
                                      e.objectIndex);
                continue;
            }
            auto* inst =
                new CInstance(static_cast<float>(e.x), static_cast<float>(e.y), e.id, e.objectIndex, true);
            // Creation code is attached to the instance here; this loop does not run it itself.
            inst->creation_code = Code_GetByIndex(e.code);
            inst->SetImageXScale(e.xscale);
            inst->SetImageYScale(e.yscale);
            inst->SetImageAngle(e.rotation);
            inst->i_imageblend = e.colour & 0xFFFFFF;
            inst->i_imagealpha = static_cast<float>(e.colour >> 24) / 255.0f;
            inst->CreatePhysicsBody(m_physicsWorld);
            m_active.InsertByDepth(inst);
            Instance_AddToIdTable(inst);
            // Lists just the entries that became instances, in definition order; skipped ones are
            // absent.
            m_placedIds.push_back(e.id);
        }
    } else if (!m_ownsDefinition) {
        // Copies the live tiles with their ids, so changes made while the source was in use are
        // kept. A room with its own definition gets no live tiles this way.
        for (int i = 0; i < source->m_tileCount; ++i) {
            if (m_tileCount == m_tiles.Length()) m_tiles.SetLength(m_tiles.Length() + kTileGrowth);
            m_tiles[m_tileCount++] = source->m_tiles[i];
        }
    }

    for (CInstance* s = source->m_active.first; s; s = s->next) {
        // Made with the source's id but no object; CopyFrom then fills in the rest.
        auto* inst = new CInstance(s->i_x, s->i_y, s->i_id, -1, false);
        inst->CopyFrom(s, true);
        m_active.InsertByDepth(inst);
        Instance_AddToIdTable(inst);
    }
    for (CInstance* s = source->m_deactivated.first; s; s = s->next) {
        auto* inst = new CInstance(s->i_x, s->i_y, s->i_id, -1, false);
        inst->CopyFrom(s, false);
        // The deactivated list is kept in order of arrival; depth order is restored by
        // UpdateActive when an instance goes back to the active list.
        m_deactivated.Append(inst);
        Instance_AddToIdTable(inst);
    }
}

// --- instances -------------------------------------------------------------------------------------

CInstance* CRoom::AddInstance(float x, float y, int objectIndex) {
    int id = Instance_NextId();
    // A negative id means none could be given out; nothing is created and the caller gets null.
    if (id < 0) return nullptr;
    auto* inst = new CInstance(x, y, id, objectIndex, true);
    inst->CreatePhysicsBody(m_physicsWorld);
    m_active.InsertByDepth(inst);
    Instance_AddToIdTable(inst);
    return inst;
}

// The instance must already carry its id and depth, since the table and the list are keyed on
// them. No physics body is made here.
void CRoom::AddExistingInstance(CInstance* inst) {
    m_active.InsertByDepth(inst);
    Instance_AddToIdTable(inst);
}

void CRoom::DeleteInstance(CInstance* inst) {
    Instance_RemoveFromIdTable(inst);
    // The flag picks the list to unlink from, so it must match the list the instance is really on;
    // UpdateActive brings the two in line after the flag changes.
    if (inst->i_deactivated)
        m_deactivated.Unlink(inst);
    else
        m_active.Unlink(inst);
    delete inst;
}

// Frees the instances marked for deletion. The scan covers the active list, so a marked instance
// that is deactivated stays until it is active again.
void CRoom::RemoveDeleted() {
    for (CInstance* inst = m_active.first; inst;) {
        // Taken before the instance is freed or moved, as its own link is no use afterwards.
        CInstance* next = inst->next;
        if (inst->i_marked) {
            Instance_DropDepthChange(inst);
            DeleteInstance(inst);
        }
        inst = next;
    }
}

// Carries out changes of i_deactivated that have been flagged but not yet applied. Instances moved
// to the active list by the first loop have the flag clear, so the second loop leaves them there.
void CRoom::UpdateActive() {
    for (CInstance* inst = m_deactivated.first; inst;) {
        CInstance* next = inst->next;
        if (!inst->i_deactivated) {
            m_deactivated.Unlink(inst);
            m_active.InsertByDepth(inst);
            // The object's own record of instances follows the move, so a deactivated instance is
            // not listed with its object.
            if (inst->object) inst->object->AddInstance(inst);
        }
        inst = next;
    }
    for (CInstance* inst = m_active.first; inst;) {
        CInstance* next = inst->next;
        if (inst->i_deactivated) {
            m_active.Unlink(inst);
            m_deactivated.Append(inst);
            if (inst->object) inst->object->RemoveInstance(inst);
        }
        inst = next;
    }
}

void CRoom::ClearActive() {
    // Takes the head again each time round, so it relies on Unlink advancing first.
    while (CInstance* inst = m_active.first) {
        Instance_RemoveFromIdTable(inst);
        m_active.Unlink(inst);
        delete inst;
    }
}

void CRoom::ClearDeactivated() {
    while (CInstance* inst = m_deactivated.first) {
        Instance_RemoveFromIdTable(inst);
        m_deactivated.Unlink(inst);
        delete inst;
    }
}

void CRoom::DumpActiveList() {
    g_MainConsole->Output("Dump active list\n");
    int n = 0;
    // Stops after kDumpLimit lines, which keeps a very long list from flooding the console.
    for (CInstance* inst = m_active.first; inst && n < kDumpLimit; inst = inst->next, ++n)
        g_MainConsole->Output("0x%" PRIxPTR "\t%f\t%s\n", reinterpret_cast<uintptr_t>(inst),
                              static_cast<double>(inst->i_depth), Object_GetName(inst->i_objindex));
}

// A linear search of the active list; a deactivated instance is not found and gives null.
CInstance* CRoom::FindActive(int id) const {
    for (CInstance* inst = m_active.first; inst; inst = inst->next)
        if (inst->i_id == id) return inst;
    return nullptr;
}

// --- tiles -----------------------------------------------------------------------------------------

namespace {

// Left and top edges count, right and bottom do not, so adjoining tiles do not both claim a point.
// A tile at 0 with width 16 and scale 1 covers 0 up to but not including 16.
bool CoversHalfOpen(const RoomTile& t, float x, float y) {
    return x >= t.x && x < t.x + t.width * t.xscale && y >= t.y && y < t.y + t.height * t.yscale;
}

// Counts all four edges: for 16 wide tiles at 0 and 16, the point x = 16 lies in both.
bool CoversClosed(const RoomTile& t, float x, float y) {
    return x >= t.x && x <= t.x + t.width * t.xscale && y >= t.y && y <= t.y + t.height * t.yscale;
}

} // namespace

// The id in the given tile is replaced by a new one. What comes back is the array index, not the
// id, and it holds until tiles are removed or sorted.
int CRoom::AddTile(const RoomTile& tile) {
    if (m_tileCount == m_tiles.Length()) m_tiles.SetLength(m_tiles.Length() + kTileGrowth);
    RoomTile& t = m_tiles[m_tileCount];
    t = tile;
    t.id = Room_NextTileId();
    m_lastTileHit = m_tileCount++;
    return m_lastTileHit;
}

int CRoom::FindTile(int id) {
    // Tries the last hit first, which makes repeated calls for one tile cheap. Removal and sorting
    // do not update that index, so both its range and the id are checked before it is believed.
    if (m_lastTileHit >= 0 && m_lastTileHit < m_tileCount && m_tiles[m_lastTileHit].id == id)
        return m_lastTileHit;
    for (int i = 0; i < m_tileCount; ++i)
        if (m_tiles[i].id == id) return m_lastTileHit = i;
    return -1;
}

int CRoom::FindTileAt(float x, float y, bool foreground) {
    for (int i = 0; i < m_tileCount; ++i) {
        const RoomTile& t = m_tiles[i];
        // Returns the first match in array order, not the nearest one. Depth below 0 is
        // foreground, so a tile at depth 0 counts as background.
        if (CoversHalfOpen(t, x, y) && (t.depth < 0) == foreground) return m_lastTileHit = i;
    }
    return -1;
}

// Closes the gap by shifting, which keeps the tile order. The index must be valid; the callers see
// to that.
void CRoom::RemoveTileAt(int index) {
    for (int i = index; i + 1 < m_tileCount; ++i) m_tiles[i] = m_tiles[i + 1];
    // Emptying the array also gives up its capacity, and the next added tile grows it from 0
    // again.
    if (--m_tileCount == 0) m_tiles.SetLength(0);
}

template <typename Pred> void CRoom::RemoveTilesIf(Pred pred) {
    // The index stays put after a removal, because the next tile has slid into that place and
    // still has to be tested.
    for (int i = 0; i < m_tileCount;) {
        if (pred(m_tiles[i]))
            RemoveTileAt(i);
        else
            ++i;
    }
}

void CRoom::DeleteTile(int index) {
    if (index < 0 || index >= m_tileCount) return;
    RemoveTileAt(index);
}

void CRoom::DeleteTilesAt(float x, float y, bool foreground) {
    RemoveTilesIf([&](const RoomTile& t) {
        // Unlike FindTileAt, depth 0 matches both choices here and the far edges count, so one
        // call can remove several touching tiles.
        return CoversClosed(t, x, y) && (foreground ? t.depth <= 0 : t.depth >= 0);
    });
}

// A layer is nothing more than the tiles whose depth is exactly equal to the given value; there is
// no separate layer record. The other layer methods work the same way.
void CRoom::HideTileLayer(float depth) {
    for (int i = 0; i < m_tileCount; ++i)
        if (m_tiles[i].depth == depth) m_tiles[i].visible = false;
}

void CRoom::ShowTileLayer(float depth) {
    for (int i = 0; i < m_tileCount; ++i)
        if (m_tiles[i].depth == depth) m_tiles[i].visible = true;
}

void CRoom::ShiftTileLayer(float depth, float dx, float dy) {
    for (int i = 0; i < m_tileCount; ++i)
        if (m_tiles[i].depth == depth) {
            m_tiles[i].x += dx;
            m_tiles[i].y += dy;
        }
}

void CRoom::SetTileLayerDepth(float depth, float newDepth) {
    // Tiles already at newDepth merge with the moved ones and can no longer be told apart by
    // depth. The array order is unchanged until SortTiles runs.
    for (int i = 0; i < m_tileCount; ++i)
        if (m_tiles[i].depth == depth) m_tiles[i].depth = newDepth;
}

void CRoom::DeleteTileLayer(float depth) {
    RemoveTilesIf([&](const RoomTile& t) { return t.depth == depth; });
}

void CRoom::DeleteTileLayerAt(float depth, float x, float y) {
    RemoveTilesIf([&](const RoomTile& t) { return t.depth == depth && CoversHalfOpen(t, x, y); });
}

// Among overlapping tiles of the layer, picks the one whose centre is nearest the point. For (10,
// 8) and 16 by 16 tiles at (0, 0) and (8, 0), the squared distances are 4 and 36, so the first
// wins. The last-hit index is left alone.
int CRoom::FindTileInLayer(float depth, float x, float y) {
    int best = -1;
    float bestDistance = 0;
    for (int i = 0; i < m_tileCount; ++i) {
        const RoomTile& t = m_tiles[i];
        if (t.depth != depth || !CoversHalfOpen(t, x, y)) continue;
        float cx = t.x + t.width * t.xscale / 2 - x;
        float cy = t.y + t.height * t.yscale / 2 - y;
        float d = cx * cx + cy * cy;
        // Squared distances are enough for comparing, and the strict test lets the earlier tile
        // win a tie.
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// Orders tiles from the greatest depth to the least: 0, 100, 50 becomes 100, 50, 0. The first pass
// returns early when nothing is out of order, and indices held from before a sort may then point
// at other tiles.
void CRoom::SortTiles() {
    bool sorted = true;
    for (int i = 1; i < m_tileCount && sorted; ++i) sorted = m_tiles[i - 1].depth >= m_tiles[i].depth;
    if (sorted) return;
    // Insertion sort keeps tiles of equal depth in the order they were added.
    for (int i = 1; i < m_tileCount; ++i) {
        RoomTile t = m_tiles[i];
        int j = i;
        // The strict comparison stops at an equal depth; with <= equal tiles would swap places.
        for (; j > 0 && m_tiles[j - 1].depth < t.depth; --j) m_tiles[j] = m_tiles[j - 1];
        m_tiles[j] = t;
    }
}

// --- definition edits ------------------------------------------------------------------------------

int CRoom::AddInstanceToDefinition(float x, float y, int objectIndex) {
    // Edits the definition alone: live instances are untouched, and the entry takes effect when a
    // room is next built with create. Rooms sharing this definition see it too.
    if (!m_definition) m_definition = std::make_shared<RoomDefinition>();
    RoomInstanceEntry e;
    e.x = ClampToInt(x); // a game's NaN or 1e20 places it at 0 or the edge of the int range
    e.y = ClampToInt(y);
    e.objectIndex = objectIndex;
    e.id = Instance_NextId();
    // Without an id nothing is added, and -1 tells the caller so.
    if (e.id < 0) return -1;
    e.code = -1;
    m_definition->instances.push_back(e);
    return e.id;
}

int CRoom::AddTileToDefinition(int background, int left, int top, int width, int height, float x, float y,
                               int depth, float xscale, float yscale, uint32_t colour) {
    if (!m_definition) m_definition = std::make_shared<RoomDefinition>();
    RoomTileEntry e;
    e.x = ClampToInt(x); // a game's NaN or 1e20 places it at 0 or the edge of the int range
    e.y = ClampToInt(y);
    e.background = background;
    e.left = left;
    e.top = top;
    e.width = width;
    e.height = height;
    e.depth = depth;
    // The id is fixed now and carried over by TileFrom, so a live tile built later can be found
    // with the value returned here.
    e.id = Room_NextTileId();
    e.xscale = xscale;
    e.yscale = yscale;
    e.colour = colour;
    m_definition->tiles.push_back(e);
    return e.id;
}

void CRoom::ClearDefinitionTiles() {
    // Live tiles stay as they are; a room built from this definition afterwards starts without
    // tiles.
    if (m_definition) m_definition->tiles.clear();
}
