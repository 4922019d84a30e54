/*
 * Checks how script source becomes tokens and then symbols. Most token cases go through TokenText,
 * which builds a CCode, runs Code_Tokenise and prints the result as one string, so a single
 * comparison covers kinds, texts and offsets. Names are checked on the symbols from
 * Code_ClassifyTokens, which takes the token list as input and so must run second. The names live
 * in tables shared by the tests, and the fixture fills them before a test body starts. Failures
 * are read from the global Code_ErrorText.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/builtins.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/lexer.h"
#include "script/variables.h"

namespace {

// "code[text]@position" per token, blank-separated; the end token is "end@position".
std::string TokenText(const char* source, bool* ok = nullptr) {
    CCode* code = CCode::FromSource(source, false);
    TokenList tokens;
    bool result = Code_Tokenise(code, &tokens);
    if (ok) *ok = result;
    std::string out;
    for (const Token& t : tokens.tokens) {
        if (!out.empty()) out += ' ';
        if (t.kind == TOK_END) {
            out += "end@" + std::to_string(t.position);
            continue;
        }
        // Tokens without a text print empty brackets: := gives 101[] where = gives 101[=], the
        // same kind.
        out += std::to_string(t.kind) + "[" + (t.text ? t.text : "") + "]@" + std::to_string(t.position);
    }
    Code_FreeTokens(&tokens);
    delete code;
    return out;
}

// The tail of the compile-error text: "position: message".
std::string ErrorTail() {
    std::string text = Code_ErrorText ? Code_ErrorText : "";
    // The last match is taken and its nine characters are skipped, so "at position 8: Unknown"
    // becomes "8: Unknown"; a text without the mark is returned whole.
    size_t at = text.rfind("position ");
    return at == std::string::npos ? text : text.substr(at + 9);
}

class Lexer : public ::testing::Test {
protected:
    void SetUp() override {
        Error_Reset();
        // SetUp runs before every test while the tables keep their entries, so a lookup guards
        // against registering a name twice.
        if (!FindConstant("c_red")) RegisterBuiltinConstants();
        int id;
        if (!FindFunction("lex_fn", &id)) RegisterBuiltinFunction("lex_fn", nullptr, 1);
    }
};

} // namespace

TEST_F(Lexer, TokensOperatorsAndLiterals) {
    struct Case {
        const char* source;
        const char* tokens;
    } cases[] = {
        {"a<>b", "0[a]@0 207[]@1 0[b]@3 end@4"},
        {"a<<b", "0[a]@0 221[]@1 0[b]@3 end@4"},
        {"a<=b", "0[a]@0 205[]@1 0[b]@3 end@4"},
        {"a=<b", "0[a]@0 101[=]@1 204[<]@2 0[b]@3 end@4"},
        {"x := 1", "0[x]@0 101[]@2 1[1]@5 end@6"},
        {"|| |= | && &= ^^ ^= != ! ==",
         "202[]@0 114[]@3 217[|]@6 201[]@8 115[]@11 216[]@14 116[]@17 207[]@20 "
         "203[!]@23 206[]@25 end@27"},
        {"+= -= *= /= >= >> ~ %",
         "102[]@0 103[]@3 104[]@6 105[]@9 208[]@12 222[]@15 220[~]@18 215[%]@20 end@21"},
        {"1.5.5", "1[1.5]@0 1[.5]@3 end@5"},
        {"$1Fg", "1[$1F]@0 0[g]@3 end@4"},
        {"\"ab'c\"", "2[ab'c]@1 end@6"},
        {"'x", "2[x  ]@1 end@2"},
        {"''", "2[]@1 end@2"},
        {"IF x", "0[IF]@0 0[x]@3 end@4"},
        {"\xC3x", "0[x]@1 end@2"},
        {"/*/x", "0[x]@3 end@4"},
        {"/* a */ x /* open", "0[x]@8 end@17"},
        {"// note\r\nx", "0[x]@9 end@10"},
        {"begin end { } if then else while do for until repeat exit break continue",
         "11[begin]@0 12[end]@6 11[{]@10 12[}]@12 13[if]@14 14[then]@17 15[else]@22 16[while]@27 17[do]@33 "
         "18[for]@36 19[until]@40 20[repeat]@46 21[exit]@53 22[break]@58 23[continue]@64 end@72"},
        {"with return switch case default var globalvar and or not div mod xor",
         "24[with]@0 25[return]@5 26[switch]@12 27[case]@19 28[default]@24 29[var]@32 30[globalvar]@36 "
         "201[and]@46 202[or]@50 203[not]@53 214[div]@57 215[mod]@61 216[xor]@65 end@68"},
        {"a[1,2].b:c;", "0[a]@0 110[[]@1 1[1]@2 109[,]@3 1[2]@4 111[]]@5 112[.]@6 0[b]@7 113[:]@8 0[c]@9 "
                        "108[;]@10 end@11"},
        {"", "end@0"},
    };
    for (const Case& c : cases) EXPECT_EQ(TokenText(c.source), c.tokens) << c.source;
}

TEST_F(Lexer, LongWordsHaveNoFixedLimit) {
    std::string word(5000, 'w');
    std::string source = word + " = 1";
    EXPECT_EQ(TokenText(source.c_str()), "0[" + word + "]@0 101[=]@5001 1[1]@5003 end@5004");
}

TEST_F(Lexer, UnknownCharacterIsAnError) {
    bool ok = true;
    TokenText("#x", &ok);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(Code_ErrorText, "Error in code at line 1:\n   #x\n\nat position 1: Unexpected symbol.");

    Error_Reset();
    // The @ is at offset 10 of the source but the message says 5, because error positions count
    // from one within the line named.
    TokenText("a = 1\nb = @", &ok);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(Code_ErrorText, "Error in code at line 2:\n   b = @\n\nat position 5: Unexpected symbol.");
}

TEST_F(Lexer, NumberValuesDigitByDigit) {
    EXPECT_EQ(Code_NumberValue("$1F"), 31);
    EXPECT_EQ(Code_NumberValue("$ff"), 255);
    EXPECT_EQ(Code_NumberValue("$"), 0);
    EXPECT_EQ(Code_NumberValue(".5"), 0.5);
    EXPECT_EQ(Code_NumberValue("12.25"), 12.25);
    // The expected value repeats the digit-by-digit sum, since EXPECT_EQ compares doubles exactly
    // and a literal 0.13 could differ in its last bit.
    double expected = 0;
    expected = expected + 1 * 0.1;
    expected = expected + 3 * (0.1 / 10);
    EXPECT_EQ(Code_NumberValue("0.13"), expected);
}

TEST_F(Lexer, TokenPassResolvesNames) {
    const char* source = "x = $1F; y = c_red + lex_fn('') + self";
    CCode* code = CCode::FromSource(source, false);
    TokenList tokens;
    SymbolList symbols;
    ASSERT_TRUE(Code_Tokenise(code, &tokens));
    ASSERT_TRUE(Code_ClassifyTokens(code, &tokens, &symbols));
    int fn;
    ASSERT_TRUE(FindFunction("lex_fn", &fn));
    const std::vector<Symbol>& s = symbols.symbols;
    ASSERT_EQ(s.size(), 15u);
    EXPECT_EQ(s[0].kind, SYM_VARIABLE);
    EXPECT_EQ(s[0].id, Code_Variable_GetId("x"));
    EXPECT_EQ(s[1].kind, TOK_ASSIGN);
    EXPECT_EQ(s[2].kind, SYM_CONSTANT);
    EXPECT_EQ(s[2].value.val, 31);
    EXPECT_EQ(s[3].kind, TOK_SEMICOLON);
    EXPECT_EQ(s[6].kind, SYM_CONSTANT);
    EXPECT_EQ(s[6].value.val, 255);
    EXPECT_EQ(s[8].kind, SYM_FUNCTION);
    EXPECT_EQ(s[8].id, fn);
    EXPECT_EQ(s[10].kind, SYM_CONSTANT);
    // The kind is asserted before str is read; an empty string must still be a string value with a
    // non-null pointer.
    ASSERT_EQ(VMValue_Kind(s[10].value), VALUE_STRING);
    ASSERT_NE(s[10].value.str, nullptr);
    EXPECT_STREQ(s[10].value.str, "");
    EXPECT_EQ(s[13].value.val, -1);
    EXPECT_EQ(s[14].kind, TOK_END);
    EXPECT_EQ(s[14].position, 38);
    Code_FreeTokens(&tokens);
    Code_FreeSymbols(&symbols);
    delete code;
}

TEST_F(Lexer, UnknownFunctionIsAnError) {
    const char* source = "a = 1; foo(1)";
    CCode* code = CCode::FromSource(source, false);
    TokenList tokens;
    SymbolList symbols;
    ASSERT_TRUE(Code_Tokenise(code, &tokens));
    EXPECT_FALSE(Code_ClassifyTokens(code, &tokens, &symbols));
    EXPECT_EQ(ErrorTail(), "8: Unknown function or script: foo");
    Code_FreeTokens(&tokens);
    Code_FreeSymbols(&symbols);
    delete code;
}

TEST_F(Lexer, CodeWithoutSourceGivesNoTokens) {
    CCode* code = CCode::FromSource(nullptr, false);
    TokenList tokens;
    EXPECT_TRUE(Code_Tokenise(code, &tokens));
    // A null source yields no tokens, not even the end token that an empty string gives as
    // "end@0".
    EXPECT_EQ(tokens.count(), 0);
    delete code;
}
