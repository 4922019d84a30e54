// Writer-made games run in-process through the engine's own start-up, frames and shutdown. Their code
// is source text that names a native handler: the compiler accepts any text and the code runner calls
// the handler registered under it, so events show up in an ordered log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/startup.h"
#include "foundation/command_line.h"
#include "foundation/common.h"
#include "foundation/memory.h"
#include "game_writer.h"
#include "platform/gfx.h"
#include "platform/gfx_recorder.h"
#include "render/d3d_device.h"
#include "runtime/debug_server.h"
#include "runtime/event.h"
#include "runtime/frame.h"
#include "runtime/game_file.h"
#include "runtime/input.h"
#include "runtime/instance.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/run_state.h"
#include "script/code.h"
#include "script/error.h"
#include "test_support.h"

namespace room_game {

using Handler = std::function<void(CInstance* self)>;

inline std::map<std::string, Handler>& Handlers() {
    static std::map<std::string, Handler> handlers;
    return handlers;
}
inline std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

inline bool RunNamed(CCode* code, CInstance* self, CInstance*, VMValue*) {
    auto it = Handlers().find(code && code->m_source ? code->m_source : "");
    if (it != Handlers().end()) it->second(self);
    return true;
}
inline bool AcceptAll(CCode*) { return true; }

// A handler that logs "<what> <instance id>".
inline void Logs(const std::string& name, const std::string& what) {
    Handlers()[name] = [what](CInstance* self) { Log().push_back(what + " " + std::to_string(self->i_id)); };
}

inline gamepack::ObjectEvent Event(int type, uint32_t number, const std::string& source) {
    gamepack::ObjectEvent e;
    e.type = type;
    e.number = number;
    e.source = source;
    return e;
}

inline uint64_t g_fakeNow = 0;

class NativeGame : public testing::Test {
protected:
    void SetUp() override {
        Handlers().clear();
        Log().clear();
        gfx::SetBackend(gfx::RecorderBackend());
        Frame_SetClock({[] { return g_fakeNow += 1000; }, [](int64_t) {}});
    }
    void TearDown() override {
        if (m_started && !m_finished) Finish();
        Handlers().clear();
        Log().clear();
        Frame_ClearState();
        Code_SetCompiler(nullptr);
        Code_SetRunner(nullptr);
        gfx::SetBackend(gfx::OpenGLBackend());
        GR_D3D_ClearState();
        GameFile_ClearState();
        RoomChange_SetHooks({});
        Debug_ClearServer();
        Entry_ClearState();
        CommandLine_Clear();
        g_ErrorHooks = ErrorHooks{};
        ShowMessage_SetPrepareHook(nullptr);
        Error_Reset();
        g_Run.pendingRoom = kRoomNone;
    }

    // Runs the start-up up to the first room; false when the game did not start.
    bool Start(const gamepack::GameWriter& game) {
        std::string path = m_dir.file("data.win");
        game.WriteFile(path);
        MemoryManager::Free(g_GamePath);
        g_GamePath = QV_STRDUP(path.c_str());
        m_started = true;
        bool ok = false;
        Capture([&] {
            InitSubsystems();
            if (!StartUp_OpenGame()) return;
            // The start-up installs the real compiler and machine; these games name native handlers.
            Code_SetCompiler(AcceptAll);
            Code_SetRunner(RunNamed);
            ok = PrepareGame();
        });
        return ok;
    }
    // Runs frames of the main loop while the game runs.
    void Frames(int n) {
        Capture([&] {
            for (int i = 0; i < n && Run_Running; ++i) Run_MainLoopPass();
        });
    }
    void Finish() {
        m_finished = true;
        Capture([] {
            EndGame();
            StartUp_RunHooks().endRun(); // input and the audio device, as the engine ends a run
            ShutdownSubsystems();
            Run_GlobalsFree();
            Entry_FreeRunGlobals();
        });
    }
    void Capture(const std::function<void()>& fn) {
        std::string err;
        m_out += CaptureStdout([&] { err = CaptureStderr(fn); });
        m_err += err;
    }
    // The log since the last call.
    std::vector<std::string> Take() {
        std::vector<std::string> taken = std::move(Log());
        Log().clear();
        return taken;
    }

    ScratchDir m_dir;
    std::string m_out, m_err;
    bool m_started = false, m_finished = false;
};

} // namespace room_game
