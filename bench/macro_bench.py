#!/usr/bin/env python3
"""Macro expansion benchmark.

    bench/macro_bench.py [build-dir]        (default build-dir: build)

Writes a program of N calls of a four-statement macro and the same program
expanded by hand, assembles each with build-dir/veskasm, alternating the two,
pinned to one core (taskset -c $BENCH_CPU when taskset is there), and prints
the median wall time and the median processor time (user and system, which
other load on the machine disturbs less) of each and their ratios (calls / by
hand). The target: at most 1.4.

Environment:
  BENCH_RUNS      runs of each program (9)
  BENCH_CALLS     calls (100000)
  BENCH_CPU       the core (3)
  BENCH_BASELINE  another veskasm, timed in the same rounds (its ratio too)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
runs = int(os.environ.get("BENCH_RUNS", "9"))
calls = int(os.environ.get("BENCH_CALLS", "100000"))
cpu = os.environ.get("BENCH_CPU", "3")
asms = [("veskasm", os.path.join(build, "veskasm"))]
if os.environ.get("BENCH_BASELINE"):
    asms.append(("baseline", os.path.abspath(os.environ["BENCH_BASELINE"])))

BODY = [
    "        reg = value",
    "        G0 = READFIFO ( 0 )",
    "        reg = POPFIFO ( count )",
    "        .WORD value",
]
REGS = ["R1", "R2", "R3", "R4"]


def write(work):
    with open(os.path.join(work, "calls.asm"), "w") as f:
        f.write("#MACRO GET reg, value, count\n" + "\n".join(BODY) + "\n#ENDMACRO\n")
        for i in range(calls):
            f.write("        GET %s, %d, %d\n" % (REGS[i % 4], i % 200, 1 + i % 7))
    with open(os.path.join(work, "hand.asm"), "w") as f:
        for i in range(calls):
            reg, value, count = REGS[i % 4], str(i % 200), str(1 + i % 7)
            for line in BODY:
                f.write(line.replace("reg", reg).replace("value", value).replace("count", count) + "\n")


def run(asm, work, name):
    pin = ["taskset", "-c", cpu] if shutil.which("taskset") else []
    start = time.perf_counter()
    p = subprocess.Popen(pin + [asm, name + ".asm", name], cwd=work)
    _, status, usage = os.wait4(p.pid, 0)
    took = time.perf_counter() - start
    if status != 0:
        sys.exit("macro_bench: %s %s.asm: status %d" % (asm, name, status))
    return took, usage.ru_utime + usage.ru_stime


def main():
    work = tempfile.mkdtemp(prefix="macro_bench.")
    try:
        write(work)
        times = {(a, n): [] for a, _ in asms for n in ("calls", "hand")}
        for _ in range(runs):
            for a, path in asms:
                for n in ("calls", "hand"):
                    times[(a, n)].append(run(path, work, n))
        print("%d calls of a four-statement macro, %d runs each, core %s" % (calls, runs, cpu))
        for a, _ in asms:
            for k, what in ((0, "wall"), (1, "cpu ")):
                c = statistics.median(t[k] for t in times[(a, "calls")])
                h = statistics.median(t[k] for t in times[(a, "hand")])
                print("%-9s %s calls %.3f s  by hand %.3f s  ratio %.2f (target 1.40)"
                      % (a, what, c, h, c / h))
    finally:
        shutil.rmtree(work)


main()
