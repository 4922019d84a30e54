#!/usr/bin/env python3
"""Whole-game mutation runs (scripts/fuzz mutate): each run takes a seed data.win, damages it
(bit flips; words set to 0, 0xFF.., 0x7FFFFFFF; chunk lengths changed; chunks truncated, swapped or
retagged; offsets redirected), plays it in the sanitizer build for a second (of its processor time, or
of wall time it spent waiting: a mutant whose code loops without end is stopped all the same), then
sends SIGTERM.
A run is a finding when the engine dies of a signal, prints a sanitizer report, or does not end
within 30 seconds of processor time after SIGTERM (a sanitizer build is slow to shut its GL stack down).
Waits are measured in the engine's processor time, with a wall-clock cap for an engine that blocks: on
a shared machine, or at the lowest priority, a second of wall time may give the engine none, and a
starved engine is not a hung one. Findings keep the game and the engine's standard error."""

import argparse
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

REPORTS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:", b"ERROR: UndefinedBehavior")
TAGS = [b"GEN8", b"OPTN", b"EXTN", b"SOND", b"AGRP", b"SPRT", b"BGND", b"PATH", b"SCPT", b"SHDR", b"FONT",
        b"TMLN", b"OBJT", b"ROOM", b"DAFL", b"TPAG", b"CODE", b"VARI", b"FUNC", b"STRG", b"TXTR", b"AUDO"]


TICKS = os.sysconf("SC_CLK_TCK")


def sample(pid):
    """(state of the main thread, processor seconds used so far) of a process; ("", 0) once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return "", 0.0


def wait_cpu(proc, cpu_limit, wall_limit, until=lambda: False):
    """Waits for the process to end or `until` to hold, for at most cpu_limit seconds of its processor
    time and wall_limit seconds of wall time in which it was not waiting for a processor (a process
    that sleeps or blocks counts, a runnable one that gets no processor does not); true when it
    ended or `until` held."""
    start_cpu = sample(proc.pid)[1]
    waited, last = 0.0, time.monotonic()
    while proc.poll() is None and not until():
        state, cpu = sample(proc.pid)
        now = time.monotonic()
        if state != "R":
            waited += now - last
        last = now
        if cpu - start_cpu > cpu_limit or waited > wall_limit:
            return False
        time.sleep(0.02)
    return True


def chunks(data):
    """(tag offset, payload offset, length) of each chunk inside the FORM container."""
    out = []
    at = 8
    while at + 8 <= len(data):
        length = struct.unpack_from("<I", data, at + 4)[0]
        out.append((at, at + 8, length))
        if at + 8 + length > len(data):
            break
        at += 8 + length
    return out


def put32(data, at, value):
    if 0 <= at <= len(data) - 4:
        struct.pack_into("<I", data, at, value & 0xFFFFFFFF)


def mutate_once(data, rng):
    size = len(data)
    if size < 16:
        return
    found = chunks(data)
    kind = rng.randrange(8)
    if kind == 0:  # bit flips
        for _ in range(rng.randint(1, 8)):
            at = rng.randrange(size)
            data[at] ^= 1 << rng.randrange(8)
    elif kind == 1:  # a word set to a value at the edges
        put32(data, rng.randrange(size // 4) * 4,
              rng.choice([0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x7FFFFFFE, 1]))
    elif kind == 2 and found:  # a chunk length changed
        tag_at, _, length = rng.choice(found)
        put32(data, tag_at + 4, rng.choice([0, length + rng.randint(1, 64), max(0, length - rng.randint(1, 64)),
                                             0x7FFFFFFF, 0xFFFFFFFF, rng.randrange(size)]))
    elif kind == 3 and found:  # a chunk truncated: the file ends inside it
        _, payload, length = rng.choice(found)
        del data[payload + rng.randrange(max(1, length)):]
    elif kind == 4 and len(found) >= 2:  # two chunks swapped
        a, b = sorted(rng.sample(found, 2))
        ea, eb = a[1] + a[2], b[1] + b[2]
        if eb <= size:
            data[a[0]:eb] = data[b[0]:eb] + data[ea:b[0]] + data[a[0]:ea]
    elif kind == 5 and found:  # a chunk retagged
        tag_at = rng.choice(found)[0]
        data[tag_at:tag_at + 4] = rng.choice(TAGS + [b"XXXX"])
    elif kind == 6:  # an offset redirected: a word that points into the file now points elsewhere
        for _ in range(64):
            at = rng.randrange(size // 4) * 4
            value = struct.unpack_from("<I", data, at)[0]
            if 8 <= value < size:
                put32(data, at, rng.choice([rng.randrange(size), value + rng.choice([-8, -4, 4, 8]), size - 1, size]))
                break
    else:  # a run of bytes overwritten
        at = rng.randrange(size)
        for i in range(at, min(size, at + rng.randint(1, 16))):
            data[i] = rng.randrange(256)


def run_one(index, seed_path, args, rng_seed):
    rng = random.Random(rng_seed)
    with open(seed_path, "rb") as f:
        data = bytearray(f.read())
    for _ in range(rng.randint(1, 3)):
        mutate_once(data, rng)
    folder = tempfile.mkdtemp(prefix="qv_mutate_")
    try:
        game = os.path.join(folder, "data.win")
        with open(game, "wb") as f:
            f.write(data)
        env = dict(os.environ, XDG_DATA_HOME=folder, XDG_CONFIG_HOME=folder)
        log = os.path.join(folder, "out")
        errors = open(os.path.join(folder, "err"), "w+b")
        started = time.monotonic()
        with open(log, "wb") as out:
            proc = subprocess.Popen([args.engine, "-game", game], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=errors)
        # The game plays from its first line of output on (the engine then handles SIGTERM).
        wait_cpu(proc, 60, 600, lambda: os.path.getsize(log) > 0)
        if not wait_cpu(proc, args.play, args.play):
            proc.send_signal(signal.SIGTERM)
            if not wait_cpu(proc, args.grace, max(300.0, args.grace * 10)):
                proc.kill()
                proc.wait()
                errors.seek(0)
                return finding(args, index, "hang", data, errors.read(), seed_path)
        errors.seek(0)
        err = errors.read()
        errors.close()
        took = time.monotonic() - started
        if proc.returncode < 0:
            return finding(args, index, "signal%d" % -proc.returncode, data, err, seed_path)
        if any(r in err for r in REPORTS):
            return finding(args, index, "report", data, err, seed_path)
        return ("ok", took)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def finding(args, index, what, data, err, seed_path):
    base = os.path.join(args.findings, "%s-%d" % (what, index))
    with open(base + ".win", "wb") as f:
        f.write(data)
    with open(base + ".txt", "wb") as f:
        f.write(b"seed: " + os.path.basename(seed_path).encode() + b"\n" + err)
    return (what, 0.0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--engine", required=True)
    p.add_argument("--seeds", required=True)
    p.add_argument("--findings", required=True)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--count", type=int, default=0, help="a number of runs instead of a time")
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--play", type=float, default=1.0,
                   help="seconds each game plays before SIGTERM (of its processor time, or of wall time it waits)")
    p.add_argument("--grace", type=float, default=30.0, help="processor seconds it has to end after SIGTERM")
    p.add_argument("--seed", type=int, default=int(time.time()))
    args = p.parse_args()
    args.engine = os.path.abspath(args.engine)
    seeds = sorted(os.path.join(args.seeds, n) for n in os.listdir(args.seeds) if n.endswith(".win"))
    if not seeds:
        print("mutate: no seed games in " + args.seeds, file=sys.stderr)
        return 2
    os.makedirs(args.findings, exist_ok=True)
    rng = random.Random(args.seed)
    deadline = time.monotonic() + args.seconds
    results = {}
    runs = 0
    with ThreadPoolExecutor(max_workers=args.workers) as pool:
        pending = set()
        while True:
            more = runs < args.count if args.count else time.monotonic() < deadline
            while more and len(pending) < args.workers:
                pending.add(pool.submit(run_one, runs, rng.choice(seeds), args, rng.getrandbits(64)))
                runs += 1
                more = runs < args.count if args.count else time.monotonic() < deadline
            if not pending:
                break
            done = {f for f in pending if f.done()}
            if not done:
                time.sleep(0.02)
                continue
            for f in done:
                what, _ = f.result()
                results[what] = results.get(what, 0) + 1
                pending.discard(f)
                finished = sum(results.values())
                if finished % 100 == 0:
                    print("mutate        %d runs done, %d findings" % (finished, finished - results.get("ok", 0)),
                          flush=True)
    found = sum(n for w, n in results.items() if w != "ok")
    print("mutate        runs %-10d seeds %-6d findings %d  (seed %d)" % (runs, len(seeds), found, args.seed))
    for what, n in sorted(results.items()):
        if what != "ok":
            print("  %s: %d (in %s)" % (what, n, args.findings))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
