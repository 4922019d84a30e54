/*
 * Decides whether a sound file suits the engine and the kind it is packed under, and puts it in a
 * form the engine plays. PackSound has Identify name the content from its bytes, turns away
 * content that does not fit the sound layer or the kind, and then passes the bytes to PlayableWav,
 * PlayableOgg or PlayableMp3 for a full check. Ogg and MP3 bytes are only read, while a WAV may be
 * replaced in the caller's buffer. A failure returns false with its reason in why.
 */
#include "sound_file.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/audio_ogg.h"
#include "platform/wav_image.h"
#include "game_writer.h"

namespace gamepack {

namespace {

// Always returns false, so a check can set its reason and fail in one return statement. The texts
// used here begin with a verb and leave out the subject; a new one should do the same.
bool Refuse(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// Other covers sounds the engine cannot play as well as files that are no sound. KindTakes also
// returns it for a kind that plays nothing.
enum class Content { Wav, Ogg, Mp3, Other };

// What a file holds, from its first bytes, and how messages name it.
struct Held {
    Content content;
    std::string what;
};

// An offset past the end is simply no match, so callers need no length check of their own. The
// length comes from strlen, so a text with a zero byte in it would be compared only up to that
// byte.
bool At(const std::vector<uint8_t>& b, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

// The layer (1 to 3) of the MPEG audio frame header at p, or 0 when there is none.
int MpegLayer(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    // For the bytes FF FB the version bits are 3 and the layer bits are 1, which gives layer 4 - 1
    // = 3. The caller must have at least three bytes at p.
    const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
    // These values are reserved or invalid in a frame header, and refusing them makes it less
    // likely that stray FF bytes pass as audio. A bitrate of 0 (free format) is let through.
    if (version == 1 || layer == 0 || bitrate == 15 || rate == 3) return 0;
    return 4 - layer;
}

// The order of the tests matters: WAVE is tried before the plain RIFF answer, and text comes last
// because several of the magics are printable themselves.
Held Identify(const std::vector<uint8_t>& b) {
    if (b.empty()) return {Content::Other, "nothing (the file is empty)"};
    if (At(b, 0, "RIFF") && At(b, 8, "WAVE")) return {Content::Wav, "a RIFF/WAVE file"};
    // Byte 26 counts the entries of the segment table, which lies between the 27-byte page header
    // and the data. With one segment the first packet starts at 28.
    if (At(b, 0, "OggS") && b.size() > 27 && b[4] == 0) {
        // The first page's first packet names the codec.
        const size_t packet = b.size() > 26 ? 27 + size_t(b[26]) : b.size();
        if (At(b, packet, "\x01vorbis")) return {Content::Ogg, "Ogg Vorbis audio"};
        struct Codec {
            const char* magic;
            const char* what;
        };
        // The FLAC magic is written as two literals because F is a hex digit and would otherwise
        // be read as part of the escape.
        for (const Codec& c : {Codec{"OpusHead", "Ogg Opus audio"}, Codec{"\x7F" "FLAC", "FLAC audio in Ogg"},
                               Codec{"Speex   ", "Ogg Speex audio"}, Codec{"\x80theora", "Ogg Theora video"}})
            if (At(b, packet, c.magic)) return {Content::Other, c.what};
        return {Content::Other, "an Ogg stream of a kind the engine does not decode"};
    }
    // MP3: ID3v2 tags (each 10 bytes and its size, a footer of 10 more), padding, then a frame.
    size_t at = 0;
    while (At(b, at, "ID3") && b.size() >= at + 10) {
        // The size has seven bits in each byte, the high bit being unused: 00 00 02 01 is 2 * 128
        // + 1 = 257, so that tag ends at 267, or at 277 with a footer.
        const size_t size = size_t(b[at + 6] & 0x7F) << 21 | size_t(b[at + 7] & 0x7F) << 14 |
                            size_t(b[at + 8] & 0x7F) << 7 | size_t(b[at + 9] & 0x7F);
        at += 10 + size + (b[at + 5] & 0x10 ? 10 : 0);
    }
    while (at > 0 && at < b.size() && b[at] == 0) ++at;
    // A tag that claims more than the file holds leaves at beyond the end. This test then fails
    // and the file is reported as a tag without audio.
    if (at + 4 <= b.size()) {
        if (const int layer = MpegLayer(b.data() + at))
            return {Content::Mp3, layer == 3 ? "MP3 audio" : "MPEG layer " + std::string(layer == 2 ? "II" : "I") + " audio"};
        // An AAC (ADTS) header shares the sync bits but has layer bits of 0, which MpegLayer turns
        // down, so it can be told apart here.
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
    // Bytes from 128 up count as text so that UTF-8 passes; a control character other than tab,
    // line feed or carriage return does not.
    if (std::all_of(b.begin(), b.begin() + head, [](uint8_t c) { return c >= 32 ? c != 127 : c == '\t' || c == '\n' || c == '\r'; }))
        return {Content::Other, "text"};
    return {Content::Other, "no sound format gamepack knows"};
}

// What a kind word plays in each layer.
Content KindTakes(bool positional, int32_t kind) {
    // Kinds 1 to 100, 102 and 103 take Ogg; the rest, including 0, 101 and negative ones, take a
    // WAV.
    if (positional) return (kind > 0 && kind <= 100) || kind == 102 || kind == 103 ? Content::Ogg : Content::Wav;
    // PackSound has already refused content of Other, so this answer can match no file and a
    // negative kind is refused whatever the file holds.
    if (kind < 0) return Content::Other;
    return kind == 1 || kind == 3 ? Content::Mp3 : Content::Wav;
}

// Must split the kinds just as KindTakes does, or a refusal would describe something other than
// the rule that caused it.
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

std::string FormatText(int channels, long rate) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels") + " at " + std::to_string(rate) + " Hz";
}

// Ogg Vorbis as the engine decodes it: every link (a chain has several) in one or two channels and all
// alike, since a sound plays in one format, and decoding to the end.
bool PlayableOgg(const std::vector<uint8_t>& bytes, std::string* why) {
    const OggContents ogg = Ogg_Examine(bytes.data(), bytes.size());
    if (ogg.openError < 0 || ogg.links.empty())
        return Refuse(why, "holds Ogg Vorbis audio that the decoder cannot open (error " + std::to_string(ogg.openError) + ")");
    const OggLinkFormat& first = ogg.links[0];
    // Link 1 passes the comparison with itself, so only its channel count can fail. Messages count
    // links from 1, hence i + 1.
    for (size_t i = 0; i < ogg.links.size(); ++i) {
        const OggLinkFormat& link = ogg.links[i];
        if (link.channels != 1 && link.channels != 2)
            return Refuse(why, "holds Ogg Vorbis audio, but " + (ogg.links.size() > 1 ? "its link " + std::to_string(i + 1) : "it") +
                                   " has " + FormatText(link.channels, link.rate) + "; the engine plays 1 or 2 channels");
        if (link.channels != first.channels || link.rate != first.rate)
            return Refuse(why, "chains Ogg Vorbis links of different formats: link " + std::to_string(i + 1) + " has " +
                                   FormatText(link.channels, link.rate) + ", link 1 " + FormatText(first.channels, first.rate) +
                                   "; the engine plays a chain only when its links are alike");
    }
    // Reached only when the formats are fine, so a file with both faults is reported for its
    // format.
    if (ogg.readError < 0) {
        char at[32];
        std::snprintf(at, sizeof at, "%.2f", ogg.readErrorAt);
        return Refuse(why, "holds Ogg Vorbis audio whose decoding fails after " + std::string(at) + " s (error " +
                               std::to_string(ogg.readError) + "), where the engine would stop");
    }
    return true;
}

// MP3 as the engine's music player decodes it: some audio, without a failure, in one format throughout.
bool PlayableMp3(const std::vector<uint8_t>& bytes, std::string* why) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return Refuse(why, "could not be checked: the MP3 decoder did not start");
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted output formats so that the loop below can allow only 16-bit samples,
    // mono or stereo, at the rates the library supports.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    std::string fault;
    long rate = 0, total = 0;
    int channels = 0, encoding = 0;
    // The whole file is fed at once, so a later MPG123_NEED_MORE means the end of the data and not
    // a wait for more.
    if (mpg123_open_feed(h) != MPG123_OK || mpg123_feed(h, bytes.data(), bytes.size()) != MPG123_OK) fault = "cannot be read";
    std::vector<unsigned char> block(16384);
    while (fault.empty()) {
        size_t done = 0;
        const int r = mpg123_read(h, block.data(), block.size(), &done);
        total += static_cast<long>(done);
        if (r == MPG123_NEW_FORMAT) {
            long newRate = 0;
            int newChannels = 0;
            mpg123_getformat(h, &newRate, &newChannels, &encoding);
            // The first format is announced before any samples, while total is still 0, so it is
            // recorded without a comparison. After that a different rate or channel count is a
            // fault.
            if (total > 0 && (newRate != rate || newChannels != channels))
                fault = "changes format within the file (to " + FormatText(newChannels, newRate) + " from " +
                        FormatText(channels, rate) + "); the engine plays it in its first format throughout";
            rate = newRate, channels = newChannels;
        } else if (r == MPG123_NEED_MORE || r == MPG123_DONE) {
            if (total == 0) fault = "holds MPEG audio headers but no frame that decodes";
            break;
        } else if (r != MPG123_OK) {
            // The error text is copied into fault while the handle still exists; every way out of
            // the loop then passes mpg123_delete.
            fault = std::string("holds MP3 audio that fails to decode (") + mpg123_strerror(h) + ")";
        }
    }
    mpg123_delete(h);
    return fault.empty() || Refuse(why, fault);
}

} // namespace

// The content, layer and kind checks come before out is touched. A failure in the Playable check
// that follows leaves kind and extension already set, so out is meaningful only on true.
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
    // Without a kind the content chooses one that KindTakes maps back to the same content, so the
    // two must stay in step.
    out->kind = kind ? *kind : held.content == Content::Ogg ? 102 : held.content == Content::Mp3 ? 1 : 0;
    switch (held.content) {
    case Content::Wav:
        // beside is not assigned for a WAV, so out must arrive with its default of false.
        out->extension = ".wav";
        return PlayableWav(bytes, why, &out->note);
    case Content::Ogg:
        out->extension = ".ogg";
        out->beside = out->kind > 0 && out->kind <= 100;
        return PlayableOgg(bytes, why);
    default:
        out->extension = ".mp3";
        out->beside = true;
        return PlayableMp3(bytes, why);
    }
}

bool PlayableWav(std::vector<uint8_t>& bytes, std::string* why, std::string* note) {
    WavImage wav;
    if (Wav_Read(bytes.data(), bytes.size(), &wav, why) != WavRead::Read) return false;
    if (note) *note = wav.note;
    // Plain 8 and 16-bit PCM whose sizes were written the engine reads as it is.
    if (!wav.converted && wav.note.empty()) return true;
    std::vector<int16_t> samples = wav.sixteen;
    if (!wav.converted) {
        // Counts samples, not bytes: 1000 bytes make 500 samples at 16 bits and 1000 at 8 bits.
        samples.resize(wav.bytes * 8 / static_cast<size_t>(wav.bits));
        // 8-bit WAV samples are unsigned around 128, so they are centred and scaled: 0 becomes
        // -32768, 128 becomes 0 and 255 becomes 32512.
        if (wav.bits == 16)
            std::memcpy(samples.data(), wav.own, wav.bytes);
        else
            for (size_t k = 0; k < wav.bytes; ++k) samples[k] = static_cast<int16_t>((wav.own[k] - 128) * 256);
    }
    bytes = MakeWav(samples, wav.channels, static_cast<int>(wav.rate), wav.bits);
    return true;
}

} // namespace gamepack
