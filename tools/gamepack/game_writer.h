// Writes game data files (data.win): the FORM container and one writer per chunk tag. Chunks are laid
// out in the order the loader expects; string references are written as placeholders and patched once
// the string chunk has been placed, so any chunk may name strings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gamepack {

// Little-endian bytes of the whole file, with placeholders for string references.
class ChunkContext {
public:
    uint32_t Position() const { return static_cast<uint32_t>(m_bytes.size()); }
    void U8(uint8_t v) { m_bytes.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v);
    void F32(float v);
    void Bytes(const void* data, size_t count);
    void Zeros(size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    void Align(uint32_t to);
    void Patch32(uint32_t at, uint32_t v);
    // A 32-bit reference to the text of s in the string chunk (0 for an empty optional name when
    // zeroWhenEmpty is set).
    void StringRef(const std::string& s, bool zeroWhenEmpty = false);
    // A table of count offsets to be filled with Patch32 as the entries are written.
    uint32_t OffsetTable(uint32_t count);

    std::vector<uint8_t>& bytes() { return m_bytes; }

    // Offsets to places written anywhere in the file: Label names the current position, LabelRef
    // writes a 32-bit reference patched once the file is complete (0 when the label never comes).
    void Label(const std::string& name) { m_labels[name] = Position(); }
    void LabelRef(const std::string& name);

private:
    friend class GameWriter;
    std::vector<uint8_t> m_bytes;
    std::vector<std::pair<uint32_t, std::string>> m_stringRefs;
    std::vector<std::pair<uint32_t, std::string>> m_labelRefs;
    std::map<std::string, uint32_t> m_labels;
};

// An RGBA picture: width x height pixels of red, green, blue, alpha bytes, rows top first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    static Image Filled(int width, int height, uint32_t rgbaColour); // 0xRRGGBBAA
    void Set(int x, int y, uint32_t rgbaColour);
    uint8_t Alpha(int x, int y) const { return rgba[(size_t(y) * width + x) * 4 + 3]; }
};

// A sprite of the sprite chunk; its frames go onto texture pages. Masks hold one byte per pixel
// (non-zero solid) and are packed bit by bit; none, one for all frames or one per frame.
struct Sprite {
    bool exists = true; // false: an empty slot
    std::string name;
    int width = 0, height = 0; // 0: the first frame's size
    int xOrigin = 0, yOrigin = 0;
    int bboxMode = 0;
    int bboxLeft = 0, bboxTop = 0, bboxRight = -1, bboxBottom = -1; // right < left: the opaque area
    bool transparent = true, smooth = false, preload = true, precise = true;
    std::vector<Image> frames;
    std::vector<std::vector<uint8_t>> masks;
    // A skeleton sprite (type 2) when skeletonJson is not empty: its texts are stored scrambled,
    // without terminators, with the atlas's single page as PNG.
    std::string skeletonJson, skeletonAtlas;
    Image skeletonPage;
    // Masks from the frames' alpha: one for every frame, or one (frame 0's) for all.
    void MasksFromAlpha(bool separate);
    // A vector sprite: its block (vector_writer.h) in place of frames and masks.
    std::vector<uint8_t> vector;
};

struct Background {
    bool exists = true;
    std::string name;
    bool transparent = false, smooth = false, preload = true;
    Image image; // an empty image: no texture-page entry
};

// A font of the font chunk: its glyphs lie on one image, which goes onto a texture page.
struct FontGlyphRecord {
    uint16_t code = 0;
    int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
};

struct Font {
    bool exists = true;
    std::string name;
    std::string faceName;
    int32_t size = 12;
    bool bold = false, italic = false;
    int first = 32, last = 127;
    int charset = 0;
    int antiAlias = 2; // -1: none written
    float scaleX = 1.0f, scaleY = 1.0f;
    Image image; // an empty image: no texture-page entry
    std::vector<FontGlyphRecord> glyphs;
};

// A font rendered by FreeType from a font file at a pixel size, characters first to last that the
// face has. False with a message in error when the file cannot be used.
bool FontFromFile(const std::string& path, int size, int first, int last, Font* out, std::string* error);

// Pictures as PNG files (for the texture chunk and the folder form).
std::vector<uint8_t> EncodePng(const Image& image);
// False with libpng's reason (or what else is wrong) in why when the bytes are no PNG it can read.
bool DecodePng(const std::vector<uint8_t>& bytes, Image* out, std::string* why = nullptr);
// The size a PNG's header claims, read without decoding; false when bytes do not start as a PNG.
bool PngSize(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height);
// The widest and tallest texture the engine draws.
constexpr uint32_t kMaxTextureSide = 8192;

struct Header {
    uint8_t debugDisable = 1; // not 0: the loader starts no debugger server and does not wait for one
    uint8_t version = 14;
    std::string configName = "Default";
    uint32_t lastInstanceId = 100000;
    uint32_t lastTileId = 10000000;
    uint32_t gameId = 0;
    std::string projectName = "Game";
    uint32_t windowWidth = 640, windowHeight = 480;
    uint32_t flags = 0x22; // cursor shown, and the default display flag
    std::string displayName = "Game";
    uint64_t value68 = 0;
    uint64_t featureFlags = ~0ull;
    uint32_t steamAppId = 0;
    uint32_t debuggerPort = 6502;
    std::vector<int32_t> roomOrder;
};

// Bits of the header's feature word.
constexpr uint64_t kFeatureGamepads = 1ull << 2; // pads and joysticks are polled

// options.ini beside the data file: the virtual buttons of section IO_VIRTUAL_BUTTONS and its
// IO_BUTTON_n sections. KEY and BUTTON are written as given ("VK_SPACE", "A", "MB_LEFT", "300").
struct VirtualButtonIni {
    int x = 0, y = 0, w = 0, h = 0, u = 0, v = 0;
    std::string key, button;
};
std::string OptionsIniWithButtons(const std::vector<VirtualButtonIni>& buttons,
                                  const std::string& texture = "buttons", const std::string& defaultSection = "");

// Option flags in the bit numbering of the 64-bit flags word; the same options go to the words of the
// old layout.
namespace opt {
constexpr uint64_t kFullScreen = 1ull << 0;
constexpr uint64_t kNewAudio = 1ull << 2;
constexpr uint64_t kCursor = 1ull << 4;
constexpr uint64_t kSetDisplayMode = 1ull << 7;
constexpr uint64_t kAltEnter = 1ull << 9;
constexpr uint64_t kFreezeInactive = 1ull << 15;
constexpr uint64_t kFatalErrors = 1ull << 21;
constexpr uint64_t kUnsetIsError = 1ull << 22; // reading a never-set variable is an error
} // namespace opt

struct Options {
    bool oldLayout = false;
    uint32_t layoutVersion = 2; // new layout only
    uint64_t flags = opt::kCursor | opt::kAltEnter | 0x7c00ull | (1ull << 16) | (1ull << 18); // the defaults
    uint32_t value10 = 100;
    uint32_t windowColour = 0xFFFFFF;
    uint32_t colourDepth = 0, resolution = 0, frequency = 0;
    uint32_t value24 = 0, value28 = 0;
    std::string text; // stored text (empty: offset 0)
    uint32_t value38 = 255;
    std::vector<std::pair<std::string, std::string>> constants;
};

struct Script {
    std::string name;
    std::string source;
    int32_t codeIndex = -1; // a compiled code entry when 0 or more (games with a code chunk)
};

// One event handler of an object: its code as source text, or as the index of a compiled code entry
// (for games with a code chunk).
struct ObjectEvent {
    int type = 0;
    uint32_t number = 0;
    std::string source;
    int32_t codeIndex = -1; // used when 0 or more
};

// One drag-and-drop action as the editor writes it into an event: the relative flag is set before
// each call. args hold the source text of each argument; a call with a result name stores its result
// there (the test actions).
struct ActionCall {
    ActionCall(std::string name_, std::vector<std::string> args_ = {}, bool relative_ = false,
               std::string result_ = "")
        : name(std::move(name_)), args(std::move(args_)), relative(relative_), result(std::move(result_)) {}
    std::string name;
    std::vector<std::string> args;
    bool relative = false;
    std::string result;
};
// The source text of an event made of the calls, in order.
std::string ActionSource(const std::vector<ActionCall>& calls);
// An event handler made of the calls.
ObjectEvent ActionEvent(int type, uint32_t number, const std::vector<ActionCall>& calls);

struct Object {
    std::string name;
    int32_t sprite = -1;
    bool visible = true;
    bool solid = false;
    int32_t depth = 0;
    bool persistent = false;
    int32_t parent = -1;
    int32_t mask = -1;
    // Physics settings, written for data versions 6 and later (friction, awake, kinematic from 9).
    bool usesPhysics = false;
    bool sensor = false;
    int32_t shape = 1;
    float density = 0.5f, restitution = 0.1f;
    int32_t group = 0;
    float linearDamping = 0.1f, angularDamping = 0.1f;
    float friction = 0.2f;
    bool awake = true, kinematic = false;
    std::vector<std::pair<float, float>> points;
    std::vector<ObjectEvent> events;
};

// The OBJT chunk for the given data version (the header's version byte).
void WriteObjects(ChunkContext& c, const std::vector<Object>& objects, int dataVersion);

// A room: its properties, background and view slots, placed instances and tiles. Instance and tile
// ids of 0 are given by the writer, after the header's last ids (which then move past them).
struct RoomBackground {
    bool visible = false, foreground = false;
    int32_t index = -1, x = 0, y = 0;
    bool tileH = true, tileV = true;
    int32_t hspeed = 0, vspeed = 0;
    bool stretch = false;
};

struct RoomView {
    bool visible = false;
    int32_t xview = 0, yview = 0, wview = 640, hview = 480;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
};

struct RoomInstance {
    int32_t x = 0, y = 0, object = 0, id = 0;
    std::string code;       // creation code as source text
    int32_t codeIndex = -1; // or a compiled code entry when 0 or more
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF; // blend in the low 24 bits, alpha in the top byte
    float rotation = 0;
};

struct RoomTile {
    int32_t x = 0, y = 0, background = -1, left = 0, top = 0, width = 16, height = 16, depth = 0, id = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
};

struct Room {
    std::string name;
    std::string caption;
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    uint32_t colour = 0xC0C0C0;
    bool showColour = true;
    std::string code;       // creation code as source text
    int32_t codeIndex = -1; // or a compiled code entry when 0 or more
    bool viewsEnabled = false, clearWindowColour = false, clearBeforeDraw = true;
    RoomBackground backgrounds[8];
    RoomView views[8];
    std::vector<RoomInstance> instances;
    std::vector<RoomTile> tiles;
    // Physics world settings, written for data versions 6 and later.
    bool physics = false;
    float gravityX = 0, gravityY = 10, pixelToMetre = 0.1f;
};

// The ROOM chunk for the given data version; bytecode games write -1 for "no code".
void WriteRooms(ChunkContext& c, const std::vector<Room>& rooms, int dataVersion, bool bytecode);

struct PathPoint {
    float x = 0, y = 0, speed = 100;
};
struct Path {
    std::string name;
    int32_t kind = 0; // 0 straight, 1 smooth
    bool closed = false;
    int32_t precision = 4;
    std::vector<PathPoint> points;
};
void WritePaths(ChunkContext& c, const std::vector<Path>& paths);

// A moment of a timeline: its step and its action, as an object event's code (source text, or a
// compiled code index when 0 or more).
struct TimelineMoment {
    int32_t time = 0;
    std::string source;
    int32_t codeIndex = -1;
};
struct Timeline {
    std::string name;
    std::vector<TimelineMoment> moments; // ascending times
};
void WriteTimelines(ChunkContext& c, const std::vector<Timeline>& timelines);

// A shader of the shader chunk: four (vertex, fragment) source pairs for different targets, of which
// the third (sources 4 and 5) is the HLSL pair the engine compiles; an empty source is absent. An
// extended entry (version 1 or 2) also carries precompiled programs.
struct Shader {
    bool exists = true; // false: an entry offset of 0
    std::string name;
    uint32_t type = 2;
    std::string sources[8];
    std::vector<std::string> attributes;
    int version = 0; // 0: not extended
    std::vector<uint8_t> programs[4];
    std::vector<uint8_t> programsV2[2];
    void SetHlsl(const std::string& vertex, const std::string& fragment) {
        sources[4] = vertex;
        sources[5] = fragment;
    }
};
void WriteShaders(ChunkContext& c, const std::vector<Shader>& shaders);

// A sound of the sound chunk. The kind word: for the positional engine the storage kind (0 or 101: a WAV
// image in memory; 1 to 100: an Ogg file of its own, streamed; 102: an Ogg image in memory, streamed;
// 103: an Ogg image decoded whole when its group loads), for the older layer the sound kind. The group word is the audio group for the
// positional engine and the preload flag for the older one; audoIndex picks the sound's AUDO entry.
struct Sound {
    bool exists = true; // false: an empty slot
    std::string name;
    int32_t kind = 0;
    std::string extension = ".wav";
    std::string fileName;
    uint32_t effects = 0;
    float volume = 1, pan = 0;
    int32_t group = 0;
    int32_t audoIndex = -1;
};
void WriteSounds(ChunkContext& c, const std::vector<Sound>& sounds);
// The AUDO chunk: each entry a size word and the file image.
void WriteAudio(ChunkContext& c, const std::vector<std::vector<uint8_t>>& entries);
// The AGRP chunk: one entry per group naming it.
void WriteAudioGroups(ChunkContext& c, const std::vector<std::string>& names);

// An audio-group file ("audiogroup%d.dat"): a FORM container holding one AUDO chunk whose entry
// offsets count from the first byte of the file.
std::vector<uint8_t> MakeAudioGroupFile(const std::vector<std::vector<uint8_t>>& entries);
// Extension packages of the EXTN chunk: files (1 native library, 2 script code, 3 no code, 4 other)
// with their init and final function names, and the functions they declare. Empty texts are written
// as absent.
struct ExtensionFunction {
    std::string name, externalName;
    int32_t id = 0;
    int32_t callKind = 11;   // 12: stdcall
    int32_t resultType = 2;  // 1 string, 2 real
    bool anyCount = false;   // writes the count -1 and no types
    std::vector<int32_t> argTypes; // 1 string, 2 real
};
struct ExtensionFile {
    bool exists = true; // false: offset 0
    std::string fileName, initName, finalName;
    int32_t kind = 1;
    std::vector<ExtensionFunction> functions;
};
struct Extension {
    bool exists = true; // false: an empty slot
    std::string folderName, name, third;
    std::vector<ExtensionFile> files;
};
void WriteExtensions(ChunkContext& c, const std::vector<Extension>& extensions);

// A RIFF WAVE image of interleaved 8-bit unsigned or 16-bit signed PCM (bits 8 or 16).
std::vector<uint8_t> MakeWav(const std::vector<int16_t>& samples, int channels, int rate, int bits = 16);

// The debug-information file beside a game with a code chunk: per code entry (by index) its source
// text and its line table of {bytecode offset, byte position in the source} pairs, in offset order;
// and the creation-code texts of placed instances, over all rooms in order; and, in chunks of our
// own laid out like the instances' (VARS, FUNS, written when not empty), the instance-variable and
// function names the code uses.
struct DebugCode {
    std::string source; // empty: none
    std::vector<std::pair<uint32_t, uint32_t>> lines;
};
struct DebugInfo {
    std::vector<DebugCode> codes;
    std::vector<std::string> instances;
    std::vector<std::string> variables, functions;
    bool Empty() const { return codes.empty() && instances.empty() && variables.empty() && functions.empty(); }
};
std::vector<uint8_t> BuildDebugFile(const DebugInfo& info);

// One body of a code chunk: its name, its bytes, and the places that name a variable or a function
// (offsets of their instructions in the body), whose operands the loader binds by name.
struct CodeUse {
    uint32_t at;
    std::string name;
    bool function;
};
struct CodeBody {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<CodeUse> uses;
};

class GameWriter;
// Sets the CODE, VARI and FUNC chunks of game from the bodies (the game then counts as compiled):
// each use becomes a link of its name's reference chain.
void SetCodeChunks(GameWriter& game, std::vector<CodeBody> codes);

class GameWriter {
public:
    using ChunkFn = std::function<void(ChunkContext&)>;

    Header header;
    bool writeHeader = true;
    Options options;
    bool writeOptions = true;
    std::vector<Script> scripts;
    bool writeScripts = true;
    std::vector<Object> objects; // the object chunk is written when there are objects
    std::vector<Room> rooms;     // the room chunk is written when there are rooms; with no room order
                                 // in the header the rooms follow in index order
    // Written with the texture pages (TPAG) and textures (TXTR) that hold their images when there
    // are any.
    std::vector<Sprite> sprites;
    std::vector<Background> backgrounds;
    std::vector<Font> fonts;
    // The 256 code points at the end of the font chunk (entry i holds i when empty).
    std::vector<uint16_t> fontCodePoints;
    int pageSize = 1024;             // the side of a texture page; larger images get a page of their own
    std::vector<Path> paths;         // PATH, when there are paths
    std::vector<Timeline> timelines; // TMLN, when there are timelines
    std::vector<Shader> shaders;     // SHDR, when there are shaders
    std::vector<Sound> sounds;       // SOND, when there are sounds
    std::vector<std::vector<uint8_t>> audio; // AUDO entries, when there are any
    std::vector<std::string> audioGroups;    // AGRP, when there are groups
    std::vector<Extension> extensions;       // EXTN, when there are packages
    // Files the game finds beside its data file (name relative to that folder, "/" separated; folders
    // are made as needed), written by WriteFile.
    struct SideFile {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<SideFile> sideFiles;
    // Written by WriteFile beside the data file, named like it with the extension ".nbdebug", when
    // not empty.
    DebugInfo debugInfo;

    // A chunk of the given tag written by fn, placed in the loader's order of tags (unknown tags after
    // the known ones, in the order added). Replaces a built-in writer of the same tag.
    void SetChunk(const std::string& tag, ChunkFn fn);
    // A chunk with raw payload bytes. An unknown tag goes after the chunk tagged after when there is
    // one (else after the known ones).
    void SetRawChunk(const std::string& tag, std::vector<uint8_t> payload, const std::string& after = "");

    // Extra strings for the string chunk (referenced strings are added on their own).
    void AddString(const std::string& s);
    // Strings that code pushes by index: the string chunk starts with them, in this order.
    std::vector<std::string> codeStrings;

    std::vector<uint8_t> Build() const;
    // Writes Build() to path and the side files beside it; false with a message in error when a file
    // cannot be written.
    bool WriteFile(const std::string& path, std::string* error = nullptr) const;

    // The tags of the built file in order (what the loader logs, one per chunk).
    std::vector<std::string> Tags() const;

private:
    struct Prepared {
        Header header;
        std::vector<Room> rooms;
    };
    // The header and rooms as written: ids given and the room order filled in.
    Prepared Prepare() const;
    struct Entry {
        std::string tag;
        ChunkFn fn;
        std::string after; // unknown tags: the chunk it follows
    };
    std::vector<Entry> Chunks() const;
    std::vector<Entry> m_extra;
    std::vector<std::string> m_strings;
};

// The order of tags in a data file as the editor writes it.
const std::vector<std::string>& ChunkOrder();

} // namespace gamepack
