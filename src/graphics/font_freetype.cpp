// Fonts from font files through FreeType: every character of the face's Unicode map gets a glyph
// record at once, its pixels only when it is first drawn, on one of the font's glyph pages. A glyph's
// box on its page is exactly its bitmap (colour layers reaching past their base glyph included), placed
// where FreeType places it (above the line's top too, for an accent that reaches past the ascender).
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "graphics/font.h"
#include "graphics/glyph_bitmap.h"
#include "render/batcher.h"
#include "render/device_textures.h"
#include "render/texture_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H

extern FT_Library g_FreeTypeLibrary;

namespace {

int RoundUp(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

// Colour bitmaps and colour layers are loaded in colour; everything else as the default flags give it.
constexpr FT_Int32 kLoadFlags = FT_LOAD_COLOR;

int16_t Clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

} // namespace

void CFontQV::LoadFreeType() {
    int byteCount = 0;
    void* bytes = nullptr;
    if (LoadSave_SaveFileExists(faceName))
        bytes = LoadSave_ReadSaveFile(faceName, &byteCount);
    else if (LoadSave_BundleFileExists(faceName))
        bytes = LoadSave_ReadBundleFile(faceName, &byteCount);
    if (!bytes) {
        g_MainConsole->Output("FreeType :: unable to find font file %s\n", faceName);
        return;
    }
    fileData = static_cast<uint8_t*>(bytes);
    fileSize = byteCount;
    if (!g_FreeTypeLibrary) return;

    FT_Face face = nullptr;
    if (FT_Error e = FT_New_Memory_Face(g_FreeTypeLibrary, fileData, fileSize, 0, &face)) {
        g_MainConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e,
                              faceName);
        return;
    }
    cache.face = face;
    if (FT_Error e = FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, 0, 0)) {
        g_MainConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
        return;
    }
    if (FT_Error e = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) {
        g_MainConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                              e, e);
        return;
    }
    // Colour layers drawn in the text's colour are white, so that the drawing colour reaches them.
    if (FT_HAS_COLOR(face)) FT_Palette_Set_Foreground_Color(face, FT_Color{255, 255, 255, 255});
    FT_UInt index = 0;
    size_t count = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
        count++;

    records.assign(count + 1, FontGlyph{});
    FontGlyph& space = records[0];
    space = FontGlyph{32, 0, 0, 0, 0, 0, 0};
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), kLoadFlags) == 0)
        space.shift = int16_t(RoundUp(face->glyph->advance.x));
    const FT_Size_Metrics& sm = face->size->metrics;
    size_t n = 1;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0 && n <= count;
         c = FT_Get_Next_Char(face, c, &index)) {
        FontGlyph& g = records[n++];
        g = FontGlyph{uint32_t(c), -1, -1, 0, 0, 0, 0};
        if (FT_Load_Glyph(face, index, kLoadFlags) != 0) continue;
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        g.w = Clamp16(RoundUp(m.width));
        g.h = Clamp16(RoundUp(sm.ascender + m.height - m.horiBearingY));
        g.shift = Clamp16(RoundUp(m.horiAdvance));
        g.offset = Clamp16(RoundUp(m.horiBearingX));
    }
    records.resize(n);
    for (FontGlyph& g : records) glyphs.push_back(&g);
    SortGlyphs();
    cache.Init(face, faceName, size);
    lineHeight = RoundUp(sm.height);
    texelInset = 0.0f;
}

void GlyphCache::Init(FT_FaceRec_* ftFace, const char* name, int size) {
    DropPages();
    face = ftFace;
    fontName = name ? name : "";
    fontSize = size;
    ascender = RoundUp(face->size->metrics.ascender);
    // The first page is there from the start, so that the font has a texture to hand out.
    NewPage(kPageSide, kPageSide);
}

bool GlyphPage::Take(int w, int h, int* x, int* y) {
    constexpr int gap = GlyphCache::kGap;
    const int width = Width(), height = Height();
    // The lowest shelf that takes the box without wasting more than half its height, else a new
    // shelf, else any shelf tall enough.
    Shelf* best = nullptr;
    for (Shelf& s : shelves)
        if (s.height >= h && s.height <= h + h / 2 + 2 && s.x + w + gap <= width && (!best || s.height < best->height))
            best = &s;
    if (!best && nextShelf + h + gap <= height && w + 2 * gap <= width) {
        shelves.push_back(Shelf{nextShelf, h, gap});
        nextShelf += h + gap;
        best = &shelves.back();
    }
    if (!best)
        for (Shelf& s : shelves)
            if (s.height >= h && s.x + w + gap <= width && (!best || s.height < best->height)) best = &s;
    if (!best) return false;
    *x = best->x;
    *y = best->y;
    best->x += w + gap;
    return true;
}

bool GlyphCache::Live(const GlyphPage& page) const {
    const TextureEntry* e = page.node ? GR_Texture_Entry(page.texture) : nullptr;
    return e && e->serial == page.serial && e->texture == page.node;
}

int64_t GlyphCache::Texels() const {
    int64_t n = 0;
    for (const GlyphPage& p : pages)
        if (p.node) n += int64_t(p.Width()) * p.Height();
    return n;
}

int GlyphCache::FirstTexture() const { return !pages.empty() && Live(pages[0]) ? pages[0].texture : -1; }

int GlyphCache::NewPage(int width, int height) {
    const int index = GR_Texture_Create(width, height, false);
    TextureNode* node = GR_Texture_Get(index);
    if (!node || !node->pixels) {
        if (index >= 0) GR_Texture_Free(index);
        return -1;
    }
    size_t slot = 0;
    while (slot < pages.size() && pages[slot].node) slot++;
    if (slot == pages.size()) pages.emplace_back();
    GlyphPage& page = pages[slot];
    page = GlyphPage{};
    page.texture = index;
    page.serial = GR_Texture_Entry(index)->serial;
    page.node = node;
    page.width = node->Width();
    page.height = node->Height();
    Empty(page, true);
    return int(slot);
}

// The page's glyphs leave it (to be rendered again when next drawn) and its texels are cleared. What
// the batcher holds may have been drawn from the page: it is drawn first.
void GlyphCache::Empty(GlyphPage& page, bool clearPixels) {
    if (!page.glyphs.empty()) GR_D3D_Flush();
    for (FontGlyph* g : page.glyphs) g->page = FontGlyph::kUnplaced;
    page.glyphs.clear();
    page.shelves.clear();
    page.nextShelf = kGap;
    if (!clearPixels || !Live(page)) return;
    TextureNode* node = page.node;
    std::fill(reinterpret_cast<uint32_t*>(node->pixels),
              reinterpret_cast<uint32_t*>(node->pixels) + size_t(page.width) * page.height, 0x00FFFFFFu);
    GR_D3D_UpdateTextureRect(node, 0, 0, page.width, page.height);
}

// The device freed the texture under the page (its index may name another texture now): the page is
// forgotten, not freed.
void GlyphCache::Forget(GlyphPage& page) {
    Empty(page, false);
    page = GlyphPage{};
}

void GlyphCache::DropPages() {
    for (GlyphPage& page : pages) {
        if (!page.node) continue;
        Empty(page, false);
        // A texture the device already freed (its index may name another texture now) is left alone.
        if (Live(page)) GR_Texture_Free(page.texture);
    }
    pages.clear();
}

bool GlyphCache::Touch(const FontGlyph& glyph) {
    if (glyph.page < 0 || size_t(glyph.page) >= pages.size()) return false;
    GlyphPage& page = pages[size_t(glyph.page)];
    if (!Live(page)) {
        Forget(page);
        return false;
    }
    page.lastUse = ++clock;
    return true;
}

bool GlyphCache::Reserve(int w, int h, int* index, int* x, int* y) {
    for (GlyphPage& p : pages)
        if (p.node && !Live(p)) Forget(p);
    for (size_t i = 0; i < pages.size(); i++)
        if (pages[i].node && pages[i].Take(w, h, x, y)) {
            *index = int(i);
            return true;
        }
    // A glyph larger than a page gets a page of its own size.
    const int pageW = std::max(kPageSide, w + 2 * kGap), pageH = std::max(kPageSide, h + 2 * kGap);
    const int64_t newTexels = int64_t(GR_D3D_PowerOfTwo(pageW)) * GR_D3D_PowerOfTwo(pageH);
    while (Texels() + newTexels > texelBudget) {
        GlyphPage* oldest = nullptr;
        for (GlyphPage& p : pages)
            if (p.node && !p.glyphs.empty() && (!oldest || p.lastUse < oldest->lastUse)) oldest = &p;
        if (!oldest) break; // only empty pages are left: the new one goes past the budget
        Empty(*oldest, true);
        if (oldest->Take(w, h, x, y)) {
            *index = int(oldest - pages.data());
            return true;
        }
        // Too small for the glyph: its texels go to the new page. The first page stays, emptied.
        if (oldest != &pages[0]) {
            GR_Texture_Free(oldest->texture);
            *oldest = GlyphPage{};
        }
    }
    const int made = NewPage(pageW, pageH);
    if (made < 0 || !pages[size_t(made)].Take(w, h, x, y)) return false;
    *index = made;
    return true;
}

bool GlyphCache::Fill(FontGlyph* glyph) {
    glyph->page = FontGlyph::kBlank;
    glyph->w = glyph->h = 0;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->code), kLoadFlags) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_GlyphSlot slot = face->glyph;
    glyph->offset = Clamp16(slot->bitmap_left);
    glyph->top = Clamp16(int64_t(ascender) - slot->bitmap_top);
    const FT_Bitmap& b = slot->bitmap;
    if (b.width == 0 || b.rows == 0) return false;
    // The largest page the device makes holds the glyph with its gap all round, or nothing does.
    const int64_t largest = int64_t(GR_D3D_GetMaxTextureSize()) - 2 * kGap;
    if (int64_t(b.width) > largest || int64_t(b.rows) > largest) {
        if (!toldTooLarge)
            g_MainConsole->Output("FreeType :: font %s at %d px: the glyph of U+%04X is %ux%u pixels, past the texture "
                                  "limit of %d: glyphs this large are not drawn\n",
                                  fontName, fontSize, unsigned(glyph->code), b.width, b.rows, GR_D3D_GetMaxTextureSize());
        toldTooLarge = true;
        return false;
    }
    GlyphPixels bitmap;
    if (!GlyphBitmap_Expand(b, &bitmap) || bitmap.width == 0 || bitmap.rows == 0) return false;
    int index = -1, x = 0, y = 0;
    if (!Reserve(bitmap.width, bitmap.rows, &index, &x, &y)) {
        glyph->page = FontGlyph::kUnplaced; // no page could be made: tried again at the next draw
        return false;
    }
    GlyphPage& page = pages[size_t(index)];
    TextureNode* node = page.node;
    const int texW = page.width;
    auto* pixels = reinterpret_cast<uint32_t*>(node->pixels);
    for (int r = 0; r < bitmap.rows; r++) {
        const uint8_t* in = &bitmap.rgba[size_t(r) * size_t(bitmap.width) * 4];
        uint32_t* out = pixels + size_t(y + r) * texW + x;
        for (int k = 0; k < bitmap.width; k++, in += 4)
            out[k] = uint32_t(in[3]) << 24 | uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
    }
    GR_D3D_UpdateTextureRect(node, x, y, bitmap.width, bitmap.rows);
    glyph->page = int16_t(index);
    glyph->x = int16_t(x);
    glyph->y = int16_t(y);
    glyph->w = int16_t(bitmap.width);
    glyph->h = int16_t(bitmap.rows);
    page.glyphs.push_back(glyph);
    page.lastUse = ++clock;
    return true;
}
