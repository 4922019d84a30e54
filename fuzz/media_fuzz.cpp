// libFuzzer entry for the readers of sound and font files. The first byte picks the reader, the rest is
// its input:
//   0 a WAV image as sound and audio-group loaders read it (our PCM reader, other kinds the toolkit's)
//   1 a WAV or AU image through the toolkit's reader alone (the older sound layer)
//   2 an Ogg Vorbis image read from memory (its information, then decoded whole)
//   3 an MP3 file played through the media commands (opened, played until queued, closed)
//   4 a TrueType file added with font_add, then its glyphs rendered into the font's page (a texture of
//     the recording device) by string_width
//   5 an Ogg Vorbis stream played by a streaming thread, from memory and then from its file: looped,
//     mixed, sought into and stopped
// Every reader must refuse bad input, never read outside it or allocate what a length merely claims.
#include <AL/al.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "audio/audio_ogg.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "foundation/load_save.h"
#include "fuzz_support.h"
#include "graphics/font.h"
#include "platform/audio_device.h"
#include "platform/gfx_recorder.h"
#include "platform/mci.h"
#include "render/d3d_device.h"

namespace {

volatile int g_sink;

constexpr const char* kPrintable = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

bool Ready() {
    static const bool ready = [] {
        static_cast<void>(fuzz::Prepare());
        // The recording device: a font's page is a texture with pixels, so glyphs are rendered into it.
        gfx::SetBackend(gfx::RecorderBackend());
        if (!GR_D3D_Init(nullptr, 64, 64, 0)) return false;
        Font_Reset();
        // A loopback device: no output is opened, the mix is rendered only where an input asks.
        if (!AudioDevice_Start(AudioOutput::Loopback)) return false;
        // One source for the streams, played by one streaming thread.
        g_AudioSources.assign(1, 0);
        alGenSources(1, g_AudioSources.data());
        g_OggAudio.Init(1, 1);
        return alGetError() == AL_NO_ERROR;
    }();
    return ready;
}

// The bytes as a file of the save area; its full path.
std::string SaveFile(const char* name, const uint8_t* data, size_t size) {
    LoadSave_WriteSaveFile(name, data, static_cast<int>(size));
    char path[2048];
    LoadSave_MapWritePath(path, sizeof path, name);
    return path;
}

void Drop(unsigned buffer) {
    ALuint b = buffer;
    if (b && alIsBuffer(b)) alDeleteBuffers(1, &b);
}

// Cycles of the streaming thread, each after a share of the mix: played buffers come back to be
// refilled from the stream.
void StreamCycles(int n) {
    static int16_t mix[2 * 8192];
    for (int i = 0; i < n; ++i) {
        AudioDevice_Render(mix, 8192);
        g_OggAudio.WaitCycles(0, 1);
    }
}

void Stream(const uint8_t* data, size_t size) {
    const std::string path = SaveFile("fuzz_stream.ogg", data, size);
    for (bool fromFile : {false, true}) {
        CAudioSound sound;
        sound.fileName = "fuzz_stream.ogg";
        sound.streamed = fromFile;
        sound.compressed = !fromFile;
        if (fromFile) {
            sound.resolvedPath = path;
            g_sink = Audio_ReadOggInfo(&sound);
        } else {
            sound.compressedData = data;
            sound.compressedSize = static_cast<uint32_t>(size);
        }
        if (!g_OggAudio.PlaySound(0, &sound, true, fromFile ? 0.05f : 0)) continue;
        StreamCycles(3);
        g_OggAudio.Seek(0, 0.1);
        StreamCycles(2);
        // The stop is taken within the next cycle: the stream no longer reads the sound's bytes after it.
        g_OggAudio.Stop(0);
        g_OggAudio.WaitCycles(0, 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20) || !Ready()) return 0;
    const uint8_t which = data[0];
    ++data;
    --size;
    const int n = static_cast<int>(size);
    switch (which % 6) {
    case 0:
        Drop(AudioDevice_BufferFromWavImageAnyThread(data, n));
        break;
    case 1: {
        Drop(AudioDevice_BufferFromWavImage(data, n));
        const char* text = nullptr;
        g_sink = AudioDevice_TakeToolkitErrorCode(&text);
        break;
    }
    case 2: {
        CAudioSound sound;
        sound.fileName = "fuzz.ogg";
        sound.compressedData = data;
        sound.compressedSize = static_cast<uint32_t>(size);
        if (Audio_ReadOggInfo(&sound)) g_sink = static_cast<int>(sound.totalSamples);
        Drop(DecompressOgg(&sound));
        break;
    }
    case 3: {
        std::string command = "open \"" + SaveFile("fuzz.mp3", data, size) + "\" type mpegvideo alias fuzz";
        if (Mci_SendString(command.c_str(), nullptr, 0) == kMciOk) {
            char reply[64];
            g_sink = Mci_SendString("status fuzz length", reply, sizeof reply);
            if (Mci_SendString("play fuzz", nullptr, 0) == kMciOk) g_sink = Mci_WaitMusicQueued("fuzz", 2000);
            g_sink = Mci_SendString("status fuzz mode", reply, sizeof reply);
            // Back to the start of the file, then played so that its end rewinds it.
            Mci_SendString("seek fuzz to start", nullptr, 0);
            Mci_SendString("setaudio fuzz volume to 500", nullptr, 0);
            if (Mci_SendString("play fuzz repeat", nullptr, 0) == kMciOk) g_sink = Mci_WaitMusicQueued("fuzz", 2000);
            Mci_SendString("close fuzz", nullptr, 0);
        }
        break;
    }
    case 4: {
        SaveFile("fuzz.ttf", data, size);
        const double font = fuzz::Real("font_add", {fuzz::Str("fuzz.ttf"), fuzz::Num(12), fuzz::Num(0),
                                                    fuzz::Num(0), fuzz::Num(32), fuzz::Num(127)});
        if (font >= 0) {
            // Glyphs are loaded and rendered from the file when a text first needs them.
            fuzz::Real("draw_set_font", {fuzz::Num(font)});
            g_sink = static_cast<int>(fuzz::Real("string_width", {fuzz::Str(kPrintable)}));
            fuzz::Real("draw_set_font", {fuzz::Num(-1)});
            fuzz::Real("font_delete", {fuzz::Num(font)});
        }
        gfx::Recorder().Clear(); // the device's log of calls, which would grow with every input
        break;
    }
    case 5:
        Stream(data, size);
        break;
    }
    return 0;
}
