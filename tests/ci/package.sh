#!/usr/bin/env bash
# Builds the Debian package from a build directory configured with
# cmake/Packaging.cmake, checks what `cmake --install` puts under a prefix
# (programs, man pages naming that prefix's manual, editor support), unpacks
# the package into a scratch directory, checks the same there and runs the
# unpacked programs on the example.
#
#   tests/ci/package.sh <build-dir>
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package: $*" >&2; exit 1; }

# check_installed ROOT PREFIX: an installation under PREFIX, unpacked below
# ROOT ("" when it is in place), has the editor support, and every path of the
# manual that its man pages name lies in this installation and exists.
check_installed() {
  local root=$1 prefix=$2 f page path named=0
  for f in vim/ftdetect/vesk.vim vim/syntax/vesk.vim vscode/package.json \
           vscode/language-configuration.json vscode/syntaxes/vesk.tmLanguage.json; do
    [ -f "$root$prefix/share/vesk/editors/$f" ] || fail "$prefix lacks share/vesk/editors/$f"
  done
  for page in "$root$prefix"/share/man/man1/*.1; do
    while read -r path; do
      case $path in
        "$prefix"/share/doc/vesk/* | "$prefix"/share/vesk/*) ;;
        *) fail "$(basename "$page") names $path, outside $prefix" ;;
      esac
      [ -e "$root$path" ] || fail "$(basename "$page") names $path, which is not installed"
      named=$((named + 1))
    done < <(grep -o '/[^ ]*/\(doc/vesk\|share/vesk\)/[^ ]*' "$page")
  done
  [ "$named" -ge 4 ] || fail "the man pages under $prefix name $named paths of the manual"
}

[ -f "$build/CPackConfig.cmake" ] ||
  fail "$build has no CPackConfig.cmake: is cmake/Packaging.cmake included?"
cmake --build "$build" --parallel "$(nproc)"

# cmake --install: programs and manual pages under the prefix.
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
for f in bin/veskasm share/man/man1/veskasm.1 share/doc/vesk/language.md share/doc/vesk/editors.md \
         share/doc/vesk/examples/decoder.asm; do
  [ -e "$scratch/prefix/$f" ] || fail "cmake --install did not install $f"
done
for program in veskprof veskdis veskimg veskls veskfmt; do
  if [ -x "$scratch/prefix/bin/$program" ]; then
    [ -e "$scratch/prefix/share/man/man1/$program.1" ] ||
      fail "$program is installed without its manual page"
  fi
done
check_installed "" "$scratch/prefix"

# The package.
(cd "$build" && cpack -G DEB -B "$scratch/pkg" > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
echo "package: built $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Architecture Depends
dpkg-deb -x "$deb" "$scratch/root"
usr="$scratch/root/usr"
for f in bin/veskasm share/man/man1/veskasm.1 share/doc/vesk/formats.md; do
  [ -e "$usr/$f" ] || fail "the package lacks /usr/$f"
done
check_installed "$scratch/root" /usr
if command -v groff > /dev/null; then
  for page in "$usr"/share/man/man1/*.1; do
    out=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed on $page"
    [ -z "$out" ] || fail "groff warns on $page: $out"
  done
fi

# The unpacked assembler on the example, from the repository root, where its
# #INCLUDE finds examples/bits; the image must be that of the built one.
cd "$root"
"$usr/bin/veskasm" examples/decoder "$scratch/decoder" 2> "$scratch/asm.err" ||
  { cat "$scratch/asm.err" >&2; fail "the unpacked veskasm failed on examples/decoder"; }
[ ! -s "$scratch/asm.err" ] || { cat "$scratch/asm.err" >&2; fail "veskasm printed messages"; }
"$build/veskasm" examples/decoder "$scratch/built" 2> /dev/null
cmp "$scratch/decoder.bin" "$scratch/built.bin" || fail "the images differ"
cmp "$scratch/decoder.sym" "$scratch/built.sym" || fail "the listings differ"
echo "package: veskasm examples/decoder: $(wc -l < "$scratch/decoder.bin") image lines"

if [ -x "$usr/bin/veskprof" ]; then
  printf '0\n2\n3\n3\n' > "$scratch/trace"
  "$usr/bin/veskprof" "$scratch/trace" "$scratch/decoder.sym" "$scratch/profile" ||
    fail "the unpacked veskprof failed"
  grep -q '^ 50.00 % :       \[   3\]' "$scratch/profile" ||
    fail "the profile lacks the share of address 3"
  echo "package: veskprof: $(wc -l < "$scratch/profile") profile lines"
fi
if [ -x "$usr/bin/veskimg" ]; then
  "$usr/bin/veskimg" -f ihex "$scratch/decoder.bin" "$scratch/decoder.hex" ||
    fail "the unpacked veskimg failed"
  "$usr/bin/veskimg" --from ihex "$scratch/decoder.hex" "$scratch/back.bin" ||
    fail "the unpacked veskimg could not read its ihex back"
  sed 's/^ *//' "$scratch/decoder.bin" | cmp - "$scratch/back.bin" ||
    fail "the image did not come back through ihex"
  [ -e "$usr/share/man/man1/veskimg.1" ] || fail "the package lacks the manual page of veskimg"
  echo "package: veskimg: $(wc -l < "$scratch/decoder.hex") ihex records"
fi
if [ -x "$usr/bin/veskfmt" ]; then
  # The formatted example assembles to the same files.
  mkdir "$scratch/fmt" "$scratch/fmt/examples"
  cp examples/*.asm "$scratch/fmt/examples/"
  "$usr/bin/veskfmt" -i "$scratch"/fmt/examples/*.asm || fail "the unpacked veskfmt failed"
  "$usr/bin/veskfmt" --check "$scratch"/fmt/examples/*.asm || fail "veskfmt -i left files to format"
  (cd "$scratch/fmt" && "$build/veskasm" examples/decoder formatted 2> /dev/null) ||
    fail "the formatted example does not assemble"
  cmp "$scratch/fmt/formatted.bin" "$scratch/built.bin" || fail "the formatted example's image differs"
  cmp "$scratch/fmt/formatted.sym" "$scratch/built.sym" || fail "the formatted example's listing differs"
  [ -e "$usr/share/man/man1/veskfmt.1" ] || fail "the package lacks the manual page of veskfmt"
  echo "package: veskfmt: the formatted example assembles to the same image and listing"
fi
echo "package: OK"
