#!/bin/bash
# The cost of the call graph: on one core, veskprof with --calls and
# --folded on a full trace, beside the flat profile of the same trace, timed
# in turns in one run (best of each), and the ratio of the two.
#
#   bench/callgraph_bench.sh [build-dir] [samples]
#
# build-dir defaults to build (relative to the source root), samples to
# 20000000. The program (bench/calltrace.cc: a main loop, 16 routines with
# loops, pushes and nested calls), its trace and the outputs go to a
# temporary directory. CALLGRAPH_BENCH_PAIRS (7) is the number of turns.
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
"$calltrace" "$samples" "$work/prog.asm" >"$work/trace"
"$build/veskasm" "$work/prog.asm" >/dev/null
cat "$work/trace" >/dev/null  # into the page cache, for both alike
cpu=$(awk '/^Cpus_allowed_list/ { split($2, a, "[,-]"); print a[1] }' /proc/self/status)

# Wall seconds and peak resident KiB of one run.
run() {
    "$veskrun" -o "$work/m" -- taskset -c "$cpu" "$prof" "$@" >/dev/null
    awk '{ print $1, $4 }' "$work/m"
}
best_flat="" best_graph=""
for _ in $(seq "$pairs"); do
    read -r t rss_flat < <(run "$work/trace" "$work/prog.sym" "$work/p1")
    if [ -z "$best_flat" ] || awk -v a="$t" -v b="$best_flat" 'BEGIN { exit !(a < b) }'; then best_flat=$t; fi
    read -r t rss_graph < <(run --calls "$work/c" --folded "$work/f" "$work/trace" "$work/prog.sym" "$work/p2")
    if [ -z "$best_graph" ] || awk -v a="$t" -v b="$best_graph" 'BEGIN { exit !(a < b) }'; then best_graph=$t; fi
done
cmp -s "$work/p1" "$work/p2" || { echo "the call graph changed the profile" >&2; exit 1; }

bytes=$(stat -c %s "$work/trace")
echo "full trace: $samples samples, $bytes bytes; $(wc -l <"$work/f") stacks; one core; best of $pairs turns each"
printf '%-28s %9s %12s %9s\n' "" seconds Msamples/s "peak MB"
row() {
    awk -v name="$1" -v s="$2" -v rss="$3" -v n="$samples" \
        'BEGIN { printf "%-28s %9.3f %12.1f %9.1f\n", name, s, n / 1e6 / s, rss / 1024 }'
}
row "flat profile" "$best_flat" "$rss_flat"
row "--calls --folded" "$best_graph" "$rss_graph"
awk -v f="$best_flat" -v g="$best_graph" 'BEGIN { printf "ratio: %.2f (the call graph costs at most 2)\n", g / f }'
