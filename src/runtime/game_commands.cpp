/*
 * Carries out game actions on instances: creating, destroying and changing them, moving them
 * against obstacles and finding them by place or selector; it also saves the screen and unpacks
 * archives. Selectors resolve through AllSelected into a copied list, which FirstSelected and
 * Command_Selected filter down to live instances. The obstacle moves ask Free, which puts the
 * instance at a candidate place, tests it against the active list and puts it back. Destroying
 * only marks an instance, so it stays listed and later walks must filter it. Commands that use the
 * room's size or active list need a current room.
 */
#include "runtime/game_commands.h"

#include <zip.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "graphics/sprite_facts.h"
#include "platform/lazy_library.h"
#include "render/readback.h"
#include "runtime/event.h"
#include "runtime/instance.h"
#include "runtime/instance_geometry.h"
#include "runtime/object.h"
#include "runtime/run_state.h"
#include "script/error.h"

namespace {

// A destroyed instance keeps its place in the lists with i_marked set, so list walks have to pass
// through this test. Null counts as not live.
bool Live(const CInstance* inst) { return inst && !inst->i_marked && !inst->i_deactivated; }

void ReportNumbered(const char* text, int number, bool fatal) {
    std::string message = text + std::to_string(number);
    ReportRuntimeError(message.c_str(), fatal);
}

float Radians(float degrees) { return degrees * kGeometryPi / 180.0f; }

// Every instance of the selector in list order, live or not; an object index names the object and
// its descendants.
std::vector<CInstance*> AllSelected(int selector) {
    // The result is a copy of the pointers, so a caller can run events or change objects while
    // walking it without depending on list links that those may alter. An unknown id or object
    // index leaves it empty.
    std::vector<CInstance*> out;
    if (selector == kSelectAll) {
        for (CInstance* i = InstanceRoom_Current()->Active()->first; i; i = i->next) out.push_back(i);
    } else if (selector >= kFirstInstanceId) {
        if (CInstance* i = Instance_FindById(selector)) out.push_back(i);
    } else if (CObjectType* obj = Object_FindByIndex(selector)) {
        for (auto* n = obj->m_instancesRecursive.First(); n; n = n->next) out.push_back(n->item);
    }
    return out;
}

template <typename Test> CInstance* FirstSelected(int selector, CInstance* self, bool notMe, Test&& test) {
    // With notMe, asking for the caller's own id can match nothing, so the lookup is skipped.
    if (selector >= kFirstInstanceId && notMe && self && self->i_id == selector) return nullptr;
    for (CInstance* inst : AllSelected(selector)) {
        // The test only sees live instances. A null self is allowed and then excludes nobody.
        if (!Live(inst) || (notMe && inst == self)) continue;
        if (test(inst)) return inst;
    }
    return nullptr;
}

// Runs fn with the instance placed at (x, y), then puts it back.
template <typename Fn> bool AtPosition(CInstance* inst, float x, float y, Fn&& fn) {
    float ox = inst->i_x, oy = inst->i_y;
    inst->SetPosition(x, y);
    bool result = fn();
    // The way back also goes through SetPosition, because writing the coordinates directly would
    // leave the bounding box describing the tested place.
    inst->SetPosition(ox, oy);
    return result;
}

// True when nothing is hit. Each call can walk the whole active list, which makes the stepping
// moves below cost one walk per step.
bool PlaceTest(CInstance* inst, float x, float y, bool solidOnly) {
    return AtPosition(inst, x, y, [&] {
        for (CInstance* other = InstanceRoom_Current()->Active()->first; other; other = other->next) {
            if (other == inst || !Live(other) || (solidOnly && !other->i_solid)) continue;
            if (inst->CollisionInstance(other, true)) return false;
        }
        return true;
    });
}

// With all set, any live instance blocks; otherwise only solid ones do.
bool Free(CInstance* inst, float x, float y, bool all) {
    return all ? Command_PlaceEmpty(inst, x, y) : Command_PlaceFree(inst, x, y);
}

// Steps along a direction, as the contact and outside moves take them.
int StepCount(float maxDistance) { return maxDistance > 0 ? Geometry_Nearest(maxDistance) : 1000; }

// Names that would write outside the destination: absolute ones and any ".." component.
bool EntryNameIsSafe(const char* name) {
    if (!name || !*name || name[0] == '/' || name[0] == '\\') return false;
    std::string part;
    // The terminating zero is handled like a separator, so the last component is checked too:
    // "a/.." is refused when the loop reaches the end of the string.
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            // Only a component that is exactly two dots is refused; "a..b" and "..x" pass.
            if (part == "..") return false;
            if (part.size() == 2 && part[1] == ':' && p - name == 2) return false; // a drive letter
            part.clear();
            if (*p == 0) break;
        } else {
            part += *p;
        }
    }
    return true;
}

} // namespace

// --- instance lifecycle --------------------------------------------------------------------------------

CInstance* Command_CreateInstance(int objectIndex, float x, float y) {
    if (!Object_Exists(objectIndex)) {
        ReportNumbered("Creating instance for non-existing object: ", objectIndex, false);
        return nullptr;
    }
    CInstance* inst = Room_AddInstance(x, y, objectIndex);
    if (!inst) return nullptr; // no id left: the run ends
    PerformEvent_Instance(inst, inst, ev_create, 0);
    // Set only once the create event has returned, so code running inside that event does not yet
    // find the flag set. An instance destroyed by its own create event is still returned, already
    // marked.
    inst->created = true;
    return inst;
}

void Command_DestroyInstance(CInstance* inst) {
    if (!inst || inst->destroy_done) return;
    // Set before the event, so a destroy event that destroys its own instance again returns at
    // once instead of recursing.
    inst->destroy_done = true;
    PerformEvent_Instance(inst, inst, ev_destroy, 0);
    // Marked only after the event, so the instance still counts as live for queries made by its
    // own destroy event.
    inst->i_marked = true;
}

void Command_ChangeObject(CInstance* inst, int objectIndex, bool performEvents) {
    if (!Object_Exists(objectIndex)) {
        ReportNumbered("Asking to change into non-existing object: ", objectIndex, false);
        return;
    }
    // Changing to the object it already has does nothing and runs no events.
    if (!inst || inst->i_objindex == objectIndex) return;
    // The destroy event runs while the instance still has its old object, and the create event
    // below runs with the new one. destroy_done is left unset here, so a later real destruction
    // still runs the new object's destroy event.
    if (performEvents && !inst->destroy_done) PerformEvent_Instance(inst, inst, ev_destroy, 0);
    inst->ChangeObject(objectIndex);
    if (performEvents) PerformEvent_Instance(inst, inst, ev_create, 0);
}

void Command_SetSprite(CInstance* inst, int sprite) {
    SpriteFacts facts;
    // The facts themselves are not used; the call serves as the test that the sprite exists.
    if (!Sprite_GetFacts(sprite, &facts)) {
        ReportNumbered("Setting instance to non-existing sprite: ", sprite, false);
        return;
    }
    if (inst) inst->SetSpriteIndex(sprite);
}

// --- movement ----------------------------------------------------------------------------------------

void Command_SnapToGrid(CInstance* inst, float hcell, float vcell) {
    float x = inst->i_x, y = inst->i_y;
    // A cell of 0 or less leaves its axis alone, which also avoids dividing by zero. In the
    // default rounding mode halves go to the even line: with a cell of 16, both 24 (1.5 cells) and
    // 40 (2.5 cells) land on 32.
    if (hcell > 0) x = std::nearbyint(x / hcell) * hcell;
    if (vcell > 0) y = std::nearbyint(y / vcell) * vcell;
    inst->SetPosition(x, y);
}

void Command_Wrap(CInstance* inst, bool horizontal, bool vertical) {
    float marginX = 0, marginY = 0;
    SpriteFacts f;
    // Without a sprite the margins stay 0 and the instance wraps by the room size alone.
    if (Sprite_GetFacts(inst->i_spriteindex, &f)) {
        marginX = static_cast<float>(f.width) * inst->i_imagescalex;
        marginY = static_cast<float>(f.height) * inst->i_imagescaley;
    }
    InstanceRoom* room = InstanceRoom_Current();
    auto width = static_cast<float>(room->Width()), height = static_cast<float>(room->Height());
    float x = inst->i_x, y = inst->i_y;
    if (horizontal) {
        // Only an instance moving outwards wraps, so one that has just been put beyond the far
        // edge is not sent back. With room width 640 and margin 32, moving left at -5 gives 667,
        // and moving right at 645 gives -27; both then travel into the room.
        if (inst->i_hspeed < 0 && x < 0)
            x = width + x + marginX;
        else if (inst->i_hspeed > 0 && x >= width)
            x = x - width - marginX;
    }
    if (vertical) {
        if (inst->i_vspeed < 0 && y < 0)
            y = height + y + marginY;
        else if (inst->i_vspeed > 0 && y >= height)
            y = y - height - marginY;
    }
    inst->SetPosition(x, y);
}

void Command_MoveTowardsPoint(CInstance* inst, float x, float y, float speed) {
    // The offset to the target is first stored as the velocity, which yields the direction;
    // SetSpeed must come last to replace the length. From (0, 0) to (30, 40) at speed 5 the
    // velocity is first (30, 40), then (3, 4).
    inst->SetHSpeed(x - inst->i_x);
    inst->SetVSpeed(y - inst->i_y);
    inst->SetSpeed(speed);
}

namespace {

// True when a unit step from the instance's place lands somewhere else: far from the origin a step
// below the float spacing, or a step from or to a NaN or infinite place, moves nothing, and the moves
// stop there instead of testing the same place up to the two billion times a distance can ask for.
bool StepMoves(const CInstance* inst, float nx, float ny) {
    // A change on one axis is enough. At x = 16777216 a step of 1 rounds back to the same float,
    // so a purely horizontal move ends there.
    return std::isfinite(nx) && std::isfinite(ny) && (nx != inst->i_x || ny != inst->i_y);
}

} // namespace

void Command_MoveContact(CInstance* inst, float direction, float maxDistance, bool all) {
    // The sine is negated because y grows downwards: direction 90 gives dx near 0 and dy = -1,
    // which is up on the screen.
    float dx = std::cos(Radians(direction)), dy = -std::sin(Radians(direction));
    // A maximum of 0 or less stands for 1000 steps, each one unit long.
    int steps = StepCount(maxDistance);
    // An instance that already touches something stays where it is; Command_MoveOutside handles
    // that case.
    if (!Free(inst, inst->i_x, inst->i_y, all)) return;
    for (int i = 1; i <= steps; ++i) {
        float nx = inst->i_x + dx, ny = inst->i_y + dy;
        // The next place is tested before it is taken, so the instance ends on the last free place
        // and not inside the obstacle. StepMoves comes first because it is far cheaper than the
        // collision walk.
        if (!StepMoves(inst, nx, ny) || !Free(inst, nx, ny, all)) return;
        inst->SetPosition(nx, ny);
    }
}

bool Command_MoveOutside(CInstance* inst, float direction, float maxDistance, bool all) {
    float dx = std::cos(Radians(direction)), dy = -std::sin(Radians(direction));
    int steps = StepCount(maxDistance);
    bool free = Free(inst, inst->i_x, inst->i_y, all);
    // An instance that starts free does not move. Here the step is taken first and tested
    // afterwards, so when the steps run out the instance stays at the last place tried and the
    // result is false.
    while (!free && steps-- > 0) {
        float nx = inst->i_x + dx, ny = inst->i_y + dy;
        if (!StepMoves(inst, nx, ny)) break;
        inst->SetPosition(nx, ny);
        free = Free(inst, inst->i_x, inst->i_y, all);
    }
    return free;
}

void Command_Bounce(CInstance* inst, bool advanced, bool all) {
    bool collided = false;
    if (!Free(inst, inst->i_x, inst->i_y, all)) {
        // Back to the place before this move, so that the tests below look ahead from there. The
        // collided flag matters only to the advanced branch.
        inst->SetPosition(inst->i_xprevious, inst->i_yprevious);
        collided = true;
    }
    if (advanced) {
        // The heading is brought to a multiple of 10 degrees, the same spacing the two sweeps use.
        const float a0 = static_cast<float>(Geometry_Nearest(inst->i_direction / 10.0f) * 10);
        const float speed = inst->i_speed;
        // Looks one step ahead at the current speed, in direction d instead of the instance's own.
        auto freeAlong = [&](float d) {
            return Free(inst, inst->i_x + std::cos(Radians(d)) * speed,
                        inst->i_y - std::sin(Radians(d)) * speed, all);
        };
        float d = a0, u = a0;
        // Turns away from the heading in steps of 10 degrees until a free direction is found; the
        // second sweep does the same the other way. Together d and u bracket the blocked
        // directions.
        for (int i = 1; i <= 35; ++i) {
            d = a0 - 10.0f * static_cast<float>(i);
            if (freeAlong(d)) break;
            collided = true;
        }
        for (int i = 1; i <= 35; ++i) {
            u = a0 + 10.0f * static_cast<float>(i);
            if (freeAlong(u)) break;
            collided = true;
        }
        // Mirrors the heading about the surface that the sweeps found. Heading 30 against a wall
        // on the right, with d = -90 and u = 90, gives 90 - 90 + 180 - 30 = 150. If no direction
        // is free, d and u lie 350 degrees either side and cancel, leaving a0 + 180, straight
        // back.
        if (collided) inst->SetDirection(u + d + 180.0f - a0);
        return;
    }
    // All three tests are made before any speed changes, so they look ahead with the same
    // velocity.
    bool h = Free(inst, inst->i_x + inst->i_hspeed, inst->i_y, all);
    bool v = Free(inst, inst->i_x, inst->i_y + inst->i_vspeed, all);
    bool b = Free(inst, inst->i_x + inst->i_hspeed, inst->i_y + inst->i_vspeed, all);
    if (!h) {
        inst->SetHSpeed(-inst->i_hspeed);
        if (!v) inst->SetVSpeed(-inst->i_vspeed);
    } else if (v) {
        // Each axis is free alone but the diagonal is not: the instance is heading into a corner,
        // so both speeds turn round.
        if (!b) {
            inst->SetHSpeed(-inst->i_hspeed);
            inst->SetVSpeed(-inst->i_vspeed);
        }
    } else {
        inst->SetVSpeed(-inst->i_vspeed);
    }
}

// --- free places and meetings ------------------------------------------------------------------------

bool Command_PlaceFree(CInstance* inst, float x, float y) { return PlaceTest(inst, x, y, true); }
bool Command_PlaceEmpty(CInstance* inst, float x, float y) { return PlaceTest(inst, x, y, false); }

CInstance* Command_InstancePlace(CInstance* inst, float x, float y, int selector) {
    CInstance* found = nullptr;
    // The hit leaves through found, and AtPosition's own result is ignored. It is the first hit in
    // list order, not the nearest.
    AtPosition(inst, x, y, [&] {
        found = FirstSelected(selector, inst, false,
                              [&](CInstance* other) { return inst->CollisionInstance(other, true); });
        return true;
    });
    return found;
}

// The selector comes before the coordinates here but after them in Command_InstancePlace.
bool Command_PlaceMeeting(CInstance* inst, int selector, float x, float y) {
    return Command_InstancePlace(inst, x, y, selector) != nullptr;
}

// --- collision queries -------------------------------------------------------------------------------

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int selector, bool precise, bool notMe) {
    // self matters only together with notMe, which keeps the caller from finding itself.
    return FirstSelected(selector, self, notMe,
                         [&](CInstance* i) { return i->CollisionPoint(x, y, precise); });
}

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int selector,
                                      bool precise, bool notMe) {
    return FirstSelected(selector, self, notMe,
                         [&](CInstance* i) { return i->CollisionRectangle(x1, y1, x2, y2, precise); });
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int selector,
                                    bool precise, bool notMe) {
    return FirstSelected(selector, self, notMe,
                         [&](CInstance* i) { return i->CollisionEllipse(x1, y1, x2, y2, precise); });
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int selector,
                                 bool precise, bool notMe) {
    // With several instances on the line, the one returned is first in list order, not the closest
    // to (x1, y1).
    return FirstSelected(selector, self, notMe,
                         [&](CInstance* i) { return i->CollisionLine(x1, y1, x2, y2, precise); });
}

// --- instance queries --------------------------------------------------------------------------------

std::vector<CInstance*> Command_Selected(int selector) {
    // Liveness is checked only while the list is built. A caller that runs events between entries
    // has to check again before using the next one.
    std::vector<CInstance*> out;
    for (CInstance* inst : AllSelected(selector))
        if (Live(inst)) out.push_back(inst);
    return out;
}

int Command_InstanceNumber(int selector) {
    int count = static_cast<int>(Command_Selected(selector).size());
    // The correction below concerns object lists only; an id or the whole room is already counted
    // right.
    if (selector == kSelectAll || selector >= kFirstInstanceId) return count;
    if (!Object_Exists(selector)) return 0;
    // Instances whose object changed this stage are still listed under their old object.
    for (CInstance* inst : g_Deferred.objectChanges) {
        if (!Live(inst) || !inst->previous_object) continue;
        bool now = inst->i_objindex == selector || (inst->object && inst->object->IsDescendantOf(selector));
        bool before =
            inst->previous_object->m_index == selector || inst->previous_object->IsDescendantOf(selector);
        // An instance that moved between two descendants of the selector is already in the count,
        // so only one coming from an unrelated object adds 1. Run_AfterStage empties the list of
        // changes once they are applied.
        if (now && !before) ++count;
    }
    return count;
}

CInstance* Command_InstancePosition(float x, float y, int selector) {
    // No self is given, so every live instance of the selector is a candidate.
    return FirstSelected(selector, nullptr, false,
                         [&](CInstance* i) { return i->CollisionPoint(x, y, true); });
}

CInstance* Command_InstanceNearest(float x, float y, int selector) {
    // An instance id gives null, even if that instance exists.
    if (selector >= kFirstInstanceId) return nullptr;
    CInstance* best = nullptr;
    float bestDistance = FLT_MAX;
    for (CInstance* inst : Command_Selected(selector)) {
        float dx = inst->i_x - x, dy = inst->i_y - y;
        // Squared distances order the same way as real ones and need no square root. The strict
        // comparison keeps the first of several equally near instances.
        float d = dx * dx + dy * dy;
        if (d < bestDistance) {
            bestDistance = d;
            best = inst;
        }
    }
    return best;
}

CInstance* Command_InstanceFurthest(float x, float y, int selector) {
    if (selector >= kFirstInstanceId) return nullptr;
    CInstance* best = nullptr;
    // Starts below zero so that an instance exactly on the point, at distance 0, can still be
    // chosen.
    float bestDistance = -1;
    for (CInstance* inst : Command_Selected(selector)) {
        float dx = inst->i_x - x, dy = inst->i_y - y;
        float d = dx * dx + dy * dy;
        if (d > bestDistance) {
            bestDistance = d;
            best = inst;
        }
    }
    return best;
}

bool Command_PositionMeeting(float x, float y, int selector) {
    return Command_InstancePosition(x, y, selector) != nullptr;
}

void Command_PositionDestroy(float x, float y) {
    for (CInstance* inst : Command_Selected(kSelectAll)) {
        // The list was copied before any destroy event ran, and such an event may have destroyed a
        // later entry; destroy_done skips those.
        if (inst->destroy_done || !inst->CollisionPoint(x, y, true)) continue;
        Command_DestroyInstance(inst);
    }
}

void Command_PositionChange(float x, float y, int objectIndex, bool performEvents) {
    // Checked once here, so a bad index is reported once and not for each instance at the point.
    if (!Object_Exists(objectIndex)) {
        ReportNumbered("Asking to change into non-existing object: ", objectIndex, false);
        return;
    }
    // Live is asked again because the events of one change can destroy or deactivate instances
    // later in the copied list.
    for (CInstance* inst : Command_Selected(kSelectAll))
        if (Live(inst) && inst->CollisionPoint(x, y, true))
            Command_ChangeObject(inst, objectIndex, performEvents);
}

// --- screen and archive ------------------------------------------------------------------------------

bool Command_SaveScreen(const char* file) {
    if (!file || !*file) {
        ReportRuntimeError("Trying to save screen to empty image file name.", false);
        return false;
    }
    return GR_Screen_Save(file);
}

namespace {

// libzip (and the crypto library it pulls in) is opened on the first unzip, not at start-up.
struct ZipApi {
    // The pointers may be called only after LazyLibrary_Load has succeeded. Taking their types
    // from zip.h keeps the signatures in step with the header.
    decltype(&zip_open) open;
    decltype(&zip_get_num_entries) get_num_entries;
    decltype(&zip_get_name) get_name;
    decltype(&zip_stat_init) stat_init;
    decltype(&zip_stat) stat;
    decltype(&zip_fopen) fopen;
    decltype(&zip_fread) fread;
    decltype(&zip_fclose) fclose;
    decltype(&zip_close) close;
} g_zip;

// Pairs each exported name with its slot in g_zip; a function added to the struct needs an entry
// here as well.
const LazyExport kZipExports[] = {
    LazyFunction("zip_open", g_zip.open),     LazyFunction("zip_get_num_entries", g_zip.get_num_entries),
    LazyFunction("zip_get_name", g_zip.get_name), LazyFunction("zip_stat_init", g_zip.stat_init),
    LazyFunction("zip_stat", g_zip.stat),     LazyFunction("zip_fopen", g_zip.fopen),
    LazyFunction("zip_fread", g_zip.fread),   LazyFunction("zip_fclose", g_zip.fclose),
    LazyFunction("zip_close", g_zip.close),
};
LazyLibrary g_zipLibrary{"libzip.so.4", "unzipping", kZipExports};

} // namespace

// Returns the number of entries in the archive, including those skipped or not written. It is 0
// when the archive cannot be opened.
int Command_Unzip(const char* archive, const char* folder) {
    int error = 0;
    std::string why;
    bool loaded = LazyLibrary_Load(g_zipLibrary, &why);
    if (!loaded) g_MainConsole->Output("%s\n", why.c_str());
    // The open pointer is touched only when the library loaded; a load failure and a null archive
    // both end in the message below.
    zip_t* za = archive && loaded ? g_zip.open(archive, 0, &error) : nullptr;
    if (!za) {
        g_MainConsole->Output("Unable to open %s for decompression\n", archive ? archive : "");
        return 0;
    }
    zip_int64_t count = g_zip.get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // The name belongs to libzip and stays valid until the archive is closed, so it is neither
        // copied nor freed.
        const char* name = g_zip.get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_UNCHANGED);
        if (!name) continue;
        if (!EntryNameIsSafe(name)) {
            g_MainConsole->Output("UNZIP: refusing entry outside the destination folder: %s\n", name);
            continue;
        }
        zip_stat_t st;
        g_zip.stat_init(&st);
        // An entry of size 0 is skipped, which covers directory entries and also means empty files
        // are not created.
        if (g_zip.stat(za, name, ZIP_FL_NOCASE, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size == 0)
            continue;
        // A size the write path cannot take is refused rather than cut.
        if (st.size > 0x7fffffffu) {
            g_MainConsole->Output("UNZIP: entry too large: %s\n", name);
            continue;
        }
        zip_file_t* zf = g_zip.fopen(za, name, ZIP_FL_NOCASE);
        if (!zf) continue;
        // The size is only the archive's claim: the buffer grows with what is read, a piece at a time.
        constexpr size_t kPiece = 1 << 20;
        // At most 0x7fffffff after the check above, so neither this cast nor the later one to int
        // loses anything.
        const size_t claimed = static_cast<size_t>(st.size);
        std::vector<uint8_t> bytes;
        size_t got = 0;
        bool failed = false;
        while (got < claimed) {
            // A claimed size of 2500000 is read as 1048576, 1048576 and 402848 bytes.
            size_t want = std::min(kPiece, claimed - got);
            bytes.resize(got + want);
            zip_int64_t n = g_zip.fread(zf, bytes.data() + got, want);
            if (n < 0) {
                g_MainConsole->Output("UNZIP: failed to read compressed file entry %s\n", name);
                failed = true;
                break;
            }
            // The data ended before the claimed size; what was read so far is still written.
            if (n == 0) break;
            if (static_cast<size_t>(n) < want) std::printf("read underflow detected\n");
            // After a short read the next piece starts right behind the bytes received. The vector
            // can be longer than that, so got, not its size, is the length to write.
            got += static_cast<size_t>(n);
        }
        // Closed before the failure test, so the entry's handle is released either way.
        g_zip.fclose(zf);
        if (failed) continue;
        char path[1024];
        // snprintf returns the length the full path needs, so a result of 1024 or more means that
        // it was cut.
        int length = std::snprintf(path, sizeof path, "%s/%s", folder ? folder : "", name);
        // A cut path would name another file. The folder is mapped already: the entry is written where
        // it says, and only inside the save area.
        bool inside = length >= 0 && length < static_cast<int>(sizeof path) && LoadSave_InSaveArea(path);
        if (!inside && length >= 0 && length < static_cast<int>(sizeof path))
            g_MainConsole->Output("Error! not allowing save with filename '%s'\n", path);
        // The write is reached only when the path is whole and inside the save area. A failed
        // entry is reported and the loop goes on with the next.
        if (!inside || !LoadSave_WriteMappedFile(path, bytes.data(), static_cast<int>(got)))
            g_MainConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
    }
    g_zip.close(za);
    return static_cast<int>(count);
}
