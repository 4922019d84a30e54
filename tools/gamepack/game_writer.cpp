/*
 * Turns the game held by a GameWriter into the bytes of one data file and writes it to disk with
 * its debug file and side files. Chunks collects a writing function for each part to be packed and
 * sorts them into file order, and Build runs them over a single ChunkContext, so positions are
 * offsets in the whole file. The functions leave zero words behind for tables, strings and labels;
 * tables are patched on the way, strings and labels once everything is placed. CODE must be
 * written before VARI and FUNC, which read the layout it fills.
 */
#include "game_writer.h"
#include "graphics_writer.h"
#include "script/bytecode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace gamepack {

void ChunkContext::U16(uint16_t v) {
    U8(v & 0xff);
    U8(v >> 8);
}

// Low byte first whatever the machine's own order: 0x11223344 is stored as 44 33 22 11. Patch32
// and the other multi-byte writers keep the same order.
void ChunkContext::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8((v >> (8 * i)) & 0xff);
}

void ChunkContext::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}

// The bit pattern is copied and not converted, so 1.0 goes out as 0x3F800000.
void ChunkContext::F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
}

void ChunkContext::Bytes(const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + count);
}

// Pads by the position in the whole buffer, not within the current chunk. A length of 13 aligned
// to 4 gets three zero bytes, and a length of 16 gets none; to must not be 0.
void ChunkContext::Align(uint32_t to) {
    while (m_bytes.size() % to) U8(0);
}

// Overwrites four bytes that are already there and never grows the buffer, so the word at this
// offset must have been written first, normally as a zero placeholder.
void ChunkContext::Patch32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = (v >> (8 * i)) & 0xff;
}

// The offset of the text is unknown until the string chunk is written, so the place is noted and a
// zero word holds it. With zeroWhenEmpty an empty string is not noted and its word stays 0;
// without it the empty string gets an entry of its own and a real offset.
void ChunkContext::StringRef(const std::string& s, bool zeroWhenEmpty) {
    if (!(zeroWhenEmpty && s.empty())) m_stringRefs.emplace_back(Position(), s);
    U32(0);
}

// Like StringRef, but for a place in the file marked by Label. Build looks the name up at the very
// end, so a reference may come before its label, and a name that was never marked leaves 0.
void ChunkContext::LabelRef(const std::string& name) {
    m_labelRefs.emplace_back(Position(), name);
    U32(0);
}

// Writes the count and as many zero words, and returns the offset of the first word, not of the
// count. Callers patch entry i at the returned offset + 4 * i; an entry they skip stays 0, which
// keeps the indices of the later ones unchanged.
uint32_t ChunkContext::OffsetTable(uint32_t count) {
    U32(count);
    uint32_t at = Position();
    Zeros(4ull * count);
    return at;
}

// STRG stands after the chunks that name strings, because their texts are gathered when it is
// written, and CODE stands before VARI and FUNC. Moving a tag here can break either dependency.
const std::vector<std::string>& ChunkOrder() {
    static const std::vector<std::string> order = {
        "GEN8", "OPTN", "EXTN", "SOND", "AGRP", "SPRT", "BGND", "PATH", "SCPT", "SHDR", "FONT",
        "TMLN", "OBJT", "ROOM", "DAFL", "TPAG", "CODE", "VARI", "FUNC", "STRG", "TXTR", "AUDO"};
    return order;
}

namespace {

// The layout is positional: each field's offset follows from the sizes of those before it, so a
// field added or resized moves everything after it, the room order included.
void WriteHeader(ChunkContext& c, const Header& h) {
    c.U8(h.debugDisable);
    c.U8(h.version);
    c.U16(0);
    c.U32(0);
    c.StringRef(h.configName, true);
    c.U32(h.lastInstanceId);
    c.U32(h.lastTileId);
    c.U32(h.gameId);
    if (h.version < 8) {
        // Old headers keep the room order at 0x24, where later versions have reserved words.
        c.Zeros(12);
        c.U32(static_cast<uint32_t>(h.roomOrder.size()));
        for (int32_t r : h.roomOrder) c.I32(r);
        return;
    }
    c.Zeros(16);
    c.StringRef(h.projectName, true); // 0x28
    c.Zeros(16);                      // 0x2C
    c.U32(h.windowWidth);             // 0x3C
    c.U32(h.windowHeight);
    c.U32(h.flags);
    c.Zeros(24); // 0x48
    c.U32(0);    // 0x60
    // The room order follows the fields of the version; versions the loader does not know keep it
    // at 0x64 and have none of the later fields.
    uint32_t at = 0x64;
    switch (h.version) {
    case 10:
        at = 0x68;
        break;
    case 11:
        at = 0x70;
        break;
    case 12:
        at = 0x78;
        break;
    case 13:
        at = 0x7C;
        break;
    case 14:
        at = 0x80;
        break;
    default:
        break;
    }
    // Here at is the offset where the room order must start, and each optional field is written
    // only if it begins before that. For version 11 at is 0x70, so the display name (0x64) and
    // value68 (0x68 to 0x6F) are written and the rest are left out; the order then starts at 0x70
    // exactly.
    if (at > 0x64) c.StringRef(h.displayName, true); // 0x64
    if (at > 0x68) c.U64(h.value68);
    if (at > 0x70) c.U64(h.featureFlags);
    if (at > 0x78) c.U32(h.steamAppId);
    if (at > 0x7C) c.U32(h.debuggerPort);
    c.U32(static_cast<uint32_t>(h.roomOrder.size()));
    for (int32_t r : h.roomOrder) c.I32(r);
}

void WriteOptions(ChunkContext& c, const Options& o) {
    // The flags are kept as one bit set in memory for both layouts; the old one spreads them out,
    // a whole word of 0 or 1 for each bit.
    auto bit = [&](int n) -> uint32_t { return (o.flags >> n) & 1; };
    if (o.oldLayout) {
        for (int n : {0, 1, 2, 3, 4}) c.U32(bit(n));
        c.U32(o.value10);
        c.U32(bit(5));
        c.U32(bit(6));
        c.U32(o.windowColour);
        c.U32(bit(7));
        c.U32(o.colourDepth);
        c.U32(o.resolution);
        c.U32(o.frequency);
        c.U32(bit(8));
        c.U32(o.value24);
        for (int n : {9, 10, 11, 12, 13, 14}) c.U32(bit(n));
        c.U32(o.value28);
        c.U32(bit(15)); // 0x58
        c.U32(bit(16)); // 0x5C
        c.U32(0);       // 0x60
        c.U32(0);       // 0x64
        c.StringRef(o.text, true);
        c.U32(bit(17));
        c.U32(o.value38);
        c.U32(bit(18));
        // This word comes between those of bits 18 and 20 and is 0 whatever the flags hold.
        c.U32(0); // 0x78
        for (int n : {20, 21, 22, 23}) c.U32(bit(n));
    } else {
        // The newer layout opens with -1, where the old one has a word that is 0 or 1, so the
        // first word tells the two apart.
        c.I32(-1);
        c.U32(o.layoutVersion);
        c.U64(o.flags);
        c.U32(o.value10);
        c.U32(o.windowColour);
        c.U32(o.colourDepth);
        c.U32(o.resolution);
        c.U32(o.frequency);
        c.U32(o.value24);
        c.U32(o.value28);
        c.U32(0);
        c.U32(0);
        c.StringRef(o.text, true);
        c.U32(o.value38);
    }
    c.U32(static_cast<uint32_t>(o.constants.size()));
    // Names and values are referenced without zeroWhenEmpty, so a constant with an empty value
    // still points at a real, empty text.
    for (const auto& [name, value] : o.constants) {
        c.StringRef(name);
        c.StringRef(value);
    }
}

void WriteScripts(ChunkContext& c, const std::vector<Script>& scripts) {
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(scripts.size()));
    for (size_t i = 0; i < scripts.size(); ++i) {
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.StringRef(scripts[i].name);
        // One word serves both forms: the index of a code entry when the script has been compiled,
        // otherwise the offset of its source text, or 0 when it has none.
        if (scripts[i].codeIndex >= 0)
            c.I32(scripts[i].codeIndex);
        else
            c.StringRef(scripts[i].source, true);
    }
}

} // namespace

// Each object is a run of fields whose length depends on dataVersion, followed by two levels of
// event tables: one slot for each event type, then one for each event of that type.
void WriteObjects(ChunkContext& c, const std::vector<Object>& objects, int dataVersion) {
    constexpr uint32_t kEventTypes = 12;
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(objects.size()));
    for (size_t i = 0; i < objects.size(); ++i) {
        const Object& o = objects[i];
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.StringRef(o.name);
        c.I32(o.sprite);
        c.U32(o.visible);
        c.U32(o.solid);
        c.I32(o.depth);
        c.U32(o.persistent);
        c.I32(o.parent);
        c.I32(o.mask);
        if (dataVersion >= 6) {
            c.U32(o.usesPhysics);
            c.U32(o.sensor);
            c.I32(o.shape);
            c.F32(o.density);
            c.F32(o.restitution);
            c.I32(o.group);
            c.F32(o.linearDamping);
            c.F32(o.angularDamping);
            // The count of points is written before the fields that version 9 adds, and the points
            // themselves after them, so the count and its list are not adjacent from that version
            // on.
            c.U32(static_cast<uint32_t>(o.points.size()));
            if (dataVersion >= 9) {
                c.F32(o.friction);
                c.U32(o.awake);
                c.U32(o.kinematic);
            }
            for (const auto& [x, y] : o.points) {
                c.F32(x);
                c.F32(y);
            }
        }
        uint32_t types = c.OffsetTable(kEventTypes);
        // A list is written for each of the twelve types, with a count of 0 where the object has
        // no such event, so no slot of the type table stays 0. Events keep their order within a
        // type, and one whose type is not 0 to 11 enters no list.
        for (uint32_t t = 0; t < kEventTypes; ++t) {
            std::vector<const ObjectEvent*> ofType;
            for (const ObjectEvent& e : o.events)
                if (e.type == static_cast<int>(t)) ofType.push_back(&e);
            c.Patch32(types + 4 * t, c.Position());
            uint32_t list = c.OffsetTable(static_cast<uint32_t>(ofType.size()));
            for (size_t k = 0; k < ofType.size(); ++k) {
                c.Patch32(list + 4 * static_cast<uint32_t>(k), c.Position());
                c.U32(ofType[k]->number);
                // The same word as a script's: a code index, or the offset of the source text.
                if (ofType[k]->codeIndex >= 0)
                    c.I32(ofType[k]->codeIndex);
                else
                    c.StringRef(ofType[k]->source, true);
            }
        }
    }
}

void WriteRooms(ChunkContext& c, const std::vector<Room>& rooms, int dataVersion, bool bytecode) {
    // The code word of a room or an instance. Without an index it depends on the kind of game: in
    // bytecode the word is read as an index, so having no code must be -1, since 0 would name the
    // first entry; in a source game it is a text offset, and 0 means none.
    auto code = [&](const std::string& source, int32_t index) {
        if (index >= 0)
            c.I32(index);
        else if (bytecode)
            c.I32(-1);
        else
            c.StringRef(source, true);
    };
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(rooms.size()));
    for (size_t i = 0; i < rooms.size(); ++i) {
        const Room& r = rooms[i];
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.StringRef(r.name);
        c.StringRef(r.caption, true);
        c.I32(r.width);
        c.I32(r.height);
        c.I32(r.speed);
        c.U32(r.persistent);
        c.U32(r.colour);
        c.U32(r.showColour);
        code(r.code, r.codeIndex);
        // The third flag is stored inverted: bit 2 is set when the room does not clear before
        // drawing. A room with views on, no clearing of the window colour and clearBeforeDraw on
        // gives 1; with clearBeforeDraw off it gives 5.
        c.U32((r.viewsEnabled ? 1u : 0u) | (r.clearWindowColour ? 2u : 0u) | (r.clearBeforeDraw ? 0u : 4u));
        // Four words for the offsets of the backgrounds, views, instances and tiles, in that
        // order. They are patched as each list is reached, because the physics fields of newer
        // versions come in between.
        uint32_t lists = c.Position();
        c.Zeros(16);
        if (dataVersion >= 6) {
            c.U32(r.physics);
            c.Zeros(16);
            c.F32(r.gravityX);
            c.F32(r.gravityY);
            c.F32(r.pixelToMetre);
        }

        c.Patch32(lists, c.Position());
        // Rooms have a fixed eight background slots and eight view slots, and all of them are
        // written, hidden ones too, so that a slot's index is its number.
        uint32_t at = c.OffsetTable(8);
        for (uint32_t k = 0; k < 8; ++k) {
            const RoomBackground& b = r.backgrounds[k];
            c.Patch32(at + 4 * k, c.Position());
            for (int32_t v : {int32_t(b.visible), int32_t(b.foreground), b.index, b.x, b.y, int32_t(b.tileH),
                              int32_t(b.tileV), b.hspeed, b.vspeed, int32_t(b.stretch)})
                c.I32(v);
        }
        c.Patch32(lists + 4, c.Position());
        at = c.OffsetTable(8);
        for (uint32_t k = 0; k < 8; ++k) {
            const RoomView& v = r.views[k];
            c.Patch32(at + 4 * k, c.Position());
            for (int32_t w : {int32_t(v.visible), v.xview, v.yview, v.wview, v.hview, v.xport, v.yport,
                              v.wport, v.hport, v.hborder, v.vborder, v.hspeed, v.vspeed, v.object})
                c.I32(w);
        }
        c.Patch32(lists + 8, c.Position());
        at = c.OffsetTable(static_cast<uint32_t>(r.instances.size()));
        for (size_t k = 0; k < r.instances.size(); ++k) {
            const RoomInstance& e = r.instances[k];
            c.Patch32(at + 4 * static_cast<uint32_t>(k), c.Position());
            c.I32(e.x);
            c.I32(e.y);
            c.I32(e.object);
            c.I32(e.id);
            code(e.code, e.codeIndex);
            c.F32(e.xscale);
            c.F32(e.yscale);
            c.U32(e.colour);
            c.F32(e.rotation);
        }
        c.Patch32(lists + 12, c.Position());
        at = c.OffsetTable(static_cast<uint32_t>(r.tiles.size()));
        for (size_t k = 0; k < r.tiles.size(); ++k) {
            const RoomTile& t = r.tiles[k];
            c.Patch32(at + 4 * static_cast<uint32_t>(k), c.Position());
            for (int32_t v : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id})
                c.I32(v);
            c.F32(t.xscale);
            c.F32(t.yscale);
            c.U32(t.colour);
        }
    }
}

// Works on copies, so building does not change the writer and can be repeated with the same
// result.
GameWriter::Prepared GameWriter::Prepare() const {
    Prepared p{header, rooms};
    // Entries with id 0 are numbered on from the header's last ids, room by room, in a first pass;
    // a second pass raises the last ids to the highest one in use. With a last instance id of
    // 100000 and instances 0, 100005, 0, the ids become 100001, 100005, 100002 and the header
    // records 100005.
    uint32_t lastInstance = p.header.lastInstanceId, lastTile = p.header.lastTileId;
    for (Room& r : p.rooms) {
        for (RoomInstance& e : r.instances)
            if (e.id == 0) e.id = static_cast<int32_t>(++lastInstance);
        for (RoomTile& t : r.tiles)
            if (t.id == 0) t.id = static_cast<int32_t>(++lastTile);
    }
    for (const Room& r : p.rooms) {
        for (const RoomInstance& e : r.instances)
            if (e.id > 0 && static_cast<uint32_t>(e.id) > lastInstance)
                lastInstance = static_cast<uint32_t>(e.id);
        for (const RoomTile& t : r.tiles)
            if (t.id > 0 && static_cast<uint32_t>(t.id) > lastTile) lastTile = static_cast<uint32_t>(t.id);
    }
    p.header.lastInstanceId = lastInstance;
    p.header.lastTileId = lastTile;
    // Without an order of their own the rooms run in the order they are stored: three rooms give
    // 0, 1, 2.
    if (p.header.roomOrder.empty())
        for (size_t i = 0; i < p.rooms.size(); ++i) p.header.roomOrder.push_back(static_cast<int32_t>(i));
    return p;
}

void WritePaths(ChunkContext& c, const std::vector<Path>& paths) {
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i) {
        const Path& p = paths[i];
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.StringRef(p.name);
        c.I32(p.kind);
        c.U32(p.closed);
        c.I32(p.precision);
        c.U32(static_cast<uint32_t>(p.points.size()));
        for (const PathPoint& pt : p.points) {
            c.F32(pt.x);
            c.F32(pt.y);
            c.F32(pt.speed);
        }
    }
}

// Extensions nest three tables: extensions, their files and the files' functions. One marked as
// not existing is skipped and its slot stays 0, so the others keep their indices.
void WriteExtensions(ChunkContext& c, const std::vector<Extension>& extensions) {
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(extensions.size()));
    for (size_t i = 0; i < extensions.size(); ++i) {
        const Extension& e = extensions[i];
        if (!e.exists) continue;
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.StringRef(e.folderName, true);
        c.StringRef(e.name, true);
        c.StringRef(e.third, true);
        uint32_t files = c.OffsetTable(static_cast<uint32_t>(e.files.size()));
        for (size_t j = 0; j < e.files.size(); ++j) {
            const ExtensionFile& file = e.files[j];
            if (!file.exists) continue;
            c.Patch32(files + 4 * static_cast<uint32_t>(j), c.Position());
            c.StringRef(file.fileName, true);
            c.StringRef(file.finalName, true);
            c.StringRef(file.initName, true);
            c.I32(file.kind);
            uint32_t functions = c.OffsetTable(static_cast<uint32_t>(file.functions.size()));
            for (size_t k = 0; k < file.functions.size(); ++k) {
                const ExtensionFunction& f = file.functions[k];
                c.Patch32(functions + 4 * static_cast<uint32_t>(k), c.Position());
                c.StringRef(f.name, true);
                c.I32(f.id);
                c.I32(f.callKind);
                c.I32(f.resultType);
                c.StringRef(f.externalName, true);
                // A function that takes any number of arguments is written as -1 with no type list
                // after it; otherwise the count is followed by exactly that many types. The two
                // conditions must stay in step, or the next record is read from the wrong place.
                c.I32(f.anyCount ? -1 : static_cast<int32_t>(f.argTypes.size()));
                if (!f.anyCount)
                    for (int32_t t : f.argTypes) c.I32(t);
            }
        }
    }
}

void WriteTimelines(ChunkContext& c, const std::vector<Timeline>& timelines) {
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(timelines.size()));
    for (size_t i = 0; i < timelines.size(); ++i) {
        const Timeline& t = timelines[i];
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.StringRef(t.name);
        c.U32(static_cast<uint32_t>(t.moments.size()));
        // The pairs of time and record offset stand together ahead of the records, so they are
        // reserved first and filled in by patching. For moment 2 the time goes to pairs + 16 and
        // the offset of its record to pairs + 20.
        uint32_t pairs = c.Position();
        c.Zeros(8 * t.moments.size());
        for (size_t m = 0; m < t.moments.size(); ++m) {
            uint32_t at = pairs + 8 * static_cast<uint32_t>(m);
            c.Patch32(at, static_cast<uint32_t>(t.moments[m].time));
            // The event record: the same code word as an object event's.
            c.Patch32(at + 4, c.Position());
            if (t.moments[m].codeIndex >= 0)
                c.I32(t.moments[m].codeIndex);
            else
                c.StringRef(t.moments[m].source, true);
        }
    }
}

void WriteShaders(ChunkContext& c, const std::vector<Shader>& shaders) {
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(shaders.size()));
    for (size_t i = 0; i < shaders.size(); ++i) {
        const Shader& s = shaders[i];
        if (!s.exists) continue;
        // Labels share one set of names across the whole file, so the shader's index goes into
        // each: program 1 of shader 3 is "SHDR3.1", and its second-version counterpart is
        // "SHDR3.v2.1".
        std::string label = "SHDR" + std::to_string(i) + ".";
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.StringRef(s.name);
        // The top bit of the type word is set when a version word and program table follow the
        // attributes. It must agree with the early continue below, which ends the record there for
        // a version of 0 or less.
        c.U32(s.type | (s.version > 0 ? 0x80000000u : 0));
        for (const std::string& source : s.sources) c.StringRef(source, true);
        c.U32(static_cast<uint32_t>(s.attributes.size()));
        for (const std::string& a : s.attributes) c.StringRef(a);
        if (s.version <= 0) continue;
        c.U32(static_cast<uint32_t>(s.version));
        for (int k = 0; k < 4; k++) {
            // The programs come after the table, so their offsets go through labels. An empty
            // program never gets a label, which leaves both its offset and its size at 0.
            c.LabelRef(label + std::to_string(k));
            c.U32(static_cast<uint32_t>(s.programs[k].size()));
        }
        if (s.version >= 2)
            for (int k = 0; k < 2; k++) {
                c.LabelRef(label + "v2." + std::to_string(k));
                c.U32(0);
            }
        for (int k = 0; k < 4; k++) {
            if (s.programs[k].empty()) continue;
            c.Label(label + std::to_string(k));
            c.Bytes(s.programs[k].data(), s.programs[k].size());
        }
        for (int k = 0; k < 2 && s.version >= 2; k++) {
            if (s.programsV2[k].empty()) continue;
            c.Label(label + "v2." + std::to_string(k));
            c.Bytes(s.programsV2[k].data(), s.programsV2[k].size());
        }
        // Programs may have any length, so this brings the next shader's record back to a multiple
        // of 4.
        c.Align(4);
    }
}

void WriteSounds(ChunkContext& c, const std::vector<Sound>& sounds) {
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(sounds.size()));
    for (size_t i = 0; i < sounds.size(); ++i) {
        const Sound& s = sounds[i];
        // A missing sound leaves a zero slot, so the sounds after it keep their numbers.
        if (!s.exists) continue;
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.StringRef(s.name);
        c.I32(s.kind);
        c.StringRef(s.extension, true);
        c.StringRef(s.fileName, true);
        c.U32(s.effects);
        c.F32(s.volume);
        c.F32(s.pan);
        c.I32(s.group);
        c.I32(s.audoIndex);
    }
}

void WriteAudio(ChunkContext& c, const std::vector<std::vector<uint8_t>>& entries) {
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        // Aligned before the offset is taken, so the table points at the length word and not at
        // padding. The stored length counts the data alone: entries of 5 and 8 bytes have three
        // bytes of padding between them that neither length includes.
        c.Align(4);
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.U32(static_cast<uint32_t>(entries[i].size()));
        c.Bytes(entries[i].data(), entries[i].size());
    }
}

void WriteAudioGroups(ChunkContext& c, const std::vector<std::string>& names) {
    uint32_t table = c.OffsetTable(static_cast<uint32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
        c.StringRef(names[i], true);
    }
}

// An audio group file is a container with one AUDO chunk. It has a context of its own, so the
// offsets in its table count from the start of this file, and since WriteAudio names no strings or
// labels, nothing is left to resolve.
std::vector<uint8_t> MakeAudioGroupFile(const std::vector<std::vector<uint8_t>>& entries) {
    ChunkContext c;
    c.Bytes("FORM", 4);
    c.U32(0);
    c.Bytes("AUDO", 4);
    c.U32(0);
    WriteAudio(c, entries);
    // Each length leaves out its own tag and length word and what comes before them. With no
    // entries the file is 20 bytes: the outer length is 12 and the inner one 4, just the count
    // word.
    c.Patch32(4, c.Position() - 8);
    c.Patch32(12, c.Position() - 16);
    return c.bytes();
}

// Builds an uncompressed PCM file with a 44-byte header. Samples are expected interleaved by
// channel and always come as 16-bit values; bits is to be 8 or 16, as any value but 8 writes two
// bytes a sample.
std::vector<uint8_t> MakeWav(const std::vector<int16_t>& samples, int channels, int rate, int bits) {
    int bytesPerSample = bits / 8;
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * bytesPerSample);
    ChunkContext c;
    c.Bytes("RIFF", 4);
    // The size that follows RIFF leaves out the first 8 bytes of the file, hence 44 - 8 = 36 plus
    // the data.
    c.U32(36 + dataBytes);
    c.Bytes("WAVEfmt ", 8);
    c.U32(16);
    c.U16(1);
    c.U16(static_cast<uint16_t>(channels));
    c.U32(static_cast<uint32_t>(rate));
    // Bytes per second, then bytes for one sample of all channels: 44100 Hz stereo at 16 bits
    // gives 176400 and 4.
    c.U32(static_cast<uint32_t>(rate * channels * bytesPerSample));
    c.U16(static_cast<uint16_t>(channels * bytesPerSample));
    c.U16(static_cast<uint16_t>(bits));
    c.Bytes("data", 4);
    c.U32(dataBytes);
    for (int16_t v : samples) {
        // 8-bit WAV samples are unsigned with silence at 128, so the high byte is kept and shifted
        // up: -32768 becomes 0, 0 becomes 128 and 32767 becomes 255.
        if (bits == 8)
            c.U8(static_cast<uint8_t>((v >> 8) + 128));
        else
            c.U16(static_cast<uint16_t>(v));
    }
    return std::move(c.bytes());
}

// Setting a tag again replaces its function but keeps its place among the extra chunks and the tag
// it was to follow.
void GameWriter::SetChunk(const std::string& tag, ChunkFn fn) {
    auto it = std::find_if(m_extra.begin(), m_extra.end(), [&](const Entry& e) { return e.tag == tag; });
    if (it != m_extra.end())
        it->fn = std::move(fn);
    else
        m_extra.push_back({tag, std::move(fn), ""});
}

// The payload moves into the function that writes it. The tag to follow is set afterwards because
// SetChunk creates the entry; Chunks uses it only for tags outside the fixed order.
void GameWriter::SetRawChunk(const std::string& tag, std::vector<uint8_t> payload, const std::string& after) {
    SetChunk(tag,
             [payload = std::move(payload)](ChunkContext& c) { c.Bytes(payload.data(), payload.size()); });
    for (Entry& e : m_extra)
        if (e.tag == tag) e.after = after;
}

void GameWriter::AddString(const std::string& s) { m_strings.push_back(s); }

std::vector<GameWriter::Entry> GameWriter::Chunks() const {
    std::map<std::string, ChunkFn> byTag;
    // The header and the rooms must come from one Prepare, so that the last ids in GEN8 match the
    // ids written in ROOM. It is shared because the functions run after this one has returned; the
    // others hold this, so the entries must not outlive the writer.
    auto prepared = std::make_shared<Prepared>(Prepare());
    // A CODE chunk set from outside is what makes the game a bytecode one, and rooms then write -1
    // for missing code.
    bool bytecode =
        std::any_of(m_extra.begin(), m_extra.end(), [](const Entry& e) { return e.tag == "CODE"; });
    if (writeHeader) byTag["GEN8"] = [prepared](ChunkContext& c) { WriteHeader(c, prepared->header); };
    if (!rooms.empty())
        byTag["ROOM"] = [prepared, bytecode](ChunkContext& c) {
            WriteRooms(c, prepared->rooms, prepared->header.version, bytecode);
        };
    if (writeOptions) byTag["OPTN"] = [this](ChunkContext& c) { WriteOptions(c, options); };
    if (writeScripts) byTag["SCPT"] = [this](ChunkContext& c) { WriteScripts(c, scripts); };
    if (!objects.empty())
        byTag["OBJT"] = [this](ChunkContext& c) { WriteObjects(c, objects, header.version); };
    if (!paths.empty()) byTag["PATH"] = [this](ChunkContext& c) { WritePaths(c, paths); };
    if (!extensions.empty()) byTag["EXTN"] = [this](ChunkContext& c) { WriteExtensions(c, extensions); };
    if (!timelines.empty()) byTag["TMLN"] = [this](ChunkContext& c) { WriteTimelines(c, timelines); };
    if (!shaders.empty()) byTag["SHDR"] = [this](ChunkContext& c) { WriteShaders(c, shaders); };
    byTag["STRG"] = nullptr; // filled in Build
    if (!sounds.empty()) byTag["SOND"] = [this](ChunkContext& c) { WriteSounds(c, sounds); };
    if (!audio.empty()) byTag["AUDO"] = [this](ChunkContext& c) { WriteAudio(c, audio); };
    if (!audioGroups.empty()) byTag["AGRP"] = [this](ChunkContext& c) { WriteAudioGroups(c, audioGroups); };
    if (!sprites.empty()) byTag["SPRT"] = [this](ChunkContext& c) { WriteSprites(c, sprites); };
    if (!backgrounds.empty())
        byTag["BGND"] = [this](ChunkContext& c) { WriteBackgrounds(c, sprites, backgrounds); };
    if (!fonts.empty())
        byTag["FONT"] = [this](ChunkContext& c) { WriteFonts(c, sprites, backgrounds, fonts, fontCodePoints); };
    // TPAG and TXTR are added together, and only when some existing sprite, background or font has
    // a picture to put on a page.
    bool images = false;
    for (const Sprite& s : sprites) images |= s.exists && !s.frames.empty();
    for (const Background& b : backgrounds) images |= b.exists && b.image.width > 0 && b.image.height > 0;
    for (const Font& f : fonts) images |= f.exists && f.image.width > 0 && f.image.height > 0;
    if (images) {
        byTag["TPAG"] = [this](ChunkContext& c) { WritePages(c, sprites, backgrounds, pageSize, fonts); };
        byTag["TXTR"] = [this](ChunkContext& c) { WriteTextures(c, sprites, backgrounds, pageSize, fonts); };
    }
    std::vector<Entry> unknown;
    for (const Entry& e : m_extra) {
        // A chunk set under a known tag takes the place of the one generated from the game's data,
        // or adds one that would have been left out. Its position then comes from the fixed order.
        bool known = std::find(ChunkOrder().begin(), ChunkOrder().end(), e.tag) != ChunkOrder().end() ||
                     e.tag == "GEN7" || e.tag == "GENL";
        if (known)
            byTag[e.tag] = e.fn;
        else
            unknown.push_back(e);
    }
    std::vector<Entry> out;
    for (const char* old : {"GEN7", "GENL"})
        if (byTag.count(old)) out.push_back({old, byTag[old], ""});
    for (const std::string& tag : ChunkOrder())
        if (byTag.count(tag)) out.push_back({tag, byTag[tag], ""});
    // Unknown chunks go right after the chunk they name, or to the end if it is absent or none was
    // named. Two that name the same chunk end up in reverse order: X and Y after ROOM give ROOM,
    // Y, X. One that lands behind STRG can refer only to texts already stored there.
    for (const Entry& e : unknown) {
        auto at = std::find_if(out.begin(), out.end(), [&](const Entry& o) { return !e.after.empty() && o.tag == e.after; });
        out.insert(at == out.end() ? out.end() : at + 1, e);
    }
    return out;
}

std::vector<std::string> GameWriter::Tags() const {
    std::vector<std::string> tags;
    for (const Entry& e : Chunks()) tags.push_back(e.tag);
    return tags;
}

namespace {

// What the CODE writer learns about the uses of names, handed on to VARI and FUNC. The keys of
// refs carry "v:" or "f:", so a variable and a function of the same name keep separate lists.
struct CodeLayout {
    std::vector<std::string> vars, funcs;              // in order of first use
    std::map<std::string, std::vector<uint32_t>> refs; // file offsets of the instructions per name
};

void NoteName(std::vector<std::string>& order, const std::string& name) {
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
}

} // namespace

// Installs three functions that share one layout. The CODE function empties it first, so that
// building the game again, or with moved chunks, does not add to the offsets of an earlier run.
void SetCodeChunks(GameWriter& game, std::vector<CodeBody> codes) {
    auto layout = std::make_shared<CodeLayout>();
    game.SetChunk("CODE", [layout, codes = std::move(codes)](ChunkContext& c) {
        *layout = CodeLayout{};
        uint32_t table = c.OffsetTable(static_cast<uint32_t>(codes.size()));
        for (size_t i = 0; i < codes.size(); ++i) {
            const CodeBody& code = codes[i];
            c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
            c.StringRef(code.name);
            c.U32(static_cast<uint32_t>(code.bytes.size()));
            uint32_t body = c.Position();
            c.Bytes(code.bytes.data(), code.bytes.size());
            for (const CodeUse& u : code.uses) {
                NoteName(u.function ? layout->funcs : layout->vars, u.name);
                // u.at counts from the start of the code's bytes; adding body makes it a file
                // offset, which lets the uses of one name be chained across codes.
                layout->refs[(u.function ? "f:" : "v:") + u.name].push_back(body + u.at);
            }
        }
        // Each operand holds the distance to the next use of the same name (variables keep their flags).
        for (auto& [key, refs] : layout->refs) {
            bool variable = key[0] == 'v';
            for (size_t i = 0; i < refs.size(); ++i) {
                // Uses at 100, 140 and 200 get the distances 40, 60 and 0, where 0 ends the chain.
                // The distance is unsigned, so the uses within a code must be listed by rising
                // offset.
                uint32_t next = i + 1 < refs.size() ? refs[i + 1] - refs[i] : 0;
                // The operand is the word after the instruction's own, so each use needs at least
                // 8 bytes of code from its offset.
                uint32_t op = refs[i] + 4;
                // The top byte is made unsigned before its shift, since as an int a value of 0x80
                // or more would reach the sign bit.
                uint32_t old = c.bytes()[op] | c.bytes()[op + 1] << 8 | c.bytes()[op + 2] << 16 |
                               uint32_t(c.bytes()[op + 3]) << 24;
                c.Patch32(op, variable ? (old & kVarRefFlagBits) | (next & kVarRefIdMask) : next);
            }
        }
    });
    // Makes the writer of VARI or FUNC. The records follow one another with no count or table in
    // front, 12 bytes each: the name, the number of uses and the offset of the first, where the
    // chain in the code starts. For the uses at 100, 140 and 200 that is 3 and 100.
    auto records = [layout](const char* prefix, bool functions) {
        return [layout, prefix, functions](ChunkContext& c) {
            for (const std::string& name : functions ? layout->funcs : layout->vars) {
                const std::vector<uint32_t>& refs = layout->refs[prefix + name];
                c.StringRef(name);
                c.U32(static_cast<uint32_t>(refs.size()));
                c.U32(refs.empty() ? 0 : refs[0]);
            }
        };
    };
    game.SetChunk("VARI", records("v:", false));
    game.SetChunk("FUNC", records("f:", true));
}

std::vector<uint8_t> GameWriter::Build() const {
    ChunkContext c;
    c.Bytes("FORM", 4);
    c.U32(0);
    std::map<std::string, uint32_t> placed; // string -> offset of its text
    for (const Entry& e : Chunks()) {
        // Takes exactly four characters, so a tag must have at least that many.
        c.Bytes(e.tag.data(), 4);
        uint32_t lengthAt = c.Position();
        c.U32(0);
        uint32_t start = c.Position();
        // The code's strings lead the table unchanged, so the index of each in codeStrings is also
        // its index here; the names and the extra strings follow. A string named by a chunk that
        // comes later is not gathered.
        if (e.tag == "STRG") {
            // Every string named so far and the extra ones, each once, in order of first use.
            std::vector<std::string> all = codeStrings;
            for (const auto& ref : c.m_stringRefs)
                if (!placed.count(ref.second) && std::find(all.begin(), all.end(), ref.second) == all.end())
                    all.push_back(ref.second);
            for (const std::string& s : m_strings)
                if (std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
            uint32_t table = c.OffsetTable(static_cast<uint32_t>(all.size()));
            for (size_t i = 0; i < all.size(); ++i) {
                c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
                c.U32(static_cast<uint32_t>(all[i].size()));
                // References point at the text itself, past its length word. The closing zero byte
                // is not part of the length: "ab" is stored as the length 2, the two letters and a
                // 0, seven bytes in all.
                placed[all[i]] = c.Position();
                c.Bytes(all[i].data(), all[i].size());
                c.U8(0);
            }
        } else if (e.fn) {
            e.fn(c);
        }
        // The padding is added before the length is taken and so counts as part of the chunk,
        // which makes the next tag start where this length ends.
        c.Align(4);
        c.Patch32(lengthAt, c.Position() - start);
    }
    // Chunks after the string chunk (TXTR, AUDO) name no strings.
    for (const auto& [at, s] : c.m_stringRefs) c.Patch32(at, placed.count(s) ? placed[s] : 0);
    for (const auto& [at, label] : c.m_labelRefs) {
        auto it = c.m_labels.find(label);
        c.Patch32(at, it == c.m_labels.end() ? 0 : it->second);
    }
    c.Patch32(4, c.Position() - 8);
    return std::move(c.m_bytes);
}

namespace {

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A file that did not open and a write that came up short both count as failures. The reason
    // is saved at once, because closing the file could change errno.
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int why = ok ? 0 : errno;
    // Buffered data may reach the disk only at the close, so a failure there fails the write too.
    // The file is closed even after a failed write, but then the first reason is kept.
    if (f && std::fclose(f) != 0 && ok) ok = false, why = errno;
    if (!ok && error) *error = "cannot write " + path + ": " + std::strerror(why ? why : EIO);
    return ok;
}

} // namespace

// Uses the same framing as the game file but resolves its texts itself, since StringRef places are
// filled in only by Build. The noted texts are pointers into info, which therefore must stay
// unchanged until the string chunk is done.
std::vector<uint8_t> BuildDebugFile(const DebugInfo& info) {
    ChunkContext c;
    c.Bytes("FORM", 4);
    c.U32(0);
    std::vector<std::pair<uint32_t, const std::string*>> texts; // word to patch -> its text
    auto chunk = [&c](const char* tag, const std::function<void()>& body) {
        c.Bytes(tag, 4);
        uint32_t lengthAt = c.Position();
        c.U32(0);
        uint32_t start = c.Position();
        body();
        c.Align(4);
        c.Patch32(lengthAt, c.Position() - start);
    };
    // Each entry points at a word that holds the offset of the text (0: none).
    auto textTable = [&](const std::vector<const std::string*>& entries) {
        uint32_t table = c.OffsetTable(static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            c.Patch32(table + 4 * static_cast<uint32_t>(i), c.Position());
            if (!entries[i]->empty()) texts.emplace_back(c.Position(), entries[i]);
            c.U32(0);
        }
    };
    const auto codeCount = static_cast<uint32_t>(info.codes.size());
    chunk("DBGI", [&] {
        uint32_t table = c.OffsetTable(codeCount);
        for (uint32_t i = 0; i < codeCount; ++i) {
            c.Patch32(table + 4 * i, c.Position());
            // Counts words and not pairs: three line entries give 6.
            c.U32(static_cast<uint32_t>(info.codes[i].lines.size() * 2));
            for (const auto& [offset, position] : info.codes[i].lines) {
                c.U32(offset);
                c.U32(position);
            }
        }
    });
    // One entry for each code, in the order of DBGI, so the same index finds a code's lines and
    // its source. A code without source keeps its entry, with a text offset of 0.
    chunk("SCPT", [&] {
        std::vector<const std::string*> sources;
        for (const DebugCode& code : info.codes) sources.push_back(&code.source);
        textTable(sources);
    });
    // With always set, an empty list still gives a chunk holding a count of 0; otherwise an empty
    // list leaves the chunk out altogether.
    auto textChunk = [&](const char* tag, const std::vector<std::string>& list, bool always) {
        if (list.empty() && !always) return;
        chunk(tag, [&] {
            std::vector<const std::string*> entries;
            for (const std::string& text : list) entries.push_back(&text);
            textTable(entries);
        });
    };
    textChunk("INST", info.instances, true);
    textChunk("VARS", info.variables, false);
    textChunk("FUNS", info.functions, false);
    chunk("STRG", [&] {
        // Texts are stored one after another with no table and no merging of equal ones. Each is
        // reached through the word noted for it, which is patched to the first character, after
        // the length.
        for (const auto& [at, text] : texts) {
            c.U32(static_cast<uint32_t>(text->size()));
            c.Patch32(at, c.Position());
            c.Bytes(text->data(), text->size());
            c.U8(0);
        }
    });
    c.Patch32(4, c.Position() - 8);
    return std::move(c.bytes());
}

// Writes the game, then the debug file if there is debug information, then the side files, and
// stops at the first failure; files written before it stay on disk. The debug file takes the
// game's path with the extension exchanged, so game.win gets game.nbdebug beside it.
bool GameWriter::WriteFile(const std::string& path, std::string* error) const {
    if (!WriteBytes(path, Build(), error)) return false;
    if (!debugInfo.Empty() &&
        !WriteBytes(std::filesystem::path(path).replace_extension(".nbdebug").string(), BuildDebugFile(debugInfo), error))
        return false;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (const SideFile& side : sideFiles) {
        std::filesystem::path target = folder / side.name;
        std::error_code ec;
        // A side file's name may contain folders, which are created here. An error is not reported
        // at this point: if the folder is really missing, the write below fails and names the
        // file.
        std::filesystem::create_directories(target.parent_path(), ec);
        if (!WriteBytes(target.string(), side.bytes, error)) return false;
    }
    return true;
}

std::string OptionsIniWithButtons(const std::vector<VirtualButtonIni>& buttons, const std::string& texture,
                                  const std::string& defaultSection) {
    // defaultSection is put in as it stands, so unless it is empty it must end with a line break,
    // or the next section's heading would join its last line.
    std::string out = "[DEFAULT]\n" + defaultSection;
    out += "[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=" + std::to_string(buttons.size()) + "\nTEXTURE=" + texture + "\n";
    for (size_t i = 0; i < buttons.size(); ++i) {
        const VirtualButtonIni& b = buttons[i];
        out += "[IO_BUTTON_" + std::to_string(i) + "]\n";
        out += "X=" + std::to_string(b.x) + "\nY=" + std::to_string(b.y) + "\nW=" + std::to_string(b.w) +
               "\nH=" + std::to_string(b.h) + "\nU=" + std::to_string(b.u) + "\nV=" + std::to_string(b.v) + "\n";
        // A button without a key or button name gets no such line, instead of one with an empty
        // value.
        if (!b.key.empty()) out += "KEY=" + b.key + "\n";
        if (!b.button.empty()) out += "BUTTON=" + b.button + "\n";
    }
    return out;
}

// Sets the relative state before each call, so that one action's setting does not carry over to
// the next. A relative call of f with the arguments 1 and 2 and the result a gives
// "action_set_relative(1);" and then "a = f(1, 2);". Names and arguments go in as source text,
// without quoting.
std::string ActionSource(const std::vector<ActionCall>& calls) {
    std::string source;
    for (const ActionCall& c : calls) {
        source += "action_set_relative(" + std::string(c.relative ? "1" : "0") + ");\n";
        if (!c.result.empty()) source += c.result + " = ";
        source += c.name + "(";
        for (size_t i = 0; i < c.args.size(); ++i) source += (i ? ", " : "") + c.args[i];
        source += ");\n";
    }
    return source;
}

ObjectEvent ActionEvent(int type, uint32_t number, const std::vector<ActionCall>& calls) {
    ObjectEvent e;
    e.type = type;
    e.number = number;
    e.source = ActionSource(calls);
    return e;
}

} // namespace gamepack
