// Sound files as the usual tools write them: sox makes a tone (and writes WAV and AIFF), oggenc and
// lame encode it to Ogg Vorbis and MP3.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace sound_files {

// A sine tone at half scale as a file of the given type: "wav", "aiff", "ogg" or "mp3". An Ogg stream
// gets the serial number given: the links of a chain need numbers of their own.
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

} // namespace sound_files
