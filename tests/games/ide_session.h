// The IDE's side of a debugging session as the scenario tests drive it: connecting while the game
// starts, reading the game structure, and asking where the game stands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../services/fake_ide.h"

namespace ide_session {

inline constexpr int kStepEvent = 3;

// Connects, retrying while the game is still starting (by the clock: a loaded machine can take many
// seconds to bring a sanitizer build's game up).
inline bool ConnectIde(FakeIde& ide, int port) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        if (ide.Connect(port)) return true;
        ide.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// What the game-structure reply says about code: each code's bytes by index, each handler's reference.
struct Structure {
    std::map<uint32_t, std::vector<uint8_t>> code;
    std::map<std::string, uint64_t> stepHandler; // object name -> reference
    std::map<std::string, uint32_t> stepCode;    // object name -> code index
    std::map<std::string, uint64_t> scripts;     // script name -> reference
    std::vector<uint32_t> instanceCode;          // the rooms' instance entries: their code indices
};

inline Structure AskStructure(FakeIde& ide) {
    Structure s;
    ide.Send(2);
    IdeReader r;
    EXPECT_TRUE(ide.Reply(&r));
    r.pos = 28;
    for (uint32_t n = r.U32(), i = 0; i < n && !r.bad; ++i) {
        uint32_t index = r.U32();
        r.Str();
        uint32_t size = r.U32();
        if (r.pos + size > r.bytes.size()) break;
        s.code[index].assign(r.bytes.begin() + r.pos, r.bytes.begin() + r.pos + size);
        r.pos += (size + 3) / 4 * 4;
    }
    r.U32();
    for (uint32_t n = r.U32(), i = 0; i < n && !r.bad; ++i) {
        r.pos += 24;
        std::string name = r.Str();
        for (int type = 0; type < 11; ++type)
            for (uint32_t h = 0, m = r.U32(); h < m && !r.bad; ++h) {
                r.U32();
                uint32_t index = r.U32();
                uint64_t ref = r.U64();
                r.Str();
                if (type == kStepEvent) {
                    s.stepHandler[name] = ref;
                    s.stepCode[name] = index;
                }
            }
    }
    r.U32(); // SCRT
    for (uint32_t n = r.U32(), i = 0; i < n && !r.bad; ++i) {
        r.U32();
        uint64_t ref = r.U64();
        s.scripts[r.Str()] = ref;
    }
    r.U32(); // FUNC
    for (uint32_t n = r.U32(), i = 0; i < n && !r.bad; ++i) r.Str();
    for (uint32_t n = r.U32(), i = 0; i < n && !r.bad; ++i) r.Str();
    for (uint32_t n = r.U32(), i = 0; i < n && !r.bad; ++i) {
        r.U32();
        r.Str();
    }
    r.U64();
    for (uint32_t n = r.U32(), i = 0; i < n && !r.bad; ++i) r.Str();
    EXPECT_EQ(r.U32(), 0x43434F44u);
    for (uint32_t n = r.U32(), i = 0; i < n && !r.bad; ++i) {
        r.Str();
        if (r.U32() != 0xFFFFFFFFu) r.U64();
        for (uint32_t m = r.U32(), k = 0; k < m && !r.bad; ++k) {
            s.instanceCode.push_back(r.U32());
            r.U64();
            r.Str();
            r.U32();
        }
    }
    EXPECT_FALSE(r.bad);
    return s;
}

// Connects and reads the game structure (empty when the connection fails).
inline Structure ConnectForStructure(FakeIde& ide, int port) {
    if (!ConnectIde(ide, port)) {
        ADD_FAILURE() << "the IDE could not connect";
        return {};
    }
    return AskStructure(ide);
}

// The paused snapshot's position: code reference (all ones between steps), offset and self's id.
struct Where {
    uint32_t paused = 0;
    uint64_t ref = 0;
    uint32_t offset = 0, self = 0;
};
inline Where AskWhere(FakeIde& ide) {
    ide.Send(10, IdeFields().S32(0));
    IdeReader r;
    Where w;
    if (!ide.Reply(&r)) return w;
    r.pos = 12;
    w.paused = r.U32();
    if (!w.paused) return w;
    r.pos += 12;
    w.ref = r.U64();
    if (w.ref != ~0ull) {
        w.offset = r.U32();
        w.self = r.U32();
    }
    return w;
}

// Asks until the game stands inside code (or gives up after about ten seconds).
inline Where WaitForStop(FakeIde& ide) {
    Where w;
    for (int i = 0; i < 1000; ++i) {
        w = AskWhere(ide);
        if (w.paused && w.ref != ~0ull) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return w;
}

} // namespace ide_session
