// Backgrounds: still images that rooms tile, that tiles cut parts from and that scripts draw. The
// table is filled from the game data's background chunk; run-time backgrounds keep their pixels and
// draw from an own texture.
#pragma once

#include <cstdint>

struct CBitmap32;
struct TPageEntry;
struct ChunkView;
class TBitmap;

class CBackground {
public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    void Clear();
    // Fills the record at offset (from the start of the file); false with why for a damaged one.
    bool LoadFromChunk(const ChunkView& chunk, uint32_t record, const char** why);
    void RecreateTexture();
    // Fills the record from a picture: sides above the texture limit give an opaque blue picture of
    // the clamped size. path32 keeps the picture's alpha; otherwise it is read as opaque.
    void CreateFromBitmap(TBitmap* source, bool removeBack, bool smooth, bool preload, bool path32);
    // Decodes a JPEG, GIF or PNG image; false (with a console line naming name) when none decodes.
    bool LoadFromMemory(const char* name, const uint8_t* bytes, int count, bool removeBack, bool smooth,
                        bool preload, bool path32);
    // Reads a game file from the save area, else from beside the game.
    bool LoadFromFile(const char* name, bool removeBack, bool smooth, bool preload, bool path32);
    void FreeTexture();
    void CreateColour(int width, int height, uint32_t colour, bool preload);
    void CreateGradient(int width, int height, uint32_t colour1, uint32_t colour2, int kind, bool preload);
    void Assign(const CBackground& source);
    void SetAlphaFromBackground(const CBackground& other);
    // The game data's page entry read back into an own bitmap and texture; false when unreadable.
    bool MaterialiseEntry();
    // The texture value for scripts: an entry handle or the own texture index.
    int64_t GetTexture() const;

    // Drawing; angles in degrees, colours with red in the low byte.
    void Draw(float x, float y);
    void DrawExt(float x, float y, float xscale, float yscale, float angle, uint32_t colour, double alpha);
    void DrawStretched(float x, float y, float w, float h, uint32_t colour, double alpha);
    void DrawPart(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                  uint32_t colour, double alpha);
    void DrawGeneral(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                     float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, double alpha);
    void DrawTiled(float x, float y, float xscale, float yscale, bool tileAcross, bool tileDown,
                   float viewLeft, float viewTop, float viewWidth, float viewHeight, uint32_t colour,
                   double alpha);

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
    bool GetTransparent() const { return transparent; }
    bool GetSmooth() const { return smooth; }
    bool GetPreload() const { return preload; }

    int32_t width = 0, height = 0;
    bool transparent = false, smooth = false, preload = false;
    int32_t texture = -1;
    CBitmap32* bitmap = nullptr;
    // The game data's entry: looked up by its file offset when drawn (0 for none), since the pages
    // are read after the backgrounds.
    uint32_t entryOffset = 0;
    TPageEntry* Entry() const;

private:
    // Draws nothing for a background with neither an entry nor a texture.
    bool Drawable() const { return entryOffset != 0 || texture >= 0; }
};

void Background_Clear();
// Reads the background chunk (the chunk handler); false, with a console line, for a damaged chunk.
bool Background_Load(const ChunkView& chunk);
void Background_InitTextures();
bool Background_Exists(int index);
CBackground* Background_Get(int index);
const char* Background_GetName(int index);
int Background_Find(const char* name);
int Background_Count();
// Appends an empty background named "__newbackground<index>"; returns the index.
int Background_AddEmpty();
bool Background_Delete(int index);
// From image files (names as the game gives them, the save area first). An http(s) address answers
// the new index (add) or false (replace) at once; the picture arrives with asynchronous event 60.
int Background_Add(const char* name, bool removeBack, bool smooth, bool preload);
int Background_AddAlpha(const char* name, bool preload);
bool Background_Replace(int index, const char* name, bool removeBack, bool smooth, bool preload);
bool Background_ReplaceAlpha(int index, const char* name, bool preload);
bool Background_Assign(int destination, int source);
// Appends a copy named "__newbackground<index>"; -1 when index names none.
int Background_Duplicate(int index);
void Background_FreeAll();
