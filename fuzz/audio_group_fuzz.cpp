// libFuzzer entry for an audio-group file: the input (after its first byte) is "audiogroup1.dat" or,
// with the first byte odd, "audiogroup2.dat" beside a game whose group 1 holds three WAV sounds and
// whose group 2 an Ogg sound decoded whole as it loads and a WAV sound. The group is loaded as
// audio_group_load does, its loader waited for, and once loaded its sounds are played, mixed and
// stopped, and the group unloaded: a file that loads must be safe to use and to let go.
// QV_FUZZ_WRITE_SEEDS=<folder> writes a seed per group, files the game's writer makes, there.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_group.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "data/async_requests.h"
#include "data/ds_pool.h"
#include "foundation/command_line.h"
#include "foundation/game_data_view.h"
#include "foundation/memory.h"
#include "game_writer.h"
#include "platform/audio_device.h"
#include "runtime/game_file.h"
#include "services/async_pump.h"

namespace {

std::vector<int16_t> Tone(int samples) {
    std::vector<int16_t> tone(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) tone[static_cast<size_t>(i)] = static_cast<int16_t>((i % 50) * 600 - 15000);
    return tone;
}

std::vector<uint8_t> Bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// The sounds of each group, as the game's sound chunk names them (ids in asset order).
const int kGroupSounds[3][3] = {{0, -1, -1}, {1, 2, 3}, {4, 5, -1}};

std::string g_gameFolder;

bool Ready() {
    static const bool ready = [] {
        // The game's folder in this process's scratch folder (scratch_home.cpp), beside its save area.
        const char* data = std::getenv("XDG_DATA_HOME");
        if (!data) return false;
        g_gameFolder = std::filesystem::path(data).parent_path() / "game";
        std::filesystem::create_directories(g_gameFolder);
        g_GamePath = QV_STRDUP((g_gameFolder + "/data.win").c_str());

        gamepack::GameWriter game;
        auto sound = [&](const char* name, int kind, int group, int entry) {
            gamepack::Sound s;
            s.name = name;
            s.kind = kind;
            s.group = group;
            s.audoIndex = entry;
            if (kind == 103) s.extension = ".ogg";
            game.sounds.push_back(s);
        };
        sound("snd_base", 0, 0, 0);
        for (int i = 0; i < 3; ++i) sound(("snd_wav" + std::to_string(i)).c_str(), 0, 1, i);
        sound("snd_ogg", 103, 2, 0);
        sound("snd_wav_too", 0, 2, 1);
        game.audio = {gamepack::MakeWav(Tone(2205), 1, 22050)};
        game.audioGroups = {"audiogroup_default", "wavs", "oggs"};
        static std::vector<uint8_t> image;
        image = game.Build();
        GameFile_ForEachChunk(image.data(), static_cast<uint32_t>(image.size()), [&](const ChunkView& c) {
            if (c.tag == ChunkTag("SOND")) Audio_Load(c.payload, c.length, image.data(), image.size());
            if (c.tag == ChunkTag("AUDO")) Audio_WAVs(c.payload, c.length, image.data(), image.size(), 0);
            if (c.tag == ChunkTag("AGRP")) AudioGroup_Load(c.payload, c.length, image.data(), image.size());
        });
        AudioStartSettings settings;
        settings.newEngine = true;
        settings.output = AudioOutput::Loopback;
        Sound_InitHardware(settings);
        if (g_Audio.off) return false;
        Audio_Prepare();
        AsyncPumpHooks hooks;
        hooks.raise = [](int) {};
        AsyncPump_SetHooks(hooks);
        std::atexit([] {
            Audio_ClearProcessState();
            AsyncRequests_FreeAll();
            DsPools_FreeAll();
        });

        if (const char* seeds = std::getenv("QV_FUZZ_WRITE_SEEDS")) {
            // The media target's Ogg tone, after its reader byte.
            std::vector<uint8_t> ogg = Bytes(std::string(seeds) + "/../media/ogg_tone");
            if (!ogg.empty()) ogg.erase(ogg.begin());
            const std::vector<uint8_t> wavs = gamepack::MakeAudioGroupFile(
                {gamepack::MakeWav(Tone(2205), 1, 22050), gamepack::MakeWav(Tone(4410), 2, 44100),
                 gamepack::MakeWav(Tone(1000), 1, 11025, 8)});
            const std::vector<uint8_t> oggs =
                gamepack::MakeAudioGroupFile({ogg, gamepack::MakeWav(Tone(2205), 1, 22050)});
            for (const auto& [name, first, file] :
                 {std::tuple{"wavs", uint8_t{0}, wavs}, std::tuple{"ogg_and_wav", uint8_t{1}, oggs}}) {
                std::vector<uint8_t> seed{first};
                seed.insert(seed.end(), file.begin(), file.end());
                WriteFile(std::string(seeds) + "/" + name, seed.data(), seed.size());
            }
        }
        return true;
    }();
    return ready;
}

// Audio steps, each with its share of the mix, until done() holds or n have run.
template <typename Done> void Steps(int n, Done done) {
    static int16_t mix[2 * 1024];
    for (int i = 0; i < n && !done(); ++i) {
        Sound_Tick();
        AudioDevice_Render(mix, 1024);
        Run_AsyncEvents();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Ready() || size < 1 || size > (1u << 20)) return 0;
    const int group = (data[0] & 1) ? 2 : 1;
    const std::string path = g_gameFolder + "/audiogroup" + std::to_string(group) + ".dat";
    WriteFile(path, data + 1, size - 1);
    if (AudioGroup_BeginLoad(group)) {
        static_cast<void>(AudioGroup_GetProgress(group));
        AudioGroup_WaitLoaders();
        Steps(100, [&] { return AudioGroup_IsLoaded(group); });
        for (int id : kGroupSounds[group])
            if (id >= 0) Audio_PlaySimpleSound(id, 1, 0);
        AudioGroup_SetGain(group, 0.5f, 10);
        Steps(4, [] { return false; });
        AudioGroup_StopAll(group);
        Steps(2, [] { return false; });
        // Voices still fading would hold the group in its unloading state past this input.
        Audio_StopAll(true);
        AudioGroup_Unload(group);
        Steps(2, [] { return false; });
    }
    std::remove(path.c_str());
    Run_AsyncEvents();
    DsPools_FreeAll();
    return 0;
}
