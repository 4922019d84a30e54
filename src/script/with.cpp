#include "script/with.h"

#include <cstring>
#include <vector>

#include "foundation/memory.h"
#include "script/instance_world.h"
#include "script/vm.h"

// The with record, from the bottom of the stack up, one pointer-wide word each:
//   saved self, saved other, then either
//   the inline form: a terminator 0 and at most one further instance (the next pass) on top, or
//   the heap form: a tracked block of instances (entry 0 null), a cursor into it, and the marker -1.
// Passes over a block run from its end down to the null entry.

namespace {

constexpr int kWord = sizeof(uintptr_t);
constexpr uintptr_t kHeapMarker = ~uintptr_t(0);

inline uintptr_t Load(const uint8_t* p) {
    uintptr_t v;
    std::memcpy(&v, p, kWord);
    return v;
}
inline void Store(uint8_t* p, uintptr_t v) { std::memcpy(p, &v, kWord); }
inline uint8_t* Push(uint8_t* sp, uintptr_t v) {
    sp -= kWord;
    Store(sp, v);
    return sp;
}
inline uintptr_t Word(CInstance* instance) { return reinterpret_cast<uintptr_t>(instance); }
inline CInstance* Instance(uintptr_t word) { return reinterpret_cast<CInstance*>(word); }

// Moves the program counter by the branch offset of the instruction just fetched.
void Jump(uint32_t word, VMContext* ctx) {
    int64_t target = static_cast<int64_t>(ctx->pc) - 4 + 4 * static_cast<int64_t>(InstrBranchOffset(word));
    if (target < 0 || target > ctx->codeSize || (target & 3)) {
        VM_ErrorAt(ctx, "Execution Error - branch target %lld outside the code (size %d)",
                   static_cast<long long>(target), ctx->codeSize);
        return;
    }
    ctx->pc = static_cast<int>(target);
}

std::vector<CInstance*> Candidates(int selector) {
    std::vector<CInstance*> found;
    InstanceWorld* world = InstanceWorld_Get();
    if (!world) return found;
    auto collect = [&](CInstance* instance) {
        found.push_back(instance);
        return true;
    };
    if (selector == -3) {
        world->ForEach(INSTANCES_ROOM_ACTIVE, -1, collect);
    } else {
        world->ForEach(INSTANCES_OF_OBJECT, selector, collect);
        world->ForEach(INSTANCES_CHANGE_PENDING, selector, collect);
        world->ForEach(INSTANCES_ACTIVATE_PENDING, selector, collect);
    }
    return found;
}

} // namespace

uint8_t* With_PushEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    int32_t selector = VM_LoadI32(sp);
    sp += 4;
    if (selector == -7) {
        VM_ErrorAt(ctx, "Cannot use local in with statement");
        return sp;
    }
    if (selector == -5) {
        VM_ErrorAt(ctx, "Cannot use global in with statement");
        return sp;
    }
    CInstance* self = ctx->self;
    CInstance* other = ctx->other;
    sp = Push(sp, Word(self));
    sp = Push(sp, Word(other));

    if (selector == -1 || selector == -6) {
        ctx->other = self;
        return Push(sp, 0);
    }
    if (selector == -2) {
        ctx->self = other;
        ctx->other = self;
        return Push(sp, 0);
    }
    if (selector >= 100000) {
        InstanceWorld* world = InstanceWorld_Get();
        CInstance* target = world ? world->FindById(selector) : nullptr;
        sp = Push(sp, 0);
        if (!target || !world->IsLive(target)) {
            Jump(word, ctx);
            return sp;
        }
        ctx->self = target;
        ctx->other = self;
        return sp;
    }
    if (selector != -3 && selector < 0) { // noone and the selectors that name nothing
        sp = Push(sp, 0);
        Jump(word, ctx);
        return sp;
    }

    ctx->other = self;
    std::vector<CInstance*> found = Candidates(selector);
    size_t n = found.size();
    if (n == 0) {
        sp = Push(sp, 0);
        Jump(word, ctx);
        return sp;
    }
    if (n <= 2) {
        sp = Push(sp, 0);
        if (n == 2) sp = Push(sp, Word(found[1]));
        ctx->self = found[0];
        return sp;
    }
    auto** block = static_cast<CInstance**>(QV_ALLOC(static_cast<int>(n * sizeof(CInstance*)), false));
    block[0] = nullptr;
    for (size_t k = 1; k < n; ++k) block[k] = found[k - 1];
    sp = Push(sp, reinterpret_cast<uintptr_t>(block));
    sp = Push(sp, reinterpret_cast<uintptr_t>(block + n));
    sp = Push(sp, kHeapMarker);
    ctx->self = found[n - 1];
    return sp;
}

uint8_t* With_PopEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    uintptr_t top = Load(sp);
    bool leaveEarly = (word & 0x00FF0000u) == kPopEnvLeaveOffset;
    if (top == kHeapMarker) {
        auto** cursor = reinterpret_cast<CInstance**>(Load(sp + kWord));
        if (!leaveEarly) {
            --cursor;
            if (*cursor) {
                Store(sp + kWord, reinterpret_cast<uintptr_t>(cursor));
                ctx->self = *cursor;
                Jump(word, ctx);
                return sp;
            }
        }
        MemoryManager::Free(reinterpret_cast<void*>(Load(sp + 2 * kWord)));
        ctx->other = Instance(Load(sp + 3 * kWord));
        ctx->self = Instance(Load(sp + 4 * kWord));
        return sp + 5 * kWord;
    }
    if (leaveEarly) {
        while (Load(sp) != 0) sp += kWord;
    } else if (top != 0) {
        ctx->self = Instance(top);
        Jump(word, ctx);
        return sp + kWord;
    }
    ctx->other = Instance(Load(sp + kWord));
    ctx->self = Instance(Load(sp + 2 * kWord));
    return sp + 3 * kWord;
}

void With_Install() { VM_SetWithHandlers(With_PushEnv, With_PopEnv); }
