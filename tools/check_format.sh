#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what clang-format makes of it with the
# repository's .clang-format; names each such file. `clang-format -i FILE` mends one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mapfile -d '' files < <(find backend desktop tools bench -type f \( -name '*.cpp' -o -name '*.h' \) \
  -not -path '*/node_modules/*' -print0 | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
  echo "no C++ sources found under $root" >&2
  exit 1
fi
bad=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=$((bad + 1))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "$bad of ${#files[@]} files differ from clang-format" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
