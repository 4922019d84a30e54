// Games that start the remote debugger's server, played in-process while a fake IDE on another thread
// talks to them over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "../services/free_port.h"
#include "app/startup.h"
#include "platform/dialogs.h"
#include "bytecode_game.h"
#include "ide_session.h"
#include "in_process.h"
#include "runtime/debug_server.h"
#include "runtime/room_change.h"
#include "runtime/run_state.h"
#include "script/code.h"
#include "services/debugger.h"
#include "source_game.h"
#include "test_paths.h"
#include "scenario.h"

using namespace source_game;
using gamepack::GameWriter;
using namespace ide_session;

namespace {

GameWriter DebuggedGame(int port) {
    GameWriter game;
    game.header.debugDisable = 0;
    game.header.debuggerPort = static_cast<uint32_t>(port);
    return game;
}

// Plays the game while ide runs on its own thread; onFrame sees every frame on the game's thread.
// The run ends once the IDE's script is done (or after about 20 seconds).
InProcessRun PlayFileWithIde(const ScratchDir& dir, const std::string& file, const std::function<void()>& ide,
                             const std::function<void(int)>& onFrame = {}) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        ide();
        done = true;
    });
    InProcessRun run = PlayFileInProcess(
        dir, file,
        [&](int frame) {
            if (onFrame) onFrame(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return !done.load();
        },
        20000);
    thread.join();
    Debug_ClearServer();
    // The IDE thread's failures were printed while standard output was captured.
    if (testing::Test::HasFailure()) std::cerr << run.out;
    return run;
}
InProcessRun PlayWithIde(const ScratchDir& dir, const GameWriter& game, const std::function<void()>& ide,
                         const std::function<void(int)>& onFrame = {}) {
    game.WriteFile(dir.file("data.win"));
    return PlayFileWithIde(dir, dir.file("data.win"), ide, onFrame);
}

// The main thread held as under a modal dialog: once the IDE side has called HoldTheGame, the game's
// next frame starts the service thread and waits, held, until the IDE side sets the phase to 3.
std::function<void(int)> HeldUnderADialog(std::atomic<int>& phase) {
    return [&phase](int) {
        if (phase != 1) return;
        Debug_StartServiceThread();
        phase = 2;
        while (phase != 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Debug_StopServiceThread();
    };
}
void HoldTheGame(std::atomic<int>& phase) {
    phase = 1;
    while (phase != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Status fields after the reply header (or a batch's sub-command word).
struct Status {
    uint32_t paused, echo;
    int32_t fps;
    std::string console;
};
Status ReadStatus(IdeReader& r, bool profilerEmpty = true) {
    Status s{};
    s.paused = r.U32();
    s.echo = r.U32();
    s.fps = r.S32();
    r.U32(); // heap
    EXPECT_EQ(r.U64(), 0u);
    s.console = r.Str();
    // The profiler's part: nothing counted before the first room.
    if (profilerEmpty) {
        EXPECT_EQ(r.S32(), 0);
    }
    return s;
}

Status AskStatus(FakeIde& ide, int32_t options = 0) {
    ide.Send(1, IdeFields().U32(77).S32(options));
    IdeReader r;
    EXPECT_TRUE(ide.Reply(&r));
    r.pos = 12;
    return ReadStatus(r, false);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DebuggerScenario, HeldUntilTheIdeResumesAndResumedWhenItLeaves) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.objects = {Obj("O", {On(kCreate, 0, Say("\"entered\""))})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    std::atomic<int> phase{0};
    std::string address;
    bool heldPaused = false, resumedAfterLeaving = false, pacedAfterLeaving = false;
    InProcessRun run = PlayWithIde(
        dir, game,
        [&] {
            FakeIde ide;
            ASSERT_TRUE(ConnectIde(ide, port));
            Status s = AskStatus(ide);
            EXPECT_EQ(s.paused, 1u);
            EXPECT_EQ(s.echo, 77u);
            phase = 1;
            ide.Send(4); // resume
            for (int i = 0; i < 100 && AskStatus(ide, 2).paused; ++i) {
            }
            ide.Send(3); // pause, then leave while paused
            EXPECT_EQ(AskStatus(ide, 2).paused, 1u);
            ide.Close();
            phase = 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        },
        [&](int frame) {
            if (frame == 0) { // the IDE can connect only once a frame has polled the server
                address = Debug_ServerAddress();
                heldPaused = Run_Paused != 0 && !Run_CurrentRoom();
            }
            if (phase == 2 && !Debug_IsConnected()) {
                resumedAfterLeaving = Run_Paused == 0 && !Debug_IsPaused();
                pacedAfterLeaving = g_Run.waitFlag != 0;
            }
        });
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_TRUE(heldPaused);
    EXPECT_TRUE(resumedAfterLeaving);
    EXPECT_TRUE(pacedAfterLeaving);
    const std::string& out = run.out;
    size_t waiting = out.find("...Waiting for debugger to connect...");
    size_t connected = out.find("Debugger connected");
    size_t entered = out.find("entered");
    size_t left = out.find("Debugger disconnected");
    ASSERT_NE(waiting, std::string::npos) << out;
    ASSERT_NE(connected, std::string::npos) << out;
    ASSERT_NE(entered, std::string::npos) << out;
    ASSERT_NE(left, std::string::npos) << out;
    EXPECT_LT(waiting, connected);
    EXPECT_LT(connected, entered);
    EXPECT_LT(entered, left);
}

TEST(DebuggerScenario, BatchOfStatusAndVmStateIsOneReply) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.rooms = {MakeRoom("room", {})};
    ScratchDir dir;
    PlayWithIde(dir, game, [&] {
        FakeIde ide;
        ASSERT_TRUE(ConnectIde(ide, port));
        for (int round = 0; round < 2; ++round) {
            ide.Send(18, IdeFields().S32(2).S32(1).U32(round).S32(0).S32(10).S32(0));
            IdeReader r;
            ASSERT_TRUE(ide.Reply(&r));
            r.pos = 8;
            EXPECT_EQ(r.U32(), 18u);
            EXPECT_EQ(r.U32(), 2u);
            EXPECT_EQ(r.U32(), 1u);
            Status s = ReadStatus(r);
            EXPECT_EQ(s.echo, static_cast<uint32_t>(round));
            // Held before the first room: no frame is counted.
            EXPECT_EQ(s.fps, INT32_MIN);
            // The console text goes out once.
            EXPECT_EQ(Contains(s.console, "Debugger connected"), round == 0) << s.console;
            EXPECT_EQ(r.U32(), 10u);
            EXPECT_EQ(r.U32(), 1u); // paused
            r.U32();                // heap
            EXPECT_EQ(r.U64(), 0u);
            EXPECT_EQ(r.U64(), ~0ull); // stopped between steps, not in code
            EXPECT_EQ(r.U32(), 0u);    // globals not asked
            r.Str();                   // console
            r.pos += 24;               // data-structure counts
            EXPECT_EQ(r.U32(), 0u);    // instances not asked
            EXPECT_EQ(r.U32(), 0u);
            EXPECT_EQ(r.U32(), 0u);
            EXPECT_EQ(r.Str(), "");
            EXPECT_EQ(r.Left(), 0u);
            EXPECT_FALSE(r.bad);
        }
    });
}

TEST(DebuggerScenario, GameStructurePacket) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.objects = {Obj("Plain", {}), Obj("Busy", {On(kStep, 0, "x += 1;")})};
    game.rooms = {MakeRoom("bare", {})};
    ScratchDir dir;
    PlayWithIde(dir, game, [&] {
        FakeIde ide;
        ASSERT_TRUE(ConnectIde(ide, port));
        ide.Send(2);
        IdeReader r;
        ASSERT_TRUE(ide.Reply(&r));
        r.pos = 4;
        EXPECT_EQ(r.U32(), r.bytes.size()); // the length word is what arrived
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), 0x5645525Fu);
        EXPECT_EQ(r.U32(), 4u);
        r.U32();
        EXPECT_EQ(std::string(r.bytes.begin() + r.pos, r.bytes.begin() + r.pos + 4), "EDOC");
        r.pos += 4;
        uint32_t codes = r.U32();
        for (uint32_t i = 0; i < codes; ++i) {
            r.U32();
            r.Str();
            uint32_t n = r.U32();
            r.pos += (n + 3) / 4 * 4;
        }
        EXPECT_EQ(r.U32(), 0x4F424A5Fu);
        uint32_t objects = r.U32();
        bool sawPlain = false;
        for (uint32_t i = 0; i < objects; ++i) {
            r.pos += 24;
            std::string name = r.Str();
            std::vector<uint32_t> counts;
            for (int type = 0; type < 11; ++type) {
                uint32_t handlers = r.U32();
                counts.push_back(handlers);
                for (uint32_t h = 0; h < handlers; ++h) {
                    r.pos += 8;
                    uint64_t ref = r.U64();
                    EXPECT_NE(ref, 0u);
                    r.Str();
                }
            }
            if (name == "Plain") {
                sawPlain = true;
                EXPECT_EQ(counts, std::vector<uint32_t>(11, 0));
            }
            if (name == "Busy") {
                EXPECT_EQ(counts[3], 1u);
            }
        }
        EXPECT_TRUE(sawPlain);
        EXPECT_EQ(r.U32(), 0x53435254u);
        EXPECT_EQ(r.U32(), 0u); // no scripts
        EXPECT_EQ(r.U32(), 0x46554E43u);
        for (uint32_t n = r.U32(), i = 0; i < n; ++i) r.Str();
        for (uint32_t n = r.U32(), i = 0; i < n; ++i) r.Str();
        for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
            r.U32();
            r.Str();
        }
        r.U64();
        for (uint32_t n = r.U32(), i = 0; i < n; ++i) r.Str();
        EXPECT_EQ(r.U32(), 0x43434F44u);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.Str(), "bare");
        EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), 0x544D4C4Eu);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.Left(), 0u);
        EXPECT_FALSE(r.bad);
    });
}

TEST(DebuggerScenario, AnnouncesUntilTheHello) {
    const int port = FreePort(NetKind::Tcp);
    const int udp = FreePort(NetKind::Udp);
    GameWriter game = DebuggedGame(port);
    game.rooms = {MakeRoom("room", {})};
    std::string ini = "[DEFAULT]\ndebugIP=127.0.0.1:" + std::to_string(udp) + "\n";
    game.sideFiles = {{"options.ini", std::vector<uint8_t>(ini.begin(), ini.end())}};
    NetHandle listener = Net_Open(NetKind::Udp);
    ASSERT_EQ(Net_Bind(listener, udp), 0);
    ScratchDir dir;
    std::string address;
    PlayWithIde(
        dir, game,
        [&] {
            std::vector<std::chrono::steady_clock::time_point> arrivals;
            uint8_t datagram[64];
            std::string from;
            int fromPort = 0;
            // The first announce waits for the game to start, however slowly the build runs.
            while (arrivals.size() < 3 && Net_WaitReadable(listener, arrivals.empty() ? 30000 : 3000)) {
                long n = Net_ReceiveFrom(listener, datagram, sizeof datagram, &from, &fromPort);
                ASSERT_EQ(n, 20);
                IdeReader r;
                r.bytes.assign(datagram, datagram + n);
                EXPECT_EQ(r.U32(), 0xDEADC0DEu);
                EXPECT_EQ(r.U32(), 12u);
                EXPECT_EQ(r.U32(), 8u);
                EXPECT_EQ(std::string(datagram + 12, datagram + 20), "QVS:Ping");
                arrivals.push_back(std::chrono::steady_clock::now());
            }
            ASSERT_EQ(arrivals.size(), 3u);
            auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[2] - arrivals[1]).count();
            EXPECT_GE(gap, 400);
            EXPECT_LE(gap, 1500);
            FakeIde ide;
            ASSERT_TRUE(ConnectIde(ide, port));
            AskStatus(ide);
            while (Net_WaitReadable(listener, 0)) Net_ReceiveFrom(listener, datagram, sizeof datagram, &from, &fromPort);
            EXPECT_FALSE(Net_WaitReadable(listener, 1200)); // no announce after the hello
        },
        [&](int frame) {
            if (frame == 3) address = Debug_ServerAddress();
        });
    Net_Close(listener);
    EXPECT_EQ(address, "127.0.0.1"); // a loopback IDE keeps the server on loopback
}

TEST(DebuggerScenario, RunTimeErrorPausesAndReachesOneSnapshot) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.objects = {Obj("O", {On(kCreate, 0, "ds_list_find_value(999, 0);" + Say("\"went on\""))})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    std::string first, second;
    InProcessRun run = PlayWithIde(dir, game, [&] {
        FakeIde ide;
        ASSERT_TRUE(ConnectIde(ide, port));
        ide.Send(4);
        auto snapshotError = [&](bool* inCode) {
            ide.Send(10, IdeFields().S32(0));
            IdeReader r;
            EXPECT_TRUE(ide.Reply(&r));
            r.pos = 12;
            EXPECT_EQ(r.U32(), 1u); // paused
            r.pos += 12;
            uint64_t ref = r.U64();
            *inCode = ref != ~0ull;
            if (*inCode) {
                r.pos += 12;
                EXPECT_EQ(r.U32(), 0u);
                EXPECT_EQ(r.U32(), 0u);
                EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
            }
            EXPECT_EQ(r.U32(), 0u);
            r.Str();
            r.pos += 24;
            r.pos += 12;
            std::string text = r.Str();
            EXPECT_FALSE(r.bad);
            return text;
        };
        // Wait until the error has stopped the game inside its code.
        bool inCode = false;
        for (int i = 0; i < 200 && !inCode; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            first = snapshotError(&inCode);
        }
        EXPECT_TRUE(inCode);
        second = snapshotError(&inCode);
        ide.Send(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    EXPECT_TRUE(Contains(first, "Data structure with index does not exist.")) << first;
    EXPECT_EQ(second, "");
    EXPECT_TRUE(Contains(run.out, "went on")) << run.out;
}

TEST(DebuggerScenario, WatchesAnswerTheirValueOrUnableToEvaluate) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.rooms = {MakeRoom("room", {})};
    ScratchDir dir;
    std::vector<uint8_t> code;
    std::atomic<bool> compiled{false};
    PlayWithIde(
        dir, game,
        [&] {
            while (!compiled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            FakeIde ide;
            ASSERT_TRUE(ConnectIde(ide, port));
            ASSERT_FALSE(code.empty());
            // x + 1 of the watches' own instance at 0, 0; the same code with a patch past its end;
            // bytes that are no code.
            IdeFields f;
            f.U32(3);
            f.U32(1).Str("x + 1").U32(static_cast<uint32_t>(code.size())).Raw(code).U32(0).U32(0).U32(0).U32(0);
            f.U32(2).Str("x + 1").U32(static_cast<uint32_t>(code.size())).Raw(code);
            f.U32(1).Str("x").U32(1).U32(static_cast<uint32_t>(code.size())).U32(0).U32(0).U32(0);
            f.U32(3).Str("junk").U32(8).U32(0xFFFFFFFFu).U32(0x12345678u).U32(0).U32(0).U32(0).U32(0);
            ide.Send(9, f);
            IdeReader r;
            ASSERT_TRUE(ide.Reply(&r));
            r.pos = 12;
            EXPECT_EQ(r.U32(), 3u);
            EXPECT_EQ(r.U32(), 1u);
            EXPECT_EQ(r.U32(), 0u);
            EXPECT_EQ(r.F64(), 1.0);
            for (uint32_t id : {2u, 3u}) {
                EXPECT_EQ(r.U32(), id);
                EXPECT_EQ(r.U32(), 1u);
                EXPECT_EQ(r.Str(), "Unable to evaluate");
            }
            EXPECT_EQ(r.Left(), 0u);
        },
        [&](int frame) {
            if (frame != 1) return;
            CCode* c = CCode::FromSource("x + 1", true);
            if (c->Compile("watch") && c->m_pVM) code.assign(c->m_pVM->data, c->m_pVM->data + c->m_pVM->size);
            delete c;
            compiled = true;
        });
}

TEST(DebuggerScenario, BreakpointsByReferencePauseInsideTheCode) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.objects = {Obj("Busy", {On(kStep, 0, "x += 1;")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    PlayWithIde(dir, game, [&] {
        FakeIde ide;
        Structure s = ConnectForStructure(ide, port);
        ASSERT_EQ(s.stepHandler.count("Busy"), 1u);
        const uint64_t ref = s.stepHandler["Busy"];
        // Inside an instruction, past the end, unknown references: refused (ASan watches the code).
        ide.Send(8, IdeFields().U32(4).U64(ref + 1).U32(1).U64(ref + 0xFFFFF).U32(1).U64(ref + (5ull << 32)).U32(1)
                        .U64(0x7fff0000ull).U32(1));
        ide.Send(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(AskWhere(ide).paused, 0u); // nothing stops the game

        // Twice at the first instruction: one breakpoint, which one removal takes away.
        ide.Send(8, IdeFields().U32(2).U64(ref).U32(1).U64(ref).U32(1));
        Where w;
        for (int i = 0; i < 200 && w.ref != ref; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            w = AskWhere(ide);
        }
        EXPECT_EQ(w.paused, 1u);
        EXPECT_EQ(w.ref, ref);
        EXPECT_EQ(w.offset, 0u);
        EXPECT_GE(w.self, 100000u);
        ide.Send(8, IdeFields().U32(1).U64(ref).U32(0));
        ide.Send(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(AskWhere(ide).paused, 0u);
    });
}

// A compiled game: object Busy's step event is code entry busyIndex; script scr_inner is innerIndex.
GameWriter ScriptCallingGame(int port, int innerIndex, int busyIndex) {
    GameWriter game = DebuggedGame(port);
    gamepack::Script script;
    script.name = "scr_inner";
    script.codeIndex = innerIndex;
    game.scripts = {script};
    gamepack::ObjectEvent step;
    step.type = kStep;
    step.codeIndex = busyIndex;
    gamepack::Object object;
    object.name = "Busy";
    object.events = {step};
    game.objects = {object};
    return game;
}

// A compiled game with the debug-information file beside it: the step event's three lines are
// "show_debug_message(1);", "scr_inner();" and "show_debug_message(3);".
TEST(DebuggerScenario, StepsFollowTheLinesOfTheDebugInformation) {
    const int port = FreePort(NetKind::Tcp);
    BytecodeGame code;
    BytecodeWriter inner, busy;
    PrintNumber(inner, 5);
    PrintNumber(busy, 1);
    const uint32_t line2 = static_cast<uint32_t>(busy.bytes.size());
    busy.Call("scr_inner", 0);
    const uint32_t afterCall = static_cast<uint32_t>(busy.bytes.size());
    busy.Op(eOp_Popz, eVMT_Variable);
    const uint32_t line3 = static_cast<uint32_t>(busy.bytes.size());
    PrintNumber(busy, 3);
    const int innerIndex = code.Add("qvs_Script_scr_inner", std::move(inner));
    const int busyIndex = code.Add("qvs_Object_Busy_Step_0", std::move(busy));

    GameWriter game = ScriptCallingGame(port, innerIndex, busyIndex);
    gamepack::RoomInstance placed;
    game.rooms = {MakeRoom("room", {placed})};
    code.WriteInto(game);
    const std::string source = "show_debug_message(1);\r\nscr_inner();\r\nshow_debug_message(3);\r\n";
    auto at = [&](const char* text) { return static_cast<uint32_t>(source.find(text)); };
    game.debugInfo.codes.resize(2);
    game.debugInfo.codes[innerIndex] = {"show_debug_message(5);\r\n", {{0, 0}}};
    game.debugInfo.codes[busyIndex] = {source, {{0, 0}, {line2, at("scr_inner")}, {line3, at("show_debug_message(3)")}}};

    ScratchDir dir;
    PlayWithIde(dir, game, [&] {
        FakeIde ide;
        Structure s = ConnectForStructure(ide, port);
        ASSERT_EQ(s.stepHandler.count("Busy"), 1u);
        ASSERT_EQ(s.scripts.count("scr_inner"), 1u);
        const uint64_t ref = s.stepHandler["Busy"], innerRef = s.scripts["scr_inner"];
        ide.Send(8, IdeFields().U32(1).U64(ref + line2).U32(1));
        ide.Send(4);
        // Each stop, then the step asked there: over steps across the call on its line; into stops at
        // the script's first instruction; out stops in the caller right behind the call.
        struct Stop {
            uint64_t ref;
            uint32_t offset;
            int step; // -1: resume to the breakpoint
        };
        const Stop stops[] = {{ref, line2, 1},     {ref, line3, -1},         {ref, line2, 0},
                              {innerRef, 0, 2},    {ref, afterCall, -1}};
        for (const Stop& stop : stops) {
            Where w = WaitForStop(ide);
            EXPECT_EQ(w.ref, stop.ref);
            EXPECT_EQ(w.offset, stop.offset);
            if (stop.step >= 0)
                ide.Send(6, IdeFields().U32(static_cast<uint32_t>(stop.step)));
            else
                ide.Send(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ide.Send(8, IdeFields().U32(1).U64(ref + line2).U32(0));
        ide.Send(4);
    });
}

// The paused snapshot names the render state and the surfaces; a surface's pixels and those of its
// texture come back through the read-back, and what names nothing answers -1.
TEST(DebuggerScenario, RenderStateSurfacesAndTexturePixels) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.objects = {Obj("Painter", {On(kCreate, 0,
                                       "s = surface_create(8, 4); surface_set_target(s); draw_clear(c_red);"
                                       "surface_reset_target(); draw_set_alpha(0.5);" +
                                           Say("\"painted\""))})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    PlayWithIde(dir, game, [&] {
        FakeIde ide;
        ASSERT_TRUE(ConnectIde(ide, port));
        ide.Send(4);
        bool painted = false;
        for (int i = 0; i < 1000 && !painted; ++i) {
            painted = Contains(AskStatus(ide).console, "painted");
            if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(painted);
        ide.Send(3);
        ide.Send(10, IdeFields().S32(2 | 4));
        IdeReader r;
        ASSERT_TRUE(ide.Reply(&r));
        r.pos = 12;
        EXPECT_EQ(r.U32(), 1u); // paused
        r.pos += 12;            // heap, 0
        EXPECT_EQ(r.U64(), ~0ull); // between frames: no code
        EXPECT_EQ(r.U32(), 0u);    // globals not asked
        r.Str();
        r.pos += 24;            // data-structure counts
        EXPECT_EQ(r.U32(), 0u); // instances not asked
        EXPECT_EQ(r.U32(), 35u);
        r.pos += 32 * 4 + 4; // the states and the draw colour
        EXPECT_EQ(r.U32(), 127u);
        EXPECT_EQ(r.U32(), 0u); // not in 3D
        EXPECT_GE(r.S32(), 1);  // textures
        const int32_t app = r.S32();
        std::vector<int32_t> others;
        for (uint32_t n = r.U32(), i = 0; i < n && !r.bad; ++i)
            if (int32_t id = static_cast<int32_t>(r.U32()); id != app) others.push_back(id);
        EXPECT_EQ(r.Str(), "");
        EXPECT_EQ(r.Left(), 0u);
        ASSERT_EQ(others.size(), 1u);
        const int32_t surface = others[0];

        // Red, in the device's order: blue, green, red, alpha.
        auto readPixels = [&](IdeReader& reply, int32_t wantSurface, int32_t* texture) {
            *texture = reply.S32();
            EXPECT_GE(*texture, 0);
            EXPECT_EQ(reply.S32(), wantSurface);
            uint32_t w = reply.U32(), h = reply.U32(), bytes = reply.U32();
            EXPECT_EQ(bytes, w * h * 4);
            ASSERT_GE(w, 8u);
            ASSERT_GE(h, 4u);
            ASSERT_LE(bytes, reply.Left());
            EXPECT_EQ(std::vector<uint8_t>(reply.bytes.begin() + reply.pos, reply.bytes.begin() + reply.pos + 4),
                      (std::vector<uint8_t>{0, 0, 255, 255}));
            reply.pos += bytes;
        };
        ide.Send(17, IdeFields().S32(3).U32(static_cast<uint32_t>(surface)).U32(0).U32(999999).U32(0).U32(999999).U32(1));
        ASSERT_TRUE(ide.Reply(&r));
        r.pos = 12;
        EXPECT_EQ(r.U32(), 3u);
        int32_t texture = -1;
        readPixels(r, surface, &texture);
        EXPECT_EQ(r.S32(), -1);
        EXPECT_EQ(r.S32(), -1);
        EXPECT_EQ(r.Left(), 0u);

        ide.Send(17, IdeFields().S32(1).U32(static_cast<uint32_t>(texture)).U32(1));
        ASSERT_TRUE(ide.Reply(&r));
        r.pos = 12;
        EXPECT_EQ(r.U32(), 1u);
        int32_t same = -1;
        readPixels(r, -1, &same);
        EXPECT_EQ(same, texture);
        EXPECT_EQ(r.Left(), 0u);
        ide.Send(4);
    });
}

} // namespace

namespace {

// While the main thread is held (as in a modal dialog) the service thread answers the IDE.
TEST(DebuggerScenario, TheServiceThreadAnswersWhileTheMainThreadIsHeld) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.rooms = {MakeRoom("room", {})};
    ScratchDir dir;
    std::atomic<int> phase{0};
    PlayWithIde(
        dir, game,
        [&] {
            FakeIde ide;
            ASSERT_TRUE(ConnectIde(ide, port));
            AskStatus(ide);
            HoldTheGame(phase);
            EXPECT_EQ(AskStatus(ide).echo, 77u);
            phase = 3;
        },
        HeldUnderADialog(phase));
}

} // namespace

namespace {

// An expression compiled by the engine's own compiler, as an IDE sends a watch: string constants
// become the watch's own table (the push keeps its word; the offset list asks for the patch).
struct WatchCode {
    std::vector<uint8_t> code;
    std::vector<uint32_t> stringPatches; // offsets just past each string push's word
    std::vector<std::string> strings;
};
WatchCode CompileWatch(const std::string& expression, const std::vector<std::string>& strings = {}) {
    WatchCode w;
    CCode* c = CCode::FromSource(expression.c_str(), true);
    if (c->Compile("watch") && c->m_pVM) w.code.assign(c->m_pVM->data, c->m_pVM->data + c->m_pVM->size);
    delete c;
    constexpr uint32_t kPushString = 0xC0060000u;
    for (size_t at = 0; at + 8 <= w.code.size(); at += 4) {
        uint32_t word;
        std::memcpy(&word, w.code.data() + at, 4);
        if (word != kPushString || w.stringPatches.size() >= strings.size()) continue;
        const uint32_t n = static_cast<uint32_t>(w.stringPatches.size());
        std::memcpy(w.code.data() + at + 4, &n, 4);
        w.stringPatches.push_back(static_cast<uint32_t>(at + 4));
    }
    w.strings = strings;
    return w;
}

IdeFields WatchPacket(const std::vector<std::pair<uint32_t, const WatchCode*>>& watches) {
    IdeFields f;
    f.U32(static_cast<uint32_t>(watches.size()));
    for (const auto& [id, w] : watches) {
        f.U32(id).Str("watch").U32(static_cast<uint32_t>(w->code.size())).Raw(w->code).U32(0).U32(0);
        f.U32(static_cast<uint32_t>(w->strings.size()));
        for (const std::string& s : w->strings) f.Str(s);
        f.U32(static_cast<uint32_t>(w->stringPatches.size()));
        for (uint32_t at : w->stringPatches) f.U32(at);
    }
    return f;
}

// A watch whose built-in reports an error (an element of a destroyed list) fails quietly, without
// the debugger handling the same packet again; a watch with a string constant answers its value, and
// bytes sent right behind a watch are answered once, after it.
TEST(DebuggerScenario, WatchesStayOutOfTheDebuggerAndKeepTheirStrings) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.objects = {Obj("Lists", {On(kCreate, 0,
                                     "global.l = ds_list_create(); ds_list_add(global.l, 5); ds_list_destroy(global.l);"
                                     "global.m = ds_map_create(); ds_map_add(global.m, \"k\", \"found\");"),
                                  On(kStep, 0, Say("\"stepping\""))})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    WatchCode destroyed, found;
    std::atomic<bool> compiled{false}, roomStarted{false};
    InProcessRun run = PlayWithIde(
        dir, game,
        [&] {
            while (!compiled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            FakeIde ide;
            ASSERT_TRUE(ConnectIde(ide, port));
            ASSERT_FALSE(destroyed.code.empty());
            ASSERT_EQ(found.stringPatches.size(), 1u);
            ide.Send(4); // let the game run: the watches are answered from the frame's tick
            // The watches read what the first room's create event sets: they go once that room has
            // started (a resume and a watch handled in one tick would see the game before it).
            while (!roomStarted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            IdeFields watch = WatchPacket({{1, &destroyed}, {2, &found}});
            IdeFields both;
            both.U32(kNetDebugMagic).U32(kNetDebugHeader).U32(static_cast<uint32_t>(16 + watch.bytes.size())).U32(9);
            both.Raw(watch.bytes);
            both.U32(kNetDebugMagic).U32(kNetDebugHeader).U32(24).U32(1).U32(5).S32(0);
            ide.SendRaw(both.bytes);
            IdeReader r;
            ASSERT_TRUE(ide.Reply(&r));
            r.pos = 8;
            EXPECT_EQ(r.U32(), 9u);
            EXPECT_EQ(r.U32(), 2u);
            EXPECT_EQ(r.U32(), 1u);
            EXPECT_EQ(r.U32(), 1u); // a string
            EXPECT_EQ(r.Str(), "Unable to evaluate");
            EXPECT_EQ(r.U32(), 2u);
            EXPECT_EQ(r.U32(), 1u);
            EXPECT_EQ(r.Str(), "found");
            EXPECT_EQ(r.Left(), 0u);
            IdeReader status;
            ASSERT_TRUE(ide.Reply(&status));
            status.pos = 8;
            EXPECT_EQ(status.U32(), 1u);
            EXPECT_EQ(status.U32(), 0u); // running
            EXPECT_EQ(status.U32(), 5u);
            // Nothing else: the watch was not handed on again.
            ide.SetTimeout(300);
            IdeReader extra;
            EXPECT_FALSE(ide.Reply(&extra));
            ide.SetTimeout(20000);
            EXPECT_EQ(AskStatus(ide).paused, 0u);
        },
        [&](int frame) {
            if (Run_CurrentRoom()) roomStarted = true;
            if (frame != 1) return;
            // By the handles the game was given: structures an earlier game of the process left keep theirs.
            destroyed = CompileWatch("ds_list_find_value(global.l, 0)");
            found = CompileWatch("ds_map_find_value(global.m, \"k\")", {"k"});
            compiled = true;
        });
    EXPECT_TRUE(Contains(run.out, "stepping")) << run.out;
    EXPECT_FALSE(Contains(run.out, "ERROR")) << run.out;
}

// A watch that calls a script that never ends answers as a failing watch once its time is spent, and
// the game steps on afterwards, still running.
TEST(DebuggerScenario, AWatchThatNeverEndsFailsAndTheGameStepsOn) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.scripts = {{"scr_spin", "var n; n = 0; while (true) { n += 1; }"}};
    game.objects = {Obj("Stepper", {On(kStep, 0, "x += 1;")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    WatchCode spin;
    std::atomic<bool> compiled{false};
    std::atomic<int> frames{0};
    PlayWithIde(
        dir, game,
        [&] {
            FakeIde ide;
            ASSERT_TRUE(ConnectIde(ide, port));
            while (!compiled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_FALSE(spin.code.empty());
            ide.Send(4); // let the game run: the watches are answered from the frame's tick
            ide.Send(9, WatchPacket({{1, &spin}}));
            IdeReader r;
            ASSERT_TRUE(ide.Reply(&r));
            r.pos = 12;
            EXPECT_EQ(r.U32(), 1u);
            EXPECT_EQ(r.U32(), 1u);
            EXPECT_EQ(r.U32(), 1u); // a string
            EXPECT_EQ(r.Str(), "Unable to evaluate");
            const int answeredAt = frames;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (frames < answeredAt + 3 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_GE(frames.load(), answeredAt + 3);
            EXPECT_EQ(AskStatus(ide).paused, 0u);
        },
        [&](int frame) {
            frames = frame;
            if (frame != 1) return;
            spin = CompileWatch("scr_spin()");
            compiled = true;
        });
}

// The one watch of a request whose answer is a string: that string ("" when the answer is another kind).
std::string WatchText(FakeIde& ide, const WatchCode& watch) {
    ide.Send(9, WatchPacket({{1, &watch}}));
    IdeReader r;
    if (!ide.Reply(&r)) return "";
    r.pos = 12;
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 1u);
    return r.U32() == 1u ? r.Str() : "";
}

// The console text the game forwards from now until it prints `until` (or about twenty seconds pass).
std::string ConsoleUntil(FakeIde& ide, const std::string& until) {
    std::string console;
    for (int i = 0; i < 2000 && !Contains(console, until); ++i) {
        console += AskStatus(ide).console;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return console;
}

// The bytecode offset of each line of a source text, from the game's own compiler: compiled on the
// game's thread once it runs, waited for on the IDE's.
struct LineStarts {
    std::vector<uint32_t> starts;
    std::atomic<bool> compiled{false};
    void Compile(const std::string& source) {
        CCode* c = CCode::FromSource(source.c_str(), false);
        if (c->Compile("lines") && c->m_pDebugInfo) {
            const auto* words = reinterpret_cast<const uint32_t*>(c->m_pDebugInfo->data);
            for (int i = 0; i + 1 < c->m_pDebugInfo->size / 4; i += 2) starts.push_back(words[i]);
        }
        delete c;
        compiled = true;
    }
    const std::vector<uint32_t>& Wait() const {
        while (!compiled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return starts;
    }
};

// The create event of the watched games: it destroys a list for the watch to fail on, then calls
// `call` and says "after the call"; the step event says "stepped" once, so the IDE knows the create
// event is behind it. scr_inner says "inside".
std::string WatchedCreate(const std::string& call) {
    return "stepped = false; global.l = ds_list_create(); ds_list_destroy(global.l);" + call +
           Say("\"after the call\"");
}
const std::string kSayStepped = "if (!stepped) { stepped = true;" + Say("\"stepped\"") + "}";

// The bytecode game packed in dir/data.win (by the gamepack command, so that scripts have code of
// their own to break in): one instance whose create event is WatchedCreate(call), whose step event
// says "stepped" once, and the script scr_inner.
const std::string kInnerSource = Say("\"inside\"") + "\n" + Say("\"inside again\"") + "\n";
bool PackWatchedGame(const ScratchDir& dir, int port, const std::string& call) {
    std::filesystem::create_directories(dir.file("g/scripts"));
    WriteFileText(dir.file("g/scripts/scr_inner.qvs"), kInnerSource);
    auto quoted = [](std::string code) {
        for (size_t at = 0; (at = code.find('"', at)) != std::string::npos; at += 2) code.insert(at, "\\");
        return "\"" + code + "\"";
    };
    WriteFileText(dir.file("g/game.json"),
                  R"({"bytecode": true, "debugger": true, "debugger_port": )" + std::to_string(port) +
                      R"(, "room_order": [0], "objects": [{"name": "Caller", "events": [{"type": 0, "number": 0, "code": )" +
                      quoted(WatchedCreate(call)) + R"(}, {"type": 3, "number": 0, "code": )" + quoted(kSayStepped) +
                      R"(}]}], "rooms": [{"name": "room", "instances": [{"object": "Caller"}]}]})");
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return packed.exitCode == 0;
}

// Connects, stops the game at a breakpoint at the start of scr_inner and takes the breakpoint away;
// the script's reference, 0 when the game did not stop there.
uint64_t StopInInner(FakeIde& ide, int port) {
    Structure s = ConnectForStructure(ide, port);
    if (s.scripts.count("scr_inner") != 1) return 0;
    const uint64_t ref = s.scripts["scr_inner"];
    ide.Send(8, IdeFields().U32(1).U64(ref).U32(1));
    ide.Send(4);
    const bool stopped = WaitForStop(ide).ref == ref;
    ide.Send(8, IdeFields().U32(1).U64(ref).U32(0));
    return stopped ? ref : 0;
}

// A watch that fails while the game stands at a breakpoint inside a script that script_execute runs
// stops only itself: the create event goes on behind the call.
TEST(DebuggerScenario, AFailedWatchAtABreakpointLeavesTheCallerRunning) {
    const int port = FreePort(NetKind::Tcp);
    ScratchDir dir;
    ASSERT_TRUE(PackWatchedGame(dir, port, "script_execute(scr_inner);"));
    WatchCode destroyed;
    std::atomic<bool> compiled{false};
    std::string console;
    PlayFileWithIde(
        dir, dir.file("data.win"),
        [&] {
            while (!compiled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_FALSE(destroyed.code.empty());
            FakeIde ide;
            ASSERT_NE(StopInInner(ide, port), 0u);
            EXPECT_EQ(WatchText(ide, destroyed), "Unable to evaluate");
            ide.Send(4);
            console = ConsoleUntil(ide, "stepped");
        },
        [&](int frame) {
            if (frame != 1) return;
            destroyed = CompileWatch("ds_list_find_value(global.l, 0)");
            compiled = true;
        });
    EXPECT_TRUE(Contains(console, "inside")) << console;
    EXPECT_TRUE(Contains(console, "stepped")) << console;
    EXPECT_TRUE(Contains(console, "after the call")) << console;
}

// A step asked right before a watch, both answered in one poll, is the game's: the watch's run of
// the same script does not take the stop for itself, and the game stops at the script's next line.
TEST(DebuggerScenario, AWatchLeavesAStepAskedBeforeItToTheGame) {
    const int port = FreePort(NetKind::Tcp);
    ScratchDir dir;
    ASSERT_TRUE(PackWatchedGame(dir, port, "script_execute(scr_inner);"));
    WatchCode inner;
    LineStarts lines;
    std::atomic<bool> compiled{false};
    PlayFileWithIde(
        dir, dir.file("data.win"),
        [&] {
            while (!compiled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_FALSE(inner.code.empty());
            ASSERT_EQ(lines.Wait().size(), 2u);
            FakeIde ide;
            const uint64_t ref = StopInInner(ide, port);
            ASSERT_NE(ref, 0u);
            // Step into, then the watch, in one write.
            IdeFields watch = WatchPacket({{1, &inner}});
            IdeFields both;
            both.U32(kNetDebugMagic).U32(kNetDebugHeader).U32(20).U32(6).U32(0);
            both.U32(kNetDebugMagic).U32(kNetDebugHeader).U32(static_cast<uint32_t>(16 + watch.bytes.size())).U32(9);
            both.Raw(watch.bytes);
            ide.SendRaw(both.bytes);
            IdeReader r;
            ASSERT_TRUE(ide.Reply(&r));
            r.pos = 8;
            EXPECT_EQ(r.U32(), 9u);
            Where w = WaitForStop(ide);
            EXPECT_EQ(w.ref, ref);
            EXPECT_EQ(w.offset, lines.Wait()[1]);
            ide.Send(4);
        },
        [&](int frame) {
            if (frame != 1) return;
            inner = CompileWatch("scr_inner()");
            lines.Compile(kInnerSource);
            compiled = true;
        });
}

// The message box of show_message, held open until the IDE side lets it go.
std::atomic<bool> g_boxOpen{false}, g_boxRelease{false};
int HeldMessageBox(const DialogRequest&) {
    g_boxOpen = true;
    while (!g_boxRelease) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

// The same with the watch answered by the service thread while show_message holds the game.
TEST(DebuggerScenario, AFailedWatchUnderAMessageLeavesTheCallerRunning) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.objects = {Obj("Caller", {On(kCreate, 0, WatchedCreate("show_message(\"held\");")), On(kStep, 0, kSayStepped)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    WatchCode destroyed;
    std::atomic<bool> compiled{false};
    std::string console;
    g_boxOpen = g_boxRelease = false;
    DialogBackend box;
    box.display = 1;
    box.messageBox = HeldMessageBox;
    Dialog_SetBackend(box);
    PlayWithIde(
        dir, game,
        [&] {
            while (!compiled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_FALSE(destroyed.code.empty());
            FakeIde ide;
            bool connected = ConnectIde(ide, port);
            if (connected) {
                ide.Send(4);
                for (int i = 0; i < 12000 && !g_boxOpen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_TRUE(g_boxOpen);
                EXPECT_EQ(WatchText(ide, destroyed), "Unable to evaluate");
            }
            g_boxRelease = true;
            ASSERT_TRUE(connected);
            console = ConsoleUntil(ide, "stepped");
        },
        [&](int frame) {
            if (frame != 1) return;
            destroyed = CompileWatch("ds_list_find_value(global.l, 0)");
            compiled = true;
        });
    Dialog_SetBackend(DialogBackend{});
    EXPECT_TRUE(Contains(console, "stepped")) << console;
    EXPECT_TRUE(Contains(console, "after the call")) << console;
}

// Breakpoints changed from the service thread while the main thread is held (a modal dialog) leave
// no break word behind in the code.
TEST(DebuggerScenario, ARemovedBreakpointLeavesTheCodeAsItWasUnderADialog) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    // Never placed: its step code is armed but never runs.
    game.objects = {Obj("Unplaced", {On(kStep, 0, "x += 1;")})};
    game.rooms = {MakeRoom("room", {})};
    ScratchDir dir;
    std::atomic<int> phase{0};
    PlayWithIde(
        dir, game,
        [&] {
            FakeIde ide;
            Structure before = ConnectForStructure(ide, port);
            ASSERT_EQ(before.stepHandler.count("Unplaced"), 1u);
            const uint64_t ref = before.stepHandler["Unplaced"];
            const uint32_t index = before.stepCode["Unplaced"];
            ide.Send(8, IdeFields().U32(1).U64(ref).U32(1));
            ide.Send(4);
            AskStatus(ide); // answered after a tick that armed the breakpoint
            AskStatus(ide);
            HoldTheGame(phase);
            ide.Send(8, IdeFields().U32(1).U64(ref).U32(0));
            Structure held = AskStructure(ide);
            EXPECT_EQ(held.code[index], before.code[index]);
            ide.Close(); // leaving clears the rest the same way
            phase = 3;
        },
        HeldUnderADialog(phase));
}

// A client that connects and never says hello is dropped, and the IDE then gets in.
TEST(DebuggerScenario, ASilentClientIsDroppedForTheIde) {
    const int port = FreePort(NetKind::Tcp);
    GameWriter game = DebuggedGame(port);
    game.rooms = {MakeRoom("room", {})};
    ScratchDir dir;
    PlayWithIde(dir, game, [&] {
        NetHandle silent = kNoNetHandle;
        for (int i = 0; i < 400 && silent == kNoNetHandle; ++i) {
            silent = Net_Open(NetKind::Tcp);
            uint32_t address = 0;
            int error = 0;
            Net_Resolve("127.0.0.1", &address, &error);
            if (Net_Connect(silent, address, port) == 0) break;
            Net_Close(silent);
            silent = kNoNetHandle;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_NE(silent, kNoNetHandle);
        Net_SetReceiveTimeout(silent, 20000);
        char greeting[sizeof kNetGreeting];
        ASSERT_EQ(Net_Receive(silent, greeting, sizeof greeting), static_cast<long>(sizeof greeting));
        // The one place is taken meanwhile.
        FakeIde early;
        EXPECT_FALSE(early.Connect(port, 2000));
        // The silent client is closed by the game, and the IDE connects.
        char byte;
        EXPECT_EQ(Net_Receive(silent, &byte, 1), 0);
        Net_Close(silent);
        FakeIde ide;
        EXPECT_TRUE(ConnectIde(ide, port));
        EXPECT_EQ(AskStatus(ide).echo, 77u);
    });
}

// The call-stack part of the paused snapshot names the caller's code by the reference the structure
// packet gave it, never by an address; the structure lists only the placed instances that have
// creation code.
TEST(DebuggerScenario, TheCallStackUsesTheStructuresReferences) {
    const int port = FreePort(NetKind::Tcp);
    BytecodeGame code;
    BytecodeWriter inner, busy, creation;
    PrintNumber(inner, 5);
    PrintNumber(creation, 7);
    busy.Call("scr_inner", 0);
    busy.Op(eOp_Popz, eVMT_Variable);
    const int innerIndex = code.Add("qvs_Script_scr_inner", std::move(inner));
    const int busyIndex = code.Add("qvs_Object_Busy_Step_0", std::move(busy));
    const int creationIndex = code.Add("qvs_RoomCC_room_1", std::move(creation));
    GameWriter game = ScriptCallingGame(port, innerIndex, busyIndex);
    gamepack::RoomInstance withCode;
    withCode.codeIndex = creationIndex;
    game.rooms = {MakeRoom("room", {gamepack::RoomInstance{}, withCode})};
    code.WriteInto(game);
    ScratchDir dir;
    PlayWithIde(dir, game, [&] {
        FakeIde ide;
        Structure s = ConnectForStructure(ide, port);
        EXPECT_EQ(s.instanceCode, std::vector<uint32_t>{static_cast<uint32_t>(creationIndex)});
        ASSERT_EQ(s.scripts.count("scr_inner"), 1u);
        ASSERT_EQ(s.stepHandler.count("Busy"), 1u);
        ide.Send(8, IdeFields().U32(1).U64(s.scripts["scr_inner"]).U32(1));
        ide.Send(4);
        ASSERT_EQ(WaitForStop(ide).ref, s.scripts["scr_inner"]);
        ide.Send(10, IdeFields().S32(64));
        IdeReader r;
        ASSERT_TRUE(ide.Reply(&r));
        r.pos = 12 + 4 + 4 + 8 + 8 + 4 + 4 + 4; // paused, heap, 0, where, offset, self, other
        EXPECT_EQ(r.U32(), 0u);                 // locals not asked
        EXPECT_EQ(r.U32(), 0u);                 // self not asked
        EXPECT_EQ(r.U32(), 0u);                 // no arguments
        ASSERT_EQ(r.U32(), 1u);                 // one caller
        EXPECT_EQ(r.U64(), s.stepHandler["Busy"]);
        EXPECT_FALSE(r.bad);
        ide.Send(8, IdeFields().U32(1).U64(s.scripts["scr_inner"]).U32(0));
        ide.Send(4);
    });
}

} // namespace

namespace {

// Code compiled from source text carries its line table: a stop at the first line steps over to the
// second and then the third.
TEST(DebuggerScenario, GeneratedCodeStepsOverItsLines) {
    const int port = FreePort(NetKind::Tcp);
    const std::string source = "a = 1;\nb = 2;\nc = 3;\n";
    GameWriter game = DebuggedGame(port);
    game.objects = {Obj("Busy", {On(kStep, 0, source)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    LineStarts lines;
    PlayWithIde(
        dir, game,
        [&] {
            const std::vector<uint32_t>& lineStarts = lines.Wait();
            ASSERT_EQ(lineStarts.size(), 3u);
            FakeIde ide;
            Structure s = ConnectForStructure(ide, port);
            ASSERT_EQ(s.stepHandler.count("Busy"), 1u);
            const uint64_t ref = s.stepHandler["Busy"];
            ide.Send(8, IdeFields().U32(1).U64(ref).U32(1));
            ide.Send(4);
            for (uint32_t expected : lineStarts) {
                Where w = WaitForStop(ide);
                EXPECT_EQ(w.ref, ref);
                EXPECT_EQ(w.offset, expected);
                ide.Send(6, IdeFields().U32(1)); // over
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ide.Send(8, IdeFields().U32(1).U64(ref).U32(0));
            ide.Send(4);
        },
        [&](int frame) {
            if (frame == 1) lines.Compile(source);
        });
}

// A game packed by gamepack --bytecode: a breakpoint on the second line of a script stops there, and
// step-over goes to its third line.
TEST(DebuggerScenario, BytecodeGameStopsOnAScriptLineAndStepsOver) {
    const int port = FreePort(NetKind::Tcp);
    const std::string source = "a = 1;\nb = 2;\nc = 3;\n";
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g/scripts"));
    WriteFileText(dir.file("g/scripts/scr_lines.qvs"), source);
    WriteFileText(dir.file("g/game.json"), R"({"bytecode": true, "debugger": true, "debugger_port": )" +
                                               std::to_string(port) + R"(, "room_order": [0],
        "objects": [{"name": "Busy", "events": [{"type": 3, "number": 0, "code": "scr_lines();"}]}],
        "rooms": [{"name": "room", "instances": [{"object": "Busy"}]}]})");
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    LineStarts lines;
    PlayFileWithIde(
        dir, dir.file("data.win"),
        [&] {
            const std::vector<uint32_t>& lineStarts = lines.Wait();
            ASSERT_EQ(lineStarts.size(), 3u);
            FakeIde ide;
            Structure s = ConnectForStructure(ide, port);
            ASSERT_EQ(s.scripts.count("scr_lines"), 1u);
            const uint64_t ref = s.scripts["scr_lines"];
            ide.Send(8, IdeFields().U32(1).U64(ref + lineStarts[1]).U32(1));
            ide.Send(4);
            Where w = WaitForStop(ide);
            EXPECT_EQ(w.ref, ref);
            EXPECT_EQ(w.offset, lineStarts[1]);
            ide.Send(6, IdeFields().U32(1)); // over
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            w = WaitForStop(ide);
            EXPECT_EQ(w.ref, ref);
            EXPECT_EQ(w.offset, lineStarts[2]);
            ide.Send(8, IdeFields().U32(1).U64(ref + lineStarts[1]).U32(0));
            ide.Send(4);
        },
        [&](int frame) {
            if (frame == 1) lines.Compile(source);
        });
}

} // namespace
