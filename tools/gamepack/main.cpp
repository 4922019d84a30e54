// gamepack <folder> -o <data.win>: packs a game folder into a game data file.
//
// The folder holds game.json (the description) and scripts/<name>.gml (script source text). Keys of
// game.json, all optional: "name", "display_name", "config", "version", "debugger" (true lets the
// engine start its debugger server), "window" [w, h], "flags", "game_id", "steam_app_id",
// "debugger_port", "room_order" [...], "options" {"layout": "old" | "new", "flags",
// "window_colour", "constants" {name: value}}, "scripts" [names] (default: every scripts/*.gml in
// name order), "objects" [{"name", "sprite", "visible", "solid", "depth", "persistent", "parent" (an
// index or an object's name), "mask", "events" [{"type", "number", "code" or "file" (a path in the
// folder)}]}], "rooms" [{"name", "caption", "width", "height", "speed", "persistent", "colour",
// "show_colour", "views_enabled", "code" or "file", "backgrounds" [{"visible", "foreground", "index",
// "x", "y", "tile_h", "tile_v", "hspeed", "vspeed", "stretch"}], "views" [{"visible", "xview",
// "yview", "wview", "hview", "xport", "yport", "wport", "hport", "hborder", "vborder", "hspeed",
// "vspeed", "object"}], "instances" [{"x", "y", "object" (an index or an object's name), "id", "code"
// or "file", "xscale", "yscale", "colour", "rotation"}], "tiles" [{"x", "y", "background", "left",
// "top", "width", "height", "depth", "id", "xscale", "yscale", "colour"}]}] (without "room_order" the
// rooms follow in index order),
// "sprites" [{"name", "frames" [PNG paths in the folder], "origin" [x, y], "bbox_mode",
// "bbox" [left, top, right, bottom], "transparent", "smooth", "preload", "precise", "masks": "none" |
// "shared" | "separate" (from the frames' alpha; default "separate" when precise, else "none")}] or
// null for an empty slot, "backgrounds" [{"name", "image" (a PNG path), "transparent", "smooth",
// "preload"}] or null, "fonts" [{"name", "file" (a font file in the folder, rendered with FreeType),
// "size" (pixels, default 12), "first" (default 32), "last" (default 127), "bold", "italic"}] or null.
// Sprite, background and font images are packed onto texture pages.
// "paths" [{"name", "kind", "closed", "precision", "points" [[x, y, speed], ...]}], "timelines"
// [{"name", "moments" [{"time", "code" or "file"}]}], "sounds" [{"name", "file" (a WAV in the folder,
// stored in the audio data chunk), "kind", "volume", "group"}] or null, "audio_groups" [names], "files"
// [paths in the folder, copied beside the data file under the same names].
// "options" {"new_audio": true} selects the positional audio engine.
// Physics: an object with "physics" {"sensor", "shape" (0 circle, 1 box, 2 polygon), "density",
// "restitution", "group", "linear_damping", "angular_damping", "friction", "awake", "kinematic",
// "points" [[x, y], ...]} uses physics; a room with "physics" {"gravity" [x, y], "scale"} has a world.
#include <json-c/json.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "game_writer.h"

namespace fs = std::filesystem;

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "gamepack: %s\n", message.c_str());
    return 1;
}

bool ReadText(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

json_object* Field(json_object* obj, const char* key) {
    json_object* v = nullptr;
    return obj && json_object_object_get_ex(obj, key, &v) ? v : nullptr;
}

// Reads an unsigned number field when present; false when it is there but not a number.
bool Number(json_object* obj, const char* key, uint64_t& out, std::string& error) {
    json_object* v = Field(obj, key);
    if (!v) return true;
    if (!json_object_is_type(v, json_type_int)) {
        error = std::string("\"") + key + "\" must be a whole number";
        return false;
    }
    out = static_cast<uint64_t>(json_object_get_int64(v));
    return true;
}

bool Text(json_object* obj, const char* key, std::string& out, std::string& error) {
    json_object* v = Field(obj, key);
    if (!v) return true;
    if (!json_object_is_type(v, json_type_string)) {
        error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    out = json_object_get_string(v);
    return true;
}

bool Describe(json_object* game, const fs::path& folder, gamepack::GameWriter& w, std::string& error) {
    gamepack::Header& h = w.header;
    uint64_t n = 0;
    if (!Text(game, "name", h.projectName, error) || !Text(game, "config", h.configName, error)) return false;
    h.displayName = h.projectName;
    if (!Text(game, "display_name", h.displayName, error)) return false;
    n = h.version;
    if (!Number(game, "version", n, error)) return false;
    h.version = static_cast<uint8_t>(n);
    if (json_object* d = Field(game, "debugger")) h.debugDisable = json_object_get_boolean(d) ? 0 : 1;
    if (json_object* win = Field(game, "window")) {
        if (!json_object_is_type(win, json_type_array) || json_object_array_length(win) != 2) {
            error = "\"window\" must be [width, height]";
            return false;
        }
        h.windowWidth = static_cast<uint32_t>(json_object_get_int(json_object_array_get_idx(win, 0)));
        h.windowHeight = static_cast<uint32_t>(json_object_get_int(json_object_array_get_idx(win, 1)));
    }
    struct U32Field {
        const char* key;
        uint32_t* field;
    };
    for (U32Field f : {U32Field{"flags", &h.flags}, U32Field{"game_id", &h.gameId},
                       U32Field{"steam_app_id", &h.steamAppId}, U32Field{"debugger_port", &h.debuggerPort}}) {
        n = *f.field;
        if (!Number(game, f.key, n, error)) return false;
        *f.field = static_cast<uint32_t>(n);
    }
    if (json_object* order = Field(game, "room_order")) {
        for (size_t i = 0; i < json_object_array_length(order); ++i)
            h.roomOrder.push_back(json_object_get_int(json_object_array_get_idx(order, i)));
    }

    if (json_object* o = Field(game, "options")) {
        gamepack::Options& opts = w.options;
        std::string layout = "new";
        if (!Text(o, "layout", layout, error)) return false;
        opts.oldLayout = layout == "old";
        if (!Number(o, "flags", opts.flags, error)) return false;
        if (json_object* a = Field(o, "new_audio"); a && json_object_get_boolean(a))
            opts.flags |= gamepack::opt::kNewAudio;
        n = opts.windowColour;
        if (!Number(o, "window_colour", n, error)) return false;
        opts.windowColour = static_cast<uint32_t>(n);
        if (json_object* cs = Field(o, "constants")) {
            json_object_object_foreach(cs, key, val) {
                opts.constants.emplace_back(key, json_object_get_string(val));
            }
        }
    }

    std::vector<std::string> names;
    if (json_object* list = Field(game, "scripts")) {
        for (size_t i = 0; i < json_object_array_length(list); ++i)
            names.push_back(json_object_get_string(json_object_array_get_idx(list, i)));
    } else if (fs::is_directory(folder / "scripts")) {
        for (const auto& entry : fs::directory_iterator(folder / "scripts"))
            if (entry.path().extension() == ".gml") names.push_back(entry.path().stem().string());
        std::sort(names.begin(), names.end());
    }
    for (const std::string& name : names) {
        gamepack::Script script{name, ""};
        if (!ReadText(folder / "scripts" / (name + ".gml"), script.source)) {
            error = "cannot read scripts/" + name + ".gml";
            return false;
        }
        w.scripts.push_back(script);
    }
    return true;
}

bool Flag(json_object* obj, const char* key, bool& out) {
    if (json_object* v = Field(obj, key)) out = json_object_get_boolean(v);
    return true;
}

bool Int(json_object* obj, const char* key, int32_t& out, std::string& error) {
    json_object* v = Field(obj, key);
    if (!v) return true;
    if (!json_object_is_type(v, json_type_int)) {
        error = std::string("\"") + key + "\" must be a whole number";
        return false;
    }
    out = json_object_get_int(v);
    return true;
}

bool DescribeObjectPhysics(json_object* o, gamepack::Object& obj, std::string& error);

bool DescribeObjects(json_object* game, const fs::path& folder, gamepack::GameWriter& w, std::string& error) {
    json_object* list = Field(game, "objects");
    if (!list) return true;
    if (!json_object_is_type(list, json_type_array)) {
        error = "\"objects\" must be a list";
        return false;
    }
    size_t count = json_object_array_length(list);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        if (!Text(json_object_array_get_idx(list, i), "name", name, error)) return false;
        names.push_back(name);
    }
    for (size_t i = 0; i < count; ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        gamepack::Object obj;
        obj.name = names[i];
        if (!Int(o, "sprite", obj.sprite, error) || !Int(o, "depth", obj.depth, error) ||
            !Int(o, "mask", obj.mask, error))
            return false;
        Flag(o, "visible", obj.visible);
        Flag(o, "solid", obj.solid);
        Flag(o, "persistent", obj.persistent);
        if (!DescribeObjectPhysics(o, obj, error)) return false;
        if (json_object* p = Field(o, "parent")) {
            if (json_object_is_type(p, json_type_string)) {
                auto at = std::find(names.begin(), names.end(), json_object_get_string(p));
                if (at == names.end()) {
                    error = "object " + obj.name + ": no parent named " + json_object_get_string(p);
                    return false;
                }
                obj.parent = static_cast<int32_t>(at - names.begin());
            } else if (!Int(o, "parent", obj.parent, error)) {
                return false;
            }
        }
        json_object* events = Field(o, "events");
        for (size_t k = 0; events && k < json_object_array_length(events); ++k) {
            json_object* e = json_object_array_get_idx(events, k);
            gamepack::ObjectEvent ev;
            int32_t type = 0, number = 0;
            if (!Int(e, "type", type, error) || !Int(e, "number", number, error) ||
                !Text(e, "code", ev.source, error))
                return false;
            std::string file;
            if (!Text(e, "file", file, error)) return false;
            if (!file.empty() && !ReadText(folder / file, ev.source)) {
                error = "cannot read " + file;
                return false;
            }
            ev.type = type;
            ev.number = static_cast<uint32_t>(number);
            obj.events.push_back(ev);
        }
        w.objects.push_back(obj);
    }
    return true;
}

bool Real(json_object* obj, const char* key, float& out, std::string& error) {
    json_object* v = Field(obj, key);
    if (!v) return true;
    if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double)) {
        error = std::string("\"") + key + "\" must be a number";
        return false;
    }
    out = static_cast<float>(json_object_get_double(v));
    return true;
}

// A list of [x, y] pairs of numbers.
bool Pairs(json_object* list, const char* key, std::vector<std::pair<float, float>>& out, std::string& error) {
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object* p = json_object_array_get_idx(list, i);
        if (!json_object_is_type(p, json_type_array) || json_object_array_length(p) != 2) {
            error = std::string("\"") + key + "\" must hold [x, y] pairs";
            return false;
        }
        out.emplace_back(static_cast<float>(json_object_get_double(json_object_array_get_idx(p, 0))),
                         static_cast<float>(json_object_get_double(json_object_array_get_idx(p, 1))));
    }
    return true;
}

bool DescribeObjectPhysics(json_object* o, gamepack::Object& obj, std::string& error) {
    json_object* p = Field(o, "physics");
    if (!p) return true;
    obj.usesPhysics = true;
    if (!Int(p, "shape", obj.shape, error) || !Int(p, "group", obj.group, error) ||
        !Real(p, "density", obj.density, error) || !Real(p, "restitution", obj.restitution, error) ||
        !Real(p, "linear_damping", obj.linearDamping, error) ||
        !Real(p, "angular_damping", obj.angularDamping, error) || !Real(p, "friction", obj.friction, error) ||
        !Pairs(Field(p, "points"), "points", obj.points, error))
        return false;
    Flag(p, "sensor", obj.sensor);
    Flag(p, "awake", obj.awake);
    Flag(p, "kinematic", obj.kinematic);
    return true;
}

bool DescribeRoomPhysics(json_object* r, gamepack::Room& room, std::string& error) {
    json_object* p = Field(r, "physics");
    if (!p) return true;
    room.physics = true;
    if (json_object* g = Field(p, "gravity")) {
        if (!json_object_is_type(g, json_type_array) || json_object_array_length(g) != 2) {
            error = "\"gravity\" must be [x, y]";
            return false;
        }
        room.gravityX = static_cast<float>(json_object_get_double(json_object_array_get_idx(g, 0)));
        room.gravityY = static_cast<float>(json_object_get_double(json_object_array_get_idx(g, 1)));
    }
    return Real(p, "scale", room.pixelToMetre, error);
}

bool Colour(json_object* obj, const char* key, uint32_t& out, std::string& error) {
    uint64_t n = out;
    if (!Number(obj, key, n, error)) return false;
    out = static_cast<uint32_t>(n);
    return true;
}

// Creation code from "code" or from the file named by "file".
bool Code(json_object* obj, const fs::path& folder, std::string& out, std::string& error) {
    if (!Text(obj, "code", out, error)) return false;
    std::string file;
    if (!Text(obj, "file", file, error)) return false;
    if (!file.empty() && !ReadText(folder / file, out)) {
        error = "cannot read " + file;
        return false;
    }
    return true;
}

bool Ints(json_object* obj, std::initializer_list<std::pair<const char*, int32_t*>> fields,
          std::string& error) {
    for (const auto& [key, field] : fields)
        if (!Int(obj, key, *field, error)) return false;
    return true;
}

bool DescribeRooms(json_object* game, const fs::path& folder, gamepack::GameWriter& w, std::string& error) {
    json_object* list = Field(game, "rooms");
    if (!list) return true;
    if (!json_object_is_type(list, json_type_array)) {
        error = "\"rooms\" must be a list";
        return false;
    }
    std::vector<std::string> objects;
    for (const gamepack::Object& o : w.objects) objects.push_back(o.name);
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object* r = json_object_array_get_idx(list, i);
        gamepack::Room room;
        if (!Text(r, "name", room.name, error) || !Text(r, "caption", room.caption, error) ||
            !Ints(r, {{"width", &room.width}, {"height", &room.height}, {"speed", &room.speed}}, error) ||
            !Colour(r, "colour", room.colour, error) || !Code(r, folder, room.code, error))
            return false;
        Flag(r, "persistent", room.persistent);
        Flag(r, "show_colour", room.showColour);
        if (!DescribeRoomPhysics(r, room, error)) return false;
        Flag(r, "views_enabled", room.viewsEnabled);
        json_object* bgs = Field(r, "backgrounds");
        for (size_t k = 0; bgs && k < json_object_array_length(bgs) && k < 8; ++k) {
            json_object* b = json_object_array_get_idx(bgs, k);
            gamepack::RoomBackground& bg = room.backgrounds[k];
            if (!Ints(b,
                      {{"index", &bg.index},
                       {"x", &bg.x},
                       {"y", &bg.y},
                       {"hspeed", &bg.hspeed},
                       {"vspeed", &bg.vspeed}},
                      error))
                return false;
            Flag(b, "visible", bg.visible);
            Flag(b, "foreground", bg.foreground);
            Flag(b, "tile_h", bg.tileH);
            Flag(b, "tile_v", bg.tileV);
            Flag(b, "stretch", bg.stretch);
        }
        json_object* views = Field(r, "views");
        for (size_t k = 0; views && k < json_object_array_length(views) && k < 8; ++k) {
            json_object* v = json_object_array_get_idx(views, k);
            gamepack::RoomView& view = room.views[k];
            if (!Ints(v,
                      {{"xview", &view.xview},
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
                       {"vspeed", &view.vspeed},
                       {"object", &view.object}},
                      error))
                return false;
            Flag(v, "visible", view.visible);
        }
        json_object* insts = Field(r, "instances");
        for (size_t k = 0; insts && k < json_object_array_length(insts); ++k) {
            json_object* e = json_object_array_get_idx(insts, k);
            gamepack::RoomInstance inst;
            if (json_object* o = Field(e, "object"); o && json_object_is_type(o, json_type_string)) {
                auto at = std::find(objects.begin(), objects.end(), json_object_get_string(o));
                if (at == objects.end()) {
                    error = "room " + room.name + ": no object named " + json_object_get_string(o);
                    return false;
                }
                inst.object = static_cast<int32_t>(at - objects.begin());
            } else if (!Int(e, "object", inst.object, error)) {
                return false;
            }
            if (!Ints(e, {{"x", &inst.x}, {"y", &inst.y}, {"id", &inst.id}}, error) ||
                !Real(e, "xscale", inst.xscale, error) || !Real(e, "yscale", inst.yscale, error) ||
                !Real(e, "rotation", inst.rotation, error) || !Colour(e, "colour", inst.colour, error) ||
                !Code(e, folder, inst.code, error))
                return false;
            room.instances.push_back(inst);
        }
        json_object* tiles = Field(r, "tiles");
        for (size_t k = 0; tiles && k < json_object_array_length(tiles); ++k) {
            json_object* t = json_object_array_get_idx(tiles, k);
            gamepack::RoomTile tile;
            if (!Ints(t,
                      {{"x", &tile.x},
                       {"y", &tile.y},
                       {"background", &tile.background},
                       {"left", &tile.left},
                       {"top", &tile.top},
                       {"width", &tile.width},
                       {"height", &tile.height},
                       {"depth", &tile.depth},
                       {"id", &tile.id}},
                      error) ||
                !Real(t, "xscale", tile.xscale, error) || !Real(t, "yscale", tile.yscale, error) ||
                !Colour(t, "colour", tile.colour, error))
                return false;
            room.tiles.push_back(tile);
        }
        w.rooms.push_back(room);
    }
    return true;
}

bool ReadImage(const fs::path& folder, const std::string& file, gamepack::Image* image, std::string& error) {
    std::string bytes;
    if (!ReadText(folder / file, bytes)) {
        error = "cannot read " + file;
        return false;
    }
    if (!gamepack::DecodePng(std::vector<uint8_t>(bytes.begin(), bytes.end()), image)) {
        error = file + " is not a PNG image";
        return false;
    }
    return true;
}

bool IntPair(json_object* obj, const char* key, int* a, int* b, std::string& error) {
    json_object* v = Field(obj, key);
    if (!v) return true;
    if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) != 2) {
        error = std::string("\"") + key + "\" must be [x, y]";
        return false;
    }
    *a = json_object_get_int(json_object_array_get_idx(v, 0));
    *b = json_object_get_int(json_object_array_get_idx(v, 1));
    return true;
}

bool DescribeGraphics(json_object* game, const fs::path& folder, gamepack::GameWriter& w,
                      std::string& error) {
    json_object* list = Field(game, "sprites");
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        gamepack::Sprite s;
        if (!o) {
            s.exists = false;
            w.sprites.push_back(s);
            continue;
        }
        if (!Text(o, "name", s.name, error) || !IntPair(o, "origin", &s.xOrigin, &s.yOrigin, error) ||
            !Int(o, "bbox_mode", s.bboxMode, error))
            return false;
        if (json_object* box = Field(o, "bbox")) {
            if (!json_object_is_type(box, json_type_array) || json_object_array_length(box) != 4) {
                error = "sprite " + s.name + ": \"bbox\" must be [left, top, right, bottom]";
                return false;
            }
            int* sides[4] = {&s.bboxLeft, &s.bboxTop, &s.bboxRight, &s.bboxBottom};
            for (size_t k = 0; k < 4; ++k) *sides[k] = json_object_get_int(json_object_array_get_idx(box, k));
        }
        Flag(o, "transparent", s.transparent);
        Flag(o, "smooth", s.smooth);
        Flag(o, "preload", s.preload);
        Flag(o, "precise", s.precise);
        json_object* frames = Field(o, "frames");
        for (size_t k = 0; frames && k < json_object_array_length(frames); ++k) {
            gamepack::Image image;
            if (!ReadImage(folder, json_object_get_string(json_object_array_get_idx(frames, k)), &image,
                           error))
                return false;
            if (!s.frames.empty() &&
                (image.width != s.frames[0].width || image.height != s.frames[0].height)) {
                error = "sprite " + s.name + ": frames differ in size";
                return false;
            }
            s.frames.push_back(std::move(image));
        }
        std::string masks = s.precise ? "separate" : "none";
        if (!Text(o, "masks", masks, error)) return false;
        if (masks == "separate" || masks == "shared") {
            s.MasksFromAlpha(masks == "separate");
        } else if (masks != "none") {
            error = "sprite " + s.name + ": \"masks\" must be none, shared or separate";
            return false;
        }
        w.sprites.push_back(std::move(s));
    }
    list = Field(game, "backgrounds");
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        gamepack::Background b;
        if (!o) {
            b.exists = false;
            w.backgrounds.push_back(b);
            continue;
        }
        std::string file;
        if (!Text(o, "name", b.name, error) || !Text(o, "image", file, error)) return false;
        if (!file.empty() && !ReadImage(folder, file, &b.image, error)) return false;
        Flag(o, "transparent", b.transparent);
        Flag(o, "smooth", b.smooth);
        Flag(o, "preload", b.preload);
        w.backgrounds.push_back(std::move(b));
    }
    list = Field(game, "fonts");
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        gamepack::Font f;
        if (!o) {
            f.exists = false;
            w.fonts.push_back(f);
            continue;
        }
        std::string name, file;
        int32_t size = 12, first = 32, last = 127;
        if (!Text(o, "name", name, error) || !Text(o, "file", file, error) || !Int(o, "size", size, error) ||
            !Int(o, "first", first, error) || !Int(o, "last", last, error))
            return false;
        if (file.empty() || !gamepack::FontFromFile((folder / file).string(), size, first, last, &f, &error))
            return error = error.empty() ? "font " + name + " has no file" : error, false;
        f.name = name;
        Flag(o, "bold", f.bold);
        Flag(o, "italic", f.italic);
        w.fonts.push_back(std::move(f));
    }
    return true;
}

bool Coordinate(json_object* v, float& out) {
    if (!v || !(json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double)))
        return false;
    out = static_cast<float>(json_object_get_double(v));
    return true;
}

bool DescribePaths(json_object* game, gamepack::GameWriter& w, std::string& error) {
    json_object* list = Field(game, "paths");
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        gamepack::Path path;
        if (!Text(o, "name", path.name, error) || !Int(o, "kind", path.kind, error) ||
            !Int(o, "precision", path.precision, error))
            return false;
        Flag(o, "closed", path.closed);
        json_object* points = Field(o, "points");
        for (size_t k = 0; points && k < json_object_array_length(points); ++k) {
            json_object* pt = json_object_array_get_idx(points, k);
            gamepack::PathPoint point;
            size_t n = json_object_is_type(pt, json_type_array) ? json_object_array_length(pt) : 0;
            if ((n != 2 && n != 3) || !Coordinate(json_object_array_get_idx(pt, 0), point.x) ||
                !Coordinate(json_object_array_get_idx(pt, 1), point.y) ||
                (n == 3 && !Coordinate(json_object_array_get_idx(pt, 2), point.speed))) {
                error = "path " + path.name + ": a point is [x, y] or [x, y, speed]";
                return false;
            }
            path.points.push_back(point);
        }
        w.paths.push_back(path);
    }
    return true;
}

bool DescribeTimelines(json_object* game, const fs::path& folder, gamepack::GameWriter& w,
                       std::string& error) {
    json_object* list = Field(game, "timelines");
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        gamepack::Timeline timeline;
        if (!Text(o, "name", timeline.name, error)) return false;
        json_object* moments = Field(o, "moments");
        for (size_t k = 0; moments && k < json_object_array_length(moments); ++k) {
            json_object* m = json_object_array_get_idx(moments, k);
            gamepack::TimelineMoment moment;
            std::string file;
            if (!Int(m, "time", moment.time, error) || !Text(m, "code", moment.source, error) ||
                !Text(m, "file", file, error))
                return false;
            if (!file.empty() && !ReadText(folder / file, moment.source)) {
                error = "cannot read " + file;
                return false;
            }
            timeline.moments.push_back(moment);
        }
        std::sort(timeline.moments.begin(), timeline.moments.end(),
                  [](const auto& a, const auto& b) { return a.time < b.time; });
        w.timelines.push_back(timeline);
    }
    return true;
}

bool DescribeSounds(json_object* game, const fs::path& folder, gamepack::GameWriter& w, std::string& error) {
    json_object* list = Field(game, "sounds");
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object* o = json_object_array_get_idx(list, i);
        gamepack::Sound sound;
        if (!o) {
            sound.exists = false;
            w.sounds.push_back(sound);
            continue;
        }
        std::string file;
        double volume = 1;
        if (!Text(o, "name", sound.name, error) || !Text(o, "file", file, error) ||
            !Int(o, "kind", sound.kind, error) || !Int(o, "group", sound.group, error))
            return false;
        if (json_object* v = Field(o, "volume")) volume = json_object_get_double(v);
        sound.volume = static_cast<float>(volume);
        if (!file.empty()) {
            std::ifstream in(folder / file, std::ios::binary);
            if (!in) return error = "cannot read " + file, false;
            sound.audoIndex = static_cast<int32_t>(w.audio.size());
            w.audio.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            sound.fileName = fs::path(file).filename().string();
            sound.extension = fs::path(file).extension().string();
        }
        w.sounds.push_back(sound);
    }
    if (json_object* groups = Field(game, "audio_groups"))
        for (size_t i = 0; i < json_object_array_length(groups); ++i)
            w.audioGroups.push_back(json_object_get_string(json_object_array_get_idx(groups, i)));
    return true;
}

// "files": paths in the folder, copied beside the data file under the same relative names.
bool DescribeSideFiles(json_object* game, const fs::path& folder, gamepack::GameWriter& w, std::string& error) {
    json_object* list = Field(game, "files");
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object* entry = json_object_array_get_idx(list, i);
        if (!json_object_is_type(entry, json_type_string)) {
            error = "\"files\" must list paths";
            return false;
        }
        std::string name = json_object_get_string(entry), bytes;
        if (name.empty() || fs::path(name).is_absolute() || name.find("..") != std::string::npos ||
            !ReadText(folder / name, bytes)) {
            error = "cannot read " + name;
            return false;
        }
        w.sideFiles.push_back({name, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder, output;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (folder.empty())
            folder = a;
        else
            return Fail("usage: gamepack <folder> -o <data.win>");
    }
    if (folder.empty() || output.empty()) return Fail("usage: gamepack <folder> -o <data.win>");

    std::string text;
    if (!ReadText(fs::path(folder) / "game.json", text)) return Fail("cannot read " + folder + "/game.json");
    json_tokener* tok = json_tokener_new();
    json_object* game = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    json_tokener_error jerr = json_tokener_get_error(tok);
    json_tokener_free(tok);
    if (!game || jerr != json_tokener_success || !json_object_is_type(game, json_type_object)) {
        if (game) json_object_put(game);
        return Fail("game.json: " + std::string(jerr != json_tokener_success ? json_tokener_error_desc(jerr)
                                                                             : "not an object"));
    }

    gamepack::GameWriter writer;
    std::string error;
    bool ok = Describe(game, folder, writer, error) && DescribeObjects(game, folder, writer, error) &&
              DescribeGraphics(game, folder, writer, error) && DescribeRooms(game, folder, writer, error) &&
              DescribePaths(game, writer, error) && DescribeTimelines(game, folder, writer, error) &&
              DescribeSounds(game, folder, writer, error) && DescribeSideFiles(game, folder, writer, error);
    json_object_put(game);
    if (!ok) return Fail("game.json: " + error);
    if (!writer.WriteFile(output, &error)) return Fail(error);
    return 0;
}
