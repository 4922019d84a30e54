// Fonts from font files through FreeType: every character of the face's Unicode map gets a glyph
// record at once, its pixels only when it is first looked up, in one cell of a 512 x 512 atlas. A cell
// is as large as the largest glyph of the face, and a glyph's box in it is exactly its bitmap, placed
// where FreeType places it (above the line's top too, for an accent that reaches past the ascender).
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "graphics/font.h"
#include "graphics/glyph_bitmap.h"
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
int Floor(FT_Pos v) { return static_cast<int>(v >> 6); }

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
    // The largest bitmap of any glyph, from the pixel edges of its metrics (the box the rasteriser
    // fills): the size of a cell.
    int64_t widest = 1, tallest = 1;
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
        if (face->glyph->format == FT_GLYPH_FORMAT_BITMAP) {
            widest = std::max<int64_t>(widest, face->glyph->bitmap.width);
            tallest = std::max<int64_t>(tallest, face->glyph->bitmap.rows);
        } else {
            widest = std::max<int64_t>(widest, int64_t(RoundUp(m.horiBearingX + m.width)) - Floor(m.horiBearingX));
            tallest = std::max<int64_t>(tallest, int64_t(RoundUp(m.horiBearingY)) - Floor(m.horiBearingY - m.height));
        }
    }
    records.resize(n);
    for (FontGlyph& g : records) glyphs.push_back(&g);
    SortGlyphs();
    cache.Init(512, 512, face, int(std::min<int64_t>(widest, INT16_MAX)), int(std::min<int64_t>(tallest, INT16_MAX)));
    texture = cache.atlasTexture;
    lineHeight = RoundUp(sm.height);
    texelInset = 0.0f;
}

void GlyphCache::Init(int width, int height, FT_FaceRec_* ftFace, int glyphWidth, int glyphHeight) {
    Clear();
    face = ftFace;
    atlasTexture = GR_Texture_Create(width, height, false);
    node = GR_Texture_Get(atlasTexture);
    if (node && node->pixels) {
        for (int y = 0; y < node->Height(); y++) {
            uint32_t* row = reinterpret_cast<uint32_t*>(node->pixels) + size_t(y) * node->Width();
            std::fill(row, row + node->Width(), 0x00FFFFFFu);
        }
        GR_D3D_UpdateTextureRect(node, 0, 0, node->Width(), node->Height());
    }
    const FT_Size_Metrics& sm = face->size->metrics;
    borderX = borderY = 2;
    cellWidth = glyphWidth;
    cellHeight = glyphHeight;
    ascender = RoundUp(sm.ascender);
    atlasWidth = width;
    atlasHeight = height;
    // A font file's metrics can be negative or huge: no cells unless a cell fits at all.
    cellCount = 0;
    if (cellWidth > 0 && cellHeight > 0)
        cellCount = static_cast<int>(std::max<int64_t>(0, (height - 4) / (int64_t{cellHeight} + 2)) *
                                     std::max<int64_t>(0, (width - 4) / (int64_t{cellWidth} + 2)));
    int x = 2, y = 2;
    for (int i = 0; i < cellCount; i++) {
        auto* cell = new GlyphCell{nullptr, tail, nullptr, x, y};
        if (tail)
            tail->next = cell;
        else
            head = cell;
        tail = cell;
        x += cellWidth + 2;
        if (x > width - cellWidth) {
            x = 2;
            y += cellHeight + 2;
        }
    }
}

GlyphCell* GlyphCache::Fill(FontGlyph* glyph) {
    GlyphCell* cell = tail;
    if (!cell) return nullptr;
    if (cell != head) {
        tail = cell->prev;
        tail->next = nullptr;
        cell->prev = nullptr;
        cell->next = head;
        head->prev = cell;
        head = cell;
    }
    if (cell->glyph) cell->glyph->x = cell->glyph->y = -1;
    cell->glyph = glyph;
    glyph->x = int16_t(cell->x);
    glyph->y = int16_t(cell->y);
    if (!node || !node->pixels) return cell;

    // The glyph's box is its bitmap, cut to the cell should FreeType draw it larger than its metrics
    // said, so that no neighbour's texels come into the box.
    int texW = node->Width(), texH = node->Height();
    int right = std::min(cell->x + cellWidth, texW), bottom = std::min(cell->y + cellHeight, texH);
    auto* pixels = reinterpret_cast<uint32_t*>(node->pixels);
    for (int y = cell->y; y < bottom; y++)
        std::fill(pixels + size_t(y) * texW + cell->x, pixels + size_t(y) * texW + right, 0x00FFFFFFu);
    glyph->w = glyph->h = glyph->top = 0;
    GlyphPixels bitmap;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->code), kLoadFlags) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0 && GlyphBitmap_Expand(face->glyph->bitmap, &bitmap)) {
        const int w = std::min(bitmap.width, right - cell->x), h = std::min(bitmap.rows, bottom - cell->y);
        glyph->w = Clamp16(std::max(w, 0));
        glyph->h = Clamp16(std::max(h, 0));
        glyph->offset = Clamp16(face->glyph->bitmap_left);
        glyph->top = Clamp16(int64_t(ascender) - face->glyph->bitmap_top);
        for (int r = 0; r < h; r++) {
            const uint8_t* in = &bitmap.rgba[size_t(r) * size_t(bitmap.width) * 4];
            uint32_t* out = pixels + size_t(cell->y + r) * texW + cell->x;
            for (int k = 0; k < w; k++, in += 4)
                out[k] = uint32_t(in[3]) << 24 | uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        }
    }
    GR_D3D_UpdateTextureRect(node, cell->x, cell->y, cellWidth, cellHeight);
    return cell;
}

void GlyphCache::Clear() {
    for (GlyphCell* c = head; c;) {
        GlyphCell* next = c->next;
        delete c;
        c = next;
    }
    head = tail = nullptr;
}
