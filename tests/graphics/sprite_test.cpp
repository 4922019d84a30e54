/*
 * Checks how sprites and backgrounds are loaded from a game file, and how their bounding radii,
 * collision masks, shape tests and size limits behave. The loading tests build a small game in
 * memory, overwrite chosen bytes of it and load the result, so one well-formed layout serves both
 * the success case and the damage cases. The collision tests skip the file and the sprite table:
 * they make sprites directly from byte masks, pass position, scale, angle and box by hand, and
 * compare each answer with a tabled one. A randomised test then compares large regions with the
 * same regions cut into small tiles. The offsets written into the file bytes depend on the frame
 * and mask counts of the shared game, so the two must change together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

#include "graphics/collision_mask.h"
#include "graphics/sprite_facts.h"
#include "render/bitmap.h"
#include "render/bitmap32.h"
#include "sprite_fixture.h"

using namespace sprite_fixture;

namespace {

// Sprite 0: 9 x 4, three frames, one mask; sprite 1: 32 x 32 without masks; slot 2 empty;
// background 0 from a 5 x 3 image, background 1 without one.
gamepack::GameWriter ThreeSlots() {
    // The sizes here feed the offsets used by the tests: sprite 0 has three frames, so its record
    // holds three frame offsets before the mask count. Its width of 9 is one more than a byte of
    // mask bits, which forces a second byte per row with padding in it.
    gamepack::GameWriter w;
    gamepack::Sprite a;
    a.name = "spr_three";
    a.xOrigin = 2;
    a.yOrigin = 1;
    a.bboxMode = 2;
    // The box is narrower than the frame (1 to 7 of columns 0 to 8), so a loader that took the box
    // from the frame size would give different numbers.
    a.bboxLeft = 1, a.bboxTop = 0, a.bboxRight = 7, a.bboxBottom = 3;
    a.smooth = true;
    for (int f = 0; f < 3; f++) a.frames.push_back(gamepack::Image::Filled(9, 4, 0xFF0000FF));
    // One byte per pixel, 9 x 4 = 36. The file holds the mask packed to bits, which is why the
    // loading test edits eight bytes and not 36.
    a.masks.push_back(std::vector<uint8_t>(36, 0));
    gamepack::Sprite b;
    b.name = "spr_plain";
    b.precise = false;
    b.frames.push_back(gamepack::Image::Filled(32, 32, 0x00FF00FF));
    gamepack::Sprite empty;
    // The empty slot still takes an index, so it is counted in the table but has no sprite behind
    // it.
    empty.exists = false;
    w.sprites = {a, b, empty};
    gamepack::Background bg;
    bg.name = "bg_sky";
    bg.image = gamepack::Image::Filled(5, 3, 0x0000FFFF);
    gamepack::Background none;
    none.name = "bg_none";
    w.backgrounds = {bg, none};
    return w;
}

} // namespace

// Loads the three-slot game after writing a known bit pattern into the packed mask, then reads
// back the table, the lookups by name, the facts and the backgrounds. The order of the background
// checks matters at the end, since the calls there add and delete entries.
TEST_F(SpriteGame, TheChunkFillsTheTable) {
    std::vector<uint8_t> bytes = ThreeSlots().Build();
    // Mask rows of a 9-pixel sprite take two bytes; only bit 7 of the second byte counts.
    uint32_t masks = RecordAt(bytes, "SPRT", 0) + 60 + 4 * 3 + 4;
    // The mask offset skips 60 bytes of fixed fields, three 4-byte frame offsets and the 4-byte
    // mask count. Rows of 9 pixels need 2 bytes each, so row 0 is bytes 0 and 1, and row 1 is
    // bytes 2 and 3. Bit 7 is the leftmost pixel of a byte.
    bytes[masks + 0] = 0x00, bytes[masks + 1] = 0xFF; // row 0: pixel 8 only
    // 0x7F sets each padding bit and leaves pixel 8 clear. If the loader read past the ninth bit
    // or kept the padding, row 1 would show more than its one solid pixel.
    bytes[masks + 2] = 0x80, bytes[masks + 3] = 0x7F; // row 1: pixel 0 only
    LoadResult r = LoadGameBytes(bytes);
    ASSERT_TRUE(r.ok) << r.log;

    // The count includes the empty slot 2, so existence has to be asked for separately from the
    // range of indices.
    ASSERT_EQ(Sprite_Count(), 3);
    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(Sprite_GetName(0), "spr_three");
    EXPECT_EQ(s->index, 0);
    EXPECT_EQ(s->type, kSpriteBitmap);
    EXPECT_EQ(s->frameCount, 3);
    EXPECT_EQ(s->width, 9);
    EXPECT_EQ(s->height, 4);
    EXPECT_EQ(s->xOrigin, 2);
    EXPECT_EQ(s->yOrigin, 1);
    EXPECT_EQ(s->bboxMode, 2);
    EXPECT_EQ(std::vector<int>({s->bboxLeft, s->bboxTop, s->bboxRight, s->bboxBottom}),
              std::vector<int>({1, 0, 7, 3}));
    EXPECT_TRUE(s->smooth);
    EXPECT_TRUE(s->transparent);
    EXPECT_TRUE(s->precise);
    EXPECT_TRUE(s->masksBuilt);
    EXPECT_FALSE(s->separateMasks);
    ASSERT_EQ(s->maskCount, 1);
    // The loaded mask is one byte per pixel with a stride equal to the width and no padding: pixel
    // (x, y) is at y * 9 + x, so m[8] ends row 0 and m[9] starts row 1.
    const uint8_t* m = s->masks[0].data;
    EXPECT_EQ(m[8], 1);
    for (int x = 0; x < 8; x++) EXPECT_EQ(m[x], 0) << x;
    EXPECT_EQ(m[9 + 0], 1);
    for (int x = 1; x < 9; x++) EXPECT_EQ(m[9 + x], 0) << x;
    // One mask serves every frame, also frame -1.
    for (int f : {0, 1, 2, -1}) EXPECT_EQ(s->MaskFor(f), &s->masks[0]) << f;

    CSprite* plain = Sprite_Get(1);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->masksBuilt);
    EXPECT_EQ(plain->boundRadius, 46); // ceil(sqrt(32^2 + 32^2)) from origin (0, 0)
    EXPECT_EQ(plain->bboxRight, 31);

    EXPECT_FALSE(Sprite_Exists(2));
    EXPECT_EQ(Sprite_Get(2), nullptr);
    // An empty slot, an index past the end and a negative index all answer the same placeholder
    // name, so a caller gets a printable string in each case.
    EXPECT_STREQ(Sprite_GetName(2), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(3), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(-1), "<undefined>");
    EXPECT_EQ(Sprite_Find("spr_plain"), 1);
    // The lookup by name is case sensitive, and a miss is -1.
    EXPECT_EQ(Sprite_Find("SPR_PLAIN"), -1);
    EXPECT_EQ(Sprite_Find(""), -1);

    // What instances see.
    SpriteFacts facts;
    ASSERT_TRUE(Sprite_GetFacts(0, &facts));
    EXPECT_EQ(facts.frameCount, 3);
    EXPECT_EQ(facts.bboxRight, 7);
    EXPECT_STREQ(facts.name, "spr_three");
    // For a slot without a sprite the call returns false, so the return value must be checked
    // before the facts are used.
    EXPECT_FALSE(Sprite_GetFacts(2, &facts));

    ASSERT_EQ(Background_Count(), 2);
    EXPECT_EQ(Background_Get(0)->GetWidth(), 5);
    EXPECT_EQ(Background_Get(0)->GetHeight(), 3);
    EXPECT_TRUE(Background_Get(0)->GetPreload());
    EXPECT_STREQ(Background_GetName(0), "bg_sky");
    EXPECT_EQ(Background_Find("bg_none"), 1);
    EXPECT_EQ(Background_Get(1)->GetWidth(), 0);
    // A new background goes to the end of the table and is named after its index, here 2.
    EXPECT_EQ(Background_AddEmpty(), 2);
    EXPECT_STREQ(Background_GetName(2), "__newbackground2");
    EXPECT_TRUE(Background_Delete(2));
    EXPECT_STREQ(Background_GetName(2), "<undefined>");
    // Deleting entry 2 leaves its slot in place: the next addition gets 3 and does not reuse 2, so
    // an index once handed out does not come to mean another background.
    EXPECT_EQ(Background_AddEmpty(), 3);
}

// Each case overwrites one 32-bit word of a good file and expects the load to fail with a log that
// names the damaged chunk. Counts are tried both huge and negative, offsets both past the file and
// inside the file but outside their chunk.
TEST_F(SpriteGame, DamagedCountsOffsetsAndSizesFailTheLoad) {
    const std::vector<uint8_t> good = ThreeSlots().Build();
    // A chunk's payload starts with its entry count, followed by the record offsets, so +0 damages
    // the count and +4 the first offset. Inside sprite 0's record, +4 is the width, +8 the height,
    // +56 the frame count, +60 the first frame offset, and +60 + 12 the mask count after three
    // frame offsets. A height of 0x10000 with 2-byte mask rows asks for 131072 mask bytes.
    const uint32_t sprt = ChunkAt(good, "SPRT"), bgnd = ChunkAt(good, "BGND");
    const uint32_t rec = RecordAt(good, "SPRT", 0), bgRec = RecordAt(good, "BGND", 0);
    const uint32_t size = static_cast<uint32_t>(good.size());
    struct Case {
        const char* what;
        const char* chunk;
        uint32_t at, value;
    } cases[] = {
        {"sprite count", "SPRT", sprt, 0x40000000},
        {"sprite record past the file", "SPRT", sprt + 4, size - 8},
        {"sprite record outside its chunk", "SPRT", sprt + 4, 16},
        {"name past the file", "SPRT", rec, size + 100},
        {"negative width", "SPRT", rec + 4, 0xFFFFFFF0},
        {"frame count", "SPRT", rec + 56, 0x3FFFFFFF},
        {"negative frame count", "SPRT", rec + 56, 0xFFFFFFFE},
        {"frame entry past the file", "SPRT", rec + 60, size - 4},
        {"mask count", "SPRT", rec + 60 + 12, 1000},
        {"negative mask count", "SPRT", rec + 60 + 12, 0x80000000},
        {"more masks than frames", "SPRT", rec + 60 + 12, 4},
        {"mask size", "SPRT", rec + 8, 0x10000},
        {"background count", "BGND", bgnd, 0xFFFFFFFF},
        {"background entry past the file", "BGND", bgRec + 16, size - 10},
        {"background record outside its chunk", "BGND", bgnd + 4, sprt},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so damage from one case can't be what makes the next
        // one fail.
        std::vector<uint8_t> bytes = good;
        SetWord(bytes, c.at, c.value);
        LoadResult r = LoadGameBytes(bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.log.find(std::string("Damaged chunk ") + c.chunk), std::string::npos) << c.what << "\n"
                                                                                          << r.log;
    }
    // An unknown kind of sprite is refused too.
    std::vector<uint8_t> bytes = good;
    // A frame count of -1 is no count but marks a record of another layout, with the sprite type
    // at +64. That is why -1 leads to the message about the type, while -2 in the table above is
    // reported as a damaged chunk.
    SetWord(bytes, rec + 56, 0xFFFFFFFF);
    SetWord(bytes, rec + 64, 7);
    LoadResult r = LoadGameBytes(bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find("Sprite 0 is damaged: unknown sprite type"), std::string::npos) << r.log;
}

// The radius about the origin that culling uses, for origins anywhere in the int range (from the
// file or sprite_set_offset): the squares of two corners far out pass int64 summed, so the radius
// saturates instead.
TEST(SpriteRadius, OriginsAtTheEndsOfTheIntRangeSaturate) {
    // With an origin of INT32_MIN the far corner of a 4-pixel frame lies 2^31 + 4 away on that
    // axis, already more than an int32 holds. Two such axes square to over 2^62 each and sum past
    // 2^63. In the last case both distances are 2147483647, which fit one by one, but the diagonal
    // is about 3.04 * 10^9.
    struct Case {
        int w, h, xo, yo;
        int32_t radius;
    } cases[] = {
        {32, 32, 0, 0, 46},
        {4, 4, -3, 4, 9}, // to (7, 4) from the far corner: sqrt(65) taken up
        {4, 4, INT32_MIN, INT32_MIN, INT32_MAX},
        {4, 4, INT32_MIN, 0, INT32_MAX},
        {4, 4, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX},
        {0, 0, INT32_MIN + 1, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSprite::BoundingRadius(c.w, c.h, c.xo, c.yo), c.radius) << c.w << " " << c.xo << " " << c.yo;
}

// Runs small hand-made masks through the sprite, point, ellipse, line and rectangle tests. The
// arguments come in the same order throughout: frame, box, position, x and y scale, angle, then
// the shape or the other sprite with its own set.
TEST(SpriteCollision, PixelExactTests) {
    // A: 4 x 4, left two columns solid; B: 4 x 4, right two columns solid.
    std::vector<uint8_t> left(16, 0), right(16, 0);
    // Columns 0 and 1 are solid in one mask, 2 and 3 in the other. At the same position their
    // boxes coincide and no solid pixel is shared, so only a test of the masks can tell them apart
    // from a hit.
    for (int y = 0; y < 4; y++)
        left[size_t(y * 4)] = left[size_t(y * 4 + 1)] = right[size_t(y * 4 + 2)] = right[size_t(y * 4 + 3)] =
            1;
    std::unique_ptr<CSprite> a(MakeSprite(4, 4, 0, 0, 1, {left}));
    std::unique_ptr<CSprite> b(MakeSprite(4, 4, 0, 0, 1, {right}));
    std::unique_ptr<CSprite> bare(MakeSprite(1, 1, 0, 0, 1, {}));
    std::unique_ptr<CSprite> corner(MakeSprite(4, 4, 0, 0, 1, {Cells(4, 4, {{3, 3}})}));
    std::unique_ptr<CSprite> solid(MakeSprite(2, 2, 0, 0, 1, {std::vector<uint8_t>(4, 1)}));
    std::unique_ptr<CSprite> dot(MakeSprite(4, 4, 0, 0, 1, {Cells(4, 4, {{2, 1}})}));
    // Only the last of the three masks has a solid cell, which makes the answer show which mask a
    // frame number picked.
    std::unique_ptr<CSprite> third(
        MakeSprite(2, 2, 0, 0, 3, {Cells(2, 2, {}), Cells(2, 2, {}), Cells(2, 2, {{0, 0}})}));
    // No frames at all, unlike the sprite above that has a frame but no mask: the first never
    // collides, the second counts as solid.
    std::unique_ptr<CSprite> empty(MakeSprite(2, 2, 0, 0, 0, {}));
    // The box is passed in rather than derived from the sprite, so a wide one leaves the decision
    // to the mask alone.
    const int box4[4] = {0, 0, 3, 3}, big[4] = {-10, -10, 10, 10};

    // The table stores each test as a function, so it runs in the loop below and a failure prints
    // its description. Scaled points show the mapping: at scale 2, world (7, 7) maps to 3.5 and so
    // to the solid cell (3, 3), while (3, 3) maps to 1.5 and so to the clear cell (1, 1).
    struct Case {
        const char* what;
        bool hit;
        std::function<bool()> test;
    } cases[] = {
        {"disjoint masks in overlapping boxes", false,
         [&] { return a->CollisionSprite(0, box4, 0, 0, 1, 1, 0, b.get(), 0, box4, 0, 0, 1, 1, 0); }},
        {"masks moved onto each other", true,
         [&] {
             // With b at x = -2 its solid columns 2 and 3 land on world columns 0 and 1, exactly
             // where a is solid.
             const int bbox[4] = {-2, 0, 1, 3};
             return a->CollisionSprite(0, box4, 0, 0, 1, 1, 0, b.get(), 0, bbox, -2, 0, 1, 1, 0);
         }},
        // The mask-less sprite is solid over its one-pixel frame, not over the whole overlap.
        {"mask-less frame away from the solid pixel", false,
         [&] {
             // The box reaches (3, 3), where the other sprite is solid, but the single pixel lies
             // at (2, 2). Treating a sprite without a mask as solid over its box would report a
             // hit here.
             const int bbox[4] = {2, 2, 3, 3};
             return corner->CollisionSprite(0, box4, 0, 0, 1, 1, 0, bare.get(), 0, bbox, 2, 2, 1, 1, 0);
         }},
        {"mask-less frame on the solid pixel", true,
         [&] {
             const int bbox[4] = {3, 3, 3, 3};
             return corner->CollisionSprite(0, box4, 0, 0, 1, 1, 0, bare.get(), 0, bbox, 3, 3, 1, 1, 0);
         }},
        // At 90 degrees the pixel right of the origin maps just left of column 0: rounded down by the
        // point test, truncated by the sprite test.
        {"90 degrees, point", false, [&] { return solid->CollisionPoint(0, big, 0, 0, 1, 1, 90, 1, 0); }},
        {"90 degrees, sprite", true,
         [&] {
             // The frame column comes out a hair below 0: rounding down gives -1, outside the
             // frame, and truncation gives 0, inside it. Making the two tests round alike would
             // change one of these answers.
             const int bbox[4] = {1, 0, 1, 0};
             return solid->CollisionSprite(0, big, 0, 0, 1, 1, 90, bare.get(), 0, bbox, 1, 0, 1, 1, 0);
         }},
        {"point scaled onto the solid pixel", true,
         [&] { return corner->CollisionPoint(0, big, 0, 0, 2, 2, 0, 7, 7); }},
        {"point scaled off it", false, [&] { return corner->CollisionPoint(0, big, 0, 0, 2, 2, 0, 3, 3); }},
        {"one-pixel-wide ellipse", false,
         [&] { return solid->CollisionEllipse(0, big, 0, 0, 1, 1, 0, 1, -5, 1, 5); }},
        {"ellipse over the sprite", true,
         [&] { return solid->CollisionEllipse(0, big, 0, 0, 1, 1, 0, -3, -3, 3, 3); }},
        {"horizontal segment on the solid row", true,
         [&] { return dot->CollisionLine(0, box4, 0, 0, 1, 1, 0, 0, 1, 3, 1); }},
        {"horizontal segment one row down", false,
         [&] { return dot->CollisionLine(0, box4, 0, 0, 1, 1, 0, 0, 2, 3, 2); }},
        {"diagonal through the solid pixel", true,
         [&] { return dot->CollisionLine(0, box4, 0, 0, 1, 1, 0, 0, -1, 4, 3); }},
        {"steep line past it", false, [&] { return dot->CollisionLine(0, box4, 0, 0, 1, 1, 0, 0, 0, 1, 3); }},
        {"rectangle on the solid pixel", true,
         [&] { return dot->CollisionRectangle(0, box4, 0, 0, 1, 1, 0, 2, 0, 2, 1); }},
        {"frame -1 of three masks uses mask 2", true,
         [&] { return third->CollisionPoint(-1, big, 0, 0, 1, 1, 0, 0, 0); }},
        {"frame 0 of them uses mask 0", false,
         [&] { return third->CollisionPoint(0, big, 0, 0, 1, 1, 0, 0, 0); }},
        {"mask-less sprite answers true", true,
         [&] { return bare->CollisionPoint(0, big, 0, 0, 1, 1, 0, 5, 5); }},
        {"a sprite without frames never collides", false,
         [&] { return empty->CollisionSprite(0, big, 0, 0, 1, 1, 0, bare.get(), 0, big, 0, 0, 1, 1, 0); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.test(), c.hit) << c.what;

    // Boxes reaching the ends of the int range cost no more than the sprites' own pixels.
    const int huge[4] = {-2147483647, -2147483647, 2147483646, 2147483646};
    // These boxes span about 2^32 columns and as many rows, so walking them pixel by pixel would
    // not finish. The work has to be limited to where the sprites can be.
    EXPECT_FALSE(a->CollisionSprite(0, huge, 0, 0, 1, 1, 0, b.get(), 0, huge, 0, 0, 1, 1, 0));
    EXPECT_FALSE(dot->CollisionRectangle(0, huge, 0, 0, 1, 1, 45, -2147483647, 0, 2147483646, 0));
    EXPECT_FALSE(dot->CollisionLine(0, huge, 0, 0, 1, 1, 0, -2147483647, 5, 2147483646, 6));
}

// A sprite scaled up covers as many pixels as the scale squared: the shape tests over it cost what its
// frame costs (they hung over a sprite scaled a millionfold), and give what they give pixel by pixel.
TEST(SpriteCollision, ScaledSpritesCostTheirFramesAndAnswerAsPixelByPixel) {
    // One solid cell at column 1, row 0 of a 2 x 2 frame: scaled by 10^6 from (0, 0) it covers world
    // x in [10^6, 2 * 10^6) and y in [0, 10^6).
    std::unique_ptr<CSprite> cell(MakeSprite(2, 2, 0, 0, 1, {Cells(2, 2, {{1, 0}})}));
    std::unique_ptr<CSprite> other(MakeSprite(2, 2, 0, 0, 1, {Cells(2, 2, {{0, 0}})}));
    // The sprite builder does not set the radius, so it is worked out here from the size and
    // origin: for 2 x 2 at origin (0, 0), sqrt(8) taken up is 3.
    for (CSprite* s : {cell.get(), other.get()}) s->boundRadius = CSprite::BoundingRadius(2, 2, 0, 0);
    const int huge[4] = {-2147483647, -2147483647, 2147483646, 2147483646};
    const float m = 1e6f;
    // Most cases come in pairs one world pixel apart. Column 1 starts at x = 1000000, so a
    // rectangle ending there hits and one ending at 999999 doesn't; row 0 ends at y = 999999 in
    // the same way. Mirrored, x = -1500000 divided by -10^6 is 1.5, again column 1. For the two
    // sprites, the one column they share at a distance of 3000000 is gone at 3000001.
    struct Case {
        const char* what;
        bool hit;
        std::function<bool()> test;
    } cases[] = {
        {"rectangle ending on the cell's first column", true,
         [&] { return cell->CollisionRectangle(0, huge, 0, 0, m, m, 0, -2000000000, -5, 1000000, 5); }},
        {"rectangle ending a column short", false,
         [&] { return cell->CollisionRectangle(0, huge, 0, 0, m, m, 0, -2000000000, -5, 999999, 5); }},
        {"rectangle from the cell's last row on", true,
         [&] { return cell->CollisionRectangle(0, huge, 0, 0, m, m, 0, 0, 999999, 2000000000, 2000000000); }},
        {"rectangle from a row past it", false,
         [&] { return cell->CollisionRectangle(0, huge, 0, 0, m, m, 0, 0, 1000000, 2000000000, 2000000000); }},
        {"ellipse touching the cell's first pixel", true,
         [&] { return cell->CollisionEllipse(0, huge, 0, 0, m, m, 0, -1000000, -1000000, 1000000, 1000000); }},
        {"ellipse past the corner", false,
         [&] { return cell->CollisionEllipse(0, huge, 0, 0, m, m, 0, -1000000, 1000000, 1000000, 3000000); }},
        {"flipped: the cell lies left of the origin", true,
         [&] { return cell->CollisionRectangle(0, huge, 0, 0, -m, m, 0, -1500000, 10, -1500000, 10); }},
        {"long line through the cell", true,
         [&] { return cell->CollisionLine(0, huge, 0, 0, m, m, 0, -2000000000, 10, 2000000000, 20); }},
        {"long line under it", false,
         [&] { return cell->CollisionLine(0, huge, 0, 0, m, m, 0, -2000000000, 1000000, 2000000000, 1000010); }},
        // The sprite test scales by the reciprocal in single precision and truncates toward zero: the
        // cell reaches x = 2 * 10^6, and the other's cell reaches a whole cell left of its origin.
        {"two scaled sprites whose cells meet", true,
         [&] { return cell->CollisionSprite(0, huge, 0, 0, m, m, 0, other.get(), 0, huge, 3000000, 0, m, m, 0); }},
        {"two scaled sprites side by side", false,
         [&] { return cell->CollisionSprite(0, huge, 0, 0, m, m, 0, other.get(), 0, huge, 3000001, 0, m, m, 0); }},
        // Turned, each world row is walked by runs: a quarter the sprite never covers, 10^10 pixels.
        {"turned and scaled 10^4, over a quarter it misses", false,
         [&] { return cell->CollisionRectangle(0, huge, 0, 0, 1e4f, 1e4f, 45, -2000000000, -2000000000, -1, -1); }},
        {"turned and scaled 10^4, over all", true,
         [&] { return cell->CollisionEllipse(0, huge, 0, 0, 1e4f, 1e4f, 45, -2000000000, -2000000000, 2000000000, 2000000000); }},
        // A scale that is no number maps nothing.
        {"turned with a scale of NaN", false,
         [&] { return cell->CollisionRectangle(0, huge, 0, 0, NAN, m, 45, -2000000000, -2000000000, 2000000000, 2000000000); }},
        {"turned ellipse, angle of NaN", false,
         [&] { return cell->CollisionEllipse(0, huge, 0, 0, m, m, NAN, -2000000000, -2000000000, 2000000000, 2000000000); }},
        {"turned sprites, one of scale NaN", false,
         [&] { return cell->CollisionSprite(0, huge, 0, 0, m, m, 30, other.get(), 0, huge, 0, 0, NAN, 1, 0); }},
        {"scaled a billionfold", true,
         [&] { return cell->CollisionEllipse(0, huge, 0, 0, 1e9f, 1e9f, 0, -2000000000, -2000000000, 2000000000, 2000000000); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.test(), c.hit) << c.what;

    // Over regions of every size the answer is the one of the same region cut into boxes too small to be
    // worth runs, each tested pixel by pixel: random frames, scales (flipped, fractional, 0), angles,
    // origins and shapes.
    std::mt19937 random(7);
    auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    // The index ranges passed to pick must match the array lengths: 0 to 9 for these ten scales, 0
    // to 5 for the six angles. Angle 0 is listed twice so that unturned sprites come up more
    // often.
    const float scales[] = {1, 2, 3.7f, -2.5f, 0.4f, -1, 0, 13, 9.5f, -6};
    for (int round = 0; round < 300; round++) {
        const int w = pick(1, 5), h = pick(1, 5);
        std::vector<uint8_t> bits(size_t(w * h));
        for (uint8_t& bit : bits) bit = pick(0, 3) == 0;
        // Origins run from -2 to one past the size, so they also fall outside the frame. About a
        // quarter of the cells are solid, and a frame may have none.
        std::unique_ptr<CSprite> a(MakeSprite(w, h, pick(-2, w + 1), pick(-2, h + 1), 1, {bits}));
        std::unique_ptr<CSprite> b(MakeSprite(3, 2, 1, 0, 1, {Cells(3, 2, {{pick(0, 2), pick(0, 1)}})}));
        // The radius must follow the random size and origin of each round.
        for (CSprite* s : {a.get(), b.get()})
            s->boundRadius = CSprite::BoundingRadius(s->width, s->height, s->xOrigin, s->yOrigin);
        const float sx = scales[pick(0, 9)], sy = scales[pick(0, 9)], bsx = scales[pick(0, 9)];
        const float angles[] = {0, 0, 30, 90, -45, 200};
        const float angle = angles[pick(0, 5)], bangle = pick(0, 1) ? 0.0f : 60.0f;
        const int x = pick(-20, 20), y = pick(-20, 20), bx = pick(-20, 20), by = pick(-20, 20);
        // Right and bottom are built by adding 0 or more to left and top, so the region is never
        // inverted, though it may be one pixel wide. The line's ends below are free and may run in
        // any direction.
        const int l = pick(-60, 0), t = pick(-60, 0), r = l + pick(0, 120), btm = t + pick(0, 120);
        const int region[4] = {l, t, r, btm};
        int x1 = pick(-80, 80), y1 = pick(-80, 80), x2 = pick(-80, 80), y2 = pick(-80, 80);
        // Each test of the whole region, and the same test over tiles of 3 x 3.
        auto whole = [&](int kind, const int* box) -> bool {
            // Only the box of sprite a changes between calls, and the shape stays whole. The box
            // therefore acts as a window on the same question, which is what lets the tiles be
            // combined by a plain or.
            switch (kind) {
            case 0:
                return a->CollisionRectangle(0, box, x, y, sx, sy, angle, l, t, r, btm);
            case 1:
                return a->CollisionEllipse(0, box, x, y, sx, sy, angle, l, t, r, btm);
            case 2:
                return a->CollisionLine(0, box, x, y, sx, sy, angle, x1, y1, x2, y2);
            default:
                return a->CollisionSprite(0, box, x, y, sx, sy, angle, b.get(), 0, region, bx, by, bsx, bsx, bangle);
            }
        };
        for (int kind = 0; kind < 4; kind++) {
            const int outer[4] = {-100, -100, 100, 100};
            bool tiled = false;
            for (int tx = -100; tx <= 100 && !tiled; tx += 3)
                for (int ty = -100; ty <= 100 && !tiled; ty += 3) {
                    // Tiles start at -100 and step by 3 up to 98, so the last covers 98 to 100 and
                    // the 67 x 67 tiles fill the outer box exactly. If the step or the outer box
                    // changes alone, the two answers may differ for a reason that has nothing to
                    // do with collisions.
                    const int tile[4] = {tx, ty, tx + 2, ty + 2};
                    tiled = whole(kind, tile);
                }
            EXPECT_EQ(whole(kind, outer), tiled) << "kind " << kind << " round " << round;
        }
    }
}

// Takes one sprite through manual, full-image and automatic boxes and through rectangle, ellipse
// and precise masks. Each call replaces the masks of the one before, so the checks after it hold
// only until the next call.
TEST(SpriteMasks, ShapesBoxesAndSharedMasks) {
    // Three 10 x 10 frames: frame 0 has pixel (0, 9), frame 1 pixel (9, 0), frame 2 pixel (9, 9).
    std::unique_ptr<CSprite> s(MakeSprite(10, 10, 0, 0, 3, {}));
    s->bitmapCount = 3;
    s->bitmaps = static_cast<CBitmap32**>(QV_ALLOC(sizeof(CBitmap32*) * 3, true));
    const std::pair<int, int> at[3] = {{0, 9}, {9, 0}, {9, 9}};
    for (int i = 0; i < 3; i++) {
        s->bitmaps[i] = CBitmap32::CreateFilled(10, 10, 0);
        // The clear pixels are white and the one solid pixel is black, so a mask made from colour
        // instead of alpha would come out inverted.
        for (int k = 0; k < 100; k++) s->bitmaps[i]->pixels[k] = 0x00FFFFFF; // clear, alpha 0
        s->bitmaps[i]->pixels[at[i].second * 10 + at[i].first] = 0x01000000; // alpha 1
    }
    // Mask cells are 0 or 1, so their sum is the number of solid pixels.
    auto count = [&](int m) {
        int n = 0;
        for (int k = 0; k < 100; k++) n += s->masks[m].data[k];
        return n;
    };
    const int box[4] = {2, 2, 5, 5};
    s->SetCollisionMask(true, kBBoxManual, box, kMaskRectangle, 0);
    // Box edges are inclusive: columns and rows 2 to 5 make 4 x 4 = 16 cells, and (6, 6) is the
    // first diagonal cell outside.
    EXPECT_EQ(count(0), 16);
    EXPECT_EQ(s->masks[0].data[2 * 10 + 2], 1);
    EXPECT_EQ(s->masks[0].data[6 * 10 + 6], 0);
    const int disc[4] = {0, 0, 9, 9};
    s->SetCollisionMask(true, kBBoxManual, disc, kMaskEllipse, 0);
    EXPECT_EQ(s->masks[0].data[4 * 10 + 0], 1); // (-4 / 4.5)^2 < 1
    // The corner is 4 off on both axes: 2 * (4 / 4.5)^2 is about 1.58, over 1, so it stays clear.
    EXPECT_EQ(s->masks[0].data[0], 0);
    // Precise from alpha, tolerance 200: alpha 1 is solid; shared masks add frame 0's shape.
    s->SetCollisionMask(false, kBBoxFullImage, box, kMaskPrecise, 200);
    EXPECT_EQ(count(0), 1);
    // Mask 2 has its own pixel (9, 9) at index 99 and frame 0's (0, 9) at index 90. Frame 1's (9,
    // 0) at index 9 is absent, so the sharing adds the first frame and not the union of all
    // frames.
    EXPECT_EQ(count(2), 2);
    EXPECT_EQ(s->masks[2].data[99], 1);
    EXPECT_EQ(s->masks[2].data[90], 1);
    EXPECT_EQ(s->masks[2].data[9], 0);
    // In full-image mode the box passed in, 2 to 5, is ignored and the whole frame is taken.
    EXPECT_EQ(std::vector<int>({s->bboxLeft, s->bboxTop, s->bboxRight, s->bboxBottom}),
              std::vector<int>({0, 0, 9, 9}));
    // Automatic box: the union of the opaque pixels; precise off drops the masks.
    s->bboxMode = kBBoxFullImage;
    // No single frame spans this box: the left edge 0 comes from frame 0, the top edge 0 from
    // frame 1, and the right and bottom edges 9 are each reached by two frames.
    s->SetBoundingBoxMode(kBBoxAutomatic);
    EXPECT_EQ(std::vector<int>({s->bboxLeft, s->bboxTop, s->bboxRight, s->bboxBottom}),
              std::vector<int>({0, 0, 9, 9}));
    s->SetPrecise(false);
    EXPECT_FALSE(s->masksBuilt);
    s->SetPrecise(true);
    ASSERT_TRUE(s->masksBuilt);
    // The rebuilt mask 1 has one solid cell; with frame 0's shape added, as in the shared masks
    // above, it would have two.
    EXPECT_EQ(count(1), 1);
    // The caller owns the returned bitmap, hence the unique_ptr. Its row 0 has frame 1's pixel at
    // column 9 with alpha 1 unchanged, and a frame number equal to the count gives null.
    std::unique_ptr<TBitmap> copy(s->GetFrameBitmap(1));
    ASSERT_TRUE(copy);
    uint8_t* row = nullptr;
    copy->GetScanLine(0, &row, nullptr);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(row)[9], 0x01000000u);
    EXPECT_EQ(s->GetFrameBitmap(3), nullptr);

    // A sprite of the game data's pages has no bitmaps: no masks.
    std::unique_ptr<CSprite> paged(MakeSprite(4, 4, 0, 0, 1, {Cells(4, 4, {{0, 0}})}));
    // The sprite starts with a built mask. Once it has data entries and no bitmaps there are no
    // pixels to build from, and asking for a new mask drops the old one as well.
    paged->dataEntries = static_cast<uint32_t*>(QV_ALLOC(4, true));
    paged->dataEntryCount = 1;
    paged->SetCollisionMask(true, kBBoxFullImage, box, kMaskRectangle, 0);
    EXPECT_FALSE(paged->masksBuilt);
}

// Sizes given by a script are cut to 4096 on each side separately, with a message on standard
// output, and the image is still made. A caller must therefore read the size back instead of
// relying on what it asked for.
TEST(Backgrounds, ScriptSizesAreKeptToTheTextureLimit) {
    CBackground bg;
    std::string log = CaptureStdout([&] { bg.CreateColour(5000, 100, 0x0000FF, false); });
    EXPECT_NE(log.find("exceeds maximum texture size of 4096"), std::string::npos) << log;
    EXPECT_EQ(bg.GetWidth(), 4096);
    EXPECT_EQ(bg.GetHeight(), 100);
    ASSERT_NE(bg.bitmap, nullptr);
    EXPECT_EQ(bg.bitmap->width, 4096);
    // The height is cut before the pixels are allocated: 30 x 2^30 pixels of 4 bytes would be
    // about 129 GB.
    log = CaptureStdout([&] { bg.CreateGradient(30, 1 << 30, 0, 0xFFFFFF, 0, false); });
    EXPECT_EQ(bg.GetHeight(), 4096);
    // This background never had an image, so the alpha copy has nothing to write to and answers
    // with a message instead.
    CBackground other;
    log = CaptureStdout([&] { other.SetAlphaFromBackground(bg); });
    EXPECT_NE(log.find("Both bitmaps need to be duplicated first"), std::string::npos);
}
