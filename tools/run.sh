#!/usr/bin/env bash
# Sets up, builds and runs the program.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/setup.sh"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$here/build"
if [ -x "$here/build/vantrel" ]; then
  exec "$here/build/vantrel" "$@"
fi
echo "Built the backend libraries and tools in build/; the desktop program is not part of this build yet."
