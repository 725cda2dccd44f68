#!/usr/bin/env bash
# The map tab over a large log in Debian's chromium (SwiftShader's WebGL) against the real
# runner: the walk of frontend/tests/log_map.browser.test.ts over N contacts (100 000 by
# default), in both themes and languages. It prints, from the click on the tab, when the loading
# state showed, when the counts came, when the first squares and all places were drawn, and what
# map_rows alone takes (through the page's bridge, its size and parse, and from the runner's
# side). CI runs the same walk over 10 000 contacts for its assertions only.
#
# Then the map over S stations of every continent (110 000 by default, past the 100 000 stations
# a reply once stopped at), European calls first in callsign order: its squares counted per
# continent, and the dots of every continent drawn.
#
#   ninja -C build vantrel-request        (and the interface, built by ninja)
#   bash bench/map_walk_bench.sh [N [S]]
#
# VANTREL_MAP_WALK_SHOTS=<folder> also keeps screenshots of both themes there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here/frontend"
exec "$here/tools/with-keyring.sh" env VANTREL_MAP_WALK=1 VANTREL_MAP_WALK_CONTACTS="${1:-100000}" \
  VANTREL_MAP_CONTINENTS_CONTACTS="${2:-110000}" \
  VANTREL_DIST_DIR="${VANTREL_DIST_DIR:-$here/build/desktop/frontend-dist}" \
  VANTREL_REQUEST="${VANTREL_REQUEST:-$here/build/vantrel-request}" \
  npx vitest run --no-file-parallelism tests/log_map.browser.test.ts
