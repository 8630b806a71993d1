#!/bin/sh
# Installs what is missing, builds a release and starts Quorvel with the fake
# cloud backend. Without a display it runs under Xvfb: once the main window is
# up it saves a screenshot, prints the file's path and closes the window.
set -eu
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-release}
PROGRAM="$BUILD_DIR/penwise/ui/desktop/quorvel-desktop"
export LC_ALL=${LC_ALL:-C.UTF-8}

# Second stage, inside xvfb-run: start, wait for the window, shoot, close.
if [ "${QUORVEL_RUN_STAGE:-}" = xvfb ]; then
    SHOT=${QUORVEL_SCREENSHOT:-$(pwd)/$BUILD_DIR/quorvel-screenshot.png}
    "$PROGRAM" --fake-cloud "$@" &
    pid=$!
    window=""
    tries=0
    while [ -z "$window" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" || true
            echo "Quorvel ended before its main window appeared." >&2
            exit 1
        fi
        tries=$((tries + 1))
        if [ "$tries" -gt 600 ]; then
            kill "$pid"
            echo "The main window did not appear within 60 seconds." >&2
            exit 1
        fi
        sleep 0.1
        window=$(xdotool search --onlyvisible --name '^Quorvel - ' 2>/dev/null | head -n 1 || true)
    done
    sleep 1 # let the window paint
    xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$SHOT"
    echo "Main window: $(xdotool getwindowname "$window")"
    echo "Screenshot: $SHOT"
    # "Exit" of the File menu: the program's own close flow.
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
    status=0
    wait "$pid" || status=$?
    echo "Quorvel exited with code $status."
    exit "$status"
fi

./scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"

if [ -n "${DISPLAY:-}" ]; then
    exec "$PROGRAM" --fake-cloud "$@"
fi
QUORVEL_RUN_STAGE=xvfb exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
