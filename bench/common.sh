# What the benchmark scripts share; sourced after they set $build.
#
#   bench_tool NAME    the path of a benchmark tool of the build (bench/ or the top)
#   bench_baseline     $BENCH_BASELINE made absolute and checked, or empty

me=$(basename "$0")

bench_tool() {
    for t in "$build/bench/$1" "$build/$1"; do
        if [ -x "$t" ]; then echo "$t"; return; fi
    done
    echo "$me: $1 not found in $build/bench or $build (a build with VESK_TESTS=ON builds it)" >&2
    exit 1
}

bench_baseline() {
    b=${BENCH_BASELINE:-}
    [ -n "$b" ] || return 0
    b=$(cd "$(dirname "$b")" && pwd)/$(basename "$b")
    [ -x "$b" ] || { echo "$me: baseline $b not found" >&2; exit 1; }
    echo "$b"
}
