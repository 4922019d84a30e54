// The one WAV reader of the engine and gamepack: every sample format it converts, the sizes a writer to
// a pipe leaves (read to the end of the file, with a note), frames cut short, pad bytes, and the
// headers it refuses, each with its reason.
#include <gtest/gtest.h>

#include <cstring>

#include "../audio/sound_files.h"
#include "platform/wav_image.h"

namespace {

using sound_files::PipedWav;
using sound_files::ToneWav;
using sound_files::U16Text;
using sound_files::U32Text;
using sound_files::WavKind;

// Overwrites four bytes in a copy, leaving the caller's file as it was. In the plain 44-byte
// header, 4 is the RIFF size, 16 the format chunk's size, 24 the rate and 40 the data size.
std::string WithU32(std::string wav, size_t at, uint32_t v) { return wav.replace(at, 4, U32Text(v)); }
// The same for two-byte fields: 20 is the format code, 22 the channel count and 34 the bits of a
// sample.
std::string WithU16(std::string wav, size_t at, uint16_t v) { return wav.replace(at, 2, U16Text(v)); }

// Each case is read once and compared with the table. Those that read are also compared, sample by
// sample, with the plain 16-bit file.
TEST(WavImage, EveryFormatReadsAsTheSameToneAndPipedSizesRunToTheEnd) {
    // Format code 1 is integer PCM. 11025 frames of one 16-bit sample make 22050 bytes, the number
    // the notes below quote.
    const std::string plain = ToneWav({1, 16}); // 11025 frames
    const std::string stereo8 = ToneWav({1, 8, 2});
    // 3 samples of 8 bits, padded, then a chunk after them.
    const std::string odd = WithU32(WithU32(ToneWav({1, 8}), 40, 3).substr(0, 47) + '\0' + "LIST" + U32Text(2) + "ab", 4, 0);
    // The fields with defaults come last, so a plain case names just its file, outcome and frames.
    // Some files carry a RIFF size of 0 and must still read, so the reader can't depend on that
    // field.
    struct Case {
        std::string name;
        std::string wav;
        // Refused is a WAV with a header the engine can't use, Unconverted a sample format it has
        // no conversion for, and NotWav no RIFF/WAVE file at all.
        WavRead read;
        // A frame cut short is dropped: stereo 8-bit less one byte leaves 22049 bytes, so 11024
        // frames; 302 bytes of 24-bit samples make 100 frames with 2 bytes over.
        size_t frames = 0;  // read: whole frames taken
        // A data size of 0 gets a note if samples follow, but none if another chunk follows: then
        // the file really holds 0 frames.
        std::string note;   // read: a part of the note, "" for none
        std::string why;    // otherwise: a part of the reason
        int channels = 1;
    } cases[] = {
        {"16-bit", plain, WavRead::Read, 11025},
        {"8-bit stereo", stereo8, WavRead::Read, 11025, "", "", 2},
        {"24-bit", ToneWav({1, 24}), WavRead::Read, 11025},
        {"32-bit", ToneWav({1, 32}), WavRead::Read, 11025},
        {"32-bit float", ToneWav({3, 32}), WavRead::Read, 11025},
        {"64-bit float", ToneWav({3, 64}), WavRead::Read, 11025},
        {"extensible 24-bit stereo", ToneWav({1, 24, 2, true}), WavRead::Read, 11025, "", "", 2},
        {"extensible float", ToneWav({3, 32, 1, true}), WavRead::Read, 11025},
        {"extensible 16-bit", ToneWav({1, 16, 1, true}), WavRead::Read, 11025},
        {"ffmpeg to a pipe", PipedWav(plain, "ffmpeg"), WavRead::Read, 11025,
         "its \"data\" chunk claims 4294967295 bytes, past the end of the file, as a WAV written to a pipe does: the "
         "22050 bytes to the end are taken as its samples (11025 frames)"},
        {"sox to a pipe", PipedWav(ToneWav({1, 24, 2}), "sox"), WavRead::Read, 11025, "claims 2147479552 bytes", "", 2},
        {"size 0, samples after it", WithU32(plain, 40, 0), WavRead::Read, 11025,
         "its \"data\" chunk says 0 bytes, but 22050 bytes follow it"},
        {"size 0, chunks after it", WithU32(plain.substr(0, 44) + "LIST" + U32Text(0), 40, 0), WavRead::Read, 0},
        {"cut inside the last stereo frame", stereo8.substr(0, stereo8.size() - 1), WavRead::Read, 11024,
         "claims 22050 bytes, past the end", "", 2},
        {"cut inside a 24-bit sample", ToneWav({1, 24}).substr(0, 44 + 3 * 100 + 2), WavRead::Read, 100, "claims"},
        {"size exactly at the end", plain, WavRead::Read, 11025},
        {"odd size, pad byte, chunk after", odd, WavRead::Read, 3},
        {"odd chunk before the samples", WithU32(plain.substr(0, 36) + "LIST" + U32Text(3) + "abc" + '\0' + plain.substr(36), 4, 0),
         WavRead::Read, 11025},
        {"no channels", WithU16(plain, 22, 0), WavRead::Refused, 0, "", "it has 0 channels; the engine plays 1 or 2"},
        {"three channels", WithU16(plain, 22, 3), WavRead::Refused, 0, "", "it has 3 channels"},
        {"rate 0", WithU32(plain, 24, 0), WavRead::Refused, 0, "", "its rate of 0 Hz is not one the engine plays"},
        {"rate past a megahertz", WithU32(plain, 24, 4000000000u), WavRead::Refused, 0, "", "its rate of 4000000000 Hz"},
        {"12-bit", WithU16(plain, 34, 12), WavRead::Refused, 0, "", "it has 12-bit samples"},
        {"16-bit float", WithU16(WithU16(plain, 20, 3), 34, 16), WavRead::Refused, 0, "", "it has 16-bit float samples"},
        {"mu-law", WithU16(plain, 20, 7), WavRead::Unconverted, 0, "", "sample format (code 7)"},
        {"a chunk before the samples past the end", plain.substr(0, 36) + "LIST" + U32Text(0xFFFFFFF0) + "ab",
         WavRead::Refused, 0, "", "its \"LIST\" chunk claims 4294967280 bytes, past the end of the file"},
        {"samples before their format", "RIFF" + U32Text(12) + "WAVEdata" + U32Text(0), WavRead::Refused, 0, "",
         "its samples come before their format"},
        {"format too short", WithU32(plain, 16, 8), WavRead::Refused, 0, "", "format chunk is too short"},
        {"no samples", plain.substr(0, 36), WavRead::Refused, 0, "", "it has no samples"},
        {"text", "not a sound at all", WavRead::NotWav, 0, "", "is not a RIFF/WAVE file"},
    };
    WavImage reference;
    std::string why;
    ASSERT_EQ(Wav_Read(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), &reference, &why), WavRead::Read);
    // Points into reference's samples, so reference must stay alive and unread-into for the whole
    // loop.
    const auto* tone = static_cast<const int16_t*>(reference.Data());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavImage wav;
        // The text is shared by the cases; emptied here so that a reason left by an earlier one
        // can't match.
        why.clear();
        // The outcome is checked first, as the image is worth looking at only after a successful
        // read.
        ASSERT_EQ(Wav_Read(reinterpret_cast<const uint8_t*>(c.wav.data()), c.wav.size(), &wav, &why), c.read) << why;
        if (c.read != WavRead::Read) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(wav.channels, c.channels);
        EXPECT_EQ(wav.rate, 22050u);
        // Uses the bits of the converted samples, not of the file: 24-bit stereo comes out as
        // 16-bit, so 11025 * 2 * 16 / 8 = 44100 bytes.
        EXPECT_EQ(wav.bytes, c.frames * c.channels * wav.bits / 8);
        // Needed beside the next check: an empty text is found in any string, so a note where none
        // is expected would pass there.
        EXPECT_EQ(wav.note.empty(), c.note.empty()) << wav.note;
        EXPECT_NE(wav.note.find(c.note), std::string::npos) << wav.note;
        // Whatever its format, the tone reads as the 16-bit file's samples (8 bits: their top byte).
        for (size_t i = 0; i < c.frames; i += 97)
            for (int ch = 0; ch < c.channels; ++ch) {
                // Samples are interleaved: frame 97 of a stereo file has its left sample at 194
                // and its right at 195.
                const size_t k = i * c.channels + ch;
                // 8-bit WAV samples are unsigned with silence at 128; a byte of 200 becomes
                // (200-128) * 256 = 18432 on the 16-bit scale.
                const int got = wav.bits == 8 ? (static_cast<const uint8_t*>(wav.Data())[k] - 128) * 256
                                              : static_cast<const int16_t*>(wav.Data())[k];
                // Both channels carry the same tone, so each is held against the mono sample of
                // its frame. One 8-bit step is 256, hence the tolerance of 300; the other formats
                // may differ by 1 from rounding.
                ASSERT_NEAR(got, tone[i], wav.bits == 8 ? 300 : 1) << "frame " << i;
            }
    }
}

} // namespace
