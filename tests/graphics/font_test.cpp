/*
 * Checks how fonts are loaded, built, measured and drawn, against small games that are built in
 * memory, loaded through the real loader and drawn on a recording device. A test fills a writer
 * with fonts and sprites, loads the bytes and then looks at the font table, at glyph records or at
 * the vertices a draw call reserved. The font, sprite, background and game tables are global, so
 * the fixture clears them before and after each test, and expected font indices rely on starting
 * from an empty table. The last test instead packs a real font file with the external packer and
 * loads its output.
 */
#include <gtest/gtest.h>
#include "test_paths.h"

#include <filesystem>

#include "../games/scenario.h"
#include "../render/render_fixture.h"
#include "graphics/font.h"
#include "graphics/text_layout.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/texture_table.h"
#include "sprite_fixture.h"
#include "test_support.h"

using namespace sprite_fixture;

namespace {

// Each glyph row reads character, x, y, width, height, shift, offset. There are three: C is the
// tallest at 15, so a test that blanks its record sees the line height fall to B's 14. Every shift
// is 6 and only B has an offset, 1, which keeps pen positions easy to work out by hand.
gamepack::Font TwoGlyphFont() {
    gamepack::Font f;
    f.name = "fnt_test";
    f.faceName = "Test Face";
    f.first = 32;
    f.charset = 0x21;
    f.antiAlias = 3;
    f.image = gamepack::Image::Filled(16, 16, 0xFFFFFFFF);
    f.glyphs = {{'A', 0, 0, 5, 10, 6, 0}, {'B', 5, 0, 5, 14, 6, 1}, {'C', 10, 0, 5, 15, 6, 0}};
    return f;
}

// Games loaded with a recording device, so texture pages are read.
class FontGame : public RecorderTest {
protected:
    // The base class goes first because it provides the recording device. Reset then drops
    // whatever an earlier test left in the global tables before Init runs.
    void SetUp() override {
        RecorderTest::SetUp();
        Reset();
        ASSERT_TRUE(Init());
    }
    // Undoes SetUp from the inside out: game resources first, then the texture table, then the
    // device's textures, and the base class last.
    void TearDown() override {
        Reset();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        RecorderTest::TearDown();
    }
    static void Reset() {
        GameFile_ClearState();
        CommandLine_Clear();
        Sprite_Clear();
        Background_Clear();
        Font_Reset();
    }
    // Sprite 0: three 4 x 6 frames.
    static gamepack::Sprite ThreeFrames() {
        gamepack::Sprite s;
        s.name = "spr_chars";
        // Each pair is the first and last opaque column, both included, so the frames are 2, 4 and
        // 1 opaque pixels wide inside the same 4-pixel frame.
        for (auto [l, r] : {std::pair{1, 2}, {0, 3}, {2, 2}}) {
            gamepack::Image im = gamepack::Image::Filled(4, 6, 0);
            for (int y = 0; y < 6; y++)
                for (int x = l; x <= r; x++) im.Set(x, y, 0xFFFFFFFF);
            s.frames.push_back(im);
        }
        return s;
    }
};

TEST_F(FontGame, ChunkFontReadsItsRecordGlyphsAndCodePointTable) {
    gamepack::GameWriter w;
    w.fonts = {TwoGlyphFont()};
    // The two ends of the 256-entry table are set, and 0x20AC does not fit in a byte, so a table
    // read with the wrong length or entry size would show.
    w.fontCodePoints.assign(256, 0);
    w.fontCodePoints[0] = 0x20AC;
    w.fontCodePoints[255] = 'z';
    std::vector<uint8_t> bytes = w.Build();
    uint32_t record = RecordAt(bytes, "FONT", 0);
    // The low half is first (32 = 0x0020), the next byte is charset 0x21, and the top byte is
    // antiAlias plus one: 3 is stored as 4 and must load back as 3.
    EXPECT_EQ(Word(bytes, record + 20), 0x04210020u);
    // Glyph C's offset 0: no glyph there.
    SetWord(bytes, record + 44 + 4 * 2, 0);
    LoadResult r = LoadGameBytes(bytes);
    ASSERT_TRUE(r.ok) << r.log;
    CFontQV* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->first, 32);
    EXPECT_EQ(f->charset, 0x21);
    EXPECT_EQ(f->antiAlias, 3);
    EXPECT_EQ(f->GlyphCount(), 2);
    EXPECT_EQ(f->lineHeight, 14); // the tallest glyph left
    EXPECT_STREQ(f->GetFontName(), "Test Face");
    EXPECT_STREQ(Font_GetName(0), "fnt_test");
    EXPECT_EQ(Font_Find("fnt_test"), 0);
    const uint32_t units[] = {'A', 'B', 'C', 'A', 0};
    // A, B and A advance 6 each, and C, whose record was blanked, adds nothing: 18.
    EXPECT_EQ(f->TextWidth(units), 18);
    EXPECT_NE(f->Entry(), nullptr);
    ASSERT_NE(Font_CodePointTable(), nullptr);
    EXPECT_EQ(Font_CodePointTable()[0], 0x20AC);
    EXPECT_EQ(Font_CodePointTable()[255], 'z');
}

// A font chunk read again (a game file with two of them, before the walk refused that) must free
// the table the first read made: the fonts and their names.
TEST_F(FontGame, AFontChunkReadAgainReplacesTheTable) {
    gamepack::GameWriter w;
    w.fonts = {TwoGlyphFont(), TwoGlyphFont()};
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    ChunkView fonts;
    // The view points into the loaded game image, so the chunk can be parsed a second time without
    // building another file. The null check below catches a walk that found no font chunk.
    GameFile_ForEachChunk(g_GameImage.data, g_GameImage.size, [&](const ChunkView& c) {
        if (c.tag == ChunkTag("FONT")) fonts = c;
    });
    ASSERT_NE(fonts.payload, nullptr);
    // Counted after the first load, so equal counts after the second mean that everything the
    // first table held was freed.
    const int64_t blocks = MemoryManager::BlockCount();
    ASSERT_TRUE(Font_Load(fonts));
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);
    ASSERT_NE(Font_Get(1), nullptr);
    EXPECT_STREQ(Font_GetName(1), "fnt_test");
}

// Glyph quads of a line share one reservation; units without a glyph leave zero quads in the plain
// form and give their vertices back in the transformed one.
TEST_F(FontGame, LinesWriteOneQuadPerCodeUnit) {
    gamepack::GameWriter w;
    w.fonts = {TwoGlyphFont()};
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    CFontQV* f = Font_Get(0);
    TextureNode* page = GR_Texture_Get(f->Entry()->texture);
    const uint32_t text[] = {'A', 'x', 'B', 'y', 'A', 0};
    // Reserves 6 vertices as a marker and returns where they start. Using the same primitive, page
    // and vertex size as the text keeps the reservations next to each other, so the distance
    // between two markers is the first marker's 6 vertices plus whatever was drawn between them.
    auto reserve = [&] { return static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, page, 24, 6)); };
    Vertex24* before = reserve();
    f->Draw(10, 20, text, 0xFFFFFF, 1.0);
    Vertex24* after = reserve();
    // Five code units at 6 vertices each make 30. After the marker at 0 to 5, A sits at 6, the
    // missing x at 12 and B at 18, which is why those indices are read below.
    EXPECT_EQ(after - before, 6 + 30);
    EXPECT_EQ(before[12].x, 0.0f);
    EXPECT_EQ(before[17].u, 0.0f);
    EXPECT_EQ(before[18].x, 10 + 6 + 1 - 0.5f); // B after A's shift, at its offset, half a texel out
    EXPECT_EQ(before[18].y, 20 - 0.5f);
    // The closing marker of the plain draw serves as the opening one of the transformed draw.
    before = after;
    f->DrawTransformed(10, 20, text, 1, 1, 0.0005f, 0xFFFFFF, 1.0);
    after = reserve();
    // Only A, B and A keep their vertices: 3 x 6 = 18.
    EXPECT_EQ(after - before, 6 + 18);
    GR_D3D_Flush();
}

// A character beyond U+FFFF, or a malformed one, takes one glyph slot: without a glyph it leaves one
// empty quad (given back when transformed) and moves the pen by nothing, so the character after it
// draws where it would without it. A sprite font can hold such a character.
TEST_F(FontGame, AFourByteCharacterTakesOneGlyphSlot) {
    gamepack::GameWriter w;
    w.sprites = {ThreeFrames()};
    w.fonts = {TwoGlyphFont()};
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    GR_Text_SetFont(0);
    CFontQV* f = Font_Get(0);
    TextureNode* page = GR_Texture_Get(f->Entry()->texture);
    auto reserve = [&] { return static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, page, 24, 6)); };
    // In turn: U+1F600, a lone continuation byte, a sequence cut after three of its four bytes,
    // and one that encodes a value past U+10FFFF. The literals are split before B because B is a
    // hex digit and would otherwise be taken into the escape.
    for (const char* text : {"A\xF0\x9F\x98\x80" "B",
                             "A\x80" "B", "A\xF0\x9F\x98" "B", "A\xF4\x90\x80\x80" "B"}) {
        SCOPED_TRACE(text);
        Vertex24* before = reserve();
        GR_Text_Draw(10, 20, text, -1, -1);
        Vertex24* after = reserve();
        ASSERT_EQ(after - before, 6 + 18);
        EXPECT_EQ(before[12].x, 0.0f);                // the empty slot
        EXPECT_EQ(before[18].x, 10 + 6 + 1 - 0.5f);   // B after A's shift only, at its offset
        EXPECT_EQ(before[18].y, 20 - 0.5f);
        before = after;
        GR_Text_DrawTransformed(10, 20, text, -1, -1, 1, 1, 0.0005f);
        after = reserve();
        ASSERT_EQ(after - before, 6 + 12);
        // With the empty slot given back, B moves from vertex 12 + 6 to vertex 12 but keeps the
        // same x of 16.5.
        EXPECT_EQ(before[12].x, 10 + 6 + 1 - 0.5f);
        EXPECT_EQ(GR_Text_Width(text, -1, -1), 12);
    }
    GR_D3D_Flush();

    // Characters pair with frames by character, not by byte: A is frame 0, U+1F600 frame 1 and B
    // frame 2. In a sprite font a glyph's w holds the frame index rather than a width.
    int sprites = Font_AddSpriteExt(0, "A\xF0\x9F\x98\x80" "B", true, 0);
    CFontQV* s = Font_Get(sprites);
    ASSERT_NE(s->FindGlyph(0x1F600), nullptr);
    EXPECT_EQ(s->FindGlyph(0x1F600)->w, 1); // frame 1
    EXPECT_EQ(s->FindGlyph('B')->w, 2);
    // 0xF600 is 0x1F600 cut to 16 bits, so a hit here would mean that codes are truncated.
    EXPECT_EQ(s->FindGlyph(0xF600), nullptr);
    GR_Text_SetFont(sprites);
    const int both = s->FindGlyph(0x1F600)->shift + s->FindGlyph('B')->shift;
    EXPECT_EQ(GR_Text_Width("\xF0\x9F\x98\x80" "B", -1, -1), both);
    EXPECT_EQ(GR_Text_Width("B\xF0\x9F\x98\x80", -1, -1), both);
    GR_Text_SetFont(-1);
}

TEST_F(FontGame, TableSlotsNamesAndAMissingFontFile) {
    LoadResult r = LoadGameBytes(gamepack::GameWriter{}.Build());
    ASSERT_TRUE(r.ok) << r.log;
    int a = -1;
    // A missing file still takes a table slot, with a font that has no glyphs and no texture. The
    // requested range of -5 to 300 is clamped to 0 to 255.
    std::string log = CaptureStdout([&] { a = Font_Add("no_such_font.ttf", 16, false, false, -5, 300); });
    EXPECT_EQ(log, "FreeType :: unable to find font file no_such_font.ttf\n");
    ASSERT_TRUE(Font_Exists(a));
    CFontQV* f = Font_Get(a);
    EXPECT_EQ(f->GlyphCount(), 0);
    EXPECT_EQ(f->texture, -1);
    EXPECT_EQ(f->first, 0);
    EXPECT_EQ(f->last, 255);
    const uint32_t hello[] = {'H', 'i', 0};
    EXPECT_EQ(f->TextWidth(hello), 0);
    EXPECT_STREQ(Font_GetName(a), ("__newfont" + std::to_string(a)).c_str());

    EXPECT_TRUE(Font_Delete(a));
    EXPECT_FALSE(Font_Delete(a));
    EXPECT_STREQ(Font_GetName(a), "<undefined>");
    EXPECT_EQ(Font_Find(("__newfont" + std::to_string(a)).c_str()), -1);
    int b = -1;
    CaptureStdout([&] { b = Font_Add("no_such_font.ttf", 16, false, false, 0, 0); });
    // The deleted slot is not handed out again, so the new font gets the next index.
    EXPECT_EQ(b, a + 1);
    EXPECT_FALSE(Font_Replace(b + 1, "x.ttf", 1, false, false, 0, 0));
}

TEST_F(FontGame, SpriteFontsAddASpaceOnlyWhenTheCharactersHaveNone) {
    gamepack::GameWriter w;
    w.sprites = {ThreeFrames()};
    w.fonts = {TwoGlyphFont()};
    w.fontCodePoints.assign(256, 0);
    // Entry i is the letter i % 26 places after a: entry 1 is b, entry 3 is d.
    for (int i = 0; i < 256; i++) w.fontCodePoints[size_t(i)] = uint16_t('a' + i % 26);
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;

    // Glyphs are ordered by code, so the added space (32) comes first and A, B and C follow. Frame
    // width 4 plus separation 1 gives the shift of 5.
    CFontQV* abc = Font_Get(Font_AddSpriteExt(0, "ABC", true, 1));
    ASSERT_EQ(abc->GlyphCount(), 4);
    EXPECT_EQ(abc->glyphs[0]->code, 32);
    EXPECT_EQ(abc->glyphs[1]->shift, 5); // the frame's width and the separation
    EXPECT_EQ(abc->glyphs[3]->w, 2);     // C is frame 2
    EXPECT_EQ(abc->glyphs[0]->shift, 5); // the widest of the others
    EXPECT_EQ(abc->lineHeight, 6);
    EXPECT_EQ(abc->first, 32);
    // last is 36 although the highest character, C, is 67: for a sprite font it does not name the
    // last code.
    EXPECT_EQ(abc->last, 36);

    // The space is the third character and takes frame 2, which leaves no frame for C.
    CFontQV* spaced = Font_Get(Font_AddSpriteExt(0, "AB C", false, 0));
    ASSERT_EQ(spaced->GlyphCount(), 3);
    EXPECT_EQ(spaced->FindGlyph('C'), nullptr);
    EXPECT_EQ(spaced->FindGlyph(' ')->w, 2); // frame 2
    EXPECT_EQ(spaced->FindGlyph(' ')->shift, 4);
    // The space is the fourth character and has no frame, yet its presence in the string is enough
    // to stop one from being added.
    EXPECT_EQ(Font_Get(Font_AddSpriteExt(0, "ABC ", false, 0))->FindGlyph(' '), nullptr);

    // font_add_sprite takes its characters from the chunk's table and stays inside its 256 entries.
    CFontQV* fromTable = Font_Get(Font_AddSprite(0, 1, false, 0));
    EXPECT_NE(fromTable->FindGlyph('b'), nullptr);
    EXPECT_NE(fromTable->FindGlyph('d'), nullptr);
    // Three frames starting at 254 would need entries 254 to 256, and the last is outside the
    // table.
    EXPECT_EQ(Font_Get(Font_AddSprite(0, 254, false, 0))->GlyphCount(), 3);  // two entries and a space
    EXPECT_EQ(Font_Get(Font_AddSprite(0, -100, false, 0))->GlyphCount(), 1); // only the space
    EXPECT_EQ(Font_Get(Font_AddSprite(0, 1 << 30, false, 0))->GlyphCount(), 1);
}

TEST_F(FontGame, SpriteFontsWithoutAFontChunkUseConsecutiveCodePoints) {
    gamepack::GameWriter w;
    w.sprites = {ThreeFrames()};
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(Font_CodePointTable(), nullptr);
    // With no table, the first argument after the sprite is itself a code point, so the three
    // frames become A, B and C.
    CFontQV* f = Font_Get(Font_AddSprite(0, 'A', false, 0));
    EXPECT_NE(f->FindGlyph('A'), nullptr);
    EXPECT_NE(f->FindGlyph('C'), nullptr);
    // Replacing keeps index 0 and swaps the whole glyph set for x, y and z. The font is fetched
    // again by index rather than through f.
    ASSERT_TRUE(Font_ReplaceSprite(0, 0, 'x', false, 0));
    EXPECT_NE(Font_Get(0)->FindGlyph('z'), nullptr);
    EXPECT_EQ(Font_Get(0)->FindGlyph('A'), nullptr);
}

} // namespace

namespace {

TEST_F(FontGame, GamepackRendersAFontFileOntoATexturePage) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("src"));
    // Needs the DejaVu font installed at this path; copy_file throws when it is absent, which
    // fails the test.
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               dir.file("src/DejaVuSans.ttf"));
    WriteFileText(
        dir.file("src/game.json"),
        R"({"fonts": [{"name": "fnt_dejavu", "file": "DejaVuSans.ttf", "size": 16, "last": 126}]})");
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"src", "-o", "data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    std::string bytes = ReadFileText(dir.file("data.win"));
    LoadResult r = LoadGameBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(r.ok) << r.log;
    CFontQV* f = Font_Get(Font_Find("fnt_dejavu"));
    ASSERT_NE(f, nullptr);
    // The description gives only the last code, 126; 95 glyphs means the range starts at 32 (126 -
    // 32 + 1).
    EXPECT_EQ(f->GlyphCount(), 95);
    EXPECT_STREQ(f->GetFontName(), "DejaVuSans.ttf");
    EXPECT_EQ(f->GetSize(), 16);
    EXPECT_EQ(f->lineHeight, 19);
    EXPECT_NE(f->Entry(), nullptr);
    EXPECT_GT(f->FindGlyph('W')->w, f->FindGlyph('i')->w);
}

} // namespace
