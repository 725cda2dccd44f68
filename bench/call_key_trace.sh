#!/bin/bash
# Bundles bench/call_key_trace.ts with the interface's own bundler and runs it under node,
# against the built page and the built request runner.
# The test helpers find their files from their own folder: the bundle, an ES module in a scratch
# folder, is told where that is.
# Needs the interface's npm packages (bash desktop/npm_ci.sh frontend) and a build (ninja -C build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"${VANTREL_NODE_MODULES:-$here/../frontend/node_modules}/.bin/rolldown" "$here/call_key_trace.ts" --format esm --platform node \
  --external playwright-core --file "$out/call_key_trace.mjs" \
  --banner "const __dirname = $(printf '%s' "$here/../frontend/tests" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))');" >/dev/null
export VANTREL_DIST_DIR="${VANTREL_DIST_DIR:-$here/../build/desktop/frontend-dist}"
export VANTREL_REQUEST="${VANTREL_REQUEST:-$here/../build/vantrel-request}"
export NODE_PATH="${VANTREL_NODE_MODULES:-$here/../frontend/node_modules}"
ln -s "${VANTREL_NODE_MODULES:-$here/../frontend/node_modules}" "$out/node_modules"
node "$out/call_key_trace.mjs" "$@"
