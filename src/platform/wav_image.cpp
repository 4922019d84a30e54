/*
 * Walks the chunks of a RIFF/WAVE image held in memory and hands back its samples in a form the
 * engine can play. Wav_Read takes the format from the "fmt " chunk, steps over chunks it does not
 * know, and finishes at the first "data" chunk, so the format has to come first. 8 and 16-bit PCM
 * is not copied: the result points into the caller's buffer, which must outlive it. Other accepted
 * formats go sample by sample through ToSixteen into a vector that the result owns.
 */
#include "platform/wav_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened before its shift, since as a plain int a value of 128 or more would run
// into the sign bit.
uint32_t U32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
constexpr uint32_t kMaxRate = 1000000;

// Sets the message and passes the answer through, so that a failed check can be one return
// statement.
WavRead Say(std::string* why, WavRead answer, const std::string& text) {
    *why = text;
    return answer;
}

// A chunk's tag for messages: its four characters, any that do not print as '?'.
std::string TagText(const uint8_t* p) {
    std::string tag(reinterpret_cast<const char*>(p), 4);
    for (char& c : tag)
        if (c < 32 || c > 126) c = '?';
    return tag;
}

// PCM must be 24 or 32-bit here; the low bytes are dropped without rounding, so the 24-bit bytes
// 56 34 12 (hex) give 0x1234. Floats are clamped to -1..1 and scaled by 32767, so -1.0 gives
// -32767.
int16_t ToSixteen(const uint8_t* p, uint16_t format, int bits) {
    if (format == kFloat) {
        double v;
        if (bits == 32) {
            // Copied rather than cast, as a sample may lie at any address, aligned or not.
            float f;
            std::memcpy(&f, p, 4);
            v = f;
        } else {
            std::memcpy(&v, p, 8);
        }
        // NaN would pass through the clamp and has no defined rounding; it and the infinities
        // become silence.
        if (!std::isfinite(v)) v = 0;
        return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    }
    return static_cast<int16_t>(U16At(p + (bits == 24 ? 1 : 2))); // 24 or 32-bit PCM: the top 16 bits
}

// Whether bytes are whole chunks up to their end: printable tags and lengths that fit, each padded
// to an even size (the last one may go without its pad byte).
bool ChunksToTheEnd(const uint8_t* p, size_t size) {
    size_t at = 0;
    while (at + 8 <= size) {
        for (int k = 0; k < 4; ++k)
            if (p[at + k] < 32 || p[at + k] > 126) return false;
        const uint32_t length = U32At(p + at + 4);
        // Compared with what is left, which the loop condition keeps from going below zero.
        if (length > size - at - 8) return false;
        at += 8 + length + (length & 1);
    }
    // An odd last chunk without its pad steps one past the end: length 3 in 11 bytes gives 8 + 3 +
    // 1 = 12. A tail of 1 to 7 stray bytes fails here.
    return at == size || at == size + 1;
}

} // namespace

// On any answer but Read, out stays empty, because its fields are filled only in the "data"
// branch, which always ends in Read or comes before them.
WavRead Wav_Read(const uint8_t* p, size_t size, WavImage* out, std::string* why) {
    *out = WavImage{};
    if (!p || size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return Say(why, WavRead::NotWav, "is not a RIFF/WAVE file");
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= size;) {
        uint32_t length = U32At(p + at + 4);
        const uint8_t* body = p + at + 8;
        const size_t left = size - at - 8;
        const bool data = std::memcmp(p + at, "data", 4) == 0;
        // Only the samples may run to the end of the file: a writer to a pipe cannot go back to fill
        // in their size. Any other chunk that does is damage.
        if (length > left && !(data && haveFormat))
            return Say(why, WavRead::Refused,
                       "its \"" + TagText(p + at) + "\" chunk claims " + std::to_string(length) +
                           " bytes, past the end of the file");
        if (std::memcmp(p + at, "fmt ", 4) == 0) {
            if (length < 16) return Say(why, WavRead::Refused, "its format chunk is too short");
            format = U16At(body);
            channels = U16At(body + 2);
            rate = U32At(body + 4);
            bits = U16At(body + 14);
            if (format == kExtensible) {
                if (length < 40) return Say(why, WavRead::Refused, "its extensible format chunk is too short");
                // The extensible header keeps the real format code in the first two bytes of its
                // sub-format field.
                format = U16At(body + 24);
            }
            if (format != kPcm && format != kFloat)
                return Say(why, WavRead::Unconverted,
                           "its sample format (code " + std::to_string(format) +
                               ") is neither PCM nor float, which the engine cannot convert");
            if (format == kPcm ? bits != 8 && bits != 16 && bits != 24 && bits != 32 : bits != 32 && bits != 64)
                return Say(why, WavRead::Refused,
                           "it has " + std::to_string(bits) + "-bit " + (format == kFloat ? "float " : "") +
                               "samples, which the engine cannot convert");
            if (channels != 1 && channels != 2)
                return Say(why, WavRead::Refused, "it has " + std::to_string(channels) + " channels; the engine plays 1 or 2");
            if (rate == 0 || rate > kMaxRate)
                return Say(why, WavRead::Refused, "its rate of " + std::to_string(rate) + " Hz is not one the engine plays");
            // Set only once bits and channels have passed their checks, so the frame size divided
            // by below cannot be zero.
            haveFormat = true;
        } else if (data) {
            if (!haveFormat) return Say(why, WavRead::Refused, "its samples come before their format");
            const size_t sampleBytes = bits / 8, frameBytes = sampleBytes * channels;
            size_t taken = length;
            if (length > left) {
                taken = left;
                out->note = "its \"data\" chunk claims " + std::to_string(length) +
                            " bytes, past the end of the file, as a WAV written to a pipe does: the " +
                            std::to_string(left) + " bytes to the end are taken as its samples (" +
                            std::to_string(left / frameBytes) + " frames)";
            } else if (length == 0 && left > 0 && !ChunksToTheEnd(body, left)) {
                // What follows an empty "data" chunk and is no chain of chunks is its samples.
                taken = left;
                out->note = "its \"data\" chunk says 0 bytes, but " + std::to_string(left) +
                            " bytes follow it, as in a WAV written to a pipe: they are taken as its samples (" +
                            std::to_string(left / frameBytes) + " frames)";
            }
            // With 4-byte frames, 1003 bytes become 1000.
            taken -= taken % frameBytes; // a frame cut short at the end is not played
            out->channels = channels;
            out->rate = rate;
            if (format == kPcm && (bits == 8 || bits == 16)) {
                out->bits = bits;
                out->own = body;
                out->bytes = taken;
                return WavRead::Read;
            }
            out->bits = 16;
            out->converted = true;
            out->sixteen.reserve(taken / sampleBytes);
            for (size_t k = 0; k < taken; k += sampleBytes) out->sixteen.push_back(ToSixteen(body + k, format, bits));
            // Counts the converted size, not the file's: 6000 bytes of 24-bit samples become 2000
            // samples, 4000 bytes.
            out->bytes = out->sixteen.size() * 2;
            return WavRead::Read;
        }
        // The pad is skipped only if a byte is there, so the position never passes the end of the
        // image.
        at += 8 + length + (length & 1 && length < left ? 1 : 0); // chunks are padded to an even size
    }
    return Say(why, WavRead::Refused, haveFormat ? "it has no samples (no \"data\" chunk)" : "it has no format chunk");
}
