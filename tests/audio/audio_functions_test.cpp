// The audio_ built-ins as scripts call them: argument checks, the engine's results, listener maps and
// the retired music members.
#include "audio/audio_voice.h"
#include "audio_fixture.h"
#include "bindings/builtin_call.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "script/builtins.h"

using namespace audio_test;
using gamepack::MakeWav;

namespace {

class AudioFunctionsTest : public AudioTest {
protected:
    // The audio state is cleared first, then the function table is emptied before InitQVLFunctions
    // fills it, so that entries left by an earlier test do not remain.
    void SetUp() override {
        AudioTest::SetUp();
        Code_Function_Free();
        Error_Reset();
        g_CommandLine.errorDisplay = 0;
        CaptureStdout([] { InitQVLFunctions(); });
    }
    void TearDown() override {
        Code_Function_Free();
        Error_Reset();
        AudioTest::TearDown();
    }
    // Calls a built-in by name and expects a real. Another kind fails the test and yields -999999,
    // which no check here expects, so the caller's comparison fails too. The console text of the
    // call is left in printed.
    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
        EXPECT_EQ(r.kind, VALUE_REAL) << name;
        double d = r.kind == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    std::string Text(const char* name, std::vector<Arg> args = {}) {
        VMValue r = CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
        // The text is copied before FreeValue, as the value's own string may not be used after
        // that.
        std::string s = r.kind == VALUE_STRING && r.str ? r.str : "<not a string>";
        FreeValue(&r);
        return s;
    }
    // A map's value as text (reals in their %f form), "<none>" when the key or map is missing.
    static std::string MapText(double map, const char* key) {
        CDS_Map* m = g_DsMapPool.Get(static_cast<int>(map));
        VMValue k = MakeString(key);
        DsMapEntry* e = m ? m->FindValue(&k) : nullptr;
        FreeValue(&k);
        if (!e) return "<none>";
        // Reals go through std::to_string, so a stored 1 reads "1.000000". The tests build their
        // expected texts the same way.
        return VMValue_Kind(e->value) == VALUE_STRING ? e->value.str : std::to_string(e->value.val);
    }
    std::string printed;
};

TEST_F(AudioFunctionsTest, PlayingChecksItsArgumentsAndPassesTheEnginesResults) {
    AddSound("snd_blip", MakeWav(Tone(440, 1), 1, 44100));
    Start();
    // A wrong argument type gives -1 and must not create a voice, while a number that names no
    // sound gives 0.
    EXPECT_EQ(Real("audio_play_sound", {"x", 1, 0}), -1);
    EXPECT_NE(printed.find("Illegal argument type"), std::string::npos) << printed;
    EXPECT_TRUE(g_AudioVoices.empty());
    EXPECT_EQ(Real("audio_play_sound", {999, 1, 0}), 0);
    EXPECT_NE(printed.find("Error: no sound exists for soundid 999"), std::string::npos);

    // Voice ids start at 300000, far above the sound indexes, so one built-in can take either:
    // below, audio_get_name gives the sound's name for a voice id, and audio_stop_sound stops the
    // voice when given sound 0.
    double v = Real("audio_play_sound", {0, 10, 0});
    EXPECT_GE(v, 300000);
    EXPECT_EQ(Real("audio_is_playing", {v}), 1);
    EXPECT_EQ(Real("audio_exists", {0}), 1);
    EXPECT_EQ(Text("audio_get_name", {v}), "snd_blip");
    EXPECT_EQ(Text("audio_get_name", {12}), "<undefined>");
    EXPECT_EQ(Real("audio_sound_get_listener_mask", {0}), 1);
    // The tone has 44100 frames at 44100 Hz, which is 1 second.
    EXPECT_EQ(Real("audio_sound_length", {0}), 1);
    Real("audio_sound_pitch", {0, 1000});
    // The pitch of 1000 is clamped to 256.
    EXPECT_EQ(Real("audio_sound_get_pitch", {0}), 256);
    Real("audio_stop_sound", {0});
    EXPECT_EQ(Real("audio_is_playing", {v}), 0);
    EXPECT_EQ(Real("audio_system"), 1);
}

TEST_F(AudioFunctionsTest, TheListenerIsDescribedByMapsAndMasksAreUnsigned) {
    Start();
    EXPECT_EQ(Real("audio_get_listener_count"), 1);
    // The built-in makes a new map that the caller owns, so the test destroys it after reading.
    double info = Real("audio_get_listener_info", {0});
    ASSERT_GE(info, 0);
    EXPECT_EQ(MapText(info, "name"), "default");
    EXPECT_EQ(MapText(info, "mask"), std::to_string(1.0));
    EXPECT_EQ(MapText(info, "index"), std::to_string(0.0));
    DsMap_Destroy(static_cast<int>(info));
    // There is one listener, index 0. Any other index gives -1 rather than a map.
    EXPECT_EQ(Real("audio_get_listener_info", {1}), -1);

    Real("audio_listener_position", {1, 2, 3});
    double data = Real("audio_listener_get_data", {0});
    EXPECT_EQ(MapText(data, "y"), std::to_string(2.0));
    // The orientation has not been set, so these are the starting values: facing +z with up at +y.
    EXPECT_EQ(MapText(data, "lookat_z"), std::to_string(1.0));
    EXPECT_EQ(MapText(data, "up_y"), std::to_string(1.0));
    DsMap_Destroy(static_cast<int>(data));
    EXPECT_EQ(Real("audio_listener_get_data", {1}), -1);

    Real("audio_set_master_gain", {0, -3});
    // A negative gain is clamped to 0.
    EXPECT_EQ(Real("audio_get_master_gain", {0}), 0);
    Real("audio_set_listener_mask", {-1});
    // The mask is kept as 32 unsigned bits, so -1 reads back as 2^32 - 1 = 4294967295. An emitter
    // created afterwards starts with the same mask.
    EXPECT_EQ(Real("audio_get_listener_mask"), 4294967295.0);
    EXPECT_EQ(Real("audio_emitter_get_listener_mask", {Real("audio_emitter_create")}), 4294967295.0);
}

TEST_F(AudioFunctionsTest, TheRetiredMusicMembersOnlySaySo) {
    Start();
    EXPECT_EQ(Real("audio_music_is_playing"), 0);
    // The whole text is compared, which relies on each call replacing what the one before it
    // printed.
    EXPECT_EQ(printed, "audio_music_is_playing :: deprecated function\n");
    for (const char* name : {"audio_stop_music", "audio_pause_music", "audio_resume_music"}) {
        Real(name);
        EXPECT_EQ(printed, std::string(name) + " :: deprecated function\n");
    }
    Real("audio_play_music", {0, 1});
    EXPECT_EQ(printed, "audio_play_music :: deprecated function\n");
    Real("audio_music_gain", {1, 0});
    EXPECT_EQ(printed, "audio_music_gain :: deprecated function\n");
}

TEST_F(AudioFunctionsTest, WithAudioOffPlaysGiveMinusOneAndTheSystemIsZero) {
    AddSound("snd_blip", MakeWav(Tone(440, 1), 1, 44100));
    // The sounds are still loaded, but the engine is not prepared. The built-ins must then answer
    // with fixed values: -1 for plays, emitters and lengths, and the neutral 1 for pitch.
    Start(false);
    EXPECT_EQ(Real("audio_system"), 0);
    EXPECT_EQ(Real("audio_play_sound", {0, 1, 0}), -1);
    EXPECT_EQ(Real("audio_emitter_create"), -1);
    EXPECT_EQ(Real("audio_sound_get_pitch", {0}), 1);
    EXPECT_EQ(Real("audio_sound_length", {0}), -1);
}

TEST_F(AudioFunctionsTest, GroupBufferSoundAndQueueMembersCheckTheirArgumentsAndReachTheEngine) {
    Start();
    // The game has no groups of its own, yet group 0 exists and counts as loaded. Loading it again
    // is refused with 0 while its progress stands at 100.
    EXPECT_EQ(Real("audio_group_load", {0}), 0);
    EXPECT_EQ(Real("audio_group_is_loaded", {0}), 1);
    EXPECT_EQ(Real("audio_group_load_progress", {0}), 100);
    EXPECT_EQ(Text("audio_group_name", {3}), "<undefined>");
    EXPECT_EQ(Real("audio_group_set_gain", {"g", 1, 0}), 0);
    // Each case passes a string where a number belongs. The calls that create something answer -1,
    // and those that act on a queue answer 0.
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double result;
    } refused[] = {
        {"audio_create_buffer_sound", {"b", 4, 44100, 0, 0, 0}, -1},
        {"audio_create_play_queue", {"x", 44100, 0}, -1},
        {"audio_queue_sound", {"q", 0, 0, 0}, 0},
        {"audio_free_play_queue", {"q"}, 0},
    };
    for (Case& c : refused) {
        // Clearing first makes sure that the message found belongs to this call.
        printed.clear();
        EXPECT_EQ(Real(c.name, c.args), c.result) << c.name;
        EXPECT_NE(printed.find("Illegal argument type"), std::string::npos) << c.name << printed;
    }
    // Queue ids start at 200000. Freeing the new queue gives 1, while freeing buffer sound 100000,
    // which was never made, gives 0.
    EXPECT_EQ(Real("audio_create_play_queue", {4, 44100, 0}), 200000);
    EXPECT_EQ(Real("audio_free_play_queue", {200000}), 1);
    EXPECT_EQ(Real("audio_free_buffer_sound", {100000}), 0);
}

} // namespace
