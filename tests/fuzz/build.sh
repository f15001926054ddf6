#!/usr/bin/env bash
# Builds the fuzz targets (the CMake project in tests/fuzz/, with clang's
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and lays out
# their seed corpora.
#
#   tests/fuzz/build.sh            (build directory: $VESK_FUZZ_BUILD, default build-fuzz/)
#
# FUZZ_SANITIZE picks the sanitizers (default address,undefined); with
# "undefined" alone the targets run several times faster, without the checks
# of every memory access, for long runs after the checked ones. Give each
# choice a build directory of its own.
#
# Produces in the build directory:
#   <target>_fuzz        the targets named in targets.txt (asm, prof, map, image, ls:
#                        those whose sources are in the checkout)
#   veskasm              the assembler (sanitized), to make the profiler's seeds
#   seed/<target>        seed corpora, made afresh on every build
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${VESK_FUZZ_BUILD:-$repo/build-fuzz}
mkdir -p "$out"

CXX=${FUZZ_CXX:-clang++-14}
command -v "$CXX" >/dev/null || CXX=clang++
if ! command -v "$CXX" >/dev/null; then
    echo "build.sh: clang missing; installing clang-14" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 >/dev/null
    CXX=clang++-14
fi

# libFuzzer ships in clang's runtime package; install it if it is missing.
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    "$CXX" -x c++ -fsanitize=fuzzer,address,undefined -o "$out/probe" - 2>/dev/null; then
    echo "build.sh: libFuzzer runtime missing; installing libclang-rt-14-dev" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libclang-rt-14-dev >/dev/null
fi
rm -f "$out/probe"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# Configured on every build: a target appears once its sources are there.
sanitize=(-DVESK_FUZZ_SANITIZE="${FUZZ_SANITIZE:-address,undefined}")
if [ -f "$out/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$out" "${sanitize[@]}" >/dev/null
else
    cmake -S "$here" -B "$out" "${generator[@]}" -DCMAKE_CXX_COMPILER="$CXX" "${sanitize[@]}" >/dev/null
fi
cmake --build "$out" -j"${FUZZ_BUILD_JOBS:-8}" >/dev/null || cmake --build "$out" -j1
read -r -a targets < "$out/targets.txt"

# ---- seed corpora ---------------------------------------------------------
rm -rf "$out/seed"
for t in "${targets[@]}"; do mkdir -p "$out/seed/$t"; done
# Seeds kept with the targets (tests/fuzz/seeds/<target>/: programs of every
# statement form and fault, merged down to those that add coverage), the
# example programs and the tests' sources.
for t in "${targets[@]}"; do
    if [ -d "$here/seeds/$t" ]; then cp "$here/seeds/$t"/* "$out/seed/$t/"; fi
done
n=0
while IFS= read -r -d '' f; do
    n=$((n + 1))
    cp "$f" "$out/seed/asm/$(printf '%03d' $n)-$(basename "$f")"
done < <({ find "$repo/examples" -name '*.asm' -print0
           find "$repo/tests" -path "$here" -prune -o -name '*.asm' -print0; } 2>/dev/null | sort -z)

# Inputs that once broke a target stay in its seeds.
for t in "${targets[@]}"; do
    if [ -d "$here/regressions/$t" ]; then cp "$here/regressions/$t"/* "$out/seed/$t/"; fi
done

has() { [[ " ${targets[*]} " == *" $1 "* ]]; }

# Seeds made from each named program (*.asm) among the asm seeds: for the
# profiler its listing with a trace that visits every word, the first words
# more often; for the image target its image, read in blocks of 8 bytes.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The map target's seeds are the maps of the same programs.
mapopt=()
has map && mapopt=(--map out.map)
for f in "$out"/seed/asm/*.asm; do
    [ -e "$f" ] || continue
    b=$(basename "$f" .asm)
    awk -v inc="$work/inc.asm" 'found { print > inc; next } /^;==== inc.asm$/ { found = 1; next } { print }' \
        "$f" > "$work/main.asm"
    [ -f "$work/inc.asm" ] || : > "$work/inc.asm"
    if (cd "$work" && "$out/veskasm" "${mapopt[@]}" main out >/dev/null 2>&1); then
        words=$(wc -l < "$work/out.bin")
        if has prof; then
            { awk -v n="$words" 'BEGIN { for (i = 0; i < n; i++) for (j = 0; j <= (n - i) % 4; j++) print i }'
              echo "@@@@ sym"
              cat "$work/out.sym"; } > "$out/seed/prof/$b"
        fi
        if has image; then { printf '\000\007'; cat "$work/out.bin"; } > "$out/seed/image/$b"; fi
        if has map && [ -f "$work/out.map" ]; then cp "$work/out.map" "$out/seed/map/$b"; fi
    fi
    rm -f "$work/inc.asm"
done

if has prof; then
    while IFS= read -r -d '' f; do
        cp "$f" "$out/seed/prof/fixture-$(basename "$f")"
    done < <(find "$repo/tests" "$repo/examples" -path "$here" -prune -o \( -name '*.sym' -o -name '*.trace' \) -print0 2>/dev/null)
    printf '0\n1\n1\n-0\n+2\n70000\n-5\n99999999999999999999\n3 x\n@@@@ sym\n     [   0]          NOP\n     [   1]  G0 = 1\n     [ 0x2]\n     [-0]\n     [FFFF]\nlabel:\n' \
        > "$out/seed/prof/edges"
    printf '$timescale 1ns $end\n$scope module tb $end\n$var wire 1 ! clk $end\n$var reg 16 " pc [15:0] $end\n$var wire 1 # en $end\n$scope module cpu $end\n$var reg 4 $ acc [3:0] $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n0!\nbx "\n1#\n$end\n#5\n1!\nb1 "\n#10\n0!\n$comment c $end\n#15\n1!\nb10x "\n0#\n#20\n0!\nr1.5 $\n#25\n1!\n' \
        > "$out/seed/prof/vcd"
fi

if has map; then
    find "$repo/tests" -name '*.map' -exec cp {} "$out/seed/map/" \; 2>/dev/null
fi

if has image; then
    # The image target's foreign formats, one small file each.
    printf '\001\017FE40\n0005\n@10 12_34 // c\n/* d */ ffff\n' > "$out/seed/image/readmemh"
    printf '\002\017WIDTH=16;\nDEPTH=8;\nADDRESS_RADIX=HEX;\nDATA_RADIX=BIN;\nCONTENT BEGIN\n\t0 : 1111111001000000;\n\t[1..7] : 1 10;\nEND;\n' \
        > "$out/seed/image/mif"
    printf '\003\017:10000000FE400005FDC0FFFFFFFFFCCCFFFFFFFF30\n:020000040001F9\n:04001000FFFFFFFFF0\n:00000001FF\n' \
        > "$out/seed/image/ihex"
    printf '\004\017:10000000FE400005FDC0FFFFFFFFFCCCFFFFFFFF30\r\n:04000800FFFFFFFFF8\r\n:00000001FF\r\n' \
        > "$out/seed/image/ihex-word"
    printf '\015\017\376\100\000\005\375\300' > "$out/seed/image/raw"
fi

if has ls && [ -d "$here/seeds/ls" ]; then cp "$here/seeds/ls"/* "$out/seed/ls/"; fi

summary=""
for t in "${targets[@]}"; do summary+=" $t $(ls "$out/seed/$t" | wc -l),"; done
echo "built: ${targets[*]} (in $out); seeds:${summary%,}"
