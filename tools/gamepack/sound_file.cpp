#include "sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio_ogg.h"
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

enum class Content { Wav, Ogg, Mp3, Other };

// What a file holds, from its first bytes, and how messages name it.
struct Held {
    Content content;
    std::string what;
};

bool At(const std::vector<uint8_t>& b, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

// The layer (1 to 3) of the MPEG audio frame header at p, or 0 when there is none.
int MpegLayer(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrate == 15 || rate == 3) return 0;
    return 4 - layer;
}

Held Identify(const std::vector<uint8_t>& b) {
    if (b.empty()) return {Content::Other, "nothing (the file is empty)"};
    if (At(b, 0, "RIFF") && At(b, 8, "WAVE")) return {Content::Wav, "a RIFF/WAVE file"};
    if (At(b, 0, "OggS") && b.size() > 27 && b[4] == 0) {
        // The first page's first packet names the codec.
        const size_t packet = b.size() > 26 ? 27 + size_t(b[26]) : b.size();
        if (At(b, packet, "\x01vorbis")) return {Content::Ogg, "Ogg Vorbis audio"};
        struct Codec {
            const char* magic;
            const char* what;
        };
        for (const Codec& c : {Codec{"OpusHead", "Ogg Opus audio"}, Codec{"\x7F" "FLAC", "FLAC audio in Ogg"},
                               Codec{"Speex   ", "Ogg Speex audio"}, Codec{"\x80theora", "Ogg Theora video"}})
            if (At(b, packet, c.magic)) return {Content::Other, c.what};
        return {Content::Other, "an Ogg stream of a kind the engine does not decode"};
    }
    // MP3: ID3v2 tags (each 10 bytes and its size, a footer of 10 more), padding, then a frame.
    size_t at = 0;
    while (At(b, at, "ID3") && b.size() >= at + 10) {
        const size_t size = size_t(b[at + 6] & 0x7F) << 21 | size_t(b[at + 7] & 0x7F) << 14 |
                            size_t(b[at + 8] & 0x7F) << 7 | size_t(b[at + 9] & 0x7F);
        at += 10 + size + (b[at + 5] & 0x10 ? 10 : 0);
    }
    while (at > 0 && at < b.size() && b[at] == 0) ++at;
    if (at + 4 <= b.size()) {
        if (const int layer = MpegLayer(b.data() + at))
            return {Content::Mp3, layer == 3 ? "MP3 audio" : "MPEG layer " + std::string(layer == 2 ? "II" : "I") + " audio"};
        if (b[at] == 0xFF && (b[at + 1] & 0xF6) == 0xF0) return {Content::Other, "AAC audio"};
    }
    if (at > 0) return {Content::Other, "an ID3 tag with no MPEG audio after it"};
    if (At(b, 0, "FORM") && (At(b, 8, "AIFF") || At(b, 8, "AIFC"))) return {Content::Other, "AIFF audio"};
    if (At(b, 0, "RIFF")) return {Content::Other, "a RIFF file that is not WAVE"};
    if (At(b, 0, "fLaC")) return {Content::Other, "FLAC audio"};
    if (At(b, 0, ".snd")) return {Content::Other, "AU audio"};
    if (At(b, 0, "MThd")) return {Content::Other, "MIDI"};
    if (At(b, 4, "ftyp")) return {Content::Other, "an MPEG-4 file (M4A or MP4)"};
    const size_t head = std::min<size_t>(b.size(), 512);
    if (std::all_of(b.begin(), b.begin() + head, [](uint8_t c) { return c >= 32 ? c != 127 : c == '\t' || c == '\n' || c == '\r'; }))
        return {Content::Other, "text"};
    return {Content::Other, "no sound format gamepack knows"};
}

// What a kind word plays in each layer.
Content KindTakes(bool positional, int32_t kind) {
    if (positional) return (kind > 0 && kind <= 100) || kind == 102 || kind == 103 ? Content::Ogg : Content::Wav;
    if (kind < 0) return Content::Other;
    return kind == 1 || kind == 3 ? Content::Mp3 : Content::Wav;
}

std::string KindText(bool positional, int32_t kind) {
    if (positional) {
        if (kind > 0 && kind <= 100) return "Ogg Vorbis streamed from its own file beside the data file";
        if (kind == 102) return "Ogg Vorbis kept compressed in memory";
        if (kind == 103) return "Ogg Vorbis decoded whole when its group loads";
        return "a WAV loaded into memory";
    }
    if (kind == 1) return "background music, an MP3 played from its own file beside the data file";
    if (kind == 3) return "an MP3 played by the media player from its own file beside the data file";
    if (kind < 0) return "nothing: the older sound layer prepares no sound of a negative kind";
    return "a WAV sample";
}

// Every link of an Ogg Vorbis file (a chain has several) in one or two channels, all alike: a sound
// plays in one format.
bool PlayableOgg(const std::vector<uint8_t>& bytes, std::string* why) {
    std::vector<OggLinkFormat> links;
    int error = 0;
    if (!Ogg_LinkFormats(bytes.data(), bytes.size(), &links, &error) || links.empty())
        return Refuse(why, "holds Ogg Vorbis audio that the decoder cannot open (error " + std::to_string(error) + ")");
    auto format = [](const OggLinkFormat& f) {
        return std::to_string(f.channels) + (f.channels == 1 ? " channel" : " channels") + " at " +
               std::to_string(f.rate) + " Hz";
    };
    for (size_t i = 0; i < links.size(); ++i) {
        const std::string link = links.size() > 1 ? "its link " + std::to_string(i + 1) : "it";
        if (links[i].channels != 1 && links[i].channels != 2)
            return Refuse(why, "holds Ogg Vorbis audio, but " + link + " has " + format(links[i]) +
                                   "; the engine plays 1 or 2 channels");
        if (links[i].channels != links[0].channels || links[i].rate != links[0].rate)
            return Refuse(why, "chains Ogg Vorbis links of different formats: link " + std::to_string(i + 1) + " has " +
                                   format(links[i]) + ", link 1 " + format(links[0]) +
                                   "; the engine plays a chain only when its links are alike");
    }
    return true;
}

} // namespace

bool PackSound(std::vector<uint8_t>& bytes, bool positional, const int32_t* kind, PackedSound* out, std::string* why) {
    const Held held = Identify(bytes);
    if (held.content == Content::Other)
        return Refuse(why, "holds " + held.what + ", not a sound the engine plays (WAV, Ogg Vorbis or MP3)");
    if (positional && held.content == Content::Mp3)
        return Refuse(why, "holds " + held.what +
                               ", which the positional audio engine does not play (the older sound layer plays MP3 "
                               "as music): convert it to Ogg Vorbis");
    if (!positional && held.content == Content::Ogg)
        return Refuse(why, "holds " + held.what +
                               ", which only the positional audio engine plays (\"options\" {\"new_audio\": true})");
    if (kind && KindTakes(positional, *kind) != held.content)
        return Refuse(why, "holds " + held.what + ", but kind " + std::to_string(*kind) + " plays " +
                               KindText(positional, *kind));
    out->kind = kind ? *kind : held.content == Content::Ogg ? 102 : held.content == Content::Mp3 ? 1 : 0;
    switch (held.content) {
    case Content::Wav:
        out->extension = ".wav";
        return PlayableWav(bytes, why);
    case Content::Ogg:
        out->extension = ".ogg";
        out->beside = out->kind > 0 && out->kind <= 100;
        return PlayableOgg(bytes, why);
    default:
        out->extension = ".mp3";
        out->beside = true;
        return true;
    }
}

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
