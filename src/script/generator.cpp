#include "script/generator.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/error.h"
#include "script/parser.h"
#include "script/tree_check.h"
#include "script/tree_interpreter.h"
#include "script/variables.h"
#include "script/verifier.h"
#include "script/vm.h"
#include "script/with.h"

namespace {

bool IsReal(const VMValue* v) { return VMValue_Kind(*v) == VALUE_REAL; }
bool IsString(const VMValue* v) { return VMValue_Kind(*v) == VALUE_STRING; }

// A growing byte buffer of tracked memory, handed to the code whole at the end.
class WriteBuffer {
public:
    WriteBuffer() : m_data(static_cast<uint8_t*>(QV_ALLOC(16, false))), m_capacity(16) {}
    ~WriteBuffer() { MemoryManager::Free(m_data); }
    WriteBuffer(const WriteBuffer&) = delete;
    WriteBuffer& operator=(const WriteBuffer&) = delete;

    void Write(const void* bytes, int n) {
        while (m_capacity - m_size < n) {
            auto* grown = static_cast<uint8_t*>(QV_ALLOC(m_capacity * 2, false));
            std::memcpy(grown, m_data, m_size);
            MemoryManager::Free(m_data);
            m_data = grown;
            m_capacity *= 2;
        }
        std::memcpy(m_data + m_size, bytes, n);
        m_size += n;
    }
    int Size() const { return m_size; }
    uint8_t* At(int offset) { return m_data + offset; }
    // The bytes as an owned code buffer; null when nothing was written.
    VMBuffer* Take() {
        if (m_size == 0) return nullptr;
        auto* buffer = new VMBuffer(m_data, m_size, true);
        m_data = nullptr;
        m_size = m_capacity = 0;
        return buffer;
    }

private:
    uint8_t* m_data;
    int m_capacity;
    int m_size = 0;
};

struct CodeLabel {
    int position = 0;
    bool placed = false;
    int uses = 0;
    std::vector<int> patches; // offsets of branch words waiting for the label
};

// Open statements that break and continue leave, innermost last.
enum ConstructKind { kLoop, kRepeat, kWith, kSwitch };
struct Construct {
    ConstructKind kind;
    CodeLabel* breakLabel;
    CodeLabel* continueLabel; // null for a switch
    int switchType;           // the switched value's type, still on the stack
};

bool IsComparison(int op) { return op == 101 || (op >= 204 && op <= 209); }

uint8_t CompoundOpcode(int op) {
    switch (op) {
    case 102:
        return eOp_Add;
    case 103:
        return eOp_Sub;
    case 104:
        return eOp_Mul;
    case 105:
        return eOp_Div;
    case 114:
        return eOp_Or;
    case 115:
        return eOp_And;
    case 116:
        return eOp_Xor;
    default:
        return 0;
    }
}

int SlotWidth(int t) { return t == eVMT_Error ? 0 : StackSlotSize(t); }

bool IsWholeType(int t) { return t == eVMT_Int || t == eVMT_Long; }
bool IsRealConstant(const TreeNode& n) { return n.kind == NODE_CONSTANT && IsReal(&n.value); }

bool IsNumberType(int t) { return t == eVMT_Double || t == eVMT_Float || t == eVMT_Int || t == eVMT_Long; }

// The type the machine pushes for an arithmetic or bitwise pair.
int ResultType(uint8_t opcode, int left, int right) {
    if ((left == eVMT_Long && right == eVMT_Double) || (left == eVMT_Double && right == eVMT_Long))
        return eVMT_Double;
    if (opcode == eOp_Mul &&
        ((left == eVMT_String && IsNumberType(right)) || (right == eVMT_String && IsNumberType(left))))
        return eVMT_String;
    return SlotWidth(right) > SlotWidth(left) ? right : left;
}

class Generator {
public:
    void Program(const TreeNode& root) { Statement(root); }
    void Expression(const TreeNode& root) {
        MarkLine(root.position);
        Expr(root);
        ConvTo(eVMT_Variable);
    }
    VMBuffer* TakeCode() { return m_code.Take(); }
    // The line table: {bytecode offset, source position} per statement, as the debug-information file
    // carries it, so that reports and the debugger find the line of generated code too.
    VMBuffer* TakeLines() {
        if (m_lines.empty()) return nullptr;
        const int bytes = static_cast<int>(m_lines.size() * sizeof(uint32_t));
        auto* block = static_cast<uint8_t*>(QV_ALLOC(static_cast<size_t>(bytes), false));
        std::memcpy(block, m_lines.data(), static_cast<size_t>(bytes));
        return new VMBuffer(block, bytes, true);
    }

private:
    // --- emitting --------------------------------------------------------------------------------
    void Word(uint32_t w) { m_code.Write(&w, 4); }
    void Op(uint8_t op, int type1 = 0, int type2 = 0, uint16_t field = 0) {
        Word(EncodeInstruction(op, type1, type2, field));
    }
    void PushInt(int32_t v) {
        Op(eOp_Push, eVMT_Int);
        Word(static_cast<uint32_t>(v));
    }

    CodeLabel* NewLabel() {
        m_labels.push_back(std::make_unique<CodeLabel>());
        return m_labels.back().get();
    }
    void Branch(uint8_t op, CodeLabel* label) {
        int at = m_code.Size();
        if (label->placed) {
            Word(EncodeBranch(op, (label->position - at) / 4));
        } else {
            label->patches.push_back(at);
            Word(EncodeBranch(op, 0));
        }
    }
    void Place(CodeLabel* label) {
        label->position = m_code.Size();
        label->placed = true;
        for (int at : label->patches) {
            uint32_t w = ReadU32(m_code.At(at));
            WriteU32(m_code.At(at), EncodeBranch(InstrOpcode(w), (label->position - at) / 4));
        }
        label->patches.clear();
    }

    // --- the type stack (grows with the nesting of the expression) -------------------------------
    void PushType(int t) { m_types.push_back(static_cast<uint8_t>(t)); }
    int PopType() {
        if (m_types.empty()) return eVMT_Error;
        int t = m_types.back();
        m_types.pop_back();
        return t;
    }
    int TopType() const { return m_types.empty() ? int(eVMT_Error) : int(m_types.back()); }
    void ConvTo(int target) {
        int t = PopType();
        if (t != target) Op(eOp_Conv, t, target);
        PushType(target);
    }

    // --- expressions -----------------------------------------------------------------------------
    // A whole real that fits 32 bits is pushed as an integer: every use the generator makes of it answers
    // as the real would (see Truth and Binary). A wider whole real stays a real: as a 64-bit integer it
    // would keep its low 32 bits where a real converts to the machine's indefinite value, and complement,
    // divide and combine in 64 bits where a variable holding it does not.
    void Constant(const VMValue& value) {
        if (IsReal(&value)) {
            double d = value.val;
            // A negative zero is a real: as an integer it would lose its sign.
            bool integral = std::isfinite(d) && std::fabs(d) < 9.2e18 &&
                            d == static_cast<double>(static_cast<int64_t>(d)) && !(d == 0 && std::signbit(d));
            if (integral && d >= -32768 && d <= 32767) {
                Word(kPushShortBase | (static_cast<uint32_t>(static_cast<int32_t>(d)) & 0xFFFF));
                PushType(eVMT_Int);
            } else if (integral && d >= INT32_MIN && d <= INT32_MAX) {
                PushInt(static_cast<int32_t>(d));
                PushType(eVMT_Int);
            } else {
                Op(eOp_Push, eVMT_Double);
                m_code.Write(&d, 8);
                PushType(eVMT_Double);
            }
        } else if (IsString(&value)) {
            Op(eOp_Push, eVMT_String);
            Word(static_cast<uint32_t>(Code_AddRuntimeString(value.str)));
            PushType(eVMT_String);
        }
    }

    // Pushes what a variable reference takes from the stack (instance, then the packed index) and
    // answers the reference word; *field gets the selector when it travels in the instruction.
    uint32_t VariableAddress(const TreeNode& n, uint16_t* field) {
        uint32_t flags = 0;
        *field = 0;
        if (n.kind == NODE_SIMPLE_VARIABLE) {
            int sel = n.instance;
            flags = kVarRefNoIndex;
            if (sel >= -32768 && sel <= 32767) {
                *field = static_cast<uint16_t>(sel);
                flags |= kVarRefSelectorInField;
            } else if (sel >= kUserVariableIdBase && sel - kUserVariableIdBase <= 32767) {
                *field = static_cast<uint16_t>(sel - kUserVariableIdBase);
                flags |= kVarRefSelectorInField | kVarRefInstanceId;
            } else {
                // Too wide for the 16-bit field: the selector goes on the stack.
                PushInt(sel);
                PushType(eVMT_Int);
            }
            return EncodeVarRef(static_cast<uint32_t>(n.type), flags);
        }
        Expr(n.children[0]);
        ConvTo(eVMT_Int);
        if (n.childCount() >= 2) {
            Expr(n.children[1]);
            ConvTo(eVMT_Int);
            if (n.childCount() >= 3) {
                PushInt(kArrayRowStride);
                Op(eOp_Mul, eVMT_Int, eVMT_Int);
                Expr(n.children[2]);
                ConvTo(eVMT_Int);
                Op(eOp_Add, eVMT_Int, eVMT_Int);
                PopType();
            }
        } else {
            flags = kVarRefNoIndex;
        }
        return EncodeVarRef(static_cast<uint32_t>(n.type), flags);
    }
    // Drops the address types VariableAddress pushed.
    void DropAddress(uint32_t ref) {
        if (!(ref & kVarRefSelectorInField)) PopType();
        if (!(ref & kVarRefNoIndex)) PopType();
    }

    void Variable(const TreeNode& n) {
        uint16_t field;
        uint32_t ref = VariableAddress(n, &field);
        DropAddress(ref);
        Op(eOp_Push, eVMT_Variable, 0, field);
        Word(ref);
        PushType(eVMT_Variable);
    }

    void Call(const TreeNode& n) {
        for (int i = n.childCount() - 1; i >= 0; --i) {
            Expr(n.children[i]);
            ConvTo(eVMT_Variable);
            PopType();
        }
        Op(eOp_Call, eVMT_Int, 0, static_cast<uint16_t>(n.childCount()));
        Word(static_cast<uint32_t>(n.type));
        PushType(eVMT_Variable);
    }

    // The truth of a value, as a boolean: a real constant's is known here, and an integer (a constant, or
    // what a bitwise operator gave) is true as the same real is, above one half; the machine's own test
    // of an integer is "not 0", which would make -1 true.
    void Truth(const TreeNode& n) {
        if (IsRealConstant(n)) {
            Word(kPushShortBase | (Value_RealTruth(n.value.val) ? 1u : 0u));
            PushType(eVMT_Int);
            ConvTo(eVMT_Bool);
            return;
        }
        Expr(n);
        TopToTruth();
    }
    void TopToTruth() {
        if (IsWholeType(TopType())) ConvTo(eVMT_Double);
        ConvTo(eVMT_Bool);
    }

    void Unary(const TreeNode& n) {
        Expr(n.children[0]);
        int t = TopType();
        switch (n.type) {
        case 203:
            if (t == eVMT_Bool || t == eVMT_String || t == eVMT_Error) {
                Op(eOp_Not, t);
            } else {
                TopToTruth();
                Op(eOp_Not, eVMT_Bool);
            }
            break;
        case 211:
            // The negative of the most negative 32-bit integer is a real, as it is for a variable; a
            // boolean's negative is a number's (the machine would negate the word and keep it a boolean).
            if (IsWholeType(t) || t == eVMT_Bool) ConvTo(eVMT_Double);
            Op(eOp_Neg, TopType());
            break;
        case 220:
            // A boolean's complement is a whole number's, not the logical not.
            if (t == eVMT_Double || t == eVMT_Float || t == eVMT_Variable || t == eVMT_Bool) {
                ConvTo(eVMT_Int);
                Op(eOp_Not, eVMT_Int);
            } else {
                Op(eOp_Not, t);
            }
            break;
        default:
            break;
        }
    }

    void AdjustOperand(int op) {
        int t = TopType();
        if (op >= 210 && op <= 215) {
            if (t == eVMT_Bool) ConvTo(eVMT_Int);
        } else if (op == 217 || op == 218 || op == 219 || op == 221 || op == 222) {
            if (t != eVMT_Int) ConvTo(eVMT_Int);
        }
    }

    // A boolean compared with a real would be compared by the truncated difference (true equal to 0.7),
    // and with a text by the machine's own rule for a boolean and a text: it is compared as the number it
    // stands for, as a variable holding it is, so against a text it stops the game as a number does.
    void BooleanToCompare() {
        if (TopType() == eVMT_Bool) ConvTo(eVMT_Int);
    }

    // An operand of && || ^^ is its truth; the machine's integer rules apply only where they answer as
    // the reals (what a variable holds) do: two integers add, subtract and multiply with wrapping,
    // divide as integers and leave an unsigned zero remainder, and an integer divided by div takes a
    // real divisor as a 32-bit one, so there the integers are made reals first.
    void BinaryOperand(int op, const TreeNode& n, bool left) {
        if (op == 201 || op == 202 || op == 216) {
            Truth(n);
            return;
        }
        Expr(n);
        const int t = TopType();
        if (IsComparison(op)) {
            BooleanToCompare();
            return;
        }
        if (op == 214 && left && (IsWholeType(t) || t == eVMT_Bool)) {
            ConvTo(eVMT_Double);
            return;
        }
        AdjustOperand(op);
        const int below = m_types.size() >= 2 ? m_types[m_types.size() - 2] : int(eVMT_Error);
        if (op >= 210 && op <= 215 && op != 214 && !left && IsWholeType(TopType()) && IsWholeType(below))
            ConvTo(eVMT_Double);
    }

    void Binary(const TreeNode& n) {
        int op = n.type;
        BinaryOperand(op, n.children[0], true);
        BinaryOperand(op, n.children[1], false);
        int right = PopType(), left = PopType();
        uint8_t opcode = Code_BinaryOpcode(op);
        if (!opcode) return;
        Op(opcode, right, left);
        PushType(IsComparison(op) ? eVMT_Bool : ResultType(opcode, left, right));
    }

    void Expr(const TreeNode& n) {
        switch (n.kind) {
        case NODE_CONSTANT:
            Constant(n.value);
            break;
        case NODE_CALL:
            Call(n);
            break;
        case NODE_VARIABLE:
        case NODE_SIMPLE_VARIABLE:
            Variable(n);
            break;
        case NODE_UNARY:
            Unary(n);
            break;
        case NODE_BINARY:
            Binary(n);
            break;
        default:
            break;
        }
    }

    // --- statements ------------------------------------------------------------------------------
    void Store(const TreeNode& target, int valueType) {
        uint16_t field;
        uint32_t ref = VariableAddress(target, &field);
        DropAddress(ref);
        Op(eOp_Pop, eVMT_Variable, valueType, field);
        Word(ref);
    }

    void Assign(const TreeNode& n) {
        const TreeNode& target = n.children[0];
        const TreeNode& value = n.children[1];
        if (n.type == 101) {
            Expr(value);
            Store(target, PopType());
            return;
        }
        uint8_t opcode = CompoundOpcode(n.type);
        if (!opcode) return;
        Expr(target);
        Expr(value);
        int t = TopType();
        if (n.type <= 105) {
            if (t == eVMT_Bool) ConvTo(eVMT_Int);
        } else if (t != eVMT_Int && t != eVMT_Long) {
            ConvTo(eVMT_Int);
        }
        int right = PopType();
        PopType();
        Op(opcode, right, eVMT_Variable);
        Store(target, eVMT_Variable);
    }

    void Condition(const TreeNode& n) {
        Truth(n);
        PopType();
    }

    void Body(const TreeNode& n, ConstructKind kind, CodeLabel* brk, CodeLabel* cont, int switchType = 0) {
        m_open.push_back(Construct{kind, brk, cont, switchType});
        Statement(n);
        m_open.pop_back();
    }

    // Drops the switched values that lie above the construct at depth `below`.
    void DropSwitchValues(size_t below) {
        for (size_t i = m_open.size(); i-- > below;)
            if (m_open[i].kind == kSwitch) Op(eOp_Popz, m_open[i].switchType);
    }

    void If(const TreeNode& n) {
        CodeLabel* elseLabel = NewLabel();
        Condition(n.children[0]);
        Branch(eOp_Bf, elseLabel);
        Statement(n.children[1]);
        if (n.childCount() > 2) {
            CodeLabel* end = NewLabel();
            Branch(eOp_B, end);
            Place(elseLabel);
            Statement(n.children[2]);
            Place(end);
        } else {
            Place(elseLabel);
        }
    }

    void While(const TreeNode& n) {
        CodeLabel* top = NewLabel();
        CodeLabel* end = NewLabel();
        Place(top);
        Condition(n.children[0]);
        Branch(eOp_Bf, end);
        Body(n.children[1], kLoop, end, top);
        Branch(eOp_B, top);
        Place(end);
    }

    void Do(const TreeNode& n) {
        CodeLabel* top = NewLabel();
        CodeLabel* test = NewLabel();
        CodeLabel* end = NewLabel();
        Place(top);
        Body(n.children[0], kLoop, end, test);
        Place(test);
        Condition(n.children[1]);
        Branch(eOp_Bf, top);
        Place(end);
    }

    void For(const TreeNode& n) {
        CodeLabel* start = NewLabel();
        CodeLabel* next = NewLabel();
        CodeLabel* end = NewLabel();
        Statement(n.children[0]);
        Place(start);
        Condition(n.children[1]);
        Branch(eOp_Bf, end);
        Body(n.children[3], kLoop, end, next);
        Place(next);
        Statement(n.children[2]);
        Branch(eOp_B, start);
        Place(end);
    }

    void Repeat(const TreeNode& n) {
        CodeLabel* top = NewLabel();
        CodeLabel* next = NewLabel();
        CodeLabel* end = NewLabel();
        Expr(n.children[0]);
        ConvTo(eVMT_Int);
        PopType();
        Op(eOp_Dup, eVMT_Int);
        PushInt(0);
        Op(eOp_Sle, eVMT_Int, eVMT_Int);
        Branch(eOp_Bt, end);
        Place(top);
        Body(n.children[1], kRepeat, end, next);
        Place(next);
        PushInt(1);
        Op(eOp_Sub, eVMT_Int, eVMT_Int);
        Op(eOp_Dup, eVMT_Int);
        Op(eOp_Conv, eVMT_Int, eVMT_Bool);
        Branch(eOp_Bt, top);
        Place(end);
        Op(eOp_Popz, eVMT_Int);
    }

    void With(const TreeNode& n) {
        CodeLabel* start = NewLabel();
        CodeLabel* popEnv = NewLabel();
        CodeLabel* brk = NewLabel();
        Expr(n.children[0]);
        ConvTo(eVMT_Int);
        PopType();
        Branch(eOp_PushEnv, popEnv);
        Place(start);
        Body(n.children[1], kWith, brk, popEnv);
        Place(popEnv);
        Branch(eOp_PopEnv, start);
        if (brk->uses > 0) {
            CodeLabel* cleanUp = NewLabel();
            Branch(eOp_B, cleanUp);
            Place(brk);
            Word(kPopEnvLeaveWord);
            Place(cleanUp);
        } else {
            Place(brk);
        }
    }

    void Switch(const TreeNode& n) {
        Expr(n.children[0]);
        BooleanToCompare();
        int t = PopType();
        CodeLabel* end = NewLabel();
        std::vector<CodeLabel*> clauses(n.childCount(), nullptr);
        for (int i = 1; i < n.childCount(); ++i) {
            const TreeNode& c = n.children[i];
            if (c.kind == NODE_CASE || c.kind == NODE_CASE_CONSTANT) {
                Op(eOp_Dup, t);
                if (c.kind == NODE_CASE_CONSTANT && c.children.empty())
                    Constant(c.value);
                else
                    Expr(c.children[0]);
                BooleanToCompare();
                int lt = PopType();
                Op(eOp_Seq, lt, t);
                clauses[i] = NewLabel();
                Branch(eOp_Bt, clauses[i]);
            } else if (c.kind == NODE_DEFAULT) {
                clauses[i] = NewLabel();
                Branch(eOp_B, clauses[i]);
            }
        }
        Branch(eOp_B, end);
        m_open.push_back(Construct{kSwitch, end, nullptr, t});
        std::vector<CodeLabel*> pending;
        for (int i = 1; i < n.childCount(); ++i) {
            if (clauses[i]) {
                pending.push_back(clauses[i]);
                continue;
            }
            const TreeNode& c = n.children[i];
            if (c.kind == NODE_CASE || c.kind == NODE_CASE_CONSTANT || c.kind == NODE_DEFAULT) continue;
            for (CodeLabel* l : pending) Place(l);
            pending.clear();
            Statement(c);
        }
        for (CodeLabel* l : pending) Place(l);
        m_open.pop_back();
        Place(end);
        Op(eOp_Popz, t);
    }

    void Break() {
        if (m_open.empty()) return;
        CodeLabel* label = m_open.back().breakLabel;
        ++label->uses;
        Branch(eOp_B, label);
    }

    void Continue() {
        for (size_t i = m_open.size(); i-- > 0;) {
            if (!m_open[i].continueLabel) continue;
            // A switch between here and the loop keeps its value on the stack: drop it first.
            DropSwitchValues(i + 1);
            Branch(eOp_B, m_open[i].continueLabel);
            return;
        }
    }

    // Drops what every open statement keeps on the stack: switch values, repeat counters and with
    // records, so that a with's block of instances is not left behind.
    void LeaveOpenStatements() {
        for (size_t i = m_open.size(); i-- > 0;) {
            switch (m_open[i].kind) {
            case kSwitch:
                Op(eOp_Popz, m_open[i].switchType);
                break;
            case kRepeat:
                Op(eOp_Popz, eVMT_Int);
                break;
            case kWith:
                Word(kPopEnvLeaveWord);
                break;
            default:
                break;
            }
        }
    }

    // True when an open statement keeps something on the stack that a return must take down.
    bool HoldsStackValues() const {
        for (const Construct& c : m_open)
            if (c.kind == kWith || c.kind == kSwitch || c.kind == kRepeat) return true;
        return false;
    }

    void Exit() {
        LeaveOpenStatements();
        Op(eOp_Exit, eVMT_Int);
    }

    void Return(const TreeNode& n) {
        Expr(n.children[0]);
        ConvTo(eVMT_Variable);
        PopType();
        if (HoldsStackValues()) {
            // The value is computed first (for a with, for its instance), then parked in a local that
            // source text cannot name while switch values, repeat counters and with records are taken
            // down; a switched string left below it would otherwise leak.
            uint32_t ref = EncodeVarRef(static_cast<uint32_t>(Code_Variable_AddName("$return")),
                                        kVarRefSelectorInField | kVarRefNoIndex);
            uint16_t local = static_cast<uint16_t>(static_cast<int16_t>(kInstanceLocal));
            Op(eOp_Pop, eVMT_Variable, eVMT_Variable, local);
            Word(ref);
            LeaveOpenStatements();
            Op(eOp_Push, eVMT_Variable, 0, local);
            Word(ref);
        }
        Op(eOp_Ret, eVMT_Variable);
    }

    void MarkLine(int position) {
        const auto offset = static_cast<uint32_t>(m_code.Size());
        // A statement that emitted nothing gives its place to the next one.
        if (m_lines.size() >= 2 && m_lines[m_lines.size() - 2] == offset) m_lines.resize(m_lines.size() - 2);
        m_lines.push_back(offset);
        m_lines.push_back(static_cast<uint32_t>(position < 0 ? 0 : position));
    }

    void Statement(const TreeNode& n) {
        if (n.kind != NODE_BLOCK) MarkLine(n.position);
        switch (n.kind) {
        case NODE_BLOCK:
            for (const TreeNode& c : n.children) Statement(c);
            break;
        case NODE_CALL:
            Call(n);
            Op(eOp_Popz, PopType());
            break;
        case NODE_ASSIGN:
            Assign(n);
            break;
        case NODE_IF:
            If(n);
            break;
        case NODE_WHILE:
            While(n);
            break;
        case NODE_DO:
            Do(n);
            break;
        case NODE_FOR:
            For(n);
            break;
        case NODE_REPEAT:
            Repeat(n);
            break;
        case NODE_WITH:
            With(n);
            break;
        case NODE_SWITCH:
            Switch(n);
            break;
        case NODE_EXIT:
            Exit();
            break;
        case NODE_RETURN:
            Return(n);
            break;
        case NODE_BREAK:
            Break();
            break;
        case NODE_CONTINUE:
            Continue();
            break;
        case NODE_GLOBALVAR:
            for (const TreeNode& c : n.children) Variable_Global_Declare(c.type);
            break;
        default:
            break;
        }
    }

    WriteBuffer m_code;
    std::vector<uint32_t> m_lines; // pairs of words, little-endian like the file's
    std::vector<uint8_t> m_types;
    std::vector<Construct> m_open;
    std::vector<std::unique_ptr<CodeLabel>> m_labels;
};

} // namespace

void Code_Generate(CCode* code) {
    if (!code || !code->m_pTree || code->m_kind == eCodeConstant) return;
    Generator g;
    if (code->m_kind == eCodeExpression)
        g.Expression(*code->m_pTree);
    else
        g.Program(*code->m_pTree);
    delete code->m_pVM;
    code->m_pVM = g.TakeCode();
    delete code->m_pDebugInfo;
    code->m_pDebugInfo = g.TakeLines();
}

bool Code_CompileForVM(CCode* code) {
    if (!Code_CompileFront(code)) return false;
    Code_Generate(code);
    // The machine never reads the tree again: give its memory back for the next compile to reuse.
    Code_FreeTree(code->m_pTree, true);
    code->m_pTree = nullptr;
    // The machine runs only what the verifier has proved, our own code included.
    if (code->m_pVM) {
        VerifyResult proof = Bytecode_Verify(code->m_pVM->data, code->m_pVM->size);
        if (!proof.ok) {
            std::string text = "Internal error: the generated code is damaged at offset " +
                               std::to_string(proof.offset) + ": " + proof.why;
            CompileError(code, 0, text.c_str());
            return false;
        }
    }
    return true;
}

void Code_InstallCompiler() {
    With_Install();
    if (g_CommandLine.bytecodeMachine) {
        Code_SetCompiler(Code_CompileForVM);
    } else {
        Code_SetCompiler(Code_CompileFront);
    }
    Code_SetRunner(ExecuteCodeRunner);
}
