// Scenario runs: the engine plays a game file headless, with its log written by -debugoutput, and
// the test compares chosen lines of that log.
#pragma once

#include <string>
#include <vector>

#include "game_writer.h"
#include "test_support.h"

struct ScenarioRun {
    int exitCode = -1;     // 128 + signal when killed
    bool timedOut = false; // killed after the time limit
    std::string out, err;  // standard output and error
    std::string log;       // the -debugoutput file
};

// Runs a program with arguments in dir, killed after the time limit; standard output and error are
// collected (log stays empty). The limit only catches a hung game: a sanitizer build on a loaded
// two-core machine takes tens of seconds to start one. env changes the inherited environment:
// "K=V" sets K, "K" removes it.
ScenarioRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir, int timeLimitMs = 120000, const std::vector<std::string>& env = {});

// Runs `quillvane -game <gameFile> -debugoutput <log> extraArgs...` in the game's folder.
ScenarioRun RunGame(const std::string& gameFile, const std::vector<std::string>& extraArgs = {},
                    int timeLimitMs = 120000);
// Writes the game to dir/data.win and runs it.
ScenarioRun RunGame(const ScratchDir& dir, const gamepack::GameWriter& game,
                    const std::vector<std::string>& extraArgs = {});

// The same with the game's save area (XDG_DATA_HOME) under dir/data.
ScenarioRun RunGameInSaveArea(const ScratchDir& dir, const gamepack::GameWriter& game,
                              const std::vector<std::string>& extraArgs = {});

// The lines of text that begin with one of the prefixes, in order.
std::vector<std::string> ChosenLines(const std::string& text, const std::vector<std::string>& prefixes);
