#!/usr/bin/env python3
"""The whole-game mutation runner against stand-in engines, one run each, side by side: how each kind of
mutant ends and what the runner makes of it. A stand-in prints its first line at once (the game is
playing) and then behaves as its row says."""

import os
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(TOP, "scripts", "fuzz_mutate.py")

# name, the stand-in's shell code after its first line, the runner's exit code, the finding it keeps
# (a file name prefix, or None).
ROWS = [
    ("a game that waits and ends on SIGTERM", "trap 'exit 0' TERM; while :; do sleep 0.05; done", 0, None),
    ("a mutant that keeps the processor busy", "trap 'exit 0' TERM; while :; do :; done", 0, None),
    ("a busy mutant that ignores SIGTERM", "trap '' TERM; while :; do :; done", 1, "hang-"),
    ("a mutant that dies of a signal", "kill -SEGV $$", 1, "signal11-"),
    ("a sanitizer report", "echo 'ERROR: LeakSanitizer: detected memory leaks' >&2; exit 23", 1, "report-"),
]
LIMIT = 90  # wall seconds: a runner still going then is stalled


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        seeds = os.path.join(work, "seeds")
        os.makedirs(seeds)
        with open(os.path.join(seeds, "game.win"), "wb") as f:
            f.write(b"FORM" + (40).to_bytes(4, "little") + b"GEN8" + (32).to_bytes(4, "little") + bytes(32))
        runs = []
        for i, (name, body, code, finding) in enumerate(ROWS):
            engine = os.path.join(work, "engine%d" % i)
            with open(engine, "w") as f:
                f.write("#!/bin/bash\necho playing\n%s\n" % body)
            os.chmod(engine, 0o755)
            findings = os.path.join(work, "findings%d" % i)
            proc = subprocess.Popen([sys.executable, RUNNER, "--engine", engine, "--seeds", seeds, "--findings",
                                     findings, "--count", "1", "--workers", "1", "--play", "0.5", "--grace", "2",
                                     "--seed", "1"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            runs.append((name, code, finding, findings, proc))
        deadline = time.monotonic() + LIMIT
        for name, code, finding, findings, proc in runs:
            try:
                out, _ = proc.communicate(timeout=max(1.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                print("FAIL: %s: the runner did not end within %d s" % (name, LIMIT))
                failures += 1
                continue
            kept = sorted(n for n in os.listdir(findings) if n.endswith(".win")) if os.path.isdir(findings) else []
            wanted = [n for n in kept if finding and n.startswith(finding)]
            if proc.returncode != code or (finding and not wanted) or (not finding and kept):
                print("FAIL: %s: exit %d (expected %d), findings %s (expected %s)\n%s"
                      % (name, proc.returncode, code, kept, finding or "none", out.decode(errors="replace")))
                failures += 1
    if not failures:
        print("fuzz_mutate: all cases behave")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
