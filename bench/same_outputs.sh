#!/bin/sh
# Whether two builds of veskasm write the same bytes.
#
#   bench/same_outputs.sh OLD_VESKASM [build-dir]     (default build-dir: build)
#
# Assembles the same programs with OLD_VESKASM and build-dir/veskasm, each in
# both report formats, with --map and --MD and without them: three veskgen
# programs of 100k statements (seeds 1 to 3, includes, defines and every
# statement form), one of 1023 labels and 100k references (-l), a program of
# macros, repetitions, conditionals and assertions with warnings inside
# expansions, one of 100,000 macro calls and the same expanded by hand, a few
# runs that end with an error inside nested expansions, and the examples.
# Compares every output (listing, image, map, dependency file, standard
# output and error, status) and prints "same" or the files that differ.
# Environment: BENCH_WORK (default build-dir/bench/same), kept with
# BENCH_KEEP=1.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
old=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "${2:-$here/../build}" && pwd)
work=${BENCH_WORK:-$build/bench/same}
keep=${BENCH_KEEP:-0}
. "$here/common.sh"
new=$build/veskasm
gen=$(bench_tool veskgen)
[ -x "$old" ] || { echo "$me: $old not found" >&2; exit 1; }
[ -x "$new" ] || { echo "$me: $new not found" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/in"
cd "$work/in"
"$gen" -s 1 100k g1 >/dev/null
"$gen" -s 2 100k g2 >/dev/null
"$gen" -s 3 100k g3 >/dev/null
"$gen" -l 100k lab >/dev/null
cat >macros.asm <<'EOF'
#DEFINE N = 3
#MACRO GET reg, value, count
.wait:	reg = value
        G0 = READFIFO ( 0 )     ; wait
	JUMPLZ .wait
        reg = POPFIFO ( count )
#IF value > 100
#WARNING	big value	in GET
#ENDIF
#ENDMACRO
#MACRO TWICE reg
        GET reg, 7, 2
#REPEAT 2, k
        GET reg, 200 + k, 1
#ENDREPEAT
#ENDMACRO
start:  GET R1, 4, 3
        TWICE R2
#REPEAT 150, i
        TWICE R3
#IFDEF N
        .WORD i
#ELSE
        .WORD 0
#ENDIF
#ENDREPEAT
#ASSERT N == 3
#IF N > 2
        GET R4, 150, 1
#ELIF N > 1
#ELSE
#ENDIF
	TWICE	R1 ; tabbed
EOF
printf '#MACRO LOAD reg, value\n        reg = value\n#ENDMACRO\n#MACRO OUTER x\n#REPEAT 2, j\n\tLOAD R1, x + j\n#ENDREPEAT\n#ENDMACRO\n\tOUTER 10\n\tOUTER 255\n' >err1.asm
printf '#MACRO BAD x\n#IF x\n        .WORD x\n#ENDMACRO\n\tBAD\t1\n' >err2.asm
printf '#MACRO E x\n#ERROR\tbad\001 thing x\n#ENDMACRO\n#REPEAT 3, i\n\tE i\n#ENDREPEAT\n' >err3.asm
printf '#MACRO D x\n\tD x x\n#ENDMACRO\n\tD 1\n' >err4.asm
awk 'BEGIN {
    body = "        reg = value\n        G0 = READFIFO ( 0 )\n        reg = POPFIFO ( count )\n        .WORD value"
    print "#MACRO GET reg, value, count\n" body "\n#ENDMACRO" > "calls.asm"
    for (i = 0; i < 100000; i++) {
        r = "R" (i % 4 + 1); v = i % 200; n = 1 + i % 7
        printf "        GET %s, %d, %d\n", r, v, n > "calls.asm"
        printf "        %s = %d\n        G0 = READFIFO ( 0 )\n        %s = POPFIFO ( %d )\n        .WORD %d\n", r, v, r, n, v > "hand.asm"
    }
}'

run() {  # run VESKASM SIDE: every output into $work/SIDE
    asm=$1
    out=$work/run
    rm -rf "$out"
    mkdir -p "$out"
    for p in g1 g2 g3 lab macros err1 err2 err3 err4 calls hand; do
        for fmt in classic gnu; do
            for m in map nomap; do
                o=$out/$p.$fmt.$m
                extra=
                [ $m = nomap ] || extra="--map $o.map --MD $o.d"
                status=0
                # shellcheck disable=SC2086
                "$asm" --diagnostics-format $fmt $extra $p.asm "$o" >"$o.out" 2>"$o.err" || status=$?
                echo $status >"$o.rc"
            done
        done
    done
    for e in "$here"/../examples/*.asm; do
        b=$(basename "$e" .asm)
        status=0
        (cd "$here/.." && "$asm" --map "$out/ex.$b.map" "examples/$b.asm" "$out/ex.$b" \
            >"$out/ex.$b.out" 2>"$out/ex.$b.err") || status=$?
        echo $status >"$out/ex.$b.rc"
    done
    rm -rf "${work:?}/$2"
    mv "$out" "$work/$2"
}

run "$old" old
run "$new" new
if diff -rq "$work/old" "$work/new" >"$work/differ.txt"; then
    echo "same: $(ls "$work/new" | wc -l) outputs"
    status=0
else
    echo "differ:"
    cat "$work/differ.txt"
    status=1
fi
[ "$keep" = 1 ] || rm -rf "$work"
exit $status
