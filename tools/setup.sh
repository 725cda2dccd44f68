#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test Vantrel. With
# --tests it also fetches what the tests take from outside (Debian 12's own Node 18 for the
# old-Node build test), so that the tests themselves reach nothing but loopback.
set -euo pipefail
for_tests=0
if [ "${1:-}" = "--tests" ]; then for_tests=1; fi
here="$(cd "$(dirname "$0")/.." && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git lld curl
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest
  libsqlite3-dev sqlite3
  libsodium-dev libargon2-dev argon2 libb2-dev
  libyaml-dev libicu-dev libre2-dev
  libcurl4-openssl-dev libssl-dev openssl libbrotli-dev zlib1g-dev
  libsecret-1-dev libsecret-tools dbus dbus-x11 gnome-keyring
  python3 python3-nacl python3-cryptography python3-argon2 python3-spake2
  golang-github-flynn-noise-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev librsvg2-common nodejs
  xvfb xauth xdotool x11-utils imagemagick chromium zbar-tools
  hamradio-files trustedqsl pyqso tlf tmux
  desktop-file-utils appstream
  wsjtx libhamlib-utils iproute2
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev gnutls-bin nftables coturn
)

# The interface's npm packages, exactly as frontend/package-lock.json gives them; reinstalled
# only when node_modules is missing or the lock has changed.
frontend_packages() {
  if [ -f "$here/frontend/package-lock.json" ]; then
    # Vite needs Node 20.19 or newer, Debian 12's own nodejs is 18: tools/node.sh then brings the
    # npm registry's Node into build/node, which the build and the tests use as well.
    local bin
    bin="$(bash "$here/tools/node.sh" "$here/build")"
    export PATH="$bin:$PATH"
    bash "$here/desktop/npm_ci.sh" "$here/frontend"
  fi
}

test_downloads() {
  if [ "$for_tests" = 1 ]; then
    local rc=0
    bash "$here/tools/tests/old_node_test.sh" --fetch "$here/build/old-node" || rc=$?
    [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ] || exit "$rc"
  fi
}

stamp="$here/build/.setup-done"
want="$(printf '%s\n' "${packages[@]}" | sha256sum | cut -c1-16)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  frontend_packages
  test_downloads
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
mkdir -p "$here/build"
echo "$want" > "$stamp"
frontend_packages
test_downloads
