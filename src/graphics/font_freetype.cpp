// Fonts from font files through FreeType: every character of the face's Unicode map gets a glyph
// record at once, its pixels only when it is first looked up, in one cell of a 512 x 512 atlas.
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "graphics/font.h"
#include "render/device_textures.h"
#include "render/texture_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

extern FT_Library g_FreeTypeLibrary;

namespace {

int RoundUp(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

// Alpha of bitmap pixel k of a row by the bitmap's pixel mode.
uint8_t AlphaAt(const FT_Bitmap& b, const uint8_t* row, unsigned k) {
    switch (b.pixel_mode) {
    case FT_PIXEL_MODE_MONO:
        return (row[k >> 3] >> (7 - (k & 7))) & 1 ? 255 : 0;
    case FT_PIXEL_MODE_GRAY2:
        return uint8_t(((row[k >> 2] >> (6 - 2 * (k & 3))) & 3) * 255 / 3);
    case FT_PIXEL_MODE_GRAY4:
        return uint8_t(((row[k >> 1] >> (4 - 4 * (k & 1))) & 15) * 255 / 15);
    case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_LCD:
    case FT_PIXEL_MODE_LCD_V:
        return row[k];
    default:
        return 0;
    }
}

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
    FT_UInt index = 0;
    size_t count = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
        count++;

    records.assign(count + 1, FontGlyph{});
    FontGlyph& space = records[0];
    space = FontGlyph{32, 0, 0, 0, 0, 0, 0};
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        space.shift = int16_t(RoundUp(face->glyph->advance.x));
    const FT_Size_Metrics& sm = face->size->metrics;
    size_t n = 1;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0 && n <= count;
         c = FT_Get_Next_Char(face, c, &index)) {
        FontGlyph& g = records[n++];
        g = FontGlyph{uint32_t(c), -1, -1, 0, 0, 0, 0};
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) continue;
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        g.w = int16_t(RoundUp(m.width));
        g.h = int16_t(RoundUp(sm.ascender + m.height - m.horiBearingY));
        g.shift = int16_t(RoundUp(m.horiAdvance));
        g.offset = int16_t(RoundUp(m.horiBearingX));
    }
    records.resize(n);
    for (FontGlyph& g : records) glyphs.push_back(&g);
    SortGlyphs();
    cache.Init(512, 512, face);
    texture = cache.atlasTexture;
    lineHeight = RoundUp(sm.height);
    texelInset = 0.0f;
}

void GlyphCache::Init(int width, int height, FT_FaceRec_* ftFace) {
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
    cellWidth = RoundUp(sm.max_advance);
    cellHeight = RoundUp(sm.height);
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

    // The copy stays inside the cell, so a glyph larger than the line never reaches a neighbour.
    int texW = node->Width(), texH = node->Height();
    int right = std::min(cell->x + cellWidth, texW), bottom = std::min(cell->y + cellHeight, texH);
    auto* pixels = reinterpret_cast<uint32_t*>(node->pixels);
    for (int y = cell->y; y < bottom; y++)
        std::fill(pixels + size_t(y) * texW + cell->x, pixels + size_t(y) * texW + right, 0x00FFFFFFu);
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->code), FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& b = face->glyph->bitmap;
        int top = cell->y + RoundUp(face->size->metrics.ascender - face->glyph->metrics.horiBearingY);
        for (unsigned r = 0; r < b.rows; r++) {
            int y = top + int(r);
            if (y < cell->y || y >= bottom) continue;
            const uint8_t* row = b.buffer + ptrdiff_t(r) * b.pitch;
            for (unsigned k = 0; k < b.width; k++) {
                int x = cell->x + int(k);
                if (x >= right) break;
                pixels[size_t(y) * texW + x] = uint32_t(AlphaAt(b, row, k)) << 24 | 0xFFFFFF;
            }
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
