#!/usr/bin/env bash
# Builds the fuzz targets and runs each for the given time.
#
#   tests/fuzz/run.sh <asm|prof|image|map|all> <seconds>
#
# Environment:
#   VESK_FUZZ_BUILD  build directory (default build-fuzz/ in the checkout); the
#                    corpus grows in corpus/<target>/ there and is kept between runs
#   FUZZ_JOBS        parallel fuzzing processes per target (default 1)
#   FUZZ_TIMEOUT     seconds one input may take before it counts as a hang (default 10)
#
# Findings go to artifacts/<target>/ in the build directory (crash-*, timeout-*,
# oom-*, leak-*); reproduce one with <build>/<target>_fuzz <file>. The exit
# status is 1 when any target found a fault.
set -uo pipefail

if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 <asm|prof|image|map|all> <seconds>" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${VESK_FUZZ_BUILD:-$repo/build-fuzz}
export VESK_FUZZ_BUILD=$out
seconds=$2
jobs=${FUZZ_JOBS:-1}

bash "$here/build.sh" || exit 1

case $1 in
    all) targets="asm prof image map" ;;
    asm|prof|image|map) targets=$1 ;;
    *) echo "unknown target: $1 (asm, prof, image, map or all)" >&2; exit 2 ;;
esac

# Scratch files of the targets, removed however they end.
shm=/dev/shm
[ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/vesk-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VESK_FUZZ_TMP=$scratch

declare -A max_len=([asm]=8192 [prof]=4096 [image]=4096 [map]=4096)
status=0
for t in $targets; do
    bin=$out/${t}_fuzz
    if [ ! -x "$bin" ]; then
        echo "fuzz $t: not built (its sources are missing)"
        continue
    fi
    corpus=$out/corpus/$t
    artifacts=$out/artifacts/$t
    log=$out/$t.log
    mkdir -p "$corpus" "$artifacts"
    before=$(ls "$artifacts" | wc -l)
    args=(-max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048
          -max_len="${max_len[$t]}" -dict="$here/$t.dict" -artifact_prefix="$artifacts/"
          -print_final_stats=1)
    if [ "$jobs" -gt 1 ]; then
        # Several processes; one finding does not stop the others.
        args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    fi
    "$bin" "${args[@]}" "$corpus" "$out/seed/$t" > "$log" 2>&1
    rc=$?

    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    found=$(( $(ls "$artifacts" | wc -l) - before ))
    echo "fuzz $t: ${execs:-0} executions in ${seconds}s, cov ${cov:-?}, ft ${ft:-?}, corpus $(ls "$corpus" | wc -l) inputs, new findings $found (exit $rc)"
    if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ]; then
        status=1
        grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written|deadly|ALARM|==[0-9]+==' "$log" | head -40
        echo "full log: $log; findings: $artifacts"
    fi
done
exit $status
