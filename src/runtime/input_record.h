// Input recording and playback: the game-side input state written once per step to the file that
// -record names, and read back over it from the file that -playback names (playback wins when both
// are given). The file has no header: one 3,034-byte little-endian record per step.
#pragma once

#include <cstddef>
#include <cstdint>

struct InputState;

constexpr size_t kInputRecordSize = 3034;

// Opens the file by its own name (not through the save area); a file that cannot be opened records
// nothing, or, for playback, gives the game no input at all.
void InputRecord_Open(const char* file, bool playback);
void InputRecord_Close();
bool InputRecord_Playing();
bool InputRecord_Recording();

// The record of one state.
void InputRecord_Encode(const InputState& state, uint8_t* out);

// Step hooks of the input update: a recorded step over the game side (true while playing back, also
// past the end of the file), and the step written out.
bool IO_ReadPlaybackStep();
void IO_WriteRecordStep();
