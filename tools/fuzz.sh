#!/usr/bin/env bash
# libFuzzer runs by hand, not part of CI:
#   tools/fuzz.sh [seconds]              the JSON reader (json_fuzz)
#   tools/fuzz.sh json_fuzz [seconds]
#   tools/fuzz.sh yaml_fuzz [seconds]    YAML reading of rule packages and signed packs
#   tools/fuzz.sh adif_fuzz [seconds]    code pages, the ADIF reader and writer
#   tools/fuzz.sh wsjtx_fuzz [seconds]   the WSJT-X datagram decoder
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
target="json_fuzz"
if [ "$#" -gt 0 ] && [[ ! "$1" =~ ^[0-9]+$ ]]; then
  target="$1"
  shift
fi
seconds="${1:-60}"
out="$here/build/fuzz"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$here/backend")
case "$target" in
  json_fuzz)
    corpus="$out/corpus"
    mkdir -p "$corpus"
    cp -n "$here"/tools/fuzz/corpus/* "$corpus/" 2>/dev/null || true
    clang++ "${flags[@]}" "$here"/tools/fuzz/json_fuzz.cpp "$here"/backend/json/*.cpp -o "$out/json_fuzz"
    "$out/json_fuzz" -max_total_time="$seconds" -max_len=4096 "$corpus"
    ;;
  yaml_fuzz)
    corpus="$out/yaml_corpus"
    mkdir -p "$corpus"
    cp -n "$here"/tools/fuzz/yaml_corpus/* "$corpus/" 2>/dev/null || true
    clang++ "${flags[@]}" "$here"/tools/fuzz/yaml_fuzz.cpp "$here"/backend/rules/*.cpp "$here"/backend/json/*.cpp \
      "$here"/backend/model/text.cpp "$here"/backend/crypto/hash.cpp "$here"/backend/crypto/hex.cpp \
      $(pkg-config --cflags --libs yaml-0.1 libsodium) -o "$out/yaml_fuzz"
    "$out/yaml_fuzz" -max_total_time="$seconds" -max_len=65536 "$corpus"
    ;;
  adif_fuzz)
    corpus="$out/adif_corpus"
    mkdir -p "$corpus"
    cp -n "$here"/tools/fuzz/adif_corpus/* "$corpus/" 2>/dev/null || true
    clang++ "${flags[@]}" "$here"/tools/fuzz/adif_fuzz.cpp "$here"/backend/adif/*.cpp "$here"/backend/model/*.cpp \
      "$here"/backend/json/*.cpp $(pkg-config --cflags --libs icu-uc) -o "$out/adif_fuzz"
    "$out/adif_fuzz" -max_total_time="$seconds" -max_len=8192 "$corpus"
    ;;
  wsjtx_fuzz)
    corpus="$out/wsjtx_corpus"
    mkdir -p "$corpus"
    cp -n "$here"/tools/fuzz/wsjtx_corpus/* "$corpus/" 2>/dev/null || true
    clang++ "${flags[@]}" "$here"/tools/fuzz/wsjtx_fuzz.cpp "$here"/backend/wsjtx/datagram.cpp -o "$out/wsjtx_fuzz"
    "$out/wsjtx_fuzz" -max_total_time="$seconds" -max_len=4096 "$corpus"
    ;;
  *)
    echo "fuzz.sh: unknown target $target (json_fuzz, yaml_fuzz, adif_fuzz or wsjtx_fuzz)" >&2
    exit 2
    ;;
esac
