#!/usr/bin/env bash
# libFuzzer run of the JSON reader, by hand: tools/fuzz.sh [seconds]. Not part of CI.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="$here/build/fuzz"
mkdir -p "$out/corpus"
cp -n "$here"/tools/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/backend" "$here"/tools/fuzz/json_fuzz.cpp "$here"/backend/json/*.cpp -o "$out/json_fuzz"
"$out/json_fuzz" -max_total_time="$seconds" -max_len=4096 "$out/corpus"
