#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what clang-format makes of it with the
# repository's .clang-format; names each such file. `clang-format -i FILE` mends one.
# clang-format takes the files in batches, two at a time: one process per file spent most of
# the time starting clang-format.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mapfile -d '' files < <(find backend desktop tools bench -type f \( -name '*.cpp' -o -name '*.h' \) \
  -not -path '*/node_modules/*' -print0 | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
  echo "no C++ sources found under $root" >&2
  exit 1
fi
said="$(mktemp)"
trap 'rm -f "$said"' EXIT
rc=0
printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "${VANTREL_FORMAT_JOBS:-2}" clang-format --dry-run --Werror >/dev/null 2>"$said" || rc=$?
mapfile -t bad < <(grep -oE '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' "$said" | cut -d: -f1 | sort -u)
for f in "${bad[@]}"; do echo "not formatted: $f"; done
if [ "${#bad[@]}" -gt 0 ]; then
  echo "${#bad[@]} of ${#files[@]} files differ from clang-format" >&2
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  # Not a file that differs: clang-format itself failed (a file it cannot read, a bad style).
  cat "$said" >&2
  echo "clang-format failed ($rc)" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
