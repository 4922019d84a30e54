// Writer-made games played in-process through the engine's own entry, one frame at a time, so that a
// test can act between frames (push window events, look at the run state) on a real window and GL.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "game_writer.h"
#include "test_support.h"

struct InProcessRun {
    int exitCode = -1;
    int frames = 0;       // frames the engine ran
    std::string out, err; // standard output (the console, debug messages) and error
};

// Runs before frame n (from 0); false ends the run before that frame.
using BeforeFrame = std::function<bool(int frame)>;

// Plays dir/data.win (written from game) with `-game` and extraArgs. The frames run unpaced; the
// game's save area is dir/data/<project name>/. The run ends when the game ends, when before
// answers false, or after frameLimit frames.
InProcessRun PlayInProcess(const ScratchDir& dir, const gamepack::GameWriter& game, const BeforeFrame& before,
                           int frameLimit = 600, const std::vector<std::string>& extraArgs = {});
// The same for a game file already in dir (made by the gamepack command, say). Without capture the
// engine's output goes where the process's own goes (out and err stay empty).
InProcessRun PlayFileInProcess(const ScratchDir& dir, const std::string& file, const BeforeFrame& before,
                               int frameLimit = 600, const std::vector<std::string>& extraArgs = {},
                               bool capture = true);

// An RGB pixel (0xRRGGBB) of a PNG the game saved; -1 when the file or the pixel is missing.
struct SavedPicture {
    gamepack::Image image;
    bool Load(const std::string& path);
    long Rgb(int x, int y) const;
};
