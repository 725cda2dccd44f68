#!/bin/bash
# Bundles bench/pattern_bench.ts with the interface's own bundler and runs it under node.
# Needs the interface's npm packages (bash desktop/npm_ci.sh frontend).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$here/../frontend/node_modules/.bin/rolldown" "$here/pattern_bench.ts" --format esm --platform node --file "$out/pattern_bench.mjs" >/dev/null
node "$out/pattern_bench.mjs" "$@"
