// Running counts of the OpenGL objects and OpenAL sources the engine holds, kept where the objects are
// made and deleted, so a long run can show that they stay flat (QV_STATS prints them).
#pragma once

#include <atomic>
#include <cstdint>

namespace live_objects {

inline std::atomic<int64_t> g_gl{0};
inline std::atomic<int64_t> g_alSources{0};

inline void GL(int64_t change) { g_gl.fetch_add(change, std::memory_order_relaxed); }
inline void ALSources(int64_t change) { g_alSources.fetch_add(change, std::memory_order_relaxed); }
inline int64_t GLCount() { return g_gl.load(std::memory_order_relaxed); }
inline int64_t ALSourceCount() { return g_alSources.load(std::memory_order_relaxed); }

} // namespace live_objects
