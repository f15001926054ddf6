#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and lays out their seed corpora.
#
#   tests/fuzz/build.sh            (build directory: $VESK_FUZZ_BUILD, default build-fuzz/)
#
# Produces in the build directory:
#   asm_fuzz, prof_fuzz,       the targets
#   image_fuzz
#   veskasm                    the assembler (sanitized), to make the profiler's seeds
#   seed/asm, seed/prof,       seed corpora, made afresh on every build
#   seed/image
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${VESK_FUZZ_BUILD:-$repo/build-fuzz}
mkdir -p "$out/obj"

CXX=${FUZZ_CXX:-clang++-14}
command -v "$CXX" >/dev/null || CXX=clang++

# libFuzzer ships in clang's runtime package; install it if it is missing.
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    "$CXX" -x c++ -fsanitize=fuzzer,address,undefined -o "$out/obj/probe" - 2>/dev/null; then
    echo "build.sh: libFuzzer runtime missing; installing libclang-rt-14-dev" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libclang-rt-14-dev >/dev/null
fi

version=$(sed -n 's/^project(vesk VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
common=(-std=c++20 -g -O2 -fno-omit-frame-pointer -Wall -Wextra
        -fsanitize=address,undefined -fno-sanitize-recover=undefined
        "-DVESK_VERSION=\"${version:-0}\"")
instrument=(-fsanitize=fuzzer-no-link)

# compile SOURCE OBJECT [FLAGS...]: skipped while the object is newer than
# its source and every header it read (from its .d file), with the same flags.
compile() {
    local src=$1 obj=$2 dep
    shift 2
    local flags="$CXX ${common[*]} $*"
    if [ -f "$obj" ] && [ -f "$obj.d" ] && [ "$(cat "$obj.flags" 2>/dev/null)" = "$flags" ]; then
        local stale=0
        for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$obj.d"); do
            if [ ! -e "$dep" ] || [ "$dep" -nt "$obj" ]; then stale=1; break; fi
        done
        [ $stale = 0 ] && return 0
    fi
    "$CXX" "${common[@]}" "$@" -MMD -MF "$obj.d" -c "$src" -o "$obj" && echo "$flags" > "$obj.flags"
}

jobs=()
asm_objs=()
for src in $(find "$repo/asm" -name '*.cc' ! -path '*/driver/main.cc' | sort); do
    obj="$out/obj/asm_$(echo "${src#"$repo"/asm/}" | tr / _).o"
    asm_objs+=("$obj")
    jobs+=("$src|$obj|-I$repo/asm ${instrument[*]}")
done
# The shared libraries the profiler links: the source map reader and util.
lib_objs=()
for src in $(find "$repo/map" "$repo/util" -maxdepth 1 -name '*.cc' 2>/dev/null | sort); do
    obj="$out/obj/lib_$(basename "$(dirname "$src")")_$(basename "$src" .cc).o"
    lib_objs+=("$obj")
    jobs+=("$src|$obj|-I$repo ${instrument[*]}")
done
prof_objs=()
if [ -d "$repo/prof" ]; then
    for src in $(find "$repo/prof" -maxdepth 1 -name '*.cc' | sort); do
        obj="$out/obj/prof_$(basename "$src" .cc).o"
        prof_objs+=("$obj")
        flags="-I$repo/prof -I$repo ${instrument[*]}"
        # The shares are one loop over all 65536 addresses, without a branch
        # that depends on the input: tracing its compares only slows the run.
        [ "$(basename "$src")" = histogram.cc ] && flags="-I$repo/prof -I$repo"
        # The profiler's main() becomes a function the harness calls.
        [ "$(basename "$src")" = main.cc ] && flags="$flags -Dmain=VeskprofMain"
        jobs+=("$src|$obj|$flags")
    done
fi
image_objs=()
for src in "$repo/image/reader.cc" "$repo/img/formats.cc" "$repo/img/read.cc" "$repo/img/write.cc"; do
    [ -f "$src" ] || continue
    obj="$out/obj/image_$(basename "$(dirname "$src")")_$(basename "$src" .cc).o"
    image_objs+=("$obj")
    jobs+=("$src|$obj|-I$repo ${instrument[*]}")
done
if [ ${#image_objs[@]} -eq 4 ]; then
    jobs+=("$here/image_fuzz.cc|$out/obj/image_fuzz.o|-I$repo -I$repo/img -Werror ${instrument[*]}")
fi
jobs+=("$here/asm_fuzz.cc|$out/obj/asm_fuzz.o|-I$repo/asm -I$here -Werror ${instrument[*]}")
jobs+=("$repo/asm/driver/main.cc|$out/obj/asm_main.o|-I$repo/asm")
if [ ${#prof_objs[@]} -gt 0 ]; then
    jobs+=("$here/prof_fuzz.cc|$out/obj/prof_fuzz.o|-I$repo/prof -I$repo -I$here -Werror ${instrument[*]}")
fi
if [ -d "$repo/map" ]; then
    jobs+=("$here/map_fuzz.cc|$out/obj/map_fuzz.o|-I$repo -I$here -Werror ${instrument[*]}")
fi

pids=()
for job in "${jobs[@]}"; do
    IFS='|' read -r src obj flags <<< "$job"
    # shellcheck disable=SC2086
    compile "$src" "$obj" $flags &
    pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
[ $failed = 0 ] || { echo "build.sh: compile failed" >&2; exit 1; }

"$CXX" "${common[@]}" -fsanitize=fuzzer "$out/obj/asm_fuzz.o" "${asm_objs[@]}" -o "$out/asm_fuzz"
"$CXX" "${common[@]}" "$out/obj/asm_main.o" "${asm_objs[@]}" -o "$out/veskasm"
targets="asm"
if [ ${#prof_objs[@]} -gt 0 ]; then
    "$CXX" "${common[@]}" -fsanitize=fuzzer -lpthread "$out/obj/prof_fuzz.o" "${prof_objs[@]}" "${lib_objs[@]}" -o "$out/prof_fuzz"
    targets="asm prof"
fi
if [ ${#image_objs[@]} -eq 4 ]; then
    "$CXX" "${common[@]}" -fsanitize=fuzzer "$out/obj/image_fuzz.o" "${image_objs[@]}" -o "$out/image_fuzz"
    targets="$targets image"
fi
if [ -d "$repo/map" ]; then
    "$CXX" "${common[@]}" -fsanitize=fuzzer "$out/obj/map_fuzz.o" "${lib_objs[@]}" -o "$out/map_fuzz"
    targets="$targets map"
fi

# ---- seed corpora ---------------------------------------------------------
rm -rf "$out/seed"
mkdir -p "$out/seed/asm" "$out/seed/prof" "$out/seed/image" "$out/seed/map"
n=0
while IFS= read -r -d '' f; do
    n=$((n + 1))
    cp "$f" "$out/seed/asm/$(printf '%03d' $n)-$(basename "$f")"
done < <({ find "$here/seeds" "$repo/examples" -name '*.asm' -print0
           find "$repo/tests" -path "$here" -prune -o -name '*.asm' -print0; } 2>/dev/null | sort -z)

# Inputs that once broke a target stay in its seeds.
for t in asm prof image map; do
    if [ -d "$here/regressions/$t" ]; then cp "$here/regressions/$t"/* "$out/seed/$t/"; fi
done

# Profiler seeds: each assembled seed's listing with a trace that visits every
# word, the first words more often; fixtures of the tests as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for f in "$out"/seed/asm/*.asm; do
    [ -e "$f" ] || continue
    b=$(basename "$f" .asm)
    awk -v inc="$work/inc.asm" 'found { print > inc; next } /^;==== inc.asm$/ { found = 1; next } { print }' \
        "$f" > "$work/main.asm"
    [ -f "$work/inc.asm" ] || : > "$work/inc.asm"
    if (cd "$work" && "$out/veskasm" main out >/dev/null 2>&1); then
        words=$(wc -l < "$work/out.bin")
        { awk -v n="$words" 'BEGIN { for (i = 0; i < n; i++) for (j = 0; j <= (n - i) % 4; j++) print i }'
          echo "@@@@ sym"
          cat "$work/out.sym"; } > "$out/seed/prof/$b"
        # The image target: the text image, read in blocks of 8 bytes.
        { printf '\000\007'; cat "$work/out.bin"; } > "$out/seed/image/$b"
    fi
    rm -f "$work/inc.asm"
done
while IFS= read -r -d '' f; do
    cp "$f" "$out/seed/prof/fixture-$(basename "$f")"
done < <(find "$repo/tests" "$repo/examples" -path "$here" -prune -o \( -name '*.sym' -o -name '*.trace' \) -print0 2>/dev/null)
printf '0\n1\n1\n-0\n+2\n70000\n-5\n99999999999999999999\n3 x\n@@@@ sym\n     [   0]          NOP\n     [   1]  G0 = 1\n     [ 0x2]\n     [-0]\n     [FFFF]\nlabel:\n' \
    > "$out/seed/prof/edges"

# The image target's foreign formats, one small file each.
printf '\001\017FE40\n0005\n@10 12_34 // c\n/* d */ ffff\n' > "$out/seed/image/readmemh"
printf '\002\017WIDTH=16;\nDEPTH=8;\nADDRESS_RADIX=HEX;\nDATA_RADIX=BIN;\nCONTENT BEGIN\n\t0 : 1111111001000000;\n\t[1..7] : 1 10;\nEND;\n' \
    > "$out/seed/image/mif"
printf '\003\017:10000000FE400005FDC0FFFFFFFFFCCCFFFFFFFF30\n:020000040001F9\n:04001000FFFFFFFFF0\n:00000001FF\n' \
    > "$out/seed/image/ihex"
printf '\004\017:10000000FE400005FDC0FFFFFFFFFCCCFFFFFFFF30\r\n:04000800FFFFFFFFF8\r\n:00000001FF\r\n' \
    > "$out/seed/image/ihex-word"
printf '\015\017\376\100\000\005\375\300' > "$out/seed/image/raw"

# Map seeds: the maps of the tests.
find "$repo/tests" -name '*.map' -exec cp {} "$out/seed/map/" \; 2>/dev/null

echo "built: $targets (in $out); seeds: $(ls "$out/seed/asm" | wc -l) asm, $(ls "$out/seed/prof" | wc -l) prof, $(ls "$out/seed/image" | wc -l) image, $(ls "$out/seed/map" | wc -l) map"
