// One table of expressions, each written with constants and with the same values in variables, in a
// game whose code is source text (run by the machine and by the tree interpreter, -oldexec) and in the
// same game packed as bytecode: within each engine every way of writing a row answers alike, bit for
// bit. The rows cover truth (if, while, until, for, !, &&, ||, ^^) and the operators |, &, ^, <<, >>,
// ~, div and mod over generated operands: fractional, negative and past 32 bits; and generated
// expressions that nest them with the other operators and comparisons.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "scenario.h"

namespace {

enum Engine { kSourceMachine, kTreeInterpreter, kBytecode, kEngines };
const char* const kEngineNames[] = {"source game, machine", "source game, tree interpreter (-oldexec)",
                                    "bytecode game"};

// A number as source text: the fewest decimals that read back as the same real.
std::string Literal(double v) {
    char text[64];
    for (int decimals = 0;; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
        if (std::strtod(text, nullptr) == v || decimals > 30) return text;
    }
}

// An operand: its source text and its value.
struct Number {
    std::string text;
    double value;
};

// Whole, fractional and past-32-bit magnitudes with both signs, and a few spelt otherwise.
std::vector<Number> Operands() {
    const double magnitudes[] = {0,   1,   7,   33,  2147483647, 2147483648,   4294967296,  0.4,
                                 0.5, 0.6, 1.5, 2.5, 0.00001,    2147483647.6, 4294967296.5};
    std::vector<Number> out;
    for (double m : magnitudes)
        for (double sign : {1.0, -1.0}) {
            if (m == 0 && sign < 0) continue;
            std::string text = Literal(m);
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), m) << text;
            out.push_back({sign < 0 ? "-" + text : text, sign * m});
        }
    // Past 2^53 the literal's value is the nearest real, 2^53 itself; and hexadecimal.
    out.push_back({"9007199254740993", 9007199254740992.0});
    out.push_back({"-10000000000000000000", -1e19});
    out.push_back({"$100000000", 4294967296.0});
    return out;
}

const char* const kOperators[] = {"|", "&", "^", "<<", ">>", "div", "mod"};
constexpr int kOperatorCount = 7;

// A divisor the engines refuse stops the game: those are the error tests' business.
bool Refused(const std::string& op, double right) {
    return (op == "div" && std::fabs(right) < 1) || (op == "mod" && right == 0);
}

// The operator rows, numbered (operator, left, right) and then ~ of each operand. Each row is worked
// out four ways: both operands written as constants (kept in C[n]), both read from variables, and
// each of the two written as a constant with the other in a variable. The three later ways are
// checked against C[n] by the script check, which prints a row that differs.
std::string OperatorCode(const std::vector<Number>& v, std::map<int, std::string>* names, int* checks) {
    const int count = static_cast<int>(v.size());
    const int unaryBase = kOperatorCount * count * count;
    std::string code = "N = " + std::to_string(count) + ";\n";
    for (int i = 0; i < count; ++i) code += "V[" + std::to_string(i) + "] = " + v[size_t(i)].text + ";\n";
    auto paren = [&](int i) { return "(" + v[size_t(i)].text + ")"; };
    for (int o = 0; o < kOperatorCount; ++o) {
        const std::string op = kOperators[o], base = std::to_string(o * count * count);
        // The guard the loops take for a refused divisor.
        const std::string ok = op == "div" ? "if (abs(V[j]) >= 1) " : op == "mod" ? "if (V[j] != 0) " : "";
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j) {
                if (Refused(op, v[size_t(j)].value)) continue;
                const int n = (o * count + i) * count + j;
                (*names)[n] = paren(i) + " " + op + " " + paren(j);
                code += "C[" + std::to_string(n) + "] = " + paren(i) + " " + op + " " + paren(j) + ";\n";
                *checks += 3;
            }
        code += "for (i = 0; i < N; i += 1) for (j = 0; j < N; j += 1) " + ok +
                "{ a = V[i]; b = V[j]; r = a " + op + " b; check(" + base + " + i * N + j, 1); }\n";
        for (int i = 0; i < count; ++i)
            code += "i = " + std::to_string(i) + "; for (j = 0; j < N; j += 1) " + ok +
                    "{ b = V[j]; r = " + paren(i) + " " + op + " b; check(" + base + " + i * N + j, 2); }\n";
        for (int j = 0; j < count; ++j) {
            if (Refused(op, v[size_t(j)].value)) continue;
            code += "j = " + std::to_string(j) + "; for (i = 0; i < N; i += 1) { a = V[i]; r = a " + op +
                    " " + paren(j) + "; check(" + base + " + i * N + j, 3); }\n";
        }
    }
    for (int i = 0; i < count; ++i) {
        (*names)[unaryBase + i] = "~" + paren(i);
        code += "C[" + std::to_string(unaryBase + i) + "] = ~" + paren(i) + ";\n";
        *checks += 1;
    }
    code +=
        "for (i = 0; i < N; i += 1) { a = V[i]; r = ~a; check(" + std::to_string(unaryBase) + " + i, 1); }\n";
    return code;
}

// A truth row: the ways of writing one test, each a statement that leaves its answer in r, and what
// each engine answers where the operand's value is known beforehand.
struct TruthRow {
    std::string what, setup;
    std::vector<std::string> forms;
    std::vector<double> expected; // by engine; empty where only the forms' agreement is checked
};

// An operand of a truth test: written with constants, and the same through the variable a (set to
// `value`); `known` when its value is the literal's own.
struct TruthOperand {
    std::string constant, variable, value;
    bool known;
    double number;
};

std::vector<TruthRow> TruthRows() {
    const TruthOperand operands[] = {
        {"-1", "a", "-1", true, -1},
        {"-0.5", "a", "-0.5", true, -0.5},
        {"0", "a", "0", true, 0},
        {"0.49", "a", "0.49", true, 0.49},
        {"0.5", "a", "0.5", true, 0.5},
        {"0.6", "a", "0.6", true, 0.6},
        {"1", "a", "1", true, 1},
        {"2", "a", "2", true, 2},
        {"-2147483649", "a", "-2147483649", true, -2147483649.0},
        {"noone", "a", "noone", true, -4},
        {"NOBODY", "a", "NOBODY", true, -1}, // a constant of the game, -1
        // Integers the machine makes itself: a complement, bitwise ors.
        {"(~0)", "(~a)", "0", false, 0},
        {"(-1 | 0)", "(a | 0)", "-1", false, 0},
        {"(0.6 | 0)", "(a | 0)", "0.6", false, 0},
    };
    // Each engine's truth of a real: the machine's above 0.5 everywhere; the tree interpreter's if above
    // 0.5, its loops from 0.5 on in single precision, its logical operators from 0.5 on.
    auto truth = [](int engine, const std::string& context, double x) {
        if (engine != kTreeInterpreter || context == "if") return x > 0.5;
        if (context == "while" || context == "until" || context == "for")
            return static_cast<float>(x) >= 0.5f;
        return x >= 0.5;
    };
    struct Context {
        const char* name;
        const char* code; // X stands for the operand
    };
    const Context contexts[] = {
        {"if", "r = 0; if (X) r = 1;"},
        {"while", "r = 0; while (X) { r = 1; break; }"},
        {"until", "r = 0; do { r += 1; if (r > 1) break; } until (X); r = 2 - r;"},
        {"for", "r = 0; for (k = 0; X; k += 1) { r = 1; break; }"},
        {"!", "r = !X;"},
    };
    auto put = [](std::string code, const std::string& x) {
        for (size_t at; (at = code.find('X')) != std::string::npos;) code.replace(at, 1, x);
        return code;
    };
    std::vector<TruthRow> rows;
    for (const TruthOperand& x : operands) {
        const std::string setup = "a = " + x.value + ";";
        for (const Context& c : contexts) {
            TruthRow row{std::string(c.name) + " " + x.constant,
                         setup,
                         {put(c.code, x.constant), put(c.code, x.variable)},
                         {}};
            if (x.known)
                for (int e = 0; e < kEngines; ++e) {
                    bool t = truth(e, c.name, x.number);
                    row.expected.push_back(std::string(c.name) == "!" ? !t : t);
                }
            rows.push_back(row);
        }
        for (const char* op : {"&&", "||", "^^"})
            for (const char* y : {"0", "1"})
                for (bool xFirst : {true, false}) {
                    const std::string o = op, ys = y;
                    auto form = [&](const std::string& xs, const std::string& yv) {
                        return "r = " + (xFirst ? xs + " " + o + " " + yv : yv + " " + o + " " + xs) + ";";
                    };
                    TruthRow row{xFirst ? x.constant + " " + o + " " + ys : ys + " " + o + " " + x.constant,
                                 setup + " w = " + ys + ";",
                                 {form(x.constant, ys), form(x.variable, "w"), form(x.constant, "w"),
                                  form(x.variable, ys)},
                                 {}};
                    if (x.known)
                        for (int e = 0; e < kEngines; ++e) {
                            bool t = truth(e, o, x.number), u = ys == "1";
                            row.expected.push_back(o == "&&" ? t && u : o == "||" ? t || u : t != u);
                        }
                    rows.push_back(row);
                }
    }
    return rows;
}

// Generated rows: expressions of up to four levels over every operator and the operands above (and
// noone, the game's constant, true and false), each written with constants, with every operand in a
// variable, and with some operands in variables; the row is a value, a test of truth, a switch or a
// compound assignment. A fixed seed keeps the rows the same from run to run. Only the ways' agreement is
// checked: a comparison's answer negated or compared with a real is among what these found.
std::vector<TruthRow> NestedRows(int count) {
    std::vector<Number> leaves = Operands();
    for (const Number& n : std::vector<Number>{{"noone", -4}, {"NOBODY", -1}, {"true", 1}, {"false", 0}})
        leaves.push_back(n);
    const char* const binary[] = {"|", "&",  "^",  "<<", ">>", "div", "mod", "+", "-",  "*",
                                  "/", "&&", "||", "^^", "<",  "<=",  "==",  "!=", ">=", ">"};
    const char* const unary[] = {"!", "~", "-"};
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&](uint64_t n) { // a small xorshift: the same numbers with every library
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<size_t>(state % n);
    };
    // An expression as a tree of text pieces: each leaf is an operand's index, written later.
    struct Node {
        int leaf = -1;
        std::string op;
        std::vector<Node> children;
    };
    std::function<Node(int)> make = [&](int depth) {
        Node n;
        if (depth == 0 || next(10) < 3) {
            n.leaf = int(next(leaves.size()));
            return n;
        }
        if (next(4) == 0) {
            n.op = unary[next(3)];
            n.children.push_back(make(depth - 1));
            return n;
        }
        n.op = binary[next(std::size(binary))];
        n.children.push_back(make(depth - 1));
        if (n.op == "div" || n.op == "mod" || n.op == "/") {
            // A divisor the engines refuse stops the game; a written one of at least 1 never is.
            Node d;
            do d.leaf = int(next(leaves.size()));
            while (!(std::fabs(leaves[size_t(d.leaf)].value) >= 1));
            n.children.push_back(d);
        } else {
            n.children.push_back(make(depth - 1));
        }
        return n;
    };
    std::function<std::string(const Node&, const std::vector<bool>&, size_t&)> write =
        [&](const Node& n, const std::vector<bool>& inVariable, size_t& at) -> std::string {
        if (n.leaf >= 0)
            return inVariable[at++] ? "n" + std::to_string(n.leaf) : "(" + leaves[size_t(n.leaf)].text + ")";
        if (n.children.size() == 1) return n.op + "(" + write(n.children[0], inVariable, at) + ")";
        const std::string left = write(n.children[0], inVariable, at);
        return "(" + left + " " + n.op + " " + write(n.children[1], inVariable, at) + ")";
    };
    const char* const contexts[] = {"r = X;",
                                    "r = 0; if (X) r = 1;",
                                    "r = 0; while (X) { r = 1; break; }",
                                    "r = 0; do { r += 1; if (r > 1) break; } until (X); r = 2 - r;",
                                    "r = 0; for (k = 0; X; k += 1) { r = 1; break; }",
                                    "r = !(X);",
                                    "r = 0; switch (X) { case C: r = 1; break; case (z < 1): r = 2; }",
                                    "r = C; r += X;",
                                    "r = C; r |= X;",
                                    "r = C; r ^= X;"};
    std::vector<TruthRow> rows;
    for (int i = 0; i < count; ++i) {
        const Node tree = make(1 + int(next(4)));
        std::string setup = "z = 0;";
        std::vector<int> used;
        std::function<void(const Node&)> collect = [&](const Node& n) {
            if (n.leaf >= 0) used.push_back(n.leaf);
            for (const Node& c : n.children) collect(c);
        };
        collect(tree);
        for (int leaf : used) setup += " n" + std::to_string(leaf) + " = " + leaves[size_t(leaf)].text + ";";
        std::string context = contexts[next(std::size(contexts))];
        const std::string c = leaves[next(leaves.size())].text;
        for (size_t at; (at = context.find('C')) != std::string::npos;) context.replace(at, 1, "(" + c + ")");
        TruthRow row{"", setup, {}, {}};
        for (int way = 0; way < 3; ++way) {
            std::vector<bool> inVariable;
            for (size_t k = 0; k < used.size(); ++k) inVariable.push_back(way == 1 || (way == 2 && next(2)));
            size_t at = 0;
            std::string form = context;
            form.replace(form.find('X'), 1, write(tree, inVariable, at));
            row.forms.push_back(form);
        }
        row.what = row.forms[0];
        rows.push_back(row);
    }
    return rows;
}

// The game: its create event prints, for each truth row, "truth <n>" and each way's answer, then runs
// the operator rows, which print "differs <n> <way> <answer> <constant form's answer>" for a way that
// answers otherwise, and "checked <count>" at the end. Answers are the two words of the real's 64 bits.
void WriteGame(const ScratchDir& dir, const std::vector<TruthRow>& truthRows,
               const std::string& operatorCode) {
    std::filesystem::create_directories(dir.file("g/scripts"));
    WriteFileText(
        dir.file("g/scripts/exact.qvs"),
        "buffer_poke(global.bits, 0, 9, argument0);\n"
        "return string(buffer_peek(global.bits, 0, 5)) + \":\" + string(buffer_peek(global.bits, 4, 5));\n");
    // Equal reals (the tolerance is 0) whose zeros differ in sign answer otherwise in arctan2.
    WriteFileText(dir.file("g/scripts/check.qvs"),
                  "var c;\nc = C[argument0];\nchecked += 1;\n"
                  "if (r == c && (c != 0 || arctan2(r, -1) == arctan2(c, -1))) exit;\n"
                  "show_debug_message(\"differs \" + string(argument0) + \" \" + string(argument1) + \" \" + "
                  "exact(r) + \" \" + exact(c));\n");
    std::string code =
        "var k, line;\nglobal.bits = buffer_create(8, 0, 1);\nmath_set_epsilon(0);\nchecked = 0;\n";
    for (size_t n = 0; n < truthRows.size(); ++n) {
        const TruthRow& row = truthRows[n];
        code += row.setup + "\nline = \"truth " + std::to_string(n) + "\";\n";
        for (const std::string& form : row.forms) code += form + " line += \" \" + exact(r);\n";
        code += "show_debug_message(line);\n";
    }
    code += operatorCode;
    code += "show_debug_message(\"checked \" + string(checked));\ngame_end();\n";
    WriteFileText(dir.file("g/create.qvs"), code);
    WriteFileText(dir.file("g/game.json"), R"({
        "name": "Table", "room_order": [0],
        "options": {"constants": {"NOBODY": "-1"}},
        "objects": [{"name": "obj_table", "events": [{"type": 0, "number": 0, "file": "create.qvs"}]}],
        "rooms": [{"name": "rm_table", "instances": [{"object": "obj_table"}]}]
    })");
}

// The words after each line's head, by the number that starts them.
std::map<int, std::vector<std::string>> Lines(const std::string& out, const std::string& head) {
    std::map<int, std::vector<std::string>> lines;
    for (const std::string& line : ChosenLines(out, {head + " "})) {
        std::istringstream words(line.substr(head.size() + 1));
        int n;
        words >> n;
        for (std::string w; words >> w;) lines[n].push_back(w);
    }
    return lines;
}

std::string Bits(double v) {
    uint32_t w[2];
    std::memcpy(w, &v, 8);
    return std::to_string(w[0]) + ":" + std::to_string(w[1]);
}

// The real that a game printed as its two words, for the reader.
std::string Shown(const std::string& bits) {
    uint32_t w[2] = {0, 0};
    std::sscanf(bits.c_str(), "%u:%u", &w[0], &w[1]);
    double v;
    std::memcpy(&v, w, 8);
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

} // namespace

TEST(ConstantTable, ConstantsAnswerAsTheSameValuesInVariables) {
    std::vector<TruthRow> truthRows = TruthRows();
    for (TruthRow& row : NestedRows(400)) truthRows.push_back(row);
    std::map<int, std::string> names;
    int checks = 0;
    const std::string operatorCode = OperatorCode(Operands(), &names, &checks);
    ScratchDir dir;
    WriteGame(dir, truthRows, operatorCode);
    for (const char* form : {"source", "compiled"}) {
        std::vector<std::string> args = {"g", "-o", std::string(form) + ".win"};
        if (form == std::string("compiled")) args.push_back("--bytecode");
        ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, args, dir.path());
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }
    const ScenarioRun runs[kEngines] = {RunGame(dir.file("source.win")),
                                        RunGame(dir.file("source.win"), {"-oldexec"}),
                                        RunGame(dir.file("compiled.win"))};
    const char* const ways[] = {"", "both in variables", "left written, right in a variable",
                                "left in a variable, right written"};
    for (int e = 0; e < kEngines; ++e) {
        SCOPED_TRACE(kEngineNames[e]);
        const ScenarioRun& run = runs[e];
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
        EXPECT_EQ(ChosenLines(run.out, {"checked "}),
                  std::vector<std::string>{"checked " + std::to_string(checks)})
            << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
        std::map<int, std::vector<std::string>> answers = Lines(run.out, "truth");
        ASSERT_EQ(answers.size(), truthRows.size()) << run.out.substr(0, 2000);
        // Every row that answers otherwise is counted; the first of each kind are shown.
        int truthFailed = 0;
        std::string shown;
        for (size_t n = 0; n < truthRows.size(); ++n) {
            const TruthRow& row = truthRows[n];
            const std::vector<std::string>& got = answers[int(n)];
            bool alike = got.size() == row.forms.size();
            for (const std::string& g : got) alike = alike && g == got[0];
            const std::string want = row.expected.empty() ? "" : Bits(row.expected[size_t(e)]);
            if (alike && (want.empty() || got[0] == want)) continue;
            if (++truthFailed > 20) continue;
            shown += "\n  " + row.what + (want.empty() ? "" : " (due " + Shown(want) + ")") + ":";
            for (size_t f = 0; f < got.size() && f < row.forms.size(); ++f)
                shown += "\n    " + row.forms[f] + "  -> " + Shown(got[f]);
        }
        const std::vector<std::string> differing = ChosenLines(run.out, {"differs "});
        for (size_t k = 0; k < differing.size() && k < 40; ++k) {
            std::istringstream words(differing[k].substr(8));
            int n = 0, way = 0;
            std::string got, constant;
            words >> n >> way >> got >> constant;
            shown += "\n  " + names[n] + ": written with constants " + Shown(constant) + ", " +
                     ways[way < 4 && way > 0 ? way : 0] + " " + Shown(got);
        }
        EXPECT_EQ(truthFailed + differing.size(), 0u)
            << truthFailed << " of " << truthRows.size() << " truth and generated rows and " << differing.size() << " of "
            << checks << " operator checks answer otherwise:" << shown;
    }
}
