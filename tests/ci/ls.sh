#!/usr/bin/env bash
# Tests veskls with the protocol client library that editors are built on
# (vscode-languageserver-protocol over vscode-jsonrpc, from the npm
# registry): a table of requests on the example programs. The packages go
# into a scratch copy of tests/ls, so the work tree gets no node_modules.
# The VS Code extension that starts the server is checked for form: its
# manifest names a main script that Node can load as a program and maps the
# usual keys for this language.
#
#   tests/ci/ls.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
  echo "ls: installing Node.js"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm > /dev/null
fi
[ -x "$build/veskls" ] || { echo "ls: $build/veskls is not built" >&2; exit 1; }

cp "$root"/tests/ls/package.json "$root"/tests/ls/package-lock.json "$root"/tests/ls/client.test.js "$scratch"/
(cd "$scratch" && npm ci --no-audit --no-fund --loglevel=error)

node -e '
  const fs = require("fs"), path = require("path");
  const dir = process.argv[1];
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8"));
  if (!manifest.main || !fs.existsSync(path.join(dir, manifest.main))) throw new Error("no main script");
  if (!(manifest.activationEvents || []).includes("onLanguage:vesk")) throw new Error("no activation on vesk files");
  if (!manifest.dependencies || !manifest.dependencies["vscode-languageclient"]) throw new Error("no client library");
  const keys = (manifest.contributes.keybindings || []).filter((k) => /editorLangId == vesk/.test(k.when)).map((k) => k.command);
  for (const c of ["editor.action.showHover", "editor.action.revealDefinition", "editor.action.goToReferences",
                   "editor.action.rename", "editor.action.quickFix", "editor.action.formatDocument"])
    if (!keys.includes(c)) throw new Error("no key for " + c);
' "$root/editors/vscode"
node --check "$root/editors/vscode/extension.js"

cd "$scratch"
VESK_ROOT="$root" VESKLS="$build/veskls" VESKFMT="$build/veskfmt" node --test client.test.js
