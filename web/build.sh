#!/usr/bin/env bash
# Builds the page into OUTDIR: index.html, its style and script, the module
# (vesk.js, the assembler compiled to WebAssembly by Debian's emscripten,
# the module inside it, for the page and its worker) and the examples.
# OUTDIR is served as it is by any static web server, or opened from the
# disk.
#   web/build.sh OUTDIR
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: web/build.sh OUTDIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
if ! command -v emcmake >/dev/null; then
  echo "web/build.sh: emcmake not found (Debian package emscripten)" >&2
  exit 1
fi
build="${VESK_WEB_BUILD:-$root/build-web}"
# Emscripten's script tools use Debian's Node.js modules (node-acorn), which a
# Node.js from elsewhere does not look for.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
mkdir -p "$build"
generator=()
[[ -f "$build/CMakeCache.txt" ]] || ! command -v ninja >/dev/null || generator=(-G Ninja)
emcmake cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=MinSizeRel -DVESK_TESTS=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target vesk_web -j"$(nproc)"
# The module's script inside a function: the page calls it for an instance
# of its own and gives its text to the worker that assembles. The
# WebAssembly stands beside it, deflated and in base64, in one file with it:
# the page inflates it once (a page opened from the disk may read no file
# beside it) and gives the bytes to both instances.
{
  printf '%s\n' "// The module: the assembler compiled to WebAssembly." \
    "// VESK_WASM holds the WebAssembly, deflated (raw), in base64; veskModuleScript()" \
    "// gives the factory of an instance, which takes the bytes as wasmBinary."
  python3 - "$build/vesk.wasm" <<'PY'
import base64, sys, zlib
z = zlib.compressobj(9, zlib.DEFLATED, -15)
data = z.compress(open(sys.argv[1], "rb").read()) + z.flush()
print('const VESK_WASM = "' + base64.b64encode(data).decode() + '";')
PY
  printf '%s\n' "function veskModuleScript() {"
  cat "$build/vesk.js"
  printf '%s\n' "return VeskModule;" "}"
} >"$out/vesk.js"
cp "$root/web/index.html" "$root/web/style.css" "$root/web/app.js" "$out/"
# The examples, as a script that the page loads (a page opened from the disk
# may not read files beside it).
python3 - "$root/examples" "$out/examples.js" <<'PY'
import json, pathlib, sys
files = {"examples/" + p.name: p.read_text(encoding="utf-8")
         for p in sorted(pathlib.Path(sys.argv[1]).glob("*.asm"))}
pathlib.Path(sys.argv[2]).write_text(
    "// The examples of the repository, by name.\nconst VESK_EXAMPLES = " +
    json.dumps(files, indent=1, ensure_ascii=False) + ";\n", encoding="utf-8")
PY
echo "web/build.sh: the page is in $out (index.html)"
