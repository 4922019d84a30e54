// The start-up and shutdown sequences and the remote debugger's hold on the game start.
#include "audio/audio_emitter.h"
#include "data/buffer.h"
#include "data/ds_pool.h"
#include "foundation/file_system.h"
#include "render/d3d_model.h"
#include "render/vertex_buffer.h"
#include "render/vertex_format.h"
#include "runtime/event.h"
#include "runtime/room_game_fixture.h"
#include "runtime/side_files.h"
#include "script/variables.h"

using namespace room_game;
using gamepack::GameWriter;

namespace {

// Builds the smallest game that shows its first room has started: one object whose room start
// event logs a line, placed once in one room. A start therefore leaves exactly one "room start"
// entry, which the tests below take as proof that the room ran.
GameWriter OneRoomGame() {
    GameWriter game;
    gamepack::Object a{"A"};
    a.events = {Event(ev_other, 4, "A.roomstart")};
    game.objects = {a};
    gamepack::Room room{"r"};
    gamepack::RoomInstance inst;
    room.instances = {inst};
    game.rooms = {room};
    Logs("A.roomstart", "room start");
    return game;
}

// Filters the output down to the lines that exactly equal a wanted one, keeping their order and
// any repeats. Text "A", "x", "B" with A and B wanted gives {A, B}, while "B", "A" gives {B, A}.
// Comparing the result with the wanted list thus catches a missing, doubled or misplaced line and
// lets unrelated output pass.
std::vector<std::string> Lines(const std::string& text, const std::vector<std::string>& wanted) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (const std::string& w : wanted)
            if (line == w) found.push_back(line);
        // The last line may have no newline. Without this break, npos + 1 would wrap to 0 and the
        // scan would begin again from the start.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return found;
}

// The hooks get no object pointer, so what they record is static. It outlives a test, and each
// test resets the fields it depends on before starting a game.
struct FakeServer {
    static inline std::string host;
    static inline int port = 0;
    static inline int updates = 0;
    static bool Start(const char* h, int p) {
        host = h;
        port = p;
        return true;
    }
    static bool Fail(const char*, int) { return false; }
    // The debugger lets the game go on its third service call.
    static void Update() {
        // Equality makes the release happen once, on the third call. A count left over from an
        // earlier run would pass 3 and never release.
        if (++updates == 3) Debug_ReleaseStart();
    }
};

} // namespace

TEST_F(NativeGame, StartUpRunsInOrderAndShutdownFreesWhatItMade) {
    // The temp folder's base stays for the process once known: know it before counting.
    File_Init();
    File_TempDirDelete();
    // Row names that earlier tests left for reuse are freed by the shutdown: free them before counting.
    Variable_Free();
    // So is the game folder that a file read outside a run (an earlier test) looked up and kept.
    Entry_FreeRunGlobals();
    // And what earlier tests made at run time without a run's end: structures, buffers, emitters.
    DsPools_FreeAll();
    Buffer_DeleteAll();
    Audio_DeleteEmitters();
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
    D3D_ModelFreeAll();
    // The baseline is taken after the clean-up above and before the game starts, so whatever the
    // run allocates and does not free shows as a difference at the end.
    int64_t bytes = MemoryManager::TotalBytes(), blocks = MemoryManager::BlockCount();
    ASSERT_TRUE(Start(OneRoomGame()));
    // The end is asked for before the frame runs, so one frame is enough to leave the main loop.
    // The room has already started by then, inside Start.
    Command_EndGame();
    Frames(1);
    Finish();
    // This list is both the filter and the expected result. Matching is exact, so the trailing
    // spaces in "Room_Prepare() " and "Finished PrepareGame() " matter.
    std::vector<std::string> order = {"Get Resolution",
                                      "Get Header Information",
                                      "InitQVLFunctions",
                                      "HighScore..",
                                      "Fini",
                                      "Create Window",
                                      "Init Graphics",
                                      "GR_D3D_Init()",
                                      "Background_InitTextures()",
                                      "Sprite_InitTextures()",
                                      "Font_InitTextures()",
                                      "IO Init",
                                      "Process Messages",
                                      "Start Frame",
                                      "Part Create Textures",
                                      "Debug Init Remote Interface",
                                      "VM Init",
                                      "Create Score Form",
                                      "Create Load Form",
                                      "Create Error Form",
                                      "Do The Work",
                                      "LoadGameData()",
                                      "PrepareGame()",
                                      "Room_Prepare() ",
                                      "Finished PrepareGame() ",
                                      "Run_Start",
                                      "StartGame()",
                                      "StartGame() - DONE",
                                      "Entering main loop."};
    EXPECT_EQ(Lines(m_out, order), order) << m_out;
    EXPECT_EQ(m_out.find("debug server"), std::string::npos);
    EXPECT_EQ(Take(), (std::vector<std::string>{"room start " + std::to_string(100001)}));
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);
}

TEST_F(NativeGame, TheDebuggerHoldsTheFirstRoomUntilItLetsGo) {
    FakeServer::updates = 0;
    // The hooks have to be in place before Start, because the server is asked for during start-up.
    Debug_SetServerHooks({FakeServer::Start, FakeServer::Update, nullptr});
    GameWriter game = OneRoomGame();
    game.header.debugDisable = 0;
    game.header.debuggerPort = 6510;
    ASSERT_TRUE(Start(game));
    EXPECT_NE(m_out.find("Start debug server\n"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("...Waiting for debugger to connect...\n"), std::string::npos) << m_out;
    EXPECT_EQ(FakeServer::host, "127.0.0.1");
    EXPECT_EQ(FakeServer::port, 6510);
    // Start succeeds although the game is held: it is paused and no room is current yet.
    EXPECT_TRUE(Run_Paused);
    EXPECT_EQ(Run_CurrentRoom(), nullptr);
    // Frames one and two bring the service count to 2 and nothing may run. The third frame brings
    // it to 3, which releases the hold and starts the room within that same frame.
    Frames(2);
    EXPECT_TRUE(Log().empty());
    Frames(1);
    EXPECT_FALSE(Run_Paused);
    EXPECT_EQ(Take(), (std::vector<std::string>{"room start " + std::to_string(100001)}));
}

TEST_F(NativeGame, DebuggerServerCasesWithoutAHold) {
    struct Case {
        const char* name;
        bool server;    // a server can be started
        bool debugFlag; // -debug on the command line
        const char* ini;
        const char* expectHost; // null: no server is asked for
    };
    const Case cases[] = {
        {"a server that cannot listen", false, false, nullptr, nullptr},
        {"-debug without NewDebugger", true, true, nullptr, nullptr},
        {"a host named in the options file", true, false, "[DEFAULT]\ndebugIP=192.168.1.9:6600\n",
         "192.168.1.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty host afterwards means that FakeServer::Start was not called. Fail does not
        // record its arguments, so the first case leaves it empty too.
        FakeServer::host.clear();
        if (c.server)
            Debug_SetServerHooks({FakeServer::Start, [] { Debug_ReleaseStart(); }, nullptr});
        else
            Debug_SetServerHooks({FakeServer::Fail, nullptr, nullptr});
        if (c.ini) WriteFileText(m_dir.file("options.ini"), c.ini);
        // The command line is global, so each case sets the flag, including back to false after
        // the -debug case.
        g_CommandLine.debugMode = c.debugFlag;
        GameWriter game = OneRoomGame();
        game.header.debugDisable = 0;
        ASSERT_TRUE(Start(game));
        bool asked = m_out.find("Start debug server\n") != std::string::npos;
        // The first and third cases ask for a server, the second does not.
        EXPECT_EQ(asked, !c.debugFlag);
        if (!c.server && asked) EXPECT_NE(m_out.find("Failed to create debug server\n"), std::string::npos);
        EXPECT_EQ(FakeServer::host, c.expectHost ? c.expectHost : "");
        // With a server running, the game may still be held, as no frame is run here to let the
        // update hook release it. The checks on a started room therefore cover the first two
        // cases.
        if (!c.expectHost) {
            EXPECT_FALSE(Run_Paused);
            EXPECT_EQ(Take().size(), 1u); // the first room started
        }
        // Each case needs a fresh game, so the fixture is torn down and set up by hand. The
        // options file goes so that the next case does not read it, and the output is cleared
        // because the searches cover all of it. The last SetUp is paired with the framework's own
        // TearDown.
        TearDown();
        std::remove(m_dir.file("options.ini").c_str());
        m_out.clear();
        m_started = m_finished = false;
        SetUp();
    }
}
