#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME keyring (Secret Service),
# under a throw-away HOME and XDG_RUNTIME_DIR, so tests never touch the user's own keyring.
# Usage: tools/with-keyring.sh ctest --output-on-failure
set -eu
if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-keyring.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
mkdir -m700 "$scratch/home" "$scratch/runtime" "$scratch/tmp"
HOME="$scratch/home"
XDG_RUNTIME_DIR="$scratch/runtime"
# Temporary folders the tests make (logbooks of 100 000 contacts among them) go with the scratch
# folder, also where a test leaves its own behind.
TMPDIR="$scratch/tmp"
export HOME XDG_RUNTIME_DIR TMPDIR
# Tests reach only loopback: a route started without a relay setting of its own tries a closed
# loopback port instead of the built-in relays.
VANTREL_DEFAULT_RELAYS="${VANTREL_DEFAULT_RELAYS:-http://127.0.0.9:9/}"
# The same for the update check the page sends at start; a test with a stand-in sets its own.
VANTREL_UPDATE_ENDPOINT="${VANTREL_UPDATE_ENDPOINT:-https://127.0.0.9:9/v1/latest}"
export VANTREL_DEFAULT_RELAYS VANTREL_UPDATE_ENDPOINT
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
status=0
dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@" || status=$?
exit "$status"
