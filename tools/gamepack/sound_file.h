// The sound files of a game as the engine plays them: it reads plain PCM WAV of 8 or 16 bits in one
// or two channels itself, and nothing else reliably.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamepack {

// Makes bytes (a WAV file) playable by the engine: unchanged when they already are, converted to
// 16-bit PCM when they hold another sample format it can be converted from (24 or 32-bit integer,
// 32 or 64-bit float, the extensible header). False with the reason when the file is not a RIFF/WAVE
// file, holds a format, channel count or rate the engine does not play, or has a length past its end.
bool PlayableWav(std::vector<uint8_t>& bytes, std::string* why);

} // namespace gamepack
