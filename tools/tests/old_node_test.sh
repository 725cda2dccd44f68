#!/usr/bin/env bash
# The set-up's choice of Node and the interface's build with Debian 12's own Node 18 first on
# PATH: the nodejs package is fetched with apt-get download and unpacked into a temporary folder
# (nothing is installed), tools/node.sh must pick the npm registry's Node for a fresh build folder,
# and that folder's build of the interface must succeed with the old node still first on PATH.
# usage: old_node_test.sh <download cache folder>; exits 77 when the packages cannot be fetched.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
cache="$(mkdir -p "$1" && cd "$1" && pwd)"
skip() { echo "old_node_test: skipped: $*" >&2; exit 77; }
fail() { echo "old_node_test: $*" >&2; exit 1; }

version="$(apt-cache madison nodejs | awk '$3 ~ /^18\./ { print $3; exit }')"
[ -n "$version" ] || skip "apt knows no nodejs 18 (run apt-get update)"
mkdir -p "$cache/debs" "$cache/node-downloads"
if ! ls "$cache/debs"/nodejs_*.deb > /dev/null 2>&1; then
  (cd "$cache/debs" && apt-get download -q "nodejs=$version" "libnode108=$version" 2>/dev/null) ||
    skip "apt-get download nodejs=$version failed (offline?)"
fi

work="$(mktemp -d /tmp/vantrel-old-node.XXXXXX)"
trap 'rm -rf "$work"' EXIT
for deb in "$cache/debs"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
# libnode108 is not installed, so the old node finds its library through a wrapper.
mkdir -p "$work/old-bin"
lib="$(dirname "$(find "$work/root/usr/lib" -name 'libnode.so.*' | head -1)")"
printf '#!/bin/sh\nLD_LIBRARY_PATH=%s exec %s "$@"\n' "$lib" "$work/root/usr/bin/node" > "$work/old-bin/node"
chmod +x "$work/old-bin/node"
export PATH="$work/old-bin:$PATH"
[ "$(node --version)" = "v${version%%+*}" ] || fail "the unpacked node is $(node --version), not ${version%%+*}"

build="$work/build"
mkdir -p "$build"
ln -s "$cache/node-downloads" "$build/node-downloads"
bin="$(bash "$here/tools/node.sh" "$build")" || skip "the npm registry's Node could not be fetched (offline?)"
[ "$bin" = "$build/node/bin" ] || fail "the set-up chose $bin, not the registry's Node in $build/node"
[ "$("$bin/node" --version)" = "v20.20.2" ] || fail "the registry's node is $("$bin/node" --version)"
[ "$(node --version)" = "v${version%%+*}" ] || fail "the set-up changed which node PATH finds"

export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCHES=OFF > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure failed"; }
ninja -C "$build" desktop/frontend-dist.stamp > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "the interface's build failed"; }
[ -f "$build/desktop/frontend-dist/index.html" ] || fail "the interface's build wrote no index.html"
echo "old_node_test: 1 passed, 0 failed"
