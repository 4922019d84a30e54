/*
 * Turns a list of symbols into a tree of TreeNode by recursive descent, and writes such a tree
 * back as compact text. An entry point clears the global error flag and hands the list to a
 * Parser, whose rules call one another from statements down through the operator levels to single
 * operands. Each rule gets the index of its first symbol, fills the node it is given and returns
 * the index after its last one; after a failure the callers stop as soon as they see the flag.
 * Nodes own their value and children, so subtrees are moved into place as the tree grows. The
 * child blocks come from per-thread lists of freed blocks.
 */
#include "script/parser.h"

#include <cstdio>
#include <utility>

#include "script/builtins.h"
#include "script/code.h"
#include "script/error.h"
#include "script/variables.h"

// --- TreeNode ------------------------------------------------------------------------------------

TreeNode::TreeNode(const TreeNode& other)
    : kind(other.kind), type(other.type), instance(other.instance), children(other.children),
      position(other.position) {
    // CopyValue writes over a defined value here, not over whatever the member held.
    value = MakeUndefined();
    CopyValue(&value, &other.value);
}

TreeNode& TreeNode::operator=(const TreeNode& other) {
    if (this != &other) {
        // The copy is complete before anything of ours is released, so a node may be assigned from
        // one of its own descendants.
        TreeNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TreeNode::TreeNode(TreeNode&& other) noexcept
    : kind(other.kind), type(other.type), instance(other.instance), value(other.value),
      children(std::move(other.children)), position(other.position) {
    // The value was taken over as it stands, so other must let go of it; otherwise two nodes would
    // release the same contents.
    other.value = MakeUndefined();
}

TreeNode& TreeNode::operator=(TreeNode&& other) noexcept {
    if (this != &other) {
        // Everything is read from other before our children are replaced, since that replacement
        // destroys other when it is one of them. Its value is set to undefined first, so its
        // destruction cannot release what is now ours.
        FreeValue(&value);
        kind = other.kind;
        type = other.type;
        instance = other.instance;
        position = other.position;
        value = other.value;
        other.value = MakeUndefined();
        // Take other's children before ours go: other may be one of them.
        TreeNodeList taken = std::move(other.children);
        children = std::move(taken);
    }
    return *this;
}

// Releases the whole subtree and the value, and leaves an empty node that can be filled again. The
// value is overwritten after FreeValue so that a second Reset finds nothing to release.
void TreeNode::Reset(int newPosition) {
    children.clear();
    FreeValue(&value);
    value = VMValue{};
    kind = NODE_EMPTY;
    type = 0;
    instance = 0;
    position = newPosition;
}

void TreeNode_Copy(TreeNode* target, const TreeNode* source) { *target = *source; }

// --- child blocks --------------------------------------------------------------------------------

namespace {

constexpr size_t kBlockUnit = 64;   // size classes of 64 bytes
// The class is also the index into the lists, which therefore have one entry more than this count;
// entry 0 stays empty because the smallest class is 1.
constexpr size_t kPooledClasses = 8; // blocks up to 512 bytes are kept; larger ones go back at once

// The link lies in the first bytes of the free block itself, so a list needs no memory of its own.
struct FreeBlock {
    FreeBlock* next;
};

struct TreeBlockPool {
    FreeBlock* lists[kPooledClasses + 1] = {};
    ~TreeBlockPool() {
        for (FreeBlock*& head : lists) {
            while (head) {
                FreeBlock* block = head;
                // The link is read before the block that holds it is released.
                head = block->next;
                ::operator delete(block);
            }
        }
        gone = true;
    }
    bool gone = false;
};

// One set of lists for each thread, so taking and giving need no lock. A block given back by
// another thread than the one that took it simply joins the giver's list.
thread_local TreeBlockPool g_treeBlocks;

// At least one unit: a free block holds the link to the next.
size_t BlockClass(size_t bytes) { return bytes ? (bytes + kBlockUnit - 1) / kBlockUnit : 1; }

} // namespace

// Rounds the size up to a class and takes the newest free block of it, or a new one. A request for
// 200 bytes is class (200 + 63) / 64 = 4 and gets 256 bytes; 513 bytes is class 9, past the pooled
// ones, and is allocated at its exact size.
void* TreeBlocks_Take(size_t bytes) {
    size_t c = BlockClass(bytes);
    if (c > kPooledClasses) return ::operator new(bytes);
    if (FreeBlock* block = g_treeBlocks.gone ? nullptr : g_treeBlocks.lists[c]) {
        g_treeBlocks.lists[c] = block->next;
        return block;
    }
    // Always the whole class, so that any list (this thread's or another's) may take the block back.
    return ::operator new(c * kBlockUnit);
}

// The block does not record its size, so bytes must be the number passed to TreeBlocks_Take. A
// 200-byte block given back as 300 would land in class 5, and a later request for 320 bytes would
// get only 256.
void TreeBlocks_Give(void* block, size_t bytes) {
    size_t c = BlockClass(bytes);
    // After the thread's lists are gone (a tree freed while the thread ends) blocks go straight back.
    if (c <= kPooledClasses && !g_treeBlocks.gone) {
        auto* free = static_cast<FreeBlock*>(block);
        free->next = g_treeBlocks.lists[c];
        g_treeBlocks.lists[c] = free;
        return;
    }
    ::operator delete(block);
}

// With freeRoot the root must have been made with new. Without it the node itself stays, emptied
// and ready for use, which suits a root that is a member or a local. A null root is ignored.
void Code_FreeTree(TreeNode* root, bool freeRoot) {
    if (!root) return;
    if (freeRoot) {
        delete root;
    } else {
        root->Reset(0);
    }
}

// --- parser --------------------------------------------------------------------------------------

namespace {

// Checked in Call even for functions that take any number of arguments: 16 pass, 17 are refused.
constexpr int kMaxCallArguments = 16;

// Source text is outside input: nesting that would exhaust the native stack of the recursive passes
// (this parser, the checks, the back ends) is refused with a compile error instead.
constexpr int kMaxNesting = 500;    // nested statements, expressions and prefix operators
// A chain such as a + b + c is parsed in a loop and costs the parser no stack, yet each link makes
// the tree one level deeper for the passes that walk it recursively. So links are counted apart
// and get a wider limit.
constexpr int kMaxTreeDepth = 2000; // nesting plus the links of operator and dot chains
constexpr const char* kTooDeep = "Code is nested too deeply.";

// Relies on the assignment tokens being numbered in two unbroken runs; a new token numbered inside
// either run would count as an assignment.
bool IsAssignOperator(int kind) {
    return (kind >= TOK_ASSIGN && kind <= TOK_DIV_ASSIGN) ||
           (kind >= TOK_OR_ASSIGN && kind <= TOK_XOR_ASSIGN);
}

// The loops and the looks one symbol ahead rely on the list ending in TOK_END: no rule steps past
// that symbol. An index returned after a failure only marks where parsing stopped, so callers test
// Failed() before using it.
class Parser {
public:
    Parser(CCode* code, const SymbolList* symbols) : m_code(code), m_symbols(symbols) {}

    bool Program(TreeNode* root) {
        if (Kind(0) == TOK_END) {
            Make(root, NODE_EMPTY_PROGRAM, Pos(0));
            return true;
        }
        // A program that opens with a block is that block, with no second one around it, and
        // nothing but semicolons may follow: "{ a = 1 } b = 2" is an error at b.
        if (Kind(0) == TOK_BEGIN) {
            int i = Statement(0, root);
            if (Failed()) return false;
            if (Kind(i) != TOK_END) return Error(i, "Program ends before end of the code.");
            return true;
        }
        // Loose statements are gathered under a block made for them, so the root is a single node
        // here too.
        Make(root, NODE_BLOCK, Pos(0));
        int i = 0;
        while (Kind(i) != TOK_END) {
            root->children.emplace_back();
            i = Statement(i, &root->children.back());
            if (Failed()) return false;
        }
        return true;
    }

    bool Expression(TreeNode* root) {
        // An empty expression is valid and stands for the real number 0.
        if (Kind(0) == TOK_END) {
            Make(root, NODE_CONSTANT, Pos(0));
            root->value = MakeReal(0);
            return true;
        }
        Expr(0, root);
        return !Failed();
    }

private:
    // Makes node a fresh node of the kind, in place, with room for the children its rule always
    // gives it: growing a children vector one at a time reallocates it (and moves the subtrees in
    // it) twice for a binary node.
    static void Make(TreeNode* node, int kind, int position, size_t children = 0) {
        node->Reset(position);
        node->kind = kind;
        if (children) node->children.reserve(children);
    }
    static TreeNode Node(int kind, int position, size_t children) {
        TreeNode node;
        Make(&node, kind, position, children);
        return node;
    }

    int Kind(int i) const { return m_symbols->at(i).kind; }
    int Pos(int i) const { return m_symbols->at(i).position; }
    // The parser keeps no error state of its own: it polls the global flag, which the entry points
    // clear before they start.
    bool Failed() const { return g_ErrorRaised; }

    bool Error(int i, const char* message) {
        CompileError(m_code, Pos(i), message);
        return false;
    }
    // Returns the index so that a rule can report and leave in one statement.
    int Fail(int i, const char* message) {
        Error(i, message);
        return i;
    }

    int SkipSemicolons(int i) const {
        while (Kind(i) == TOK_SEMICOLON) ++i;
        return i;
    }

    // Statements until "}" or "end" (consumed); the end of the text is an error.
    int StatementsUntilEnd(int i, TreeNode* node) {
        for (;;) {
            if (Kind(i) == TOK_ENDBLOCK) return i + 1;
            // Caught here so that the message names the missing brace; Statement would only report
            // an unexpected end.
            if (Kind(i) == TOK_END) return Fail(i, "Symbol  } expected.");
            node->children.emplace_back();
            // The child can be filled in place: the list it lies in does not grow again until
            // Statement has returned.
            i = Statement(i, &node->children.back());
            if (Failed()) return i;
        }
    }

    // Raises a depth counter for the length of a scope, so that each early return on an error
    // lowers it again.
    struct Nest {
        explicit Nest(int* depth, int by = 1) : m_depth(depth), m_by(by) { *m_depth += by; }
        ~Nest() { *m_depth -= m_by; }
        int* m_depth;
        int m_by;
    };
    // Both limits are inclusive. At a nesting of 2 a chain may have 1998 links, and the next one
    // makes 2001 and is refused.
    bool TooDeep() const { return m_nesting > kMaxNesting || m_nesting + m_links > kMaxTreeDepth; }

    int Statement(int i, TreeNode* node) {
        Nest nest(&m_nesting);
        if (TooDeep()) return Fail(i, kTooDeep);
        i = StatementBody(i, node);
        if (Failed()) return i;
        // Trailing semicolons belong to the statement before them. That is why "if (x) a = 1; else
        // b = 2" works: the if rule finds else directly after its first branch.
        return SkipSemicolons(i);
    }

    int StatementBody(int i, TreeNode* node) {
        int kind = Kind(i);
        switch (kind) {
        case SYM_FUNCTION:
            return Call(i, node);
        case TOK_BEGIN:
            // Here and in most rules below, the node carries the position of the symbol after the
            // keyword, not of the keyword itself.
            Make(node, NODE_BLOCK, Pos(i + 1));
            return StatementsUntilEnd(i + 1, node);
        case TOK_IF: {
            Make(node, NODE_IF, Pos(i + 1), 3);
            i = Child(i + 1, node, &Parser::Expr);
            if (Failed()) return i;
            if (Kind(i) == TOK_THEN) ++i;
            i = Child(i, node, &Parser::Statement);
            // The third child exists only when there is an else, so readers of the tree tell the
            // two forms apart by the number of children.
            if (Failed() || Kind(i) != TOK_ELSE) return i;
            return Child(i + 1, node, &Parser::Statement);
        }
        case TOK_WHILE:
            Make(node, NODE_WHILE, Pos(i + 1), 2);
            i = Child(i + 1, node, &Parser::Expr);
            if (Failed()) return i;
            if (Kind(i) == TOK_DO) ++i;
            return Child(i, node, &Parser::Statement);
        case TOK_DO:
            // The children stand in source order, body first and condition second, the reverse of
            // a while node.
            Make(node, NODE_DO, Pos(i + 1), 2);
            i = Child(i + 1, node, &Parser::Statement);
            if (Failed()) return i;
            if (Kind(i) != TOK_UNTIL) return Fail(i, "Keyword until expected.");
            return Child(i + 1, node, &Parser::Expr);
        case TOK_FOR:
            Make(node, NODE_FOR, Pos(i + 1), 4);
            if (Kind(i + 1) != TOK_OPEN) return Fail(i + 1, "Symbol ( expected.");
            // Children are start, condition, step and body. The start is a whole statement and
            // swallows its own semicolons; the one after the condition is optional.
            i = Child(i + 2, node, &Parser::Statement);
            if (Failed()) return i;
            if (Kind(i) == TOK_SEMICOLON) ++i;
            i = Child(i, node, &Parser::Expr);
            if (Failed()) return i;
            if (Kind(i) == TOK_SEMICOLON) ++i;
            i = Child(i, node, &Parser::Statement);
            if (Failed()) return i;
            if (Kind(i) != TOK_CLOSE) return Fail(i, "Symbol ) expected.");
            return Child(i + 1, node, &Parser::Statement);
        case TOK_REPEAT:
            Make(node, NODE_REPEAT, Pos(i + 1), 2);
            i = Child(i + 1, node, &Parser::Expr);
            if (Failed()) return i;
            return Child(i, node, &Parser::Statement);
        case TOK_EXIT:
        case TOK_BREAK:
        case TOK_CONTINUE:
            // The token number is used directly as the node kind, so these tokens must have the
            // same values as NODE_EXIT, NODE_BREAK and NODE_CONTINUE. The var and globalvar nodes
            // below depend on the same match.
            Make(node, kind, Pos(i));
            return i + 1;
        case TOK_WITH:
            Make(node, NODE_WITH, Pos(i + 1), 2);
            i = Child(i + 1, node, &Parser::Expr);
            if (Failed()) return i;
            if (Kind(i) == TOK_DO) ++i;
            return Child(i, node, &Parser::Statement);
        case TOK_RETURN:
            Make(node, NODE_RETURN, Pos(i + 1), 1);
            // The expression is required: a bare "return;" is an error at the semicolon.
            return Child(i + 1, node, &Parser::Expr);
        case TOK_SWITCH:
            Make(node, NODE_SWITCH, Pos(i + 1));
            i = Child(i + 1, node, &Parser::Expr);
            if (Failed()) return i;
            if (Kind(i) != TOK_BEGIN) return Fail(i, "Symbol {  expected.");
            // The first child is the value switched on. Labels and statements follow as siblings
            // in one flat list: "switch (x) { case 1: a = 2 break }" gives x, the case, the
            // assignment and the break.
            return StatementsUntilEnd(i + 1, node);
        case TOK_CASE:
            Make(node, NODE_CASE, Pos(i + 1), 1);
            i = Child(i + 1, node, &Parser::Expr);
            if (Failed()) return i;
            if (Kind(i) != TOK_COLON) return Fail(i, "Symbol : expected.");
            return i + 1;
        case TOK_DEFAULT:
            Make(node, NODE_DEFAULT, Pos(i + 1));
            if (Kind(i + 1) != TOK_COLON) return Fail(i + 1, "Symbol : expected.");
            return i + 2;
        case TOK_VAR:
        case TOK_GLOBALVAR:
            Make(node, kind, Pos(i + 1));
            ++i;
            // Commas between names are optional, and the list ends at the first symbol that is not
            // a variable. Each name becomes a constant node with the variable's id in type and no
            // value of its own.
            while (Kind(i) == SYM_VARIABLE) {
                const Symbol& name = m_symbols->at(i);
                if (name.id < kUserVariableIdBase) return Fail(i, "Cannot redeclare a builtin variable.");
                TreeNode declared(NODE_CONSTANT, name.position);
                declared.type = name.id;
                node->children.push_back(std::move(declared));
                ++i;
                if (Kind(i) == TOK_COMMA) ++i;
            }
            return i;
        case TOK_SEMICOLON:
            // A lone semicolon is a real statement, so "while (x);" still gets its second child.
            Make(node, NODE_EMPTY, Pos(i));
            return i + 1;
        case TOK_END:
            return Fail(i, "Unexpected end of code reached.");
        default:
            return Assignment(i, node);
        }
    }

    using Rule = int (Parser::*)(int, TreeNode*);
    // Appends one child to node and lets the rule fill it. The last child is looked up again after
    // the rule returns, so no pointer into the list is held while the rule runs.
    int Child(int i, TreeNode* node, Rule rule) {
        node->children.emplace_back();
        // The rule fills a node of its own: the children vector may move while it works.
        TreeNode child;
        i = (this->*rule)(i, &child);
        node->children.back() = std::move(child);
        return i;
    }

    int Assignment(int i, TreeNode* node) {
        int start = i;
        Make(node, NODE_ASSIGN, Pos(i), 2);
        // The target is parsed with Postfix and not Expr, because Comparison also takes "=" as an
        // operator and would swallow the whole assignment. For the same reason "a = b = c" assigns
        // to a the result of comparing b with c.
        i = Child(i, node, &Parser::Postfix);
        if (Failed()) return i;
        // Parentheses leave no node, so "(a) = 1" passes this test, while "5 = a" does not.
        if (node->children[0].kind != NODE_VARIABLE) return Fail(start, "Variable name expected.");
        if (!IsAssignOperator(Kind(i))) return Fail(i, "Assignment operator expected.");
        node->type = Kind(i);
        return Child(i + 1, node, &Parser::Expr);
    }

    // --- expressions, loosest binding first ---

    int Expr(int i, TreeNode* node) {
        Nest nest(&m_nesting);
        if (TooDeep()) return Fail(i, kTooDeep);
        return Logical(i, node);
    }

    // Parses one precedence level: an operand of the next tighter level, then any number of
    // operator and operand pairs. What has been read so far becomes the left child each time, so
    // operators group from the left: 8 - 3 - 2 becomes (8 - 3) - 2, which is 3. Every node of the
    // chain carries the position of its first operand.
    template <typename Next, typename IsOp> int BinaryLevel(int i, TreeNode* node, Next next, IsOp isOp) {
        int start = i;
        i = (this->*next)(i, node);
        int links = m_links;
        while (!Failed() && isOp(Kind(i))) {
            ++m_links;
            if (TooDeep()) return Fail(i, kTooDeep);
            // Built apart from *node, which still holds the left operand until it is moved in as
            // the first child.
            TreeNode binary = Node(NODE_BINARY, Pos(start), 2);
            binary.type = Kind(i);
            binary.children.push_back(std::move(*node));
            binary.children.emplace_back();
            TreeNode right;
            i = (this->*next)(i + 1, &right);
            binary.children.back() = std::move(right);
            *node = std::move(binary);
        }
        // The links count only while this chain is being read; the next operand or statement must
        // not pay for them.
        m_links = links;
        return i;
    }

    // The three logical operators share one level, unlike in C: "a || b && c" means (a || b) && c.
    int Logical(int i, TreeNode* node) {
        return BinaryLevel(i, node, &Parser::Comparison,
                           [](int k) { return k == TOK_AND || k == TOK_OR || k == TOK_XOR; });
    }
    // A single "=" inside an expression is a comparison and keeps its own token in type.
    int Comparison(int i, TreeNode* node) {
        return BinaryLevel(i, node, &Parser::Bitwise,
                           [](int k) { return k == TOK_ASSIGN || (k >= TOK_LESS && k <= TOK_GREATER); });
    }
    // Bitwise operators bind tighter than comparisons, the reverse of C: "a & b == c" means (a &
    // b) == c.
    int Bitwise(int i, TreeNode* node) {
        return BinaryLevel(i, node, &Parser::Shift,
                           [](int k) { return k == TOK_BIT_OR || k == TOK_BIT_AND || k == TOK_BIT_XOR; });
    }
    // Shifts bind looser than sums: 1 << 2 + 1 is 1 << 3, which is 8.
    int Shift(int i, TreeNode* node) {
        return BinaryLevel(i, node, &Parser::Additive,
                           [](int k) { return k == TOK_SHIFT_LEFT || k == TOK_SHIFT_RIGHT; });
    }
    int Additive(int i, TreeNode* node) {
        return BinaryLevel(i, node, &Parser::Multiplicative,
                           [](int k) { return k == TOK_PLUS || k == TOK_MINUS; });
    }
    // The range test needs the tokens from TOK_TIMES to TOK_MODULO to be numbered without a gap or
    // a stranger between them.
    int Multiplicative(int i, TreeNode* node) {
        return BinaryLevel(i, node, &Parser::Postfix,
                           [](int k) { return k >= TOK_TIMES && k <= TOK_MODULO; });
    }

    // a.b.c is c of (b of a).
    int Postfix(int i, TreeNode* node) {
        i = Primary(i, node);
        int links = m_links;
        while (!Failed() && Kind(i) == TOK_DOT && Kind(i + 1) == SYM_VARIABLE) {
            ++m_links;
            if (TooDeep()) return Fail(i, kTooDeep);
            TreeNode variable;
            i = Variable(i + 1, &variable);
            if (Failed()) return i;
            // Variable has put the default instance in child 0; what stood before the dot replaces
            // it. For "a.b[2]" the node is b, with a as child 0 and the index 2 as child 1.
            variable.children[0] = std::move(*node);
            *node = std::move(variable);
        }
        m_links = links;
        return i;
    }

    int Primary(int i, TreeNode* node) {
        const Symbol& symbol = m_symbols->at(i);
        switch (symbol.kind) {
        case SYM_CONSTANT:
            Make(node, NODE_CONSTANT, symbol.position);
            // The node gets a copy of its own, so the symbol list keeps its value.
            node->value = MakeUndefined();
            CopyValue(&node->value, &symbol.value);
            return i + 1;
        case SYM_FUNCTION:
            return Call(i, node);
        case SYM_VARIABLE:
            return Variable(i, node);
        // Grouping shows only in the shape of the tree; no node is made for the parentheses.
        case TOK_OPEN:
            i = Expr(i + 1, node);
            if (Failed()) return i;
            if (Kind(i) != TOK_CLOSE) return Fail(i, "Symbol ) expected.");
            return i + 1;
        case TOK_NOT:
        case TOK_PLUS:
        case TOK_MINUS:
        case TOK_BIT_NOT: {
            // A row of prefix operators recurses through Postfix and Primary without passing Expr,
            // so each must count its own level.
            Nest nest(&m_nesting);
            if (TooDeep()) return Fail(i, kTooDeep);
            Make(node, NODE_UNARY, symbol.position, 1);
            node->type = symbol.kind;
            // The operand takes in its dots but no binary operator: "-a.b * c" is (-(a.b)) * c.
            return Child(i + 1, node, &Parser::Postfix);
        }
        default:
            return Fail(i, "Unexpected symbol in expression.");
        }
    }

    int Call(int i, TreeNode* node) {
        int start = i;
        Make(node, NODE_CALL, Pos(i));
        node->type = m_symbols->at(i).id;
        if (Kind(i + 1) != TOK_OPEN) return Fail(i + 1, "Symbol ( expected.");
        i += 2;
        while (Kind(i) != TOK_CLOSE) {
            if (Kind(i) == TOK_END) return Fail(i, "Symbol ) expected.");
            i = Child(i, node, &Parser::Expr);
            if (Failed()) return i;
            if (Kind(i) == TOK_COMMA) {
                ++i;
            } else if (Kind(i) != TOK_CLOSE) {
                return Fail(i, "Symbol , or ) expected.");
            }
        }
        // A negative count means that the function takes a varying number of arguments. The check
        // waits until all are parsed, and the error points at the function's name.
        int declared = Code_Function_GetArgCount(node->type);
        if (node->childCount() > kMaxCallArguments || (declared >= 0 && declared != node->childCount()))
            return Fail(start, "Wrong number of arguments to function or script.");
        return i + 1;
    }

    int Variable(int i, TreeNode* node) {
        Make(node, NODE_VARIABLE, Pos(i), Kind(i + 1) == TOK_OPEN_BRACKET ? 3 : 1);
        node->type = m_symbols->at(i).id;
        // Child 0 is always the instance and the indices come after it. A plain name gets the
        // self-or-global marker, which Postfix replaces when the name follows a dot.
        TreeNode instance(NODE_CONSTANT, Pos(i + 1));
        instance.value = MakeReal(kInstanceSelfOrGlobal);
        node->children.push_back(std::move(instance));
        ++i;
        if (Kind(i) != TOK_OPEN_BRACKET) return i;
        ++i;
        while (Kind(i) != TOK_CLOSE_BRACKET) {
            if (Kind(i) == TOK_END) return Fail(i, "Symbol ] expected.");
            // Three children are the instance and two indices, so a third index is refused before
            // it is parsed.
            if (node->childCount() == 3) return Fail(i, "Only 1- and 2-dimensional arrays are supported.");
            i = Child(i, node, &Parser::Expr);
            if (Failed()) return i;
            if (Kind(i) == TOK_COMMA) {
                ++i;
            } else if (Kind(i) != TOK_CLOSE_BRACKET) {
                return Fail(i, "Symbol , or ] expected.");
            }
        }
        return i + 1;
    }

    CCode* m_code;
    const SymbolList* m_symbols;
    int m_nesting = 0;
    int m_links = 0;
};

} // namespace

// After a failure root holds whatever had been built by then, and the caller still has to free it.
bool Code_ParseProgram(CCode* code, const SymbolList* symbols, TreeNode* root) {
    g_ErrorRaised = false;
    Parser parser(code, symbols);
    return parser.Program(root) && !g_ErrorRaised;
}

bool Code_ParseExpression(CCode* code, const SymbolList* symbols, TreeNode* root) {
    g_ErrorRaised = false;
    Parser parser(code, symbols);
    return parser.Expression(root) && !g_ErrorRaised;
}

// --- text form -----------------------------------------------------------------------------------

namespace {

// The numbers are the token kinds the parser stores in type, so they must be kept in step with the
// token list. An assignment and a comparison written with a single "=" print alike.
const char* OperatorText(int code) {
    switch (code) {
    case 101:
        return "=";
    case 102:
        return "+=";
    case 103:
        return "-=";
    case 104:
        return "*=";
    case 105:
        return "/=";
    case 114:
        return "|=";
    case 115:
        return "&=";
    case 116:
        return "^=";
    case 201:
        return "&&";
    case 202:
        return "||";
    case 203:
        return "!";
    case 204:
        return "<";
    case 205:
        return "<=";
    case 206:
        return "==";
    case 207:
        return "!=";
    case 208:
        return ">=";
    case 209:
        return ">";
    case 210:
        return "+";
    case 211:
        return "-";
    case 212:
        return "*";
    case 213:
        return "/";
    case 214:
        return "div";
    case 215:
        return "mod";
    case 216:
        return "^^";
    case 217:
        return "|";
    case 218:
        return "&";
    case 219:
        return "^";
    case 220:
        return "~";
    case 221:
        return "<<";
    case 222:
        return ">>";
    default:
        return "?";
    }
}

std::string ValueText(const VMValue& v) {
    if (VMValue_Kind(v) == VALUE_STRING) return std::string("\"") + (v.str ? v.str : "") + "\"";
    if (VMValue_Kind(v) == VALUE_REAL) {
        char text[64];
        // Seventeen significant digits tell any two doubles apart, so 0.1 prints as
        // 0.10000000000000001. The longest result is far shorter than the buffer.
        std::snprintf(text, sizeof text, "%.17g", v.val);
        return text;
    }
    return ValueToString(v);
}

std::string FunctionName(int id) {
    if (id >= 0 && id < kScriptIdBase) {
        // A builtin id without a row falls through to the "#" form at the end, as do ids outside
        // both ranges.
        if (BuiltinFunctionRow* row = Builtin_Row(id)) return row->name;
    } else if (id >= kScriptIdBase && id < kExtensionIdBase) {
        return Script_GetName(id - kScriptIdBase);
    }
    return "#" + std::to_string(id);
}

// Declared ahead because DumpChildren and Dump call each other.
void Dump(const TreeNode& n, std::string* out);

void DumpChildren(const TreeNode& n, size_t from, std::string* out) {
    for (size_t i = from; i < n.children.size(); ++i) {
        *out += ' ';
        Dump(n.children[i], out);
    }
}

// Writes the head and then the children in parentheses, so grouping is explicit: 1 + 2 * 3 gives
// "(+ 1 (* 2 3))".
void DumpList(const char* head, const TreeNode& n, std::string* out) {
    *out += '(';
    *out += head;
    DumpChildren(n, 0, out);
    *out += ')';
}

void Dump(const TreeNode& n, std::string* out) {
    switch (n.kind) {
    case NODE_EMPTY_PROGRAM:
        *out += "<empty>";
        return;
    case NODE_EMPTY:
        *out += ';';
        return;
    case NODE_CONSTANT:
        *out += ValueText(n.value);
        return;
    case NODE_CALL:
        *out += FunctionName(n.type) + '(';
        for (size_t i = 0; i < n.children.size(); ++i) {
            if (i) *out += ',';
            Dump(n.children[i], out);
        }
        *out += ')';
        return;
    case NODE_VARIABLE:
    // The parser above makes no node of this kind. It prints its stored instance number after "@",
    // where an ordinary variable prints its instance child in braces.
    case NODE_SIMPLE_VARIABLE:
        *out += Code_Variable_GetName(n.type);
        if (n.kind == NODE_SIMPLE_VARIABLE) {
            *out += '@' + std::to_string(n.instance);
        } else if (!n.children.empty()) {
            *out += '{';
            Dump(n.children[0], out);
            *out += '}';
        }
        if (n.children.size() > 1) {
            *out += '[';
            // Starts at 1 because child 0 is the instance, not an index.
            for (size_t i = 1; i < n.children.size(); ++i) {
                if (i > 1) *out += ',';
                Dump(n.children[i], out);
            }
            *out += ']';
        }
        return;
    case NODE_IF:
        DumpList("if", n, out);
        return;
    case NODE_WHILE:
        DumpList("while", n, out);
        return;
    case NODE_DO:
        DumpList("do", n, out);
        return;
    case NODE_FOR:
        DumpList("for", n, out);
        return;
    case NODE_REPEAT:
        DumpList("repeat", n, out);
        return;
    case NODE_EXIT:
        *out += "(exit)";
        return;
    case NODE_BREAK:
        *out += "(break)";
        return;
    case NODE_CONTINUE:
        *out += "(continue)";
        return;
    case NODE_WITH:
        DumpList("with", n, out);
        return;
    case NODE_RETURN:
        DumpList("return", n, out);
        return;
    case NODE_SWITCH:
        DumpList("switch", n, out);
        return;
    case NODE_CASE:
        DumpList("case", n, out);
        return;
    case NODE_CASE_CONSTANT:
        DumpList("case#", n, out);
        return;
    case NODE_DEFAULT:
        *out += "(default)";
        return;
    case NODE_VAR:
    case NODE_GLOBALVAR:
        *out += n.kind == NODE_VAR ? "(var" : "(globalvar";
        // The children hold only an id in type, so the name is looked up here; Dump would print
        // their unset value.
        for (const TreeNode& c : n.children) *out += std::string(" ") + Code_Variable_GetName(c.type);
        *out += ')';
        return;
    case NODE_ASSIGN:
    case NODE_UNARY:
    case NODE_BINARY:
        DumpList(OperatorText(n.type), n, out);
        return;
    case NODE_BLOCK:
        *out += '{';
        for (size_t i = 0; i < n.children.size(); ++i) {
            if (i) *out += ' ';
            Dump(n.children[i], out);
        }
        *out += '}';
        return;
    // An unknown kind is printed by number, so a dump still shows the rest of the tree around it.
    default:
        *out += "<kind " + std::to_string(n.kind) + ">";
        return;
    }
}

} // namespace

std::string TreeNode_Dump(const TreeNode& node) {
    std::string out;
    Dump(node, &out);
    return out;
}
