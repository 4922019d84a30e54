/*
 * Runs a code body abstractly over the kinds of its stack slots, without executing it. A first
 * sweep marks where instructions start and must finish before branches can be judged. Then a work
 * list drives the run: an instruction's recorded stack is copied, the instruction's effect
 * applied, and the outcome handed to each place control can go next, which records it on first
 * arrival and compares it on later ones. The first failure ends the run with an offset and a
 * reason. The tables live in per-thread storage reused between bodies, so the two entry points at
 * the end claim it and give it back. The interpreter uses the recorded shapes to find the values a
 * stopped run left on its stack.
 */
#include "script/verifier.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "script/binding.h"
#include "script/bytecode.h"
#include "script/vm.h"

namespace {

// Kinds of value-stack slots. The plain kinds carry the instruction set's type codes; a with
// statement's token is a kind of its own.
enum Kind : uint8_t { KD = 0, KF = 1, KI = 2, KL = 3, KB = 4, KV = 5, KS = 6, KEnv = 7 };

// Bytes a slot takes on the machine's stack. These must agree with what the handlers move, since
// both the depth limit and the widths given to the interpreter are summed from them. A string
// takes 4 because its slot holds a handle, not the text.
int Width(uint8_t k) {
    switch (k) {
    case KD:
    case KL:
    case KEnv:
        return 8;
    case KV:
        return 16;
    default:
        return 4;
    }
}

// Types an instruction may name for a slot it takes or leaves (float slots never arise: no
// instruction of ours makes one).
bool SlotType(int t) { return t == KD || t == KI || t == KL || t == KB || t == KV || t == KS; }

const char* KindName(uint8_t k) {
    static const char* const names[] = {"double", "float", "int", "long", "bool", "value", "string", "with"};
    return k < 8 ? names[k] : "?";
}
const char* AKind(uint8_t k) {
    static const char* const names[] = {"a double", "a float", "an int",   "a long",
                                        "a bool",   "a value", "a string", "a with record"};
    return k < 8 ? names[k] : "?";
}

bool IsNumericKind(int t) { return t == KD || t == KI || t == KL; }

// The slot a binary operator leaves for its operand types, or -1 when the machine always refuses
// the pair (its handler reports an error).
int BinaryResult(int handler, int left, int right) {
    // Only add and multiply accept a string beside a whole value: value + string leaves a value,
    // value - string gives -1. A bool beside a value is refused for every operator.
    bool strings = handler == (eOp_Add & kOpHandlerMask) || handler == (eOp_Mul & kOpHandlerMask);
    if (left == KV || right == KV) {
        auto fits = [&](int t) { return IsNumericKind(t) || t == KV || (strings && t == KS); };
        return fits(left) && fits(right) ? KV : -1;
    }
    if (IsNumericKind(left) && IsNumericKind(right)) {
        // Int with int stays int; otherwise a double on either side wins, and what remains is
        // long. So int + long leaves a long, long + double a double.
        if (left == KI && right == KI) return KI;
        return (left == KD || right == KD) ? KD : KL;
    }
    if (handler == (eOp_Add & kOpHandlerMask) && left == KS && right == KS) return KS;
    // Repeating a string needs the count on the left, as a double or an int; string * int and long
    // * string both fall through to -1.
    if (handler == (eOp_Mul & kOpHandlerMask) && right == KS && (left == KD || left == KI)) return KS;
    bool logic = handler == (eOp_And & kOpHandlerMask) || handler == (eOp_Or & kOpHandlerMask) ||
                 handler == (eOp_Xor & kOpHandlerMask);
    if (logic && left == KB && right == KB) return KB;
    return -1;
}

// The stack shape a state was first reached with, as a slice of the shapes block: one growing block
// for all of them instead of a vector each.
struct State {
    // Set once, on first arrival; the slice is not rewritten afterwards. It is kept as an offset,
    // not a pointer, because the shapes block may move when it grows.
    bool reached = false;
    uint32_t at = 0;
    uint32_t size = 0;
};

// The verifier's working storage, kept between bodies: loading a game verifies thousands of small
// ones, and each would otherwise build its tables from nothing.
struct Scratch {
    // One flag per code word, plus one for the end of the code.
    std::vector<bool> start;
    std::vector<State> states;
    std::vector<uint8_t> shapes;
    std::vector<uint8_t> stack;
    // Offsets reached but not yet stepped through. An offset enters once, on its first arrival.
    std::vector<int> work;
    // Set while a verification uses this storage, so that a nested one on the same thread keeps
    // off it.
    bool busy = false;
};

// One object serves one run: its result starts out as a success and is not reset. The scratch is
// borrowed by reference and must outlive the object.
class Verifier {
public:
    Verifier(const uint8_t* code, int length, Scratch& scratch)
        : m_code(code), m_length(length), m_start(scratch.start), m_states(scratch.states),
          m_shapes(scratch.shapes), m_stack(scratch.stack), m_work(scratch.work) {
        // Clearing keeps the capacity, which is the gain of reusing the scratch. The start flags
        // and states are not cleared here because Sweep and Run assign them afresh at the new
        // body's size.
        m_shapes.clear();
        m_stack.clear();
        m_work.clear();
    }

    VerifyResult Run() {
        // An empty body passes: the sweep marks offset 0 as the end, and Reach records an empty
        // stack there without queuing anything.
        if (m_length < 0 || (m_length & 3)) return Fail(0, "the body's length is not a whole number of words");
        if (!Sweep()) return m_result;
        // The extra state stands for the end of the code: a 12-byte body has states 0 to 3, and
        // state 3 is where running off the end arrives.
        m_states.assign(static_cast<size_t>(m_length / 4) + 1, State{});
        // The stack is still empty here, so code starts with no slots of its own.
        if (!Reach(0, m_stack, 0)) return m_result;
        // This ends even for code with loops, because Reach queues an offset only the first time
        // it is reached.
        while (!m_work.empty()) {
            int pc = m_work.back();
            m_work.pop_back();
            if (!Step(pc)) return m_result;
        }
        return m_result;
    }

    // Verifies the whole body first, then translates the recorded kinds: [int value] gives 4, 16.
    // The end offset is a valid question too. On false the caller's vector is left as it was.
    bool WidthsAt(int pc, std::vector<uint8_t>* widths) {
        if (!Run().ok || pc < 0 || pc > m_length || (pc & 3)) return false;
        const State& s = m_states[pc / 4];
        if (!s.reached) return false;
        widths->clear();
        for (uint32_t i = 0; i < s.size; ++i) widths->push_back(static_cast<uint8_t>(Width(m_shapes[s.at + i])));
        return true;
    }

private:
    std::vector<uint8_t> ShapeOf(const State& s) const {
        return std::vector<uint8_t>(m_shapes.begin() + s.at, m_shapes.begin() + s.at + s.size);
    }

    // Returns the failed result so that a caller can write Fail(...).ok to report and return false
    // at once. The format attribute counts the hidden object argument first, hence 3 and 4. Longer
    // messages are cut to fit the buffer.
    VerifyResult Fail(int offset, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        m_result.ok = false;
        m_result.offset = offset;
        m_result.why = text;
        return m_result;
    }

    uint32_t Word(int at) const { return ReadU32(m_code + at); }

    // Instruction starts, by the walk the machine's length rule gives.
    bool Sweep() {
        m_start.assign(static_cast<size_t>(m_length / 4) + 1, false);
        for (int pc = 0; pc < m_length;) {
            m_start[pc / 4] = true;
            // The whole body is walked, so a cut-off instruction fails it even where no path
            // leads. Step relies on this check when it reads operands without testing bounds: a
            // push at 4 with 8 operand bytes would end at 16, past a 12-byte body.
            int next = pc + InstructionLength(Word(pc));
            if (next > m_length) {
                Fail(pc, "the instruction's operand runs past the end of the code");
                return false;
            }
            pc = next;
        }
        m_start[m_length / 4] = true; // the end: running off it ends the code
        return true;
    }

    // A path arrives at pc with this stack: the first arrival sets the shape, later ones must agree.
    bool Reach(int pc, const std::vector<uint8_t>& stack, int from) {
        // Range and alignment are tested before the flag is looked up, as they keep the index
        // inside the table. A branch into an operand fails on the flag: with an instruction at 4
        // and an 8-byte operand, offsets 8 and 12 are not starts.
        if (pc < 0 || pc > m_length || (pc & 3) || !m_start[pc / 4]) {
            Fail(from, "a branch lands at offset %d, which is not an instruction of the code", pc);
            return false;
        }
        State& s = m_states[pc / 4];
        if (!s.reached) {
            // Noting the end once is enough, since later arrivals there must bring the same stack.
            if (pc == m_length) NoteWayOut(stack, from);
            s.reached = true;
            s.at = static_cast<uint32_t>(m_shapes.size());
            s.size = static_cast<uint32_t>(stack.size());
            m_shapes.insert(m_shapes.end(), stack.begin(), stack.end());
            // Depth is measured at each first arrival, so [value int] counts 20 bytes. The maximum
            // is updated before the limit test, so a body refused for depth still reports the size
            // that broke the limit.
            int bytes = 0;
            for (uint8_t k : stack) bytes += Width(k);
            if (bytes > m_result.maxStackBytes) m_result.maxStackBytes = bytes;
            if (bytes > kVerifyMaxStackBytes) {
                Fail(pc, "the value stack grows past %d bytes", kVerifyMaxStackBytes);
                return false;
            }
            // The end is recorded but not queued, as it has no instruction word to read.
            if (pc < m_length) m_work.push_back(pc);
            return true;
        }
        // Kinds are compared, not widths: an int and a bool are both 4 bytes yet do not agree. A
        // loop must therefore come back to its start with exactly the stack it first had.
        if (s.size != stack.size() || !std::equal(stack.begin(), stack.end(), m_shapes.begin() + s.at)) {
            Fail(pc, "paths meet here with different stacks (%s and %s)", Shape(ShapeOf(s)).c_str(),
                 Shape(stack).c_str());
            return false;
        }
        return true;
    }

    // Not a failure: the body can still verify. Only the first such way out is kept, because
    // clearing leavesValue makes later calls return early.
    void NoteWayOut(const std::vector<uint8_t>& stack, int pc) {
        if (stack.empty() || stack.back() == KV || !m_result.leavesValue) return;
        m_result.leavesValue = false;
        m_result.wayOutOffset = pc;
        m_result.wayOutWhy = std::string("the code ends with ") + AKind(stack.back()) +
                             " on top of the stack, where its result is read as a value";
    }

    // Text of a stack for messages, bottom slot first, as in [value int].
    static std::string Shape(const std::vector<uint8_t>& stack) {
        std::string text = "[";
        for (size_t i = 0; i < stack.size(); ++i) {
            if (i) text += ' ';
            text += KindName(stack[i]);
        }
        return text + "]";
    }

    // Takes the top slot, which must be of the kind; false (with the failure set) otherwise.
    bool Take(std::vector<uint8_t>& stack, uint8_t kind, int pc) {
        if (stack.empty()) {
            Fail(pc, "the instruction takes %s from an empty stack", AKind(kind));
            return false;
        }
        if (stack.back() != kind) {
            Fail(pc, "the instruction takes %s where the stack holds %s", AKind(kind), AKind(stack.back()));
            return false;
        }
        stack.pop_back();
        return true;
    }

    bool TakeCondition(std::vector<uint8_t>& stack, int pc) {
        // The machine reads a branch condition as a 32-bit integer, so an int does as well as a
        // bool. Anything else, an empty stack included, goes to Take as a missing bool and gets
        // its message.
        if (!stack.empty() && stack.back() == KI) return Take(stack, KI, pc);
        return Take(stack, KB, pc);
    }

    // Index and instance selector of a variable access that come from the stack.
    bool TakeReference(std::vector<uint8_t>& stack, uint32_t ref, int pc) {
        // The index lies above the selector, so it comes off first. With neither flag set two ints
        // are taken; with both set the stack is untouched.
        if (!(ref & kVarRefNoIndex) && !Take(stack, KI, pc)) return false;
        if (!(ref & kVarRefSelectorInField) && !Take(stack, KI, pc)) return false;
        return true;
    }

    // Offsets count words from the branch's own start: a branch at 20 with offset -3 lands at 8.
    // The interpreter computes the same target from its already advanced position.
    int BranchTarget(int pc, uint32_t word) const { return pc + 4 * InstrBranchOffset(word); }

    // Applies one instruction to a copy of its recorded stack. Leaving the switch by break falls
    // through to the next instruction, returning true from inside it ends the path, and returning
    // false means a failure has been set.
    bool Step(int pc) {
        // The working stack is kept between steps so that a step allocates nothing.
        std::vector<uint8_t>& stack = m_stack;
        const State& from = m_states[pc / 4];
        // Copied out rather than used in place, because Reach appends to the shapes block and may
        // move it.
        stack.assign(m_shapes.begin() + from.at, m_shapes.begin() + from.at + from.size);
        uint32_t word = Word(pc);
        uint8_t op = InstrOpcode(word);
        int handler = op & kOpHandlerMask;
        int t1 = InstrType1(word), t2 = InstrType2(word);
        int operandBytes = InstructionLength(word) - 4;
        int next = pc + 4 + operandBytes;
        const uint8_t* operand = m_code + pc + 4;

        switch (handler) {
        case 0: { // push
            if (t1 == eVMT_Error) {
                stack.push_back(KI);
                break;
            }
            if (t1 == eVMT_DebugString) {
                // A watch's own string table, only while the debugger has one in place.
                if (operandBytes != kOperandBytes[t1])
                    return Fail(pc, "push of a watch string without its index").ok;
                if (!VM_WatchString(ReadI32(operand)))
                    return Fail(pc, "push of watch string %d, which is not in the watch's table", ReadI32(operand)).ok;
                stack.push_back(KS);
                break;
            }
            // The operand size is checked along with the type, so the reads of the operand below
            // stay within this instruction.
            if (!SlotType(t1) || operandBytes != kOperandBytes[t1])
                return Fail(pc, "push of type %d is not a form the machine runs", t1).ok;
            if (t1 == KS && !Code_String(ReadI32(operand)))
                return Fail(pc, "push of string %d, which is not in the string table", ReadI32(operand)).ok;
            // Index and selector come off before the value goes on: [int int] becomes [value].
            if (t1 == KV && !TakeReference(stack, ReadU32(operand), pc)) return false;
            stack.push_back(static_cast<uint8_t>(t1));
            break;
        }
        case 1: { // pop
            if (t1 == eVMT_Error) {
                // The exchange form: only the swap of the two top slots.
                int k = static_cast<int8_t>(word & 0xFF) * 4, adjust = static_cast<int8_t>((word >> 8) & 0xFF);
                size_t n = stack.size();
                // The low byte counts words, so 4 there means 16 bytes, the width of a whole
                // value. The two slots need the right width but not the same kind. A with record
                // is as wide as a double, so it has to be excluded by kind.
                if (!SlotType(t2) || k != Width(static_cast<uint8_t>(t2)) || adjust != 0 || n < 2 ||
                    Width(stack[n - 1]) != k || Width(stack[n - 2]) != k || stack[n - 1] == KEnv ||
                    stack[n - 2] == KEnv)
                    return Fail(pc, "an exchange that is not the swap of the two top slots").ok;
                std::swap(stack[n - 1], stack[n - 2]);
                break;
            }
            if (t1 != eVMT_Int && t1 != eVMT_Variable) return true; // always refused when run
            if (operandBytes != 4) return Fail(pc, "a variable store without its reference word").ok;
            if (!SlotType(t2)) return true; // the machine refuses the value's type when run
            uint32_t ref = ReadU32(operand);
            // The two forms stack their parts differently. With an int as first type the value is
            // on top, [selector index value]; otherwise the reference is, [value selector index].
            // The order of the takes follows that.
            if (t1 == eVMT_Int) {
                if (!Take(stack, static_cast<uint8_t>(t2), pc) || !TakeReference(stack, ref, pc)) return false;
            } else {
                if (!TakeReference(stack, ref, pc) || !Take(stack, static_cast<uint8_t>(t2), pc)) return false;
            }
            break;
        }
        case 2: { // dup
            if (((word >> 16) & 0xFF) > 6) break; // does nothing
            int n = InstrField(word) + 1;
            // A value or string dup repeats just the top slot: field 0 turns one into two, field 2
            // one into four. The slot is taken first to check its kind, then put back with its
            // copies.
            if (t1 == KV || t1 == KS) {
                if (!Take(stack, static_cast<uint8_t>(t1), pc)) return false;
                stack.insert(stack.end(), static_cast<size_t>(n) + 1, static_cast<uint8_t>(t1));
                break;
            }
            // Other kinds copy a block of the top n slots: field 1 turns [int int] into four ints.
            // This test must precede the loop, whose unsigned start index would wrap on a shorter
            // stack.
            if (static_cast<size_t>(n) > stack.size())
                return Fail(pc, "dup copies %d slots of a stack that holds %zu", n, stack.size()).ok;
            for (size_t i = stack.size() - n; i < stack.size(); ++i)
                if (stack[i] != t1)
                    return Fail(pc, "dup of %s slots over %s", KindName(static_cast<uint8_t>(t1)), AKind(stack[i])).ok;
            stack.insert(stack.end(), static_cast<size_t>(n), static_cast<uint8_t>(t1));
            break;
        }
        case 3: // conv
            // Converting a type to itself is refused, except for bool and value, which go on to
            // the ordinary path.
            if (t1 > KS || t2 > KS || (t1 == t2 && t1 != KB && t1 != KV)) return true; // always refused
            if (!SlotType(t1) || !SlotType(t2)) return Fail(pc, "conversion of a float").ok;
            if (!Take(stack, static_cast<uint8_t>(t1), pc)) return false;
            stack.push_back(static_cast<uint8_t>(t2));
            break;
        case 13: // neg
        case 14: // not
            if (t1 > KS) break; // does nothing
            if (t1 == KS) return true; // always refused
            if (!SlotType(t1)) return Fail(pc, "an operator on a float").ok;
            if (!Take(stack, static_cast<uint8_t>(t1), pc)) return false;
            stack.push_back(static_cast<uint8_t>(t1));
            break;
        case 17: // comparisons
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
            if (!SlotType(t1) || !SlotType(t2)) return true; // always refused
            // The first type names the top slot, the second the one beneath it.
            if (!Take(stack, static_cast<uint8_t>(t1), pc) || !Take(stack, static_cast<uint8_t>(t2), pc))
                return false;
            stack.push_back(KB);
            break;
        case 23: // b
        case 24: // bt
        case 25: // bf
            if (operandBytes) return Fail(pc, "a branch with an operand").ok;
            // The condition comes off before either way is followed, so the target and the next
            // instruction see the same stack.
            if (handler != 23 && !TakeCondition(stack, pc)) return false;
            if (!Reach(BranchTarget(pc, word), stack, pc)) return false;
            // Nothing falls through a plain branch; what follows it must be reached from
            // elsewhere.
            if (handler == 23) return true;
            break;
        case 26: { // call
            if (t1 != eVMT_Int) return true; // always refused
            if (operandBytes != 4) return Fail(pc, "a call without its function word").ok;
            // Arguments must be whole values, and the result takes their place: three arguments
            // shrink 48 bytes to 16, none grows the stack by 16. The interpreter moves its stack
            // pointer by the same amount.
            for (int i = InstrField(word); i > 0; --i)
                if (!Take(stack, KV, pc)) return false;
            stack.push_back(KV);
            break;
        }
        case 27: // pushenv
            if (operandBytes) return Fail(pc, "a with entry with an operand").ok;
            if (!Take(stack, KI, pc)) return false;
            stack.push_back(KEnv);
            // Both ways out of the entry carry the with record, so the code at the branch target
            // must expect it on the stack.
            if (!Reach(BranchTarget(pc, word), stack, pc)) return false;
            break;
        case 28: // popenv
            if (operandBytes) return Fail(pc, "a with exit with an operand").ok;
            if (stack.empty() || stack.back() != KEnv)
                return Fail(pc, "a with exit where the stack holds no with statement's record").ok;
            // The branch is followed with the record still in place, and only the fall-through
            // loses it. Popping first would make the branch's target disagree with the stack a
            // with entry gives.
            if ((word & 0x00FF0000u) != kPopEnvLeaveOffset && !Reach(BranchTarget(pc, word), stack, pc))
                return false;
            stack.pop_back();
            break;
        case 29: // ret
            if (t1 == KF) return Fail(pc, "return of a float").ok;
            NoteWayOut(stack, pc); // the returned slot stays where it is
            // Taken after the way out is noted, since that looks at the slot this removes.
            if (SlotType(t1) && !Take(stack, static_cast<uint8_t>(t1), pc)) return false;
            return true;
        case 30: // exit
            NoteWayOut(stack, pc);
            return true;
        case 31: // popz, and break
            // Break words share this handler with popz and are told apart by their top byte, the
            // same test the interpreter makes.
            if (word >= 0xFF000000u) {
                // The check only looks at the index; the slot stays for the instructions after it.
                if (InstrField(word) == kBreakCheckIndex && (stack.empty() || stack.back() != KI))
                    return Fail(pc, "an index check with no int on the stack").ok;
                break;
            }
            if (t1 > KS) break; // does nothing
            if (!SlotType(t1)) return Fail(pc, "popz of a float").ok;
            if (!Take(stack, static_cast<uint8_t>(t1), pc)) return false;
            break;
        default: { // binary operators
            if (!SlotType(t1) || !SlotType(t2)) return true; // always refused
            // The right operand was pushed last, so the first type, the top slot, is the right one
            // and the second the left. For multiply, a string as first type over an int gives a
            // string, while the reverse is refused.
            int result = BinaryResult(handler, t2, t1);
            // Decided before the takes, so a refused pair ends the path without its stack being
            // checked.
            if (result < 0) return true; // always refused
            if (!Take(stack, static_cast<uint8_t>(t1), pc) || !Take(stack, static_cast<uint8_t>(t2), pc))
                return false;
            stack.push_back(static_cast<uint8_t>(result));
            break;
        }
        }
        // The sweep has marked next as a start or as the end, so this arrival can fail only on the
        // stack's depth or shape.
        return Reach(next, stack, pc);
    }

    const uint8_t* m_code;
    int m_length;
    std::vector<bool>& m_start;
    std::vector<State>& m_states;
    std::vector<uint8_t>& m_shapes;
    std::vector<uint8_t>& m_stack;
    std::vector<int>& m_work;
    VerifyResult m_result;
};

} // namespace

namespace {

// One per thread, so verifications on different threads need no lock.
thread_local Scratch t_kept;

// The kept scratch, or the caller's own when a verification started inside another.
Scratch& TakeScratch(Scratch& own) {
    // A caller must clear busy when done. Were it left set, later verifications on this thread
    // would each build their own tables again.
    Scratch& scratch = t_kept.busy ? own : t_kept;
    scratch.busy = true;
    return scratch;
}

} // namespace

VerifyResult Bytecode_Verify(const uint8_t* code, int length) {
    Scratch own;
    Scratch& scratch = TakeScratch(own);
    // The result owns its strings and points at nothing in the scratch, so it stays valid once the
    // scratch is reused.
    VerifyResult result = Verifier(code, length, scratch).Run();
    scratch.busy = false;
    return result;
}

bool Bytecode_StackAt(const uint8_t* code, int length, int pc, std::vector<uint8_t>* widths) {
    Scratch own;
    Scratch& scratch = TakeScratch(own);
    // Each call verifies the whole body again, as no shapes are kept between calls. The
    // interpreter asks when it gives back the values of a stopped run.
    bool found = Verifier(code, length, scratch).WidthsAt(pc, widths);
    scratch.busy = false;
    return found;
}
