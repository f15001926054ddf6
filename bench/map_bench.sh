#!/bin/sh
# What --map costs veskasm: the generated 1M-statement program assembled on
# one core with and without --map, in alternating turns, and the sizes of the
# map, the listing and the image.
#
#   bench/map_bench.sh [build-dir]            (default build-dir: build)
#
# Prints the median wall time and the median CPU time (user + system) of each
# side over the turns, their ratio, the peak resident memory, and the sizes.
# Alternating turns on one core are the fair way on a shared machine whose
# speed drifts: both sides meet the same moments.
#
# Environment:
#   BENCH_PAIRS     turns of each side (9)
#   BENCH_SIZE      statements of the program (1M; suffixes k and M)
#   BENCH_CPU       the core to run on (the first this process may use)
#   BENCH_BASELINE  another veskasm (an earlier build, say), whose --map run is
#                   timed in the same turns, a third side
#   BENCH_WORK      work directory (a new temporary one, removed afterwards)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
pairs=${BENCH_PAIRS:-9}
size=${BENCH_SIZE:-1M}
. "$here/common.sh"
asm=$build/veskasm
[ -x "$asm" ] || { echo "map_bench.sh: $asm not found" >&2; exit 1; }
baseline=$(bench_baseline)
gen=$(bench_tool veskgen)
timer=$(bench_tool veskrun)
cpu=${BENCH_CPU:-$(awk '/^Cpus_allowed_list/ { split($2, a, "[,-]"); print a[1] }' /proc/self/status)}

if [ -n "${BENCH_WORK:-}" ]; then
    work=$BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
cd "$work"
"$gen" "$size" p >/dev/null
: >plain.t
: >map.t
: >base.t

# run FILE COMMAND...: one timed run on the core, its figures appended to FILE.
run() {
    out=$1
    shift
    "$timer" -o one.t -- taskset -c "$cpu" "$@" 2>err.txt
    if [ -s err.txt ]; then
        echo "map_bench.sh: $* reported:" >&2
        head -5 err.txt >&2
        exit 1
    fi
    cat one.t >>"$out"
}

# A first turn of each side warms the page cache and checks the outputs.
run /dev/null "$asm" p
cp p.sym plain.sym
cp p.bin plain.bin
run /dev/null "$asm" --map p.map p
cmp -s p.sym plain.sym && cmp -s p.bin plain.bin || {
    echo "map_bench.sh: --map changed the listing or the image" >&2
    exit 1
}
if [ -n "$baseline" ]; then run /dev/null "$baseline" --map base.map p; fi

# side N: one run of side N (0 without --map, 1 with it, 2 the baseline's).
side() {
    case $1 in
        0) run plain.t "$asm" p ;;
        1) run map.t "$asm" --map p.map p ;;
        2) run base.t "$baseline" --map base.map p ;;
    esac
}
sides=2
if [ -n "$baseline" ]; then sides=3; fi
# Each turn starts with the next side, so that no side always runs after
# the same one (a run pays for what the one before left to the file
# system, such as writing back its files).
i=0
while [ "$i" -lt "$pairs" ]; do
    k=0
    while [ "$k" -lt "$sides" ]; do
        side $(((i + k) % sides))
        k=$((k + 1))
    done
    i=$((i + 1))
done

# median FILE COLUMN-EXPRESSION
median() {
    awk "{ print $2 }" "$1" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
peak() { awk 'BEGIN { m = 0 } { if ($4 > m) m = $4 } END { print m }' "$1"; }

pw=$(median plain.t '$1'); mw=$(median map.t '$1')
pc=$(median plain.t '$2 + $3'); mc=$(median map.t '$2 + $3')
rev=$(git -C "$here/.." describe --always --dirty 2>/dev/null || echo unknown)
model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
echo "veskasm --map benchmark: $asm (source $rev)"
echo "machine: $(uname -sm), ${model:-unknown cpu}; core $cpu; $pairs alternating turns, medians"
echo "program: veskgen $size ($(wc -c <p.asm | tr -d ' ') bytes in p.asm, $(ls p.inc 2>/dev/null | wc -l) includes)"
echo
printf "%-22s %9s %9s %10s\n" "" "wall s" "cpu s" "peak MiB"
printf "%-22s %9.3f %9.3f %10.2f\n" "without --map" "$pw" "$pc" "$(awk -v k="$(peak plain.t)" 'BEGIN { print k / 1024 }')"
printf "%-22s %9.3f %9.3f %10.2f\n" "with --map" "$mw" "$mc" "$(awk -v k="$(peak map.t)" 'BEGIN { print k / 1024 }')"
if [ -n "$baseline" ]; then
    bw=$(median base.t '$1'); bc=$(median base.t '$2 + $3')
    printf "%-22s %9.3f %9.3f %10.2f\n" "baseline with --map" "$bw" "$bc" "$(awk -v k="$(peak base.t)" 'BEGIN { print k / 1024 }')"
fi
echo
# The median of the turns' own ratios too: each turn's two runs meet the same
# moment of the machine, so their ratio drifts less than either time.
rw=$(paste plain.t map.t | awk '{ print $6 / $1 }' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
rc=$(paste plain.t map.t | awk '{ print ($7 + $8) / ($2 + $3) }' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
awk -v a="$pw" -v b="$mw" -v c="$pc" -v d="$mc" 'BEGIN {
    printf "cost of --map: wall %+.1f %%, cpu %+.1f %%: %s\n", (b / a - 1) * 100, (d / c - 1) * 100,
           b / a <= 1.10 ? "within 10 %" : "MORE than 10 %" }'
awk -v w="$rw" -v c="$rc" 'BEGIN {
    printf "median of the turns'"'"' ratios: wall %+.1f %%, cpu %+.1f %%\n", (w - 1) * 100, (c - 1) * 100 }'
if [ -n "$baseline" ]; then
    awk -v a="$pw" -v b="$bw" -v c="$pc" -v d="$bc" 'BEGIN {
        printf "cost of the baseline'"'"'s --map: wall %+.1f %%, cpu %+.1f %%\n", (b / a - 1) * 100, (d / c - 1) * 100 }'
fi
m=$(wc -c <p.map | tr -d ' '); s=$(wc -c <p.sym | tr -d ' '); b=$(wc -c <p.bin | tr -d ' ')
echo
echo "sizes: map $m bytes, listing $s, image $b"
awk -v m="$m" -v s="$s" -v b="$b" 'BEGIN { printf "the map is %.2f times the listing and %.2f times the image\n", m / s, m / b }'
if [ -n "$baseline" ]; then
    bm=$(wc -c <base.map | tr -d ' ')
    awk -v m="$bm" -v s="$s" 'BEGIN { printf "the baseline'"'"'s map: %d bytes, %.2f times the listing\n", m, m / s }'
fi
