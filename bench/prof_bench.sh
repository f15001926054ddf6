#!/bin/bash
# Throughput of veskprof on a generated PC trace, on one core and on all the
# cores this process may run on, beside awk and sort | uniq counting the same
# file.
#
#   bench/prof_bench.sh [build-dir] [samples]
#
# build-dir defaults to build-prof (relative to the source root), samples to
# 100000000. The trace and the profiles go to a temporary directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-prof}
samples=${2:-100000000}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON >/dev/null
fi
cmake --build "$build" --target veskprof tracegen >/dev/null
prof=$build/veskprof

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/tracegen" "$samples" >"$work/trace"
awk 'BEGIN { for (a = 0; a < 4096; a++) printf "     [%4X]          NOP\n", a }' >"$work/sym"
bytes=$(stat -c %s "$work/trace")
cat "$work/trace" >/dev/null  # into the page cache, for every tool alike

first_cpu=$(awk '/^Cpus_allowed_list/ { split($2, a, "[,-]"); print a[1] }' /proc/self/status)
cores=$(nproc)

# Runs a command, prints its wall-clock seconds (best of $1 runs) and, when
# GNU time is there, its peak resident size in MB.
measure() {
    local runs=$1
    shift
    local best="" rss="-"
    for _ in $(seq "$runs"); do
        local start end t
        start=$(date +%s%N)
        if [ -x /usr/bin/time ]; then
            /usr/bin/time -f %M -o "$work/rss" "$@"
            rss=$(awk '{ printf "%.1f", $1 / 1024 }' "$work/rss")
        else
            "$@"
        fi
        end=$(date +%s%N)
        t=$(( end - start ))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    echo "$best $rss"
}

awk_count="LC_ALL=C awk '{ c[\$1]++ } END { for (a in c) print a, c[a] }' '$work/trace' >/dev/null"
sort_count="LC_ALL=C sort -n '$work/trace' | uniq -c >/dev/null"

read -r t_one rss_one < <(measure 3 taskset -c "$first_cpu" "$prof" "$work/trace" "$work/sym" "$work/p1")
read -r t_all rss_all < <(measure 3 "$prof" "$work/trace" "$work/sym" "$work/pn")
cmp -s "$work/p1" "$work/pn" || { echo "profiles of one and of all cores differ" >&2; exit 1; }
read -r t_awk rss_awk < <(measure 1 bash -c "$awk_count")
read -r t_sort rss_sort < <(measure 1 bash -c "$sort_count")

echo "trace: $samples samples, $bytes bytes; listing of 4096 words; $cores cores"
printf '%-26s %9s %9s %12s %9s %9s %9s\n' "" seconds MB/s Msamples/s "x awk" "x sort" "peak MB"
row() {
    awk -v name="$1" -v ns="$2" -v rss="$3" -v bytes="$bytes" -v n="$samples" \
        -v awk_ns="$t_awk" -v sort_ns="$t_sort" 'BEGIN {
        s = ns / 1e9
        printf "%-26s %9.3f %9.0f %12.1f %9.1f %9.1f %9s\n", name, s, bytes / 1e6 / s,
               n / 1e6 / s, awk_ns / ns, sort_ns / ns, rss
    }'
}
row "veskprof, 1 core" "$t_one" "$rss_one"
row "veskprof, $cores cores" "$t_all" "$rss_all"
row "awk '{c[\$1]++}'" "$t_awk" "$rss_awk"
row "sort -n | uniq -c" "$t_sort" "$rss_sort"
