// gamepack <folder> -o <data.win>: packs a game folder into a game data file.
//
// The folder holds game.json (the description) and scripts/<name>.qvs (script source text; another
// file under scripts/ is a warning). Keys of
// game.json, all optional: "name", "display_name", "config", "version" (the data version, 0 to 14,
// default 14), "debugger" (true lets the engine start its debugger server), "window" [w, h], "flags",
// "game_id", "steam_app_id",
// "debugger_port", "room_order" [room indices or names], "options" {"layout": "old" | "new", "flags",
// "window_colour", "constants" {name: value text}}, "scripts" [names] (default: every
// scripts/*.qvs in name order), "objects" [{"name", "sprite" and "mask" (an index or a sprite's
// name), "visible", "solid", "depth", "persistent", "parent" (an index or an object's name), "events"
// [{"type", "number", "code" or "file" (a path in the folder)}]}], "rooms" [{"name", "caption",
// "width", "height", "speed", "persistent", "colour", "show_colour", "views_enabled", "code" or
// "file", "backgrounds" [{"visible", "foreground", "index", "x", "y", "tile_h", "tile_v", "hspeed",
// "vspeed", "stretch"}], "views" [{"visible", "xview", "yview", "wview", "hview", "xport", "yport",
// "wport", "hport", "hborder", "vborder", "hspeed", "vspeed", "object"}], "instances" [{"x", "y",
// "object" (an index or an object's name), "id", "code" or "file", "xscale", "yscale", "colour",
// "rotation"}], "tiles" [{"x", "y", "background", "left", "top", "width", "height", "depth", "id",
// "xscale", "yscale", "colour"}]}] (without "room_order" the rooms follow in index order),
// "sprites" [{"name", "frames" [PNG paths in the folder], "origin" [x, y], "bbox_mode",
// "bbox" [left, top, right, bottom], "transparent", "smooth", "preload", "precise", "masks": "none" |
// "shared" | "separate" (from the frames' alpha; default "separate" when precise, else "none")}] or
// null for an empty slot, "backgrounds" [{"name", "image" (a PNG path), "transparent", "smooth",
// "preload"}] or null, "fonts" [{"name", "file" (a font file in the folder, rendered with FreeType),
// "size" (pixels, default 12), "first" (default 32), "last" (default 127), "bold", "italic"}] or null;
// a font whose glyphs do not fit on one picture of 8192 x 8192 is refused.
// Sprite, background and font images are packed onto texture pages, each page as large as what it
// holds, each picture inside a border of copies of its edge pixels.
// README.md tables the "type" and "number" of the events an object most often has.
// "paths" [{"name", "kind", "closed", "precision", "points" [[x, y, speed], ...]}], "timelines"
// [{"name", "moments" [{"time", "code" or "file"}]}], "sounds" [{"name", "file" (a WAV, Ogg Vorbis or MP3
// file in the folder, known by what it holds, not by its name: 24 and 32-bit PCM and float WAVs are
// converted to 16-bit PCM; what the engine cannot play is refused), "kind" (below; left out, it is taken
// from the file), "volume", "group" or, for the older sound layer, "preload"}] or null, "audio_groups" [names],
// "files" [paths in the folder (a folder with everything in it), copied beside the data file under the
// same names; none may leave the folder or name a file gamepack writes there itself].
// Images are PNG files of at most 8192 pixels a side. Indices of objects, sprites, backgrounds and
// rooms must name an entry (-1 for none where a reference may be empty).
// "options" {"new_audio": true} selects the positional audio engine. Its sounds belong to audio groups:
// "group" is an index into "audio_groups" (default 0), whose first name is group 0, the default group,
// always loaded, its sounds' data in the game file. The data of group N's sounds (N from 1) goes into
// "audiogroupN.dat", written beside the data file, which audio_group_load(N) reads. A "group" that
// "audio_groups" does not list stops the packing. The older layer keeps every sound in the game file.
// Sound kinds, each taking what it plays (another is refused naming the file, the kind and what the file
// holds). Positional engine: 0 (the default for a WAV), 101 and any other kind not below: a WAV loaded
// into memory; 102 (the default for an Ogg): Ogg Vorbis kept compressed in memory; 103: Ogg Vorbis
// decoded whole when its group loads; 1 to 100: Ogg Vorbis streamed from its own file. It plays no MP3.
// Older layer: 0 (the default for a WAV), 2 (3D) and above 3: a WAV sample; 1 (the default for an MP3,
// background music) and 3 (the media player): an MP3 played from its own file. It plays no Ogg. A
// sound's own file is written beside the data file under the file's bare name with the extension of
// what it holds ("music/Theme.MP3" as "Theme.mp3"), where the engine looks for it; two sounds whose
// different files would take one name there are refused. An Ogg Vorbis file of several links (a chain)
// must have one channel count (1 or 2) and rate in all of them.
// "bytecode" (or the option --bytecode): every code is compiled with the engine's own compiler into
// the code chunks, and "data.nbdebug" (the data file's name with that extension) is written beside
// the data file with each code's source and line table, the instances' creation code and the names
// the code uses, so the debugger can stop on any line and run-time errors name their line. Game
// constants must then be constant expressions. In either form a code that does not compile stops the
// packing with a line naming its file, its line and the message.
// "shaders" [{"name", "kind" (the entry's kind word, default 2), "vertex" and "pixel" (HLSL files in
// the folder), "attributes" [names]}] or null for an empty slot.
// Physics: an object with "physics" {"sensor", "shape" (0 circle, 1 box, 2 polygon), "density",
// "restitution", "group", "linear_damping", "angular_damping", "friction", "awake", "kinematic",
// "points" [[x, y], ...]} uses physics; a room with "physics" {"gravity" [x, y], "scale"} has a world.
// "extensions" [{"name", "folder", "files" [{"file", "kind" (1 native library, 2 script code, 3 no
// code, 4 other; default 1), "init", "final", "functions" [{"name", "external" (default the name),
// "id" (unique in the game; default the lowest free one from 1), "stdcall", "args" ["real" | "string", ...]
// or "any", "result" "real" | "string"}]}]}] or null for an empty slot; a package's native library goes
// beside the data file through "files".
//
// Every value is checked for its kind before it is used: a wrong one stops the packing with a message
// naming the key and what it belongs to (exit 1). A key the description does not know is a warning.
// So is a name that code reads although the engine knows no such name (function, variable, constant
// or resource) and no code of the game assigns it: it would read as 0. A var local assigns only for its
// own code, global.x = ... only for reads of global.x. One warning per name, at its
// first reading, as "<file> line <n>: <name>", where the file is the code's own file or, for code
// given in game.json, "game.json (<what the code belongs to>)". The packing goes on.
#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compile.h"
#include "game_writer.h"
#include "sound_file.h"

namespace fs = std::filesystem;

namespace {

// Script source files of a game folder: scripts/<name>.qvs.
constexpr const char* kScriptExtension = ".qvs";

// Every code of the description as it is read, with where it came from, for the check of names.
std::vector<gamepack::CodeText> g_codes;

int Fail(const std::string& message) {
    std::fprintf(stderr, "gamepack: %s\n", message.c_str());
    return 1;
}

// The text of a regular file (a folder opens as an empty stream: it is no file to read).
bool ReadText(const fs::path& path, std::string& out) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Raised by the readers below; main turns it into the message and exit 1.
struct Refused {
    std::string message;
};

bool IsNumber(json_object* v) { return json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double); }
bool IsPair(json_object* v) {
    return v && json_object_is_type(v, json_type_array) && json_object_array_length(v) == 2 &&
           IsNumber(json_object_array_get_idx(v, 0)) && IsNumber(json_object_array_get_idx(v, 1));
}

// The entries of one list of the description by position: their names, and whether the slot holds
// an entry (sprites, backgrounds and fonts may leave slots empty with null).
struct Table {
    std::vector<std::string> names;
    std::vector<bool> present;
};

// An index given as a number or as the name of an entry of table. A number must name an entry too;
// with noneAllowed, -1 stands for none. place names the value in messages.
int32_t Resolve(json_object* v, const Table& table, const char* kind, bool noneAllowed, const std::string& place) {
    if (json_object_is_type(v, json_type_string)) {
        std::string name = json_object_get_string(v);
        for (size_t i = 0; i < table.names.size(); ++i)
            if (table.present[i] && !name.empty() && table.names[i] == name) return static_cast<int32_t>(i);
        throw Refused{place + " names no " + kind + " called " + name};
    }
    if (!json_object_is_type(v, json_type_int)) throw Refused{place + " must be a whole number or a name"};
    int32_t n = json_object_get_int(v);
    bool known = n >= 0 && n < static_cast<int32_t>(table.present.size()) && table.present[n];
    if (!known && !(noneAllowed && n == -1))
        throw Refused{place + " is " + std::to_string(n) + ", which names no " + kind + " of the game"};
    return n;
}

// One JSON object of the description, read key by key. It knows what it belongs to ("object
// obj_player", "room rm_main", "game.json"), so that every message can say where the fault is; the
// keys it was asked for are the keys it knows.
class Entry {
public:
    Entry(json_object* obj, std::string owner) : m_obj(obj), m_owner(std::move(owner)) {}

    const std::string& owner() const { return m_owner; }

    json_object* Raw(const char* key) {
        m_known.push_back(key);
        json_object* v = nullptr;
        return json_object_object_get_ex(m_obj, key, &v) ? v : nullptr;
    }
    [[noreturn]] void Wrong(const char* key, const char* what) const {
        throw Refused{m_owner + ": \"" + key + "\" must be " + what};
    }

    void Int(const char* key, int32_t& out) {
        if (json_object* v = Raw(key)) out = IntOf(v, key);
    }
    void Ints(std::initializer_list<std::pair<const char*, int32_t*>> fields) {
        for (const auto& [key, field] : fields) Int(key, *field);
    }
    void Whole(const char* key, uint64_t& out) {
        json_object* v = Raw(key);
        if (!v) return;
        if (!json_object_is_type(v, json_type_int)) Wrong(key, "a whole number");
        out = static_cast<uint64_t>(json_object_get_int64(v));
    }
    void U32(const char* key, uint32_t& out) {
        uint64_t n = out;
        Whole(key, n);
        out = static_cast<uint32_t>(n);
    }
    void Real(const char* key, float& out) {
        json_object* v = Raw(key);
        if (!v) return;
        if (!IsNumber(v)) Wrong(key, "a number");
        out = static_cast<float>(json_object_get_double(v));
    }
    void Flag(const char* key, bool& out) {
        json_object* v = Raw(key);
        if (!v) return;
        if (!json_object_is_type(v, json_type_boolean) && !json_object_is_type(v, json_type_int))
            Wrong(key, "true or false");
        out = json_object_get_boolean(v);
    }
    void Text(const char* key, std::string& out) {
        json_object* v = Raw(key);
        if (!v) return;
        if (!json_object_is_type(v, json_type_string)) Wrong(key, "a string");
        out = json_object_get_string(v);
    }
    // A list, or null when the key is absent.
    json_object* List(const char* key) {
        json_object* v = Raw(key);
        if (v && !json_object_is_type(v, json_type_array)) Wrong(key, "a list");
        return v;
    }
    json_object* Object(const char* key) {
        json_object* v = Raw(key);
        if (v && !json_object_is_type(v, json_type_object)) Wrong(key, "an object {...}");
        return v;
    }
    // count whole numbers in a list, as [a, b, ...]; what names the shape in the message.
    void Ints(const char* key, std::initializer_list<int*> out, const char* what) {
        json_object* v = Raw(key);
        if (!v) return;
        if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) != out.size()) Wrong(key, what);
        size_t k = 0;
        for (int* field : out) {
            json_object* item = json_object_array_get_idx(v, k++);
            if (!json_object_is_type(item, json_type_int)) Wrong(key, what);
            *field = json_object_get_int(item);
        }
    }
    // Two numbers, as [x, y].
    void Pair(const char* key, float& x, float& y) {
        json_object* v = Raw(key);
        if (!v) return;
        if (!IsPair(v)) Wrong(key, "[x, y]");
        x = static_cast<float>(json_object_get_double(json_object_array_get_idx(v, 0)));
        y = static_cast<float>(json_object_get_double(json_object_array_get_idx(v, 1)));
    }
    // A list of [x, y] pairs of numbers.
    void Pairs(const char* key, std::vector<std::pair<float, float>>& out) {
        json_object* v = List(key);
        for (size_t i = 0; v && i < json_object_array_length(v); ++i) {
            json_object* p = json_object_array_get_idx(v, i);
            if (!IsPair(p)) Wrong(key, "a list of [x, y] pairs");
            out.emplace_back(static_cast<float>(json_object_get_double(json_object_array_get_idx(p, 0))),
                             static_cast<float>(json_object_get_double(json_object_array_get_idx(p, 1))));
        }
    }
    // An index given as a number or as an entry's name, -1 for none (see Resolve).
    void Ref(const char* key, int32_t& out, const Table& table, const char* kind) {
        if (json_object* v = Raw(key)) out = Resolve(v, table, kind, true, m_owner + ": \"" + key + "\"");
    }
    // Code from "code", or from the file named by "file".
    void Code(const fs::path& folder, std::string& out) {
        Text("code", out);
        std::string file;
        Text("file", file);
        if (!file.empty() && !ReadText(folder / file, out)) throw Refused{m_owner + ": cannot read " + file};
        g_codes.push_back({file.empty() ? "game.json (" + m_owner + ")" : file, out});
    }

    // One warning line for each key of the object that nothing asked for.
    void WarnUnknown() const {
        json_object_object_foreach(m_obj, key, val) {
            (void)val;
            if (std::find(m_known.begin(), m_known.end(), std::string(key)) == m_known.end())
                std::fprintf(stderr, "gamepack: warning: %s: unknown key \"%s\"\n", m_owner.c_str(), key);
        }
    }

private:
    int32_t IntOf(json_object* v, const char* key, const char* what = "a whole number") const {
        if (!json_object_is_type(v, json_type_int)) Wrong(key, what);
        return json_object_get_int(v);
    }

    json_object* m_obj;
    std::string m_owner;
    std::vector<std::string> m_known;
};

// The entries of a list: each must be an object (or null where allowed, given as nullptr).
json_object* Item(json_object* list, size_t i, const std::string& listOwner, bool nullAllowed = false) {
    json_object* o = json_object_array_get_idx(list, i);
    if (!o && nullAllowed) return nullptr;
    if (!o || !json_object_is_type(o, json_type_object))
        throw Refused{listOwner + ": entry " + std::to_string(i) + " must be an object {...}" +
                      (nullAllowed ? " or null" : "")};
    return o;
}

size_t Length(json_object* list) { return list ? json_object_array_length(list) : 0; }

// Reads each entry of a list of objects as an Entry named "<owner>: <kind> <k>"; the keys read does
// not ask for are warnings.
template <typename Fn>
void ForEachEntry(json_object* list, const std::string& owner, const char* listKey, const char* kind, Fn&& read) {
    for (size_t k = 0; k < Length(list); ++k) {
        Entry e(Item(list, k, owner + ": \"" + listKey + "\""), owner + ": " + kind + " " + std::to_string(k));
        read(e, k);
        e.WarnUnknown();
    }
}

// The "name" of list entry i, for messages: "object 2" until the name is known.
std::string NameOf(json_object* o, const char* kind, size_t i) {
    json_object* n = nullptr;
    if (o && json_object_object_get_ex(o, "name", &n) && json_object_is_type(n, json_type_string) &&
        *json_object_get_string(n))
        return std::string(kind) + " " + json_object_get_string(n);
    return std::string(kind) + " " + std::to_string(i);
}

// The names of a list's entries, read before the entries themselves so that entries can name each
// other.
Table Names(json_object* list, const char* kind, bool nullAllowed) {
    Table table;
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, std::string("\"") + kind + "s\"", nullAllowed);
        std::string name;
        if (o) Entry(o, NameOf(o, kind, i)).Text("name", name);
        table.names.push_back(name);
        table.present.push_back(o != nullptr);
    }
    return table;
}

struct Catalogue {
    Table sprites, backgrounds, objects, rooms;
};

void DescribeHeader(Entry& game, const fs::path& folder, gamepack::GameWriter& w, const Catalogue& names) {
    gamepack::Header& h = w.header;
    game.Text("name", h.projectName);
    game.Text("config", h.configName);
    h.displayName = h.projectName;
    game.Text("display_name", h.displayName);
    uint64_t n = h.version;
    game.Whole("version", n);
    // The engine reads the header of data versions up to 14 and refuses a game of any later one.
    if (n > 14) game.Wrong("version", "a whole number from 0 to 14 (the data versions the engine reads)");
    h.version = static_cast<uint8_t>(n);
    bool debugger = h.debugDisable == 0;
    game.Flag("debugger", debugger);
    h.debugDisable = debugger ? 0 : 1;
    int width = static_cast<int>(h.windowWidth), height = static_cast<int>(h.windowHeight);
    game.Ints("window", {&width, &height}, "[width, height]");
    h.windowWidth = static_cast<uint32_t>(width);
    h.windowHeight = static_cast<uint32_t>(height);
    game.U32("flags", h.flags);
    game.U32("game_id", h.gameId);
    game.U32("steam_app_id", h.steamAppId);
    game.U32("debugger_port", h.debuggerPort);
    if (json_object* order = game.List("room_order")) {
        for (size_t i = 0; i < Length(order); ++i)
            h.roomOrder.push_back(Resolve(json_object_array_get_idx(order, i), names.rooms, "room", false,
                                          "game.json: \"room_order\" entry " + std::to_string(i)));
    }

    if (json_object* o = game.Object("options")) {
        Entry options(o, "\"options\"");
        gamepack::Options& opts = w.options;
        std::string layout = "new";
        options.Text("layout", layout);
        if (layout != "new" && layout != "old") options.Wrong("layout", "\"new\" or \"old\"");
        opts.oldLayout = layout == "old";
        options.Whole("flags", opts.flags);
        bool newAudio = false;
        options.Flag("new_audio", newAudio);
        if (newAudio) opts.flags |= gamepack::opt::kNewAudio;
        options.U32("window_colour", opts.windowColour);
        if (json_object* cs = options.Object("constants")) {
            json_object_object_foreach(cs, key, val) {
                // The value is the constant's text; a number stands for the text that writes it.
                if (!json_object_is_type(val, json_type_string) && !IsNumber(val))
                    throw Refused{"\"options\": constant \"" + std::string(key) + "\" must be a text or a number"};
                opts.constants.emplace_back(key, json_object_get_string(val));
            }
        }
        options.WarnUnknown();
    }

    std::vector<std::string> scripts;
    if (json_object* list = game.List("scripts")) {
        for (size_t i = 0; i < Length(list); ++i) {
            json_object* item = json_object_array_get_idx(list, i);
            if (!item || !json_object_is_type(item, json_type_string))
                throw Refused{"game.json: \"scripts\" entry " + std::to_string(i) + " must be a script's name"};
            scripts.push_back(json_object_get_string(item));
        }
    } else if (fs::is_directory(folder / "scripts")) {
        for (const auto& entry : fs::directory_iterator(folder / "scripts"))
            if (entry.path().extension() == kScriptExtension) scripts.push_back(entry.path().stem().string());
        std::sort(scripts.begin(), scripts.end());
    }
    // A script under another extension would silently not be part of the game.
    std::vector<std::string> others;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder / "scripts", ec); !ec && it != fs::end(it); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() != kScriptExtension)
            others.push_back(it->path().filename().string());
    std::sort(others.begin(), others.end());
    for (const std::string& other : others)
        std::fprintf(stderr, "gamepack: warning: scripts/%s is not packed: script files end in %s\n", other.c_str(),
                     kScriptExtension);
    for (const std::string& name : scripts) {
        gamepack::Script script{name, ""};
        const std::string file = "scripts/" + name + kScriptExtension;
        if (!ReadText(folder / file, script.source)) throw Refused{"cannot read " + file};
        g_codes.push_back({file, script.source});
        w.scripts.push_back(script);
    }
}

void DescribeObjects(json_object* list, const fs::path& folder, gamepack::GameWriter& w, const Catalogue& names) {
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"objects\"");
        Entry e(o, NameOf(o, "object", i));
        gamepack::Object obj;
        e.Text("name", obj.name);
        e.Ref("sprite", obj.sprite, names.sprites, "sprite");
        e.Ref("mask", obj.mask, names.sprites, "sprite");
        e.Int("depth", obj.depth);
        e.Flag("visible", obj.visible);
        e.Flag("solid", obj.solid);
        e.Flag("persistent", obj.persistent);
        e.Ref("parent", obj.parent, names.objects, "object");
        if (json_object* physics = e.Object("physics")) {
            Entry p(physics, e.owner() + ": \"physics\"");
            obj.usesPhysics = true;
            p.Ints({{"shape", &obj.shape}, {"group", &obj.group}});
            const std::pair<const char*, float*> reals[] = {{"density", &obj.density},
                                                            {"restitution", &obj.restitution},
                                                            {"linear_damping", &obj.linearDamping},
                                                            {"angular_damping", &obj.angularDamping},
                                                            {"friction", &obj.friction}};
            for (const auto& [key, field] : reals) p.Real(key, *field);
            p.Pairs("points", obj.points);
            p.Flag("sensor", obj.sensor);
            p.Flag("awake", obj.awake);
            p.Flag("kinematic", obj.kinematic);
            p.WarnUnknown();
        }
        ForEachEntry(e.List("events"), e.owner(), "events", "event", [&](Entry& ev, size_t) {
            gamepack::ObjectEvent event;
            int32_t type = 0, number = 0;
            ev.Ints({{"type", &type}, {"number", &number}});
            ev.Code(folder, event.source);
            event.type = type;
            event.number = static_cast<uint32_t>(number);
            obj.events.push_back(event);
        });
        e.WarnUnknown();
        w.objects.push_back(obj);
    }
}

void DescribeRooms(json_object* list, const fs::path& folder, gamepack::GameWriter& w, const Catalogue& names) {
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"rooms\"");
        Entry r(o, NameOf(o, "room", i));
        gamepack::Room room;
        r.Text("name", room.name);
        r.Text("caption", room.caption);
        r.Int("width", room.width);
        r.Int("height", room.height);
        r.Int("speed", room.speed);
        r.U32("colour", room.colour);
        r.Code(folder, room.code);
        r.Flag("persistent", room.persistent);
        r.Flag("show_colour", room.showColour);
        r.Flag("views_enabled", room.viewsEnabled);
        if (json_object* physics = r.Object("physics")) {
            Entry p(physics, r.owner() + ": \"physics\"");
            room.physics = true;
            p.Pair("gravity", room.gravityX, room.gravityY);
            p.Real("scale", room.pixelToMetre);
            p.WarnUnknown();
        }

        json_object* bgs = r.List("backgrounds");
        if (Length(bgs) > 8) r.Wrong("backgrounds", "a list of at most 8 slots");
        ForEachEntry(bgs, r.owner(), "backgrounds", "background slot", [&](Entry& b, size_t k) {
            gamepack::RoomBackground& bg = room.backgrounds[k];
            b.Ref("index", bg.index, names.backgrounds, "background");
            b.Ints({{"x", &bg.x}, {"y", &bg.y}, {"hspeed", &bg.hspeed}, {"vspeed", &bg.vspeed}});
            const std::pair<const char*, bool*> flags[] = {{"visible", &bg.visible}, {"foreground", &bg.foreground},
                                                           {"tile_h", &bg.tileH},    {"tile_v", &bg.tileV},
                                                           {"stretch", &bg.stretch}};
            for (const auto& [key, flag] : flags) b.Flag(key, *flag);
        });
        json_object* views = r.List("views");
        if (Length(views) > 8) r.Wrong("views", "a list of at most 8 views");
        ForEachEntry(views, r.owner(), "views", "view", [&](Entry& v, size_t k) {
            gamepack::RoomView& view = room.views[k];
            v.Ints({{"xview", &view.xview},
                    {"yview", &view.yview},
                    {"wview", &view.wview},
                    {"hview", &view.hview},
                    {"xport", &view.xport},
                    {"yport", &view.yport},
                    {"wport", &view.wport},
                    {"hport", &view.hport},
                    {"hborder", &view.hborder},
                    {"vborder", &view.vborder},
                    {"hspeed", &view.hspeed},
                    {"vspeed", &view.vspeed}});
            v.Ref("object", view.object, names.objects, "object");
            v.Flag("visible", view.visible);
        });
        ForEachEntry(r.List("instances"), r.owner(), "instances", "instance", [&](Entry& e, size_t) {
            gamepack::RoomInstance inst;
            e.Ref("object", inst.object, names.objects, "object");
            e.Ints({{"x", &inst.x}, {"y", &inst.y}, {"id", &inst.id}});
            e.Real("xscale", inst.xscale);
            e.Real("yscale", inst.yscale);
            e.Real("rotation", inst.rotation);
            e.U32("colour", inst.colour);
            e.Code(folder, inst.code);
            room.instances.push_back(inst);
        });
        ForEachEntry(r.List("tiles"), r.owner(), "tiles", "tile", [&](Entry& t, size_t) {
            gamepack::RoomTile tile;
            t.Ref("background", tile.background, names.backgrounds, "background");
            t.Ints({{"x", &tile.x},
                    {"y", &tile.y},
                    {"left", &tile.left},
                    {"top", &tile.top},
                    {"width", &tile.width},
                    {"height", &tile.height},
                    {"depth", &tile.depth},
                    {"id", &tile.id}});
            t.Real("xscale", tile.xscale);
            t.Real("yscale", tile.yscale);
            t.U32("colour", tile.colour);
            room.tiles.push_back(tile);
        });
        r.WarnUnknown();
        w.rooms.push_back(room);
    }
}

void ReadImage(const fs::path& folder, const std::string& file, gamepack::Image* image, const std::string& owner) {
    std::string text;
    if (!ReadText(folder / file, text)) throw Refused{owner + ": cannot read " + file};
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // The size from the header first: a few bytes may claim more pixels than memory holds.
    uint32_t width = 0, height = 0;
    if (!gamepack::PngSize(bytes, &width, &height)) throw Refused{owner + ": " + file + " is not a PNG image"};
    if (width > gamepack::kMaxTextureSide || height > gamepack::kMaxTextureSide)
        throw Refused{owner + ": " + file + " is " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels, past the engine's texture limit of " + std::to_string(gamepack::kMaxTextureSide) +
                      " on either side"};
    std::string why;
    if (!gamepack::DecodePng(bytes, image, &why))
        throw Refused{owner + ": " + file + " is a damaged PNG image: " + why};
}

void DescribeSprites(json_object* list, const fs::path& folder, gamepack::GameWriter& w) {
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"sprites\"", true);
        gamepack::Sprite s;
        if (!o) {
            s.exists = false;
            w.sprites.push_back(s);
            continue;
        }
        Entry e(o, NameOf(o, "sprite", i));
        e.Text("name", s.name);
        e.Ints("origin", {&s.xOrigin, &s.yOrigin}, "[x, y]");
        e.Int("bbox_mode", s.bboxMode);
        e.Ints("bbox", {&s.bboxLeft, &s.bboxTop, &s.bboxRight, &s.bboxBottom}, "[left, top, right, bottom]");
        e.Flag("transparent", s.transparent);
        e.Flag("smooth", s.smooth);
        e.Flag("preload", s.preload);
        e.Flag("precise", s.precise);
        json_object* frames = e.List("frames");
        for (size_t k = 0; k < Length(frames); ++k) {
            json_object* f = json_object_array_get_idx(frames, k);
            if (!f || !json_object_is_type(f, json_type_string))
                throw Refused{e.owner() + ": \"frames\" entry " + std::to_string(k) + " must be a PNG path"};
            gamepack::Image image;
            ReadImage(folder, json_object_get_string(f), &image, e.owner());
            if (!s.frames.empty() && (image.width != s.frames[0].width || image.height != s.frames[0].height))
                throw Refused{e.owner() + ": frames differ in size"};
            s.frames.push_back(std::move(image));
        }
        std::string masks = s.precise ? "separate" : "none";
        e.Text("masks", masks);
        if (masks == "separate" || masks == "shared")
            s.MasksFromAlpha(masks == "separate");
        else if (masks != "none")
            e.Wrong("masks", "none, shared or separate");
        e.WarnUnknown();
        w.sprites.push_back(std::move(s));
    }
}

void DescribeBackgrounds(json_object* list, const fs::path& folder, gamepack::GameWriter& w) {
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"backgrounds\"", true);
        gamepack::Background b;
        if (!o) {
            b.exists = false;
            w.backgrounds.push_back(b);
            continue;
        }
        Entry e(o, NameOf(o, "background", i));
        std::string file;
        e.Text("name", b.name);
        e.Text("image", file);
        if (!file.empty()) ReadImage(folder, file, &b.image, e.owner());
        e.Flag("transparent", b.transparent);
        e.Flag("smooth", b.smooth);
        e.Flag("preload", b.preload);
        e.WarnUnknown();
        w.backgrounds.push_back(std::move(b));
    }
}

void DescribeFonts(json_object* list, const fs::path& folder, gamepack::GameWriter& w) {
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"fonts\"", true);
        gamepack::Font f;
        if (!o) {
            f.exists = false;
            w.fonts.push_back(f);
            continue;
        }
        Entry e(o, NameOf(o, "font", i));
        std::string name, file;
        int32_t size = 12, first = 32, last = 127;
        e.Text("name", name);
        e.Text("file", file);
        e.Int("size", size);
        e.Int("first", first);
        e.Int("last", last);
        std::string error;
        if (file.empty()) throw Refused{e.owner() + ": \"file\" (a font file) is missing"};
        if (!gamepack::FontFromFile((folder / file).string(), size, first, last, &f, &error))
            throw Refused{e.owner() + ": " + error};
        f.name = name;
        e.Flag("bold", f.bold);
        e.Flag("italic", f.italic);
        e.WarnUnknown();
        w.fonts.push_back(std::move(f));
    }
}

void DescribePaths(json_object* list, gamepack::GameWriter& w) {
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"paths\"");
        Entry e(o, NameOf(o, "path", i));
        gamepack::Path path;
        e.Text("name", path.name);
        e.Int("kind", path.kind);
        e.Int("precision", path.precision);
        e.Flag("closed", path.closed);
        json_object* points = e.List("points");
        for (size_t k = 0; k < Length(points); ++k) {
            json_object* pt = json_object_array_get_idx(points, k);
            size_t n = pt && json_object_is_type(pt, json_type_array) ? json_object_array_length(pt) : 0;
            bool ok = n == 2 || n == 3;
            for (size_t c = 0; ok && c < n; ++c) ok = IsNumber(json_object_array_get_idx(pt, c));
            if (!ok) throw Refused{e.owner() + ": a point is [x, y] or [x, y, speed]"};
            gamepack::PathPoint point;
            point.x = static_cast<float>(json_object_get_double(json_object_array_get_idx(pt, 0)));
            point.y = static_cast<float>(json_object_get_double(json_object_array_get_idx(pt, 1)));
            if (n == 3) point.speed = static_cast<float>(json_object_get_double(json_object_array_get_idx(pt, 2)));
            path.points.push_back(point);
        }
        e.WarnUnknown();
        w.paths.push_back(path);
    }
}

void DescribeTimelines(json_object* list, const fs::path& folder, gamepack::GameWriter& w) {
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"timelines\"");
        Entry e(o, NameOf(o, "timeline", i));
        gamepack::Timeline timeline;
        e.Text("name", timeline.name);
        ForEachEntry(e.List("moments"), e.owner(), "moments", "moment", [&](Entry& m, size_t) {
            gamepack::TimelineMoment moment;
            m.Int("time", moment.time);
            m.Code(folder, moment.source);
            timeline.moments.push_back(moment);
        });
        std::sort(timeline.moments.begin(), timeline.moments.end(),
                  [](const auto& a, const auto& b) { return a.time < b.time; });
        e.WarnUnknown();
        w.timelines.push_back(timeline);
    }
}

void DescribeShaders(json_object* list, const fs::path& folder, gamepack::GameWriter& w) {
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"shaders\"", true);
        gamepack::Shader shader;
        if (!o) {
            shader.exists = false;
            w.shaders.push_back(shader);
            continue;
        }
        Entry e(o, NameOf(o, "shader", i));
        e.Text("name", shader.name);
        e.U32("kind", shader.type);
        std::string texts[2];
        const char* keys[2] = {"vertex", "pixel"};
        for (int k = 0; k < 2; ++k) {
            std::string file;
            e.Text(keys[k], file);
            if (file.empty()) throw Refused{e.owner() + ": \"" + keys[k] + "\" must name an HLSL file"};
            if (!ReadText(folder / file, texts[k])) throw Refused{e.owner() + ": cannot read " + file};
        }
        shader.SetHlsl(texts[0], texts[1]);
        json_object* attributes = e.List("attributes");
        for (size_t k = 0; k < Length(attributes); ++k) {
            json_object* a = json_object_array_get_idx(attributes, k);
            if (!a || !json_object_is_type(a, json_type_string)) e.Wrong("attributes", "a list of names");
            shader.attributes.push_back(json_object_get_string(a));
        }
        e.WarnUnknown();
        w.shaders.push_back(shader);
    }
}

void DescribeSounds(Entry& game, const fs::path& folder, gamepack::GameWriter& w) {
    json_object* list = game.List("sounds");
    std::vector<std::vector<uint8_t>> data(Length(list)); // each sound's file, placed below
    const bool positional = (w.options.flags & gamepack::opt::kNewAudio) != 0;
    std::map<std::string, std::pair<std::string, size_t>> beside; // name -> its sound's owner and file, by index
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"sounds\"", true);
        gamepack::Sound sound;
        if (!o) {
            sound.exists = false;
            w.sounds.push_back(sound);
            continue;
        }
        Entry e(o, NameOf(o, "sound", i));
        std::string file;
        e.Text("name", sound.name);
        e.Text("file", file);
        const bool kindGiven = e.Raw("kind") != nullptr;
        // The older sound layer (no "new_audio") reads the group's word as the preload flag.
        e.Ints({{"kind", &sound.kind}, {"group", &sound.group}, {"preload", &sound.group}});
        e.Real("volume", sound.volume);
        if (!file.empty()) {
            std::string bytes, why;
            if (!ReadText(folder / file, bytes)) throw Refused{e.owner() + ": cannot read " + file};
            data[i].assign(bytes.begin(), bytes.end());
            gamepack::PackedSound packed;
            if (!gamepack::PackSound(data[i], positional, kindGiven ? &sound.kind : nullptr, &packed, &why))
                throw Refused{e.owner() + ": " + file + " " + why};
            if (!packed.note.empty())
                std::fprintf(stderr, "gamepack: warning: %s: %s: %s\n", e.owner().c_str(), file.c_str(), packed.note.c_str());
            sound.kind = packed.kind;
            sound.extension = packed.extension;
            // The engine looks for a sound's own file by this bare name beside the data file.
            sound.fileName = fs::path(file).stem().string() + packed.extension;
            if (!packed.beside) {
                sound.audoIndex = 0; // placed below
            } else if (auto [at, added] = beside.emplace(sound.fileName, std::make_pair(e.owner() + "'s " + file, i)); added) {
                w.sideFiles.push_back({sound.fileName, data[i]});
            } else if (data[at->second.second] != data[i]) {
                throw Refused{e.owner() + ": " + file + " plays from beside the data file as " + sound.fileName +
                              ", the name " + at->second.first + " takes there"};
            }
        }
        e.WarnUnknown();
        w.sounds.push_back(sound);
    }
    json_object* groups = game.List("audio_groups");
    for (size_t i = 0; i < Length(groups); ++i) {
        json_object* g = json_object_array_get_idx(groups, i);
        if (!g || !json_object_is_type(g, json_type_string))
            throw Refused{"game.json: \"audio_groups\" entry " + std::to_string(i) + " must be a group's name"};
        w.audioGroups.push_back(json_object_get_string(g));
    }

    // The positional engine loads a group's sounds from the group's own file, whose audio chunk their
    // index picks from; group 0's stay in the game file. The older layer has no groups.
    std::vector<std::vector<std::vector<uint8_t>>> byGroup(std::max<size_t>(w.audioGroups.size(), 1));
    for (size_t i = 0; i < w.sounds.size(); ++i) {
        gamepack::Sound& sound = w.sounds[i];
        if (!sound.exists) continue;
        const int32_t group = positional ? sound.group : 0;
        if (group < 0 || static_cast<size_t>(group) >= byGroup.size())
            throw Refused{NameOf(json_object_array_get_idx(list, i), "sound", i) + ": \"group\" is " +
                          std::to_string(group) + ", which \"audio_groups\" does not list (its first name is group 0)"};
        if (sound.audoIndex < 0) continue; // no data
        sound.audoIndex = static_cast<int32_t>(byGroup[group].size());
        byGroup[group].push_back(std::move(data[i]));
    }
    w.audio = std::move(byGroup[0]);
    for (size_t g = 1; g < byGroup.size(); ++g)
        if (!byGroup[g].empty())
            w.sideFiles.push_back({"audiogroup" + std::to_string(g) + ".dat", gamepack::MakeAudioGroupFile(byGroup[g])});
}

// "files": paths in the folder, copied beside the data file under the same relative names; a folder
// is copied with everything in it. Targets are compared as the file system will see them, so that no
// spelling of a name replaces what gamepack writes itself (the data file, its debug file, the audio
// group files, sounds' own files) or lands outside the data file's folder.
void DescribeSideFiles(Entry& game, const fs::path& folder, gamepack::GameWriter& w, const fs::path& output) {
    const fs::path dataFile = output.filename();
    const fs::path own[] = {dataFile, fs::path(dataFile).replace_extension(".nbdebug")};
    std::vector<fs::path> taken(std::begin(own), std::end(own));
    for (const gamepack::GameWriter::SideFile& made : w.sideFiles) {
        for (const fs::path& t : own)
            if (t == made.name)
                throw Refused{"game.json: " + made.name + ", written beside the data file, has the name of " +
                              (t == dataFile ? "the data file" : "its debug file")};
        taken.push_back(fs::path(made.name).lexically_normal());
    }
    auto add = [&](const std::string& listed, const fs::path& target) {
        const size_t k = std::find(taken.begin(), taken.end(), target) - taken.begin();
        const std::string replaces = "game.json: \"files\" lists " + listed + ", which would replace " +
                                     target.string() + ", a file gamepack writes itself";
        if (k < std::size(own)) throw Refused{replaces};
        std::string bytes;
        if (!ReadText(folder / target, bytes)) throw Refused{"game.json: cannot read " + target.string()};
        std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        if (k == taken.size()) {
            w.sideFiles.push_back({target.string(), std::move(copy)});
            return;
        }
        // Listed with the very bytes gamepack writes there (a streamed sound's own file), it is written once.
        if (w.sideFiles[k - std::size(own)].bytes != copy) throw Refused{replaces};
    };
    json_object* list = game.List("files");
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* entry = json_object_array_get_idx(list, i);
        if (!entry || !json_object_is_type(entry, json_type_string))
            throw Refused{"game.json: \"files\" entry " + std::to_string(i) + " must be a path"};
        const std::string name = json_object_get_string(entry);
        const fs::path target = fs::path(name).lexically_normal();
        bool climbs = false;
        for (const fs::path& segment : target) climbs = climbs || segment == "..";
        if (name.empty() || target.is_absolute() || climbs || target == ".")
            throw Refused{"game.json: cannot read " + name + " for \"files\": it is not a path inside the game's folder"};
        std::error_code ec;
        const fs::file_status status = fs::status(folder / target, ec);
        if (fs::is_regular_file(status)) {
            add(name, target);
        } else if (fs::is_directory(status)) {
            std::vector<fs::path> inside;
            for (auto it = fs::recursive_directory_iterator(folder / target, ec); !ec && it != fs::end(it); it.increment(ec))
                if (!it->is_directory()) inside.push_back(target / it->path().lexically_relative(folder / target));
            if (ec) throw Refused{"game.json: cannot read the folder " + name + ": " + ec.message()};
            std::sort(inside.begin(), inside.end());
            for (const fs::path& file : inside) {
                if (!fs::is_regular_file(folder / file))
                    throw Refused{"game.json: \"files\" lists the folder " + name + ", whose " + file.string() +
                                  " is not a regular file"};
                add(name, file);
            }
        } else if (fs::exists(status)) {
            throw Refused{"game.json: cannot read " + name + " for \"files\": it is neither a regular file nor a folder"};
        } else {
            throw Refused{"game.json: cannot read " + name + " for \"files\": there is no such file"};
        }
    }
}

// An argument or result kind: 1 string, 2 real.
int32_t ArgKind(json_object* v, const std::string& owner) {
    std::string kind = v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : "";
    if (kind != "real" && kind != "string") throw Refused{owner + ": kinds are \"real\" or \"string\""};
    return kind == "string" ? 1 : 2;
}

gamepack::ExtensionFunction DescribeExtensionFunction(Entry& e) {
    gamepack::ExtensionFunction f;
    e.Text("name", f.name);
    f.externalName = f.name;
    e.Text("external", f.externalName);
    e.Int("id", f.id);
    bool stdcall = false;
    e.Flag("stdcall", stdcall);
    if (stdcall) f.callKind = 12;
    if (json_object* r = e.Raw("result")) f.resultType = ArgKind(r, e.owner());
    json_object* args = e.Raw("args");
    if (args && json_object_is_type(args, json_type_string)) {
        if (std::string(json_object_get_string(args)) != "any") e.Wrong("args", "a list of kinds or \"any\"");
        f.anyCount = true;
    } else if (args) {
        if (!json_object_is_type(args, json_type_array)) e.Wrong("args", "a list of kinds or \"any\"");
        for (size_t i = 0; i < json_object_array_length(args); ++i)
            f.argTypes.push_back(ArgKind(json_object_array_get_idx(args, i), e.owner()));
    }
    e.WarnUnknown();
    return f;
}

// Every extension function of a game needs its own id (the machine calls it by id): an id given twice is
// refused, and a function without one takes the lowest id from 1 that no function of the game has.
void AssignExtensionIds(std::vector<gamepack::ExtensionFunction*>& unnamed,
                        std::map<int32_t, std::string>& taken) {
    int32_t next = 1;
    for (gamepack::ExtensionFunction* f : unnamed) {
        while (taken.count(next)) ++next;
        f->id = next;
        taken[next] = f->name;
    }
}

void DescribeExtensions(json_object* list, gamepack::GameWriter& w) {
    std::map<int32_t, std::string> taken; // id -> the function that has it
    std::vector<std::pair<size_t, std::pair<size_t, size_t>>> unnamed; // extension, file, function
    for (size_t i = 0; i < Length(list); ++i) {
        json_object* o = Item(list, i, "\"extensions\"", true);
        gamepack::Extension package;
        if (!o) {
            package.exists = false;
            w.extensions.push_back(package);
            continue;
        }
        Entry e(o, NameOf(o, "extension", i));
        e.Text("name", package.name);
        e.Text("folder", package.folderName);
        json_object* files = e.List("files");
        for (size_t j = 0; j < Length(files); ++j) {
            Entry fe(Item(files, j, e.owner() + ": \"files\""), e.owner() + ": file " + std::to_string(j));
            gamepack::ExtensionFile file;
            fe.Text("file", file.fileName);
            fe.Int("kind", file.kind);
            fe.Text("init", file.initName);
            fe.Text("final", file.finalName);
            json_object* functions = fe.List("functions");
            for (size_t k = 0; k < Length(functions); ++k) {
                Entry fn(Item(functions, k, fe.owner() + ": \"functions\""),
                         fe.owner() + ": function " + std::to_string(k));
                const bool hasId = fn.Raw("id") != nullptr;
                file.functions.push_back(DescribeExtensionFunction(fn));
                const gamepack::ExtensionFunction& f = file.functions.back();
                const std::string who = fn.owner() + " (\"" + f.name + "\")";
                if (!hasId) {
                    unnamed.push_back({w.extensions.size(), {package.files.size(), k}});
                } else if (auto [at, added] = taken.emplace(f.id, who); !added) {
                    throw Refused{at->second + " and " + who + " both have the extension function id " +
                                  std::to_string(f.id)};
                }
            }
            fe.WarnUnknown();
            package.files.push_back(file);
        }
        e.WarnUnknown();
        w.extensions.push_back(package);
    }
    std::vector<gamepack::ExtensionFunction*> missing;
    for (const auto& [ext, place] : unnamed)
        missing.push_back(&w.extensions[ext].files[place.first].functions[place.second]);
    AssignExtensionIds(missing, taken);
}

void Describe(json_object* root, const fs::path& folder, gamepack::GameWriter& w, bool* bytecode,
              const fs::path& output) {
    Entry game(root, "game.json");
    game.Flag("bytecode", *bytecode);
    json_object* sprites = game.List("sprites");
    json_object* backgrounds = game.List("backgrounds");
    json_object* objects = game.List("objects");
    json_object* rooms = game.List("rooms");
    Catalogue names;
    names.sprites = Names(sprites, "sprite", true);
    names.backgrounds = Names(backgrounds, "background", true);
    names.objects = Names(objects, "object", false);
    names.rooms = Names(rooms, "room", false);

    DescribeHeader(game, folder, w, names);
    DescribeSprites(sprites, folder, w);
    DescribeBackgrounds(backgrounds, folder, w);
    DescribeFonts(game.List("fonts"), folder, w);
    DescribeObjects(objects, folder, w, names);
    DescribeRooms(rooms, folder, w, names);
    DescribePaths(game.List("paths"), w);
    DescribeTimelines(game.List("timelines"), folder, w);
    DescribeShaders(game.List("shaders"), folder, w);
    DescribeSounds(game, folder, w);
    DescribeExtensions(game.List("extensions"), w);
    DescribeSideFiles(game, folder, w, output);
    game.WarnUnknown();
}

// Line and column (both from 1) of a byte offset into text.
std::string Place(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    int line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') ++line, lineStart = i + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// Why text that json-c found incomplete ends too soon: empty, or open inside a string, a comment, an
// object or a list (naming where that opened). Empty when it ends after a whole value of its own.
std::string EndsTooSoon(const std::string& text) {
    struct Open {
        char what;
        size_t at;
    };
    std::vector<Open> open;
    bool inString = false, escaped = false, anything = false;
    size_t stringAt = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
            const bool line = text[i + 1] == '/';
            const size_t end = line ? text.find('\n', i + 2) : text.find("*/", i + 2);
            if (end == std::string::npos && !line) return "the text ends inside the comment opened at " + Place(text, i);
            i = end == std::string::npos ? text.size() : line ? end : end + 1;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        anything = true;
        if (c == '"') {
            inString = true;
            stringAt = i;
        } else if (c == '{' || c == '[') {
            open.push_back({c, i});
        } else if ((c == '}' || c == ']') && !open.empty()) {
            open.pop_back();
        }
    }
    if (!anything) return text.empty() ? "the file is empty" : "the file holds no description, only spaces or comments";
    if (inString) return "the text ends inside the string opened at " + Place(text, stringAt);
    if (open.empty()) return "";
    const Open& last = open.back();
    return std::string("the text ends inside ") + (last.what == '{' ? "the object {" : "the list [") + " opened at " +
           Place(text, last.at) + ", never closed";
}

} // namespace

int main(int argc, char** argv) {
    std::string folder, output;
    bool bytecode = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--bytecode")
            bytecode = true;
        else if (a == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (folder.empty())
            folder = a;
        else
            return Fail("usage: gamepack <folder> -o <data.win> [--bytecode]");
    }
    if (folder.empty() || output.empty()) return Fail("usage: gamepack <folder> -o <data.win> [--bytecode]");

    std::string text;
    if (!ReadText(fs::path(folder) / "game.json", text)) return Fail("cannot read " + folder + "/game.json");
    json_tokener* tok = json_tokener_new();
    json_object* game = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    json_tokener_error jerr = json_tokener_get_error(tok);
    size_t end = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    if (!game || jerr != json_tokener_success) {
        if (game) json_object_put(game);
        // json-c's "continue" means the text ended before the value did: say where it was left open.
        if (jerr == json_tokener_continue) {
            const std::string why = EndsTooSoon(text);
            if (why.empty()) return Fail("game.json: the description must be an object {...}");
            return Fail("game.json: " + why);
        }
        const char* why = jerr != json_tokener_success ? json_tokener_error_desc(jerr) : "no JSON value";
        return Fail("game.json: " + Place(text, end) + ": " + why);
    }
    if (!json_object_is_type(game, json_type_object)) {
        json_object_put(game);
        return Fail("game.json: the description must be an object {...}");
    }
    // Anything after the description is a fault too.
    for (size_t i = end; i < text.size(); ++i) {
        if (!std::isspace(static_cast<unsigned char>(text[i]))) {
            json_object_put(game);
            return Fail("game.json: " + Place(text, i) + ": text after the description");
        }
    }

    gamepack::GameWriter writer;
    try {
        Describe(game, folder, writer, &bytecode, output);
    } catch (const Refused& refused) {
        json_object_put(game);
        return Fail(refused.message);
    }
    json_object_put(game);
    const gamepack::CodeCheck check = gamepack::CheckCodes(writer, g_codes);
    for (const std::string& name : check.unknownNames)
        std::fprintf(stderr, "gamepack: warning: %s is not a name the engine knows and no code assigns it; it reads as 0\n",
                     name.c_str());
    // A code that does not compile would have the engine refuse the game at load.
    for (const std::string& line : check.errors) std::fprintf(stderr, "gamepack: %s\n", line.c_str());
    std::string error;
    if (bytecode && !gamepack::CompileToBytecode(writer, &error)) return Fail(error);
    if (!check.errors.empty()) return 1;
    std::error_code made;
    if (const fs::path where = fs::path(output).parent_path(); !where.empty() && !fs::create_directories(where, made) && made)
        return Fail("cannot make the folder " + where.string() + " for " + output + ": " + made.message());
    if (!writer.WriteFile(output, &error)) return Fail(error);
    return 0;
}
