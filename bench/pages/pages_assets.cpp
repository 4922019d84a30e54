// Writes the game folders of the page benchmark (bench/pages/run): "wide" (six 3000 x 400 backdrops
// and one 8192 x 64 strip, each drawn), "cjk16" and "cjk32" (a font over the 20,992 CJK ideographs at
// 16 and 32 pixels, a few of them drawn) and "one" (a single 16 x 16 sprite). Each game draws for
// a few frames and ends.
//
//   pages_assets <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "game_writer.h"
#include "support/ring_font.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A picture with the detail of a painted backdrop: gradients and a little noise.
void WritePicture(const fs::path& path, int w, int h) {
    gamepack::Image im = gamepack::Image::Filled(w, h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t noise = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 27;
            im.Set(x, y, uint32_t(x * 255 / w) << 24 | uint32_t(y * 255 / h) << 16 | (noise * 4) << 8 | 0xFF);
        }
    std::vector<uint8_t> png = gamepack::EncodePng(im);
    Write(path, std::string(png.begin(), png.end()));
}

// A game whose one object runs draw for ten frames, then ends.
std::string Game(const std::string& resources, const std::string& draw) {
    return "{" + resources + R"(, "objects": [{"name": "o", "events": [
        {"type": 0, "number": 0, "code": "frames = 0;"},
        {"type": 8, "number": 0, "code": ")" +
           draw + R"( frames += 1; if (frames >= 10) game_end();"}]}],
        "rooms": [{"name": "r", "instances": [{"object": "o"}]}]})";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pages_assets <folder>\n");
        return 2;
    }
    const fs::path top = argv[1];
    std::string backgrounds, draw;
    for (int i = 0; i < 7; i++) {
        const bool strip = i == 6;
        const std::string name = "bg" + std::to_string(i);
        WritePicture(top / "wide" / (name + ".png"), strip ? 8192 : 3000, strip ? 64 : 400);
        backgrounds +=
            std::string(i ? ", " : "") + R"({"name": ")" + name + R"(", "image": ")" + name + R"(.png"})";
        draw += "draw_background(" + name + ", 0, " + std::to_string(i * 60) + ");";
    }
    Write(top / "wide" / "game.json", Game(R"("backgrounds": [)" + backgrounds + "]", draw));

    const std::string font = ring_font::RingFont(0x4E00, 0x9FFF);
    for (int size : {16, 32}) {
        const fs::path folder = top / ("cjk" + std::to_string(size));
        Write(folder / "block.ttf", font);
        Write(
            folder / "game.json",
            Game(R"("fonts": [{"name": "fnt", "file": "block.ttf", "first": 19968, "last": 40959, "size": )" +
                     std::to_string(size) + "}]",
                 "draw_set_font(fnt); draw_text(10, 10, chr(19968) + chr(30000) + chr(40959));"));
    }

    WritePicture(top / "one" / "spr.png", 16, 16);
    Write(top / "one" / "game.json",
          Game(R"("sprites": [{"name": "spr", "frames": ["spr.png"]}])", "draw_sprite(spr, 0, 10, 10);"));
    return 0;
}
