#!/bin/sh
# Installs what is missing, builds the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it with CTest in a throwaway home.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}

# ccache, where installed, serves the objects of earlier builds again.
LAUNCHER=
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# Unity builds (the sources of each target compiled in batches); the fuzz
# targets' stored inputs run as tests of this build (fuzz_*_corpus). No
# benchmarks here: see below.
cmake -S . -B "$BUILD_DIR" -G Ninja $LAUNCHER \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_UNITY=ON -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

# The dialog openers under valgrind memcheck need a build without sanitizers
# (valgrind cannot run AddressSanitizer binaries): only that program and the
# libraries it links, in a folder of its own; the benchmark programs are
# compiled there too, as they link nothing more. With the whole suite, or when
# the ctest arguments name it.
MEMCHECK_DIR=${MEMCHECK_DIR:-build-memcheck}
memcheck=0
[ $# -eq 0 ] && memcheck=1
excluding=0
for arg in "$@"; do
    # The pattern after -E or -LE names what not to run.
    if [ "$excluding" -eq 0 ]; then
        case "$arg" in *memcheck*) memcheck=1 ;; esac
    fi
    case "$arg" in -E | --exclude-regex | -LE | --label-exclude) excluding=1 ;; *) excluding=0 ;; esac
done
if [ "$memcheck" -eq 1 ]; then
    cmake -S . -B "$MEMCHECK_DIR" -G Ninja $LAUNCHER \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
        -DQUORVEL_SANITIZE=OFF -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_UNITY=ON -DQUORVEL_BUILD_BENCH=ON >/dev/null
    cmake --build "$MEMCHECK_DIR" -j "$JOBS" --target dialog_openers_memcheck_tests benches
fi

TMP_ROOT=$(mktemp -d)
trap 'rm -rf "$TMP_ROOT"' EXIT INT TERM
mkdir -p "$TMP_ROOT/home" "$TMP_ROOT/config" "$TMP_ROOT/data" "$TMP_ROOT/runtime"
chmod 700 "$TMP_ROOT/runtime"

export HOME="$TMP_ROOT/home"
export XDG_CONFIG_HOME="$TMP_ROOT/config"
export XDG_DATA_HOME="$TMP_ROOT/data"
export XDG_RUNTIME_DIR="$TMP_ROOT/runtime"
export QT_QPA_PLATFORM=offscreen
export LC_ALL=C.UTF-8
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0"

ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
if [ "$memcheck" -eq 1 ]; then
    ctest --test-dir "$MEMCHECK_DIR" --output-on-failure -L memcheck
fi

# FUZZ_SECONDS > 0 also fuzzes each target that long with libFuzzer (a clang
# build of its own, scripts/fuzz.sh); only for the whole suite.
if [ $# -eq 0 ] && [ "${FUZZ_SECONDS:-0}" -gt 0 ]; then
    ./scripts/fuzz.sh "$FUZZ_SECONDS"
fi
