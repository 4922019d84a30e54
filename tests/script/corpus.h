// The compiler's corpus: source programs with the lines they print, run by the generator test in
// both engines and by the differential test in both loops of the virtual machine.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct CorpusProgram {
    const char* source;
    const char* vm;             // printed lines joined by "|"
    const char* tree = nullptr; // the tree interpreter's, when it differs
};

// Instances: self 100001 (tag 1, object 0), other 100002 (tag 2), 100003 and 100004 of object 2
// (tags 3, 4), 100005 of object 3, a child of 2 (tag 5).
inline const CorpusProgram kCorpus[] = {
    {"x = 1 + 2 * 3; out(x, -x, x div 2, x mod 4, x / 2)", "7 -7 3 3 3.50"},
    {"a = 6; out(a & 3, a | 1, a ^ 5, a << 2, a >> 1, ~a)", "2 7 3 24 3 -7"},
    {"a = 0; b = 1; out(a || b, a && b, a ^^ b, !a, a < b, a == b, a != b, a >= b)", "1 0 1 1 1 0 1 0"},
    {"out(32767, 100000, 3000000000, 0.5, 'text')", "32767 100000 3000000000 0.50 text"},
    {"x = 0.5; if (x) out('t') else out('f'); if (x + 0.1) out('t')", "f|t"},
    {"n = 0; c = 0.5; while (c) { n += 1; if (n == 3) break } out(n)", "0", "3"},
    {"global.hits = 0; x = mark(0) && mark(1); y = mark(1) || mark(0); out(x, y, global.hits)", "0 1 4"},
    {"i = 0; s = 0; while (i < 5) { i += 1; if (i == 3) continue; s += i } out(s)", "12"},
    {"i = 0; s = 0; do { i += 1; if (i == 2) continue; s += i } until (i >= 4) out(s)", "8"},
    {"s = 0; for (i = 0; i < 10; i += 1) { if (i == 2) continue; if (i == 5) break; s += i } out(s)", "8"},
    {"n = 0; repeat (5) { n += 1; if (n == 2) continue; if (n == 4) break } out(n)", "4"},
    {"n = 0; repeat (3) { n += 1; continue } repeat (0) n += 10; repeat (-2) n += 10; out(n)", "3"},
    {"n = 0; repeat (2.5) n += 1; repeat (3.5) n += 10; out(n)", "32", "42"},
    {"c = 0; for (i = 0; i < 4; i += 1) { j = 0; while (true) { j += 1; if (j > i) break; c += 10 } } out(c)",
     "60"},
    {"x = 2; switch (x) { case 1: out('one'); case 2: out('two'); case 3: out('three'); break; case 4: "
     "out(4) }",
     "two|three"},
    {"x = 2; switch (x) { case 1: out(1); default: out('d'); case 2: out(2) }", "d|2"},
    {"x = 2; switch (x) { case 1: out('a'); case 2: } out('end')", "end"},
    {"s = 'b'; switch (s) { case 'a': out(1); break; case 'b': out(2); break; default: out(3) }", "2"},
    {"s = ''; switch (s) { case 'a': out(1); break; case '': out('empty') }", "empty"},
    // continue inside a switch leaves the switched value behind neither in a repeat nor in a with
    {"n = 0; repeat (4) { switch (n) { case 1: n += 10; continue; default: n += 1 } } out(n)", "13"},
    {"with (2) { switch (tag) { case 4: continue; } out(tag) } out(tag)", "5|3|1", "3|1"},
    {"i = 0; while (i < 3) { i += 1; switch (i) { case 2: continue; default: out(i) } } out('end')",
     "1|3|end"},
    {"with (100003) out(tag, other.tag); out(tag)", "3 1|1"},
    {"with (2) out(tag, other.tag)", "5 1|4 1|3 1", "3 1|4 1"},
    {"with (3) out(tag); with (0) out(tag)", "5|1"},
    {"with (all) n = tag * 10; out((100003).n, (100005).n)", "30 50"},
    {"with (other) out(tag, other.tag); with (self) out(tag, other.tag)", "2 1|1 1"},
    {"with (noone) out('x'); with (100099) out('y'); with (7) out('z'); out(tag)", "1"},
    {"with (2) { out(tag); break } out(tag, other.tag)", "5|1 2", "3|1 2"},
    {"with (100003) { with (100004) out(tag, other.tag); out(tag, other.tag) } out(tag)", "4 3|3 1|1"},
    {"with (2) with (other) out(tag)", "1|1|1", "1|1"},
    {"with (2) { out(tag); exit } out('after')", "5", "3"},
    {"with (2) { if (tag == 4) kill(100003); out(tag) }", "5|4|3", "3|4"},
    // The machine collects its instances when the with starts; the interpreter skips those gone since.
    {"with (2) { if (tag == 3) kill(100004); out(tag) }", "5|4|3", "3"},
    {"out(add2(2, 3), fact(5), twice(4))", "5 120 8"},
    {"out(colour('red'), colour('blue'), colour('x'))", "R B ?"},
    {"out(first4(), tag, other.tag)", "40 1 2"},
    {"a[1, 2] = 7; a[0, 5] = 3; a[3] = 1; out(a[1, 2] + a[0, 5] + a[3])", "11"},
    {"y = 2; x = 1; x += (y > 1); x *= 3; x -= 1; x /= 5; out(x)", "1"},
    {"b = 12; b |= 3; b &= 7; b ^= 1; out(b)", "6"},
    {"globalvar g; g = 5; out(global.g); var v; v = 3; out(v * 2)", "5|6"},
    {"s = 'ab'; s += 'cd'; out(s, s + 'e')", "abcd abcde"},
    // Strings in locals: appended in place, compared with each other and with constants.
    {"var s, t; s = ''; for (i = 0; i < 3; i += 1) s += 'ab'; t = s + 'c'; out(s); if (t > s) out('gt'); "
     "if (s < t) out('lt'); if (s == t) out('eq') else out('ne')",
     "ababab|gt|lt|ne"},
    {"var s, t, n; s = 'abc'; n = 0; for (i = 0; i < 3; i += 1) { t = s; if (t == 'abc') n += 1; "
     "if (t != 'x') n += 10; s += 'd' } out(n, s)",
     "31 abcddd"},
    // Arrays in locals: read and written in place, and copied on the first write through a second name.
    {"var g, h, s; for (i = 0; i < 4; i += 1) g[i, 1] = i * 2; h = g; h[2, 1] = 9; g[3, 1] += 1; s = 0; "
     "for (i = 0; i < 4; i += 1) s += g[i, 1]; out(s, h[2, 1], g[2, 1], h[3, 1])",
     "13 9 4 6"},
};

// The scripts the corpus calls.
inline std::vector<std::pair<std::string, std::string>> CorpusScripts() {
    return {{"add2", "return argument0 + argument1"},
            {"fact", "if (argument0 <= 1) return 1; return argument0 * fact(argument0 - 1)"},
            {"twice", "var t; t = argument0; return add2(t, t)"},
            {"mark", "global.hits += 1; return argument0"},
            // A return inside a string switch must take the switched string down with it.
            {"colour", "switch (argument0) { case 'red': return 'R'; case 'blue': repeat (2) return 'B' } return '?'"},
            {"first4", "with (2) { repeat (2) { switch (tag) { case 4: return tag * 10 } } } return 0"}};
}
