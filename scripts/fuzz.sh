#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz and runs each one over
# its seed corpus in fuzz/corpus/<target> for SECONDS (default 5); 0 runs every
# stored input once and nothing else. New inputs and the targets' temporary
# files go to a throwaway folder; crashes are written to build-fuzz/findings/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -eu
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-5}
[ $# -gt 0 ] && shift
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-$(nproc)}
CXX=${FUZZ_CXX:-clang++-16}
if [ -z "${FUZZ_CXX:-}" ]; then
    ./scripts/install-deps.sh clang-16 libclang-rt-16-dev
fi

# ccache, where installed, serves the objects of earlier builds again.
LAUNCHER=
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" $LAUNCHER \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzzers

TARGETS=${*:-$(ls fuzz/corpus)}
FINDINGS="$BUILD_DIR/findings"
mkdir -p "$FINDINGS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LC_ALL=C.UTF-8
status=0
for name in $TARGETS; do
    work=$(mktemp -d)
    if [ "$SECONDS_EACH" -gt 0 ]; then
        echo "== $name (${SECONDS_EACH}s)"
        mode="-max_total_time=$SECONDS_EACH"
    else
        echo "== $name (stored inputs)"
        mode="-runs=0"
    fi
    if ! TMPDIR="$work" "$BUILD_DIR/fuzz/$name" "$mode" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$FINDINGS/$name-" -print_final_stats=1 "$work" "fuzz/corpus/$name" \
        >"$FINDINGS/$name.log" 2>&1; then
        status=1
        tail -n 40 "$FINDINGS/$name.log"
    else
        grep -E "stat::number_of_executed_units|stat::new_units_added" "$FINDINGS/$name.log" || true
    fi
    rm -rf "$work"
done
exit $status
