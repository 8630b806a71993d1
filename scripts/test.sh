#!/bin/sh
# Installs what is missing, builds the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it with CTest in a throwaway home; with
# the whole suite, builds it again without sanitizers and without unity and
# runs it there under a perturbed allocator (see below).
set -eu
cd "$(dirname "$0")/.."

# INT, TERM, HUP and QUIT (Ctrl+C, kill, a closed terminal, Ctrl+\) end the
# script at once: see steps.sh.
. ./scripts/steps.sh
TMP_ROOT=
trap '[ -z "$TMP_ROOT" ] || rm -rf "$TMP_ROOT"' EXIT

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}

# ccache, where installed, serves the objects of earlier builds again.
LAUNCHER=
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
# LLVM's linker: the test programs link several times faster than with ld.
LINKER=-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld

# Unity builds (the sources of each target compiled in batches); the fuzz
# targets' stored inputs run as tests of this build (fuzz_*_corpus). No
# benchmarks here: see below. The libraries and the program are optimized
# (-O1); the tests' own sources are not (-O0), which takes about two fifths
# off compiling them, most of this build's time, for little more run time.
cmake -S . -B "$BUILD_DIR" -G Ninja $LAUNCHER $LINKER \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DQUORVEL_TEST_OPTIMIZATION=-O0 \
    -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_UNITY=ON -DQUORVEL_BUILD_BENCH=OFF >/dev/null
run_step cmake --build "$BUILD_DIR" -j "$JOBS"

# The second build, without sanitizers and without unity (build-memcheck):
# every target compiled source by source, so that no source compiles only
# because a unity neighbour brought in an include or a using-directive. The
# suite runs there once more under a perturbed allocator (freed memory is
# filled, so a read of it inside Qt, which AddressSanitizer does not see,
# crashes), the valgrind run of the dialog openers among it (valgrind cannot
# run AddressSanitizer binaries). Made with the whole suite, or when the ctest
# arguments name "memcheck"; it then runs the same ctest arguments.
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
    cmake -S . -B "$MEMCHECK_DIR" -G Ninja $LAUNCHER $LINKER \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
        -DQUORVEL_SANITIZE=OFF -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_UNITY=OFF -DQUORVEL_BUILD_BENCH=ON >/dev/null
    run_step cmake --build "$MEMCHECK_DIR" -j "$JOBS"
fi

TMP_ROOT=$(mktemp -d)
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

# Both passes run, whatever the first one finds.
status=0
run_step ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@" || status=1
if [ "$memcheck" -eq 1 ]; then
    run_step env MALLOC_PERTURB_=165 GLIBC_TUNABLES=glibc.malloc.tcache_count=0 \
        ctest --test-dir "$MEMCHECK_DIR" --output-on-failure -j "$JOBS" "$@" || status=1
fi
[ "$status" -eq 0 ] || exit "$status"

# FUZZ_SECONDS > 0 also fuzzes each target that long with libFuzzer (a clang
# build of its own, scripts/fuzz.sh); only for the whole suite. In the
# foreground, as it may ask sudo's password to install clang: a Ctrl+C ends it
# with the script, a TERM to the script alone once it is done.
if [ $# -eq 0 ] && [ "${FUZZ_SECONDS:-0}" -gt 0 ]; then
    ./scripts/fuzz.sh "$FUZZ_SECONDS"
fi
