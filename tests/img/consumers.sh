#!/usr/bin/env bash
# The formats of veskimg against the programs that read them: the images of
# examples/ and an image of all 65,536 words, converted, loaded by the real
# consumer, and compared word for word with the image.
#
#   tests/img/consumers.sh CONSUMER VESKASM VESKIMG
#
# CONSUMER: iverilog ($readmemh, $readmemb), verilator ($readmemh), srec_cat
# (ihex against raw, both byte orders) or gcc (the C header). A consumer that
# is not installed skips the test (status 77) unless VESK_REQUIRE_CONSUMERS=1,
# as CI sets after installing them.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 iverilog|verilator|srec_cat|gcc VESKASM VESKIMG" >&2; exit 2; }
consumer=$1 veskasm=$(realpath "$2") veskimg=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$consumer: $*" >&2; exit 1; }

need=$consumer
[ "$consumer" = iverilog ] && need="iverilog vvp"
for tool in $need; do
  if ! command -v "$tool" > /dev/null; then
    [ "${VESK_REQUIRE_CONSUMERS:-0}" = 1 ] && fail "$tool is not installed"
    echo "$consumer: $tool is not installed; skipped"
    exit 77
  fi
done

# The images: the examples, assembled from the root where their includes
# lie, every word once, and no word at all.
cd "$root"
images=()
for source in examples/*.asm; do
  name=$(basename "$source" .asm)
  "$veskasm" "examples/$name" "$scratch/$name" || fail "veskasm failed on $source"
  images+=("$name")
done
awk 'BEGIN { for (i = 0; i < 65536; i++) { s = ""; for (b = 32768; b >= 1; b /= 2) s = s (int(i / b) % 2); print s } }' \
  > "$scratch/all.bin"
images+=(all)
: > "$scratch/empty.bin"
images+=(empty)
cd "$scratch"

# The words an image holds: its lines without the blanks of long calls.
for name in "${images[@]}"; do sed 's/^ *//' "$name.bin" > "$name.words"; done

# What a testbench printed, against the words and the marker after them.
check_loaded() {  # name what printed
  { cat "$1.words"; echo 0101101001011010; } > "$1.expected"
  grep -v -e 'Not enough words' -e 'WARNING' -e '^- ' "$3" > "$3.words" || true
  diff -u "$1.expected" "$3.words" > "$1.diff" || { head -40 "$1.diff" >&2; fail "$2 read other words than $1.bin holds"; }
  echo "$consumer: $2: $(wc -l < "$1.words") words of $1 match"
}

case $consumer in
  iverilog)
    iverilog -g2005 -Wall -o load_tb.vvp "$here/load_tb.v"
    for name in "${images[@]}"; do
      words=$(wc -l < "$name.words")
      "$veskimg" -f readmemh "$name.bin" "$name.hex"
      "$veskimg" -f readmemb "$name.bin" "$name.memb"
      vvp -n load_tb.vvp +file="$name.hex" +words="$words" +hex > "$name.h.out" 2>&1
      check_loaded "$name" '$readmemh' "$name.h.out"
      vvp -n load_tb.vvp +file="$name.memb" +words="$words" +bin > "$name.b.out" 2>&1
      check_loaded "$name" '$readmemb' "$name.b.out"
    done
    ;;
  verilator)
    verilator --binary -Wall -Wno-fatal --Mdir obj_dir -o load_tb "$here/load_tb.v" > build.log 2>&1 ||
      { cat build.log >&2; fail "verilator could not build the testbench"; }
    for name in "${images[@]}"; do
      words=$(wc -l < "$name.words")
      "$veskimg" -f readmemh "$name.bin" "$name.hex"
      obj_dir/load_tb +file="$name.hex" +words="$words" +hex > "$name.h.out" 2>&1
      check_loaded "$name" '$readmemh' "$name.h.out"
    done
    ;;
  srec_cat)
    for name in "${images[@]}"; do
      # An end-of-file record alone is valid Intel HEX, but srec_cat calls it
      # a file without data.
      [ "$name" = empty ] && continue
      for order in "" --little-endian; do
        "$veskimg" -f ihex $order "$name.bin" "$name.ihex"
        "$veskimg" -f raw $order "$name.bin" "$name.raw"
        srec_cat "$name.ihex" -Intel -o "$name.srec.raw" -Binary ||
          fail "srec_cat cannot read the ihex of $name ${order:-big-endian}"
        cmp "$name.raw" "$name.srec.raw" ||
          fail "srec_cat read other bytes from the ihex of $name (${order:-big-endian}) than raw holds"
        echo "srec_cat: $name ${order:-big-endian}: $(wc -c < "$name.raw") bytes match"
      done
    done
    ;;
  gcc)
    for name in "${images[@]}"; do
      for array in "" prog_words; do
        if [ -n "$array" ]; then
          "$veskimg" -f c --name "$array" "$name.bin" "$name.h"
        else
          "$veskimg" -f c "$name.bin" "$name.h"
          array=$name
        fi
        gcc -std=c99 -Wall -Wextra -pedantic -Werror -DIMAGE_HEADER="\"$scratch/$name.h\"" \
          -DIMAGE_NAME="$array" -o print_words "$here/print_words.c" ||
          fail "the header of $name does not compile"
        ./print_words > "$name.c.out"
        cmp "$name.words" "$name.c.out" || fail "the array $array holds other words than $name.bin"
        echo "gcc: $name: array $array: $(wc -l < "$name.c.out") words match"
      done
    done
    # Names of the header's own includes, of the compiler's macros, and
    # near misses: from the file name every one becomes an array that
    # compiles; given with --name it compiles too, or is refused.
    printf '#include HEADER\nint main(void) { return (int)(NAME[0] + LENGTH) & 0; }\n' > use.c
    for name in size_t NULL offsetof int16_t uint_fast8_t intmax_t INT16_MAX UINT8_C SIZE_MAX \
      PTRDIFF_MIN WCHAR_MAX WINT_WIDTH linux unix max_align_t unreachable wchar_t int size \
      INT16 uint16 sizes NULLS Int16_t; do
      mkdir -p "names/$name"
      cp empty.bin "names/$name/$name.bin"
      "$veskimg" -f c "names/$name/$name.bin" "names/$name/file.h"
      array=$(sed -n 's/^static const uint16_t \([A-Za-z0-9_]*\)\[.*/\1/p' "names/$name/file.h")
      headers=("file.h:$array")
      if "$veskimg" -f c --name "$name" "names/$name/$name.bin" "names/$name/given.h" 2> err; then
        headers+=("given.h:$name")
      else
        grep -qx "veskimg: --name $name: not a name a C array can have" err ||
          fail "--name $name: $(cat err)"
      fi
      for h in "${headers[@]}"; do
        for std in c99 c11 gnu17 c2x; do
          gcc -std=$std -Wall -Wextra -pedantic -Werror -DHEADER="\"names/$name/${h%%:*}\"" \
            -DNAME="${h#*:}" -DLENGTH="${h#*:}_length" -o use use.c ||
            fail "the header of array ${h#*:} (from $name) does not compile with -std=$std"
        done
      done
      echo "gcc: $name: ${headers[*]#*:} compile"
    done
    # Arrays whose names differ only in case, or in underscores at their
    # ends, each from an image of its own: their headers, each with a guard
    # of its own, in one translation unit, every array its image's words.
    arrays=(prog PROG Prog prog_ PROG_)
    from=(all empty all empty all)
    : > cases.c
    : > cases.expected
    for i in "${!arrays[@]}"; do
      array=${arrays[$i]}
      "$veskimg" -f c --name "$array" "${from[$i]}.bin" "case$i.h"
      echo "#include \"case$i.h\"" >> cases.c
      words=$(wc -l < "${from[$i]}.words")
      echo "$array $words $((words > 0 ? words : 1))" >> cases.expected  # C has no empty arrays
    done
    { echo '#include <stdio.h>'
      echo 'int main(void) {'
      for array in "${arrays[@]}"; do
        echo "    printf(\"$array %zu %zu\\n\", $array""_length, sizeof $array / sizeof $array[0]);"
      done
      echo '    return 0;'
      echo '}'; } >> cases.c
    for std in c99 c11 gnu17 c2x; do
      gcc -std=$std -Wall -Wextra -pedantic -Werror -o cases cases.c ||
        fail "the headers of ${arrays[*]} do not compile together with -std=$std"
      ./cases > cases.out
      diff -u cases.expected cases.out >&2 || fail "the arrays of ${arrays[*]} hold other lengths than their images"
    done
    echo "gcc: ${arrays[*]}: one translation unit"
    ;;
  *) fail "unknown consumer" ;;
esac
echo "$consumer: OK"
