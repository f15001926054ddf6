#!/usr/bin/env bash
# The image is what Verilog's $readmemb reads: assembles each example, loads
# the image into a 16-bit memory in a small testbench under Icarus Verilog,
# and compares every word the testbench prints with the image's lines (the
# twenty blanks before the second word of a long call are white space to
# $readmemb).
#
#   tests/ci/hdl.sh <build-dir>
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "hdl: $*" >&2; exit 1; }

if ! command -v iverilog > /dev/null || ! command -v vvp > /dev/null; then
  echo "hdl: installing Icarus Verilog"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq iverilog > /dev/null
fi

cmake --build "$build" --target veskasm --parallel "$(nproc)" > /dev/null
iverilog -g2005 -Wall -o "$scratch/readmem_tb.vvp" "$root/tests/hdl/readmem_tb.v"

cd "$root"
longcalls=0
for source in examples/*.asm; do
  name=$(basename "$source" .asm)
  image="$scratch/$name.bin"
  "$build/veskasm" "examples/$name" "$scratch/$name" || fail "veskasm failed on $source"
  words=$(wc -l < "$image")
  [ "$words" -gt 0 ] || fail "$image is empty"
  longcalls=$((longcalls + $(grep -c '^ \{20\}[01]\{16\}$' "$image" || true)))

  vvp -n "$scratch/readmem_tb.vvp" +image="$image" +words="$words" > "$scratch/$name.out" 2>&1
  # The memory is larger than any image, which $readmemb notes; anything else
  # it says is a fault.
  grep -v 'Not enough words in the file' "$scratch/$name.out" > "$scratch/$name.words" || true
  { sed 's/^ \{20\}//' "$image"; echo xxxxxxxxxxxxxxxx; } > "$scratch/$name.expected"
  diff -u "$scratch/$name.expected" "$scratch/$name.words" > "$scratch/$name.diff" ||
    { cat "$scratch/$name.diff" >&2; fail "\$readmemb read other words than $image holds"; }
  echo "hdl: $source: $words words read back by \$readmemb"
done
[ "$longcalls" -gt 0 ] || fail "no example has a long call; the blanks went untested"
echo "hdl: OK"
