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
    int16_t x, y;  // FreeType glyphs: the box's place on its page, while it has one
    int16_t w, h;  // a sprite font keeps the frame index in w
    int16_t shift;
    int16_t offset;
    // Rows from the line's top down to the top of the box: a FreeType glyph's box is its own bitmap,
    // which may start below the line's top or above it (an accent past the ascender). 0 for others.
    int16_t top = 0;
    // FreeType glyphs: the page of the font's glyph pages that holds the box, or one of these.
    int16_t page = kUnplaced;
    static constexpr int16_t kUnplaced = -1; // not rendered onto a page now
    static constexpr int16_t kBlank = -2;    // rendered: nothing to draw (empty, or past the texture limit)
};

// One texture of a FreeType font's glyph pages: boxes laid in shelves (rows as tall as the first box
// put in them), 2 clear texels between boxes and around the edge.
struct GlyphPage {
    struct Shelf {
        int32_t y, height, x; // x: where the next box of the shelf goes
    };
    int32_t texture = -1; // texture index; -1: the slot is free
    uint64_t serial = 0;  // the texture's serial: the index names it only while they agree
    TextureNode* node = nullptr;
    int32_t width = 0, height = 0;
    std::vector<Shelf> shelves;
    int32_t nextShelf = 0;
    std::vector<FontGlyph*> glyphs; // the glyphs whose boxes lie on it
    uint64_t lastUse = 0;           // when a glyph of it was last looked up to be drawn

    int Width() const { return width; }
    int Height() const { return height; }
    // A place for a box of w x h texels; false when the page has no room for it.
    bool Take(int w, int h, int* x, int* y);
};

// The glyph pages of a FreeType font. A glyph is rendered onto a page when it is first drawn; when no
// page has room another is taken, and past the texel budget the page drawn from longest ago is emptied
// (after the batcher has drawn whatever it holds, so no waiting draw sees another glyph's pixels).
struct GlyphCache {
    static constexpr int kPageSide = 512;
    static constexpr int kGap = 2;
    // The texels the pages of one font may hold before one is emptied for another: 16 pages of 512.
    static constexpr int64_t kTexelBudget = int64_t(16) * kPageSide * kPageSide;

    FT_FaceRec_* face = nullptr;
    std::vector<GlyphPage> pages; // page 0 is made with the font and only ever emptied
    int32_t ascender = 0;         // of the face at its size, in pixels (rounded up)
    int64_t texelBudget = kTexelBudget;
    uint64_t clock = 0;
    bool toldTooLarge = false;
    const char* fontName = ""; // the font's face name, for the console
    int32_t fontSize = 0;

    void Init(FT_FaceRec_* face, const char* name, int size);
    // Renders the glyph onto a page; false when it has nothing to draw or no page could be made.
    bool Fill(FontGlyph* glyph);
    // The glyph is about to be drawn: its page is the last one drawn from. False when its page is gone
    // (the device's textures were freed): it must be filled again.
    bool Touch(const FontGlyph& glyph);
    // Frees every page, after the batcher has drawn what it holds; the glyphs are rendered again when
    // next drawn.
    void DropPages();
    int64_t Texels() const;
    // The first page's texture (font_get_texture), -1 when there is none.
    int FirstTexture() const;

private:
    bool Live(const GlyphPage& page) const;
    bool Reserve(int w, int h, int* page, int* x, int* y);
    int NewPage(int width, int height);
    void Empty(GlyphPage& page, bool clearPixels);
    void Forget(GlyphPage& page);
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

    // The glyph of a code point, to be drawn: a FreeType glyph is rendered onto a glyph page first
    // when it is not on one (which may empty a page, drawing what the batcher holds first). Null for none.
    FontGlyph* FindGlyph(uint32_t code);
    // The glyph of a code point for measuring: nothing is rendered. Null for none.
    const FontGlyph* LookUp(uint32_t code) const;
    int GlyphShift(uint32_t code);
    // Lines are code points up to a 0.
    int TextWidth(const uint32_t* text);
    int TextHeight(const uint32_t*) const { return lineHeight; }
    // The texture-page entry (chunk and built-in fonts) or null.
    TPageEntry* Entry() const;
    // entry's handle when it has one, else the own texture index (a FreeType font's first glyph page;
    // -1 for none).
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
    void DrawPagedQuads(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                        bool rotated, uint32_t colour, double alpha);
    int Search(uint32_t code) const;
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
