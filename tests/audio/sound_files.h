// Sound files as the usual tools write them: sox makes a tone (and writes WAV and AIFF), oggenc and
// lame encode it to Ogg Vorbis and MP3; WAVs of every sample format, and with the headers ffmpeg and
// sox write to a pipe, are made here.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace sound_files {

// A sine tone at half scale as a file of the given type: "wav", "aiff", "ogg", "mp3", or "piped wav" (a
// WAV sox wrote to a pipe, its sizes left as it guessed them). An Ogg stream gets the serial number given.
inline std::string Tone(const std::string& type, double hz, double seconds, int rate = 22050, int channels = 1,
                        int serial = 1) {
    ScratchDir dir;
    const std::string tone = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 ";
    const std::string synth = " synth " + std::to_string(seconds) + " sine " + std::to_string(hz) + " vol 0.5";
    const std::string wav = dir.file("tone.wav"), out = dir.file("out");
    std::string command = tone + wav + synth;
    if (type == "aiff") command = tone + "-t aiff " + out + synth;
    if (type == "ogg") command += " && oggenc -Q -s " + std::to_string(serial) + " -o " + out + " " + wav;
    if (type == "mp3") command += " && lame --quiet " + wav + " " + out;
    if (type == "piped wav") command = tone + "-t wav - " + synth + " | cat > " + out;
    if (std::system((command + " 2>/dev/null").c_str()) != 0) ADD_FAILURE() << "failed: " << command;
    return ReadFileText(type == "wav" ? wav : out);
}

// Ogg Vorbis links one after the other in one file: each a tone of (hz, channels), a second long.
inline std::string OggChain(const std::vector<std::pair<double, int>>& links, int rate = 22050) {
    std::string chain;
    int serial = 1;
    for (const auto& [hz, channels] : links) chain += Tone("ogg", hz, 1, rate, channels, serial++);
    return chain;
}

// A 440 Hz tone at half scale (22050 Hz) as a WAV of the sample format (1: PCM, 3: float) and bits,
// in the extensible header when asked; the same value in every channel.
struct WavKind {
    uint16_t format = 1;
    int bits = 16;
    int channels = 1;
    bool extensible = false;
};
inline std::string U32Text(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
inline std::string U16Text(uint16_t v) { return std::string{char(v), char(v >> 8)}; }
inline std::string ToneWav(const WavKind& k, double seconds = 0.5) {
    std::string data;
    for (int i = 0; i < static_cast<int>(seconds * 22050); ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 440 * i / 22050.0);
        std::string sample;
        if (k.format == 3 && k.bits == 32) {
            const float f = static_cast<float>(v);
            sample.assign(reinterpret_cast<const char*>(&f), 4);
        } else if (k.format == 3) {
            sample.assign(reinterpret_cast<const char*>(&v), 8);
        } else if (k.bits == 8) {
            sample += static_cast<char>(128 + std::lround(v * 127));
        } else {
            const int64_t n = std::llround(v * double((int64_t(1) << (k.bits - 1)) - 1));
            for (int b = 0; b < k.bits / 8; ++b) sample += static_cast<char>(n >> (8 * b));
        }
        for (int c = 0; c < k.channels; ++c) data += sample;
    }
    const uint16_t block = static_cast<uint16_t>(k.channels * k.bits / 8);
    std::string format = U16Text(k.extensible ? 0xFFFE : k.format) + U16Text(static_cast<uint16_t>(k.channels)) +
                         U32Text(22050) + U32Text(22050u * block) + U16Text(block) + U16Text(static_cast<uint16_t>(k.bits));
    if (k.extensible)
        format += U16Text(22) + U16Text(static_cast<uint16_t>(k.bits)) + U32Text(k.channels == 1 ? 4 : 3) +
                  U16Text(k.format) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return "RIFF" + U32Text(static_cast<uint32_t>(12 + format.size() + 8 + data.size())) + "WAVEfmt " +
           U32Text(static_cast<uint32_t>(format.size())) + format + "data" + U32Text(static_cast<uint32_t>(data.size())) +
           data;
}

// A WAV (a RIFF/WAVE header, its format chunk, then its samples) as a tool writing to a pipe writes it:
// it cannot go back to fill in the sizes. ffmpeg writes 0xFFFFFFFF for both and an INFO list before the
// samples; sox a size near 2 GiB (0x7FFFF000 for the samples).
inline std::string PipedWav(const std::string& wav, const std::string& writer) {
    const size_t data = wav.find("data", 12);
    std::string head = wav.substr(0, data), samples = wav.substr(data + 8);
    if (writer == "ffmpeg") {
        const std::string info = std::string("INFOISFT") + U32Text(14) + std::string("Lavf59.27.100\0", 14);
        return head.replace(4, 4, U32Text(0xFFFFFFFF)) + "LIST" + U32Text(static_cast<uint32_t>(info.size())) + info +
               "data" + U32Text(0xFFFFFFFF) + samples;
    }
    return head.replace(4, 4, U32Text(0x7FFFF000 + static_cast<uint32_t>(data))) + "data" +
           U32Text(0x7FFFF000) + samples;
}

} // namespace sound_files
