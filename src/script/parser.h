// Third pass of the run-time compiler: a recursive-descent parser from parse symbols to the TreeNode
// tree that the checks, the tree interpreter and the bytecode generator walk.
#pragma once

#include <string>
#include <vector>

#include "script/lexer.h"
#include "script/value.h"

class CCode;

enum TreeNodeKind : int {
    NODE_EMPTY_PROGRAM = -2,
    NODE_EMPTY = -1, // a lone ";" as a statement, or a node not yet filled
    NODE_CONSTANT = 5,
    NODE_CALL = 6,            // type: function id; children: arguments
    NODE_VARIABLE = 7,        // type: variable id; [0] instance, [1], [2] indexes
    NODE_SIMPLE_VARIABLE = 8, // as 7, with a constant instance in `instance`
    NODE_IF = 13,
    NODE_WHILE = 16,
    NODE_DO = 17,
    NODE_FOR = 18,
    NODE_REPEAT = 20,
    NODE_EXIT = 21,
    NODE_BREAK = 22,
    NODE_CONTINUE = 23,
    NODE_WITH = 24,
    NODE_RETURN = 25,
    NODE_SWITCH = 26, // [0] the switched value, then the body's statements and labels
    NODE_CASE = 27,
    NODE_DEFAULT = 28,
    NODE_VAR = 29, // constant children whose type is a variable id
    NODE_GLOBALVAR = 30,
    NODE_CASE_CONSTANT = 31,
    NODE_ASSIGN = 101, // type: 101-105, 114-116; [0] target variable, [1] value
    NODE_BLOCK = 1000,
    NODE_UNARY = 1010,  // type: 203, 210, 211, 220
    NODE_BINARY = 1011, // type: 101, 201-222
};

// Instance selector of a variable written without one: the global when declared so, else self.
constexpr double kInstanceSelfOrGlobal = -6;
constexpr double kInstanceLocal = -7;

// Blocks for the children of tree nodes. A compile builds and drops thousands of small child lists;
// blocks of a few nodes go back to free lists kept per thread and serve the next compile, instead of
// a trip through the general allocator each.
void* TreeBlocks_Take(size_t bytes);
void TreeBlocks_Give(void* block, size_t bytes);

template <class T> struct TreeBlockAllocator {
    using value_type = T;
    TreeBlockAllocator() = default;
    template <class U> TreeBlockAllocator(const TreeBlockAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(TreeBlocks_Take(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { TreeBlocks_Give(p, n * sizeof(T)); }
    friend bool operator==(const TreeBlockAllocator&, const TreeBlockAllocator&) { return true; }
    friend bool operator!=(const TreeBlockAllocator&, const TreeBlockAllocator&) { return false; }
};

struct TreeNode;
using TreeNodeList = std::vector<TreeNode, TreeBlockAllocator<TreeNode>>;

struct TreeNode {
    int kind = NODE_EMPTY;
    int type = 0;
    int instance = 0;
    VMValue value{};
    TreeNodeList children;
    int position = 0;

    TreeNode() = default;
    TreeNode(int kind_, int position_) : kind(kind_), position(position_) {}
    ~TreeNode() { FreeValue(&value); }
    TreeNode(const TreeNode& other); // deep copy
    TreeNode& operator=(const TreeNode& other);
    TreeNode(TreeNode&& other) noexcept;
    TreeNode& operator=(TreeNode&& other) noexcept;

    int childCount() const { return static_cast<int>(children.size()); }
    // Frees the children and the value; the node becomes kind -1 at the given position.
    void Reset(int newPosition);
};

void TreeNode_Copy(TreeNode* target, const TreeNode* source);

bool Code_ParseProgram(CCode* code, const SymbolList* symbols, TreeNode* root);
bool Code_ParseExpression(CCode* code, const SymbolList* symbols, TreeNode* root);

// Frees the tree under root, and root itself (made with new) when asked.
void Code_FreeTree(TreeNode* root, bool freeRoot);

// A compact text form of a tree for tests and diagnostics, for example
// "{(= x{-6} (+ 1 (* 2 3)))}" or "(if a{-6} (= b{-6} 1) (= b{-6} 2))".
std::string TreeNode_Dump(const TreeNode& node);
