#!/bin/sh
# Installs the Debian packages the build, the program and the tests need, and
# the further packages named as arguments (scripts/fuzz.sh names its clang).
# Idempotent: does nothing (and prints nothing) when everything is present.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config lld
qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
libboost-dev libboost-program-options-dev
libspdlog-dev libfmt-dev nlohmann-json3-dev
googletest libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth x11-apps x11-xserver-utils xdotool netpbm fonts-dejavu-core valgrind gdb
qtkeychain-qt6-dev libsecret-1-0 dbus dbus-daemon gnome-keyring
bootstrap-icons
$*
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
