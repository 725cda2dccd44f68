#!/usr/bin/env bash
# Sets up, builds and runs the program.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/setup.sh"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The program and what it needs to run (the interface, its icons and country data), not the
# tests and benchmarks.
ninja -C "$here/build" vantrel
exec "$here/build/vantrel" "$@"
