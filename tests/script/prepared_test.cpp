// The differential test: every program runs through the reference loop and through the prepared
// code, and what each prints, its error report and its exit status must be the same.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>

#include "app/entry.h"
#include "bindings/registry.h"
#include "corpus.h"
#include "foundation/memory.h"
#include "platform/leak_report.h"
#include "script/prepared.h"
#include "source_fixture.h"

namespace {

// say(a, b, ...): the arguments' texts on standard output at once (the run may end in an error).
void SayBuiltin(VMValue&, CInstance*, CInstance*, int argc, VMValue* args) {
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? " " : "") + ValueToString(args[i]);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// tracked_bytes(), tracked_blocks(): the memory manager's totals as a script sees them.
void TrackedBytesBuiltin(VMValue& result, CInstance*, CInstance*, int, VMValue*) {
    result = MakeReal(static_cast<double>(MemoryManager::TotalBytes()));
}
void TrackedBlocksBuiltin(VMValue& result, CInstance*, CInstance*, int, VMValue*) {
    result = MakeReal(static_cast<double>(MemoryManager::BlockCount()));
}

struct Outcome {
    std::string text;
    int status = 0; // wait status of the child the program ended (0: ran to its end)
};

// An error ends the process: in a child, what was printed is kept and the exit is taken at once
// (no leak check, no destructors), with a status of its own.
constexpr int kEndedByError = 3;
void ExitAtOnce() {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(kEndedByError);
}

// Runs run(0 .. count-1) in children with standard output and error captured, one child as long as
// the programs end normally and a new one after each that ends the process.
std::vector<Outcome> RunInChildren(size_t count, const std::function<void(size_t)>& run) {
    std::vector<Outcome> out(count);
    for (size_t next = 0; next < count;) {
        int fds[2];
        if (pipe(fds) != 0) return out;
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            std::atexit(ExitAtOnce);
            Platform_SkipLeakCheckBeforeFatalExit();
            for (size_t i = next; i < count; ++i) {
                std::printf("\x01%zu\n", i);
                std::fflush(stdout);
                run(i);
                std::fflush(stdout);
                std::fflush(stderr);
            }
            _exit(0);
        }
        close(fds[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // Split at the markers; the last program reached is the one that ended the child.
        size_t last = next;
        for (size_t at = text.find('\x01'); at != std::string::npos;) {
            size_t line = text.find('\n', at);
            last = std::stoul(text.substr(at + 1, line - at - 1));
            size_t end = text.find('\x01', line);
            out[last].text = text.substr(line + 1, end == std::string::npos ? std::string::npos : end - line - 1);
            at = end;
        }
        if (status == 0) break;
        out[last].status = status;
        next = last + 1;
    }
    return out;
}

// --- generated programs -------------------------------------------------------------------------------

class ProgramWriter {
public:
    explicit ProgramWriter(uint32_t seed) : m_state(seed * 2654435761u + 1) {}

    // A script body that reads argc arguments and may call the scripts below it.
    std::string Script(int index, int argc) {
        m_script = index;
        m_argc = argc;
        m_loops = 0;
        std::string body = "var a, b, c, i0, i1, i2;\n";
        int n = 1 + Below(4);
        for (int k = 0; k < n; ++k) body += Statement(2) + "\n";
        return body + "return " + Expression(2) + ";\n";
    }

    std::string Main() {
        m_script = 3;
        m_argc = 0;
        m_loops = 0;
        std::string body = "var a, b, c, i0, i1, i2;\n";
        int n = 4 + Below(9);
        for (int k = 0; k < n; ++k) body += Statement(3) + "\n";
        return body + "say(a, b, c, x, y, global.g, tag);\n";
    }

private:
    uint32_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <size_t N> const char* Pick(const char* const (&items)[N]) { return items[Below(N)]; }

    std::string Variable() {
        static const char* const kNames[] = {"a", "b", "c", "x", "y", "global.g", "a", "x"};
        return Pick(kNames);
    }

    std::string Leaf() {
        switch (Below(12)) {
        case 0:
            return std::to_string(Below(21));
        case 1:
            return Pick({"0.5", "2.25", "-1.5", "100000", "3000000000", "0"});
        case 2:
            if (Chance(40)) return Pick({"'ab'", "\"x\"", "''", "'12'"});
            return std::to_string(Below(5));
        case 3:
            return Pick({"tag", "other.tag", "(100003).tag", "true", "false"});
        case 4:
            return "arr[" + std::to_string(Below(4)) + "]";
        case 5:
            if (m_argc > 0) return "argument" + std::to_string(Below(m_argc));
            return std::to_string(Below(7));
        case 6:
            return "i" + std::to_string(Below(3));
        default:
            return Variable();
        }
    }

    std::string Call(int depth) {
        if (m_script == 0) return Leaf();
        int target = Below(m_script);
        int argc = target == 0 ? Below(17) : Below(4);
        std::string call = "s" + std::to_string(target) + "(";
        for (int k = 0; k < argc; ++k) call += (k ? ", " : "") + Expression(depth - 1);
        return call + ")";
    }

    std::string Expression(int depth) {
        if (depth <= 0 || Chance(30)) return Leaf();
        switch (Below(10)) {
        case 0:
            return Pick({"-", "!", "~"}) + std::string("(") + Expression(depth - 1) + ")";
        case 1:
            return Call(depth);
        case 2:
            return "(" + Expression(depth - 1) + " " +
                   Pick({"<", "<=", "==", "!=", ">=", ">", "&&", "||", "^^"}) + " " + Expression(depth - 1) +
                   ")";
        case 3:
            return "(" + Expression(depth - 1) + " " + Pick({"/", "div", "mod", "&", "|", "^", "<<", ">>"}) +
                   " " + Expression(depth - 1) + ")";
        default:
            return "(" + Expression(depth - 1) + " " + Pick({"+", "-", "*", "+", "-"}) + " " +
                   Expression(depth - 1) + ")";
        }
    }

    std::string Block(int depth) {
        std::string s = "{ ";
        int n = 1 + Below(3);
        for (int k = 0; k < n; ++k) s += Statement(depth - 1) + " ";
        return s + "}";
    }

    std::string Statement(int depth) {
        int kind = depth <= 0 ? Below(3) : Below(16);
        switch (kind) {
        case 0:
        case 1:
            return Variable() + " " + Pick({"=", "+=", "-=", "*=", "="}) + " " + Expression(2) + ";";
        case 2:
            return "say(" + Expression(2) + ", " + Expression(1) + ");";
        case 3:
            return "if (" + Expression(2) + ") " + Block(depth) + " else " + Block(depth);
        case 4:
        case 5: {
            if (m_loops >= 3) return "x += 1;";
            std::string i = "i" + std::to_string(m_loops++);
            std::string s = "for (" + i + " = 0; " + i + " < " + std::to_string(1 + Below(6)) + "; " + i +
                            " += 1) " + LoopBody(depth);
            --m_loops;
            return s;
        }
        case 6: {
            if (m_loops >= 3) return "y -= 1;";
            std::string i = "i" + std::to_string(m_loops++);
            std::string s = i + " = 0; while (" + i + " < " + std::to_string(1 + Below(5)) + ") { " + i +
                            " += 1; " + LoopBody(depth) + " }";
            --m_loops;
            return s;
        }
        case 7:
            return "repeat (" + std::to_string(Below(4)) + ") " + Block(depth);
        case 8:
            return "with (" + std::string(Pick({"self", "other", "all", "2", "3", "100003", "noone"})) + ") " +
                   Block(depth);
        case 9:
            return "switch (" + Expression(1) + ") { case 1: " + Statement(depth - 1) + " break; case 'ab': " +
                   Statement(depth - 1) + " case 2: " + Statement(depth - 1) + " break; default: " +
                   Statement(depth - 1) + " }";
        case 10:
            return "arr[" + Expression(1) + "] = " + Expression(2) + ";";
        case 11:
            return Chance(15) ? "exit;" : "z = " + Expression(2) + ";";
        case 12:
            return "say(" + Call(2) + ");";
        default:
            return Variable() + " = " + Expression(3) + ";";
        }
    }

    // A loop body, with break and continue now and then.
    std::string LoopBody(int depth) {
        std::string s = Block(depth);
        if (Chance(20)) s = "{ if (" + Expression(1) + ") break; " + s + " }";
        if (Chance(20)) s = "{ if (" + Expression(1) + ") continue; " + s + " }";
        return s;
    }

    uint32_t m_state;
    int m_script = 0;
    int m_argc = 0;
    int m_loops = 0;
};

class DifferentialTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        int id;
        if (!FindFunction("say", &id)) RegisterBuiltinFunction("say", SayBuiltin, -1);
        // argument2 ... argument15 after the fixture's first two rows.
        static constexpr ArgumentReaderFn kMore[] = {
            Argument_Read<2>,  Argument_Read<3>,  Argument_Read<4>,  Argument_Read<5>,  Argument_Read<6>,
            Argument_Read<7>,  Argument_Read<8>,  Argument_Read<9>,  Argument_Read<10>, Argument_Read<11>,
            Argument_Read<12>, Argument_Read<13>, Argument_Read<14>, Argument_Read<15>};
        for (int n = 2; n < kArgumentSlotCount; ++n)
            Variable_BuiltIn_Add(("argument" + std::to_string(n)).c_str(), kMore[n - 2], nullptr);
        UseMachine(true);
    }
    void TearDown() override {
        g_VMPreparedCode = true;
        SourceTest::TearDown();
    }

    // Instance variables back to the tags only, no globals.
    void ResetState() {
        world.dead.clear();
        if (world.insts.size() > 5) world.insts.resize(5); // those a program spawned
        int tagId = Code_Variable_AddName("tag");
        for (size_t k = 0; k < world.insts.size(); ++k) {
            world.insts[k]->vars.Clear();
            VMValue tag = MakeReal(static_cast<double>(k + 1));
            world.insts[k]->vars.Set(tagId, kNoArrayIndex, &tag);
        }
        Variable_Global_Prepare();
        Code_FreeArgumentSlots();
    }

    // Each program through one loop, in children (a program may end in an error).
    template <size_t N> std::vector<Outcome> RunEach(const char* const (&programs)[N], bool prepared) {
        return RunInChildren(N, [&](size_t i) {
            ResetState();
            g_VMPreparedCode = prepared;
            std::printf("%s\n", Run(programs[i]).c_str());
        });
    }

    // Each program through both loops: the same output and the same exit; the reference outcomes.
    template <size_t N> std::vector<Outcome> RunAlike(const char* const (&programs)[N]) {
        std::vector<Outcome> reference = RunEach(programs, false), prepared = RunEach(programs, true);
        for (size_t i = 0; i < N; ++i) {
            EXPECT_EQ(prepared[i].text, reference[i].text) << programs[i];
            EXPECT_EQ(prepared[i].status, reference[i].status) << programs[i];
        }
        return reference;
    }

    // How many records of each prepared op the program's code has, once it ran in the prepared loop.
    std::vector<int> PreparedOps(const std::string& source) {
        RunIn(true, source);
        std::vector<int> seen(ePrep_OpCount, 0);
        if (code && code->m_pVM && code->m_pVM->prepared)
            for (const PreparedRecord& r : code->m_pVM->prepared->records) ++seen[r.op];
        return seen;
    }

    std::string RunIn(bool prepared, const std::string& source) {
        ResetState();
        g_VMPreparedCode = prepared;
        std::string lines = Run(source);
        return lines + (lastOk ? "" : " [failed]");
    }
};

TEST_F(DifferentialTest, TheCorpusRunsAlikeInBothLoops) {
    ASSERT_TRUE(LoadScripts(CorpusScripts()));
    for (const CorpusProgram& p : kCorpus) {
        std::string reference = RunIn(false, p.source);
        std::string prepared = RunIn(true, p.source);
        EXPECT_EQ(prepared, reference) << p.source;
        EXPECT_EQ(reference, p.vm) << p.source;
        ASSERT_NE(code->m_pVM, nullptr);
        EXPECT_NE(code->m_pVM->prepared, nullptr) << p.source;
    }
}

TEST_F(DifferentialTest, GeneratedProgramsRunAlikeInBothLoops) {
    struct Generated {
        std::vector<std::pair<std::string, std::string>> scripts;
        std::string main;
    };
    std::vector<Generated> programs;
    for (uint32_t seed = 1; seed <= 240; ++seed) {
        ProgramWriter writer(seed);
        Generated g;
        for (int k = 0; k < 3; ++k) g.scripts.push_back({"s" + std::to_string(k), writer.Script(k, k == 0 ? 16 : 3)});
        g.main = writer.Main();
        programs.push_back(std::move(g));
    }
    auto runAll = [&](bool prepared) {
        return RunInChildren(programs.size(), [&](size_t i) {
            ResetState();
            g_VMPreparedCode = prepared;
            if (!LoadScripts(programs[i].scripts)) {
                std::printf("scripts do not compile\n");
                return;
            }
            std::printf("%s\n", Run(programs[i].main).c_str());
        });
    };
    std::vector<Outcome> reference = runAll(false), prepared = runAll(true);
    int errors = 0;
    for (size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(prepared[i].text, reference[i].text) << "program " << i << "\n" << programs[i].main;
        EXPECT_EQ(prepared[i].status, reference[i].status) << "program " << i << "\n" << programs[i].main;
        if (reference[i].status != 0) ++errors;
    }
    // The programs must reach errors as well as their ends.
    EXPECT_GT(errors, 20);
    EXPECT_LT(errors, 200);
}

// Calls of routines that only read their arguments are given the locals themselves: the local must
// come through whatever the call's result does to it, and a local of another kind, an unset one or a
// string of the table must be read as the copying call reads it.
TEST_F(DifferentialTest, LentLocalsRunAlikeInBothLoops) {
    int id;
    if (!FindFunction("string_length", &id)) InitMathFunctions();
    static const char* const kPrograms[] = {
        "var s, n, i; s = 'h\xc3\xa9llo'; n = 0;"
        "for (i = 1; i <= string_length(s); i += 1) if (string_char_at(s, i) == 'l') n += 1;"
        "say(n, string_length(s), string_ord_at(s, 2), string_byte_at(s, 2), string_byte_length(s));",
        "var s; s = 'abc'; s = string_char_at(s, 2); say(s); s = string_length(s); say(s, string_length(s));",
        "var s, t; s = 'banana'; t = 'an'; say(string_pos(t, s), string_count(t, s), string_pos('na', s), ord(s));",
        "var s; s = 12.5; say(string_length(s), string_char_at(s, 2), string_char_at('xyz', s));",
        "var s; s = undefined; say(string_length(s));",
        "var s; s[0] = 'a'; say(string_length(s));",
        "var s; say(string_length(s));",
        "var s; s = 'q'; s += 'rs'; say(string_char_at(s, 0), string_char_at(s, 9), string_length(s));",
        // a string of the table pushed last, beside a local string in the first cell
        "var s; s = 'hello'; say(string_length('ab'), string_pos(s, 'say hello'), string_count('l', 'hello'));"
        "if (string_length('abc') == 3) say('three'); if (0 < string_length('ab')) say('two');",
    };
    // What say printed (the runs that end in an error are compared only).
    static const char* const kExpected[] = {
        "2 5 233 -61 6", "b\n1 1", "2 2 3 98", "5  ", "1", "", "", "q  3", "2 5 2\nthree\ntwo",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    for (size_t i = 0; i < std::size(kPrograms); ++i) {
        if (reference[i].status == 0 && kExpected[i][0]) {
            EXPECT_EQ(reference[i].text, std::string(kExpected[i]) + "\n\n") << kPrograms[i];
        }
    }
}

// A local compared with string_length of a local takes the length straight, never made as a value:
// every kind of compare, a length inside the epsilon, a text measured in characters, and the cases the
// measure leaves to the call (a real or unset text, a counter that is not a real) as the call answers.
TEST_F(DifferentialTest, LocalsComparedWithALengthRunAlikeInBothLoops) {
    int id;
    if (!FindFunction("string_length", &id)) InitMathFunctions();
    static const char* const kPrograms[] = {
        "var s, i, n; s = 'h\xc3\xa9llo'; n = '';"
        "for (i = 3; i <= 6; i += 1) { if (i < string_length(s)) n += '<'; if (i <= string_length(s)) n += '[';"
        "if (i == string_length(s)) n += '='; if (i != string_length(s)) n += '!';"
        "if (i >= string_length(s)) n += ']'; if (i > string_length(s)) n += '>'; n += '|'; }"
        "i = 5.000001; if (i == string_length(s)) n += 'e'; i = 4.99; if (i < string_length(s)) n += 'l'; say(n);",
        "var s, i, n; s = 12.5; n = 0; for (i = 0; i < string_length(s); i += 1) n += 1; say(n);",
        "var s, i; i = 0; if (i < string_length(s)) say('unset');",
        "var s, i; s = 'abc'; i = 'x'; if (i < string_length(s)) say('text');",
        "var s, i; s = 'abc'; i[0] = 1; if (i < string_length(s)) say('array');",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].text, "<[!|<[!|[=]|!]>|el\n\n");
    EXPECT_EQ(reference[1].text, "5\n\n");
    EXPECT_NE(reference[3].status, 0);
    EXPECT_GT(PreparedOps(kPrograms[0])[ePrep_LocalCompareCall], 0);
}

// A string_char_at result only compared with a string of the code is never made, s += "text" and
// s = s + t on a local grow the local's own block, and the string members that make new texts are lent
// locals: the answers, the copies taken before, the errors for other kinds and the memory totals a
// script reads must all stay as the reference loop gives them.
TEST_F(DifferentialTest, ComparedCharactersAndGrowingStringsRunAlikeInBothLoops) {
    int id;
    if (!FindFunction("string_length", &id)) InitMathFunctions();
    if (!FindFunction("tracked_bytes", &id)) RegisterBuiltinFunction("tracked_bytes", TrackedBytesBuiltin, 0);
    if (!FindFunction("tracked_blocks", &id))
        RegisterBuiltinFunction("tracked_blocks", TrackedBlocksBuiltin, 0);
    static const char* const kPrograms[] = {
        // every compare, multi-byte characters, positions before, inside and past the end, halves
        "var s, i, j, n; s = 'h\xc3\xa9llo w\xc3\xb6rld'; n = '';"
        "for (i = -1; i <= 14; i += 1) { j = i + 0.5;"
        "if (string_char_at(s, i) == 'l') n += 'l'; if (string_char_at(s, i) == '\xc3\xa9') n += 'E';"
        "if (string_char_at(s, i) < 'l') n += '<'; if (string_char_at(s, i) <= 'l') n += '[';"
        "if (string_char_at(s, i) >= 'o') n += '>'; if (string_char_at(s, i) > '\xc3\xa9') n += ']';"
        "if (string_char_at(s, i) != '') n += '.'; if (string_char_at(s, j) == 'l') n += 'h';"
        "n += '|'; } say(n);",
        // other kinds of text or position give the empty string; an empty text too
        "var s, i; s = 12.5; i = 2; if (string_char_at(s, i) == '') say('real text');"
        "s = 'abc'; i = '2'; if (string_char_at(s, i) == '') say('text position');"
        "s = ''; i = 1; if (string_char_at(s, i) == '') say('empty');"
        "if (string_char_at(s, i) != 'a') say('not a');",
        "var s, i; i = 1; if (string_char_at(s, i) == '') say('unset');",
        // long texts built by appending, a multi-byte character inside, read back a character at a time
        "var s, i, n; s = ''; n = 0;"
        "for (i = 0; i < 50; i += 1) { s += 'abc'; if (i == 30) s += '\xc3\xa9'; }"
        "for (i = 1; i <= string_length(s); i += 1) { if (string_char_at(s, i) == 'a') n += 1;"
        "if (string_char_at(s, i) == '\xc3\xa9') n += 1000; }"
        "say(n, string_length(s), string_byte_length(s));",
        // the totals a script reads while a local grows, and after
        "var s, i, bytes, blocks; bytes = tracked_bytes(); blocks = tracked_blocks(); s = '';"
        "for (i = 0; i < 40; i += 1) { s += 'ab';"
        "if (i mod 7 == 0) say(tracked_bytes() - bytes, tracked_blocks() - blocks); }"
        "s += ''; say(tracked_bytes() - bytes, string_length(s));"
        "s = 'x'; say(tracked_bytes() - bytes, tracked_blocks() - blocks);",
        // copies taken before an append keep their text
        "var s, t, a; s = 'ab'; s += 'c'; t = s; s += 'd'; a[0] = s; s += 'e'; say(t, a[0], s);"
        "t += 'x'; say(t, s); repeat (3) s += '\xe2\x82\xac';"
        "say(s, string_length(s), string_char_at(s, 7));",
        "var s; s = 5; s += 'a'; say(s);",
        "var s; s += 'a'; say(s);",
        // a local string joined to the same local: itself too, and the totals meanwhile
        "var s, t, bytes, blocks; bytes = tracked_bytes(); blocks = tracked_blocks(); s = 'ab';"
        "t = 'c\xc3\xa9'; s = s + t; s += t; say(s, tracked_bytes() - bytes, tracked_blocks() - blocks);"
        "s += s; t = t + s; say(s, t, string_length(s), tracked_bytes() - bytes, tracked_blocks() - blocks);"
        "t = ''; t += t; say(t);",
        "var s, t; s = 'a'; t = 1; s = s + t; say(s);",
        "var s, t; s = 'a'; s += t; say(s);",
        // the members that make a new text from a lent local leave the local as it was
        "var s, t, u, i; s = 'h\xc3\xa9llo W\xc3\xb6rld 42'; t = 'l'; u = 'L'; i = 3;"
        "say(string_upper(s), string_lower(s), string_letters(s), string_digits(s), string_lettersdigits(s));"
        "say(string_replace(s, t, u), string_replace_all(s, t, u), string_insert(t, s, i),"
        "string_delete(s, i, i)); s = string_delete(s, i, i); t = string_replace_all(t, t, s); say(s, t, u);",
        "var s, i; s = 12.5; i = 2; say(string_upper(s), string_letters(s), string_digits(s),"
        "string_insert(s, s, i), string_delete(s, i, i), string_replace_all(s, s, s),"
        "string_replace(s, '2', s)); say(s);",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    const std::string e = "\xc3\xa9", joined = "abc" + e + "c" + e;
    EXPECT_EQ(reference[0].text, "<[.|<[.|<[.|E>.|l[.h|l[.h|>.|<[.|>.|>].|>.h|l[.h|<[.|<[|<[|<[|\n\n");
    EXPECT_EQ(reference[1].text, "real text\ntext position\nempty\nnot a\n\n");
    EXPECT_EQ(reference[2].text, "unset\n\n");
    EXPECT_EQ(reference[3].text, "1050 151 152\n\n");
    EXPECT_EQ(reference[4].text, "3 1\n17 1\n31 1\n45 1\n59 1\n73 1\n81 80\n2 1\n\n");
    const std::string euro = "\xe2\x82\xac";
    EXPECT_EQ(reference[5].text,
              "abc abcd abcde\nabcx abcde\nabcde" + euro + euro + euro + " 8 " + euro + "\n\n");
    EXPECT_NE(reference[6].status, 0);
    EXPECT_NE(reference[7].status, 0);
    EXPECT_EQ(reference[8].text,
              joined + " 13 2\n" + joined + joined + " c" + e + joined + joined + " 12 37 2\n\n\n");
    EXPECT_NE(reference[9].status, 0);
    EXPECT_EQ(reference[11].status, 0) << reference[11].text;
    EXPECT_EQ(reference[12].status, 0) << reference[12].text;
}

// A plain ASCII text, once measured or built by appending, answers its length and characters at
// once: every way the text changes afterwards (an append in place, a join, a copy that then differs,
// the members that make a changed copy) must give what a text never measured gives.
TEST_F(DifferentialTest, MeasuredTextsAnswerAlikeAfterEveryChange) {
    int id;
    if (!FindFunction("string_length", &id)) InitMathFunctions();
    const std::string e = "\xc3\xa9";
    const std::string programs[] = {
        "var s, t; s = ''; s += 'ab'; s += 'ab'; t = s; say(string_length(s)); s += '" + e +
            "'; say(string_length(s), string_char_at(s, 5), string_char_at(s, 4), string_length(t));"
            "s += 'cd'; say(string_length(s), string_char_at(s, 7));",
        "var s, t, u; s = 'x'; s += 'yz'; say(string_length(s)); t = s + '" + e + "'; u = '" + e +
            "' + s; say(string_length(t), string_char_at(t, 4), string_length(u), string_char_at(u, 2));"
            "t = s + s; say(string_length(t), string_char_at(t, 6));",
        "var s; s = ''; s += 'abab'; say(string_length(s), string_char_at(s, 0), string_char_at(s, -3),"
            "string_char_at(s, 2.5), string_char_at(s, 3.5), string_char_at(s, 4), string_char_at(s, 5), 'end');",
        "var s, t; s = ''; s += 'abcd'; say(string_length(s)); t = string_set_byte_at(s, 2, 0);"
            "say(string_length(t), t); t = string_set_byte_at(s, 1, 195); say(string_byte_length(t), string_char_at(s, 1));"
            "t = string_delete(s, 1, 1); say(string_length(t), string_char_at(t, 3), s);",
    };
    const char* const sources[] = {programs[0].c_str(), programs[1].c_str(), programs[2].c_str(), programs[3].c_str()};
    std::vector<Outcome> reference = RunAlike(sources);
    EXPECT_EQ(reference[0].text, "4\n5 " + e + " b 4\n7 d\n\n");
    EXPECT_EQ(reference[1].text, "3\n4 " + e + " 4 x\n6 z\n\n");
    EXPECT_EQ(reference[2].text, "4 a a b b b  end\n\n");
    EXPECT_EQ(reference[3].text, "4\n1 a\n4 a\n3 d abcd\n\n");
}

int g_pumpsSeen = 0;

// Runs a script as script_execute would: in a run of its own, with no frame.
void ExecuteScript(const char* name, VMValue& result, CInstance* self, CInstance* other, int argc, VMValue* args) {
    VMValue value = MakeReal(0);
    Script_Execute(Script_Find(name), self, other, argc, &value, args);
    result = value;
}

// spin_in(n): runs the script spin with n: code that counts branches while the calling loop waits.
void SpinIn(VMValue& result, CInstance* self, CInstance* other, int argc, VMValue* args) {
    ExecuteScript("spin", result, self, other, argc, args);
}

// The prepared loop keeps the pump's branch count in a register: the count must come out the same,
// and the pump run as often, across loops, script calls and returns, records handed to the general
// handlers, built-ins and with bodies, from a start that makes the pump run inside the program.
TEST_F(DifferentialTest, BranchesCountAlikeInBothLoops) {
    int id;
    if (!FindFunction("string_length", &id)) InitMathFunctions();
    if (!FindFunction("spin_in", &id)) RegisterBuiltinFunction("spin_in", SpinIn, -1);
    auto scripts = CorpusScripts();
    scripts.push_back({"spin", "var i, s; s = 0; for (i = 0; i < argument0; i += 1) s += i; return s"});
    ASSERT_TRUE(LoadScripts(scripts));
    std::vector<std::string> programs;
    for (const CorpusProgram& p : kCorpus) programs.push_back(p.source);
    programs.push_back("var i, s; s = 0; for (i = 0; i < 5000; i += 1) s += add2(i, fact(3)); say(s)");
    programs.push_back("var i, s, t; s = 'ab'; t = 0; for (i = 0; i < 3000; i += 1) { t += string_length(s); "
                       "if (string_char_at(s, 1) == 'a') t += first4(); } say(t)");
    programs.push_back("var i, s, t, k; s = 'ab'; t = 0; k = 1; for (i = 0; i < 3000; i += 1) "
                       "if (string_char_at(s, k) == 'a') t += 1; say(t)");
    programs.push_back("var i; global.hits = 0; for (i = 0; i < 2000; i += 1) mark(twice(i)); say(global.hits)");
    programs.push_back("var i, s; s = 0; for (i = 0; i < 300; i += 1) s += spin_in(i mod 40) + spin(3); say(s)");
    Entry_SetMessagePump([] { ++g_pumpsSeen; });
    for (const std::string& source : programs) {
        for (uint32_t start : {0u, 0xFFFu - 2, 0xFFFFFFFFu}) {
            uint32_t counted[2];
            int pumps[2];
            for (int prepared = 0; prepared < 2; ++prepared) {
                g_VMBranchCount = start;
                g_pumpsSeen = 0;
                RunIn(prepared == 1, source);
                counted[prepared] = g_VMBranchCount - start;
                pumps[prepared] = g_pumpsSeen;
            }
            EXPECT_EQ(counted[1], counted[0]) << source << " from " << start;
            EXPECT_EQ(pumps[1], pumps[0]) << source << " from " << start;
        }
    }
    Entry_SetMessagePump(nullptr);
}

// mod of reals, booleans stored into locals and elements, and elements of local arrays read at a
// local plus or minus a constant take the prepared forms too; other kinds of index or element do not.
TEST_F(DifferentialTest, RealModBooleanStoresAndLocalArraysRunAlikeInBothLoops) {
    static const char* const kPrograms[] = {
        "var g, i, b; for (i = -3; i < 4; i += 1) { b = (i mod 2 == 0); g[i + 3] = (i * 2.5) mod 2;"
        "say(b, g[i + 3], i mod 0.5, i mod -2, 7.5 mod (i + 0.25), -i mod 3); }",
        "var a; a = 5; say(a mod 0);",
        "var a; a = 5.5; say(a mod 0.00000000001);",
        "var a, b; a = 'x'; b = 2; say(a mod b);",
        "var g, i, j, n; n = 0; for (i = 0; i < 4; i += 1) for (j = 0; j < 3; j += 1) g[i, j] = (i + j) mod 2;"
        "for (i = 1; i < 3; i += 1) for (j = 1; j < 2; j += 1) { if (g[i - 1, j + 1] == 0) n += 1;"
        "if (g[i + 1, j - 1] != 1) n += 10; if (g[i, j] > 0.5) n += 100; } say(n, g[3, 2], g[1.6, 0.4]);",
        "var g, h, i; g[0] = 1; g[1] = 'a'; g[2] = 2.5; h = g; i = 1; h[i - 1] = 7;"
        "if (g[i - 1] == 1) say('kept'); if (g[i + 1] >= 2.5) say('real'); if (g[i] == 0) say('text');",
        "var g, i; g[0] = 1; i = '1'; say(g[i - 1]);",
        "var g, i; g[0] = 1; i = 3; if (g[i + 1] == 0) say('past the end');",
        "var g, i; i = 0; if (g[i] == 0) say('not an array');",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].status, 0) << reference[0].text;
    EXPECT_NE(reference[1].status, 0); // a zero divisor is reported
    EXPECT_EQ(reference[4].text, "111 1 1\n\n");
    EXPECT_EQ(reference[5].text.rfind("kept\nreal\n", 0), 0u); // the copy was written, not g
}

// Element reads, compares and stores whose index comes from locals run with the index kept out of
// the stack, and stores past the end of a row grow it in place: growth with and without a gap, an
// array shared by a copy, negative, wrapped and non-real indexes, a column past a row's stride, an
// element of another kind, an element read into the array's own local, and locals that are not arrays.
TEST_F(DifferentialTest, IndexedElementsAndGrowthRunAlikeInBothLoops) {
    static const char* const kPrograms[] = {
        // a flood fill with its own stacks, as a game would write it
        "var w, h, g, sx, sy, top, x0, y0, filled, rep, i, j; w = 9; h = 7;"
        "for (rep = 0; rep < 2; rep += 1) {"
        " for (i = 0; i < w; i += 1) for (j = 0; j < h; j += 1) g[i, j] = ((i * 7 + j * 13) mod 5 == 0);"
        " g[1, 1] = 2; sx[0] = 1; sy[0] = 1; top = 1; filled = 0;"
        " while (top > 0) { top -= 1; x0 = sx[top]; y0 = sy[top]; filled += 1;"
        "  if (x0 > 0) if (g[x0 - 1, y0] == 0) { g[x0 - 1, y0] = 2; sx[top] = x0 - 1; sy[top] = y0; top += 1; }"
        "  if (x0 < w - 1) if (g[x0 + 1, y0] == 0) { g[x0 + 1, y0] = 2; sx[top] = x0 + 1; sy[top] = y0; top += 1; }"
        "  if (y0 > 0) if (g[x0, y0 - 1] == 0) { g[x0, y0 - 1] = 2; sx[top] = x0; sy[top] = y0 - 1; top += 1; }"
        "  if (y0 < h - 1) if (g[x0, y0 + 1] == 0) { g[x0, y0 + 1] = 2; sx[top] = x0; sy[top] = y0 + 1; top += 1; } }"
        " say(filled, g[0, 0], g[8, 6], g[3, 4], sx[0], sy[1]); }",
        // growth one element at a time, then with a gap inside the room the row has, then past it
        "var a, i, s; for (i = 0; i < 5; i += 1) a[i] = i * 2; i = 7; a[i] = 'x'; i = 6; s = a[i];"
        "say(a[4], a[5], s, a[7]); i = 40; a[i] = 1; i = 39; say(a[i], a[i + 1]);",
        "var g, r, c, s; for (r = 0; r < 4; r += 1) for (c = 0; c < 5; c += 1) g[r, c] = r + c; s = 0;"
        "for (r = 0; r < 4; r += 1) for (c = 0; c < 5; c += 1) s += g[r, c]; say(s, g[3, 4]);",
        // a copy shares the array until one of them is written, past the end too
        "var a, b, i; a[0] = 1; a[1] = 2; a[2] = 3; b = a; i = 3; b[i] = 4; i = 1; b[i] = 9;"
        "say(a[i], b[i], b[i + 2]); i = 3; say(a[i]);",
        "var a, b, i, x; for (i = 0; i < 3; i += 1) a[i] = i; b = a; x = a[i - 1]; i = 3; a[i] = 5;"
        "say(x, a[i], b[i - 1]); say(b[i]);",
        // negative and non-real indexes, a column past the stride, a row whose packed index wraps
        "var a, i; a[0] = 1; i = 0; a[i - 1] = 5;",
        "var a, i, x; a[0] = 1; i = 0; x = a[i - 1];",
        "var a, i, x; a[0] = 1; i = '0'; x = a[i]; say(x);",
        "var g, i, j, x; i = 0; j = 32000; g[i, j] = 7; x = g[i + 1, j - 32000]; say(x, g[1, 0]);",
        "var g, i, j, x; g[0, 0] = 1; i = 70000; j = 0; x = g[i, j];",
        "var g, i, j; g[0, 0] = 1; i = 0; j = -1; if (g[i, j] == 0) say('no');",
        // elements of other kinds, and a read into the array's own local
        "var a, i, x; a[0] = 'text'; a[1] = 2.5; i = 0; x = a[i]; say(x); x = a[i + 1]; say(x);"
        "a[i] = (x > 1); say(a[i]); a = a[i + 1]; say(a);",
        "var a, i; a[0] = 1; a[1] = 'b'; i = 1; if (a[i] == 0) say('compared');",
        // locals that are not arrays, or not set at all
        "var g, i; g = 5; i = 2; g[i] = 1; say(g[i], g[i - 1]);",
        "var g, i, x; g = 5; i = 0; x = g[i];",
        "var g, i, x; i = 0; x = g[i];",
        // fractional parts and offsets truncate toward zero, -0.5 to row or column 0
        "var g, i, j, x; i = 1.75; j = 2.5; g[i, j] = 3; g[i - 0.5, j + 0.75] = 4; x = g[1, 2] + g[1, 3];"
        "i = -0.25; j = 0.5; g[i + 0.25, j - 1] = 5; say(x, g[0, 0], g[i + 1, j]); if (g[i, j - 1] == 5) say('z');",
        // the last row whose packed index cannot wrap, and the one past it
        "var g, i, j; i = 67107; j = 31999; g[i, j] = 1; i += 1; j = 0; g[i, j] = 2; say(g[i - 1, 31999], g[i, j]);",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].status, 0) << reference[0].text;
    EXPECT_EQ(reference[16].text, "7 5 5\nz\n\n");
    EXPECT_EQ(reference[17].text, "1 2\n\n");
    EXPECT_EQ(reference[2].text, "70 7\n\n");
    EXPECT_EQ(reference[1].text, "8 0 0 x\n0 1\n\n");
    EXPECT_NE(reference[3].status, 0); // the copy grew, the array it was copied from did not
    EXPECT_EQ(reference[3].text.rfind("2 9 4\n", 0), 0u);
    EXPECT_NE(reference[6].status, 0); // a negative index is reported
    EXPECT_EQ(reference[8].text, "7 7\n\n"); // a column past the stride is the next row's
    EXPECT_NE(reference[14].status, 0);

    // The fused forms are the ones these programs run.
    std::vector<int> seen = PreparedOps(kPrograms[0]);
    EXPECT_GT(seen[ePrep_IndexToLocal], 0);
    EXPECT_GT(seen[ePrep_IndexCompareK], 0);
    EXPECT_GT(seen[ePrep_IndexPop], 0);
    EXPECT_GT(PreparedOps(kPrograms[1])[ePrep_IndexPush], 0);
}

// A local, a number constant or a local plus a constant stored into an element as one record: texts,
// integers, unset locals, a shared array, growth past the row's room, a negative index and a local that
// is not an array take the general store at the point the reference does.
TEST_F(DifferentialTest, ValuesStoredIntoElementsRunAlikeInBothLoops) {
    static const char* const kPrograms[] = {
        "var g, s, i, j, x; x = 1.5; for (i = 0; i < 4; i += 1) for (j = 0; j < 3; j += 1) { g[i, j] = 2;"
        "g[i + 1, j] = x; s[i] = x - 1; s[i + 4] = i * 2; s[i + 8] = 0.25; x += 1; }"
        "say(g[0, 0], g[4, 2], g[2, 1], s[3], s[7], s[11]);",
        "var a, i, x; a[0] = 0; i = 0; x = 'text'; a[i] = x; say(a[i]); x = 3; a[i] = x - 'b';",
        "var a, i, x; a[0] = 0; i = 0; a[i] = x; say(a[i]);",
        "var a, i, x; a[0] = 0; i = 0; a[i] = x - 1; say(a[i]);",
        "var a, b, i, x; a[0] = 1; a[1] = 2; b = a; i = 1; x = 5; b[i] = x; a[i + 1] = x + 1; say(a[1], b[1], a[2]);",
        "var a, i, x; x = 4; for (i = 0; i < 40; i += 3) a[i] = x * i; i = 39; say(a[i], a[i - 1]);",
        "var a, i, x; a[0] = 1; i = 0; x = 2; a[i - 1] = x;",
        "var a, i, x; a[0] = 1; i = 0; x = 2; a[i - 1] = x - 1;",
        "var a, i; a = 5; i = 2; a[i] = 7; say(a[i]);",
        "var a, i, x; a[0] = 0; i = 0; x = 2; a[i] = x; a[i + 1] = true; say(a[0], a[1]); x = a; a[i] = x;",
        "var a, i, x; x = 2.5; for (i = 0; i < 3; i += 1) a[i] = x * i; say(a[2], a[1]);",
        "var a, i, s, t; a[0] = 0; i = 0; s = 'p'; t = 'q'; a[i] = s + t; say(a[i]);",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].text, "2 12.50 2 11.50 6 0.25\n\n");
    EXPECT_NE(reference[1].status, 0); // a number minus a text is reported
    EXPECT_EQ(reference[4].text, "2 5 6\n\n"); // the copy is written, not the array it shares
    EXPECT_EQ(reference[10].text, "5 2.50\n\n");
    EXPECT_EQ(reference[11].text, "pq\n\n");

    std::vector<int> seen = PreparedOps(kPrograms[0]);
    EXPECT_EQ(seen[ePrep_StoreElement], 3);
    EXPECT_EQ(seen[ePrep_StoreArithElement], 2);
}

// A loop's step, the branch back and the loop's test run as one record while the counter is a real:
// counters and limits of other kinds, a counter changed in the body, and a limit that stops being a
// number take the general forms at the point the reference does.
TEST_F(DifferentialTest, LoopStepsRunAlikeInBothLoops) {
    static const char* const kPrograms[] = {
        "var i, n, s; n = 4; s = 0; for (i = 0; i < n; i += 1) s += i; for (i = 10; i > 0; i -= 3) s += i;"
        "for (i = 0.5; i <= 2; i += 0.25) s += i; say(s, i);",
        "var i, j, n; n = 0; for (i = 0; i < 3; i += 1) for (j = i; j < 3; j += 1) n += 1; say(n, i, j);",
        "var i; for (i = 0; i < 5; i += 1) { if (i == 2) i += 0.5; say(i); }",
        "var i; for (i = 0; i < 5; i += 1) if (i == 2) i = 'x';",
        "var i, n; n = 5; for (i = 0; i < n; i += 1) if (i == 2) n = 'z';",
        "var i, n; n = 'z'; for (i = 0; i < n; i += 1) say(i);",
        "var i; i = 'a'; for (i += 1; i < 3; i += 1) say(i);",
        // every kind of test, one stepping inside the epsilon
        "var i, n; n = 0; for (i = 0; i < 3; i += 1) n += 1; for (i = 0; i <= 3; i += 1) n += 10;"
        "for (i = 0; i != 3; i += 1) n += 100; for (i = 3; i > 0; i -= 1) n += 1000;"
        "for (i = 3; i >= 0; i -= 1) n += 10000; for (i = 0; i == 0; i += 0.000003) n += 100000; say(n, i);",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].text, "36.75 2.25\n\n");
    EXPECT_EQ(reference[7].text, "443343 0.00\n\n");
    EXPECT_EQ(reference[1].text, "6 3 3\n\n");
    EXPECT_NE(reference[3].status, 0);
    EXPECT_NE(reference[4].status, 0);

    EXPECT_EQ(PreparedOps(kPrograms[1])[ePrep_LoopStep], 2);
    EXPECT_EQ(PreparedOps(kPrograms[7])[ePrep_LoopStep], 6);
}

// A local stepped by a constant or a local in place (x += k, x -= y, ...): reals, and texts, an unset local,
// a local whose kind changes between steps and a step into another local where the general forms answer.
TEST_F(DifferentialTest, LocalsSteppedByAConstantRunAlikeInBothLoops) {
    static const char* const kPrograms[] = {
        "var x, y, i; x = 1; for (i = 0; i < 4; i += 1) { x += 0.5; x *= 3; x -= 2; y = x - 1; } say(x, y);"
        "x = 'a'; x += 'b'; say(x); x = 2; x *= -1; say(x); x = undefined; x += 1;",
        "var x; x = 'a'; x -= 1;",
        "var x; x *= 2; say(x);",
        "var s, t, i; s = 0; t = 0.5; for (i = 0; i < 5; i += 1) { s += i; s -= t; s *= t; s += s; } say(s);"
        "s = 'a'; t = 'b'; s += t; say(s); t = 1; s -= t;",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].text.rfind("61 60\nab\n-2\n", 0), 0u) << reference[0].text;
    EXPECT_NE(reference[1].status, 0); // a text minus a number is reported
    EXPECT_EQ(reference[3].text.rfind("7.50\nab\n", 0), 0u) << reference[3].text;
    EXPECT_NE(reference[3].status, 0);
    std::vector<int> seen = PreparedOps(kPrograms[0]);
    EXPECT_EQ(seen[ePrep_LocalArithK] + seen[ePrep_LocalSubK] + seen[ePrep_LocalMulK], 6); // y = x - 1 too
}

// A constant taken by an operator with the value below it: reals answered in the record, and zero
// divisors, texts, undefined values and constants of both widths where the general rules answer.
TEST_F(DifferentialTest, ConstantOperandsRunAlikeInBothLoops) {
    int id;
    if (!FindFunction("arctan2", &id)) InitMathFunctions();
    static const char* const kPrograms[] = {
        "var a, b, n, i; n = 0; for (i = 0; i < 30; i += 1) { a = i * 0.5; b = i;"
        "if ((a + b) mod 11 == 0) n += 1; if ((a * b) > 40) n += 10; if ((b - a) <= -0.5) n += 100;"
        "say((a + b) mod 4, (a - b) mod 2.5, (a * b) - 7, (a + b) + -3, (a + b) == 1.5, ((b + 1) mod 3) != 0); }"
        "say(n);",
        "var a, b; a = 3; b = 2; say((a + b) mod 0);",
        "var a, b; a = 3; b = 2; say((a + b) mod 0.00000000001);",
        "var a, b; a = 'x'; b = 'y'; say((a + b) mod 2);",
        "var a, b; a = 'x'; b = 'y'; if ((a + b) == 0) say('equal');",
        "var a, b; a = 'x'; b = 'y'; say((a + b) + 1);",
        "var a; say((a + 1) * 2);",
        "var a, b; a = 6; b = 3; say((a & b) mod 4, (a | b) + 1, (a ^ b) == 5, (a & b) * 2, (a | b) - 2.5);",
        // whole and other dividends by a whole constant: signs, a zero's sign, past 32 bits, the least 32-bit one
        "var a, i; for (i = -6; i <= 6; i += 1) { a = i * 1.5; say((a + 0) mod 4, (a * 2) mod -5, arctan2((a * 0) mod 3, -1),"
        "(a * -1000000000) mod 7, (a - 2147483648) mod 3, (a + 2147483647) mod 2, (a + 0.25) mod 1); }",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].status, 0) << reference[0].text;
    EXPECT_NE(reference[1].status, 0); // a zero divisor is reported
    EXPECT_NE(reference[2].status, 0);
    EXPECT_EQ(reference[7].text, "2 8 1 4 4.50\n\n"); // integers: the constant is pushed as it was
    EXPECT_EQ(reference[8].text.rfind("-1 -3 -3.14 5 -2 0 -0.75\n", 0), 0u) << reference[8].text; // -0 kept

    std::vector<int> seen = PreparedOps(kPrograms[0]);
    EXPECT_GT(seen[ePrep_ArithK], 0);
    EXPECT_GT(seen[ePrep_CompareK], 0);
}

// s += a[i] and its kin run as one record while the local and the element are reals; texts, unset
// locals, an element past the end and a store into the array's own local take the general forms.
TEST_F(DifferentialTest, LocalAndElementArithmeticRunsAlikeInBothLoops) {
    static const char* const kPrograms[] = {
        "var a, s, t, i; for (i = 0; i < 6; i += 1) a[i] = i * 1.5; s = 0; t = 1;"
        "for (i = 0; i < 6; i += 1) { s += a[i]; t *= a[i] + 1; s -= a[i] * 0.5; } say(s, t);",
        "var a, s, i; a[0] = 'x'; a[1] = 2; s = 'y'; i = 0; s += a[i]; say(s); s = 1; s += a[i + 1]; say(s);"
        "s += a[i];",
        "var a, s, i; a[0] = 2; i = 0; s += a[i]; say(s);",
        "var a, s, i; a[0] = 2; i = 1; s = 0; s += a[i];",
        "var a, s, i; a[0] = 2; a[1] = 3; i = 1; s = 4; a = s * a[i]; say(a);",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].status, 0) << reference[0].text;
    EXPECT_NE(reference[3].status, 0); // past the end is reported
    EXPECT_EQ(reference[4].text, "12\n\n");

    EXPECT_GT(PreparedOps(kPrograms[0])[ePrep_LocalArithElement], 0);
}

// A local compared with a sum of a variable and a constant, as loops and bounds tests write it: a
// local or operand that is not a real, or an unset one, takes the general forms.
TEST_F(DifferentialTest, LocalComparedWithASumRunsAlikeInBothLoops) {
    static const char* const kPrograms[] = {
        "var x, w, n; w = 5; n = 0; for (x = 0; x < 8; x += 1) { if (x < w - 1) n += 1; if (x >= w * 0.5) n += 10;"
        "if (x == w + -2) n += 100; } say(n);",
        "var x, w; x = 'a'; w = 2; if (x < w - 1) say('less');",
        "var x, w; x = 1; w = 'b'; if (x < w - 1) say('less');",
        "var x, w; x = 1; if (x < w - 1) say('less'); say(w);",
        "var x, w; x = 1; w = 3; if (x < w - 1.5) say('less'); else say('not');",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].text, "154\n\n");
    EXPECT_NE(reference[1].status, 0);
    EXPECT_EQ(PreparedOps(kPrograms[0])[ePrep_LocalCompareArith], 3);
}

// Each kind of compare of an element, a local or a local and a sum with a number answers as the general
// compare does, either side of the epsilon and inside it.
TEST_F(DifferentialTest, EveryKindOfCompareRunsAlikeInBothLoops) {
    static const char* const kPrograms[] = {
        "var g, i, x, w, n; g[0] = 1; g[1] = 1.000001; g[2] = 0.999999; g[3] = 1.00002; g[4] = 0.99998;"
        "w = 3; n = ''; for (i = 0; i < 5; i += 1) { x = g[i];"
        "if (g[i] < 1) n += 'a'; if (g[i] <= 1) n += 'b'; if (g[i] == 1) n += 'c'; if (g[i] != 1) n += 'd';"
        "if (g[i] >= 1) n += 'e'; if (g[i] > 1) n += 'f';"
        "if (x < 1) n += 'a'; if (x <= 1) n += 'b'; if (x == 1) n += 'c'; if (x != 1) n += 'd';"
        "if (x >= 1) n += 'e'; if (x > 1) n += 'f';"
        "if (x < w - 2) n += 'a'; if (x <= w - 2) n += 'b'; if (x == w - 2) n += 'c'; if (x != w - 2) n += 'd';"
        "if (x >= w - 2) n += 'e'; if (x > w - 2) n += 'f'; n += '|'; } say(n);",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].text, "bcebcebce|bcebcebce|bcebcebce|defdefdef|abdabdabd|\n\n");
    std::vector<int> seen = PreparedOps(kPrograms[0]);
    EXPECT_EQ(seen[ePrep_IndexCompareK], 6);
    EXPECT_GE(seen[ePrep_LocalCompareK], 6); // and the loop's test
    EXPECT_EQ(seen[ePrep_LocalCompareArith], 6);
}

// A forward conditional branch is taken with no stack check of its own: the check of the run it lies
// in covers its target's run (the branch pops its 4-byte answer on either path).
TEST_F(DifferentialTest, ForwardBranchesAreCoveredByTheirRunsCheck) {
    static const char* const kPrograms[] = {
        "var x, s; x = 1; s = 0; if (x > 2) s = 1; else say(x, x + 1, x * 2, s, 'b'); if (x == 1) say(s - 1);",
        "var i; for (i = 0; i < 3; i += 1) { if (i == 1) continue; say(i, i * i, 'a', i + 0.5); }",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].status, 0) << reference[0].text;
    for (const char* program : kPrograms) {
        PreparedOps(program);
        ASSERT_TRUE(code && code->m_pVM && code->m_pVM->prepared) << program;
        const std::vector<PreparedRecord>& records = code->m_pVM->prepared->records;
        int forward = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            const PreparedRecord& r = records[i];
            if ((r.op != ePrep_Bt && r.op != ePrep_Bf) || r.a <= static_cast<int>(i)) continue;
            const PreparedRecord& to = records[static_cast<size_t>(r.a)];
            EXPECT_GE(r.maxPush, to.maxPush - 4) << program << " record " << i;
            EXPECT_GE(r.maxPop, to.maxPop + 4) << program << " record " << i;
            ++forward;
        }
        EXPECT_GT(forward, 0) << program;
    }
}

// Arithmetic and compares of an argument with an argument or a constant take their own prepared forms,
// script calls of locals, arguments or such an answer fill the callee's cells in place, and a return
// takes the caller up again at the record after its call: numbers answer there, every other kind
// (strings, undefined, arrays, a local not set, an argument not given) as the general forms answer it,
// and recursion overflows at the same depth with the same report.
TEST_F(DifferentialTest, ArgumentFormsCallsAndReturnsRunAlikeInBothLoops) {
    ASSERT_TRUE(LoadScripts({
        {"fibr", "if (argument0 < 2) return argument0; return fibr(argument0 - 1) + fibr(argument0 - 2);"},
        {"mix", "var r; r = 0; if (argument0 >= argument1) r += 1; if (argument0 == 2.5) r += 10;"
                "if (argument1 != 0) r += 100; if (argument0 > 1) r += 1000;"
                "say(argument0 * 3, argument0 - argument1, argument1 + 0.5, argument0 + argument1, r); return r;"},
        {"twice", "return argument0 * 2;"},
        {"four", "return argument0 * 1000 + argument1 * 100 + argument2 * 10 + argument3;"},
        {"pass", "return four(argument1, argument0, argument1, argument0) + twice(argument0 + 1) + twice(argument1 * argument0);"},
        {"deep", "if (argument0 mod 500 == 0) say(argument0); return deep(argument0 + 1);"},
        {"deeper", "var n; n = argument0 + 1; if (n mod 500 == 0) say(n); return deeper(n);"},
    }));
    static const char* const kPrograms[] = {
        "say(fibr(15), fibr(2.5), fibr(-1), fibr(0.5) + fibr(1.5));",
        "var i, s; s = 0; for (i = 0; i < 40; i += 1) s += twice(i) - twice(i + 0.5) + mix(i / 4, 2.5); say(s);",
        "say(mix(2.5, 1), mix(3, 3), mix(-1.5, 0), mix(0.5));",
        "say(mix(3000000000, 1), mix(1, 3000000000));",
        "say(mix(true, false));",
        "say(twice(2), twice(fibr(6)), mix(7, twice(1)));",
        "say(mix('ab', 'ab'));",
        "say(mix(1, 'b'));",
        "say(mix(undefined, 1));",
        "var a; a[0] = 1; say(mix(a, 1));",
        "say(fibr('x'));",
        "var a, b, c, d; a = 1; b = 2; c = 3; d = 4.5; say(four(a, b, c, d), four(d, c, b, a), pass(a, d), pass(c, c));",
        "var a, b; a = 7; b = 'x'; say(pass(a, b));",
        "var a, b; b = 1; say(twice(b), mix(a, b));",
        "var a, b; a[0] = 1; b = 2; say(four(b, b, a, b));",
        "say(pass(3000000000, 2), pass(true, undefined));",
        "say(deep(1));",
        "say(deeper(0));",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].text.rfind("610 2 -1 2\n", 0), 0u) << reference[0].text;
    for (size_t i : {1, 2, 5}) EXPECT_EQ(reference[i].status, 0) << kPrograms[i] << reference[i].text;
    EXPECT_NE(reference[6].status, 0); // a string times a number is reported
    EXPECT_EQ(reference[11].text.rfind("1234.50 4821 4659 3359\n", 0), 0u) << reference[11].text;
    for (size_t i : {16, 17}) {
        EXPECT_NE(reference[i].status, 0) << reference[i].text;
        EXPECT_NE(reference[i].text.find("500\n1000\n"), std::string::npos) << reference[i].text;
    }
}

// at_once(name, ...): the script of that name run as script_execute runs it.
void AtOnce(VMValue& result, CInstance* self, CInstance* other, int argc, VMValue* args) {
    ExecuteScript(args[0].str, result, self, other, argc - 1, args + 1);
}

// Each kind of compare of an argument with an argument or a constant, an argument's add, subtract and
// multiply passed to a call or returned, a sum returned, and an argument returned as it is (in a frame
// and in a run of its own): numbers take the prepared forms, every other kind answers as the general
// forms do.
TEST_F(DifferentialTest, ArgumentComparesArithmeticAndReturnsRunAlikeInBothLoops) {
    int id;
    if (!FindFunction("at_once", &id)) RegisterBuiltinFunction("at_once", AtOnce, -1);
    ASSERT_TRUE(LoadScripts({
        {"kinds", "var n; n = ''; if (argument0 < argument1) n += 'a'; if (argument0 <= argument1) n += 'b';"
                  "if (argument0 == argument1) n += 'c'; if (argument0 != argument1) n += 'd';"
                  "if (argument0 >= argument1) n += 'e'; if (argument0 > argument1) n += 'f';"
                  "if (argument0 < 1) n += 'g'; if (argument0 <= 1) n += 'h'; if (argument0 == 1) n += 'i';"
                  "if (argument0 != 1) n += 'j'; if (argument0 >= 1) n += 'k'; if (argument0 > 1) n += 'l';"
                  "return n;"},
        {"same", "return argument0;"},
        {"tenth", "return argument0 / 10;"},
        {"ops", "return tenth(argument0 + 1) + tenth(argument0 - 1) * tenth(argument0 * 3);"},
        {"sum", "return argument0 + argument1;"},
        {"less", "return argument0 - 0.25;"},
        {"prod", "return argument0 * argument1;"},
    }));
    static const char* const kPrograms[] = {
        "say(kinds(1, 1), kinds(1.000001, 1), kinds(0.99998, 1), kinds(2, 1), kinds(0, 1), kinds(1, 0.99999));",
        "say(kinds(true, 1), kinds(3000000000, 1));",
        "say(kinds('a', 1));",
        "say(same(1), same(2.5), same(-0), same(3000000000), same(true), same('s'), same(undefined));",
        "var a, b; a[0] = 4; b = same(a); say(b[0], same(same(same(7))));",
        "say(at_once('same', 5), at_once('same', 'q'), at_once('same', 3000000000));",
        "say(sum(1, 2), less(0.5), prod(3, 2.5), sum('a', 'b'), sum(true, 3000000000), prod(-0, 1));",
        "say(at_once('sum', 1, 2), at_once('less', 2), at_once('prod', 4, 0.5), at_once('sum', 'c', 'd'));",
        "say(prod('x', 2));",
        "say(ops(2), ops(0.5), ops(-3), ops(true), ops(3000000000));",
        "say(ops('x'));",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].text.rfind("bcehik bcehik abdghj defjkl abdghj bcehik\n", 0), 0u) << reference[0].text;
    EXPECT_EQ(reference[3].text.rfind("1 2.50 0 3000000000 1 s 0\n", 0), 0u) << reference[3].text;
    EXPECT_EQ(reference[5].text.rfind("5 q 3000000000\n", 0), 0u) << reference[5].text;
    EXPECT_EQ(reference[7].text.rfind("3 1.75 2 cd\n", 0), 0u) << reference[7].text;
    for (size_t i : {0, 1, 3, 4, 5, 6, 7, 9}) EXPECT_EQ(reference[i].status, 0) << kPrograms[i] << reference[i].text;
    for (size_t i : {2, 8, 10}) EXPECT_NE(reference[i].status, 0) << kPrograms[i] << reference[i].text;
}

// spawn(object): a new instance of the object, listed after the others, its tag its place in the list.
void SpawnBuiltin(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    SourceWorld* world = KillWorld();
    if (!world || argc < 1) return;
    int id = 100001 + static_cast<int>(world->insts.size());
    CInstance* c = world->Add(id, static_cast<int>(args[0].val));
    VMValue tag = MakeReal(static_cast<double>(world->insts.size()));
    TestWorld::Of(c)->vars.Set(Code_Variable_AddName("tag"), kNoArrayIndex, &tag);
    result = MakeReal(id);
}

// x op= y on a variable of self is answered on the variable in place, and a with statement steps to
// its next instance in the fast loop: every other kind of value, a variable not set, a global declared
// under the same name meanwhile, a built-in that cannot be set, and instances made or destroyed inside
// the block must come out as the general forms make them, in the same order.
TEST_F(DifferentialTest, SelfArithmeticAndWithStepsRunAlikeInBothLoops) {
    int id;
    if (!FindFunction("spawn", &id)) RegisterBuiltinFunction("spawn", SpawnBuiltin, 1);
    ASSERT_TRUE(LoadScripts({{"move", "x += argument0; y -= argument1; x *= argument1;"}}));
    static const char* const kPrograms[] = {
        "x = 1; x += 1; x -= 0.25; x *= 4; y = 3; x += y; y *= x; x -= x; say(x, y, self.x);",
        "self.x = 2; self.x += 0.5; x *= self.x; say(x);",
        "x += 1; say(x);",
        "x = 'ab'; x += 'c'; say(x); x += 1; say(x);",
        "x = 2; y = 'b'; x += y; say(x);",
        "x = undefined; x += 1; say(x);",
        "x[0] = 1; x += 1; say(x);",
        "self.x = 5; globalvar x; x += 1; x *= 3; say(x, global.x, self.x); self.x += 1; say(self.x);",
        "argument0 += 1; say(argument0);",
        "x = 3000000000; x *= 3; x += 0.5; say(x);",
        "with (all) { x = tag; y = 0; } with (all) move(tag, 1); with (all) say(tag, x, y);",
        "x = 2; y = 1; move(0.5, 3000000000); say(x, y); move(1, true); say(x, y); move('a', 1);",
        "var n; n = 0; with (2) { x = n; n += 1; spawn(2); if (tag == 4) kill(100005); }"
        "with (all) say(tag, x);",
        "with (2) { x = 0; with (all) { x += 1; if (tag == 3) break; } } with (all) say(tag, x);",
        "with (all) { x = 1; if (tag == 2) exit; } say('never');",
        "with (2) { x = tag; if (tag == 3) x += 'a'; } say('never');",
    };
    std::vector<Outcome> reference = RunAlike(kPrograms);
    EXPECT_EQ(reference[0].text, "0 30 0\n\n");
    EXPECT_EQ(reference[1].text, "6.25\n\n");
    EXPECT_NE(reference[3].status, 0) << reference[3].text;
    EXPECT_EQ(reference[3].text.rfind("abc\n", 0), 0u) << reference[3].text;
    EXPECT_EQ(reference[7].text, "3 3 5\n6\n\n");
    EXPECT_EQ(reference[10].text, "5 10 -1\n4 8 -1\n3 6 -1\n2 4 -1\n1 2 -1\n\n");
    EXPECT_EQ(reference[11].text.rfind("7500000000 -2999999999\n7500000001 -3000000000\n", 0), 0u) << reference[11].text;
    for (size_t i : {4, 6, 8, 11, 15}) EXPECT_NE(reference[i].status, 0) << kPrograms[i] << reference[i].text;
}

} // namespace
