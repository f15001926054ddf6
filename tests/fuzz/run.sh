#!/usr/bin/env bash
# Builds the fuzz targets and runs each for the given time.
#
#   tests/fuzz/run.sh <target|all> <seconds>
#
# Targets: those the build found the sources of (build-fuzz/targets.txt):
# asm, prof, map, image, ls.
#
# Environment:
#   VESK_FUZZ_BUILD  build directory (default build-fuzz/ in the checkout); the
#                    corpus grows in corpus/<target>/ there and is kept between runs
#   FUZZ_JOBS        fuzzing processes per target (default 1); they share the corpus,
#                    and one finding stops only the process that met it
#   FUZZ_TIMEOUT     seconds one input may take before it counts as a hang (default 10)
#   FUZZ_SANITIZE    the sanitizers (build.sh)
#   ASAN_OPTIONS     passed on; by default no stack is kept for each allocation
#                    (malloc_context_size=0), since keeping them costs a quarter of
#                    every run: a finding's report then shows where the bad access
#                    was, and replaying it shows where the memory was allocated and freed
#
# Findings go to artifacts/<target>/ in the build directory (crash-*, timeout-*,
# oom-*, leak-*); reproduce one with <build>/<target>_fuzz <file>. Each target's
# line gives its executions, their rate and libFuzzer's coverage (cov: code
# edges, ft: features). The exit status is 1 when any target found a fault.
set -uo pipefail

if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 <target|all> <seconds>" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${VESK_FUZZ_BUILD:-$repo/build-fuzz}
export VESK_FUZZ_BUILD=$out
seconds=$2
jobs=${FUZZ_JOBS:-1}

bash "$here/build.sh" || exit 1
read -r -a built < "$out/targets.txt"

if [ "$1" = all ]; then
    targets=("${built[@]}")
elif [[ " ${built[*]} " == *" $1 "* ]]; then
    targets=("$1")
else
    echo "unknown target: $1 (built: ${built[*]}, or all)" >&2
    exit 2
fi

# Scratch files of the targets, removed however they end.
shm=/dev/shm
[ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/vesk-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VESK_FUZZ_TMP=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS-malloc_context_size=0}

declare -A max_len=([asm]=8192 [prof]=4096 [map]=4096 [image]=4096 [ls]=1024)
status=0
for t in "${targets[@]}"; do
    bin=$out/${t}_fuzz
    corpus=$out/corpus/$t
    artifacts=$out/artifacts/$t
    logs=$out/logs/$t
    mkdir -p "$corpus" "$artifacts" "$logs"
    rm -f "$logs"/*.log
    before=$(ls "$artifacts" | wc -l)
    args=(-max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048
          -max_len="${max_len[$t]:-4096}" -artifact_prefix="$artifacts/" -print_final_stats=1)
    [ -f "$here/$t.dict" ] && args+=(-dict="$here/$t.dict")
    start=$(date +%s)
    if [ "$jobs" -gt 1 ]; then
        # Independent processes on one corpus, each with its own log.
        (cd "$logs" && "$bin" "${args[@]}" -jobs="$jobs" -workers="$jobs" -reload=1 \
             "$corpus" "$out/seed/$t" > "$logs/main.log" 2>&1)
    else
        "$bin" "${args[@]}" "$corpus" "$out/seed/$t" > "$logs/fuzz-0.log" 2>&1
    fi
    rc=$?
    elapsed=$(( $(date +%s) - start ))
    [ "$elapsed" -gt 0 ] || elapsed=1

    execs=0 cov=0 ft=0
    for log in "$logs"/fuzz-*.log; do
        [ -f "$log" ] || continue
        e=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        [ -n "$e" ] || e=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
        execs=$((execs + ${e:-0}))
        c=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
        f=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
        [ "${c:-0}" -gt "$cov" ] && cov=$c
        [ "${f:-0}" -gt "$ft" ] && ft=$f
    done
    found=$(( $(ls "$artifacts" | wc -l) - before ))
    echo "fuzz $t: $execs executions in ${elapsed}s ($((execs / elapsed))/s, $jobs process(es)), cov $cov, ft $ft, corpus $(ls "$corpus" | wc -l) inputs, new findings $found (exit $rc)"
    if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ]; then
        status=1
        cat "$logs"/fuzz-*.log | grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written|deadly|ALARM|==[0-9]+==' | head -40
        echo "logs: $logs; findings: $artifacts"
    fi
done
exit $status
