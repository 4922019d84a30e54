/*
 * Runs the engine's main function inside the test process, with its frame and running hooks
 * replaced so that the test's callback is asked before each frame. The hooks take no arguments and
 * reach the current run through g_play, so only one run can be active at a time. Hooks, clock,
 * save folder and command line are process-wide, so they are set before the run and put back or
 * cleared after it.
 */
#include "in_process.h"

#include <cstdlib>
#include <optional>

#include "app/entry.h"
#include "foundation/command_line.h"
#include "runtime/frame.h"
#include "script/error.h"

namespace {

struct Play {
    RunHooks engine;
    const BeforeFrame* before = nullptr;
    int frames = 0, limit = 0;
    bool stop = false;
};
Play* g_play = nullptr;
// Grows with each clock reading, not each frame, and carries on from one run to the next, so time
// never steps back.
uint64_t g_inProcessNow = 0;

// before gets the number of frames already run; when it answers false, the engine's frame is
// neither run nor counted.
void Frame() {
    if (!(*g_play->before)(g_play->frames)) {
        g_play->stop = true;
        return;
    }
    g_play->engine.frame();
    ++g_play->frames;
}

bool Running() { return g_play->engine.running() && !g_play->stop && g_play->frames < g_play->limit; }

} // namespace

InProcessRun PlayInProcess(const ScratchDir& dir, const gamepack::GameWriter& game, const BeforeFrame& before,
                           int frameLimit, const std::vector<std::string>& extraArgs) {
    std::string file = dir.file("data.win");
    game.WriteFile(file);
    return PlayFileInProcess(dir, file, before, frameLimit, extraArgs);
}

InProcessRun PlayFileInProcess(const ScratchDir& dir, const std::string& file, const BeforeFrame& before,
                               int frameLimit, const std::vector<std::string>& extraArgs, bool capture) {
    Play play;
    Entry_ForgetSaveFolder(); // one an earlier test resolved must not outlive the new home
    play.engine = Entry_DefaultRunHooks();
    play.before = &before;
    play.limit = frameLimit;
    g_play = &play;
    // play.engine keeps the original hooks, which Frame and Running call; only the copy is
    // changed, or they would call themselves.
    RunHooks hooks = play.engine;
    hooks.frame = Frame;
    hooks.running = Running;
    RunHooks previous = Entry_SetRunHooks(hooks);
    Frame_SetClock({[] { return g_inProcessNow += 16667; }, [](int64_t) {}});
    std::optional<std::string> dataHome;
    // Copied because setenv may invalidate the pointer; an empty optional means the variable was
    // unset.
    if (const char* home = std::getenv("XDG_DATA_HOME")) dataHome = home;
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);

    std::vector<std::string> args = {"quillvane", "-game", file};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // These pointers lead into args, which must not change from here on.
    for (std::string& a : args) argv.push_back(a.data());
    InProcessRun run;
    auto runMain = [&] { run.exitCode = QuillvaneMain(static_cast<int>(argv.size()), argv.data()); };
    if (capture)
        run.out = CaptureStdout([&] { run.err = CaptureStderr(runMain); });
    else
        runMain();
    run.frames = play.frames;

    Entry_SetRunHooks(previous);
    Frame_SetClock({});
    Entry_ClearState();
    CommandLine_Clear();
    Error_Reset(); // a fatal error silences reports for the rest of the process
    // Cleared only after the old hooks are back, since Frame and Running dereference it.
    g_play = nullptr;
    dataHome ? setenv("XDG_DATA_HOME", dataHome->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    return run;
}

bool SavedPicture::Load(const std::string& path) {
    std::string bytes = ReadFileText(path);
    image = gamepack::Image{};
    return gamepack::DecodePng(std::vector<uint8_t>(bytes.begin(), bytes.end()), &image);
}

// Four bytes a pixel: in a picture 320 wide, (2, 1) starts at byte (320 + 2) * 4 = 1288. Alpha is
// ignored.
long SavedPicture::Rgb(int x, int y) const {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return -1;
    const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
    return static_cast<long>(p[0]) << 16 | p[1] << 8 | p[2];
}
