#!/bin/bash
# The cost of the call graph: on one core, veskprof with --calls and
# --folded on a full trace, beside the flat profile of the same trace, timed
# in turns in one run (best of each), and the ratio of the two.
#
#   bench/callgraph_bench.sh [build-dir] [samples]
#
# build-dir defaults to build (relative to the source root), samples to
# 20000000. The program (bench/calltrace.cc: a main loop, 16 routines with
# loops, pushes and nested calls), its two traces (the loops counted, and
# the branches taken at random) and the outputs go to a temporary
# directory. CALLGRAPH_BENCH_PAIRS (7) is the number of turns.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
samples=${2:-20000000}
pairs=${CALLGRAPH_BENCH_PAIRS:-7}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON >/dev/null
fi
cmake --build "$build" --target veskprof veskasm calltrace veskrun >/dev/null
. "$root/bench/common.sh"
prof=$build/veskprof
calltrace=$(bench_tool calltrace)
veskrun=$(bench_tool veskrun)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The same program twice: its loops counted, and its branches taken at
# random (more calls per sample).
"$calltrace" "$samples" "$work/prog.asm" >"$work/counted"
"$calltrace" --random "$samples" "$work/prog.asm" >"$work/random"
"$build/veskasm" "$work/prog.asm" >/dev/null
cpu=$(awk '/^Cpus_allowed_list/ { split($2, a, "[,-]"); print a[1] }' /proc/self/status)

# Wall seconds and peak resident KiB of one run.
run() {
    "$veskrun" -o "$work/m" -- taskset -c "$cpu" "$prof" "$@" >/dev/null
    awk '{ print $1, $4 }' "$work/m"
}
faster() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }
row() {
    awk -v name="$1" -v s="$2" -v rss="$3" -v n="$samples" \
        'BEGIN { printf "%-28s %9.3f %12.1f %9.1f\n", name, s, n / 1e6 / s, rss / 1024 }'
}
ratios=""
for trace in counted random; do
    cat "$work/$trace" >/dev/null  # into the page cache, for both alike
    best_flat="" best_graph=""
    for _ in $(seq "$pairs"); do
        read -r t rss_flat < <(run "$work/$trace" "$work/prog.sym" "$work/p1")
        if faster "$t" "$best_flat"; then best_flat=$t; fi
        read -r t rss_graph < <(run --calls "$work/c" --folded "$work/f" "$work/$trace" "$work/prog.sym" "$work/p2")
        if faster "$t" "$best_graph"; then best_graph=$t; fi
    done
    cmp -s "$work/p1" "$work/p2" || { echo "the call graph changed the profile" >&2; exit 1; }
    bytes=$(stat -c %s "$work/$trace")
    calls=$(awk '$1 == "calls" { print $2; exit }' "$work/c")
    echo "full trace ($trace branches): $samples samples, $bytes bytes; $(wc -l <"$work/f") stacks, $calls calls; one core; best of $pairs turns each"
    printf '%-28s %9s %12s %9s\n' "" seconds Msamples/s "peak MB"
    row "flat profile" "$best_flat" "$rss_flat"
    row "--calls --folded" "$best_graph" "$rss_graph"
    ratio=$(awk -v f="$best_flat" -v g="$best_graph" 'BEGIN { printf "%.2f", g / f }')
    echo "ratio: $ratio"
    echo
    ratios="$ratios $trace $ratio"
done
echo "ratios:$ratios (the call graph costs at most 2)"
