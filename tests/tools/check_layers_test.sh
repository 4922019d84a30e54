#!/usr/bin/env bash
# The layer checker: passes on the engine's own tree and fails, naming file, line and rule, on trees
# that break the table (an upward include, a folder the table does not name, a path through "..", and
# every other spelling the compiler reads as the same upward include, one out of the source folder and
# back in among them).
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
checker="$top/scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect <case> <exit code> <text the output must hold, or ""> <source folder>
expect() {
    local name=$1 code=$2 text=$3 tree=$4 out status
    out=$("$checker" "$tree" 2>&1)
    status=$?
    [ "$status" -eq "$code" ] || fail "$name: exit $status, expected $code; output: $out"
    [ -z "$text" ] || grep -qF -- "$text" <<<"$out" || fail "$name: output lacks \"$text\"; output: $out"
}

expect "the engine's own tree" 0 "every include under the source folder follows" "$top/src"
# Its success line reads the same in every checkout (CI's log included): no path in it.
out=$("$checker" 2>&1) && [[ $out != *"/"* ]] || fail "the success line names a path: $out"

# The engine's tree with one upward include added.
cp -r "$top/src" "$work/upward"
echo '#include "runtime/room.h"' >>"$work/upward/foundation/maths.cpp"
line=$(wc -l <"$work/upward/foundation/maths.cpp")
expect "one upward include" 1 \
    "foundation/maths.cpp:$line: includes \"runtime/room.h\": foundation may not include runtime" "$work/upward"

# A small tree of its own for the other rules.
small="$work/small"
mkdir -p "$small/low" "$small/high" "$small/stray"
printf 'low:\nhigh: low\n' >"$small/LAYERS"
printf '#include "low/a.h"\n#include "high/b.h"\n' >"$small/high/b.cpp"
printf '#include "a.h"\n' >"$small/low/c.cpp"
: >"$small/low/a.h"
: >"$small/high/b.h"
expect "includes down and beside" 0 "" "$small"

printf '#include "../high/b.h"\n' >"$small/low/d.cpp"
expect "a path through .." 1 'low/d.cpp:1: includes "../high/b.h": low may not include high' "$small"
printf 'allow low/d.cpp high/b.h  # the table names the one exception\n' >>"$small/LAYERS"
expect "an allowed exception" 0 "" "$small"

# The checker's blind spots: the angle form of an include from the source folder, and a file of
# any name (a .hpp, a header without an ending). System headers in angle brackets stay allowed.
rm "$small/low/d.cpp"
printf '#include <cstdio>\n#include <SDL2/SDL.h>\n#include <low/a.h>\n' >"$small/high/f.cpp"
expect "angle includes not ours, and one down" 0 "" "$small"
# Each row: case, file, the include as the report shows it, and the line written when it is not
# "#include" and that include.
while IFS='|' read -r name file inc directive; do
    printf '%s\n' "${directive:-#include $inc}" >"$small/low/$file"
    expect "$name" 1 "low/$file:1: includes $inc: low may not include high" "$small"
    rm "$small/low/$file"
done <<'CASES'
an angle-bracket upward include|g.cpp|<high/b.h>
an angle-bracket path through ..|g.cpp|<low/../high/b.h>
an upward include in a .hpp|g.hpp|"high/b.h"
an upward include in a file without an ending|g|"high/b.h"
a quoted include from the source folder through "."|g.cpp|"./high/b.h"
an angle include through "."|g.cpp|<./high/b.h>
a quoted include beside through "." and ..|g.cpp|"./../high/b.h"
a comment between the directive's words|g.cpp|"high/b.h"|#/**/include "high/b.h"
a comment before the directive|g.cpp|"high/b.h"|/* x */ # include "high/b.h"
an include_next|g.cpp|<high/b.h>|#include_next <high/b.h>
a digraph directive|g.cpp|"high/b.h"|%:include "high/b.h"
a path out of the source folder and back in|g.cpp|"../small/high/b.h"
an angle path out of the source folder and back in|g.cpp|<../small/high/b.h>
a path out and back in through a folder of the tree|g.cpp|"high/../../small/high/b.h"
CASES

# An absolute path into the source folder is the path inside it; a computed include of a name our
# files define cannot be followed, one of a library's name (FT_FREETYPE_H) is the library's.
printf '#include "%s/high/b.h"\n' "$small" >"$small/low/g.cpp"
expect "an absolute path into the source folder" 1 "low/g.cpp:1: includes \"$small/high/b.h\": low may not include high" "$small"
# The name is ours however its definition is spelt.
printf '#include HIGH_B\n#include FT_FREETYPE_H\n' >"$small/low/g.cpp"
while IFS='|' read -r name definition; do
    printf '%s\n' "$definition" >"$small/high/b.h"
    expect "a computed include of our own name, $name" 1 "low/g.cpp:1: includes HIGH_B: a computed" "$small"
done <<'DEFINITIONS'
defined plainly|#define HIGH_B "high/b.h"
a comment between the directive's words|# /*c*/ define HIGH_B "high/b.h"
a comment before the directive|/* x */ #define HIGH_B "high/b.h"
a digraph directive|%:define HIGH_B "high/b.h"
DEFINITIONS
out=$("$checker" "$small" 2>&1)
grep -q "g.cpp:2" <<<"$out" && fail "a library's computed include fails: $out"
: >"$small/high/b.h"
rm "$small/low/g.cpp"

# A quoted include is found beside its file before the source folder: a folder of the same name
# inside low/ is low's own.
mkdir -p "$small/low/high"
: >"$small/low/high/b.h"
printf '#include "high/b.h"\n' >"$small/low/g.cpp"
expect "a quoted include beside its file" 0 "" "$small"
rm -r "$small/low/high" "$small/low/g.cpp"

printf '#include "low/a.h"\n' >"$small/stray/e.cpp"
expect "a folder without a line" 1 'stray/e.cpp:1: folder "stray" has no line in the layer table' "$small"
rm -r "$small/stray"

printf 'low\n' >"$small/LAYERS"
expect "a table line it cannot read" 2 "cannot read" "$small"

[ "$failures" -eq 0 ] && echo "check-layers: all cases behave"
exit $((failures > 0))
