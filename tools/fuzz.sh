#!/usr/bin/env bash
# libFuzzer runs by hand, not part of CI:
#   tools/fuzz.sh [seconds]                 every target in turn, 60 s each by default
#   tools/fuzz.sh TARGET [seconds]          one of them:
#     json_fuzz          the JSON reader
#     yaml_fuzz          YAML reading of rule packages and signed packs
#     adif_fuzz          code pages, the ADIF reader and writer
#     wsjtx_fuzz         the WSJT-X datagram decoder
#     qsl_fuzz           confirmation (.qsl) files and claim envelopes
#     recovery_kit_fuzz  recovery kit files, opened when their derivation is cheap
#     cabrillo_fuzz      the Cabrillo writer over contacts holding hostile values
#     session_fuzz       frames of a session stream, the first handshake message, session messages
# The targets are built with clang++ (-fsanitize=fuzzer, address and undefined behaviour) in a
# build folder of their own, build/fuzz-build, from the same CMake targets as the program, so
# every library a reader needs comes along. Each run starts from tools/fuzz/<corpus> copied
# into build/fuzz/; what a run finds is left in the current folder as crash-* files.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
targets=(json_fuzz yaml_fuzz adif_fuzz wsjtx_fuzz qsl_fuzz recovery_kit_fuzz cabrillo_fuzz session_fuzz)
chosen=("${targets[@]}")
if [ "$#" -gt 0 ] && [[ ! "$1" =~ ^[0-9]+$ ]]; then
  if [[ ! " ${targets[*]} " =~ " $1 " ]]; then
    echo "fuzz.sh: unknown target $1 (${targets[*]})" >&2
    exit 2
  fi
  chosen=("$1")
  shift
fi
seconds="${1:-60}"

corpus_of() {
  case "$1" in
    json_fuzz) echo corpus ;;
    *) echo "${1%_fuzz}_corpus" ;;
  esac
}
max_len_of() {
  case "$1" in
    yaml_fuzz) echo 65536 ;;
    adif_fuzz) echo 8192 ;;
    qsl_fuzz) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

build="$here/build/fuzz-build"
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" >/dev/null
nice ninja -C "$build" -j3 "${chosen[@]}"

for target in "${chosen[@]}"; do
  corpus="$here/build/fuzz/$(corpus_of "$target")"
  mkdir -p "$corpus"
  cp -n "$here/tools/fuzz/$(corpus_of "$target")"/* "$corpus/" 2>/dev/null || true
  echo "== $target for $seconds s"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$(max_len_of "$target")" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 "$corpus"
done
