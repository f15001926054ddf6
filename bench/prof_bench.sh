#!/bin/bash
# Throughput of veskprof on a generated PC trace, on one core and on all the
# cores this process may run on, beside awk and sort | uniq counting the same
# file; then, on one core, the design's classic profiler (fscanf of "%d",
# bench/classic_prof.cc) and veskprof on the same samples in each trace
# format, in turns in one run.
#
#   bench/prof_bench.sh [build-dir] [samples]
#
# build-dir defaults to build-prof (relative to the source root), samples to
# 100000000. The trace and the profiles go to a temporary directory.
# PROF_BENCH_FORMAT_SAMPLES (20000000) is the size of the text formats'
# traces (u16le holds the samples of the first trace);
# the value change dump holds PROF_BENCH_VCD_SAMPLES (1000000) edges of the
# PC, a clock and 30 other signals.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-prof}
samples=${2:-100000000}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON >/dev/null
fi
cmake --build "$build" --target veskprof tracegen classic_prof >/dev/null
prof=$build/veskprof

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/tracegen" "$samples" 5 >"$work/trace"
# A listing of 4096 words in 64 routines, and its source map.
awk 'BEGIN { for (a = 0; a < 4096; a++) { if (a % 64 == 0) printf "r%d:\n", a / 64
                                         printf "     [%4X]          NOP\n", a } }' >"$work/sym"
awk 'BEGIN { printf "vesk-map\t1\nfile\t0\tprog.asm\t-1\t0\n"
             for (a = 0; a < 4096; a += 64) printf "symbol\tr%d\tlabel\t%d\t0\t%d\t%d\t0\n", a / 64, a, a + a / 64 + 1, length("r" a / 64)
             for (a = 0; a < 4096; a++) printf "stmt\t%d\t1\t0\t%d\t2\t%d\t4\tNOP\n", a, a + int(a / 64) + 2, a + int(a / 64) + 2 }' >"$work/map"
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
# Every option: the report, the counts, the map, the tracefile, the picture.
# Timed in turns with the run without them (best of each), so that a shared
# machine's drift does not favour either.
options=(--map "$work/map" --report "$work/r" --counts "$work/c" --lcov "$work/l" --svg "$work/s")
for _ in $(seq "${PROF_BENCH_PAIRS:-9}"); do
    read -r t rss < <(measure 1 "$prof" "$work/trace" "$work/sym" "$work/pn")
    if [ "$t" -lt "$t_all" ]; then t_all=$t; fi
    read -r t rss_opt < <(measure 1 "$prof" "${options[@]}" "$work/trace" "$work/sym" "$work/po")
    if [ -z "${t_opt:-}" ] || [ "$t" -lt "$t_opt" ]; then t_opt=$t; fi
done
cmp -s "$work/pn" "$work/po" || { echo "the options changed the profile" >&2; exit 1; }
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
row "  with every option" "$t_opt" "$rss_opt"
awk -v a="$t_all" -v o="$t_opt" 'BEGIN { printf "every option costs %+.1f %% (best of %d turns each)\n", (o - a) * 100 / a, '"${PROF_BENCH_PAIRS:-9}"' }' 
row "awk '{c[\$1]++}'" "$t_awk" "$rss_awk"
row "sort -n | uniq -c" "$t_sort" "$rss_sort"

# The trace formats on one core, the same samples in each, beside the
# design's classic profiler; best of PROF_BENCH_PAIRS turns each, taken in
# turns.
n=${PROF_BENCH_FORMAT_SAMPLES:-20000000}
nv=${PROF_BENCH_VCD_SAMPLES:-1000000}
gen=$build/bench/tracegen
"$gen" "$n" 5 >"$work/f.dec"
"$gen" "$n" 5 hex >"$work/f.hex"
# The binary trace holds the first trace's samples: large enough that the
# time is that of reading it, not of starting the program.
"$gen" "$samples" 5 u16le >"$work/f.u16"
"$gen" "$nv" 5 vcd >"$work/f.vcd"
"$gen" "$nv" 5 >"$work/v.dec"
rm -f "$work/trace"
cat "$work"/f.* "$work/v.dec" >/dev/null
one=(taskset -c "$first_cpu")
declare -A best
runs=(classic decimal hex u16le vcd)
for _ in $(seq "${PROF_BENCH_PAIRS:-9}"); do
    for k in "${runs[@]}"; do
        case $k in
            classic) cmd=("$build/bench/classic_prof" "$work/f.dec" "$work/sym" "$work/q.classic") ;;
            decimal) cmd=("$prof" "$work/f.dec" "$work/sym" "$work/q.decimal") ;;
            hex) cmd=("$prof" --trace-format hex "$work/f.hex" "$work/sym" "$work/q.hex") ;;
            u16le) cmd=("$prof" --trace-format u16le "$work/f.u16" "$work/sym" "$work/q.u16le") ;;
            vcd) cmd=("$prof" --trace-format vcd --signal tb.cpu.pc --clock tb.clk "$work/f.vcd" "$work/sym" "$work/q.vcd") ;;
        esac
        read -r t _ < <(measure 1 "${one[@]}" "${cmd[@]}")
        if [ -z "${best[$k]:-}" ] || [ "$t" -lt "${best[$k]}" ]; then best[$k]=$t; fi
    done
done
"$prof" "$work/v.dec" "$work/sym" "$work/q.vdec"
cmp -s "$work/p1" "$work/q.u16le" || { echo "the u16le profile differs from the decimal one" >&2; exit 1; }
for k in classic hex; do
    cmp -s "$work/q.decimal" "$work/q.$k" || { echo "the $k profile differs from the decimal one" >&2; exit 1; }
done
cmp -s "$work/q.vdec" "$work/q.vcd" || { echo "the vcd profile differs from the decimal one" >&2; exit 1; }
echo
echo "one core: $n samples in the text formats, $samples in u16le, $nv edges in the dump; best of ${PROF_BENCH_PAIRS:-9} turns"
printf '%-26s %9s %12s %9s %12s\n' "" seconds "file MB" "MB/s" "x classic"
for k in "${runs[@]}"; do
    case $k in
        classic | decimal) f=$work/f.dec ;;
        hex) f=$work/f.hex ;;
        u16le) f=$work/f.u16 ;;
        vcd) f=$work/f.vcd ;;
    esac
    awk -v name="$k" -v ns="${best[$k]}" -v bytes="$(stat -c %s "$f")" -v classic="${best[classic]}" \
        -v same="$([ "$k" = vcd ] || [ "$k" = u16le ] && echo 0 || echo 1)" 'BEGIN {
        s = ns / 1e9
        printf "%-26s %9.3f %12.1f %9.0f %12s\n", (name == "classic" ? "classic (fscanf %d)" : "veskprof " name), s,
               bytes / 1e6, bytes / 1e6 / s, same ? sprintf("%.1f", classic / ns) : "-"
    }'
done
