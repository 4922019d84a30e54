// Vector sprites of the game data drawn with draw_sprite and read back: fills with pictures of every
// encoded kind (JPEG, JPEG with the block's shared tables, JPEG with an alpha plane, GIF, PNG), and
// the whole sprite under a game shader.
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../render/image_writers.h"
#include "../render/shader_corpus.h"
#include "draw_fixture.h"
#include "render/shader.h"
#include "vector_writer.h"

using namespace draw_fixture;

namespace {

// Pixels on screen per picture pixel; file units are twentieths of a pixel.
constexpr int kZoom = 4;
constexpr float kUnitsPerTexel = 20.0f * kZoom;
constexpr int kLeft = 20, kTop = 20, kGap = 8;

struct Band {
    const char* name;
    gamepack::VectorItem bitmap;
    int wide; // drawn width in picture pixels (past the picture's own: repeated)
    bool repeat;
    std::function<uint32_t(int, int)> want; // the colour seen at a picture pixel (over black)
    int slack;                              // JPEG colours come back a few steps off
};

uint32_t Halves(int x, int w, uint32_t left, uint32_t right) { return x < w / 2 ? left : right; }

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, raw.data(), uLong(raw.size()));
    out.resize(size);
    return out;
}

gamepack::VectorItem Bitmap(int id, int format, int w, int h, std::vector<uint8_t> part1,
                            std::vector<uint8_t> part2 = {}) {
    gamepack::VectorItem b;
    b.kind = 2, b.id = id, b.format = format, b.width = w, b.height = h;
    b.parts[0] = std::move(part1);
    b.parts[1] = std::move(part2);
    return b;
}

// Every picture's sides but one are not powers of two: the texture is padded, the fill is not.
std::vector<Band> Bands(std::vector<uint8_t>* sharedTables) {
    using image_writers::MakeJpegOf;
    std::vector<Band> bands;
    auto redBlue = [](int x, int) { return x < 12 ? 0xFF0000u : 0x0000FFu; };
    bands.push_back({"JPEG 24 x 8", Bitmap(1, 1, 24, 8, MakeJpegOf(24, 8, redBlue)), 24, false,
                     [](int x, int) { return Halves(x, 24, kRed, kBlue); }, 8});

    auto greenWhite = [](int x, int) { return x < 6 ? 0x00FF00u : 0xFFFFFFu; };
    std::vector<uint8_t> abbreviated = MakeJpegOf(12, 4, greenWhite, false, sharedTables);
    bands.push_back({"JPEG 12 x 4 on the shared tables", Bitmap(2, 0, 12, 4, abbreviated), 12, false,
                     [](int x, int) { return Halves(x, 12, kGreen, kWhite); }, 8});

    // Alpha 255, 128 and 0 by column pairs: white over black gives white, half grey and black.
    std::vector<uint8_t> alpha;
    for (int y = 0; y < 2; y++) alpha.insert(alpha.end(), {255, 255, 128, 128, 0, 0});
    bands.push_back({"JPEG 6 x 2 with an alpha plane",
                     Bitmap(3, 2, 6, 2, MakeJpegOf(6, 2, [](int, int) { return 0xFFFFFFu; }), Deflated(alpha)),
                     6, false,
                     [](int x, int) { return x < 2 ? kWhite : x < 4 ? 0xFF808080u : kBlack; }, 8});

    std::vector<uint8_t> indices;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) indices.push_back(uint8_t(y < 2 ? x / 2 : 2 - x / 2));
    const uint32_t rgb[3] = {kRed, kGreen, kBlue};
    bands.push_back({"GIF 6 x 4",
                     Bitmap(4, 4, 6, 4, image_writers::MakeGifOf(6, 4, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, indices)),
                     6, false, [rgb](int x, int y) { return rgb[y < 2 ? x / 2 : 2 - x / 2]; }, 3});

    std::vector<uint8_t> row = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    std::vector<uint8_t> png = image_writers::MakePng(3, 2, 8, PNG_COLOR_TYPE_RGBA, {row, row});
    bands.push_back({"PNG 3 x 2", Bitmap(5, 3, 3, 2, png), 3, false, [rgb](int x, int) { return rgb[x]; }, 3});
    bands.push_back({"PNG 3 x 2 repeated", Bitmap(6, 3, 3, 2, png), 6, true,
                     [rgb](int x, int) { return rgb[x % 3]; }, 3});
    return bands;
}

// One frame: a band per picture, stacked downwards, each a rectangle whose fill puts one picture
// pixel on kZoom x kZoom screen pixels; then a solid orange bar.
gamepack::VectorBlock BandBlock(const std::vector<Band>& bands, const std::vector<uint8_t>& tables) {
    gamepack::VectorBlock v;
    v.jpegTables = tables;
    gamepack::VectorFrame frame;
    float y = 0; // file units
    int depth = 1;
    auto addShape = [&](gamepack::VectorFillStyle fill, float w, float h) {
        gamepack::VectorItem shape;
        shape.id = 100 + depth;
        gamepack::VectorSubShape sub;
        sub.fills = {fill};
        gamepack::VectorTriangles rec;
        rec.fill = 0;
        rec.points = {0, y, w, y, w, y + h, 0, y + h};
        rec.triangles = {0, 1, 2, 0, 2, 3};
        sub.records = {rec};
        shape.shapes = {sub};
        gamepack::VectorPlacement p;
        p.item = int(v.items.size());
        p.depth = depth++;
        v.items.push_back(shape);
        frame.objects.push_back(p);
        y += h + kGap * 20.0f;
    };
    for (const Band& b : bands) {
        v.items.push_back(b.bitmap);
        gamepack::VectorFillStyle fill;
        fill.kind = 3, fill.bitmapId = b.bitmap.id, fill.fillType = b.repeat ? 0 : 1;
        fill.matrix[0] = fill.matrix[4] = 1.0f / kUnitsPerTexel;
        fill.matrix[5] = -y / kUnitsPerTexel;
        addShape(fill, b.wide * kUnitsPerTexel, b.bitmap.height * kUnitsPerTexel);
    }
    gamepack::VectorFillStyle solid;
    solid.colour = 0xFF8000FF;
    addShape(solid, 40 * 20.0f, 8 * 20.0f);
    v.bounds[1] = 200 * 20.0f, v.bounds[3] = y;
    v.frames = {frame};
    return v;
}

// Red and blue swapped after the plain drawing's colour.
constexpr const char* kSwapPixel = R"(
struct PixelShaderInput {
    float4 vColor    : COLOR0;
    float2 vTexcoord : TEXCOORD0;
};
sampler2D qv_BaseTexture : register(s0);
float4 main(PixelShaderInput INPUT) : COLOR0 {
    float4 c = INPUT.vColor * tex2D(qv_BaseTexture, INPUT.vTexcoord);
    return float4(c.b, c.g, c.r, c.a);
}
)";

bool Near(uint32_t got, uint32_t want, int slack) {
    for (int k = 0; k < 32; k += 8) {
        int a = int((got >> k) & 0xFF), b = int((want >> k) & 0xFF);
        if (a - b > slack || b - a > slack) return false;
    }
    return true;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

class VectorPictures : public DrawCall {
protected:
    void AddToGame(gamepack::GameWriter& w) override {
        std::vector<uint8_t> tables;
        bands = Bands(&tables);
        gamepack::Sprite s;
        s.name = "spr_pictures";
        s.precise = false;
        s.vector = gamepack::EncodeVectorBlock(BandBlock(bands, tables));
        w.sprites.push_back(s);
        gamepack::Shader swap;
        swap.name = "sh_swap";
        swap.SetHlsl(shader_corpus::kPassVertex, kSwapPixel);
        w.shaders = {swap};
    }
    void TearDown() override {
        if (GR_D3D_Device()) Do("shader_reset");
        DrawCall::TearDown();
    }
    std::vector<uint32_t> Screen() {
        GR_D3D_Flush();
        std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
        EXPECT_TRUE(GR_D3D_Device()->ReadBackBuffer(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    }
    static constexpr int kWidth = 160, kHeight = 200;
    std::vector<Band> bands;
};

TEST_F(VectorPictures, EncodedBitmapsShowTheirPixels) {
    Do("draw_sprite", {1, 0, kLeft, kTop});
    std::vector<uint32_t> screen = Screen();
    int top = kTop;
    for (const Band& b : bands) {
        // Every picture pixel at its centre on screen, then black past the band's right end.
        int wrong = 0;
        std::string first;
        for (int y = 0; y < b.bitmap.height; y++)
            for (int x = 0; x < b.wide; x++) {
                int sx = kLeft + x * kZoom + kZoom / 2, sy = top + y * kZoom + kZoom / 2;
                // The colour seen: the back buffer's alpha is the blend's, not the picture's.
                uint32_t got = screen[size_t(sy) * kWidth + size_t(sx)] | 0xFF000000u;
                if (!Near(got, b.want(x, y), b.slack) && wrong++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + Hex(got) + " for " +
                            Hex(b.want(x, y));
            }
        EXPECT_EQ(wrong, 0) << b.name << ", first at picture pixel " << first;
        EXPECT_EQ(screen[size_t(top + 1) * kWidth + size_t(kLeft + b.wide * kZoom + 1)], kBlack) << b.name;
        top += b.bitmap.height * kZoom + kGap;
    }
}

TEST_F(VectorPictures, AGameShaderDrawsSolidAndBitmapFillsThroughItsProgram) {
    VMValue compiled = Call("shader_is_compiled", {0});
    ASSERT_EQ(compiled.val, 1);
    Do("draw_sprite", {1, 0, kLeft, kTop});
    std::vector<uint32_t> plain = Screen();
    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    Do("shader_set", {0});
    Do("draw_sprite", {1, 0, kLeft, kTop});
    std::vector<uint32_t> shaded = Screen();
    Do("shader_reset");
    auto swapped = [](uint32_t c) { return (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16; };
    size_t coloured = 0, differing = 0;
    for (size_t i = 0; i < plain.size(); i++) {
        if (plain[i] != kBlack) coloured++;
        if (!Near(shaded[i], swapped(plain[i]), 1)) differing++;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(coloured, 3000u); // the bands drew (about 4,700 pixels)
    // The solid bar goes through the program too (on the white texture).
    int barY = kTop;
    for (const Band& b : bands) barY += b.bitmap.height * kZoom + kGap;
    const uint32_t bar = shaded[size_t(barY + 4) * kWidth + size_t(kLeft + 10)];
    EXPECT_TRUE(Near(bar, 0xFF0080FFu, 3)) << Hex(bar);
}

} // namespace
