// WAV file images read as the engine plays them, one reader for the run time (sounds in the game
// data, sounds added from files) and for gamepack, so that a file plays as it was packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The samples of a WAV image: 8 or 16-bit PCM as the file holds them, or converted to 16 bits from
// 24 or 32-bit PCM and 32 or 64-bit float (the extensible header's too).
struct WavImage {
    int channels = 0;
    uint32_t rate = 0;
    int bits = 0;                       // of Data(): 8 or 16
    bool converted = false;             // Data() holds samples converted to 16 bits
    std::string note;                   // how a size its writer could not fill in was read; "" when none
    const uint8_t* own = nullptr;       // the file's own samples, when they play as they are
    std::vector<int16_t> sixteen;       // the converted samples otherwise
    size_t bytes = 0;                   // of Data(), whole frames only

    const void* Data() const { return converted ? static_cast<const void*>(sixteen.data()) : own; }
};

enum class WavRead {
    Read,        // out holds the samples
    NotWav,      // not a RIFF/WAVE image
    Unconverted, // a WAV whose sample format is neither PCM nor float (the audio toolkit may read it)
    Refused,     // a WAV the engine does not play; why says what is wrong
};

// Reads a RIFF/WAVE image. A "data" chunk whose size its writer could not fill in (a WAV written to
// a pipe) is read to the end of the file: one that says 0 bytes with bytes after it that are no
// chunks, or one that claims more bytes than the file has left (ffmpeg writes 0xFFFFFFFF there, sox
// 0x7FFFF000); out->note then says so. why is set for every answer but Read.
WavRead Wav_Read(const uint8_t* p, size_t size, WavImage* out, std::string* why);
