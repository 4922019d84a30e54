// Pictures as gamepack packs them and the engine draws them: fonts of whole scripts on one picture
// within the texture limit, pages the size of what they hold, picture edges that interpolation does
// not fade, and damaged or interlaced PNGs.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include <zlib.h>

#include "../games/scenario.h"
#include "../games/source_game.h"
#include "../render/image_writers.h"
#include "support/ring_font.h"

using namespace source_game;

namespace {

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs rows side by side, four at a time (each row runs processes of its own).
template <typename Row, size_t N, typename Fn> void SideBySide(const Row (&rows)[N], Fn&& run) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            for (size_t k; (k = next++) < N;) run(rows[k]);
        });
    for (std::thread& worker : workers) worker.join();
}

// The code of a draw event that draws each character of codes in font fnt and prints "runs" and, for
// each, the most separate lit stretches in any one row of its box: 2 for a ring or an O, 1 for a solid
// glyph or a box drawn in place of a glyph, 0 for nothing.
std::string DrawRuns(const std::vector<int>& codes) {
    std::string draw = "draw_set_font(fnt); draw_set_colour(c_white); line = \"runs\";\n";
    for (size_t i = 0; i < codes.size(); ++i) {
        const std::string x = std::to_string(10 + 110 * i);
        draw += "c = chr(" + std::to_string(codes[i]) + "); draw_text(" + x + ", 10, c);\n";
        draw += "line += \" \" + string(scr_runs(" + x + " - 4, 10, string_width(c) + 8, string_height(c)));\n";
    }
    return draw + "show_debug_message(line); game_end();\n";
}

// A game of one font whose object runs draw.qvs.
std::string FontGame(const std::string& font) {
    return R"({"fonts": [)" + font + R"(], "scripts": ["scr_runs"],
        "objects": [{"name": "o", "events": [{"type": 8, "number": 0, "file": "draw.qvs"}]}],
        "rooms": [{"name": "r", "colour": 0, "instances": [{"object": "o"}]}]})";
}

// Eight rows of the box (reading a pixel back is slow).
const char* const kRunsScript = R"(var most, yy, xx, runs, was, lit;
most = 0;
for (yy = argument1; yy < argument1 + argument3; yy += max(1, argument3 div 8)) {
    runs = 0;
    was = false;
    for (xx = argument0; xx < argument0 + argument2; xx += 1) {
        lit = (draw_getpixel(xx, yy) & 255) > 127;
        if (lit && !was) runs += 1;
        was = lit;
    }
    most = max(most, runs);
}
return most;
)";

} // namespace

// A font over a whole script's block (the CJK ideographs, 20,992 characters, here in a made-up font of
// that extent) and a real font over its whole range at a large size: each packs onto one picture within
// the texture limit and draws its glyphs, or is refused naming the font, its size, its range and the
// picture it would need. Before, the 16-pixel block packed onto a picture 11,800 pixels tall that the
// engine drew as boxes, the 32-pixel one wrapped its glyph places and ended gamepack with SIGSEGV, and
// DejaVu at 40 pixels (a picture of 13,179 pixels square) drew boxes.
TEST(GamepackPictures, FontsOfAWholeScriptFitThePictureLimitOrAreRefusedByName) {
    struct Row {
        std::string name;
        std::string font;         // the "fonts" entry
        std::vector<int> codes;   // characters drawn
        std::string runs;         // what the game prints; empty when the font is refused
        std::string refusal = ""; // a pattern of the line that refuses the font
    };
    const std::string block = R"("name": "fnt", "file": "block.ttf", "first": 19968, "last": 40959)";
    const Row rows[] = {
        // The block's first and last ring and its last square.
        {"block at 16 px", "{" + block + R"(, "size": 16})", {0x4E00, 0x9FFE, 0x9FFF}, "runs 2 2 1"},
        {"block at 32 px", "{" + block + R"(, "size": 32})", {0x4E00, 0x9FFE, 0x9FFF}, "runs 2 2 1"},
        {"DejaVu over its whole range at 40 px",
         R"({"name": "fnt", "file": "DejaVuSans.ttf", "size": 40, "first": 0, "last": 65535})",
         {'O', 'I', 0x25CB, 0xFFFD}, // O, I, a circle and the replacement character, near the range's end
         "runs 2 1 2 2"},
        {"block at 64 px",
         "{" + block + R"(, "size": 64})",
         {},
         "",
         "gamepack: font fnt: g/block.ttf at 64 px, characters 19968 to 40959: its 20992 glyphs need a "
         "picture of [0-9]+x[0-9]+ pixels, past the engine's texture limit of 8192 on either side"},
    };
    const std::string ring = ring_font::RingFont(0x4E00, 0x9FFF);
    SideBySide(rows, [&](const Row& row) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        std::filesystem::create_directories(dir.file("g/scripts"));
        WriteFileText(dir.file("g/block.ttf"), ring);
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                   dir.file("g/DejaVuSans.ttf"));
        WriteFileText(dir.file("g/scripts/scr_runs.qvs"), kRunsScript);
        WriteFileText(dir.file("g/game.json"), FontGame(row.font));
        WriteFileText(dir.file("g/draw.qvs"), DrawRuns(row.codes));
        ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
        if (!row.refusal.empty()) {
            EXPECT_EQ(packed.exitCode, 1) << packed.err;
            EXPECT_TRUE(std::regex_search(packed.err, std::regex(row.refusal))) << packed.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("data.win")));
            return;
        }
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        ScenarioRun run = RunGame(dir.file("data.win"));
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ChosenLines(run.out, {"runs"}), std::vector<std::string>{row.runs}) << run.out;
        EXPECT_EQ(run.log.find("texture limit"), std::string::npos) << run.log;
    });
}

// An opaque picture drawn four times its size with interpolation keeps its colour to its edges on
// every side, wherever it lies: at a page's corner, between others on a shared page, or on a page of
// its own. Before, its edges facing the page's empty gap faded (on a black room red fell to 99 there).
TEST(GamepackPictures, InterpolatedPicturesKeepTheirColourToTheirEdges) {
    auto sprite = [](const std::string& name, int w, int h, uint32_t rgba) {
        gamepack::Sprite s;
        s.name = name;
        s.frames = {gamepack::Image::Filled(w, h, rgba)};
        return s;
    };
    // The colour at the middle of each edge and at the middle of the drawn picture.
    std::string draw = "texture_set_interpolation(true);";
    const int sizes[][2] = {{8, 8}, {8, 8}, {3, 12}};
    for (int i = 0; i < 3; ++i) {
        const int x = 20 + 80 * i, y = 20, w = 4 * sizes[i][0], h = 4 * sizes[i][1];
        auto at = [](int px, int py) {
            return "\" \" + string(draw_getpixel(" + std::to_string(px) + ", " + std::to_string(py) + "))";
        };
        draw += "draw_sprite_ext(" + std::to_string(i) + ", 0, " + std::to_string(x) + ", " +
                std::to_string(y) + ", 4, 4, 0, c_white, 1);" +
                Say("\"edges" + std::to_string(i) + "\" + " + at(x, y + h / 2) + " + " +
                    at(x + w - 1, y + h / 2) + " + " + at(x + w / 2, y) + " + " + at(x + w / 2, y + h - 1) +
                    " + " + at(x + w / 2, y + h / 2));
    }
    draw += "game_end();";
    for (int pageSize : {1024, 8}) {
        SCOPED_TRACE(pageSize == 8 ? "a page each" : "one shared page");
        gamepack::GameWriter game;
        game.pageSize = pageSize;
        game.sprites = {sprite("spr_green", 8, 8, 0x00FF00FF), sprite("spr_red", 8, 8, 0xFF0000FF),
                        sprite("spr_blue", 3, 12, 0x0000FFFF)};
        game.objects = {Obj("o", {On(kDraw, 0, draw)})};
        game.rooms = {MakeRoom("r", {Put(0, 0)})};
        game.rooms[0].colour = 0;
        ScratchDir dir;
        ScenarioRun run = RunGame(dir, game);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(
            ChosenLines(run.out, {"edges"}),
            (std::vector<std::string>{"edges0 65280 65280 65280 65280 65280", "edges1 255 255 255 255 255",
                                      "edges2 16711680 16711680 16711680 16711680 16711680"}))
            << run.out;
    }
}

// Pages hold what lies on them and no more: a one-sprite game's page is the sprite's size with its
// border, and a picture larger than a shared page gets a page of its own width and height, not a
// square of its longest side. The entries keep the engine's layout: source x, y, width, height,
// offsets 0, target and full size the picture's, the page's index.
TEST(GamepackPictures, PagesAreTheSizeOfTheirPictures) {
    gamepack::GameWriter game;
    gamepack::Sprite small;
    small.name = "spr";
    small.frames = {gamepack::Image::Filled(5, 3, 0xFF0000FF)};
    gamepack::Background wide;
    wide.name = "bg_wide";
    wide.image = gamepack::Image::Filled(3000, 40, 0x00FF00FF);
    gamepack::Background strip;
    strip.name = "bg_strip";
    strip.image = gamepack::Image::Filled(8192, 4, 0x0000FFFF);
    game.sprites = {small};
    game.backgrounds = {wide, strip};
    const std::vector<uint8_t> file = game.Build();

    // The chunks by tag.
    std::map<std::string, std::pair<size_t, size_t>> chunks; // payload start, length
    for (size_t at = 8; at + 8 <= file.size();) {
        uint32_t length;
        std::memcpy(&length, &file[at + 4], 4);
        chunks[std::string(file.begin() + long(at), file.begin() + long(at) + 4)] = {at + 8, length};
        at += 8 + length;
    }
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &file[at], 4);
        return v;
    };
    auto entry = [&](int k) {
        std::vector<int> v;
        for (int f = 0; f < 11; ++f) {
            uint16_t x;
            std::memcpy(&x, &file[u32(chunks["TPAG"].first + 4 + 4 * k) + 2 * f], 2);
            v.push_back(x);
        }
        return v;
    };
    EXPECT_EQ(entry(0), (std::vector<int>{1, 1, 5, 3, 0, 0, 5, 3, 5, 3, 0}));
    EXPECT_EQ(entry(1), (std::vector<int>{1, 1, 3000, 40, 0, 0, 3000, 40, 3000, 40, 1}));
    EXPECT_EQ(entry(2),
              (std::vector<int>{0, 1, 8192, 4, 0, 0, 8192, 4, 8192, 4, 2})); // no room for a side border
    // The pages' sizes from their PNG headers.
    const size_t txtr = chunks["TXTR"].first;
    ASSERT_EQ(u32(txtr), 3u);
    const int sides[][2] = {{7, 5}, {3002, 42}, {8192, 6}};
    for (int p = 0; p < 3; ++p) {
        const size_t png = u32(u32(txtr + 4 + 4 * p) + 4);
        auto big = [&](size_t at) {
            return int(file[at]) << 24 | int(file[at + 1]) << 16 | int(file[at + 2]) << 8 | file[at + 3];
        };
        EXPECT_EQ(big(png + 16), sides[p][0]) << "page " << p;
        EXPECT_EQ(big(png + 20), sides[p][1]) << "page " << p;
    }
    // The border is the picture's own edge: the page's corner pixel is the sprite's.
    gamepack::Image page;
    const size_t png = u32(u32(txtr + 4) + 4);
    ASSERT_TRUE(gamepack::DecodePng(std::vector<uint8_t>(file.begin() + long(png), file.end()), &page));
    EXPECT_EQ(std::vector<uint8_t>(page.rgba.begin(), page.rgba.begin() + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(page.rgba.end() - 4, page.rgba.end()),
              (std::vector<uint8_t>{255, 0, 0, 255}));
}

// Folders with damaged or interlaced PNGs and data versions the engine does not read: each is refused
// with a line naming the file or key and, for a damaged PNG, libpng's reason (exit 1), or packs without
// a word. A PNG whose image data ended early was refused as "not a PNG image", its reason dropped. Before, a PNG cut short in its
// pixels ended gamepack with the leak checker's exit 23 (libpng jumped past a live row table), every
// interlaced PNG printed libpng's "Interlace handling should be turned on", and versions past 14 packed
// into games the engine refused ("Damaged chunk GEN8"), 256 packing as version 0.
TEST(GamepackPictures, DamagedAndInterlacedPngsAndVersionsAreRefusedOrPackedQuietly) {
    using image_writers::Bytes;
    // A 64 x 64 picture of varied pixels, so that its pixel data spans many bytes.
    std::vector<Bytes> rows;
    for (int y = 0; y < 64; ++y) {
        Bytes row;
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 4; ++c)
                row.push_back(uint8_t(c == 3 ? 255 : (x * 7 + y * 13 + c * 101) % 256));
        rows.push_back(row);
    }
    const Bytes plain = image_writers::MakePng(64, 64, 8, PNG_COLOR_TYPE_RGB_ALPHA, rows);
    const Bytes interlaced = image_writers::MakePng(64, 64, 8, PNG_COLOR_TYPE_RGB_ALPHA, rows, {}, {}, true);
    Bytes cut(plain.begin(), plain.begin() + long(plain.size() / 2));
    Bytes garbled = plain;
    for (size_t at = plain.size() / 3; at < plain.size() / 3 + 16; ++at) garbled[at] ^= 0x5A;
    // Whole chunks, but a header that claims twice the rows its image data holds.
    Bytes shortData = image_writers::MakePng(64, 32, 8, PNG_COLOR_TYPE_RGB_ALPHA, {rows.begin(), rows.begin() + 32});
    shortData[22] = 0, shortData[23] = 64; // the height, in the header chunk
    const uLong crc = crc32(crc32(0, nullptr, 0), &shortData[12], 17);
    for (int k = 0; k < 4; ++k) shortData[29 + k] = uint8_t(crc >> (24 - 8 * k));

    // In-process the interlaced picture decodes to the same pixels as the plain one.
    gamepack::Image a, b;
    ASSERT_TRUE(gamepack::DecodePng(plain, &a));
    ASSERT_TRUE(gamepack::DecodePng(interlaced, &b));
    EXPECT_EQ(a.rgba, b.rgba);

    struct Row {
        std::string name;
        std::string json;
        Bytes png;
        int exitCode;
        std::string message; // on standard error; empty: nothing at all there
    };
    const std::string sprite = R"({"sprites": [{"name": "spr", "frames": ["f.png"]}]})";
    const Row table[] = {
        {"interlaced PNG", sprite, interlaced, 0, ""},
        {"PNG cut short in its pixels",
         sprite,
         cut,
         1,
         "gamepack: sprite spr: f.png is a damaged PNG image: the file ends before its last chunk does"},
        {"PNG garbled in its pixels", sprite, garbled, 1, "gamepack: sprite spr: f.png is a damaged PNG image: "},
        {"PNG whose image data ends early",
         sprite,
         shortData,
         1,
         "gamepack: sprite spr: f.png is a damaged PNG image: Not enough image data"},
        {"not a PNG at all", sprite, Bytes{'G', 'I', 'F', '8', '9', 'a'}, 1, "gamepack: sprite spr: f.png is not a PNG image"},
        {"version 14", R"({"version": 14})", {}, 0, ""},
        {"version 0", R"({"version": 0})", {}, 0, ""},
        {"version 15",
         R"({"version": 15})",
         {},
         1,
         "gamepack: game.json: \"version\" must be a whole number from 0 to 14"},
        {"version 256", R"({"version": 256})", {}, 1, "\"version\" must be a whole number from 0 to 14"},
        {"version -1", R"({"version": -1})", {}, 1, "\"version\" must be a whole number from 0 to 14"},
    };
    SideBySide(table, [&](const Row& row) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        std::filesystem::create_directories(dir.file("g"));
        WriteFileText(dir.file("g/game.json"), row.json);
        if (!row.png.empty()) WriteFileText(dir.file("g/f.png"), AsText(row.png));
        ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
        EXPECT_EQ(packed.exitCode, row.exitCode) << packed.err;
        if (row.message.empty())
            EXPECT_EQ(packed.err, "");
        else
            EXPECT_NE(packed.err.find(row.message), std::string::npos) << packed.err;
        EXPECT_EQ(std::filesystem::exists(dir.file("data.win")), row.exitCode == 0);
    });
}
