// The sweep of every registered built-in with extreme arguments, in a running game on the real device.
//
// Each built-in is called with every value of a table of extremes (NaN, the infinities, 1e20, the
// neighbours of 2^31 and 2^32, 0, -0, -1, denormals, an empty, a huge and a numeric text, undefined, an
// array, the other number kinds, a null pointer, a destroyed handle) in each argument, the others held at
// a plain value (a live handle of the kind the name implies, else 0, 1 or a text), and with every argument
// at one extreme; then each drawing member again under drawing states a game can leave behind.
//
// A child process plays the sweep's game in-process and makes the calls from an object's step event, as
// the debugger evaluates a watch (a fatal report then lets the built-in go on, as it must there), so the
// virtual machine's context is the one a game gives; a frame runs after each built-in, so the state it
// left is drawn. Before each call the child writes what it is about to call to a pipe: when it dies (a
// sanitizer report, a crash, an allocation past the limits below, which the engine must refuse rather
// than end over), goes silent past a bound, or ends the game, the parent names the call, keeps the
// report and starts a new child after that built-in. Any such end fails the test.
#include "bindings/builtin_sweep.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../games/in_process.h"
#include "../platform/skeleton_fixture.h"
#include "builtin_table.h"
#include "foundation/command_line.h"
#include "runtime/instance.h"
#include "runtime/run_state.h"
#include "script/builtins.h"
#include "script/error.h"
#include "test_paths.h"
#include "test_support.h"

extern char** environ;

namespace {

// Built-ins the sweep does not call, each with why: only those that end the game, block or wait for
// input or a peer by design, or reach outside the save area.
const std::map<std::string, const char*> kSkipped = {
    {"game_end", "ends the game"},
    {"action_end_game", "ends the game"},
    {"sleep", "blocks for the time asked"},
    {"action_sleep", "blocks for the time asked"},
    {"keyboard_wait", "waits for a key"},
    {"mouse_wait", "waits for a button"},
    {"url_open", "opens the desktop's browser"},
    {"url_open_ext", "opens the desktop's browser"},
    {"url_open_full", "opens the desktop's browser"},
    {"action_webpage", "opens the desktop's browser"},
    {"execute_program", "starts a program"},
    {"execute_shell", "starts a program"},
    {"player_run", "ends this game to play another"},
    {"network_connect", "waits for the peer (and for the lookup of its name)"},
    {"network_connect_raw", "waits for the peer (and for the lookup of its name)"},
};

// --- the values -----------------------------------------------------------------------------------------

enum Code : int {
    // The table of extremes.
    kNaN,
    kInf,
    kNegInf,
    kBig,
    kNegBig,
    kInt31Max,
    kInt31Over,
    kInt31Min,
    kInt31Under,
    kUint32Max,
    kUint32Over,
    kZero,
    kNegZero,
    kMinusOne,
    kFloatDenormal,
    kDenormal,
    kFloatMax,
    kEmptyText,
    kHugeText,
    kNumberText,
    kUndefined,
    kArray,
    kInt64,
    kInt32Min,
    kNullPointer,
    kDeadHandle, // a handle of the position's kind, destroyed (skipped where the position has no kind)
    kTableEnd,
    // Plain values the table's entries replace one at a time.
    kHandle = kTableEnd, // a live handle of the position's kind, 0 where it has none
    kOne,                // a live handle of the position's kind, 1 where it has none
    kText,               // a live handle of the position's kind, "a" where it has none
};

constexpr size_t kHugeTextLength = 100000;

// How each value reads in a report, in the order of the codes.
constexpr const char* kDescriptions[] = {
    "NaN",  "inf", "-inf",  "1e20",   "-1e20",  "2147483647",        "2147483648", "-2147483648",
    "-2147483649", "4294967295", "4294967296", "0", "-0", "-1", "1e-39", "5e-324", "3.4e38", "\"\"",
    "<text of 100000 x>", "\"12\"", "undefined", "[1, 2]", "int64 4294967301", "int32 -2147483648",
    "pointer_null", "<destroyed handle>", "0", "1", "\"a\""};
static_assert(std::size(kDescriptions) == kText + 1);

// --- handles ----------------------------------------------------------------------------------------------

enum Kind : int {
    kNoKind,
    kMap,
    kList,
    kGrid,
    kStack,
    kQueue,
    kPriority,
    kSurface,
    kBuffer,
    kVertexFormat,
    kVertexBuffer,
    kPartSystem,
    kPartType,
    kPartEmitter,
    kMpGrid,
    kAudioEmitter,
    kBufferSound,
    kPlayQueue,
    kTextFile,
    kBinFile,
    kFixture,
    kModel,
    kSocket,
    // Copies of the game's resources, so that a built-in that grows one (sprite_merge, path_append
    // of a path to itself) grows a copy of its own, not the one every later built-in draws.
    kSprite,
    kBackground,
    kPath,
    kSkeletonSprite, // not made: sprite 2 of the game
    kKindCount
};

// The kind of the first argument, from the start of the name (first match).
const std::vector<std::pair<const char*, Kind>> kFirstKind = {
    {"ds_map_", kMap},
    {"ds_list_", kList},
    {"ds_grid_", kGrid},
    {"ds_stack_", kStack},
    {"ds_queue_", kQueue},
    {"ds_priority_", kPriority},
    {"surface_", kSurface},
    {"draw_surface", kSurface},
    {"texture_set_stage", kNoKind},
    {"buffer_", kBuffer},
    {"audio_create_buffer_sound", kBuffer},
    {"vertex_create_buffer_from_buffer", kBuffer},
    {"vertex_format_", kVertexFormat},
    {"vertex_", kVertexBuffer},
    {"part_system_", kPartSystem},
    {"part_particles_", kPartSystem},
    {"part_emitter_", kPartSystem},
    {"part_attractor_", kPartSystem},
    {"part_destroyer_", kPartSystem},
    {"part_deflector_", kPartSystem},
    {"part_changer_", kPartSystem},
    {"part_type_", kPartType},
    {"mp_grid_", kMpGrid},
    {"audio_emitter_", kAudioEmitter},
    {"audio_play_sound_on", kAudioEmitter},
    {"audio_free_buffer_sound", kBufferSound},
    {"audio_queue_sound", kPlayQueue},
    {"audio_free_play_queue", kPlayQueue},
    {"file_text_", kTextFile},
    {"file_bin_", kBinFile},
    {"physics_fixture_", kFixture},
    {"d3d_model_", kModel},
    {"network_send", kSocket},
    {"network_destroy", kSocket},
    {"network_set_timeout", kSocket},
    {"draw_skeleton", kSkeletonSprite},
    {"sprite_", kSprite},
    {"draw_sprite", kSprite},
    {"background_", kBackground},
    {"draw_background", kBackground},
    {"path_", kPath},
    {"draw_path", kPath},
    {"mp_linear_path", kPath},
    {"mp_potential_path", kPath},
};

// Kinds of later arguments where a name takes more than one handle: (name, position, kind).
struct LaterKind {
    const char* name;
    int position;
    Kind kind;
};
const std::vector<LaterKind> kLaterKinds = {
    {"part_emitter_region", 1, kPartEmitter},
    {"part_emitter_burst", 1, kPartEmitter},
    {"part_emitter_burst", 2, kPartType},
    {"part_emitter_stream", 1, kPartEmitter},
    {"part_emitter_stream", 2, kPartType},
    {"part_emitter_destroy", 1, kPartEmitter},
    {"part_emitter_clear", 1, kPartEmitter},
    {"part_emitter_exists", 1, kPartEmitter},
    {"part_particles_create", 3, kPartType},
    {"part_particles_create_color", 3, kPartType},
    {"part_particles_create_colour", 3, kPartType},
    {"part_type_death", 2, kPartType},
    {"part_type_step", 2, kPartType},
    {"vertex_begin", 1, kVertexFormat},
    {"vertex_create_buffer_from_buffer", 1, kVertexFormat},
    {"vertex_create_buffer_from_buffer_ext", 1, kVertexFormat},
    {"audio_queue_sound", 1, kBuffer},
    {"buffer_copy", 3, kBuffer},
    {"buffer_get_surface", 1, kSurface},
    {"buffer_set_surface", 1, kSurface},
    {"ds_map_copy", 1, kMap},
    {"ds_list_copy", 1, kList},
    {"ds_grid_copy", 1, kGrid},
    {"ds_stack_copy", 1, kStack},
    {"ds_queue_copy", 1, kQueue},
    {"ds_priority_copy", 1, kPriority},
    {"ds_grid_add_grid_region", 1, kGrid},
    {"ds_grid_set_grid_region", 1, kGrid},
    {"ds_grid_multiply_grid_region", 1, kGrid},
    {"ds_map_add_map", 2, kMap},
    {"ds_map_add_list", 2, kList},
    {"ds_map_replace_map", 2, kMap},
    {"ds_map_replace_list", 2, kList},
    {"ds_list_mark_as_map", 0, kList},
    {"sprite_add_from_surface", 1, kSurface},
    {"surface_copy", 3, kSurface},
    {"surface_copy_part", 3, kSurface},
    {"network_send_packet", 1, kBuffer},
    {"network_send_raw", 1, kBuffer},
    {"network_send_udp", 3, kBuffer},
    {"network_send_broadcast", 2, kBuffer},
    {"physics_fixture_bind", 1, kNoKind},
    {"mp_grid_add_instances", 1, kNoKind},
    {"mp_grid_path", 1, kPath},
};

// The members that make a new handle of a kind. What a call made is given back at once: a game that
// makes a texture-sized background on every call and keeps them would hold gigabytes by the end.
const std::map<std::string, Kind> kMakers = {
    {"ds_map_create", kMap},
    {"ds_list_create", kList},
    {"ds_grid_create", kGrid},
    {"ds_stack_create", kStack},
    {"ds_queue_create", kQueue},
    {"ds_priority_create", kPriority},
    {"surface_create", kSurface},
    {"surface_create_ext", kSurface},
    {"buffer_create", kBuffer},
    {"vertex_create_buffer", kVertexBuffer},
    {"vertex_create_buffer_ext", kVertexBuffer},
    {"vertex_create_buffer_from_buffer", kVertexBuffer},
    {"vertex_create_buffer_from_buffer_ext", kVertexBuffer},
    {"vertex_format_end", kVertexFormat},
    {"part_system_create", kPartSystem},
    {"part_type_create", kPartType},
    {"mp_grid_create", kMpGrid},
    {"audio_emitter_create", kAudioEmitter},
    {"audio_create_buffer_sound", kBufferSound},
    {"audio_create_play_queue", kPlayQueue},
    {"physics_fixture_create", kFixture},
    {"d3d_model_create", kModel},
    {"network_create_socket", kSocket},
    {"network_create_socket_ext", kSocket},
    {"network_create_server", kSocket},
    {"network_create_server_raw", kSocket},
    {"sprite_add", kSprite},
    {"sprite_duplicate", kSprite},
    {"sprite_create_from_screen", kSprite},
    {"sprite_create_from_surface", kSprite},
    {"background_add", kBackground},
    {"background_duplicate", kBackground},
    {"background_create_colour", kBackground},
    {"background_create_color", kBackground},
    {"background_create_gradient", kBackground},
    {"background_create_from_screen", kBackground},
    {"background_create_from_surface", kBackground},
    {"path_add", kPath},
    {"path_duplicate", kPath},
};

// Members whose first argument is not what their name's start says: sizes and file names of the
// members that make one, or a handle of another kind.
const std::map<std::string, Kind> kFirstKindByName = {
    {"sprite_add", kNoKind},
    {"sprite_create_from_screen", kNoKind},
    {"sprite_create_from_surface", kSurface},
    {"background_add", kNoKind},
    {"background_create_colour", kNoKind},
    {"background_create_color", kNoKind},
    {"background_create_gradient", kNoKind},
    {"background_create_from_screen", kNoKind},
    {"background_create_from_surface", kSurface},
    {"surface_create", kNoKind},
    {"surface_create_ext", kNoKind},
    {"buffer_create", kNoKind},
    {"vertex_create_buffer_ext", kNoKind},
    {"ds_grid_create", kNoKind},
    {"mp_grid_create", kNoKind},
};

std::vector<Kind> KindsOf(const std::string& name, int argc) {
    std::vector<Kind> kinds(static_cast<size_t>(argc), kNoKind);
    if (argc == 0) return kinds;
    if (auto named = kFirstKindByName.find(name); named != kFirstKindByName.end()) {
        kinds[0] = named->second;
    } else {
        for (const auto& [prefix, kind] : kFirstKind)
            if (name.compare(0, std::strlen(prefix), prefix) == 0) {
                kinds[0] = kind;
                break;
            }
    }
    for (const LaterKind& later : kLaterKinds)
        if (name == later.name && later.position < argc)
            kinds[static_cast<size_t>(later.position)] = later.kind;
    return kinds;
}

// --- the calls of one built-in
// ------------------------------------------------------------------------------

struct Plan {
    std::vector<int> codes; // one per argument given
};

// Declared count -1: this many arguments for the one-at-a-time rows, and these counts for the rows
// with every argument at one extreme (17 is past the machine's argument slots).
constexpr int kAnyCountArguments = 3;
const int kAnyCounts[] = {0, 1, 3, 17};

std::vector<Plan> PlansFor(const std::string& name, int declared) {
    std::vector<Plan> plans;
    const int n = declared < 0 ? kAnyCountArguments : declared;
    std::vector<Kind> kinds = KindsOf(name, n);
    auto usable = [&](int code, int position) {
        return code != kDeadHandle || kinds[size_t(position)] != kNoKind;
    };
    // Every argument at one extreme, one of each sort (the neighbours of 2^31 and 2^32 take their turn
    // one argument at a time below): every size at 2^31 makes the largest picture a member can,
    // seconds each under the sanitizers.
    std::vector<int> counts;
    if (declared < 0)
        counts.assign(std::begin(kAnyCounts), std::end(kAnyCounts));
    else if (declared > 0)
        counts.push_back(declared);
    for (int count : counts)
        for (int code = 0; code < kTableEnd; ++code) {
            if (code == kInt31Max || code == kInt31Min || code == kUint32Max || code == kUint32Over ||
                code == kFloatDenormal || code == kFloatMax)
                continue;
            if (code != kDeadHandle || (count > 0 && kinds[0] != kNoKind))
                plans.push_back({std::vector<int>(static_cast<size_t>(count), code)});
        }
    if (declared == 0) plans.push_back({});
    // One argument at a time, the others at a handle or 0, at a handle or 1 (a size, a count, an
    // alignment that is allowed), then at a handle or a text.
    for (int plain : {int(kHandle), int(kOne), int(kText)}) {
        std::vector<int> base(static_cast<size_t>(n), plain);
        if (plain != kHandle) plans.push_back({base});
        for (int i = 0; i < n; ++i)
            for (int code = 0; code < kTableEnd; ++code) {
                if (!usable(code, i)) continue;
                Plan p{base};
                p.codes[size_t(i)] = code;
                plans.push_back(p);
            }
    }
    return plans;
}

// --- the schedule ---------------------------------------------------------------------------------------

// Drawing states a game can leave behind, under which every drawing member is called again with its
// plain arguments: set by the first call, undone by the second.
struct LeftState {
    const char* text;
    const char* set;
    std::vector<double> setArgs;
    const char* undo;
    std::vector<double> undoArgs;
};
const std::vector<LeftState> kDrawStates = {
    {"d3d_transform_set_scaling(1e-39, 1e-39, 1)", "d3d_transform_set_scaling", {1e-39, 1e-39, 1},
     "d3d_transform_set_identity", {}},
    {"d3d_transform_set_translation(NaN, 1e20, -inf)", "d3d_transform_set_translation", {NAN, 1e20, -INFINITY},
     "d3d_transform_set_identity", {}},
    {"d3d_set_projection_ortho(0, 0, 3e38, 3e38, 0)", "d3d_set_projection_ortho", {0, 0, 3e38, 3e38, 0},
     "d3d_set_projection_ortho", {0, 0, 640, 480, 0}},
};

// One built-in of the table, alone (state -1) or under a drawing state.
struct Scheduled {
    int row;
    int state;
};

// Every row of the table, then every drawing member under each state.
std::vector<Scheduled> Schedule(const std::vector<TableRow>& table) {
    std::vector<Scheduled> items;
    for (size_t i = 0; i < table.size(); ++i) items.push_back({int(i), -1});
    for (int s = 0; s < int(kDrawStates.size()); ++s)
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].name.compare(0, 5, "draw_") == 0) items.push_back({int(i), s});
    return items;
}

// The plans of an item: under a state only the plain arguments.
std::vector<Plan> PlansOf(const TableRow& row, int state) {
    if (state < 0) return PlansFor(row.name, row.argCount);
    int n = row.argCount < 0 ? kAnyCountArguments : row.argCount;
    return {{std::vector<int>(size_t(n), kHandle)}, {std::vector<int>(size_t(n), kOne)},
            {std::vector<int>(size_t(n), kText)}};
}

// --- the pipe between child and parent
// ------------------------------------------------------------------------

constexpr int kReportFd = 3;

// The child's memory: one allocation past 1 GiB fails (the engine must refuse what it cannot get),
// the process dies past 3 GiB resident, and past half of that it hands on to a new child.
constexpr int64_t kRecycleBytes = int64_t(1536) << 20;
constexpr const char* kMemoryOptions =
    "allocator_may_return_null=1:max_allocation_size_mb=1024:hard_rss_limit_mb=3072";

int64_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

void Send(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(kReportFd, p, left);
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

// --- the child
// ------------------------------------------------------------------------------------------------

// The built-in the sweep object's step event calls: rebound to the sweep, its own routine kept for its
// own row.
constexpr const char* kHookName = "win8_search_disable";

// Object 0 the sweeper (sprite 1, two 16 x 16 frames), object 1 a solid wall, object 2 a skeleton
// (sprite 2), all persistent; room 0 holds one of each, room 1 is empty. Sprite, background and path 0
// are empty, so that the 0 among the values finds no resource (as a deleted one) instead of growing
// the one every call draws: the built-ins that take one get a copy of the first real one.
gamepack::GameWriter SweepGame() {
    gamepack::GameWriter game;
    gamepack::Sprite noSprite;
    noSprite.exists = false;
    gamepack::Background noBackground;
    noBackground.exists = false;
    gamepack::Sprite box;
    box.name = "spr_box";
    box.frames = {gamepack::Image::Filled(16, 16, 0xFF00FFFF), gamepack::Image::Filled(16, 16, 0x00FF00FF)};
    box.MasksFromAlpha(false);
    gamepack::Sprite hero;
    hero.name = "spr_hero";
    hero.skeletonJson = skeleton_fixture::kJson;
    hero.skeletonAtlas = skeleton_fixture::kAtlas;
    hero.skeletonPage = gamepack::Image::Filled(64, 32, 0xFFFFFFFF);
    game.sprites = {noSprite, box, hero};
    gamepack::Background bg;
    bg.name = "bg";
    bg.image = gamepack::Image::Filled(16, 16, 0x0000FFFF);
    game.backgrounds = {noBackground, bg};
    gamepack::Path path;
    path.name = "pth";
    path.points = {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}};
    gamepack::Path noPath;
    noPath.name = "pth_none";
    game.paths = {noPath, path};
    gamepack::Timeline line;
    line.name = "tl";
    line.moments = {{1, "x = x;"}};
    game.timelines = {line};
    gamepack::Script script;
    script.name = "scr";
    script.source = "return argument_count;";
    game.scripts = {script};
    std::vector<int16_t> samples(441, 0);
    game.audio = {gamepack::MakeWav(samples, 1, 44100)};
    gamepack::Sound sound;
    sound.name = "snd";
    sound.audoIndex = 0;
    game.sounds = {sound};
    gamepack::Object sweeper;
    sweeper.name = "sweeper";
    sweeper.sprite = 1;
    sweeper.persistent = true;
    gamepack::ObjectEvent step;
    step.type = 3;
    step.source = std::string(kHookName) + "();";
    sweeper.events = {step};
    gamepack::Object wall;
    wall.name = "wall";
    wall.sprite = 1;
    wall.solid = true;
    wall.persistent = true;
    gamepack::Object skeleton;
    skeleton.name = "skeleton";
    skeleton.sprite = 2;
    skeleton.persistent = true;
    game.objects = {sweeper, wall, skeleton};
    gamepack::Room room;
    room.name = "r0";
    gamepack::RoomInstance a;
    a.x = a.y = 100;
    gamepack::RoomInstance b;
    b.x = 140;
    b.y = 100;
    b.object = 1;
    gamepack::RoomInstance c;
    c.x = 200;
    c.y = 200;
    c.object = 2;
    room.instances = {a, b, c};
    room.tiles = {gamepack::RoomTile{}};
    room.views[0].visible = true;
    gamepack::Room second;
    second.name = "r1";
    game.rooms = {room, second};
    return game;
}

class Child {
public:
    Child(int from, int to) : m_row(from), m_to(to) {}

    int Run() {
        ScratchDir dir;
        std::string file = dir.file("data.win");
        SweepGame().WriteFile(file);
        Send("started");
        PlayFileInProcess(
            dir, file, [this](int frame) { return BeforeFrame(frame); }, INT_MAX, {}, false);
        if (m_row < m_to) {
            Send("ended before the sweep did");
            return 3;
        }
        Send("shut down");
        return 0;
    }

private:
    bool BeforeFrame(int frame) {
        if (frame == 0) return true; // the first room starts
        if (frame == 1) Install();
        if (m_row >= m_to) {
            Send("done");
            return false;
        }
        // What the calls made stays (a game that never frees): past a share of the limit the child
        // ends and the next one goes on from here.
        if (ResidentBytes() > kRecycleBytes) {
            Send("recycle " + std::to_string(m_row));
            m_to = m_row;
            return false;
        }
        // The engine's own errors go to the console and leave the game running; a fatal report
        // would stop it, so the sweep forgets it and goes on.
        g_CommandLine.errorDisplay = 0;
        g_ErrorHooks.stopGame = [](int) {};
        g_ErrorHooks.dialog = [](const char*, bool) { return int(eErrorIgnore); };
        KeepSweeper();
        // The frame starts with what the last built-in asked for (a device reset for a new window
        // size, a room change): it is named before it runs.
        if (!m_lastName.empty()) Send("frame after " + m_lastName);
        // The step event did not come (deactivated, destroyed, another room): sweep from here.
        if (++m_framesWithoutStep > 2) SweepNextRow(nullptr, nullptr);
        return true;
    }

    void Install() {
        int id = -1;
        FindFunction(kHookName, &id);
        m_hookOwn = Builtin_Row(id)->fn;
        RebindBuiltinFunction(kHookName, &Child::Hook);
        g_child = this;
        // Path 0 is a missing one from here on, like sprite and background 0 (paths have no empty slot
        // in the game file).
        Helper("path_delete", {MakeReal(0)});
        // The fatal reports of the argument readers are named in the log (the call goes on from
        // them, as under a watch).
        Script_SetFatalHook([](const char* text) {
            Send(std::string("fatal ") + text);
            ReportRuntimeError(text, true);
        });
    }

    static void Hook(VMValue&, CInstance* self, CInstance* other, int, VMValue*) {
        g_child->m_framesWithoutStep = 0;
        g_child->SweepNextRow(self, other);
    }

    // A value made for a call: a plain real unless the code says otherwise.
    VMValue Make(int code, Kind kind) {
        switch (code) {
        case kNaN:
            return MakeReal(std::nan(""));
        case kInf:
            return MakeReal(INFINITY);
        case kNegInf:
            return MakeReal(-INFINITY);
        case kBig:
            return MakeReal(1e20);
        case kNegBig:
            return MakeReal(-1e20);
        case kInt31Max:
            return MakeReal(2147483647.0);
        case kInt31Over:
            return MakeReal(2147483648.0);
        case kInt31Min:
            return MakeReal(-2147483648.0);
        case kInt31Under:
            return MakeReal(-2147483649.0);
        case kUint32Max:
            return MakeReal(4294967295.0);
        case kUint32Over:
            return MakeReal(4294967296.0);
        case kZero:
            return MakeReal(0);
        case kNegZero:
            return MakeReal(-0.0);
        case kMinusOne:
            return MakeReal(-1);
        case kFloatDenormal:
            return MakeReal(1e-39);
        case kDenormal:
            return MakeReal(5e-324);
        case kFloatMax:
            return MakeReal(3.4e38);
        case kEmptyText:
            return MakeString("");
        case kHugeText:
            return MakeString(m_huge.c_str());
        case kNumberText:
            return MakeString("12");
        case kUndefined:
            return MakeUndefined();
        case kArray: {
            VMValue array = MakeUndefined();
            VMValue one = MakeReal(1), two = MakeReal(2);
            ScriptArray_SetElement(&array, &one, 0);
            ScriptArray_SetElement(&array, &two, 1);
            return array;
        }
        case kInt64: {
            VMValue v{};
            v.kind = VALUE_INT64;
            v.v64 = 4294967301LL;
            return v;
        }
        case kInt32Min: {
            VMValue v{};
            v.kind = VALUE_INT32;
            v.v32 = INT32_MIN;
            return v;
        }
        case kNullPointer: {
            VMValue v{};
            v.kind = VALUE_PTR;
            v.ptr = nullptr;
            return v;
        }
        case kDeadHandle:
            return MakeReal(m_dead[kind]);
        case kHandle:
            return MakeReal(kind == kNoKind ? 0 : m_live[kind]);
        case kOne:
            return kind == kNoKind ? MakeReal(1) : MakeReal(m_live[kind]);
        case kText:
            return kind == kNoKind ? MakeString(m_text) : MakeReal(m_live[kind]);
        }
        return MakeReal(0);
    }

    // Calls a built-in by row with the values, telling the parent first. The arguments live in a block
    // of exactly their count, so a read past them is a sanitizer report.
    VMValue CallRow(int row, std::vector<VMValue> values, const std::string& text, CInstance* self,
                    CInstance* other) {
        Send("call " + text);
        BuiltinFunctionRow* r = Builtin_Row(row);
        BuiltinFn fn = r->fn == &Child::Hook ? m_hookOwn : r->fn;
        VMValue result = MakeReal(0);
        std::unique_ptr<VMValue[]> args(new VMValue[values.size()]);
        for (size_t i = 0; i < values.size(); ++i) args[i] = values[i];
        g_CurrentBuiltinName = r->name;
        // As the debugger evaluates a watch: a fatal report (a type error, a date before 1970) then
        // does not end the process, and the built-in goes on from it, as it must there too.
        g_WatchEvaluation = true;
        int pending = g_Run.pendingRoom;
        if (fn) fn(result, self, other, static_cast<int>(values.size()), args.get());
        g_WatchEvaluation = false;
        // A fatal room error (room_goto_previous from the first room) stops the game by design:
        // the sweep forgives it as it forgives the other fatal reports.
        if (g_Run.pendingRoom == kRoomStop && g_ErrorRaised) g_Run.pendingRoom = pending;
        for (size_t i = 0; i < values.size(); ++i) FreeValue(&args[i]);
        g_ErrorsStopped = g_ErrorRaised = false;
        return result;
    }

    // A helper call by name (making or freeing a handle, keeping the sweeper): a real answer.
    double Helper(const char* name, std::vector<VMValue> values, CInstance* self = nullptr) {
        int id = -1;
        if (!FindFunction(name, &id) || id >= kScriptIdBase) return -1;
        std::string text = std::string("(helper) ") + name + "(";
        for (size_t i = 0; i < values.size(); ++i)
            text += (i ? ", " : "") + (VMValue_Kind(values[i]) == VALUE_STRING
                                           ? std::string("\"") + values[i].str + "\""
                                           : std::to_string(values[i].val));
        VMValue result = CallRow(id, std::move(values), text + ")", self, self);
        double answer = VMValue_Kind(result) == VALUE_REAL ? result.val : -1;
        FreeValue(&result);
        return answer;
    }

    // The sweeper exists and is active, and drawing and stepping go on.
    void KeepSweeper() {
        Helper("instance_activate_all", {});
        if (Helper("instance_number", {MakeReal(0)}) < 1)
            Helper("instance_create", {MakeReal(100), MakeReal(100), MakeReal(0)});
        if (Helper("instance_number", {MakeReal(2)}) < 1)
            Helper("instance_create", {MakeReal(200), MakeReal(200), MakeReal(2)});
        Helper("set_automatic_draw", {MakeReal(1)});
    }

    CInstance* Find(int object) {
        double id = Helper("instance_find", {MakeReal(object), MakeReal(0)});
        return id >= 0 ? Instance_FindById(static_cast<int>(id)) : nullptr;
    }

    double Create(Kind kind) {
        switch (kind) {
        case kMap:
            return Helper("ds_map_create", {});
        case kList:
            return Helper("ds_list_create", {});
        case kGrid:
            return Helper("ds_grid_create", {MakeReal(4), MakeReal(4)});
        case kStack:
            return Helper("ds_stack_create", {});
        case kQueue:
            return Helper("ds_queue_create", {});
        case kPriority:
            return Helper("ds_priority_create", {});
        case kSurface:
            return Helper("surface_create", {MakeReal(32), MakeReal(32)});
        case kBuffer:
            return Helper("buffer_create", {MakeReal(64), MakeReal(1), MakeReal(1)});
        case kVertexFormat:
            Helper("vertex_format_begin", {});
            Helper("vertex_format_add_position", {});
            Helper("vertex_format_add_colour", {});
            return Helper("vertex_format_end", {});
        case kVertexBuffer:
            return Helper("vertex_create_buffer", {});
        case kPartSystem:
            return Helper("part_system_create", {});
        case kPartType:
            return Helper("part_type_create", {});
        case kPartEmitter:
            return Helper("part_emitter_create", {MakeReal(Need(kPartSystem))});
        case kMpGrid:
            return Helper("mp_grid_create",
                          {MakeReal(0), MakeReal(0), MakeReal(8), MakeReal(8), MakeReal(16), MakeReal(16)});
        case kAudioEmitter:
            return Helper("audio_emitter_create", {});
        case kBufferSound:
            return Helper("audio_create_buffer_sound", {MakeReal(Need(kBuffer)), MakeReal(4), MakeReal(44100),
                                                        MakeReal(0), MakeReal(64), MakeReal(0)});
        case kPlayQueue:
            return Helper("audio_create_play_queue", {MakeReal(4), MakeReal(44100), MakeReal(0)});
        case kTextFile:
            return Helper("file_text_open_write", {MakeString("sweep.txt")});
        case kBinFile:
            return Helper("file_bin_open", {MakeString("sweep.bin"), MakeReal(2)});
        case kFixture:
            return Helper("physics_fixture_create", {});
        case kModel:
            return Helper("d3d_model_create", {});
        case kSocket:
            return Helper("network_create_socket", {MakeReal(0)});
        case kSprite:
            return Helper("sprite_duplicate", {MakeReal(1)});
        case kBackground:
            return Helper("background_duplicate", {MakeReal(1)});
        case kPath:
            return Helper("path_duplicate", {MakeReal(1)});
        case kSkeletonSprite:
            return 2;
        default:
            return 0;
        }
    }

    void Destroy(Kind kind, double h) {
        static const std::map<Kind, const char*> kFree = {
            {kMap, "ds_map_destroy"},
            {kList, "ds_list_destroy"},
            {kGrid, "ds_grid_destroy"},
            {kStack, "ds_stack_destroy"},
            {kQueue, "ds_queue_destroy"},
            {kPriority, "ds_priority_destroy"},
            {kSurface, "surface_free"},
            {kBuffer, "buffer_delete"},
            {kVertexFormat, "vertex_format_delete"},
            {kVertexBuffer, "vertex_delete_buffer"},
            {kPartSystem, "part_system_destroy"},
            {kPartType, "part_type_destroy"},
            {kMpGrid, "mp_grid_destroy"},
            {kAudioEmitter, "audio_emitter_free"},
            {kBufferSound, "audio_free_buffer_sound"},
            {kPlayQueue, "audio_free_play_queue"},
            {kTextFile, "file_text_close"},
            {kBinFile, "file_bin_close"},
            {kFixture, "physics_fixture_delete"},
            {kModel, "d3d_model_destroy"},
            {kSocket, "network_destroy"},
            {kSprite, "sprite_delete"},
            {kBackground, "background_delete"},
            {kPath, "path_delete"},
        };
        if (kind == kPartEmitter) {
            Helper("part_emitter_destroy", {MakeReal(m_live[kPartSystem]), MakeReal(h)});
            return;
        }
        auto it = kFree.find(kind);
        if (it != kFree.end()) Helper(it->second, {MakeReal(h)});
    }

    // A live handle of the kind, made once per built-in (with the kinds it stands on).
    double Need(Kind kind) {
        if (m_made.count(kind)) return m_live[kind];
        double live = Create(kind);
        m_made.insert(kind);
        m_order.push_back(kind);
        m_live[kind] = live;
        Fill(kind, live);
        double dead = Create(kind);
        Destroy(kind, dead);
        m_dead[kind] = dead;
        return live;
    }

    // A live map or list holds extremes too: the members that read settings from a map (a bone's state)
    // or encode one (json_encode) meet them there.
    void Fill(Kind kind, double handle) {
        static const std::pair<const char*, double> kEntries[] = {
            {"angle", 1e20}, {"x", NAN},  {"y", -INFINITY},       {"xscale", 0},
            {"yscale", 2147483648.0},     {"xshear", INFINITY},   {"yshear", -1e20}};
        for (const auto& [key, value] : kEntries) {
            if (kind == kMap) Helper("ds_map_add", {MakeReal(handle), MakeString(key), MakeReal(value)});
            if (kind == kList) Helper("ds_list_add", {MakeReal(handle), MakeReal(value)});
        }
        if (kind == kList) Helper("ds_list_add", {MakeReal(handle), MakeString("a")});
    }

    // Copies of resources are made anew for every call of a member that changes them: sprite_merge or
    // path_append of the copy to itself would otherwise double it call after call.
    static bool MadeForEachCall(const std::string& name, Kind kind) {
        return name.compare(0, 5, "draw_") != 0 && (kind == kSprite || kind == kBackground || kind == kPath);
    }
    void Renew(Kind kind) {
        Destroy(kind, m_live[kind]);
        m_live[kind] = Create(kind);
    }

    void ForgetMade(const std::string& name, const VMValue& result) {
        auto made = kMakers.find(name);
        if (made == kMakers.end() || VMValue_Kind(result) != VALUE_REAL || !(result.val >= 0)) return;
        Kind kind = made->second;
        bool ours = m_made.count(kind) && (result.val == m_live[kind] || result.val == m_dead[kind]);
        if (!ours) Destroy(kind, result.val);
    }

    void FreeHandles() {
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) Destroy(*it, m_live[*it]);
        // path_assign to an extreme makes path 0 again, and path_append(0, 0) under every extreme
        // would double it to the engine's cap of points: it goes with the row.
        Helper("path_delete", {MakeReal(0)});
        m_made.clear();
        m_order.clear();
    }

    void SweepNextRow(CInstance* self, CInstance* other) {
        if (m_row >= m_to || m_inRow) return;
        m_inRow = true; // a built-in that runs events (event_perform, instance_create) must not re-enter
        int item = m_row++;
        int row = m_schedule[size_t(item)].row, state = m_schedule[size_t(item)].state;
        BuiltinFunctionRow* r = Builtin_Row(row);
        std::string name = r ? r->name : "";
        std::string shown = state < 0 ? name : name + " under " + kDrawStates[size_t(state)].text;
        if (!r || kSkipped.count(name)) {
            Send("skip " + std::to_string(item) + " " + shown);
            m_inRow = false;
            return;
        }
        Send("row " + std::to_string(item) + " " + shown);
        int64_t rssBefore = ResidentBytes();
        if (!self) self = Find(0);
        if (!other) other = Find(1);
        // The skeleton members act on the skeleton instance and take its names: "arm" is a bone, a slot
        // and an attachment of it, "walk" an animation, "red" a skin.
        m_text = "a";
        if (name.compare(0, 9, "skeleton_") == 0 || name.compare(0, 13, "draw_skeleton") == 0) {
            if (CInstance* skeleton = Find(2)) self = skeleton;
            m_text = name.find("anim") != std::string::npos ? "walk"
                     : name.find("skin") != std::string::npos ? "red"
                                                              : "arm";
        }
        int declared = r->argCount;
        int n = declared < 0 ? kAnyCountArguments : declared;
        std::vector<Kind> kinds = KindsOf(name, n);
        for (Kind k : kinds)
            if (k != kNoKind) Need(k);
        auto helperWith = [&](const char* helper, const std::vector<double>& numbers) {
            std::vector<VMValue> values;
            for (double d : numbers) values.push_back(MakeReal(d));
            Helper(helper, std::move(values));
        };
        if (state >= 0) helperWith(kDrawStates[size_t(state)].set, kDrawStates[size_t(state)].setArgs);
        bool first = true;
        for (const Plan& plan : PlansOf({name, declared, row}, state)) {
            if (!first)
                for (Kind k : m_order)
                    if (MadeForEachCall(name, k)) Renew(k);
            first = false;
            std::vector<VMValue> values;
            std::string text = name + "(";
            for (size_t i = 0; i < plan.codes.size(); ++i) {
                Kind kind = i < kinds.size() ? kinds[i] : kNoKind;
                values.push_back(Make(plan.codes[i], kind));
                bool handle = plan.codes[i] >= kTableEnd && kind != kNoKind;
                std::string shownValue = handle ? "<handle " + std::to_string(int64_t(m_live[kind])) + ">"
                                         : plan.codes[i] == kText ? std::string("\"") + m_text + "\""
                                                                  : kDescriptions[plan.codes[i]];
                text += (i ? ", " : "") + shownValue;
            }
            VMValue result = CallRow(row, std::move(values), text + ")", self, other);
            ForgetMade(name, result);
            FreeValue(&result);
        }
        if (state >= 0) helperWith(kDrawStates[size_t(state)].undo, kDrawStates[size_t(state)].undoArgs);
        FreeHandles();
        Send("grown " + std::to_string((ResidentBytes() - rssBefore) >> 20));
        Send("frame after " + shown);
        m_lastName = shown;
        m_inRow = false;
    }

    inline static Child* g_child = nullptr;
    std::vector<Scheduled> m_schedule = Schedule(ReadBuiltinTable());
    int m_row, m_to;
    int m_framesWithoutStep = 0;
    bool m_inRow = false;
    std::string m_lastName;
    BuiltinFn m_hookOwn = nullptr;
    std::string m_huge = std::string(kHugeTextLength, 'x');
    const char* m_text = "a";
    std::set<Kind> m_made;
    std::vector<Kind> m_order;
    double m_live[kKindCount] = {};
    double m_dead[kKindCount] = {};
};

// --- the parent
// -----------------------------------------------------------------------------------------------

// A call may spend this much processor time before the child counts as hung, or wait this long using
// next to none (see HangJudge); the start of the engine may take longer. Processor time, not the wall
// clock: on a machine that other work keeps busy several times over, a call that takes 3 s on a quiet one
// takes 15 s, and the wall clock would call it hung.
constexpr double kCallSeconds = 20;
constexpr double kCallIdleSeconds = 60;
constexpr double kStartSeconds = 120;
struct Finding {
    std::string call;   // the last thing the child said it was doing
    std::string how;    // crash, hang, exit code
    std::string report; // the sanitizer's lines, or the tail of the child's error output
};

struct ChildEnd {
    int nextRow = 0; // where the next child starts
    bool finished = false;
    std::vector<Finding> findings;
    long calls = 0;
    std::vector<std::pair<double, std::string>> rowSeconds; // each built-in's time, its frame included
    std::vector<std::pair<double, std::string>> rowGrowth;  // what each left resident, in MiB
    std::vector<std::pair<double, std::string>> callSeconds; // the calls that took over half a second
};

// The report's first line and the frames under it, else the end of what the child printed.
std::string ReportExcerpt(const std::string& err) {
    static const char* const kFirstLines[] = {"runtime error",  "ERROR: ",          "Out of Memory",
                                              "stack smashing", "terminate called", "Unable to find game",
                                              "rss limit",      "AddressSanitizer"};
    std::istringstream lines(err);
    std::string line, text;
    int frames = -1;
    while (std::getline(lines, line)) {
        if (frames < 0) {
            for (const char* first : kFirstLines)
                if (line.find(first) != std::string::npos) frames = 0;
            if (frames == 0) text += line + "\n";
        } else if (line.compare(0, 5, "    #") == 0 && frames < 6) {
            text += line + "\n";
            ++frames;
        } else if (line.compare(0, 8, "SUMMARY:") == 0) {
            text += line + "\n";
        }
    }
    if (!text.empty()) return text;
    return err.size() > 1500 ? err.substr(err.size() - 1500) : err;
}

// Runs one child over rows [from, to).
ChildEnd RunChild(const ScratchDir& dir, int from, int to) {
    ChildEnd end;
    end.nextRow = to;
    int fds[2];
    if (pipe(fds) != 0) {
        end.findings.push_back({"", "no pipe", ""});
        return end;
    }
    std::string errPath = dir.file("child.err"), outPath = dir.file("child.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The read end first: it may be the number the write end is to take.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);

    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("UBSAN_OPTIONS=", 0) == 0 ||
            v.rfind("GTEST_", 0) == 0)
            continue;
        vars.push_back(v);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    vars.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + kMemoryOptions);
    vars.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1");
    vars.push_back("QV_BUILTIN_SWEEP=" + std::to_string(from) + " " + std::to_string(to));
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        end.findings.push_back({"", "could not start the child", ""});
        return end;
    }

    // The last call and the built-in it belongs to: a helper call or a frame fails in the state the
    // built-ins before it left.
    std::string pending, last = "(starting)", builtin, fatal, hungWhy;
    int row = from, recycleAt = -1;
    bool done = false, started = false, sweeping = false, hung = false, ended = false;
    auto lastNews = std::chrono::steady_clock::now(), rowStart = lastNews, callStart = lastNews;
    HangJudge judge(pid);
    double callCpu = ProcessCpuSeconds(pid);
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, 1000);
        if (ready > 0) {
            char buf[65536];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break; // the child closed the pipe: it ended
            lastNews = std::chrono::steady_clock::now();
            judge.News();
            const double cpuNow = ProcessCpuSeconds(pid);
            pending.append(buf, size_t(n));
            size_t at;
            while ((at = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, at);
                pending.erase(0, at + 1);
                auto starts = [&](const char* head) { return line.rfind(head, 0) == 0; };
                // A call lasts until the next line.
                if (last.rfind("call ", 0) == 0) {
                    double took = std::chrono::duration<double>(lastNews - callStart).count();
                    char cpu[48];
                    std::snprintf(cpu, sizeof cpu, " (%.1f s of processor time)", cpuNow - callCpu);
                    if (took > 0.5) end.callSeconds.push_back({took, last.substr(5) + cpu});
                }
                callStart = lastNews;
                callCpu = cpuNow;
                const char* rest = line.c_str() + line.find(' ') + 1;
                if (line == "started") {
                    started = true;
                } else if (line == "done") {
                    done = true;
                } else if (starts("ended ")) {
                    ended = true;
                } else if (starts("recycle ")) {
                    recycleAt = std::atoi(rest);
                } else if (starts("grown ")) {
                    end.rowGrowth.push_back({std::atof(rest), builtin});
                } else if (starts("fatal ")) {
                    fatal = rest;
                } else if (starts("row ") || starts("skip ")) {
                    auto now = std::chrono::steady_clock::now();
                    if (sweeping)
                        end.rowSeconds.push_back(
                            {std::chrono::duration<double>(now - rowStart).count(), builtin});
                    rowStart = now;
                    row = std::atoi(rest);
                    builtin = line.substr(line.find(' ', line.find(' ') + 1) + 1);
                    sweeping = true;
                } else if (starts("call ") || starts("frame ")) {
                    last = line;
                    if (starts("call ")) {
                        ++end.calls;
                        fatal.clear();
                    }
                }
            }
        }
        const bool calling = started && sweeping;
        hungWhy =
            judge.Hung(calling ? kCallSeconds : kStartSeconds, calling ? kCallIdleSeconds : kStartSeconds);
        if (!hungWhy.empty()) {
            kill(pid, SIGKILL);
            hung = true;
            break;
        }
    }
    close(fds[0]);
    // The pipe closes as the child ends; one that lives on past the bound is stopped.
    int status = 0;
    judge.News();
    for (int tick = 1; waitpid(pid, &status, WNOHANG) == 0; ++tick) {
        if (tick % 50 == 0 && !hung && !(hungWhy = judge.Hung(kCallSeconds, kCallIdleSeconds)).empty()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            hung = true;
            hungWhy = "after closing its pipe, " + hungWhy;
            break;
        }
        usleep(20000);
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 0 && done) {
        end.finished = true;
        return end;
    }
    if (code == 0 && recycleAt >= 0) {
        end.nextRow = recycleAt;
        return end;
    }
    std::string how = hung    ? hungWhy
                      : ended ? "the game ended"
                      : done  ? "exit code " + std::to_string(code) + " at shutdown"
                              : "the child ended with code " + std::to_string(code);
    if (!fatal.empty())
        how += ", going on after the fatal report \"" + fatal + "\" as under a debugger's watch";
    if (last.find(builtin) == std::string::npos) how += " (last built-in swept: " + builtin + ")";
    end.findings.push_back({last, how, hung ? "" : ReportExcerpt(ReadFileText(errPath))});
    // A built-in that did not finish is not tried again; the next child starts after it.
    end.nextRow = done ? to : row + 1;
    return end;
}

// Items [from, to) of the schedule for this part (QV_SWEEP_PART "k/n", default all): parts split it
// by the number of calls each item makes.
std::pair<int, int> PartRange(const std::vector<TableRow>& table) {
    std::vector<Scheduled> items = Schedule(table);
    int k = 0, n = 1, first = 0, end = 0;
    // QV_SWEEP_ROWS "first end" picks items by hand, to repeat a finding.
    if (const char* picked = std::getenv("QV_SWEEP_ROWS");
        picked && std::sscanf(picked, "%d %d", &first, &end) == 2)
        return {first, std::min(end, int(items.size()))};
    if (const char* part = std::getenv("QV_SWEEP_PART")) std::sscanf(part, "%d/%d", &k, &n);
    std::vector<long> cost;
    long total = 0;
    for (const Scheduled& s : items) {
        cost.push_back(long(PlansOf(table[size_t(s.row)], s.state).size()) + 20);
        total += cost.back();
    }
    long acc = 0;
    int from = 0, to = int(items.size());
    bool haveFrom = k == 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!haveFrom && acc >= total * k / n) {
            from = int(i);
            haveFrom = true;
        }
        if (acc >= total * (k + 1) / n) {
            to = int(i);
            break;
        }
        acc += cost[i];
    }
    return {from, to};
}

} // namespace

int BuiltinSweep_ChildMain() {
    const char* range = std::getenv("QV_BUILTIN_SWEEP");
    if (!range) return -1;
    int from = 0, to = 0;
    if (std::sscanf(range, "%d %d", &from, &to) != 2) return 2;
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_PDEATHSIG, SIGKILL); // no child outlives a parent that was stopped
    return Child(from, to).Run();
}

TEST(BuiltinSweep, EveryBuiltinTakesExtremeArgumentsWithoutHarm) {
    std::vector<TableRow> rows = ReadBuiltinTable();
    ASSERT_GT(rows.size(), 2000u);
    auto [from, to] = PartRange(rows);
    ScratchDir dir;
    auto started = std::chrono::steady_clock::now();
    std::vector<Finding> findings;
    long calls = 0;
    int children = 0;
    std::vector<std::pair<double, std::string>> slowest, heaviest, slowCalls;
    for (int next = from; next < to;) {
        ChildEnd end = RunChild(dir, next, to);
        ++children;
        calls += end.calls;
        slowest.insert(slowest.end(), end.rowSeconds.begin(), end.rowSeconds.end());
        heaviest.insert(heaviest.end(), end.rowGrowth.begin(), end.rowGrowth.end());
        slowCalls.insert(slowCalls.end(), end.callSeconds.begin(), end.callSeconds.end());
        for (Finding& f : end.findings) {
            // As they come: a long sweep shows its findings before it ends.
            std::printf("built-in sweep: %s: %s\n", f.call.c_str(), f.how.c_str());
            std::fflush(stdout);
            findings.push_back(f);
        }
        if (end.finished) break;
        next = end.nextRow;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("built-in sweep: items %d to %d, %ld calls, %d children, %.1f s\n", from, to - 1, calls,
                children, seconds);
    // Where the time and the memory went, for whoever makes the sweep faster or leaner.
    auto top = [](std::vector<std::pair<double, std::string>> rows, const char* unit) {
        std::sort(rows.rbegin(), rows.rend());
        std::string list;
        for (size_t i = 0; i < rows.size() && i < 8; ++i) {
            char item[160];
            std::snprintf(item, sizeof item, " %s %.1f %s", rows[i].second.c_str(), rows[i].first, unit);
            list += item;
        }
        return list;
    };
    std::printf("built-in sweep: slowest:%s\n", top(slowest, "s").c_str());
    std::printf("built-in sweep: slowest calls:%s\n", top(slowCalls, "s").c_str());
    std::printf("built-in sweep: most memory kept:%s\n", top(heaviest, "MiB").c_str());
    for (const Finding& f : findings) ADD_FAILURE() << f.call << ": " << f.how << "\n" << f.report;
}
