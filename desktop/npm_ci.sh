#!/usr/bin/env bash
# Installs the interface's npm packages exactly as package-lock.json gives them, only when they
# are missing or the lock has changed since the last install. Several build folders may call it
# at once: the lock file keeps them from installing over one another.
set -euo pipefail
cd "$1"
want="$(sha256sum package-lock.json | cut -c1-64)"
stamp=node_modules/.vantrel-lock
exec 9>.npm-ci.lock
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$want" >"$stamp"
