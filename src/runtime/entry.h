// The program's entry: command line, the restart loop around each run of a game.
#pragma once

// Runs the engine with the process arguments; returns the process exit code.
int QuillvaneMain(int argc, char** argv);
