#!/bin/sh
# Neovim's built-in LSP client, headless, with the configuration snippet of
# editors/nvim: opens the examples, a copy with two errors, the features'
# fixture and a source to fix through veskls.
#
#   tests/ls/nvim_test.sh VESKLS ROOT
set -eu
veskls=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$2" && pwd)
ws=$(mktemp -d)
trap 'rm -rf "$ws"' EXIT
mkdir "$ws/examples"
cp "$root/examples/decoder.asm" "$root/examples/bits.asm" "$ws/examples/"
sed -e 's/^\tSR = 0$/\tSR = 256/' -e '0,/^\tR3 = 1$/s//\tR3 = 300/' "$root/examples/decoder.asm" > "$ws/examples/broken.asm"
grep -q 'SR = 256' "$ws/examples/broken.asm"
grep -q 'R3 = 300' "$ws/examples/broken.asm"
cp "$root/tests/ls/features.asm" "$ws/examples/features.asm"
printf 'frame:\tNOP\n.sym:\tNOP\nother:\n\tJUMPNZ .sym\n' > "$ws/examples/fix.asm"
printf 'first:\tR0 = 3\n.loop:\tR0--\n\tJUMPNZ .loop\nsecond:\n.loop:\tJUMP .loop\n' > "$ws/examples/local.asm"
HOME=$ws XDG_CONFIG_HOME=$ws XDG_DATA_HOME=$ws XDG_STATE_HOME=$ws XDG_CACHE_HOME=$ws \
  VESKLS=$veskls VESK_WS=$ws OUT=$ws/nvim.out SNIPPET=$root/editors/nvim/veskls.lua \
  timeout 120 nvim --headless -u NONE -i NONE --cmd "set rtp^=$root/editors/vim" \
  -c 'filetype on' -c "luafile $root/tests/ls/nvim_check.lua" < /dev/null > /dev/null 2>&1 || true
if [ "$(cat "$ws/nvim.out" 2> /dev/null)" != ok ]; then
  echo "nvim: the language server check failed:" >&2
  cat "$ws/nvim.out" >&2 2> /dev/null || echo "(no result written)" >&2
  exit 1
fi
echo "nvim: diagnostics (two errors at once), hover, definition, rename, the mapped keys, semantic tokens, inlay hints, call hierarchy, a quick fix and formatting through the built-in client: ok"
