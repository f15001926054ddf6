#!/usr/bin/env bash
# Tests the TextMate grammar of editors/vscode with the tokenizer engine that
# editors use (vscode-textmate with vscode-oniguruma, from the npm registry),
# on the example programs. The packages go into a scratch copy of
# tests/editors, so the work tree gets no node_modules. Where Vim is
# installed, the Vim syntax and file-type detection of editors/vim are checked
# too.
#
#   tests/ci/editors.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
  echo "editors: installing Node.js"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm > /dev/null
fi
cp "$root"/tests/editors/package.json "$root"/tests/editors/grammar.test.js "$scratch"/
if [ -f "$root/tests/editors/package-lock.json" ]; then
  cp "$root/tests/editors/package-lock.json" "$scratch"/
  (cd "$scratch" && npm ci --no-audit --no-fund --loglevel=error)
else
  (cd "$scratch" && npm install --no-audit --no-fund --loglevel=error)
fi

# The grammar must be valid JSON before the engine sees it.
node -e 'JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))' \
  "$root/editors/vscode/syntaxes/vesk.tmLanguage.json"
node -e 'JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))' \
  "$root/editors/vscode/package.json"

cd "$scratch"
VESK_ROOT="$root" node --test grammar.test.js

if command -v vim > /dev/null; then
  VESK_ROOT="$root" OUT="$scratch/vim.out" HOME="$scratch" \
    vim -Nu NONE -i NONE -es -S "$root/tests/editors/vim_check.vim" < /dev/null || true
  if [ "$(cat "$scratch/vim.out" 2> /dev/null)" != ok ]; then
    echo "editors: the Vim syntax check failed:" >&2
    cat "$scratch/vim.out" >&2 2> /dev/null || echo "(no result written)" >&2
    exit 1
  fi
  echo "editors: Vim syntax and file-type detection: ok"

  # Turned on as docs/editors.md says: a package linked to the directory,
  # loaded at start-up after a vimrc that turns on detection. Started with
  # -u, Vim also has 'compatible' set while it loads the package.
  home="$scratch/vimhome"
  mkdir -p "$home/.vim/pack/vesk/start"
  ln -s "$root/editors/vim" "$home/.vim/pack/vesk/start/vesk"
  printf 'filetype plugin indent on\nsyntax on\n' > "$home/.vimrc"
  for file in "$root"/examples/*.asm; do
    ft=$(cd "$root" && HOME="$home" vim -u "$home/.vimrc" -i NONE -es \
           -c "redir! > $scratch/ft.out" -c 'echo &ft . " " . b:current_syntax' -c 'redir END' \
           -c 'qa!' -- "$file" < /dev/null 2>&1; tr -d '\n' < "$scratch/ft.out")
    [ "$ft" = "vesk vesk" ] ||
      { echo "editors: Vim package from docs/editors.md: $file: \"$ft\"" >&2; exit 1; }
  done
  echo "editors: Vim package as docs/editors.md turns it on: ok"
else
  echo "editors: vim is not installed; its syntax file was not checked"
fi
