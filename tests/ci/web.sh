#!/usr/bin/env bash
# Builds the page of web/ and tests it in a real browser: Debian's chromium,
# headless, driven by puppeteer-core (from the npm registry, with the
# Debian browser, never a browser of its own) against a server on the
# loopback address, compared with veskasm and veskimg of BUILD_DIR.
# Installs what it needs first (tests/deps.sh --web, then the npm packages
# into a scratch copy of tests/web, so the work tree gets no node_modules).
#
#   tests/ci/web.sh BUILD_DIR [SCREENSHOT_DIR]    (default BUILD_DIR/web-shots)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
# The screenshots of the tests: the artefacts of CI, under the build folder
# unless SCREENSHOT_DIR is given.
shots=${2:-$build/web-shots}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$root/tests/deps.sh" --web
for program in veskasm veskimg; do
  [ -x "$build/$program" ] || { echo "web: $build/$program is not built" >&2; exit 1; }
done

echo "web: building the page"
VESK_WEB_BUILD="$scratch/build" "$root/web/build.sh" "$scratch/page" | tail -1

cp "$root"/tests/web/package.json "$root"/tests/web/package-lock.json "$root"/tests/web/page.test.mjs "$scratch"/
# puppeteer-core downloads no browser; PUPPETEER_SKIP_DOWNLOAD makes sure.
(cd "$scratch" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

cd "$scratch"
VESK_PAGE="$scratch/page" VESK_BUILD="$build" VESK_ROOT="$root" VESK_SHOTS="$shots" \
  VESK_CHROMIUM="$(command -v chromium)" node --test page.test.mjs
