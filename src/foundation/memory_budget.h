// The memory that particles of every kind may hold together: the records of the particle systems and
// the liquid particles of the physics worlds. A script can ask for any count of them; past this share
// of the machine the creation is refused with a console line and the game goes on, instead of ending
// in a failed allocation or the out-of-memory killer. An allocation the system refuses all the same
// (ParticleMemory_Grow) is refused the same way.
//
// The limit is a quarter of the memory the process can count on (OS_MemoryBytes: physical memory,
// lowered by the control group's limit and by what the process's resource limits leave), or
// QV_PARTICLE_MEMORY_MB mebibytes when that setting is a number from 1 up; a setting above the memory
// the process can count on is lowered to it, and any other is refused for the default, each with a
// console line. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

constexpr int64_t kParticleMemoryShare = 4; // the machine's memory over this
constexpr int64_t kMebibyte = int64_t(1) << 20;

// The limit from the machine's memory (0: not known) and the setting's text (null when unset). note,
// when given, receives the console line for a setting refused or lowered to the machine ("" for none).
int64_t ParticleMemory_DefaultLimit(int64_t machineBytes, const char* setting, std::string* note = nullptr);
int64_t ParticleMemory_Limit();
// Replaces the limit (0 brings the default back, worked out again on next use).
void ParticleMemory_SetLimit(int64_t bytes);
// Bytes held now.
int64_t ParticleMemory_Used();
// True when bytes more fit beside what is held.
bool ParticleMemory_Fits(int64_t bytes);
// Counts bytes taken (positive) or given back (negative). Callers ask ParticleMemory_Fits first.
void ParticleMemory_Add(int64_t bytes);

// Tests: after that many more growths (ParticleMemory_Grow), the next one fails as if the system had
// refused its memory; -1: none fails.
void ParticleMemory_FailGrowthForTest(int after);
// A failure asked for above that has not come yet.
bool ParticleMemory_TestFailurePending();
// Counts a growth toward the failure asked for; true when this one fails.
bool ParticleMemory_TakeTestFailure();

// Runs grow, which allocates particle records, and answers false when the system refused the memory,
// instead of letting the failure end the engine. grow leaves its records sound when an allocation in it
// fails (reserve first, change after).
template <typename Grow> bool ParticleMemory_Grow(Grow&& grow) {
    // The engine's new handler ends the process on a failed allocation (OutOfMemory_Install): here a
    // failure is an answer, so the allocation throws instead while grow runs.
    struct Answering {
        std::new_handler fatal = std::set_new_handler(nullptr);
        ~Answering() { std::set_new_handler(fatal); }
    } answering;
    try {
        if (ParticleMemory_TakeTestFailure()) throw std::bad_alloc();
        grow();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// An allocator that counts its blocks in the particle memory: a container of particle records gives
// its bytes back whenever it frees them, however it is emptied or destroyed.
template <typename T> struct ParticleMemoryAllocator {
    using value_type = T;
    ParticleMemoryAllocator() = default;
    template <typename U> ParticleMemoryAllocator(const ParticleMemoryAllocator<U>&) {}
    T* allocate(size_t n) {
        T* p = static_cast<T*>(::operator new(n * sizeof(T)));
        ParticleMemory_Add(int64_t(n * sizeof(T)));
        return p;
    }
    void deallocate(T* p, size_t n) {
        ParticleMemory_Add(-int64_t(n * sizeof(T)));
        ::operator delete(p);
    }
    template <typename U> bool operator==(const ParticleMemoryAllocator<U>&) const { return true; }
};
