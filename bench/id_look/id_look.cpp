// What the id look costs a game_load: a game holding 1.6 million numbers in the id range saves once
// and then loads its save in each of 20 steps. Three games: one holding them all in global arrays,
// which the save keeps; one holding half of them in a list, which stays over a load; and the first
// again making an instance before each load, so that ids past the saved count were given and the load
// has to look. Each game is played 14 times in this process, in turns: by the engine as built, and
// with the held-number walk taken out (the engine before it looked at what the game holds). Prints the
// median load step of each and the ratio (QV_BENCH_SAY=1: each play's too). bench/id_look/run runs
// it; on demand only.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/entry.h"
#include "foundation/command_line.h"
#include "foundation/id_space.h"
#include "foundation/process.h"
#include "game_writer.h"
#include "games/source_game.h"
#include "runtime/frame.h"
#include "script/error.h"

using namespace source_game;

namespace {

constexpr int kLoads = 20;
constexpr int kRounds = 7; // plays of each game with the walk, and as many without

struct Play {
    RunHooks engine;
    bool walk = true;
    int frames = 0;
    std::vector<double> ms;
};
Play* g_play = nullptr;
uint64_t g_now = 0;

void Frame() {
    if (!g_play->walk) IdSpace_SetHeldNumbersScan(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    g_play->engine.frame();
    g_play->ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ++g_play->frames;
}

// The load steps of one play (the frames after the one that saved).
std::vector<double> LoadSteps(const std::string& file, const std::string& dataHome, bool walk) {
    Play play;
    play.engine = Entry_DefaultRunHooks();
    play.walk = walk;
    g_play = &play;
    RunHooks hooks = play.engine;
    hooks.frame = Frame;
    hooks.running = [] { return g_play->engine.running() && g_play->frames < kLoads + 3; };
    RunHooks previous = Entry_SetRunHooks(hooks);
    Frame_SetClock({[] { return g_now += 16667; }, [](int64_t) {}});
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    std::string game = file;
    std::vector<std::string> args = {"quillvane", "-game", game};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    QuillvaneMain(static_cast<int>(argv.size()), argv.data());
    Entry_SetRunHooks(previous);
    Frame_SetClock({});
    Entry_ClearState();
    CommandLine_Clear();
    Error_Reset();
    g_play = nullptr;
    // Frame 0 builds the numbers and saves; the loads are applied at the end of frames 1 to kLoads.
    return std::vector<double>(play.ms.begin() + 1, play.ms.begin() + std::min<size_t>(play.ms.size(), kLoads + 1));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main() {
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qv_idlook_XXXXXX";
    if (!mkdtemp(pattern.data())) return 2;
    const std::string dir = pattern;
    std::freopen("/dev/null", "w", stdout); // the engine's console
    struct Kind {
        const char* what;
        std::string second; // where the second 800,000 numbers are kept
        std::string beforeLoad;
    } kinds[] = {{"all in the save", "global.more[i div 1000, i mod 1000] = 100001 + i * 2;", ""},
                 {"half in a list kept over the load", "ds_list_add(global.list, 100001 + i * 2);", ""},
                 // Ids past the saved count were given since: the load has to look.
                 {"all in the save, an instance made since it", "global.more[i div 1000, i mod 1000] = 100001 + i * 2;",
                  "with (instance_create(0, 0, spark)) instance_destroy();"}};
    for (const Kind& kind : kinds) {
        gamepack::GameWriter game;
        game.objects = {Obj("spark", {}), Obj("holder", {On(kCreate, 0,
                                          "global.steps = 0; global.list = ds_list_create();"
                                          "for (i = 0; i < 800000; i += 1) {"
                                          "  global.numbers[i div 1000, i mod 1000] = 100000 + i * 2; " +
                                              kind.second + "}"),
                                       On(kStep, 0,
                                          "global.steps += 1;"
                                          "if (global.steps == 1) game_save(\"held.sav\"); else {" +
                                              kind.beforeLoad + "game_load(\"held.sav\"); }")})};
        game.rooms = {MakeRoom("only", {Put(1, 0)})};
        game.WriteFile(dir + "/data.win");
        // Plays taken in turns, so that a busy spell of the machine falls on both; a play's figure is the
        // median of its loads, and the mode's the median of its plays (a whole play slowed by the
        // machine counts as one).
        std::vector<double> walks, plains;
        for (int round = 0; round < kRounds; ++round)
            for (bool walk : {round % 2 == 0, round % 2 != 0}) {
                double play = Median(LoadSteps(dir + "/data.win", dir + "/data", walk));
                if (std::getenv("QV_BENCH_SAY")) std::fprintf(stderr, "  %s %.1f\n", walk ? "walk" : "plain", play);
                (walk ? walks : plains).push_back(play);
            }
        double walked = Median(walks), plain = Median(plains);
        std::fprintf(stderr, "game_load step holding 1,600,000 numbers (%s): %.1f ms; without the held-number walk "
                             "%.1f ms; ratio %.2f\n",
                     kind.what, walked, plain, walked / plain);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
