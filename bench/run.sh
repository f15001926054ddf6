#!/bin/sh
# Assembler benchmark.
#
#   bench/run.sh [build-dir]                  (default build-dir: build)
#
# Generates programs of 100k, 1M and 4M statements and one of 1023 labels
# with 1M references to them (veskgen), assembles each with build-dir/veskasm
# and reports per program: wall time, statements per second, source MB per
# second (MB = 10^6 bytes, all source files counted once), peak resident
# memory, and the ratio to the input/output floor measured in the same run,
# alternating with the assembler: cat of the sources to /dev/null twice (the
# assembler reads them once per pass) plus writing as many bytes to a file as
# the listing and the image hold together (dd, in the 128 KiB blocks cat reads
# in). Every time is the best of
# BENCH_RUNS runs; the memory figure is the largest of them. Then: whether
# time per statement and peak memory stay flat from the smallest to the
# largest size, the targets, and the sha256 sums of every .bin and .sym, so
# that the output bytes can be compared before and after a change.
#
# Environment:
#   BENCH_RUNS   runs per figure (3)
#   BENCH_SIZES  statement counts ("100k 1M 4M"; suffixes k and M)
#   BENCH_REFS   references of the label program (1M; empty: no label program)
#   BENCH_WORK   work directory (build-dir/bench/work); its programs are
#                regenerated, and removed afterwards unless BENCH_KEEP=1
#   BENCH_BASELINE  another veskasm (an earlier build, say), timed in the same
#                runs, alternating with the others, so that a change is
#                measured against it under the same machine load; its outputs
#                must be byte for byte those of build-dir/veskasm
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${BENCH_RUNS:-3}
sizes=${BENCH_SIZES:-100k 1M 4M}
refs=${BENCH_REFS-1M}
work=${BENCH_WORK:-$build/bench/work}
keep=${BENCH_KEEP:-0}
. "$here/common.sh"
baseline=$(bench_baseline)

asm=$build/veskasm
[ -x "$asm" ] || { echo "run.sh: $asm not found" >&2; exit 1; }
gen=$(bench_tool veskgen)
timer=$(bench_tool veskrun)

mkdir -p "$work"
cd "$work"
report=$work/report.txt
sums=$work/sums.txt
: >"$report"
: >"$sums"

figure() {  # figure KEY: the value of KEY=value in veskgen's line on standard input
    awk -v k="$1" '{ for (i = 1; i <= NF; i++) if (index($i, k "=") == 1) print substr($i, length(k) + 2) }'
}
column() {  # column N of veskrun's result file $2
    awk -v n="$1" '{ print $n }' "$2"
}

# bench NAME KIND COUNT: generate, check, time and record one program.
bench() {
    name=$1
    rm -rf "$name.asm" "$name.inc" "$name.bin" "$name.sym" floor.out
    if [ "$2" = labels ]; then figures=$("$gen" -l "$3" "$name"); else figures=$("$gen" "$3" "$name"); fi
    statements=$(echo "$figures" | figure statements)
    words=$(echo "$figures" | figure words)
    bytes=$(echo "$figures" | figure bytes)
    nrefs=$(echo "$figures" | figure references)

    # A first run checks the program and warms the page cache.
    if ! "$timer" -o t.asm -- "$asm" "$name" 2>err.txt || [ -s err.txt ]; then
        echo "run.sh: veskasm failed on $work/$name.asm:" >&2
        head -20 err.txt >&2
        exit 1
    fi
    got=$(wc -l <"$name.bin")
    if [ "$got" -ne "$words" ]; then
        echo "run.sh: $name.bin has $got words, the program $words" >&2
        exit 1
    fi
    sha256sum "$name.bin" "$name.sym" >>"$sums"
    out=$(( $(wc -c <"$name.bin") + $(wc -c <"$name.sym") ))
    srcs=$name.asm
    for f in "$name.inc"/*.asm; do
        if [ -e "$f" ]; then srcs="$srcs $f"; fi
    done

    if [ -n "$baseline" ]; then
        # The baseline's outputs, in a directory of their own.
        mkdir -p base
        rm -f base/"$name".*
        ln -sf ../"$name.asm" base/"$name.asm"
        if [ -d "$name.inc" ]; then ln -sfn ../"$name.inc" base/"$name.inc"; fi
        (cd base && "$baseline" "$name" 2>/dev/null) || true
        if cmp -s "$name.bin" base/"$name.bin" && cmp -s "$name.sym" base/"$name.sym"; then
            same=same
        else
            same=DIFFERENT
        fi
    fi

    best=; floor=; btime=; rss=0
    i=0
    while [ "$i" -lt "$runs" ]; do
        # shellcheck disable=SC2086  # $srcs is a list of plain file names
        "$timer" -o t.floor -- sh -c 'n=$1; shift; cat "$@" >/dev/null; cat "$@" >/dev/null
            dd if=/dev/zero of=floor.out bs=128K count="$n" iflag=count_bytes status=none' \
            sh "$out" $srcs
        "$timer" -o t.asm -- "$asm" "$name" 2>err.txt
        f=$(column 1 t.floor); a=$(column 1 t.asm); r=$(column 4 t.asm)
        if [ -n "$baseline" ]; then
            (cd base && "$timer" -o ../t.base -- "$baseline" "$name" 2>/dev/null) || true
            b=$(column 1 t.base)
            btime=$(awk -v x="$b" -v y="${btime:-$b}" 'BEGIN { print (x < y ? x : y) }')
        fi
        best=$(awk -v x="$a" -v y="${best:-$a}" 'BEGIN { print (x < y ? x : y) }')
        floor=$(awk -v x="$f" -v y="${floor:-$f}" 'BEGIN { print (x < y ? x : y) }')
        if [ "$r" -gt "$rss" ]; then rss=$r; fi
        i=$((i + 1))
    done
    rm -f floor.out
    echo "$name $2 $statements $nrefs $bytes $out $best $floor $rss ${btime:--} ${same:--}" >>"$report"
    rm -rf base t.base
    if [ "$keep" != 1 ]; then rm -rf "$name.asm" "$name.inc" "$name.bin" "$name.sym"; fi
}

for s in $sizes; do bench "p$s" statements "$s"; done
if [ -n "$refs" ]; then bench "labels$refs" labels "$refs"; fi
rm -f t.asm t.floor err.txt

rev=$(git -C "$here/.." describe --always --dirty 2>/dev/null || echo unknown)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
echo "veskasm benchmark: $asm (source $rev)"
echo "machine: $(uname -sm), ${cpu:-unknown cpu}, $(getconf _NPROCESSORS_ONLN 2>/dev/null || echo '?') cpus;" \
     "best of $runs runs"
echo "floor: cat of the sources to /dev/null twice + dd of as many bytes as .bin + .sym to a file"
if [ -n "$baseline" ]; then echo "baseline: $baseline, timed in the same runs"; fi
echo
awk -v first="p$(echo $sizes | awk '{ print $1 }')" -v last="p$(echo $sizes | awk '{ print $NF }')" '
{
    name[NR] = $1; kind[NR] = $2; st[NR] = $3; refs[NR] = $4; src[NR] = $5; out[NR] = $6
    t[NR] = $7; fl[NR] = $8; rss[NR] = $9; base[NR] = $10; same[NR] = $11; row[$1] = NR
}
END {
    printf "%-12s %10s %9s %9s %8s %8s %8s %8s %7s %8s %9s\n", "program", "statements", "source MB", "output MB",
           "wall s", "Mstmt/s", "MB/s", "floor s", "x floor", "ns/stmt", "peak MiB"
    for (i = 1; i <= NR; i++)
        printf "%-12s %10d %9.1f %9.1f %8.3f %8.2f %8.1f %8.3f %7.2f %8.1f %9.2f\n", name[i], st[i], src[i] / 1e6,
               out[i] / 1e6, t[i], st[i] / t[i] / 1e6, src[i] / t[i] / 1e6, fl[i], t[i] / fl[i], t[i] / st[i] * 1e9,
               rss[i] / 1024
    if (base[1] != "-") {
        print ""
        printf "%-12s %10s %10s %8s  %s\n", "program", "baseline s", "veskasm s", "speedup", "outputs"
        for (i = 1; i <= NR; i++)
            printf "%-12s %10.3f %10.3f %7.2fx  %s\n", name[i], base[i], t[i], base[i] / t[i], same[i]
    }
    for (i = 1; i <= NR; i++)
        if (kind[i] == "labels")
            printf "%s: 1023 labels, %d references: %.2f M references/s\n", name[i], refs[i], refs[i] / t[i] / 1e6
    print ""
    a = row[first]; b = row[last]
    if (!a || !b || a == b) exit
    lin = (t[b] / st[b]) / (t[a] / st[a])
    printf "time per statement, %s -> %s: %.1f -> %.1f ns (x%.2f): %s\n", first, last, t[a] / st[a] * 1e9,
           t[b] / st[b] * 1e9, lin, lin <= 1.2 ? "flat (linear)" : "NOT flat"
    grow = rss[b] - rss[a]
    printf "peak memory, %s -> %s: %.2f -> %.2f MiB: %s\n", first, last, rss[a] / 1024, rss[b] / 1024,
           (grow <= 1024 || grow <= rss[a] / 10) ? "flat" : "NOT flat (grows with the program)"
    print ""
    print "targets:"
    if (row["p1M"]) {
        x = t[row["p1M"]] / fl[row["p1M"]]
        printf "  %-50s %6.2f  %s\n", "p1M at most 3x the input/output floor", x, x <= 3 ? "met" : "MISSED"
    }
    printf "  %-50s %6.2f  %s\n", "time per statement " last " within 1.2x of " first, lin,
           lin <= 1.2 ? "met" : "MISSED"
    worst = 0
    for (i = 1; i <= NR; i++) if (kind[i] == "statements" && rss[i] > worst) worst = rss[i]
    printf "  %-50s %6.2f  %s\n", "peak RSS under 16 MiB at every size (MiB)", worst / 1024,
           worst < 16384 ? "met" : "MISSED"
}' "$report"
echo
echo "sha256 of the outputs:"
cat "$sums"
