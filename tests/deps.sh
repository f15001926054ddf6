#!/bin/sh
# Installs from Debian what building and testing needs beyond the compiler
# and CMake, where it is missing: GoogleTest (libgtest-dev), the JSON library
# of the language server (nlohmann-json3-dev), and the programs that read what
# the tool chain writes, which the tests run: Neovim's LSP client (neovim),
# Icarus Verilog, Verilator and srec_cat for veskimg's formats, lcov, genhtml,
# xmllint, rsvg-convert and callgrind_annotate (valgrind) for the
# profiler's, ninja and make for the dependency files. The README's test command and CI run it first; on a
# machine that has them, it does nothing. With --programs it installs only
# what the programs need to build (nlohmann-json3-dev), as the README's first
# command does. With --web it installs only what the page of web/ and its
# browser test need (emscripten, chromium, chromium-driver, and Node.js with
# npm where there is no npm), as tests/ci/web.sh does; nothing else needs them.
#
#   tests/deps.sh [--programs | --web]
set -eu

packages="libgtest-dev nlohmann-json3-dev neovim iverilog verilator srecord gcc make ninja-build lcov libxml2-utils librsvg2-bin valgrind"
[ "${1:-}" = --programs ] && packages=nlohmann-json3-dev
if [ "${1:-}" = --web ]; then
    packages="emscripten chromium chromium-driver"
    # A Node.js from elsewhere brings its own npm; Debian's comes apart.
    command -v npm >/dev/null || packages="$packages nodejs npm"
fi
missing=
for package in $packages; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'ok installed' ||
        missing="$missing $package"
done
[ -n "$missing" ] || exit 0

if ! command -v apt-get >/dev/null; then
    echo "deps.sh: install the missing packages:$missing; apt-get is not here to do it" >&2
    exit 1
fi
as_root=
[ "$(id -u)" = 0 ] || as_root=sudo
echo "deps.sh: installing$missing"
# A fresh machine may have no package lists yet.
apt_install() { $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"; }
apt_install $missing >/dev/null 2>&1 || { $as_root apt-get update -qq && apt_install $missing >/dev/null; }
