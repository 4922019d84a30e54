#include "script/tree_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "foundation/memory.h"
#include "script/code.h"
#include "script/error.h"
#include "script/lexer.h"
#include "script/operators.h"
#include "script/parser.h"

namespace {

// Ids named by var statements so far in the code being checked. It grows as needed: long generated
// source may declare any number of locals.
std::unordered_set<int> g_declaredLocals;

// The largest text a tracked block can hold, with its terminating zero.
constexpr int64_t kMaxStringLength = 0x7fffffffLL - 16 - 1;

bool IsTrue(double d) { return d >= 0.5; }

void SetReal(VMValue* v, double d) {
    FreeValue(v);
    *v = MakeReal(d);
}

int Compare(const VMValue* a, const VMValue* b) {
    if (VMValue_Kind(*a) == VALUE_REAL) {
        double diff = a->val - b->val;
        return diff < 0 ? -1 : diff > 0 ? 1 : 0;
    }
    return Op_TextOrder(a->str, b->str); // as the machine compares texts
}

bool CheckedReal(const VMValue* v) { return VMValue_Kind(*v) == VALUE_REAL; }
bool CheckedString(const VMValue* v) { return VMValue_Kind(*v) == VALUE_STRING; }

// x86 shifts take the count modulo 32.
int32_t ShiftLeft(int32_t v, int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << (n & 31)); }
int32_t ShiftRight(int32_t v, int32_t n) { return v >> (n & 31); }

bool IsComparison(int op) { return op == TOK_ASSIGN || (op >= TOK_LESS && op <= TOK_GREATER); }

// The machine's comparison of a comparison operator, or 0 for another operator.
int MachineComparison(int op) { return IsComparison(op) ? Code_BinaryOpcode(op) & kOpHandlerMask : 0; }

// How many times the folder repeats a text for a real count: rounded, halves to even; below 1 none.
int64_t FolderRepeatCount(double count) {
    const double rounded = std::nearbyint(count);
    return rounded > 0 ? (rounded < 9.2e18 ? static_cast<int64_t>(rounded) : INT64_MAX) : 0;
}

} // namespace

uint8_t Code_BinaryOpcode(int op) {
    switch (op) {
    case TOK_ASSIGN:
    case TOK_EQUAL:
        return eOp_Seq;
    case TOK_LESS:
        return eOp_Slt;
    case TOK_LESS_EQUAL:
        return eOp_Sle;
    case TOK_NOT_EQUAL:
        return eOp_Sne;
    case TOK_GREATER_EQUAL:
        return eOp_Sge;
    case TOK_GREATER:
        return eOp_Sgt;
    case TOK_PLUS:
        return eOp_Add;
    case TOK_MINUS:
        return eOp_Sub;
    case TOK_TIMES:
        return eOp_Mul;
    case TOK_DIVIDE:
        return eOp_Div;
    case TOK_INT_DIVIDE:
        return eOp_Rem;
    case TOK_MODULO:
        return eOp_Mod;
    case TOK_AND:
    case TOK_BIT_AND:
        return eOp_And;
    case TOK_OR:
    case TOK_BIT_OR:
        return eOp_Or;
    case TOK_XOR:
    case TOK_BIT_XOR:
        return eOp_Xor;
    case TOK_SHIFT_LEFT:
        return eOp_Shl;
    case TOK_SHIFT_RIGHT:
        return eOp_Shr;
    default:
        return 0;
    }
}

int32_t Code_RoundInt32(double d) {
    double r = std::nearbyint(d); // the default rounding mode: halves to even
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(r);
}

bool Code_UnaryOperator(CCode* code, int position, int op, VMValue* value) {
    if (!CheckedReal(value)) {
        CompileError(code, position, "Wrong type of arguments to unary operator.");
        return false;
    }
    switch (op) {
    case TOK_NOT:
        value->val = IsTrue(value->val) ? 0 : 1;
        return true;
    case TOK_PLUS:
        return true;
    case TOK_MINUS:
        value->val = -value->val;
        return true;
    case TOK_BIT_NOT:
        value->val = ~Code_RoundInt32(value->val);
        return true;
    default:
        CompileError(code, position, "Internal error: unknown unary operator.");
        return false;
    }
}

bool Code_BinaryOperator(CCode* code, int position, int op, VMValue* left, const VMValue* right) {
    auto fail = [&](const char* message) {
        CompileError(code, position, message);
        return false;
    };
    bool reals = CheckedReal(left) && CheckedReal(right);
    double a = left->val, b = right->val;
    switch (op) {
    case TOK_ASSIGN:
    case TOK_EQUAL:
    case TOK_LESS:
    case TOK_LESS_EQUAL:
    case TOK_NOT_EQUAL:
    case TOK_GREATER_EQUAL:
    case TOK_GREATER: {
        if (left->kind != right->kind) return fail("Cannot compare arguments.");
        int c;
        if (CheckedReal(left) || CheckedString(left)) {
            c = Compare(left, right);
        } else if (op == TOK_ASSIGN || op == TOK_EQUAL || op == TOK_NOT_EQUAL) {
            // Other kinds only reach here from the tree interpreter; they have equality and no order.
            c = ValuesEqual(left, right) ? 0 : 1;
        } else {
            return fail("Cannot compare arguments.");
        }
        SetReal(left, Op_OrderAnswer(MachineComparison(op), c) ? 1 : 0);
        return true;
    }
    case TOK_AND:
        if (!reals) return fail("Wrong type of arguments for &&.");
        left->val = IsTrue(a) && IsTrue(b) ? 1 : 0;
        return true;
    case TOK_OR:
        if (!reals) return fail("Wrong type of arguments for ||.");
        left->val = IsTrue(a) || IsTrue(b) ? 1 : 0;
        return true;
    case TOK_XOR:
        if (!reals) return fail("Wrong type of arguments for ^^.");
        left->val = IsTrue(a) != IsTrue(b) ? 1 : 0;
        return true;
    case TOK_PLUS:
        if (reals) {
            left->val = a + b;
            return true;
        }
        if (CheckedString(left) && CheckedString(right)) {
            const char* x = left->str ? left->str : "";
            const char* y = right->str ? right->str : "";
            size_t nx = std::strlen(x), ny = std::strlen(y);
            if (static_cast<int64_t>(nx + ny) > kMaxStringLength) return fail("String is too long.");
            size_t got = 0;
            char* joined = Op_NewTextOrEmpty(nx + ny, "joining strings", &got);
            if (!got) nx = ny = 0;
            std::memcpy(joined, x, nx);
            std::memcpy(joined + nx, y, ny);
            joined[nx + ny] = 0;
            MemoryManager::Free(left->str);
            left->str = joined;
            return true;
        }
        return fail("Wrong type of arguments to +.");
    case TOK_MINUS:
        if (!reals) return fail("Wrong type of arguments to -.");
        left->val = a - b;
        return true;
    case TOK_TIMES: {
        if (reals) {
            left->val = a * b;
            return true;
        }
        if (!CheckedReal(left) || !CheckedString(right)) return fail("Wrong type of arguments to *.");
        const char* text = right->str ? right->str : "";
        int64_t length = static_cast<int64_t>(std::strlen(text));
        int64_t count = FolderRepeatCount(a);
        // The size is worked out in 64 bits and checked before anything is allocated.
        if (length > 0 && count > kMaxStringLength / length) return fail("String is too long.");
        int64_t total = length * count;
        size_t got = 0;
        char* repeated = Op_NewTextOrEmpty(static_cast<size_t>(total), "repeating a string", &got);
        if (got != static_cast<size_t>(total)) count = total = 0;
        for (int64_t i = 0; i < count && length > 0; ++i) std::memcpy(repeated + i * length, text, length);
        repeated[total] = 0;
        *left = VMValue{};
        left->kind = VALUE_STRING;
        left->str = repeated;
        return true;
    }
    case TOK_DIVIDE:
        if (!reals) return fail("Wrong type of arguments to /.");
        if (b == 0) return fail("Division by 0.");
        left->val = a / b;
        return true;
    case TOK_INT_DIVIDE: {
        if (!reals) return fail("Wrong type of arguments to div.");
        int32_t x = Value_TruncInt32(a), y = Value_TruncInt32(b);
        if (b == 0 || y == 0) return fail("Division by 0.");
        // INT32_MIN div -1 wraps rather than trapping.
        left->val = y == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x / y;
        return true;
    }
    case TOK_MODULO: {
        if (!reals) return fail("Wrong type of arguments to mod.");
        if (b == 0) return fail("Modulo by 0.");
        double q = a / b;
        // A quotient beyond 32 bits uses its exact truncation: INT32_MIN mod -1 is 0, not -2^32.
        double t = (q > -2147483649.0 && q < 2147483648.0) ? Value_TruncInt32(q) : std::trunc(q);
        left->val = a - b * t;
        return true;
    }
    case TOK_BIT_OR:
        if (!reals) return fail("Wrong type of arguments for |.");
        left->val = Code_RoundInt32(a) | Code_RoundInt32(b);
        return true;
    case TOK_BIT_AND:
        if (!reals) return fail("Wrong type of arguments for &.");
        left->val = Code_RoundInt32(a) & Code_RoundInt32(b);
        return true;
    case TOK_BIT_XOR:
        if (!reals) return fail("Wrong type of arguments for ^.");
        left->val = Code_RoundInt32(a) ^ Code_RoundInt32(b);
        return true;
    case TOK_SHIFT_LEFT:
        if (!reals) return fail("Wrong type of arguments for <<.");
        left->val = ShiftLeft(Code_RoundInt32(a), Code_RoundInt32(b));
        return true;
    case TOK_SHIFT_RIGHT:
        if (!reals) return fail("Wrong type of arguments for >>.");
        left->val = ShiftRight(Code_RoundInt32(a), Code_RoundInt32(b));
        return true;
    default:
        return fail("Internal error: unknown binary operator.");
    }
}

namespace {

// A comparison of two real constants is folded only when its answer cannot depend on where and when
// the line runs: the machine compares with a tolerance that the game may set anywhere from 0 to just
// below 1 before the line runs, and the tree interpreter compares exactly. Every other one is left to
// run time, where each compares as it does for variables. The answers only grow or only shrink with the
// tolerance, so its two ends stand for all of it.
bool ComparesAlikeEverywhere(int op, const VMValue& left, const VMValue& right) {
    const int sub = MachineComparison(op);
    if (!sub || !CheckedReal(&left) || !CheckedReal(&right)) return true;
    const double x = left.val - right.val;
    const bool atNone = Op_CompareAnswer(sub, x, 0);
    const bool atMost = Op_CompareAnswer(sub, x, std::nextafter(1.0, 0.0));
    return atNone == atMost && atNone == Op_OrderAnswer(sub, Compare(&left, &right));
}

// The same real, bit for bit (a zero keeps its sign), or both not a number.
bool SameReal(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// How many times the machine repeats a text for a real count (it truncates; the folder rounds, see
// FolderRepeatCount); either way a count below 1 repeats nothing.
int64_t MachineRepeatCount(double count) { return std::max<int64_t>(Value_TruncInt64(count), 0); }

// What the machine answers for an operator of two reals, as the generator writes the line for the same
// values held in variables: the bitwise operators take both as 32-bit integers, converted as the machine
// converts them; the logical ones take each real's truth; the rest take the reals. False where the
// machine reports an error (a divisor too small for it, say).
bool MachineAnswer(int op, double a, double b, double* out) {
    switch (op) {
    case TOK_AND:
        *out = Value_RealTruth(a) && Value_RealTruth(b);
        return true;
    case TOK_OR:
        *out = Value_RealTruth(a) || Value_RealTruth(b);
        return true;
    case TOK_XOR:
        *out = Value_RealTruth(a) != Value_RealTruth(b);
        return true;
    case TOK_BIT_OR:
    case TOK_BIT_AND:
    case TOK_BIT_XOR:
    case TOK_SHIFT_LEFT:
    case TOK_SHIFT_RIGHT:
        return Op_NumberAnswer(Code_BinaryOpcode(op), eVMT_Int, Value_TruncInt32(a), eVMT_Int,
                               Value_TruncInt32(b), out);
    default:
        return Op_NumberAnswer(Code_BinaryOpcode(op), eVMT_Double, a, eVMT_Double, b, out);
    }
}

// An operator of two constants is folded only where the folder's answer (which is the tree
// interpreter's) is the machine's answer for the same values: everywhere else each engine answers when
// the line runs, as it does for variables. Comparisons are settled before (their tolerance can change
// at run time); texts join alike in both, and repeat alike where both take the same count (or the text
// is empty).
bool MachineAgrees(int op, const VMValue& left, const VMValue& right, const VMValue& folded) {
    if (IsComparison(op)) return true;
    if (op == TOK_TIMES && CheckedReal(&left) && CheckedString(&right))
        return !right.str || !*right.str || MachineRepeatCount(left.val) == FolderRepeatCount(left.val);
    if (!CheckedReal(&left) || !CheckedReal(&right)) return true;
    double machine;
    return MachineAnswer(op, left.val, right.val, &machine) && SameReal(machine, folded.val);
}

// The same for a prefix operator: the machine converts the operand of ~ as it converts every real to
// an integer, and takes truth above one half.
bool MachineAgreesUnary(int op, const VMValue& operand, const VMValue& folded) {
    if (!CheckedReal(&operand)) return true;
    double machine = -operand.val;
    if (op == TOK_BIT_NOT)
        machine = ~Value_TruncInt32(operand.val);
    else if (op == TOK_NOT)
        machine = Value_RealTruth(operand.val) ? 0 : 1;
    else if (op == TOK_PLUS)
        machine = operand.val;
    return SameReal(machine, folded.val);
}

// A long repeated text is made when the line runs, not folded at load: a few bytes of source could
// otherwise take hundreds of MB whether or not the line ever runs. A text too long to make at all is
// still refused at load.
constexpr int64_t kMaxFoldedText = 1 << 20;

bool RepeatsAtRunTime(const TreeNode* node) {
    const TreeNode& left = node->children[0];
    const TreeNode& right = node->children[1];
    if (node->type != TOK_TIMES || !CheckedReal(&left.value) || !CheckedString(&right.value)) return false;
    const double length = static_cast<double>(std::strlen(right.value.str ? right.value.str : ""));
    const double total = static_cast<double>(FolderRepeatCount(left.value.val)) * length;
    return total > kMaxFoldedText && total <= kMaxStringLength;
}

void Check(CCode* code, TreeNode* node) {
    for (TreeNode& child : node->children) {
        if (g_ErrorRaised) return;
        Check(code, &child);
    }
    if (g_ErrorRaised) return;
    switch (node->kind) {
    case NODE_VAR:
        for (const TreeNode& child : node->children) g_declaredLocals.insert(child.type);
        break;
    case NODE_VARIABLE: {
        TreeNode& instance = node->children[0];
        if (instance.kind != NODE_CONSTANT) break;
        if (CheckedReal(&instance.value) && instance.value.val == kInstanceSelfOrGlobal &&
            g_declaredLocals.count(node->type))
            instance.value.val = kInstanceLocal;
        if (node->childCount() != 1) break;
        if (!CheckedReal(&instance.value)) {
            CompileError(code, instance.position, "Left hand side must be a real value.");
            break;
        }
        node->kind = NODE_SIMPLE_VARIABLE;
        node->instance = Code_RoundInt32(instance.value.val);
        break;
    }
    case NODE_UNARY: {
        TreeNode& operand = node->children[0];
        if (operand.kind != NODE_CONSTANT) break;
        VMValue result = MakeUndefined();
        CopyValue(&result, &operand.value);
        if (!Code_UnaryOperator(code, operand.position, node->type, &result) ||
            !MachineAgreesUnary(node->type, operand.value, result)) {
            FreeValue(&result);
            break;
        }
        node->children.clear();
        node->kind = NODE_CONSTANT;
        node->type = 0;
        FreeValue(&node->value);
        node->value = result;
        break;
    }
    case NODE_BINARY: {
        TreeNode& left = node->children[0];
        TreeNode& right = node->children[1];
        if (left.kind != NODE_CONSTANT || right.kind != NODE_CONSTANT) break;
        if (RepeatsAtRunTime(node) || !ComparesAlikeEverywhere(node->type, left.value, right.value)) break;
        VMValue result = MakeUndefined();
        CopyValue(&result, &left.value);
        if (!Code_BinaryOperator(code, right.position, node->type, &result, &right.value) ||
            !MachineAgrees(node->type, left.value, right.value, result)) {
            FreeValue(&result);
            break;
        }
        node->children.clear();
        node->kind = NODE_CONSTANT;
        node->type = 0;
        FreeValue(&node->value);
        node->value = result;
        break;
    }
    case NODE_CASE:
        if (node->children[0].kind == NODE_CONSTANT) node->kind = NODE_CASE_CONSTANT;
        break;
    default:
        break;
    }
}

} // namespace

bool Code_CheckTree(CCode* code, TreeNode* root) {
    g_declaredLocals.clear();
    g_ErrorRaised = false;
    if (root) Check(code, root);
    return !g_ErrorRaised;
}

void Code_Phase4_Free() {}

namespace {

// The token and symbol lists of the compile under way, kept between compiles so that each one does
// not grow its own from nothing.
struct FrontScratch {
    TokenList tokens;
    SymbolList symbols;
    bool busy = false;
};

} // namespace

bool Code_CompileFront(CCode* code) {
    thread_local FrontScratch kept;
    FrontScratch own; // only for a compile inside a compile, which the front end never starts
    FrontScratch& scratch = kept.busy ? own : kept;
    scratch.busy = true;
    TokenList& tokens = scratch.tokens;
    SymbolList& symbols = scratch.symbols;
    auto* root = new TreeNode();
    bool ok = Code_Tokenise(code, &tokens) && Code_ClassifyTokens(code, &tokens, &symbols);
    if (ok) {
        ok = code->m_kind == eCodeProgram ? Code_ParseProgram(code, &symbols, root)
                                          : Code_ParseExpression(code, &symbols, root);
    }
    tokens.Recycle();
    Code_FreeSymbols(&symbols);
    scratch.busy = false;
    if (ok) ok = Code_CheckTree(code, root);
    if (!ok) {
        Code_FreeTree(root, true);
        return false;
    }
    Code_FreeTree(code->m_pTree, true);
    code->m_pTree = root;
    if (code->m_kind == eCodeExpression && root->kind == NODE_CONSTANT) {
        code->m_kind = eCodeConstant;
        FreeValue(&code->m_value);
        CopyValue(&code->m_value, &root->value);
    }
    return true;
}
