#include "sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game_writer.h"

namespace gamepack {

namespace {

uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
constexpr uint32_t kMaxRate = 1000000; // the engine's own bound

bool Refuse(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// A chunk's tag for messages: its four characters, any that do not print as '?'.
std::string TagText(const uint8_t* p) {
    std::string tag(reinterpret_cast<const char*>(p), 4);
    for (char& c : tag)
        if (c < 32 || c > 126) c = '?';
    return tag;
}

int16_t ToSixteen(const uint8_t* p, uint16_t format, int bits) {
    if (format == kFloat) {
        double v;
        if (bits == 32) {
            float f;
            std::memcpy(&f, p, 4);
            v = f;
        } else {
            std::memcpy(&v, p, 8);
        }
        if (!std::isfinite(v)) v = 0;
        return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    }
    switch (bits) {
    case 8:
        return static_cast<int16_t>((p[0] - 128) * 256);
    case 16:
        return static_cast<int16_t>(U16At(p));
    case 24:
        return static_cast<int16_t>(U16At(p + 1));
    default:
        return static_cast<int16_t>(U16At(p + 2)); // 32
    }
}

} // namespace

bool PlayableWav(std::vector<uint8_t>& bytes, std::string* why) {
    const uint8_t* p = bytes.data();
    const size_t size = bytes.size();
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return Refuse(why, "is not a RIFF/WAVE file");
    uint16_t written = 0, format = 0, channels = 0, bits = 0; // written: the header's own format code
    uint32_t rate = 0;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t length = U32At(p + at + 4);
        const uint8_t* body = p + at + 8;
        const size_t left = size - at - 8;
        if (length > left)
            return Refuse(why, "its \"" + TagText(p + at) + "\" chunk claims " + std::to_string(length) +
                                   " bytes, past the end of the file");
        if (std::memcmp(p + at, "fmt ", 4) == 0) {
            if (length < 16) return Refuse(why, "its format chunk is too short");
            written = format = U16At(body);
            channels = U16At(body + 2);
            rate = U32At(body + 4);
            bits = U16At(body + 14);
            if (format == kExtensible) {
                if (length < 40) return Refuse(why, "its extensible format chunk is too short");
                format = U16At(body + 24);
            }
            if (format != kPcm && format != kFloat)
                return Refuse(why, "its sample format (code " + std::to_string(format) +
                                       ") is neither PCM nor float, which gamepack cannot convert");
            if (format == kPcm ? bits != 8 && bits != 16 && bits != 24 && bits != 32
                               : bits != 32 && bits != 64)
                return Refuse(why, "it has " + std::to_string(bits) + "-bit " +
                                       (format == kFloat ? "float " : "") +
                                       "samples, which gamepack cannot convert");
            if (channels != 1 && channels != 2)
                return Refuse(why,
                              "it has " + std::to_string(channels) + " channels; the engine plays 1 or 2");
            if (rate == 0 || rate > kMaxRate)
                return Refuse(why, "its rate of " + std::to_string(rate) + " Hz is not one the engine plays");
            haveFormat = true;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            if (!haveFormat) return Refuse(why, "its samples come before their format");
            // Plain 8 and 16-bit PCM the engine reads as it is.
            if (written == kPcm && (bits == 8 || bits == 16)) return true;
            const size_t sampleBytes = bits / 8, frameBytes = sampleBytes * channels;
            std::vector<int16_t> samples;
            samples.reserve(length / sampleBytes);
            for (size_t frame = 0; frame + frameBytes <= length; frame += frameBytes)
                for (size_t k = frame; k < frame + frameBytes; k += sampleBytes)
                    samples.push_back(ToSixteen(body + k, format, bits));
            bytes = MakeWav(samples, channels, static_cast<int>(rate));
            return true;
        }
        at += 8 + length + (length & 1 && length < left ? 1 : 0); // chunks are padded to an even size
    }
    return Refuse(why, haveFormat ? "it has no samples (no \"data\" chunk)" : "it has no format chunk");
}

} // namespace gamepack
