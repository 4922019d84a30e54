/*
 * Runs compiled code by walking its syntax tree, or hands it to the bytecode machine when the
 * command line asks for that. The entry points at the end lead through RunCode to RunTree, which
 * makes one TreeRun for the run. Its statement and expression methods recurse over the nodes and
 * hand a Status back up, so exit, break, continue and failure all unwind by return value, without
 * exceptions. Variable access goes through a Target worked out from the node. The nesting count,
 * the loop turn counter and g_ErrorRaised are global, so runs nested through script calls share
 * them.
 */
#include "script/tree_interpreter.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "platform/message_box.h"
#include "platform/signals.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/error.h"
#include "script/instance_world.h"
#include "script/parser.h"
#include "script/tree_check.h"
#include "script/variable_access.h"
#include "script/variables.h"
#include "script/vm.h"

namespace {

// Null until Tree_SetExtensionCaller is called; while it is null, a call to an extension function
// fails with an error instead of being made.
TreeExtensionCall g_treeExtensionCall = nullptr;

bool TreeIsReal(const VMValue* v) { return VMValue_Kind(*v) == VALUE_REAL; }
bool TreeIsString(const VMValue* v) { return VMValue_Kind(*v) == VALUE_STRING; }

// kDone must stay zero: callers write "if (int s = ...) return s" to pass everything else upward.
// Loops, with and switch absorb kBreak; loops and with absorb kContinue, but switch passes it on.
// RunTree counts only kFailed as a failure.
enum Status { kDone = 0, kFailed = -1, kExit = -2, kBreak = -3, kContinue = -4 };

// Recursion is counted, never measured on the native stack: every statement and expression level
// takes one unit and every script call kCallUnits (its frames between two tree levels), and past
// kMaxUnits the run ends as the virtual machine's does on a stack overflow.
constexpr int kMaxUnits = 5000;
// A script whose body is just a return of a call to itself costs 24 for the run, 1 for the
// statement and 1 for the call expression. Starting from zero, 192 such levels hold 4,992 units
// and the next run goes past 5,000.
constexpr int kCallUnits = 24;
int g_units = 0;
bool g_overflowShown = false;

// Holds units for as long as the object lives, so it must be a named local of the level it counts.
// The units are added before the test, and the destructor gives them back even when the level
// turns out too deep and returns at once.
class Nesting {
public:
    explicit Nesting(int units) : m_units(units) { g_units += units; }
    ~Nesting() { g_units -= m_units; }
    bool TooDeep() const { return g_units > kMaxUnits; }

private:
    int m_units;
};

// Loops pump window messages every 4,096 turns, as the machine's branches do; a termination request
// leaves the code.
uint32_t g_turns = 0;
bool PumpAndQuit() {
    // A pending quit is looked at on every turn, so it need not wait for the 4,096th. The counter
    // is never reset between loops, so many short loops still add up to a pump.
    if ((++g_turns & 0xFFF) != 0 && !Signals_QuitPending()) return false;
    PumpMessages();
    return Entry_StopRunningCode();
}

// Returns -1, the value of kFailed, so tree levels can return it directly. The flag limits the
// message box to one while the fatal report is under way, and is cleared afterwards so that a
// later overflow shows it again.
int Overflow(CCode* code) {
    if (!g_overflowShown) {
        g_overflowShown = true;
        Platform_MessageBox("Stack overflow...", code && code->m_pName ? code->m_pName : "");
    }
    Code_Error_Fatal("Stack overflow"); // returns only while a debugger watch is evaluated
    g_overflowShown = false;
    return -1;
}

struct Target {
    int instance;
    int id;
    int index;
};

// Frees the value and makes it a copy of source; an empty string keeps no text.
void Assign(VMValue* target, const VMValue* source) {
    // The copy is made before the target is freed, so target and source may be the same value.
    VMValue copy = MakeUndefined();
    CopyValue(&copy, source);
    FreeValue(target);
    *target = copy;
}

// The state of one run of one code. self and other are borrowed and With swaps them for a time;
// the list of locals is owned and dies with the run, so each nested script call has its own.
class TreeRun {
public:
    TreeRun(CCode* code, CInstance* self, CInstance* other) : m_code(code), m_self(self), m_other(other) {}
    ~TreeRun() { delete m_locals; }

    // Evaluates an expression into target, which must already hold a valid value because it is
    // freed when replaced. The answer is kDone or kFailed, never a control-flow status.
    int Eval(const TreeNode& n, VMValue* target) {
        Nesting nesting(1);
        if (nesting.TooDeep()) return Overflow(m_code);
        switch (n.kind) {
        case NODE_CONSTANT:
            Assign(target, &n.value);
            return kDone;
        case NODE_CALL:
            return Call(n, target);
        case NODE_VARIABLE:
        case NODE_SIMPLE_VARIABLE: {
            Target t;
            if (int s = FindTarget(n, &t)) return s;
            return Read(t, n, target);
        }
        case NODE_UNARY: {
            // The operand is evaluated into target itself, then the operator changes it in place.
            // An operator error is reported at the operand's position.
            const TreeNode& operand = n.children[0];
            if (int s = Eval(operand, target)) return s;
            return Code_UnaryOperator(m_code, operand.position, n.type, target) ? kDone : Fail();
        }
        case NODE_BINARY: {
            // Both operands are always evaluated: there is no short-circuit here.
            if (int s = Eval(n.children[0], target)) return s;
            VMValue right = MakeUndefined();
            int s = Eval(n.children[1], &right);
            bool ok =
                s == kDone && Code_BinaryOperator(m_code, n.children[1].position, n.type, target, &right);
            // The right value is freed before either status is looked at, so it is released
            // whether the operand, the operator or neither failed.
            FreeValue(&right);
            if (s) return s;
            return ok ? kDone : Fail();
        }
        default:
            return Error(n, "(Sub-)expression expected.");
        }
    }

    // Clears the result before each statement, so after a full pass it holds what the last
    // statement left. Any status other than kDone stops the block at once with the result
    // untouched, which is how a returned value survives on its way up.
    int Block(const TreeNode& n, VMValue* result) {
        for (const TreeNode& c : n.children) {
            FreeValue(result);
            *result = MakeUndefined();
            if (int s = Statement(c, result)) return s;
        }
        return kDone;
    }

    // Runs one statement. A status other than kDone tells the levels above to stop, and each of
    // them either absorbs it or passes it on.
    int Statement(const TreeNode& n, VMValue* result) {
        Nesting nesting(1);
        if (nesting.TooDeep()) return Overflow(m_code);
        switch (n.kind) {
        case NODE_CALL:
            return Call(n, result);
        case NODE_BLOCK:
            return Block(n, result);
        case NODE_IF: {
            VMValue c = MakeUndefined();
            if (int s = Eval(n.children[0], &c)) return s;
            if (!TreeIsReal(&c)) {
                FreeValue(&c);
                return Error(n.children[0], "Expression expected");
            }
            // This test differs from the one loops use: it compares the double and wants more than
            // 0.5. A condition of exactly 0.5 takes the else branch here but keeps a while loop
            // going.
            if (c.val > 0.5) return Statement(n.children[1], result);
            return n.childCount() > 2 ? Statement(n.children[2], result) : kDone;
        }
        case NODE_WHILE:
            for (;;) {
                // Leaving on a termination request answers kExit, so the whole code ends, not just
                // this loop, and the run still counts as successful.
                if (PumpAndQuit()) return kExit;
                bool truth;
                if (int s = Truth(n.children[0], "bool expression expected", &truth)) return s;
                if (!truth) return kDone;
                FreeValue(result);
                *result = MakeUndefined();
                int s = Statement(n.children[1], result);
                if (s == kBreak) return kDone;
                if (s != kDone && s != kContinue) return s;
            }
        case NODE_DO:
            for (;;) {
                if (PumpAndQuit()) return kExit;
                int s = Statement(n.children[0], result);
                if (s == kBreak) return kDone;
                if (s != kDone && s != kContinue) return s;
                // A continue in the body arrives here too, so the until condition is tested before
                // the next turn.
                bool truth;
                if (int e = Truth(n.children[1], "bool expression expected", &truth)) return e;
                if (truth) return kDone;
            }
        case NODE_FOR: {
            // The children are start, condition, step and body, in that order. Start and step
            // write into scratch, so the result keeps what the body left.
            VMValue scratch = MakeUndefined();
            int s = Statement(n.children[0], &scratch);
            FreeValue(&scratch);
            if (s) return s;
            for (;;) {
                if (PumpAndQuit()) return kExit;
                bool truth;
                if (int e = Truth(n.children[1], "Expression expected", &truth)) return e;
                if (!truth) return kDone;
                s = Statement(n.children[3], result);
                if (s == kBreak) return kDone;
                if (s != kDone && s != kContinue) return s;
                // The step also runs after a continue; without that, a loop whose body continues
                // early would never advance its counter.
                s = Statement(n.children[2], &scratch);
                FreeValue(&scratch);
                if (s) return s;
            }
        }
        case NODE_REPEAT: {
            VMValue c = MakeUndefined();
            if (int s = Eval(n.children[0], &c)) return s;
            if (!TreeIsReal(&c)) {
                FreeValue(&c);
                return Error(n.children[0], "Repeat count must be a number");
            }
            // The count is fixed before the first turn, so the body cannot change it. Halves round
            // to even: 2.5 gives 2 turns and 3.5 gives 4. Zero, negative, NaN and out-of-range
            // counts give none, the last two because they round to INT32_MIN.
            int count = Code_RoundInt32(c.val);
            for (int i = 0; i < count; ++i) {
                if (PumpAndQuit()) return kExit;
                int s = Statement(n.children[1], result);
                if (s == kBreak) return kDone;
                if (s != kDone && s != kContinue) return s;
            }
            return kDone;
        }
        case NODE_EXIT:
            return kExit;
        case NODE_BREAK:
            return kBreak;
        case NODE_CONTINUE:
            return kContinue;
        case NODE_RETURN:
            // The value goes into the result and kExit then carries it out through all enclosing
            // blocks and loops to RunTree, which reports success.
            return Eval(n.children[0], result) ? kFailed : kExit;
        case NODE_WITH:
            return With(n, result);
        case NODE_SWITCH:
            return Switch(n, result);
        case NODE_CASE:
            return Error(n, "Case statement only allowed inside switch statement.");
        case NODE_DEFAULT:
            return Error(n, "Default statement only allowed inside switch statement.");
        // Nothing happens at run time; storage for locals appears when the first one is written.
        case NODE_VAR:
            return kDone;
        case NODE_GLOBALVAR:
            // The declaration takes effect when the statement is reached. From then on, accesses
            // with instance -6 to these names go to the global instead of to self.
            for (const TreeNode& c : n.children) Variable_Global_Declare(c.type);
            return kDone;
        case NODE_ASSIGN:
            return AssignStatement(n, result);
        default:
            return Error(n, "Statement expected.");
        }
    }

private:
    // For failures that the operator code has already reported, so no second message is raised.
    int Fail() { return kFailed; }
    int Error(const TreeNode& n, const char* message) {
        CompileError(m_code, n.position, message);
        return kFailed;
    }

    // while, do-until and for: the condition as a single-precision number of at least 0.5.
    int Truth(const TreeNode& n, const char* message, bool* truth) {
        // Rounding to single precision lets values just under a half pass: 0.49999999 becomes 0.5f
        // and counts as true. NaN counts as false.
        VMValue c = MakeUndefined();
        if (int s = Eval(n, &c)) {
            FreeValue(&c);
            return s;
        }
        if (!TreeIsReal(&c)) {
            FreeValue(&c);
            return Error(n, message);
        }
        *truth = static_cast<float>(c.val) >= 0.5f;
        return kDone;
    }

    // Evaluates the arguments left to right, stopping at the first failure, then picks the callee
    // by the range of n.type: built-in, script or extension. Unused slots hold the real 0, and
    // children beyond kArgumentSlotCount are not evaluated.
    int Call(const TreeNode& n, VMValue* result) {
        VMValue args[kArgumentSlotCount];
        for (VMValue& a : args) a = MakeReal(0);
        int argc = n.childCount() < kArgumentSlotCount ? n.childCount() : kArgumentSlotCount;
        int status = kDone;
        for (int i = 0; i < argc && status == kDone; ++i) status = Eval(n.children[i], &args[i]);
        if (status == kDone) {
            int f = n.type;
            if (f < kScriptIdBase) {
                BuiltinFunctionRow* row = Builtin_Row(f);
                // The result is 0 unless the function sets it, and stays 0 when there is no row or
                // no function behind the id.
                FreeValue(result);
                *result = MakeReal(0);
                if (row) {
                    ++row->callCount;
                    g_CurrentBuiltinName = row->name;
                    // The count is taken before the call so that only a report made during this
                    // call stops the code, not one left from earlier.
                    unsigned stops = g_CodeStopReports;
                    if (g_ProfilerSampling) g_VMProfiler.enter(0, f);
                    if (row->fn) row->fn(*result, m_self, m_other, argc, args);
                    if (g_ProfilerSampling) g_VMProfiler.leave();
                    // A fatal report inside the built-in ends the code here.
                    if (g_CodeStopReports != stops) status = kFailed;
                }
            } else if (f < kExtensionIdBase) {
                if (!Script_Execute(f - kScriptIdBase, m_self, m_other, argc, result, args)) status = kFailed;
            } else if (!g_treeExtensionCall) {
                status = Error(n, "Extension functions are not available yet.");
            } else {
                FreeValue(result);
                *result = MakeReal(0);
                if (!g_treeExtensionCall(f - kExtensionIdBase, m_self, m_other, argc, args, result))
                    status = kFailed;
            }
        }
        for (VMValue& a : args) FreeValue(&a);
        return status;
    }

    // An index expression: a real, rounded, in 0 .. 31999.
    int Index(const TreeNode& n, int* out) {
        VMValue v = MakeUndefined();
        if (int s = Eval(n, &v)) {
            FreeValue(&v);
            return s;
        }
        if (!TreeIsReal(&v)) {
            FreeValue(&v);
            return Error(n, "Wrong type of array index");
        }
        // The range is checked after rounding, so -0.4 is accepted as 0 while 31999.5 becomes
        // 32000 and is refused. NaN rounds to INT32_MIN and is reported as a negative index.
        int i = Code_RoundInt32(v.val);
        if (i < 0) return Error(n, "Negative array index");
        if (i >= kArrayRowStride) return Error(n, "Array index >= 32000");
        *out = i;
        return kDone;
    }

    // Works out instance, variable and index without touching the variable. A simple variable
    // carries its instance in the node; otherwise the first child is evaluated for it and the next
    // one or two children give the indexes.
    int FindTarget(const TreeNode& n, Target* t) {
        t->id = n.type;
        t->index = kNoArrayIndex;
        if (n.kind == NODE_SIMPLE_VARIABLE) {
            t->instance = n.instance;
            return kDone;
        }
        VMValue v = MakeUndefined();
        if (int s = Eval(n.children[0], &v)) {
            FreeValue(&v);
            return s;
        }
        if (!TreeIsReal(&v)) {
            FreeValue(&v);
            return Error(n.children[0], "Wrong type of variable index");
        }
        t->instance = Code_RoundInt32(v.val);
        if (n.childCount() >= 2) {
            int first;
            if (int s = Index(n.children[1], &first)) return s;
            t->index = first;
            if (n.childCount() >= 3) {
                int second;
                if (int s = Index(n.children[2], &second)) return s;
                // Two indexes are packed into one number: [2, 5] becomes 2 * 32000 + 5 = 64005.
                // Since Index keeps both below 32000, the largest result is 1,023,999,999, which
                // fits in an int.
                t->index = first * kArrayRowStride + second;
            }
        }
        return kDone;
    }

    // Instances -1 and -2 follow m_self and m_other, so they change inside a with statement, while
    // locals (-7) stay those of the run. Instance -4 has no variables, and values not listed go to
    // the general lookup.
    bool ReadRaw(const Target& t, VMValue* out) {
        switch (t.instance) {
        case -7: {
            // Reading before any local was written asks an empty list, so a read never creates
            // one.
            CVariableList none;
            return (m_locals ? m_locals : &none)->Get(t.id, t.index, out);
        }
        case -6:
            // Whether the name is a declared global is decided at each access, so the same node
            // can read self first and the global after a globalvar statement has run.
            return Variable_Global_IsDeclared(t.id) ? Variable_Global_GetValue(t.id, t.index, out)
                                                    : Variable_GetValue_Direct(m_self, t.id, t.index, out);
        case -5:
            return Variable_Global_GetValue(t.id, t.index, out);
        case -4:
            return false;
        case -2:
            return Variable_GetValue_Direct(m_other, t.id, t.index, out);
        case -1:
            return Variable_GetValue_Direct(m_self, t.id, t.index, out);
        default:
            return Variable_GetValue(t.instance, t.id, t.index, out);
        }
    }

    int Read(const Target& t, const TreeNode& at, VMValue* target) {
        // Reading into a separate value leaves target as it was when the variable is unknown. On
        // success v is handed over to target, so it must not be freed here.
        VMValue v = MakeReal(0);
        if (!ReadRaw(t, &v)) {
            FreeValue(&v);
            std::string message = std::string("Unknown variable ") + VM_VariableName(t.id);
            if (t.index != kNoArrayIndex) message += " or array index out of bounds";
            return Error(at, message.c_str());
        }
        FreeValue(target);
        *target = v;
        return kDone;
    }

    bool Write(const Target& t, VMValue* value) {
        switch (t.instance) {
        case -7:
            if (!m_locals) m_locals = new CVariableList();
            m_locals->Set(t.id, t.index, value);
            return true;
        case -6:
            if (Variable_Global_IsDeclared(t.id)) {
                Variable_Global_SetValue(t.id, t.index, value);
                return true;
            }
            return Variable_SetValue_Direct(m_self, t.id, t.index, value);
        case -5:
            Variable_Global_SetValue(t.id, t.index, value);
            return true;
        case -4:
            return false;
        case -2:
            return Variable_SetValue_Direct(m_other, t.id, t.index, value);
        case -1:
            return Variable_SetValue_Direct(m_self, t.id, t.index, value);
        default:
            return Variable_SetValue(t.instance, t.id, t.index, value);
        }
    }

    // The target is worked out once, before the right side, and used for both the read and the
    // write, so a call inside an index runs only once. The result ends up holding the assigned
    // value.
    int AssignStatement(const TreeNode& n, VMValue* result) {
        // Pairs each compound assignment's token with the token of the binary operator it applies;
        // 101 is plain assignment and needs no entry.
        static const int kOperatorOf[][2] = {{102, 210}, {103, 211}, {104, 212}, {105, 213},
                                             {114, 217}, {115, 218}, {116, 219}};
        Target t;
        if (int s = FindTarget(n.children[0], &t)) return s;
        VMValue value = MakeUndefined();
        if (int s = Eval(n.children[1], &value)) {
            FreeValue(&value);
            return s;
        }
        if (n.type == 101) {
            Assign(result, &value);
        } else {
            int op = 0;
            for (const auto& m : kOperatorOf)
                if (m[0] == n.type) op = m[1];
            // The old value is read only after the right side has run. If a global x is 1 and the
            // right side is a script that sets x to 10 and returns 5, an adding assignment stores
            // 15.
            int s = Read(t, n.children[0], result);
            bool ok = s == kDone && op && Code_BinaryOperator(m_code, n.position, op, result, &value);
            if (!ok) {
                FreeValue(&value);
                return s ? s : Fail();
            }
        }
        FreeValue(&value);
        if (!Write(t, result)) return Error(n, "Cannot assign to the variable");
        return kDone;
    }

    int With(const TreeNode& n, VMValue* result) {
        VMValue v = MakeUndefined();
        if (int s = Eval(n.children[0], &v)) {
            FreeValue(&v);
            return s;
        }
        if (!TreeIsReal(&v)) {
            FreeValue(&v);
            return Error(n.children[0], "Object id expected");
        }
        int selector = Code_RoundInt32(v.val);
        if (selector == -7) return Error(n.children[0], "Cannot use local in with statement.");
        if (selector == -5) return Error(n.children[0], "Cannot use global in with statement.");

        // The instances are gathered before the body first runs, so those created by the body are
        // not visited. A selector that matches no branch, such as -4, leaves the list empty and
        // the body does not run.
        std::vector<CInstance*> chosen;
        InstanceWorld* world = InstanceWorld_Get();
        auto collect = [&](CInstance* instance) {
            chosen.push_back(instance);
            return true;
        };
        // An object index names its own instances only, not those of its children. The lists are
        // walked as the body changes them: an instance destroyed or deactivated by an earlier pass is
        // skipped.
        bool walk = false;
        if (selector >= kUserVariableIdBase) {
            CInstance* found = world ? world->FindById(selector) : nullptr;
            if (found && world->IsLive(found)) chosen.push_back(found);
        } else if (selector >= 0) {
            if (world) world->ForEach(INSTANCES_OF_OBJECT_ONLY, selector, collect);
            walk = true;
        } else if (selector == -3) {
            if (world) world->ForEach(INSTANCES_ROOM_ACTIVE, -1, collect);
            walk = true;
        } else if (selector == -2) {
            chosen.push_back(m_other);
        } else if (selector == -1 || selector == -6) {
            chosen.push_back(m_self);
        }

        CInstance* savedSelf = m_self;
        CInstance* savedOther = m_other;
        int status = kDone;
        for (CInstance* instance : chosen) {
            // A null world is not reached here: walk is only acted on inside the loop, and without
            // a world the walking branches leave the list empty.
            if (walk && !world->IsLive(instance)) continue;
            m_self = instance;
            // Inside the body, other is the instance that was self outside. Both are restored
            // after each pass before the status is looked at, so break, exit and failure all leave
            // them correct.
            m_other = savedSelf;
            status = Statement(n.children[1], result);
            m_self = savedSelf;
            m_other = savedOther;
            if (status == kBreak) return kDone;
            if (status != kDone && status != kContinue) return status;
        }
        return kDone;
    }

    // Reals must be exactly equal and a real never matches a string. A null text and an empty one
    // count as the same string.
    static bool LabelMatches(const VMValue& a, const VMValue& b) {
        if (TreeIsReal(&a) && TreeIsReal(&b)) return a.val == b.val;
        if (TreeIsString(&a) && TreeIsString(&b)) {
            bool ea = !a.str || !*a.str, eb = !b.str || !*b.str;
            if (ea || eb) return ea && eb;
            return std::strcmp(a.str, b.str) == 0;
        }
        return false;
    }

    static bool IsLabel(const TreeNode& c) {
        return c.kind == NODE_CASE || c.kind == NODE_DEFAULT || c.kind == NODE_CASE_CONSTANT;
    }

    // Labels and statements lie side by side in one flat list after the value. The first loop
    // finds the starting label, the second runs the statements from there.
    int Switch(const TreeNode& n, VMValue* result) {
        VMValue value = MakeUndefined();
        if (int s = Eval(n.children[0], &value)) {
            FreeValue(&value);
            return s;
        }
        int start = -1;
        for (int i = 1; i < n.childCount() && start < 0; ++i) {
            const TreeNode& c = n.children[i];
            if (c.kind == NODE_DEFAULT) {
                // The search stops at the first default or matching case in list order, so cases
                // written after a default are not tested.
                start = i;
            } else if (c.kind == NODE_CASE || c.kind == NODE_CASE_CONSTANT) {
                VMValue label = MakeUndefined();
                // Remembers an error that was raised before this label, so that ignoring the
                // label's own error does not wipe it out.
                bool saved = g_ErrorRaised;
                if (Eval(c.children[0], &label) == kDone && LabelMatches(value, label))
                    start = i;
                else if (!saved)
                    g_ErrorRaised = false; // a failing label is ignored
                FreeValue(&label);
            }
        }
        FreeValue(&value);
        if (start < 0) return kDone;
        for (int i = start + 1; i < n.childCount(); ++i) {
            // Later labels are stepped over, so execution falls through: with case 1, A, case 2,
            // B, break and a value of 1, both A and B run before the break ends the switch.
            if (IsLabel(n.children[i])) continue;
            int s = Statement(n.children[i], result);
            if (s == kBreak) return kDone;
            if (s) return s;
        }
        return kDone;
    }

    CCode* m_code;
    CInstance* m_self;
    CInstance* m_other;
    CVariableList* m_locals = nullptr;
};

// Runs one code from its tree. Each refusal raises an error first, and the final answer is true
// for everything but kFailed, so an exit, or a break outside any loop, still counts as success.
bool RunTree(CInstance* self, CInstance* other, CCode* code, VMValue* result) {
    if (!code->m_compiled) {
        CompileError(code, 0, "Internal Error: Executing non-compiled code->");
        return false;
    }
    // Tested before the instances are, so a folded constant can be had without a self or other.
    if (code->m_kind == eCodeConstant) {
        Assign(result, &code->m_value);
        return true;
    }
    if (!self || !other) {
        CompileError(code, 0, "Internal Error: Executing code for nil instance.");
        return false;
    }
    FreeValue(result);
    *result = MakeUndefined();
    const TreeNode* root = code->m_pTree;
    if (!root) {
        // Code that only exists as bytecode (a game with a CODE chunk) still runs, in the machine.
        if (code->m_pVM)
            RunBytecode(code->m_pName, self, other, code->m_pVM, result, code->m_pDebugInfo,
                        code->m_pSourceCopy);
        // Success is read from the error flag here, which relies on RunCode having cleared it
        // before the run.
        return !g_ErrorRaised;
    }
    // Held until the run ends, so the cost of a script call adds to the levels of its callers.
    Nesting nesting(kCallUnits);
    if (nesting.TooDeep()) return Overflow(code) != kFailed;
    TreeRun run(code, self, other);
    int status;
    // An expression leaves its value as the result; a program leaves what its last statement or a
    // return put there.
    if (code->m_kind == eCodeExpression) {
        status = run.Eval(*root, result);
    } else if (root->kind == NODE_EMPTY_PROGRAM) {
        status = kDone;
    } else if (root->kind == NODE_BLOCK) {
        status = run.Block(*root, result);
    } else {
        CompileError(code, root->position, "This is not a program.");
        status = kFailed;
    }
    return status != kFailed;
}

} // namespace

namespace {

// ExecuteCode, inline in the runner every script_execute goes through.
[[gnu::always_inline]] inline bool RunCode(CInstance* self, CInstance* other, CCode* code, VMValue* result) {
    // Cleared before the null test, so null code answers false without an old error seeming to
    // belong to it.
    g_ErrorRaised = false;
    if (!code) return false;
    if (!g_CommandLine.bytecodeMachine) {
        if (g_ProfilerSampling) g_VMProfiler.enter(1, code->m_codeIndex);
        bool ok = RunTree(self, other, code, result);
        if (g_ProfilerSampling) g_VMProfiler.leave();
        return ok;
    }
    if (code->m_kind == eCodeConstant) {
        Assign(result, &code->m_value);
        return true;
    }
    if (code->m_pVM) return RunCodeBytecode(code, self, other, result);
    return !g_ErrorRaised;
}

} // namespace

bool ExecuteCode(CInstance* self, CInstance* other, CCode* code, VMValue* result) {
    return RunCode(self, other, code, result);
}

// For callers that do not handle errors themselves: a failure is reported here and the flag
// cleared, so later code does not see it as its own.
bool ExecuteCodeAndReport(CInstance* self, CInstance* other, CCode* code, VMValue* result) {
    if (ExecuteCode(self, other, code, result)) return true;
    ReportRuntimeError(Code_ErrorText ? Code_ErrorText : "", false);
    g_ErrorRaised = false;
    return false;
}

namespace {

// What a failed run leaves as its result.
constexpr const char* kFailedRun = "ERROR";

// The runner past its common case, apart: the common case then needs no frame of its own.
[[gnu::noinline]] bool RunCodeOrFail(CCode* code, CInstance* self, CInstance* other, VMValue* result) {
    if (RunCode(self, other, code, result)) return true;
    // Whatever the run had left in the result is freed and replaced, so a caller sees the error
    // text rather than a partial value.
    FreeValue(result);
    *result = MakeString(kFailedRun);
    return false;
}

} // namespace

// The shortcut's conditions are the ones under which RunCode would also end in RunCodeBytecode.
// Null code, constants, tree runs and code without bytecode take the slower way, and both ways are
// given the same failure text.
bool ExecuteCodeRunner(CCode* code, CInstance* self, CInstance* other, VMValue* result) {
    // The machine's run of a block's bytecode answers for the runner.
    if (code && g_CommandLine.bytecodeMachine && code->m_kind != eCodeConstant && code->m_pVM) [[likely]]
        return RunCodeBytecode(code, self, other, result, kFailedRun);
    return RunCodeOrFail(code, self, other, result);
}

// Replaces the one caller shared by all runs; passing null brings back the error for extension
// calls.
void Tree_SetExtensionCaller(TreeExtensionCall call) { g_treeExtensionCall = call; }
TreeExtensionCall Tree_ExtensionCaller() { return g_treeExtensionCall; }
