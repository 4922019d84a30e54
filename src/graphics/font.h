// Fonts: the table filled from the game data's font chunk and by font_add and the sprite-font
// functions. A font maps code points to glyphs: rectangles on a texture (a texture page, the
// FreeType glyph atlas, or the built-in font's image) or frames of a sprite. Drawing a line of glyphs
// lives in font_draw.cpp; the FreeType face and its glyph atlas in font_freetype.cpp.
#pragma once

#include <cstdint>
#include <vector>

struct ChunkView;
struct TPageEntry;
struct TextureNode;
struct FT_FaceRec_;

struct FontGlyph {
    uint32_t code; // a code point: sprite and FreeType fonts reach beyond U+FFFF
    int16_t x, y;  // -1, -1: a FreeType glyph not in the atlas now
    int16_t w, h;  // a sprite font keeps the frame index in w
    int16_t shift;
    int16_t offset;
    // Rows from the line's top down to the top of the box: a FreeType glyph's box is its own bitmap,
    // which may start below the line's top or above it (an accent past the ascender). 0 for others.
    int16_t top = 0;
};

struct GlyphCell {
    GlyphCell* next; // towards the tail
    GlyphCell* prev; // towards the head
    FontGlyph* glyph;
    int32_t x, y;
};

// The glyph atlas of a FreeType font: cells reused in the order they were filled.
struct GlyphCache {
    GlyphCell* head = nullptr; // filled most recently
    GlyphCell* tail = nullptr; // filled longest ago: the next one reused
    TextureNode* node = nullptr;
    int32_t atlasTexture = -1;
    int32_t cellCount = 0;
    FT_FaceRec_* face = nullptr;
    int32_t cellWidth = 0, cellHeight = 0;
    int32_t atlasWidth = 0, atlasHeight = 0;
    int32_t borderX = 0, borderY = 0;
    int32_t ascender = 0; // of the face at its size, in pixels (rounded up)

    // Cells of glyphWidth x glyphHeight: the largest bitmap of the face's glyphs.
    void Init(int width, int height, FT_FaceRec_* face, int glyphWidth, int glyphHeight);
    // Renders the glyph into the cell filled longest ago; null when the atlas has no cells.
    GlyphCell* Fill(FontGlyph* glyph);
    void Clear();
};

class CFontQV {
public:
    CFontQV() { Reset(); }
    virtual ~CFontQV();
    CFontQV(const CFontQV&) = delete;
    CFontQV& operator=(const CFontQV&) = delete;

    void Reset();
    // The record at offset (from the start of the file) of the font chunk; false when it does not
    // lie inside the file.
    bool LoadFromChunk(uint32_t record);
    void CreateFromFile(const char* faceName, int size, bool bold, bool italic, int first, int last);
    // One character a frame, in order; the space is added when the characters have none.
    void CreateFromSprite(int sprite, std::vector<uint32_t> codes, bool proportional, int separation);
    // The built-in font: table holds {x, y, w, h} bytes for each code first .. last.
    void InitFromGlyphTable(const uint8_t* table, int first, int last, int texture);
    void RebuildTexture();
    void FreeTexture();

    // The glyph of a code point, rendered into the atlas first when it is not there; null for none.
    FontGlyph* FindGlyph(uint32_t code);
    int GlyphShift(uint32_t code);
    // Lines are code points up to a 0.
    int TextWidth(const uint32_t* text);
    int TextHeight(const uint32_t*) const { return lineHeight; }
    // The texture-page entry (chunk and built-in fonts) or null.
    TPageEntry* Entry() const;
    // entry's handle when it has one, else the own texture index (-1 for none).
    int64_t GetTexture() const;

    // One line of text (no breaks) with its top-left at the pen (x, y); font_draw.cpp. Colours have red
    // in the low byte, alpha is a fraction, angles are degrees; gradients run over the whole line
    // clockwise from the top left.
    void Draw(float x, float y, const uint32_t* text, uint32_t colour, double alpha);
    void DrawTransformed(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                         uint32_t colour, double alpha);
    void DrawColoured(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                      uint32_t c4, double alpha);
    void DrawTransformedColoured(float x, float y, const uint32_t* text, float xscale, float yscale,
                                 float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                 double alpha);

    const char* GetFontName() const { return faceName; }
    int GetSize() const { return size; }
    bool GetBold() const { return bold; }
    bool GetItalic() const { return italic; }
    int GetFirst() const { return first; }
    int GetLast() const { return last; }

    char* faceName = nullptr; // tracked
    int32_t size = 12;
    bool bold = false, italic = false;
    int32_t charset = 0;
    int32_t antiAlias = 0;
    int32_t first = 32, last = 128;
    int32_t sprite = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t lineHeight = 0;
    std::vector<uint8_t> mask; // never filled by this engine; kept for RebuildTexture
    int32_t texture = -1;
    uint32_t entryOffset = 0;       // chunk fonts: their entry's record in the game data
    TPageEntry* ownEntry = nullptr; // the built-in font's entry, owned
    std::vector<FontGlyph*> glyphs; // sorted by code
    std::vector<FontGlyph> records; // what glyphs point into
    float scaleX = 1.0f, scaleY = 1.0f;
    float texelInset = 0.5f;
    uint8_t* fileData = nullptr; // tracked; the FreeType face reads from it
    int32_t fileSize = 0;
    GlyphCache cache;

    int GlyphCount() const { return static_cast<int>(glyphs.size()); }

private:
    void LoadFreeType();
    void DrawQuads(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                   bool rotated, bool giveBack, uint32_t colour, double alpha);
    void DrawGradient(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                      uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, double alpha);
    void SortGlyphs();
};

// The table. Font_Reset empties it (and starts FreeType once); Font_Load reads the font chunk.
void Font_Reset();
bool Font_Load(const ChunkView& chunk);
void Font_InitTextures();
void Font_FreeAll();
bool Font_Exists(int index);
CFontQV* Font_Get(int index);
const char* Font_GetName(int index);
int Font_Find(const char* name);
int Font_Count();
int Font_Add(const char* faceName, int size, bool bold, bool italic, int first, int last);
int Font_AddSprite(int sprite, int first, bool proportional, int separation);
int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation);
bool Font_Replace(int index, const char* faceName, int size, bool bold, bool italic, int first, int last);
bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation);
bool Font_ReplaceSpriteExt(int index, int sprite, const char* characters, bool proportional, int separation);
bool Font_Delete(int index);
// The code-point table at the end of the loaded font chunk (256 entries), null when none was loaded.
const uint16_t* Font_CodePointTable();

// The built-in font's picture (a PNG of 256 x 128) and its glyph table for codes 32 to 136.
constexpr int kBuiltinFontFirst = 32, kBuiltinFontLast = 136;
constexpr int kBuiltinFontImage = 15; // in the table of embedded images
const uint8_t* Font_BuiltinGlyphTable();
const uint8_t* Font_BuiltinImage(uint32_t* size);
// The table of images built into the program: the particle shapes at 1 to 14, the built-in font's
// picture at its place.
const void* EmbeddedImages_Block();
