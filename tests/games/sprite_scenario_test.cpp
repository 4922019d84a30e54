// A game packed from a folder by the gamepack command, with a sprite from a PNG that an object draws
// by default, run headless; a later draw saves the frame and the test reads its pixels.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <cstdlib>

#include "scenario.h"

TEST(SpriteScenario, AGameDataSpriteIsDrawnByTheDefaultDraw) {
    constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0x0000FFFF; // RGBA
    gamepack::Image picture = gamepack::Image::Filled(8, 8, kRed);
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x) picture.Set(x, y, kBlue);
    ScratchDir dir;
    std::vector<uint8_t> png = gamepack::EncodePng(picture);
    WriteFileText(dir.file("box.png"), std::string(png.begin(), png.end()));
    // The camera draws after the sprite (lower depth) and saves what is on the screen by then.
    WriteFileText(dir.file("game.json"), R"({
        "sprites": [{"name": "box", "frames": ["box.png"], "origin": [0, 0]}],
        "objects": [{"name": "Shown", "sprite": 0},
                    {"name": "Camera", "depth": -10,
                     "events": [{"type": 8, "number": 0, "code": "screen_save(\"shot.png\"); game_end();"}]}],
        "rooms": [{"name": "room", "instances": [{"x": 40, "y": 30, "object": "Shown"},
                                                 {"object": "Camera"}]}]
    })");
    ScenarioRun pack = RunProgram(QV_GAMEPACK_BINARY, {dir.path(), "-o", dir.file("data.win")}, dir.path());
    ASSERT_EQ(pack.exitCode, 0) << pack.err;

    // The picture goes to the game's save area, kept inside the scratch folder.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string oldDataHome = dataHome ? dataHome : "";
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ScenarioRun run = RunGame(dir.file("data.win"));
    dataHome ? setenv("XDG_DATA_HOME", oldDataHome.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    std::string saved = ReadFileText(dir.file("data/Game/shot.png"));
    gamepack::Image shot;
    ASSERT_TRUE(gamepack::DecodePng(std::vector<uint8_t>(saved.begin(), saved.end()), &shot)) << run.out;
    ASSERT_EQ(shot.width, 640);
    auto at = [&](int x, int y) {
        const uint8_t* p = &shot.rgba[(size_t(y) * shot.width + x) * 4];
        return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    };
    // Red and blue halves at (40, 30), the room's grey around them.
    EXPECT_EQ(at(40, 30), 0xFF0000u);
    EXPECT_EQ(at(43, 37), 0xFF0000u);
    EXPECT_EQ(at(44, 30), 0x0000FFu);
    EXPECT_EQ(at(47, 37), 0x0000FFu);
    EXPECT_EQ(at(39, 30), 0xC0C0C0u);
    EXPECT_EQ(at(48, 38), 0xC0C0C0u);
}

namespace {

// A shader pair in swap.vsh and swap.psh: the vertex stage reads its position as the type given, the
// pixel stage swaps red and blue.
void WriteSwapShader(const ScratchDir& dir, const std::string& positionType) {
    WriteFileText(dir.file("swap.vsh"), "struct VertexIn { " + positionType + R"( position : POSITION; float4 colour : COLOR0; };
struct VertexOut { float4 position : POSITION; float4 colour : COLOR0; };
uniform float4x4 qv_Matrices[5];
VertexOut main(VertexIn v) {
    VertexOut o;
    o.position = mul(qv_Matrices[4], v.position);
    o.colour = v.colour;
    return o;
}
)");
    WriteFileText(dir.file("swap.psh"), "float4 main(float4 colour : COLOR0) : COLOR0 { return colour.bgra; }\n");
}

} // namespace

TEST(SpriteScenario, APackedShaderDrawsThroughTheGame) {
    ScratchDir dir;
    WriteSwapShader(dir, "float4");
    WriteFileText(dir.file("game.json"), R"({
        "shaders": [{"name": "sh_swap", "vertex": "swap.vsh", "pixel": "swap.psh",
                     "attributes": ["in_Position", "in_Colour"]}],
        "objects": [{"name": "Painter",
                     "events": [{"type": 8, "number": 0, "code":
                        "draw_set_colour(c_red); draw_rectangle(10, 10, 29, 29, false); shader_set(0); draw_rectangle(40, 10, 59, 29, false); shader_reset();"}]},
                    {"name": "Camera", "depth": -10,
                     "events": [{"type": 8, "number": 0, "code":
                        "show_debug_message(\"compiled \" + string(shader_is_compiled(0)) + \" plain \" + string(draw_getpixel(20, 20)) + \" shaded \" + string(draw_getpixel(50, 20))); game_end();"}]}],
        "rooms": [{"name": "room", "instances": [{"object": "Painter"}, {"object": "Camera"}]}]
    })");
    ScenarioRun pack = RunProgram(QV_GAMEPACK_BINARY, {dir.path(), "-o", dir.file("data.win")}, dir.path());
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_EQ(pack.err, "");
    ScenarioRun run = RunGame(dir.file("data.win"));
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    // Colours as scripts give them: red 0x0000FF, blue 0xFF0000.
    EXPECT_EQ(ChosenLines(run.out, {"compiled "}),
              std::vector<std::string>{"compiled 1 plain 255 shaded 16711680"})
        << run.out << run.log;
}

// A shader that crashes glslang's HLSL front end (mul of a matrix and a one-component vector) is a
// shader that did not compile: the game hears so, as for any bad shader, and plays on.
TEST(SpriteScenario, AShaderThatCrashesTheTranslatorIsNotCompiledAndTheGamePlaysOn) {
    ScratchDir dir;
    WriteSwapShader(dir, "float1");
    WriteFileText(dir.file("game.json"), R"({
        "shaders": [{"name": "sh_bad", "vertex": "swap.vsh", "pixel": "swap.psh",
                     "attributes": ["in_Position", "in_Colour"]}],
        "objects": [{"name": "Painter",
                     "events": [{"type": 8, "number": 0, "code":
                        "draw_set_colour(c_red); draw_rectangle(10, 10, 29, 29, false); show_debug_message(\"compiled \" + string(shader_is_compiled(sh_bad)) + \" drawn \" + string(draw_getpixel(20, 20))); game_end();"}]}],
        "rooms": [{"name": "room", "instances": [{"object": "Painter"}]}]
    })");
    ScenarioRun pack = RunProgram(QV_GAMEPACK_BINARY, {dir.path(), "-o", dir.file("data.win")}, dir.path());
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    ScenarioRun run = RunGame(dir.file("data.win"));
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"compiled "}), std::vector<std::string>{"compiled 0 drawn 255"}) << run.out << run.log;
    EXPECT_NE((run.out + run.err).find("Error in vertex shader \"sh_bad\""), std::string::npos) << run.out << run.err;
}
