// First two passes of the run-time compiler: the lexer cuts source text into tokens, the token pass
// turns words and literals into parse symbols (constants, functions, variables).
#pragma once

#include <memory>
#include <vector>

#include "script/value.h"

class CCode;

// Token codes: the vocabulary shared by the lexer, the parser, the checks and the back ends.
enum TokenCode : int {
    TOK_END = -2,
    TOK_UNKNOWN = -1,
    TOK_IDENTIFIER = 0,
    TOK_NUMBER = 1,
    TOK_STRING = 2,
    // symbol kinds made by the token pass
    SYM_CONSTANT = 5,
    SYM_FUNCTION = 6,
    SYM_VARIABLE = 7,

    TOK_BEGIN = 11,
    TOK_ENDBLOCK = 12,
    TOK_IF = 13,
    TOK_THEN = 14,
    TOK_ELSE = 15,
    TOK_WHILE = 16,
    TOK_DO = 17,
    TOK_FOR = 18,
    TOK_UNTIL = 19,
    TOK_REPEAT = 20,
    TOK_EXIT = 21,
    TOK_BREAK = 22,
    TOK_CONTINUE = 23,
    TOK_WITH = 24,
    TOK_RETURN = 25,
    TOK_SWITCH = 26,
    TOK_CASE = 27,
    TOK_DEFAULT = 28,
    TOK_VAR = 29,
    TOK_GLOBALVAR = 30,

    TOK_ASSIGN = 101,
    TOK_ADD_ASSIGN = 102,
    TOK_SUB_ASSIGN = 103,
    TOK_MUL_ASSIGN = 104,
    TOK_DIV_ASSIGN = 105,
    TOK_OPEN = 106,
    TOK_CLOSE = 107,
    TOK_SEMICOLON = 108,
    TOK_COMMA = 109,
    TOK_OPEN_BRACKET = 110,
    TOK_CLOSE_BRACKET = 111,
    TOK_DOT = 112,
    TOK_COLON = 113,
    TOK_OR_ASSIGN = 114,
    TOK_AND_ASSIGN = 115,
    TOK_XOR_ASSIGN = 116,

    TOK_AND = 201,
    TOK_OR = 202,
    TOK_NOT = 203,
    TOK_LESS = 204,
    TOK_LESS_EQUAL = 205,
    TOK_EQUAL = 206,
    TOK_NOT_EQUAL = 207,
    TOK_GREATER_EQUAL = 208,
    TOK_GREATER = 209,
    TOK_PLUS = 210,
    TOK_MINUS = 211,
    TOK_TIMES = 212,
    TOK_DIVIDE = 213,
    TOK_INT_DIVIDE = 214,
    TOK_MODULO = 215,
    TOK_XOR = 216,
    TOK_BIT_OR = 217,
    TOK_BIT_AND = 218,
    TOK_BIT_XOR = 219,
    TOK_BIT_NOT = 220,
    TOK_SHIFT_LEFT = 221,
    TOK_SHIFT_RIGHT = 222,
};

struct Token {
    int kind;
    char* text; // in the list's text block, or null (the end token)
    int position;
};

struct TokenList {
    std::vector<Token> tokens;
    int count() const { return static_cast<int>(tokens.size()); }

    // The tokens' texts share blocks sized from the source, instead of one allocation each; a text
    // never moves while the list holds it.
    void ReserveText(size_t bytes);
    char* KeepText(const char* begin, size_t length);
    void FreeText();
    // Empties the list but keeps its storage for the next source.
    void Recycle();
    std::vector<std::unique_ptr<char[]>> textBlocks;
    size_t textUsed = 0;
    size_t textCapacity = 0;
};

struct Symbol {
    int kind;
    int id;        // function id (kind 6) or variable id (kind 7)
    VMValue value; // kind 5
    int position;
};

struct SymbolList {
    std::vector<Symbol> symbols;
    int count() const { return static_cast<int>(symbols.size()); }
    // Past the last symbol every read answers the end symbol, so an empty list parses as empty text.
    const Symbol& at(int index) const {
        return static_cast<unsigned>(index) < symbols.size() ? symbols[static_cast<size_t>(index)] : PastEnd();
    }
    const Symbol& PastEnd() const;
};

// The keywords and their codes, in table order; null name ends the table.
struct Keyword {
    const char* name;
    int code;
};
extern const Keyword kKeywords[];

bool Code_Tokenise(CCode* code, TokenList* tokens);
bool Code_ClassifyTokens(CCode* code, const TokenList* tokens, SymbolList* symbols);
void Code_FreeTokens(TokenList* tokens);
void Code_FreeSymbols(SymbolList* symbols);

// The value of a number token's text, computed digit by digit as the compiler always has.
double Code_NumberValue(const char* text);
