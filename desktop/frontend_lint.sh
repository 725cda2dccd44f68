#!/usr/bin/env bash
# The interface's lint rules (frontend/eslint.config.js), run from frontend/: frontend_lint.sh NPM
# CACHE_FOLDER. ESLint keeps what it found of each file in CACHE_FOLDER and reads again only the
# files whose text changed. The cache is named by the configuration and the locked packages, so
# that a change of either (a rule's own code among them) reads every file again.
set -euo pipefail
npm="$1"
folder="$2"
key="$(cat eslint.config.js package-lock.json | sha256sum | cut -c1-16)"
mkdir -p "$folder"
exec "$npm" run lint -- --cache --cache-strategy content --cache-location "$folder/eslint-$key.cache"
