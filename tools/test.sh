#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/setup.sh"
# Paths relative to the checkout, so a fresh clone in another folder still hits the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$here/build"
# One job more than there are processors: a browser test counts as two, and a short test beside
# it takes up what the browser leaves idle while it waits on the page.
jobs="$(( $(nproc) + 1 ))"
cd "$here/build"
# The credential-store tests talk to a real Secret Service on a private session bus.
bash "$here/tools/with-keyring.sh" ctest --output-on-failure -j "$jobs" --timeout 600
