/*
 * Keeps the numbered table of fonts and builds each font's glyph list from a record in the game
 * data, a font file, a fixed glyph table or the frames of a sprite. Fonts and names lie in two
 * parallel arrays, and a deleted font leaves an empty slot, so the other numbers stay as they
 * were. Within a font, records owns the glyphs and glyphs points into it, sorted by code for the
 * binary search. Drawing asks FindGlyph, which may render into the glyph cache, while measuring
 * uses LookUp, which does not. Every builder starts with Reset, which also serves the destructor.
 */
#include "graphics/font.h"

#include "foundation/console.h"
#include "foundation/game_data_view.h"
#include "foundation/memory.h"
#include "foundation/name_index.h"
#include "foundation/utf8_codec.h"
#include "graphics/sprite.h"
#include "render/bitmap32.h"
#include "render/texture_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

// Null until Font_Reset has started FreeType; a failed start leaves it null, so the next reset
// tries again.
FT_Library g_FreeTypeLibrary = nullptr;

namespace {

// Names to indices, in place of a walk over the table.
NameIndex& g_fontNameIndex = *new NameIndex;

// A null entry is a deleted font, or one whose offset in the chunk was 0.
std::vector<CFontQV*> g_fonts;
std::vector<char*> g_fontNames; // tracked
std::array<uint16_t, 256> g_codePoints{};
// While this is false, SpriteCharacters uses the indices themselves and Font_CodePointTable
// returns null.
bool g_haveCodePoints = false;

// Eleven 32-bit words, the last of them the glyph count; that many 32-bit glyph offsets follow
// directly.
constexpr uint32_t kRecordBytes = 44;
constexpr uint32_t kGlyphBytes = 14;

// Takes the pointer by reference, so that its owner is not left holding a freed address.
void FreeName(char*& name) {
    MemoryManager::Free(name);
    name = nullptr;
}

// Font 7 becomes "__newfont7". The copy belongs to the name table and is freed by Font_Delete or
// Font_Reset.
char* NewFontName(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "__newfont%d", index);
    return QV_STRDUP(text);
}

// Takes ownership of the font. Both arrays grow together, which keeps a font and its name under
// the same number.
int AppendFont(CFontQV* font) {
    int index = static_cast<int>(g_fonts.size());
    // The arrays grow five slots at a time.
    if (g_fonts.size() == g_fonts.capacity()) {
        g_fonts.reserve(g_fonts.size() + 5);
        g_fontNames.reserve(g_fontNames.size() + 5);
    }
    g_fonts.push_back(font);
    g_fontNames.push_back(NewFontName(index));
    return index;
}

// Also true for an empty slot; Font_Exists checks for that as well.
bool InRange(int index) { return index >= 0 && index < static_cast<int>(g_fonts.size()); }

// The caller has finished the new font by now, so the old one is deleted only when its successor
// is ready. The slot keeps its number and name.
void ReplaceSlot(int index, CFontQV* font) {
    g_fontNameIndex.Invalidate();
    delete g_fonts[index];
    g_fonts[index] = font;
}

// The characters of a sprite font made with font_add_sprite: one per frame, from the code-point
// table at first, first + 1, ...; the walk stays inside the table's 256 entries and ends at an entry
// of 0. Without a loaded table the entries are the code points themselves.
std::vector<uint32_t> SpriteCharacters(int first, int frameCount) {
    std::vector<uint32_t> out;
    // Summed in 64 bits so that a large first cannot overflow. A first of 250 with 20 frames stops
    // at 256 and gives the six entries 250 to 255.
    int64_t end = std::min<int64_t>(int64_t(first) + frameCount, 256);
    for (int64_t i = std::max(first, 0); i < end; i++) {
        uint32_t c = g_haveCodePoints ? g_codePoints[size_t(i)] : uint32_t(i);
        // Without a table, entry 0 is itself 0, so a first of 0 or less gives an empty list.
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

// font_replace_sprite's consecutive code points first, first + 1, ...; they end before the first
// number that is no code point (0 and below, beyond U+10FFFF).
std::vector<uint32_t> ConsecutiveCharacters(int first, int frameCount) {
    std::vector<uint32_t> out;
    for (int64_t c = first; c < int64_t(first) + frameCount && c > 0 && c <= kLastCodePoint; c++)
        out.push_back(uint32_t(c));
    return out;
}

std::vector<uint32_t> DecodeCharacters(const char* characters) {
    std::vector<uint32_t> out;
    // A null string reads as empty. The decoder moves the cursor past each character, and the loop
    // ends at the terminating zero.
    for (const char* cursor = characters ? characters : ""; *cursor;) out.push_back(Utf8DecodeChar(&cursor));
    return out;
}

} // namespace

// ---- the record ---------------------------------------------------------------------------------

CFontQV::~CFontQV() { Reset(); }

void CFontQV::Reset() {
    cache.DropPages(); // while the name its console lines give is there
    FreeName(faceName);
    if (cache.face) FT_Done_Face(cache.face); // before the bytes it reads from
    cache = GlyphCache{};
    MemoryManager::Free(fileData);
    fileData = nullptr;
    fileSize = 0;
    FreeTexture();
    mask.clear();
    if (ownEntry) {
        GR_TPage_ForgetHandle(ownEntry);
        delete ownEntry;
        ownEntry = nullptr;
    }
    entryOffset = 0;
    size = 12;
    bold = italic = false;
    first = 32;
    last = 128;
    sprite = -1;
    scaleX = scaleY = 1.0f;
    texelInset = 0.5f;
    lineHeight = 0;
    charset = 0;
    antiAlias = 0;
    textureWidth = textureHeight = 0;
    // glyphs holds addresses of elements of records, so the two must be emptied together.
    glyphs.clear();
    records.clear();
}

// Reads the record at this offset of the game image, not of the chunk. On false the font may be
// half filled, and Font_Load deletes it.
bool CFontQV::LoadFromChunk(uint32_t record) {
    Reset();
    GameDataView file = g_GameImage.View();
    if (!file.Has(record, kRecordBytes)) return false;
    uint32_t count = file.U32(record + 40);
    // The product is taken in 64 bits: a damaged count of 0x40000001 times 4 would wrap to 4 in 32
    // bits and pass the check.
    if (!file.Has(record + kRecordBytes, uint64_t(count) * 4)) return false;
    const char* face = nullptr;
    if (!file.StringAt(file.U32(record + 4), &face)) return false;
    entryOffset = file.U32(record + 28);
    size = file.I32(record + 8);
    bold = file.U32(record + 12) != 0;
    italic = file.U32(record + 16) != 0;
    // Three values share this word: first in the low 16 bits, then a byte for charset and a byte
    // for antiAlias plus one. 0x02010020 gives first 32, charset 1 and antiAlias 1. A zero byte
    // leaves the value set by Reset.
    uint32_t word = file.U32(record + 20);
    first = static_cast<int32_t>(word & 0xFFFF);
    if (word >> 16 & 0xFF) charset = static_cast<int32_t>(word >> 16 & 0xFF);
    if (word >> 24) antiAlias = static_cast<int32_t>(word >> 24) - 1;
    last = file.I32(record + 24);
    uint32_t sx = file.U32(record + 32), sy = file.U32(record + 36);
    // Copies the bits unchanged, since the file stores these words as floats; an assignment would
    // convert the integer's value instead.
    std::memcpy(&scaleX, &sx, 4);
    std::memcpy(&scaleY, &sy, 4);
    // Glyph offsets of 0 name no glyph: such slots are left out rather than kept as holes.
    records.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t at = file.U32(record + kRecordBytes + 4 * i);
        if (at == 0) continue;
        if (!file.Has(at, kGlyphBytes)) return false;
        FontGlyph g{file.U16(at),
                    int16_t(file.U16(at + 2)),
                    int16_t(file.U16(at + 4)),
                    int16_t(file.U16(at + 6)),
                    int16_t(file.U16(at + 8)),
                    int16_t(file.U16(at + 10)),
                    int16_t(file.U16(at + 12))};
        records.push_back(g);
    }
    // Addresses are taken only once records has its final size, because a reallocation would leave
    // them dangling. Nothing is sorted here, so Search relies on the file listing its glyphs by
    // ascending code. The tallest glyph sets the line height: 9, 14 and 11 give 14.
    for (FontGlyph& g : records) {
        glyphs.push_back(&g);
        lineHeight = std::max<int32_t>(lineHeight, g.h);
    }
    if (face) faceName = QV_STRDUP(face);
    if (TPageEntry* e = Entry()) {
        textureWidth = e->w;
        textureHeight = e->h;
    }
    return true;
}

void CFontQV::CreateFromFile(const char* name, int pixelSize, bool isBold, bool isItalic, int firstChar,
                             int lastChar) {
    Reset();
    faceName = QV_STRDUP(name ? name : "");
    size = pixelSize;
    bold = isBold;
    italic = isItalic;
    // The range is held within 0 to 255: a request for -5 to 300 becomes 0 to 255.
    first = std::max(firstChar, 0);
    last = lastChar < 256 ? lastChar : 255;
    charset = 0;
    antiAlias = 3;
    // Takes no arguments, so the name, size, style and range must already be in the fields.
    LoadFreeType();
    // With a face, glyphs are rendered on demand by FindGlyph, so a texture is built from the mask
    // only when there is neither a face nor a texture.
    if (texture < 0 && !cache.face) RebuildTexture();
}

void CFontQV::InitFromGlyphTable(const uint8_t* table, int firstChar, int lastChar, int textureIndex) {
    Reset();
    faceName = QV_STRDUP("debug");
    size = 10;
    charset = 0;
    antiAlias = 3;
    first = firstChar;
    last = lastChar;
    // Sized once, before any address is taken. 32 to 127 gives 96 records; a last below first
    // gives none, and the loop does not run.
    records.resize(size_t(std::max(lastChar - firstChar + 1, 0)));
    for (int c = firstChar; c <= lastChar; c++) {
        // Each character has four bytes; the third is both the glyph's width and its shift.
        const uint8_t* row = table + 4 * (c - firstChar);
        FontGlyph& g = records[size_t(c - firstChar)];
        g = FontGlyph{uint32_t(c), row[0], row[1], row[2], row[3], row[2], 0};
        glyphs.push_back(&g);
        lineHeight = std::max<int32_t>(lineHeight, g.h);
    }
    // Covers the whole 256 by 128 picture. The font owns this entry, Entry prefers it to one from
    // the game data, and Reset deletes it.
    ownEntry = new TPageEntry{0, 0, 256, 128, 0, 0, 256, 128, 256, 128, int16_t(textureIndex)};
    textureWidth = 256;
    textureHeight = 128;
}

// Frees the old texture first, so repeated calls do not leak. Sprite fonts and fonts with an empty
// mask, such as those from the game data, end up without a texture here.
void CFontQV::RebuildTexture() {
    FreeTexture();
    if (sprite < 0 && faceName && *faceName && !mask.empty())
        texture = GR_Texture_CreateAlpha(textureWidth, textureHeight, mask.data());
}

void CFontQV::FreeTexture() {
    cache.DropPages();
    if (texture >= 0) GR_Texture_Free(texture);
    // -1 stands for no texture, as 0 is a valid number; a second call then frees nothing.
    texture = -1;
}

// Moves only the pointers, so records stays in frame order. Glyphs with equal codes keep their
// relative order.
void CFontQV::SortGlyphs() {
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const FontGlyph* a, const FontGlyph* b) { return a->code < b->code; });
}

// Needs glyphs in ascending order of code. For 66 among 32, 65, 66, 90 the middle is first 1 (65),
// then 2, which is returned. An empty list gives -1 at once.
int CFontQV::Search(uint32_t code) const {
    int low = 0, high = GlyphCount() - 1;
    while (low <= high) {
        int middle = low + (high - low) / 2;
        const FontGlyph* g = glyphs[size_t(middle)];
        if (g->code == code) return middle;
        if (code < g->code)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

const FontGlyph* CFontQV::LookUp(uint32_t code) const {
    const int at = Search(code);
    return at < 0 ? nullptr : glyphs[size_t(at)];
}

FontGlyph* CFontQV::FindGlyph(uint32_t code) {
    const int at = Search(code);
    if (at < 0) return nullptr;
    FontGlyph* g = glyphs[size_t(at)];
    // A glyph is rendered if it has no place yet, or if Touch reports that its page no longer
    // holds it. One with another negative page is left alone, as is every glyph of a font without
    // a face.
    if (cache.face && (g->page == FontGlyph::kUnplaced || (g->page >= 0 && !cache.Touch(*g)))) cache.Fill(g);
    return g;
}

int CFontQV::GlyphShift(uint32_t code) {
    const FontGlyph* g = LookUp(code);
    return g ? g->shift : 0;
}

// Measuring renders nothing: a glyph page changes only for a glyph about to be drawn.
int CFontQV::TextWidth(const uint32_t* text) {
    if (!text) return 0;
    // The text ends at a code of 0, and a character without a glyph adds nothing: shifts of 8 and
    // 6 around a missing one give 14.
    int width = 0;
    for (; *text; ++text)
        if (const FontGlyph* g = LookUp(*text)) width += g->shift;
    return width;
}

TPageEntry* CFontQV::Entry() const {
    if (ownEntry) return ownEntry;
    return entryOffset ? GR_TPage_FromOffset(entryOffset) : nullptr;
}

// A page entry comes first, then the glyph cache, then the font's own texture, which may be -1.
int64_t CFontQV::GetTexture() const {
    if (TPageEntry* e = Entry()) return GR_TPage_Handle(e);
    return cache.face ? cache.FirstTexture() : texture;
}

// Code j belongs to frame j. The list is passed by value because it is cut and extended here. A
// missing or non-bitmap sprite leaves the font empty, as Reset made it.
void CFontQV::CreateFromSprite(int spriteIndex, std::vector<uint32_t> codes, bool proportional,
                               int separation) {
    Reset();
    CSprite* sp = Sprite_Get(spriteIndex);
    // Only bitmap frames make glyphs: a skeleton sprite reports 2,147,483,647 frames.
    if (!sp || sp->type != kSpriteBitmap) return;
    sprite = spriteIndex;
    bool hadSpace = std::find(codes.begin(), codes.end(), 32u) != codes.end();
    // Codes beyond the last frame have no picture: ten codes on six frames keep the first six.
    if (codes.size() > size_t(sp->frameCount)) codes.resize(size_t(sp->frameCount));
    bool addedSpace = !hadSpace;
    if (addedSpace) codes.push_back(32);
    records.resize(codes.size());
    int widest = -999;
    for (size_t j = 0; j < codes.size(); j++) {
        FontGlyph& g = records[j];
        g = FontGlyph{codes[j], 0, 0, int16_t(j), int16_t(sp->height), 0, 0};
        lineHeight = std::max<int32_t>(lineHeight, sp->height);
        if (j < size_t(sp->frameCount) && proportional) {
            BitmapBounds* r = sp->GetFrameRect(int(j));
            // With opaque columns 3 to 10 and a separation of 2, the shift is 9 and the offset -3,
            // which cancels the empty columns on the left.
            g.shift = int16_t(int64_t(r->right) - r->left + separation); // the separation is any int
            g.offset = int16_t(-r->left);
            MemoryManager::Free(r);
        } else {
            g.shift = int16_t(int64_t(sp->width) + separation);
        }
        if (!(addedSpace && j + 1 == codes.size()) && g.code != 32) widest = std::max(widest, int(g.shift));
        glyphs.push_back(&g);
    }
    // The added space has no frame of its own, so it takes the widest shift among the other
    // glyphs, replacing what the loop gave it. It is still the last record, since sorting moves
    // only pointers.
    if (addedSpace) records.back().shift = int16_t(widest);
    SortGlyphs();
    first = glyphs.empty() ? 0 : int32_t(glyphs.front()->code);
    // Counted from the number of glyphs, not the highest code: 32, 65 and 90 give first 32 and
    // last 35.
    last = first + GlyphCount();
}

// ---- the table -----------------------------------------------------------------------------------

void Font_Reset() {
    if (!g_FreeTypeLibrary) {
        if (FT_Error e = FT_Init_FreeType(&g_FreeTypeLibrary)) {
            g_MainConsole->Output("Error while initialising FreeType %d\n", e);
            g_FreeTypeLibrary = nullptr;
        }
    }
    for (CFontQV* f : g_fonts) delete f;
    for (char* n : g_fontNames) MemoryManager::Free(n);
    g_fonts = {};
    g_fontNames = {};
    g_haveCodePoints = false;
}

bool Font_Load(const ChunkView& chunk) {
    g_fontNameIndex.Invalidate();
    Font_Reset(); // a table an earlier load left is replaced, not dropped
    GameDataView c{chunk.payload, chunk.length};
    // A chunk too short for a count means no fonts, which is not an error.
    if (!c.Has(0, 4)) return true;
    uint32_t n = c.U32(0);
    if (!c.Has(4, uint64_t(n) * 4)) {
        g_MainConsole->Output("FONT chunk damaged\n");
        return false;
    }
    // The code-point table fills the last 512 bytes, if there is room for it after the offsets:
    // three fonts need 4 + 12 + 512 = 528 bytes.
    if (chunk.length >= 4 + uint64_t(n) * 4 + 512) {
        for (int i = 0; i < 256; i++) g_codePoints[size_t(i)] = c.U16(chunk.length - 512 + 2 * i);
        g_haveCodePoints = true;
    }
    // Sized up front so that entry i becomes font i, even when earlier entries are empty.
    g_fonts.assign(n, nullptr);
    g_fontNames.assign(n, nullptr);
    GameDataView file = g_GameImage.View();
    for (uint32_t i = 0; i < n; i++) {
        uint32_t at = c.U32(4 + 4 * i);
        if (at == 0) continue;
        auto* font = new CFontQV();
        const char* name = nullptr;
        // LoadFromChunk goes first because it checks that the record lies inside the image before
        // its name offset is read here.
        if (!font->LoadFromChunk(at) || !file.StringAt(file.U32(at), &name)) {
            delete font;
            g_MainConsole->Output("FONT chunk damaged\n");
            return false;
        }
        g_fonts[i] = font;
        g_fontNames[i] = QV_STRDUP(name ? name : "");
    }
    return true;
}

void Font_InitTextures() {
    g_MainConsole->Output("Font_InitTextures()\n");
    for (CFontQV* f : g_fonts)
        if (f) f->RebuildTexture();
}

void Font_FreeAll() {
    // Font_Reset frees the names without touching the index, so the index is invalidated here, as
    // in Font_Load.
    g_fontNameIndex.Invalidate();
    for (CFontQV* f : g_fonts)
        if (f) f->FreeTexture();
    Font_Reset();
}

bool Font_Exists(int index) { return InRange(index) && g_fonts[size_t(index)]; }

// Null for an empty slot as well as for a number outside the table.
CFontQV* Font_Get(int index) { return InRange(index) ? g_fonts[size_t(index)] : nullptr; }

const char* Font_GetName(int index) {
    return Font_Exists(index) ? g_fontNames[size_t(index)] : "<undefined>";
}

int Font_Find(const char* name) {
    return g_fontNameIndex.Lookup(name, static_cast<int>(g_fonts.size()), [](int i) -> const char* {
        return g_fonts[size_t(i)] ? g_fontNames[size_t(i)] : nullptr;
    });
}

// Counts empty slots too: three fonts with one deleted still give 3.
int Font_Count() { return static_cast<int>(g_fonts.size()); }

const uint16_t* Font_CodePointTable() { return g_haveCodePoints ? g_codePoints.data() : nullptr; }

// The font gets a slot even if nothing could be loaded, so the returned number is no sign of
// success.
int Font_Add(const char* faceName, int size, bool bold, bool italic, int first, int last) {
    auto* font = new CFontQV();
    font->CreateFromFile(faceName, size, bold, italic, first, last);
    return AppendFont(font);
}

int Font_AddSprite(int sprite, int first, bool proportional, int separation) {
    CSprite* sp = Sprite_Get(sprite);
    auto* font = new CFontQV();
    font->CreateFromSprite(sprite, sp ? SpriteCharacters(first, sp->frameCount) : std::vector<uint32_t>{},
                           proportional, separation);
    return AppendFont(font);
}

// Characters go to frames in order: "AB" puts A on frame 0 and B on frame 1.
int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation) {
    auto* font = new CFontQV();
    font->CreateFromSprite(sprite, DecodeCharacters(characters), proportional, separation);
    return AppendFont(font);
}

bool Font_Replace(int index, const char* faceName, int size, bool bold, bool italic, int first, int last) {
    // Checked before the new font is allocated, so a refused call has nothing to free.
    if (!InRange(index)) return false;
    auto* font = new CFontQV();
    font->CreateFromFile(faceName, size, bold, italic, first, last);
    ReplaceSlot(index, font);
    return true;
}

// Unlike Font_AddSprite, this ignores the code-point table: first 65 with three frames is always
// 65, 66, 67.
bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation) {
    if (!InRange(index)) return false;
    CSprite* sp = Sprite_Get(sprite);
    auto* font = new CFontQV();
    font->CreateFromSprite(sprite,
                           sp ? ConsecutiveCharacters(first, sp->frameCount) : std::vector<uint32_t>{},
                           proportional, separation);
    ReplaceSlot(index, font);
    return true;
}

bool Font_ReplaceSpriteExt(int index, int sprite, const char* characters, bool proportional, int separation) {
    if (!InRange(index)) return false;
    auto* font = new CFontQV();
    font->CreateFromSprite(sprite, DecodeCharacters(characters), proportional, separation);
    ReplaceSlot(index, font);
    return true;
}

// Empties the slot without removing it, so later fonts keep their numbers. Deleting the same
// number again returns false.
bool Font_Delete(int index) {
    g_fontNameIndex.Invalidate();
    if (!Font_Exists(index)) return false;
    delete g_fonts[size_t(index)];
    g_fonts[size_t(index)] = nullptr;
    FreeName(g_fontNames[size_t(index)]);
    return true;
}
