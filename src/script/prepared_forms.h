// The threaded forms of prepared records: besides each op's own, forms that a record's other fields
// choose (the kind of a compare, a return that follows, a store into the first part itself), so that
// the loop's label for a record needs no test of them.
#pragma once

#include "script/prepared.h"

namespace prepared_forms {

constexpr int kFirstCompare = eOp_Slt & kOpHandlerMask; // slt ... sgt follow in order
constexpr int kCompareKinds = 6;
static_assert((eOp_Sgt & kOpHandlerMask) == kFirstCompare + kCompareKinds - 1);

// The forms after the ops' own, in the order of the loop's labels.
enum : int {
    kRetValue = ePrep_OpCount, // a return of a value slot, the common return
    // The compare records that loops and fills run most, one form for each kind of compare (slt ... sgt):
    // the kind is known where the form is chosen, so the answer takes no jump through a table.
    kLocalCompareKBy,
    kLocalCompareArithBy = kLocalCompareKBy + kCompareKinds,
    kIndexCompareKBy = kLocalCompareArithBy + kCompareKinds,
    // x += k, x -= k, x *= k and the same by a local, into x itself: no look at the store.
    kLocalAddKSelf = kIndexCompareKBy + kCompareKinds,
    kLocalSubKSelf,
    kLocalMulKSelf,
    kLocalAddLocalSelf,
    kLocalSubLocalSelf,
    kLocalMulLocalSelf,
    kLoopStepBy, // by the kind of the loop test's compare
    kArgCompareBy = kLoopStepBy + kCompareKinds,
    // A record whose next is a return of a value slot: it goes on there with no dispatch.
    kPushArgRet = kArgCompareBy + kCompareKinds, // return argumentN: no push, the value straight to the caller
    kArithRet,
    kArgArithCallBy, // by the arithmetic: add, sub, mul
    kArgArithRetBy = kArgArithCallBy + 3, // the same, returned
    // An add, sub or mul of two value slots, then the same returned.
    kValuesArithBy = kArgArithRetBy + 3,
    kValuesArithRetBy = kValuesArithBy + 3,
    kWithNext = kValuesArithRetBy + 3, // popenv going back to its block (b set): see the translation
    kSelfArithSelf, // VarArithVar from a variable of self into itself: x += k, x -= y
    kSelfAddKSelf,  // the same by a number constant (in k): add, sub, mul
    kSelfSubKSelf,
    kSelfMulKSelf,
    kSelfAddArgSelf, // the same by an argument
    kSelfSubArgSelf,
    kSelfMulArgSelf,
    kThreadedForms,
};

// The threaded form of a record (an op's, or one of the forms above); records is the code's first.
int ThreadedForm(const PreparedRecord* r, const PreparedRecord* records);

} // namespace prepared_forms
