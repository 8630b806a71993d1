#!/bin/sh
# Installs what is missing, builds a release and starts Quorvel with the fake
# cloud backend. Without a display it runs under Xvfb.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"

export LC_ALL=${LC_ALL:-C.UTF-8}
PROGRAM="$BUILD_DIR/penwise/ui/desktop/quorvel-desktop"
if [ -n "${DISPLAY:-}" ]; then
    exec "$PROGRAM" --fake-cloud "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" "$PROGRAM" --fake-cloud "$@"
