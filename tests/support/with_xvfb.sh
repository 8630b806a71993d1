#!/bin/sh
# Runs a command on an X server of its own and ends the server with it.
#   with_xvfb.sh [--screen WIDTHxHEIGHTxDEPTH] command [argument...]
# Xvfb picks a free display number itself (-displayfd) and reports it once it
# accepts connections, so commands started at the same time never race for a
# number or connect to a server that is not up yet. Only clients with this
# run's cookie may connect. The command's exit status is the script's.
set -eu

screen=1280x800x24
if [ "${1:-}" = --screen ]; then
    [ $# -ge 2 ] || { echo "with_xvfb.sh: --screen needs a value" >&2; exit 2; }
    screen=$2
    shift 2
fi
[ $# -gt 0 ] || { echo "usage: with_xvfb.sh [--screen WxHxD] command [argument...]" >&2; exit 2; }

dir=$(mktemp -d)
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 131' QUIT

# The server takes every cookie of its file whatever display it names; the
# client's file gets the cookie under the display once its number is known.
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
: >"$dir/server.auth"
: >"$dir/client.auth"
xauth -q -f "$dir/server.auth" add :0 . "$cookie"

mkfifo "$dir/display"
Xvfb -displayfd 3 -auth "$dir/server.auth" -nolisten tcp -noreset -screen 0 "$screen" \
    3>"$dir/display" 2>"$dir/xvfb.log" </dev/null &
xvfb_pid=$!

# The number arrives once the server is ready; end of file means it failed.
display=
read -r display <"$dir/display" || true
case "$display" in
'' | *[!0-9]*)
    echo "with_xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
    ;;
esac
xauth -q -f "$dir/client.auth" add ":$display" . "$cookie"

status=0
DISPLAY=":$display" XAUTHORITY="$dir/client.auth" "$@" || status=$?
exit "$status"
