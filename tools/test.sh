#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/setup.sh" --tests
# Paths relative to the checkout, so a fresh clone in another folder still hits the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The build prints no compiler warnings: the compiler cache replays a cached file's warnings,
# so every file built in this run counts.
ninja -C "$here/build" | tee "$here/build/build.log"
warnings="$(grep -E ': warning: ' "$here/build/build.log" | grep -vc '^ninja: ' || true)"
if [ "$warnings" -gt 0 ]; then
  echo "test.sh: the build printed $warnings compiler warnings (see build/build.log)" >&2
  exit 1
fi
# Two jobs more than there are processors: a browser test counts as two, yet keeps about one
# busy while it waits on the page, and the runner tests wait on peers and timers; on two cores
# one browser and one test beside it left the cores idle a third of the time.
jobs="$(( $(nproc) + 2 ))"
cd "$here/build"
# The credential-store tests talk to a real Secret Service on a private session bus.
bash "$here/tools/with-keyring.sh" ctest --output-on-failure -j "$jobs" --timeout 600
# The set-up and the interface's build with Debian 12's own Node 18 first on PATH (fetched by
# the set-up into build/old-node; skipped with a message when it could not be fetched).
rc=0
bash "$here/tools/tests/old_node_test.sh" "$here/build/old-node" || rc=$?
[ "$rc" -eq 0 ] || [ "$rc" -eq 77 ] || exit "$rc"
