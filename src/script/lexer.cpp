/*
 * Turns program source into symbols in two passes. Code_Tokenise pulls tokens from a Lexer until
 * the end mark or a character it cannot place. Code_ClassifyTokens then walks that list and
 * settles which names are functions, constants or variables, and turns literals into values. Token
 * texts are copies held in the TokenList's blocks, so the list must keep its text until
 * classification is done. Both passes clear g_ErrorRaised when they start and report failure by
 * returning false.
 */
#include "script/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/memory.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/variables.h"

// The null name ends the table. Names must start with a lower-case letter, since that letter
// indexes the lookup below. Several words share a code with a symbol ("and" with "&&", "mod" with
// "%", "begin" with "{"), so later passes cannot tell the two spellings apart by kind.
const Keyword kKeywords[] = {
    {"begin", TOK_BEGIN},
    {"end", TOK_ENDBLOCK},
    {"if", TOK_IF},
    {"then", TOK_THEN},
    {"else", TOK_ELSE},
    {"while", TOK_WHILE},
    {"do", TOK_DO},
    {"for", TOK_FOR},
    {"until", TOK_UNTIL},
    {"repeat", TOK_REPEAT},
    {"exit", TOK_EXIT},
    {"break", TOK_BREAK},
    {"continue", TOK_CONTINUE},
    {"with", TOK_WITH},
    {"return", TOK_RETURN},
    {"switch", TOK_SWITCH},
    {"case", TOK_CASE},
    {"default", TOK_DEFAULT},
    {"var", TOK_VAR},
    {"globalvar", TOK_GLOBALVAR},
    {"and", TOK_AND},
    {"or", TOK_OR},
    {"not", TOK_NOT},
    {"div", TOK_INT_DIVIDE},
    {"mod", TOK_MODULO},
    {"xor", TOK_XOR},
    {nullptr, 0},
};

namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The characters a word goes on with (letters, digits and "_"), by byte.
constexpr std::array<bool, 256> kWordChars = [] {
    // Bytes from 128 up turn negative or fall outside the ranges, so they are not word characters.
    // Neither is the zero byte, which is what stops the word loop at the end of the source.
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = IsLetter(static_cast<char>(c)) || IsDigit(static_cast<char>(c));
    return table;
}();


// The keywords by first letter, in table order (at most four share one), with their lengths.
struct KeywordsByLetter {
    // The fifth entry of a row stays empty and ends the search, so a fifth keyword with the same
    // first letter needs wider rows.
    struct Entry {
        std::string_view name;
        int code = 0;
    };
    Entry of[26][5] = {};
    KeywordsByLetter() {
        for (const Keyword* k = kKeywords; k->name; ++k) {
            Entry* slot = of[k->name[0] - 'a'];
            while (!slot->name.empty()) ++slot;
            *slot = {k->name, k->code};
        }
    }
};

// Every word of every program comes here: most are names, which the first letter and the length turn
// away before any comparison of text.
int KeywordCode(std::string_view word) {
    // Built once, on the first call.
    static const KeywordsByLetter byLetter;
    // The bounds are the shortest keywords ("if", "do", "or") and the longest ("globalvar", 9
    // letters); a longer keyword would need the upper one raised. Matching is case-sensitive: "If"
    // is a plain identifier.
    if (word.size() < 2 || word.size() > 9 || word[0] < 'a' || word[0] > 'z') return TOK_IDENTIFIER;
    for (const auto* k = byLetter.of[word[0] - 'a']; !k->name.empty(); ++k)
        if (word == k->name) return k->code;
    return TOK_IDENTIFIER;
}

// Answers 0 when the pair is no operator, which also covers b being the end mark. "<>" and "!="
// give the same code.
int TwoCharOperator(char a, char b) {
    switch (a) {
    case '!':
        return b == '=' ? TOK_NOT_EQUAL : 0;
    case '&':
        return b == '&' ? TOK_AND : b == '=' ? TOK_AND_ASSIGN : 0;
    case '*':
        return b == '=' ? TOK_MUL_ASSIGN : 0;
    case '+':
        return b == '=' ? TOK_ADD_ASSIGN : 0;
    case '-':
        return b == '=' ? TOK_SUB_ASSIGN : 0;
    case '/':
        return b == '=' ? TOK_DIV_ASSIGN : 0;
    case ':':
        return b == '=' ? TOK_ASSIGN : 0;
    case '<':
        return b == '=' ? TOK_LESS_EQUAL : b == '>' ? TOK_NOT_EQUAL : b == '<' ? TOK_SHIFT_LEFT : 0;
    case '=':
        return b == '=' ? TOK_EQUAL : 0;
    case '>':
        return b == '=' ? TOK_GREATER_EQUAL : b == '>' ? TOK_SHIFT_RIGHT : 0;
    case '^':
        return b == '=' ? TOK_XOR_ASSIGN : b == '^' ? TOK_XOR : 0;
    case '|':
        return b == '|' ? TOK_OR : b == '=' ? TOK_OR_ASSIGN : 0;
    default:
        return 0;
    }
}

// Tried only after TwoCharOperator has failed. "=" gives the same code as ":=", so whether it
// assigns or compares is not decided here.
int OneCharOperator(char c) {
    switch (c) {
    case '{':
        return TOK_BEGIN;
    case '}':
        return TOK_ENDBLOCK;
    case '=':
        return TOK_ASSIGN;
    case '(':
        return TOK_OPEN;
    case ')':
        return TOK_CLOSE;
    case ';':
        return TOK_SEMICOLON;
    case ',':
        return TOK_COMMA;
    case '[':
        return TOK_OPEN_BRACKET;
    case ']':
        return TOK_CLOSE_BRACKET;
    case '.':
        return TOK_DOT;
    case ':':
        return TOK_COLON;
    case '!':
        return TOK_NOT;
    case '<':
        return TOK_LESS;
    case '>':
        return TOK_GREATER;
    case '+':
        return TOK_PLUS;
    case '-':
        return TOK_MINUS;
    case '*':
        return TOK_TIMES;
    case '/':
        return TOK_DIVIDE;
    case '%':
        return TOK_MODULO;
    case '|':
        return TOK_BIT_OR;
    case '&':
        return TOK_BIT_AND;
    case '^':
        return TOK_BIT_XOR;
    case '~':
        return TOK_BIT_NOT;
    default:
        return 0;
    }
}

// Reads the source in place: every look-ahead is at most one byte past a position inside the text,
// which its end mark answers.
class Lexer {
public:
    Lexer(const char* source, TokenList* out)
        : m_text(source), m_length(static_cast<int>(std::strlen(source))), m_out(out) {
        // A token's text and its end mark take at most two bytes per source byte ("+" is "+\0"),
        // and an unclosed string takes two trailing blanks.
        m_out->ReserveText(2 * static_cast<size_t>(m_length) + 8);
    }

    // Returns the next token and moves past it. The order of the tests matters: numbers come
    // before operators so that ".5" is not read as a dot, and pairs come before single characters
    // so that "<=" is not split into "<" and "=".
    Token Next() {
        SkipBlanksAndComments();
        if (m_pos >= m_length) return {TOK_END, nullptr, m_length};
        const char* s = m_text;
        int start = m_pos;
        char c = s[m_pos];
        if (c == '$') {
            // A "$" with no hex digits after it is still a number token, and its value comes out
            // as 0.
            int end = m_pos + 1;
            while (end < m_length && IsHexDigit(s[end])) ++end;
            m_pos = end;
            return {TOK_NUMBER, m_out->KeepText(s + start, static_cast<size_t>(end - start)), start};
        }
        if (IsDigit(c) || (c == '.' && IsDigit(s[m_pos + 1]))) {
            int end = m_pos;
            // Only one dot belongs to a number: "1.2.3" is read as "1.2" followed by ".3".
            bool dot = false;
            while (end < m_length && (IsDigit(s[end]) || (s[end] == '.' && !dot))) {
                if (s[end] == '.') dot = true;
                ++end;
            }
            m_pos = end;
            return {TOK_NUMBER, m_out->KeepText(s + start, static_cast<size_t>(end - start)), start};
        }
        if (IsLetter(c)) {
            // No fixed word area: words of any length are read whole.
            int end = m_pos; // the end mark is not a word character
            while (kWordChars[static_cast<unsigned char>(s[end])]) ++end;
            m_pos = end;
            std::string_view word(s + start, static_cast<size_t>(end - start));
            return {KeywordCode(word), m_out->KeepText(word.data(), word.size()), start};
        }
        if (c == '"' || c == '\'') {
            int begin = m_pos + 1;
            // There are no escapes. The text runs to the next quote of the same kind, so the other
            // kind and line breaks may stand inside. The token's position is that of the first
            // character after the quote.
            int end = begin;
            while (end < m_length && s[end] != c) ++end;
            if (end < m_length) {
                m_pos = end + 1;
                return {TOK_STRING, m_out->KeepText(s + begin, static_cast<size_t>(end - begin)), begin};
            }
            // Unclosed: the text runs to the end, and two blanks come after it (the compiler has always
            // read the source followed by blanks).
            m_pos = m_length;
            std::string text(s + begin, static_cast<size_t>(m_length - begin));
            text += "  ";
            return {TOK_STRING, m_out->KeepText(text.data(), text.size()), begin};
        }
        if (int code = TwoCharOperator(c, s[m_pos + 1])) {
            m_pos += 2;
            // The text is empty here, while a one-character operator keeps its character; the kind
            // alone identifies a pair.
            return {code, m_out->KeepText("", 0), start};
        }
        if (int code = OneCharOperator(c)) {
            m_pos += 1;
            return {code, m_out->KeepText(s + start, 1), start};
        }
        // m_pos is not moved, so calling again would give the same token for ever; the caller has
        // to stop here.
        return {TOK_UNKNOWN, nullptr, start};
    }

private:
    // Loops because blanks and comments may alternate. The signed comparison makes bytes from 128
    // up negative, so outside strings and comments they are skipped like blanks.
    void SkipBlanksAndComments() {
        const char* s = m_text;
        for (;;) {
            while (m_pos < m_length && static_cast<signed char>(s[m_pos]) < 33) ++m_pos;
            if (m_pos >= m_length || s[m_pos] != '/') return;
            if (s[m_pos + 1] == '/') {
                while (m_pos < m_length && s[m_pos] != '\r' && s[m_pos] != '\n') ++m_pos;
                if (m_pos < m_length) ++m_pos;
            } else if (s[m_pos + 1] == '*') {
                // The closing pair is searched from the opening slash: "/*/" is a whole comment.
                const char* close = std::strstr(s + m_pos, "*/");
                // A comment that is never closed swallows the rest of the source without an error.
                m_pos = close && close - s < m_length ? static_cast<int>(close - s) + 2 : m_length;
            } else {
                // A lone slash is left for Next to read as "/" or "/=".
                return;
            }
        }
    }

    const char* m_text;
    int m_length;
    // Stays between 0 and m_length, so reading s[m_pos + 1] is allowed whenever m_pos is below
    // m_length.
    int m_pos = 0;
    TokenList* m_out;
};

} // namespace

// Makes sure the newest block has this much room. Older blocks are kept and never resized, because
// tokens point into them; textUsed and textCapacity describe the newest block only, and what was
// left in the previous one goes unused.
void TokenList::ReserveText(size_t bytes) {
    if (textCapacity - textUsed >= bytes) return;
    textBlocks.push_back(std::unique_ptr<char[]>(new char[bytes])); // every byte is written before use
    textUsed = 0;
    textCapacity = bytes;
}

// Copies the text and adds an end mark, so the source piece needs none. The pointer holds until
// FreeText or Recycle.
char* TokenList::KeepText(const char* begin, size_t length) {
    if (textCapacity - textUsed < length + 1) ReserveText(std::max<size_t>(length + 1, 256));
    char* text = textBlocks.back().get() + textUsed;
    std::memcpy(text, begin, length);
    text[length] = 0;
    textUsed += length + 1;
    return text;
}

// The counters must go to zero with the blocks: KeepText then asks for a new block instead of
// reaching into an empty list.
void TokenList::FreeText() {
    textBlocks.clear();
    textUsed = 0;
    textCapacity = 0;
}

// Empties the list for another source while keeping one block to write into. Texts handed out
// before are overwritten, so no old token may still be in use.
void TokenList::Recycle() {
    tokens.clear();
    // The next list starts in the newest block (the one textCapacity describes), unless one long
    // source made it large enough to be worth giving back.
    constexpr size_t kKeptText = 64 << 10;
    // The lexer reserves twice the source length plus 8, so a source of 32764 bytes gives a block
    // of exactly 65536, which is kept; one byte more and it is freed.
    if (textCapacity > kKeptText) {
        FreeText();
        return;
    }
    if (textBlocks.size() > 1) textBlocks.erase(textBlocks.begin(), textBlocks.end() - 1);
    textUsed = 0;
}

// Gives a reader that runs off the list an end symbol: the list's own, with its real position, or
// a shared one at position 0 when the list is empty or was cut short.
const Symbol& SymbolList::PastEnd() const {
    static const Symbol endSymbol = {TOK_END, 0, {}, 0};
    if (!symbols.empty() && symbols.back().kind == TOK_END) return symbols.back();
    return endSymbol;
}

bool Code_Tokenise(CCode* code, TokenList* tokens) {
    g_ErrorRaised = false;
    // No source counts as success and leaves the list without even an end token.
    if (!code->m_source) return true;
    Lexer lexer(code->m_source, tokens);
    for (;;) {
        Token token = lexer.Next();
        if (token.kind == TOK_UNKNOWN) {
            CompileError(code, token.position, "Unexpected symbol.");
            return false;
        }
        // The end token is stored too, so a successful pass over a source closes the list with
        // TOK_END.
        tokens->tokens.push_back(token);
        if (token.kind == TOK_END) return true;
    }
}

// Expects text the lexer accepted and checks nothing. "$1F" gives 1 * 16 + 15 = 31; "12.5" gives
// 12, then 12 + 5 * 0.1 = 12.5. A minus sign is a token of its own and never arrives here.
double Code_NumberValue(const char* text) {
    double a = 0;
    bool hex = false, fraction = false;
    double scale = 1;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c == '$') {
            hex = true;
        } else if (c == '.') {
            fraction = true;
        } else if (hex) {
            int digit = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - '0';
            a = a * 16 + digit;
        } else if (fraction) {
            // Shrunk before use, so the first digit after the dot counts tenths. The repeated
            // division rounds, so long fractions may differ in the last bits from a library
            // conversion.
            scale = scale / 10;
            a = a + (c - '0') * scale;
        } else {
            a = a * 10 + (c - '0');
        }
    }
    return a;
}

// Adds one symbol per token, in order, until an error is raised. On failure the symbols made so
// far, including the offending one, stay in the list for the caller to free.
bool Code_ClassifyTokens(CCode* code, const TokenList* tokens, SymbolList* symbols) {
    g_ErrorRaised = false;
    const std::vector<Token>& list = tokens->tokens;
    symbols->symbols.reserve(symbols->symbols.size() + list.size());
    for (size_t i = 0; i < list.size() && !g_ErrorRaised; ++i) {
        const Token& token = list[i];
        Symbol symbol{token.kind, 0, MakeUndefined(), token.position};
        switch (token.kind) {
        case TOK_IDENTIFIER:
            // An opening parenthesis right after a name makes it a call, and then it is looked up
            // only as a function. Without one, constants are tried before variables, so a
            // constant's name cannot name a variable.
            if (i + 1 < list.size() && list[i + 1].kind == TOK_OPEN) {
                int id;
                if (FindFunction(token.text, &id)) {
                    symbol.kind = SYM_FUNCTION;
                    symbol.id = id;
                } else {
                    std::string message = std::string("Unknown function or script: ") + token.text;
                    CompileError(code, token.position, message.c_str());
                    symbol.kind = TOK_UNKNOWN;
                }
            } else if (ResolveConstantName(token.text, &symbol.value)) {
                symbol.kind = SYM_CONSTANT;
            } else {
                symbol.kind = SYM_VARIABLE;
                symbol.id = Code_Variable_GetId(token.text);
            }
            break;
        case TOK_NUMBER:
            symbol.kind = SYM_CONSTANT;
            symbol.value = MakeReal(Code_NumberValue(token.text));
            break;
        case TOK_STRING:
            symbol.kind = SYM_CONSTANT;
            symbol.value = MakeString(token.text ? token.text : "");
            break;
        default:
            break;
        }
        symbols->symbols.push_back(symbol);
    }
    return !g_ErrorRaised;
}

// Unlike Recycle, this gives back all text blocks.
void Code_FreeTokens(TokenList* tokens) {
    tokens->tokens.clear();
    tokens->FreeText();
}

// The values are released one by one first, since clearing the list alone would not call
// FreeValue.
void Code_FreeSymbols(SymbolList* symbols) {
    for (Symbol& symbol : symbols->symbols) FreeValue(&symbol.value);
    symbols->symbols.clear();
}
