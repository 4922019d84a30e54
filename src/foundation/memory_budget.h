// The memory that particles of every kind may hold together: the records of the particle systems and
// the liquid particles of the physics worlds. A script can ask for any count of them; past this share
// of the machine the creation is refused with a console line and the game goes on, instead of ending
// in a failed allocation or the out-of-memory killer.
//
// The limit is a quarter of the memory the process can count on (OS_MemoryBytes: physical memory,
// lowered by the control group's limit and the process's resource limits), or QV_PARTICLE_MEMORY_MB
// mebibytes when that setting is a positive number. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

constexpr int64_t kParticleMemoryShare = 4; // the machine's memory over this
constexpr int64_t kMebibyte = int64_t(1) << 20;

// The default limit from the machine's memory and the setting's text (null when unset).
int64_t ParticleMemory_DefaultLimit(int64_t machineBytes, const char* setting);
int64_t ParticleMemory_Limit();
// Replaces the limit (0 brings the default back).
void ParticleMemory_SetLimit(int64_t bytes);
// Bytes held now.
int64_t ParticleMemory_Used();
// True when bytes more fit beside what is held.
bool ParticleMemory_Fits(int64_t bytes);
// Counts bytes taken (positive) or given back (negative). Callers ask ParticleMemory_Fits first.
void ParticleMemory_Add(int64_t bytes);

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
