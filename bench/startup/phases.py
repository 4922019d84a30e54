#!/usr/bin/env python3
"""Where a start-up's time goes: runs each engine on one game with -debugoutput, notes when chosen lines
appear on its output, and prints per phase the median over the runs. Engines take turns run by run, so
a change of load touches all of them alike. Usage: phases.py RUNS GAME ENGINE[:VAR=value,...] ...
The phase named after a line ends when that line appears; "exit" ends when the process has ended."""
import os
import statistics
import subprocess
import sys
import time

MARKS = [
    ("main", "VelmorLoadGame:"),            # process start, dynamic loading, first line of main
    ("window", "CreateWindowEx"),           # reading the game, built-ins, gamepads
    ("driver", "Init Graphics"),            # SDL video, EGL or GLX, the GL driver and its compiler loaded
    ("device", "Creating screen render target"),  # GL context and the device's first program
    ("frame", "Do The Work"),               # textures, first frame start, VM
    ("compile", "Entering main loop."),     # game data, preparation (compiling), first room
    ("first", "minFPS"),                    # first frame (with its pacing wait) and the run's end
    ("exit", None),                         # until the process is gone
]


def run_once(command, env):
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, bufsize=0, env=env)
    seen = {}
    tail = b""
    while True:
        data = os.read(process.stdout.fileno(), 1 << 20)
        if not data:
            break
        now = (time.perf_counter() - start) * 1000
        window = tail + data
        for name, text in MARKS:
            if text and name not in seen and text.encode() in window:
                seen[name] = now
        tail = data[-64:]
    process.wait()
    seen["exit"] = (time.perf_counter() - start) * 1000
    return seen


def main():
    runs, game, engines = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    base = dict(os.environ)
    times = {e: [] for e in engines}
    for _ in range(runs):
        for engine in engines:
            binary, _, settings = engine.partition(":")
            env = dict(base)
            for pair in filter(None, settings.split(",")):
                key, _, value = pair.partition("=")
                env[key] = value
            times[engine].append(run_once([binary, "-game", game, "-debugoutput"], env))
    names = [m[0] for m in MARKS]
    print("load: " + open("/proc/loadavg").read().strip())
    print("median ms per phase over %d runs" % runs)
    print(" ".join("%8s" % n for n in names) + "  1st_room     total  engine")
    for engine in engines:
        row = []
        for i, name in enumerate(names):
            spans = [t[name] - (t[names[i - 1]] if i else 0.0) for t in times[engine]
                     if name in t and (i == 0 or names[i - 1] in t)]
            row.append("%8.1f" % statistics.median(spans) if spans else "%8s" % "-")
        # The first room is running once its line is out: the sum of the phases up to it, run by run.
        rooms = [t["compile"] for t in times[engine] if "compile" in t]
        room = "%8.1f" % statistics.median(rooms) if rooms else "%8s" % "-"
        total = statistics.median(t["exit"] for t in times[engine])
        print(" ".join(row) + "  %s  %8.1f  %s" % (room, total, engine))


if __name__ == "__main__":
    main()
