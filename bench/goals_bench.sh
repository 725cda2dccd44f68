#!/usr/bin/env bash
# The read, append, import, rebuild and sync benchmarks one after another in one run, each with
# its goal, pinned to the same cores, for one build or two: given a second build folder, every
# benchmark runs on the earlier build and then on this one, turn by turn, so that the machine's
# load falls on both alike. Prints each benchmark's lines that carry a goal (OVER marks a missed
# aim), its exit status (the benchmarks that check their goal exit 1 when it is missed), its time
# and the load. Build first:
#
#   ninja -C build append_bench import_bench sync_bench entry_bench log_read_bench rebuild_bench
#   bash bench/goals_bench.sh [BUILD [EARLIER_BUILD]] [runs]
#
# CORES (default 8-10) are the cores the benchmarks run on; the work folders go to $TMPDIR
# (else /tmp) and are removed by each benchmark.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
earlier="${2:-}"
runs="${3:-1}"
cores="${CORES:-8-10}"

builds=("$build")
[ -n "$earlier" ] && builds=("$earlier" "$build")

# name | command line | the lines of its output to keep (grep -E)
benches=(
  "append|append_bench 100000 5|ratio to events-only floor"
  "import|import_bench 20000 3|^import:|floor:|import / floor"
  "import and sync|import_bench --sync 20000 1|ratio"
  "sync|sync_bench 100000|ratio|target|goal"
  "entry|entry_bench 100000|ratio"
  "log reads|log_read_bench 10000 100000|aim|OVER|opening the logbook's file|rows 25, time  "
  "rebuild|rebuild_bench|ratio"
)

for ((run = 1; run <= runs; ++run)); do
  for entry in "${benches[@]}"; do
    name="$(cut -d'|' -f1 <<<"$entry")"
    command="$(cut -d'|' -f2 <<<"$entry")"
    keep="$(cut -d'|' -f3- <<<"$entry")"
    for b in "${builds[@]}"; do
      echo "=== run $run: $name ($command) on $b"
      start=$(date +%s)
      # shellcheck disable=SC2086
      out="$(taskset -c "$cores" "$b"/$command 2>&1)"
      status=$?
      grep -E "$keep" <<<"$out"
      echo "--- exit $status, $(( $(date +%s) - start )) s, load $(cut -d' ' -f1 /proc/loadavg)"
    done
  done
done
