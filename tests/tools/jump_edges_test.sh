#!/usr/bin/env bash
# The script machine's loop keeps every jump clear of 32-byte block edges (no jump crosses one or ends
# at one), so its speed on Intel cores, whose decoded cache skips such blocks, does not turn on where
# the compiler happens to leave the code. Without the build's branch alignment about one jump in ten
# of the loop touches an edge.
#   jump_edges_test.sh PROGRAM [SYMBOL]
set -euo pipefail
program=$1
symbol=${2:-_Z12Prepared_RunP9VMContextPh}
listing=$(objdump -d --no-show-raw-insn --disassemble="$symbol" "$program")
# Each instruction ends where the next begins; the function's last one has no successor and is left out.
echo "$listing" | awk '
    function hex(text,   i, n) {
        n = 0
        for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
        return n
    }
    match($0, /^ *[0-9a-f]+:\t/) {
        address = hex(substr($1, 1, length($1) - 1))
        if (have && mnemonic ~ /^(j|call|ret|bnd)/) {
            jumps++
            last = address - 1
            if (int(start / 32) != int(last / 32) || address % 32 == 0) {
                hits++
                if (hits <= 10) printf "jump at 0x%x (%s, %d bytes) touches a 32-byte edge\n", start, mnemonic, address - start
            }
        }
        split(substr($0, RSTART + RLENGTH), parts, /[ \t]+/)
        start = address; mnemonic = parts[1]; have = 1
    }
    END {
        if (jumps < 100) { printf "only %d jumps found: not the loop\n", jumps; exit 1 }
        printf "%d jumps, %d touching a 32-byte edge\n", jumps, hits
        exit hits > 0
    }'
