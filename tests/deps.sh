#!/bin/sh
# Installs from Debian what building the test suite needs beyond the compiler
# and CMake, where it is missing: GoogleTest (libgtest-dev), the JSON library
# of the language server (nlohmann-json3-dev) and Neovim, whose built-in
# client tests the language server (neovim). The README's test command and CI
# run it first; on a machine that has them, it does nothing. With --programs
# it installs only what the programs need to build (nlohmann-json3-dev), as
# the README's first command does.
#
#   tests/deps.sh [--programs]
set -eu

packages="libgtest-dev nlohmann-json3-dev neovim"
[ "${1:-}" = --programs ] && packages=nlohmann-json3-dev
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
