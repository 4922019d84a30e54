#include "script/with.h"

#include <cstring>
#include <vector>

#include "script/instance_world.h"
#include "script/vm.h"

// The value stack holds one 8-byte token per open with statement; the record itself (saved self and
// other, the instances still to visit) lives in a table of our own. popenv trusts nothing it reads
// from the stack: the token must name the innermost open record, and that record must have been
// pushed at this very stack position, else the run stops with an error. Records whose stack
// position is discarded (a return or exit from inside the block, a stopped run) are dropped.

namespace {

using with_detail::kTokenMark;

struct WithRecord {
    const uint8_t* at; // stack position of the token
    uint32_t serial;
    CInstance* savedSelf;
    CInstance* savedOther;
    std::vector<CInstance*> rest; // visited from the back
};

std::vector<WithRecord>& Records() {
    static auto* records = new std::vector<WithRecord>();
    return *records;
}
uint32_t g_serial = 0;

// Tells returns where the innermost open record lies, so that one with none below it skips the discard,
// and popenv's common case which record it is.
void NoteInnermost() {
    auto& records = Records();
    g_VMWithInnermost = records.empty() ? nullptr : records.back().at;
    with_detail::g_innermostSerial = records.empty() ? 0 : records.back().serial;
    with_detail::g_innermostRest = records.empty() ? nullptr : &records.back().rest;
}

uint8_t* PushRecord(uint8_t* sp, CInstance* savedSelf, CInstance* savedOther, std::vector<CInstance*> rest) {
    sp -= 8;
    uint32_t serial = ++g_serial;
    uint32_t token[2] = {kTokenMark, serial};
    std::memcpy(sp, token, 8);
    Records().push_back(WithRecord{sp, serial, savedSelf, savedOther, std::move(rest)});
    NoteInnermost();
    return sp;
}

// The innermost record when the token at sp names it; null otherwise.
WithRecord* RecordAt(const uint8_t* sp) {
    uint32_t token[2];
    std::memcpy(token, sp, 8);
    auto& records = Records();
    if (records.empty() || token[0] != kTokenMark) return nullptr;
    WithRecord& top = records.back();
    return (top.serial == token[1] && top.at == sp) ? &top : nullptr;
}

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

uint32_t with_detail::g_innermostSerial = 0;
std::vector<CInstance*>* with_detail::g_innermostRest = nullptr;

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

    if (selector == -1 || selector == -6) {
        ctx->other = self;
        return PushRecord(sp, self, other, {});
    }
    if (selector == -2) {
        ctx->self = other;
        ctx->other = self;
        return PushRecord(sp, self, other, {});
    }
    if (selector >= 100000) {
        InstanceWorld* world = InstanceWorld_Get();
        CInstance* target = world ? world->FindById(selector) : nullptr;
        sp = PushRecord(sp, self, other, {});
        if (!target || !world->IsLive(target)) {
            Jump(word, ctx);
            return sp;
        }
        ctx->self = target;
        ctx->other = self;
        return sp;
    }
    if (selector != -3 && selector < 0) { // noone and the selectors that name nothing
        sp = PushRecord(sp, self, other, {});
        Jump(word, ctx);
        return sp;
    }

    std::vector<CInstance*> found = Candidates(selector);
    size_t n = found.size();
    if (n == 0) {
        sp = PushRecord(sp, self, other, {});
        Jump(word, ctx);
        return sp;
    }
    ctx->other = self;
    // One or two instances are visited in the order found, more from the last one down.
    CInstance* first;
    std::vector<CInstance*> rest;
    if (n <= 2) {
        first = found[0];
        if (n == 2) rest.push_back(found[1]);
    } else {
        first = found[n - 1];
        found.pop_back();
        rest = std::move(found);
    }
    sp = PushRecord(sp, self, other, std::move(rest));
    ctx->self = first;
    return sp;
}

uint8_t* With_PopEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    WithRecord* record = RecordAt(sp);
    if (!record) {
        VM_ErrorAt(ctx, "Execution Error - popenv without a matching pushenv");
        return sp;
    }
    bool leaveEarly = (word & 0x00FF0000u) == kPopEnvLeaveOffset;
    if (!leaveEarly && !record->rest.empty()) {
        ctx->self = record->rest.back();
        record->rest.pop_back();
        Jump(word, ctx);
        return sp;
    }
    ctx->self = record->savedSelf;
    ctx->other = record->savedOther;
    Records().pop_back();
    NoteInnermost();
    return sp + 8;
}

void With_DiscardBelow(const uint8_t* sp) {
    auto& records = Records();
    while (!records.empty() && records.back().at < sp) records.pop_back();
    NoteInnermost();
}

int With_OpenRecords() { return static_cast<int>(Records().size()); }

void With_Install() { VM_SetWithHandlers(With_PushEnv, With_PopEnv, With_DiscardBelow); }
