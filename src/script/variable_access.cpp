/*
 * Carries out the virtual machine's push, pop and duplicate instructions on an operand stack that
 * grows toward lower addresses, each taking the stack pointer and returning the new one. VM_Push
 * and VM_Pop first try a short path for numbers in plain locals; otherwise TakeVarRef decodes the
 * reference and its selector decides between locals, globals, self, other and a numbered target.
 * g_ArrayError is cleared before each variable access so that an index error can be told from
 * other failures. The instance world is kept here too and is handed to the variable code as a set
 * of access functions, which find nothing while no world is installed.
 */
#include "script/variable_access.h"

#include <cstring>

#include "script/binding.h"
#include "script/instance_world.h"
#include "script/locals.h"
#include "script/variables.h"

// --- the instance world -------------------------------------------------------------------------------

namespace {

// Borrowed: nothing here deletes it, so it has to outlive its installation.
InstanceWorld* g_world = nullptr;

CVariableList* WorldVariablesOf(CInstance* instance) {
    return g_world ? g_world->VariablesOf(instance) : nullptr;
}
CInstance* WorldFindById(int id) { return g_world ? g_world->FindById(id) : nullptr; }
void WorldForEach(InstanceListKind list, int objectIndex, const std::function<bool(CInstance*)>& visit) {
    if (g_world) g_world->ForEach(list, objectIndex, visit);
}

} // namespace

void InstanceWorld_Install(InstanceWorld* world) {
    // The wrappers read this pointer on each call, so it is set before they are handed out. A null
    // world installs an empty access record instead of the wrappers.
    g_world = world;
    VariableInstanceAccess access;
    if (world) {
        access.variablesOf = WorldVariablesOf;
        // Read once at installation: a world whose offset changes has to be installed again.
        access.listOffset = world->VariablesOffset();
        access.findById = WorldFindById;
        access.forEach = WorldForEach;
    }
    Variable_SetInstanceAccess(access);
}

InstanceWorld* InstanceWorld_Get() { return g_world; }

// --- helpers ----------------------------------------------------------------------------------------------

const char* VM_VariableName(int id) {
    // The fallback keeps a null name out of the %s of the error messages.
    const char* name = Code_Variable_GetName(id);
    return name ? name : "<unknown variable>";
}

namespace {

// A decoded variable reference. The selector is either one of the small negative codes handled in
// the switches below or the number of a target, and index is kNoArrayIndex when the whole variable
// is meant.
struct VarRef {
    int id;
    int selector;
    int index;
};

// Takes the packed index (when the word has one) and the selector (when the instruction does not
// carry it) from the stack, in that order.
uint8_t* TakeVarRef(uint32_t word, uint32_t ref, uint8_t* p, VarRef* out) {
    out->id = static_cast<int>(ref & kVarRefIdMask);
    out->index = kNoArrayIndex;
    // With neither bit set 8 bytes are taken, the index from p and the selector from p + 4.
    // Reading them in the other order would swap the two.
    if (!(ref & kVarRefNoIndex)) {
        out->index = VM_LoadI32(p);
        p += 4;
    }
    if (ref & kVarRefSelectorInField) {
        out->selector = InstrFieldSigned(word);
    } else {
        out->selector = VM_LoadI32(p);
        p += 4;
    }
    // Added after either source of the selector, so it holds for one from the instruction as well
    // as for one from the stack.
    if (ref & kVarRefInstanceId) out->selector += kUserVariableIdBase;
    return p;
}

// Built-in variables answer without an instance (their routines decide); user variables need one.
bool ReadFromInstance(CInstance* instance, const VarRef& r, VMValue* out) {
    if (!instance && r.id >= kBuiltinVariableIdLimit) return false;
    return Variable_GetValue_Direct(instance, r.id, r.index, out);
}

// The readers fill the kind word and the flags by separate 4-byte stores: reading them back as one
// 8-byte word would stall the load, so the fields travel on their own.
inline void StoreByFields(uint8_t* p, const VMValue& v) {
    std::memcpy(p, &v.v64, 8);
    std::memcpy(p + 8, &v.flags, 4);
    std::memcpy(p + 12, &v.kind, 4);
}

// Pushes one 16-byte value on each path, including the failing ones, so the stack depth stays what
// the following instructions expect.
__attribute__((noinline)) uint8_t* PushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                                VMContext* ctx) {
    VarRef r;
    sp = TakeVarRef(word, ReadU32(operand), sp, &r);
    // Starts as real 0, which is what gets pushed when the readers below leave it untouched.
    VMValue out{};
    out.kind = VALUE_REAL;
    // Has to precede the read: the error handling below takes a raised record as a sign that this
    // read failed on its index.
    g_ArrayError.raised = 0;
    LocalFrame* locals = ctx->locals;
    bool ok = true;
    switch (r.selector) {
    case -8:
        // A local that cannot give the value (unset, or an index outside its array) falls back to self.
        ok = locals && locals->Find(r.id) && locals->Get(r.id, r.index, &out);
        if (!ok) ok = ReadFromInstance(ctx->self, r, &out);
        break;
    case -7:
        ok = locals && locals->Get(r.id, r.index, &out);
        break;
    // Reads nothing and reports nothing, so the initial real 0 is pushed.
    case -4:
        break;
    case -6:
        // A declared global hides a variable of the same id in self; undeclared ids are looked up
        // in self.
        ok = Variable_Global_IsDeclared(r.id) ? Variable_Global_GetValue(r.id, r.index, &out)
                                              : ReadFromInstance(ctx->self, r, &out);
        break;
    case -1:
        ok = ReadFromInstance(ctx->self, r, &out);
        break;
    case -5:
        ok = Variable_Global_GetValue(r.id, r.index, &out);
        break;
    case -2:
        ok = ReadFromInstance(ctx->other, r, &out);
        break;
    default:
        ok = Variable_GetValue(r.selector, r.id, r.index, &out);
        // A raised record means an element was missing rather than the target, so that case goes
        // on to the index message below.
        if (!ok && !g_ArrayError.raised) {
            VM_ErrorAt(ctx, "Unable to find any instance for object index '%d'", r.selector);
            sp -= 16;
            VM_StoreValue(sp, MakeReal(0));
            return sp;
        }
        break;
    }
    if (!ok) {
        if (g_ArrayError.raised)
            VM_ErrorAt(ctx,
                       "Push :: Execution Error - Variable Index [%d,%d] out of range [%d,%d] - %d.%s(%d,%d)",
                       g_ArrayError.row, g_ArrayError.column, g_ArrayError.rowCount, g_ArrayError.rowLength,
                       r.selector, VM_VariableName(r.id), r.id, r.index);
        else
            VM_ErrorAt(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", r.selector,
                       VM_VariableName(r.id), r.id, r.index);
    }
    sp -= 16;
    // The bytes move to the stack together with any text or array reference they hold. out is
    // therefore not freed here: the slot owns it now.
    StoreByFields(sp, out);
    return sp;
}

// All three bits are compared, so a plain reference must have the first two set and
// kVarRefInstanceId clear. Nothing then has to be taken from the stack for it.
constexpr uint32_t kPlainVarRefMask = kVarRefNoIndex | kVarRefSelectorInField | kVarRefInstanceId;
constexpr uint32_t kPlainVarRef = kVarRefNoIndex | kVarRefSelectorInField;

// The local a plain reference (no index, selector -7 or -8 in the field) names when it exists.
inline LocalCell* PlainLocal(uint32_t word, uint32_t ref, VMContext* ctx) {
    // Null in the cases where the short path cannot be used: another form of reference, no frame,
    // another selector or a local that is not there. The callers then take the general route.
    if ((ref & kPlainVarRefMask) != kPlainVarRef || !ctx->locals) return nullptr;
    int selector = InstrFieldSigned(word);
    if (selector != -7 && selector != -8) return nullptr;
    return ctx->locals->Find(static_cast<int>(ref & kVarRefIdMask));
}

// A local holding a number is pushed as the general read would copy it: a fresh value with the
// local's kind word, its payload, and clear flags.
inline bool PushLocalFast(uint32_t word, uint8_t*& sp, const uint8_t* operand, VMContext* ctx) {
    LocalCell* node = PlainLocal(word, ReadU32(operand), ctx);
    if (!node) return false;
    VMValue out;
    switch (VMValue_Kind(node->value)) {
    case VALUE_REAL:
    case VALUE_INT64:
        out.v64 = node->value.v64;
        break;
    case VALUE_INT32:
        // Going through uint32_t clears the upper half of the payload: -1 is stored as
        // 0x00000000FFFFFFFF. Without it those four bytes would be undefined, since out is not
        // initialised.
        out.v64 = static_cast<uint32_t>(node->value.v32);
        break;
    default:
        // Strings and arrays need a copied text or a counted reference. The stack pointer has not
        // moved yet, so the general read can start afresh.
        return false;
    }
    out.flags = 0;
    out.kind = node->value.kind;
    g_ArrayError.raised = 0;
    sp -= 16;
    VM_StoreValue(sp, out);
    return true;
}

} // namespace

// The operand is read by the first type: 8 or 4 raw bytes for numbers, a string index, or a
// variable reference. The result is the address of the new top.
uint8_t* VM_Push(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx) {
    switch (InstrType1(word)) {
    case eVMT_Double:
    case eVMT_Long:
        sp -= 8;
        std::memcpy(sp, operand, 8);
        return sp;
    case eVMT_Float:
    case eVMT_Int:
    case eVMT_Bool:
        sp -= 4;
        std::memcpy(sp, operand, 4);
        return sp;
    case eVMT_Error:
        sp -= 4;
        // The number sits in the instruction word itself, so the operand is not read.
        VM_StoreI32(sp, InstrFieldSigned(word));
        return sp;
    case eVMT_String: {
        int n = ReadI32(operand);
        // Two ranges are accepted: the table from 0 up to Code_StringCount(), and numbers from
        // kRuntimeStringBase on for which Code_String has a text. For others an error is reported
        // and nothing is pushed.
        if ((n < 0 || n >= Code_StringCount()) && !(n >= kRuntimeStringBase && Code_String(n))) {
            VM_ErrorAt(ctx, "Push :: Execution Error - String index %d out of range [0,%d]", n,
                       Code_StringCount());
            return sp;
        }
        sp -= 4;
        // A string takes 4 bytes on the stack, the number of a string slot. The text is duplicated
        // first, so the slot can give it away without touching the code's own string.
        VM_StoreI32(sp, static_cast<int32_t>(VM_StringSlotPut(VM_StrDup(Code_String(n)))));
        return sp;
    }
    case eVMT_DebugString:
        sp -= 4;
        VM_StoreI32(sp, static_cast<int32_t>(VM_StringSlotPut(VM_StrDup(VM_WatchString(ReadI32(operand))))));
        return sp;
    case eVMT_Variable:
        // Leaves sp alone when it returns false, which the general read depends on.
        if (PushLocalFast(word, sp, operand, ctx)) return sp;
        return PushVariable(word, sp, operand, ctx);
    default:
        return sp;
    }
}

namespace {

// The variable store of pop: the popped value has been made a VMValue, freed after the store, so a store
// into one variable takes its text rather than copying it (a large text would be copied whole).
void StoreVariable(const VarRef& r, VMValue* value, VMContext* ctx) {
    g_ArrayError.raised = 0;
    LocalFrame* locals = ctx->locals;
    bool instanceStore = false;
    bool ok = true;
    // A store into an instance; without one a user variable goes nowhere, a built-in one is still
    // handed to its routine.
    auto intoInstance = [&](CInstance* target) {
        if (!target && r.id >= kBuiltinVariableIdLimit) return;
        instanceStore = true;
        // The last argument lets the store take the text out of value; PopGeneral then frees only
        // what is left.
        ok = Variable_SetValue_Direct(target, r.id, r.index, value, true);
    };
    switch (r.selector) {
    case -8:
        // Writes a local only if it already exists and never creates one, which mirrors the
        // fallback to self in PushVariable.
        if (locals && locals->Find(r.id))
            locals->Set(r.id, r.index, value, true);
        else
            intoInstance(ctx->self);
        break;
    case -7:
        // Without a frame there is nowhere to put the value, and it is dropped without a message.
        if (locals) locals->Set(r.id, r.index, value, true);
        break;
    case -6:
        if (Variable_Global_IsDeclared(r.id))
            Variable_Global_SetValue(r.id, r.index, value, true);
        else
            intoInstance(ctx->self);
        break;
    case -5:
        Variable_Global_SetValue(r.id, r.index, value, true);
        break;
    case -2:
        intoInstance(ctx->other);
        break;
    case -1:
        intoInstance(ctx->self);
        break;
    default:
        // Negative selectors with no case above name no target, so the store is refused before any
        // lookup.
        if (r.selector < 0) {
            VM_ErrorAt(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.selector,
                       VM_VariableName(r.id));
            return;
        }
        instanceStore = true;
        ok = Variable_SetValue(r.selector, r.id, r.index, value);
        break;
    }
    // Failures are reported for stores into instances alone; ok is not set by the local and global
    // stores.
    if (!instanceStore) return;
    // A failure without an index record means the store itself was refused. The index message
    // comes second, so it also covers stores that returned true but raised the record.
    if (!ok && !g_ArrayError.raised)
        VM_ErrorAt(ctx, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                   VM_VariableName(r.id));
    else if (g_ArrayError.raised)
        VM_ErrorAt(ctx, "Pop :: Execution Error - Variable index out of range %s", VM_VariableName(r.id));
}

} // namespace

namespace {

// Handles each form of pop. For a store it finds the value and the reference on the stack, turns
// the value into a VMValue, hands it to StoreVariable and returns the stack pointer past both.
__attribute__((noinline)) uint8_t* PopGeneral(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                              VMContext* ctx) {
    int first = InstrType1(word), second = InstrType2(word);
    if (first == eVMT_Error) {
        // Exchange form: moves the top slot of the second type k bytes down the stack.
        int s = VM_SlotSize(second);
        // Both byte fields are signed counts of 4-byte words: the low byte gives the distance and
        // the next one the final move of the stack pointer. A low byte of 5 makes k 20.
        int k = static_cast<int8_t>(word & 0xFF) * 4;
        uint8_t saved[16];
        std::memcpy(saved, sp, s);
        if (k > 0) std::memmove(sp + k - s, sp + k, k);
        std::memcpy(sp + k, saved, s);
        return sp + static_cast<int8_t>((word >> 8) & 0xFF) * 4;
    }
    if (first != eVMT_Int && first != eVMT_Variable) {
        VM_ErrorBefore(ctx, word, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    uint32_t ref = ReadU32(operand);
    int width = VM_SlotSize(second);
    VarRef r;
    uint8_t* valueAt;
    uint8_t* p = sp;
    // The first type tells the layout: for eVMT_Int the value lies on top of the index and
    // selector, otherwise beneath them. A double under an index and a selector sits at sp + 8, and
    // p ends at sp + 16.
    if (first == eVMT_Int) {
        valueAt = p;
        p = TakeVarRef(word, ref, p + width, &r);
    } else {
        p = TakeVarRef(word, ref, p, &r);
        valueAt = p;
        p += width;
    }

    VMValue value{};
    // Plain numbers are all stored as reals. An int 7 becomes 7.0, a bool becomes 0 or 1, and a
    // long beyond 2^53 may be rounded.
    value.kind = VALUE_REAL;
    switch (second) {
    case eVMT_Variable:
        // Takes the slot's bits as they are, so ownership of a text or array reference passes from
        // the stack to value.
        value = VM_LoadValue(valueAt);
        break;
    case eVMT_Double:
        value.val = VM_LoadF64(valueAt);
        break;
    case eVMT_Int:
        value.val = VM_LoadI32(valueAt);
        break;
    case eVMT_Long:
        value.val = static_cast<double>(VM_LoadI64(valueAt));
        break;
    case eVMT_Bool:
        value.val = VM_LoadI32(valueAt) != 0 ? 1.0 : 0.0;
        break;
    case eVMT_String:
        value.kind = VALUE_STRING;
        // The text leaves its slot here and belongs to value from now on.
        value.str = VM_StringSlotTake(static_cast<uint32_t>(VM_LoadI32(valueAt)));
        break;
    default:
        // A type the machine never stores (the verifier ends the code's path here): given back as
        // the instruction found it, before the references were taken.
        VM_ErrorBefore(ctx, word, "Pop :: Execution Engine");
        return p;
    }
    StoreVariable(r, &value, ctx);
    // Releases what the store did not take. A moved text has left value undefined, so nothing is
    // freed twice.
    FreeValue(&value);
    return p;
}

} // namespace

// Tries the short path for a number going into a plain local. Nothing is changed until the local
// has been found, so PopGeneral can still be given the original stack pointer.
uint8_t* VM_Pop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx) {
    int first = InstrType1(word), second = InstrType2(word);
    uint32_t ref = first == eVMT_Variable ? ReadU32(operand) : 0;
    int width = VM_SlotSize(second);
    if (first == eVMT_Variable && (ref & kPlainVarRefMask) == kPlainVarRef && ctx->locals) {
        // A number into a local: what the general store leaves is the number's kind word and
        // payload over the local's own flags.
        int selector = InstrFieldSigned(word);
        uint32_t kind = VALUE_REAL;
        int64_t bits = 0;
        bool number = true;
        switch (second) {
        case eVMT_Double:
            std::memcpy(&bits, sp, 8);
            break;
        case eVMT_Int: {
            double d = VM_LoadI32(sp);
            std::memcpy(&bits, &d, 8);
            break;
        }
        case eVMT_Variable: {
            // Only looks at the slot. When the kind turns out to need the general path the bits
            // are simply dropped, and the stack still owns the value.
            VMValue v = VM_LoadValue(sp);
            int k = VMValue_Kind(v);
            number = k == VALUE_REAL || k == VALUE_INT64;
            kind = v.kind;
            bits = v.v64;
            break;
        }
        default:
            number = false;
            break;
        }
        if (number && (selector == -7 || selector == -8)) {
            int id = static_cast<int>(ref & kVarRefIdMask);
            // Selector -7 creates a missing local. Selector -8 must not, because a missing one
            // means the store goes to self through PopGeneral.
            LocalCell* node = selector == -7 ? ctx->locals->FindOrAdd(id) : ctx->locals->Find(id);
            if (node) {
                g_ArrayError.raised = 0;
                // The local may hold a string or an array until now; overwriting its payload
                // without this would lose the block or the reference.
                FreeValue(&node->value);
                node->value.kind = kind;
                node->value.v64 = bits;
                // A plain reference has no index or selector on the stack, so only the value is
                // removed: 8 bytes for a double, 4 for an int.
                return sp + width;
            }
        }
    }
    return PopGeneral(word, sp, operand, ctx);
}

uint8_t* VM_Dup(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    if (((word >> 16) & 0xFF) > 6) return sp;
    int type = InstrType1(word);
    // The field counts the copies beyond the first: 0 makes one copy and 2 makes three.
    int n = InstrField(word) + 1;
    int each = VM_SlotSize(type);
    int64_t bytes = static_cast<int64_t>(each) * n;
    // The room is checked for all copies before the first is written. Two copies of a variable
    // value need 32 bytes, and kVMStackMargin must still be left below them.
    if ((sp - ctx->stackBase) - bytes < kVMStackMargin) {
        VM_StackOverflow(ctx);
        return sp;
    }
    switch (type) {
    case eVMT_Double:
    case eVMT_Long:
    case eVMT_Float:
    case eVMT_Int:
    case eVMT_Bool:
        // These types own nothing, so the top n slots are copied as one block and keep their
        // order: A B becomes A B A B.
        std::memmove(sp - bytes, sp, static_cast<size_t>(bytes));
        return sp - bytes;
    case eVMT_Variable: {
        VMValue top = VM_LoadValue(sp);
        for (int k = 0; k < n; ++k) {
            VMValue copy{};
            // Each copy gets its own text or its own counted array reference. Copying the raw
            // bytes would leave two slots that both free the same block.
            CopyValue(&copy, &top);
            sp -= 16;
            VM_StoreValue(sp, copy);
        }
        return sp;
    }
    case eVMT_String: {
        // Peeking leaves the original text in its slot, so the slot already on the stack stays
        // valid beside the duplicates.
        const char* text = VM_StringSlotPeek(static_cast<uint32_t>(VM_LoadI32(sp)));
        for (int k = 0; k < n; ++k) {
            sp -= 4;
            VM_StoreI32(sp, static_cast<int32_t>(VM_StringSlotPut(VM_StrDup(text))));
        }
        return sp;
    }
    default:
        return sp;
    }
}
