#!/bin/sh
# Runs a command against a private Secret Service: its own session bus
# (dbus-run-session) with a gnome-keyring daemon whose keyrings live in a
# throwaway folder, unlocked with a fixed password. The real keyring of the
# user is never touched; the bus and the daemon end with the command.
set -eu

if [ -z "${QUORVEL_KEYRING_INNER:-}" ]; then
    TMP_ROOT=$(mktemp -d)
    trap 'rm -rf "$TMP_ROOT"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    trap 'exit 131' QUIT
    mkdir -p "$TMP_ROOT/data" "$TMP_ROOT/runtime"
    chmod 700 "$TMP_ROOT/runtime"
    status=0
    QUORVEL_KEYRING_INNER=1 XDG_DATA_HOME="$TMP_ROOT/data" XDG_RUNTIME_DIR="$TMP_ROOT/runtime" \
        dbus-run-session -- "$0" "$@" || status=$?
    exit "$status"
fi

# Inside the private bus: start the daemon, take its environment, run the command.
eval "$(printf '%s' 'quorvel-test-keyring' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
