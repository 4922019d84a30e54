// Which threaded form each prepared record takes.
#include "script/prepared_forms.h"

namespace prepared_forms {

namespace {
// A return of a value slot (the end record follows every other, so r[1] is always there).
bool ReturnsValueSlot(const PreparedRecord& r) { return r.op == ePrep_Ret && r.t1 == eVMT_Variable; }

// 0, 1, 2 for an add, a subtract, a multiply.
int ArithKind(const PreparedRecord& r) {
    return r.sub == (eOp_Add & kOpHandlerMask) ? 0 : r.sub == (eOp_Sub & kOpHandlerMask) ? 1 : 2;
}

} // namespace

int ThreadedForm(const PreparedRecord* r, const PreparedRecord* records) {
    auto by = [](int first, const PreparedRecord& compare) { return first + (compare.sub - kFirstCompare); };
    switch (r->op) {
    case ePrep_Ret:
        return r->t1 == eVMT_Variable ? int{kRetValue} : int{r->op};
    case ePrep_LocalCompareK:
        return by(kLocalCompareKBy, r[2]);
    case ePrep_LocalCompareArith:
        return by(kLocalCompareArithBy, r[4]);
    case ePrep_IndexCompareK:
        return by(kIndexCompareKBy, r[r->width + 2]); // the use's compare, after the index's records
    case ePrep_LoopStep:
        return by(kLoopStepBy, records[r[4].a + 2]); // the test's compare, where the branch goes
    case ePrep_ArgCompare:
        return by(kArgCompareBy, r[2]);
    case ePrep_ArgArithCall:
        return kArgArithCallBy + ArithKind(r[2]);
    case ePrep_ArgArith:
        return ReturnsValueSlot(r[3]) ? kArgArithRetBy + ArithKind(r[2]) : int{r->op};
    case ePrep_PushArg:
        return ReturnsValueSlot(r[1]) ? int{kPushArgRet} : int{r->op};
    case ePrep_Arith:
        if (r->t1 == eVMT_Variable && r->t2 == eVMT_Variable && r->sub != (eOp_Mod & kOpHandlerMask))
            return (ReturnsValueSlot(r[1]) ? kValuesArithRetBy : kValuesArithBy) + ArithKind(*r);
        return ReturnsValueSlot(r[1]) ? int{kArithRet} : int{r->op};
    case ePrep_LocalArithK:
    case ePrep_LocalSubK:
    case ePrep_LocalMulK:
        static_assert(ePrep_LocalSubK == ePrep_LocalArithK + 1 && ePrep_LocalMulK == ePrep_LocalArithK + 2);
        return r[3].slot == r->slot ? kLocalAddKSelf + (r->op - ePrep_LocalArithK) : int{r->op};
    case ePrep_LocalArithLocal:
    case ePrep_LocalSubLocal:
    case ePrep_LocalMulLocal:
        static_assert(ePrep_LocalSubLocal == ePrep_LocalArithLocal + 1 &&
                      ePrep_LocalMulLocal == ePrep_LocalArithLocal + 2);
        return r[3].slot == r->slot ? kLocalAddLocalSelf + (r->op - ePrep_LocalArithLocal) : int{r->op};
    case ePrep_Fallback:
        return r->sub == (eOp_PopEnv & kOpHandlerMask) && r->b == 1 ? int{kWithNext} : int{r->op};
    case ePrep_VarArithVar: {
        if (r->base != ePrep_PushSelf || r[3].op != ePrep_PopSelf || r[3].a != r->a || r[3].b != r->b)
            return r->op;
        int by = ArithKind(r[2]);
        // The second part is a number constant or a variable (see the translation).
        if (r[1].op == ePrep_Push8 || r[1].op == ePrep_Push4) return kSelfAddKSelf + by;
        return r[1].op == ePrep_PushArg ? kSelfAddArgSelf + by : int{kSelfArithSelf};
    }
    default:
        return r->op;
    }
}

} // namespace prepared_forms
