// The sound files of a game as the engine plays them: plain PCM WAV of 8 or 16 bits in one or two
// channels, Ogg Vorbis (positional engine only) and MP3 music (older sound layer only), each through
// the kinds that take it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamepack {

// Makes bytes (a WAV file) playable by the engine, read as the engine reads WAVs (platform/wav_image.h):
// unchanged when they already are, converted to 16-bit PCM when they hold another sample format it can
// be converted from (24 or 32-bit integer, 32 or 64-bit float, the extensible header). False with the
// reason when the file is not a RIFF/WAVE file, holds a format, channel count or rate the engine does
// not play, or has a chunk other than its samples that runs past its end. Samples whose size the
// writer could not fill in (a WAV written to a pipe) are taken to the end of the file and rewritten
// with their size, and note (when given) says so.
bool PlayableWav(std::vector<uint8_t>& bytes, std::string* why, std::string* note = nullptr);

// A sound as the engine will play it.
struct PackedSound {
    int32_t kind = 0;      // the kind word: as given, or taken from the content
    std::string extension; // of what the file holds: ".wav", ".ogg" or ".mp3"
    bool beside = false;   // played from its own file beside the data file, not from the data file
    std::string note;      // how the file was mended, for a warning line; empty when it was not
};

// Checks a sound file by what it holds (its first bytes, not its name) against the sound layer
// (positional: "options" {"new_audio": true}) and the kind (nullptr: left out, then taken from the
// content), and makes a WAV playable (PlayableWav). False with the reason, which names what the file
// holds and, where the kind does not fit it, the kind.
bool PackSound(std::vector<uint8_t>& bytes, bool positional, const int32_t* kind, PackedSound* out, std::string* why);

} // namespace gamepack
