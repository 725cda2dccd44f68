#!/usr/bin/env bash
# The program's launcher as a Linux desktop finds it: the build installed into a temporary prefix
# holds the program, a valid .desktop file in the HamRadio category whose icon is in the hicolor
# theme at every size drawn, and an AppStream description that appstreamcli accepts (without the
# network). usage: launcher_test.sh <build folder>
set -euo pipefail
build="$1"
prefix="$(mktemp -d /tmp/vantrel-launcher.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "launcher_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > /dev/null
id=org.vantrel.Vantrel
desktop="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
[ -x "$prefix/bin/vantrel" ] || fail "no program in $prefix/bin"
[ -f "$desktop" ] || fail "no $desktop"
[ -f "$metainfo" ] || fail "no $metainfo"

desktop-file-validate "$desktop" || fail "desktop-file-validate refused $desktop"
grep -qx 'Categories=Network;HamRadio;' "$desktop" || fail "not in the HamRadio category"
grep -qx "Icon=$id" "$desktop" || fail "the launcher names another icon"
# The program by its installed path, found with a PATH that lacks the prefix's bin/.
grep -qx "Exec=$prefix/bin/vantrel" "$desktop" || fail "the launcher does not run $prefix/bin/vantrel: $(grep '^Exec=' "$desktop")"
exec_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
found="$(PATH=/usr/bin:/bin command -v "$exec_program" || true)"
[ "$found" = "$prefix/bin/vantrel" ] && [ -x "$found" ] || fail "the launcher's program is not found without $prefix/bin on PATH"
for size in 16 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "no icon $png"
  # The PNG's own width and height (big-endian at bytes 16 and 20) are the folder's.
  dims="$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')"
  read -r w0 w1 w2 w3 h0 h1 h2 h3 <<< "$dims"
  w=$(( (w0 << 24) | (w1 << 16) | (w2 << 8) | w3 )); h=$(( (h0 << 24) | (h1 << 16) | (h2 << 8) | h3 ))
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$png is ${w}x${h}"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"

appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused $metainfo"
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli refused the installed tree"
echo "launcher_test: 1 passed, 0 failed"
