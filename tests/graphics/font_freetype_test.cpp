#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>

#include "../foundation/save_area_fixture.h"
#include "../render/render_fixture.h"
#include "graphics/font.h"
#include "graphics/text_layout.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/texture_table.h"
#include "support/freetype_reference.h"
#include "support/made_fonts.h"
#include "test_support.h"

namespace {

constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// FreeType's own answers for a face at a pixel size, to compare the font's glyph table with.
struct Reference {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    Reference(int size) {
        FT_Init_FreeType(&lib);
        FT_New_Face(lib, kFace, 0, &face);
        FT_Set_Char_Size(face, 0, size * 64, 0, 0);
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    }
    ~Reference() {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    int Codes() {
        FT_UInt index = 0;
        int n = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &index); index; c = FT_Get_Next_Char(face, c, &index)) n++;
        return n;
    }
    int Advance(FT_ULong c) {
        FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT);
        return int((face->glyph->metrics.horiAdvance + 63) >> 6);
    }
};

class FreeTypeFont : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        ASSERT_TRUE(Init());
        std::filesystem::copy_file(kFace, m_area.game() + "/DejaVuSans.ttf");
        Font_Reset();
    }
    void TearDown() override {
        Font_Reset();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        RecorderTest::TearDown();
    }
    SaveAreaFixture m_area;
};

TEST_F(FreeTypeFont, GlyphTableFollowsTheFacesMetrics) {
    CFontQV* f = Font_Get(Font_Add("DejaVuSans.ttf", 16, false, false, 32, 127));
    Reference ref(16);
    EXPECT_EQ(f->GlyphCount(), ref.Codes() + 1);
    EXPECT_EQ(f->texelInset, 0.0f);
    const uint32_t hello[] = {'H', 'e', 'l', 'l', 'o', 0};
    int expected = 0;
    for (char c : std::string("Hello")) expected += ref.Advance(FT_ULong(c));
    EXPECT_EQ(f->TextWidth(hello), expected);
    EXPECT_EQ(f->lineHeight, int((ref.face->size->metrics.height + 63) >> 6));

    // Measuring rendered nothing; a glyph looked up to be drawn goes onto the first page.
    const GlyphCache& cache = f->cache;
    ASSERT_EQ(cache.pages.size(), 1u);
    EXPECT_TRUE(cache.pages[0].glyphs.empty());
    EXPECT_EQ(f->LookUp('H')->page, FontGlyph::kUnplaced);
    EXPECT_EQ(f->FindGlyph('H')->page, 0);
    EXPECT_EQ(f->GetTexture(), cache.pages[0].texture);
}

// The face has characters beyond U+FFFF (U+1F600 among them): each keeps its own code, is measured
// by its own advance and draws its own glyph, and the character after it comes after that advance.
TEST_F(FreeTypeFont, CharactersBeyondTheBasicPlaneKeepTheirGlyphs) {
    int index = Font_Add("DejaVuSans.ttf", 16, false, false, 32, 127);
    CFontQV* f = Font_Get(index);
    Reference ref(16);
    ASSERT_NE(FT_Get_Char_Index(ref.face, 0x1F600), 0u);
    for (const FontGlyph* g : f->glyphs) ASSERT_NE(FT_Get_Char_Index(ref.face, g->code), 0u) << g->code;
    ASSERT_NE(f->FindGlyph(0x1F600), nullptr);
    EXPECT_EQ(f->FindGlyph(0x1F600)->code, 0x1F600u);

    GR_Text_SetFont(index);
    const char* text = "a\xF0\x9F\x98\x80" "b";
    EXPECT_EQ(GR_Text_Width(text, -1, -1), ref.Advance('a') + ref.Advance(0x1F600) + ref.Advance('b'));
    ASSERT_FALSE(f->cache.pages.empty());
    TextureNode* atlas = f->cache.pages[0].node;
    auto reserve = [&] {
        return static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, atlas, 24, 6));
    };
    Vertex24* before = reserve();
    GR_Text_Draw(10, 20, text, -1, -1);
    Vertex24* after = reserve();
    ASSERT_EQ(after - before, 6 + 18);
    const FontGlyph* smile = f->FindGlyph(0x1F600);
    EXPECT_EQ(before[12].x, 10 + ref.Advance('a') + smile->offset);
    EXPECT_EQ(before[13].x - before[12].x, smile->w);
    EXPECT_EQ(before[18].x, 10 + ref.Advance('a') + ref.Advance(0x1F600) + f->FindGlyph('b')->offset);
    GR_D3D_Flush();
    // Drawing rendered the glyph (a line drawing) into the atlas.
    ASSERT_NE(atlas, nullptr);
    int inked = 0;
    ASSERT_EQ(smile->page, 0);
    for (int y = smile->y; y < smile->y + smile->h; y++)
        for (int x = smile->x; x < smile->x + smile->w; x++)
            inked += atlas->pixels[(size_t(y) * atlas->Width() + x) * 4 + 3] > 0;
    EXPECT_GT(inked, 20);
    GR_Text_SetFont(-1);
}

// Boxes lie on the pages by their own sizes, never on one another's texels nor within 2 texels of
// another box or of the page's edge, at every size from 1 to 1000 px; a glyph larger than a page has a
// page of its own size. Before, each glyph took a cell as large as the font's largest glyph.
TEST_F(FreeTypeFont, GlyphBoxesLieApartOnPagesOfTheirSize) {
    for (int size : {1, 6, 24, 96, 400, 1000}) {
        SCOPED_TRACE(testing::Message() << size << " px");
        CFontQV* f = Font_Get(Font_Add("DejaVuSans.ttf", size, false, false, 32, 127));
        std::vector<FontGlyph*> drawn;
        for (uint32_t c = 33; c < 127; c += size >= 400 ? 7 : 1) drawn.push_back(f->FindGlyph(c));
        drawn.push_back(f->FindGlyph(0x1F600));
        const GlyphCache& cache = f->cache;
        int placed = 0;
        for (size_t i = 0; i < drawn.size(); i++) {
            const FontGlyph& a = *drawn[i];
            if (a.page < 0) continue;
            placed++;
            const GlyphPage& page = cache.pages[size_t(a.page)];
            ASSERT_TRUE(a.x >= 2 && a.y >= 2 && a.x + a.w + 2 <= page.Width() && a.y + a.h + 2 <= page.Height())
                << "U+" << std::hex << a.code;
            for (size_t j = 0; j < i; j++) {
                const FontGlyph& b = *drawn[j];
                if (b.page != a.page) continue;
                const bool apart = a.x >= b.x + b.w + 2 || b.x >= a.x + a.w + 2 || a.y >= b.y + b.h + 2 || b.y >= a.y + a.h + 2;
                ASSERT_TRUE(apart) << "U+" << std::hex << a.code << " and U+" << b.code;
            }
        }
        EXPECT_GT(placed, 0);
        if (size == 1000) {
            const FontGlyph* w = f->FindGlyph('W');
            ASSERT_GE(w->page, 0);
            // 924 x 729 texels: a page of 1024 x 1024.
            EXPECT_EQ(cache.pages[size_t(w->page)].Width(), 1024);
            EXPECT_EQ(cache.pages[size_t(w->page)].Height(), 1024);
        }
    }
}

// When the pages reach the texel budget, the page drawn from longest ago is emptied for the next glyph:
// its glyphs are rendered again when next drawn; the others keep their places.
TEST_F(FreeTypeFont, PastTheBudgetThePageDrawnFromLongestAgoIsEmptied) {
    CFontQV* f = Font_Get(Font_Add("DejaVuSans.ttf", 96, false, false, 32, 127));
    GlyphCache& cache = f->cache;
    cache.texelBudget = 2 * GlyphCache::kPageSide * GlyphCache::kPageSide;
    // 'A' is drawn with each new character, as a line that keeps it would be.
    const FontGlyph* a = f->FindGlyph('A');
    ASSERT_EQ(a->page, 0);
    const std::pair<int, int> place{a->x, a->y};
    FontGlyph* onSecond = nullptr; // the first glyph put on the second page
    FontGlyph* last = nullptr;
    for (uint32_t c = 'B'; c < 0x250 && !(onSecond && onSecond->page < 0); c++) {
        if (FontGlyph* g = f->FindGlyph(c); g && g->page >= 0) last = g;
        if (!onSecond && last && last->page == 1) onSecond = last;
        ASSERT_EQ(f->FindGlyph('A')->page, 0);
        ASSERT_EQ((std::pair<int, int>(a->x, a->y)), place);
    }
    // The first page filled up, the second too, and then the second was emptied for the next glyph.
    ASSERT_NE(onSecond, nullptr);
    ASSERT_EQ(onSecond->page, FontGlyph::kUnplaced);
    EXPECT_EQ(cache.pages.size(), 2u);
    EXPECT_EQ(last->page, 1);
    EXPECT_EQ(cache.pages[1].glyphs.size(), 1u);
    // Drawn again, an emptied glyph is rendered again.
    EXPECT_GE(f->FindGlyph(onSecond->code)->page, 0);
}

// Every glyph of each font, rendered onto its page, is FreeType's own bitmap whole: its box is the
// bitmap (its width, rows, left and top from the line's top), the texels around it are clear, and 1, 2,
// 4 and 8-bit strikes and colour bitmaps read as FreeType reads them. Before, rows above the line's top
// and below its height were cut (DejaVu Sans 12 px g, _; FreeSerif 24 px À, ฐ), a glyph's quad reached
// into the cell below it, and colour bitmaps came out white.
TEST_F(FreeTypeFont, EveryGlyphLiesOnItsPageWholeAsFreeTypeDrawsIt) {
    struct Row {
        std::string file, bytes; // bytes empty: the installed file
        int size;
    };
    const Row rows[] = {
        {"DejaVuSans.ttf", "", 12},
        {"FreeSerif.ttf", "", 24},
        {"strike.ttf", made_fonts::StrikeFont(), 16},
        {"mono.bdf", made_fonts::BdfFont(1), 13},
        {"grey2.bdf", made_fonts::BdfFont(2), 13},
        {"grey4.bdf", made_fonts::BdfFont(4), 13},
        {"colour.ttf", made_fonts::ColourFont(), 20},
        {"layers.ttf", made_fonts::LayerFont(), 16},
    };
    std::filesystem::copy_file("/usr/share/fonts/truetype/freefont/FreeSerif.ttf", m_area.game() + "/FreeSerif.ttf");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        if (!row.bytes.empty()) WriteFileText(m_area.game() + "/" + row.file, row.bytes);
        CFontQV* f = Font_Get(Font_Add(row.file.c_str(), row.size, false, false, 32, 127));
        ASSERT_GT(f->GlyphCount(), 1);
        freetype_reference::Reference ref(m_area.game() + "/" + row.file, row.size);
        size_t checked = 0;
        for (size_t i = 1; i < f->records.size(); i++) {
            FontGlyph* g = &f->records[i];
            freetype_reference::RefGlyph want;
            if (!ref.Render(g->code, &want)) continue;
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << g->code);
            ASSERT_EQ(f->FindGlyph(g->code), g);
            const bool inked = want.width && want.rows;
            ASSERT_EQ(g->page >= 0, inked);
            ASSERT_EQ(g->w, inked ? want.width : 0);
            ASSERT_EQ(g->h, inked ? want.rows : 0);
            if (!inked) continue;
            ASSERT_EQ(g->offset, want.left);
            ASSERT_EQ(g->top, ref.ascender - want.top);
            // The box and the 2 texels around it.
            const TextureNode* atlas = f->cache.pages[size_t(g->page)].node;
            int wrong = 0, firstX = 0, firstY = 0;
            for (int y = -2; y < g->h + 2; y++)
                for (int x = -2; x < g->w + 2; x++) {
                    const uint8_t* p = atlas->pixels + (size_t(g->y + y) * atlas->Width() + g->x + x) * 4;
                    const bool in = x >= 0 && y >= 0 && x < want.width && y < want.rows;
                    const int rgba[4] = {p[2], p[1], p[0], p[3]};
                    for (int ch = 0; ch < 4; ch++) {
                        const int v = ch == 3 ? rgba[3] : (rgba[ch] * rgba[3] + 127) / 255;
                        if (std::abs(v - (in ? want.At(x, y, ch) : 0)) > 1 && wrong++ == 0) firstX = x, firstY = y;
                    }
                }
            ASSERT_EQ(wrong, 0) << "first at texel " << firstX << "," << firstY;
            checked++;
        }
        EXPECT_GT(checked, 1u);
    }
}

// A glyph whose bitmap starts above the line's top is drawn there: the quad of À (FreeSerif, 24 px)
// begins two rows above the pen's y, plain and turned a quarter round.
TEST_F(FreeTypeFont, AGlyphAboveTheLinesTopIsDrawnAboveIt) {
    std::filesystem::copy_file("/usr/share/fonts/truetype/freefont/FreeSerif.ttf", m_area.game() + "/FreeSerif.ttf");
    int index = Font_Add("FreeSerif.ttf", 24, false, false, 32, 255);
    CFontQV* f = Font_Get(index);
    freetype_reference::Reference ref(m_area.game() + "/FreeSerif.ttf", 24);
    freetype_reference::RefGlyph want;
    ASSERT_TRUE(ref.Render(0xC0, &want));
    ASSERT_EQ(ref.ascender - want.top, -2);
    const uint32_t text[] = {0xC0, 0};
    TextureNode* atlas = f->FindGlyph(0xC0) ? f->cache.pages[0].node : nullptr;
    ASSERT_NE(atlas, nullptr);
    auto reserve = [&] { return static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, atlas, 24, 6)); };
    Vertex24* at = reserve();
    f->Draw(10, 40, text, 0xFFFFFF, 1);
    EXPECT_FLOAT_EQ(at[6].x, 10 + want.left);
    EXPECT_FLOAT_EQ(at[6].y, 38);
    EXPECT_FLOAT_EQ(at[6 + 2].y - at[6].y, float(want.rows));
    at = reserve();
    f->DrawTransformed(10, 40, text, 1, 1, 90, 0xFFFFFF, 1);
    // Turned a quarter round (anticlockwise on the screen) the box's top-left lies two pixels to the
    // left of the pen, its left edge running up.
    EXPECT_NEAR(at[6].x, 8, 1e-4);
    EXPECT_NEAR(at[6].y, 40 - want.left, 1e-4);
    GR_D3D_Flush();
}

} // namespace
