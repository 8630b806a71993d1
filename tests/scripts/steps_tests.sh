#!/bin/sh
# The steps of the test command (scripts/steps.sh, given as $1) on INT and
# TERM: the script ends at once with the shell's status for the signal (130,
# 143), every process of the running step ends, no later step starts, and the
# script's EXIT trap removes its throwaway home. INT goes to the script's whole
# process group, as a Ctrl+C in a terminal sends it; TERM to the script alone,
# as `kill` does. Without a signal, the steps run in turn and a failed one ends
# the script with its status. Each wait is bounded by `timeout` or, for the
# script itself, by the test's timeout.
set -eu
steps=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
bound=120
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL ($1): $2"
    failed=1
}

# check NAME SIGNAL TARGET EXPECTED_STATUS FIRST_STEP_STATUS
check() {
    name=$1 signal=$2 target=$3 expected=$4 first=$5
    dir="$work/$name"
    mkdir "$dir"
    mkfifo "$dir/started" "$dir/alive"
    cat >"$dir/script" <<EOF
set -eu
. "$steps"
home=\$(mktemp -d "$dir/home.XXXXXX")
trap 'rm -rf "\$home"' EXIT
# The first step: it and a process of its own (as a test program under ctest)
# hold "alive" open, opened before it tells it has started (the open waits for
# the reader); with a signal to come, it lasts until it is ended.
run_step sh -c 'exec 3>"\$2"; sleep \$1 & echo "\$!" >"\$3"; wait \$! || :; exit \$4' step \
    "$([ "$signal" = none ] && echo 0 || echo 100000)" "$dir/alive" "$dir/started" "$first"
run_step touch "$dir/second"
EOF
    # Reads "alive" until every process that holds it open has ended.
    timeout "$bound" cat "$dir/alive" >/dev/null &
    reader=$!
    setsid env --default-signal=INT,QUIT sh "$dir/script" &
    script=$!
    if ! timeout "$bound" head -n 1 "$dir/started" >/dev/null; then
        fail "$name" "the first step did not start"
    fi
    case $target in
    group) kill -s "$signal" -- "-$script" ;;
    script) kill -s "$signal" "$script" ;;
    esac
    status=0
    wait "$script" || status=$?
    [ "$status" -eq "$expected" ] || fail "$name" "the script ended with $status, not $expected"
    read_status=0
    wait "$reader" || read_status=$?
    [ "$read_status" -eq 0 ] || fail "$name" "a process of the first step is still there"
    if [ "$expected" -eq 0 ]; then
        [ -e "$dir/second" ] || fail "$name" "the second step did not run"
    else
        [ ! -e "$dir/second" ] || fail "$name" "the second step ran"
    fi
    for left in "$dir"/home.*; do
        [ ! -e "$left" ] || fail "$name" "the home $left is left"
    done
}

check ctrl_c INT group 130 0
check term TERM script 143 0
check no_signal none none 0 0
check failed_step none none 7 7

[ "$failed" -eq 0 ] && echo "all passed"
exit "$failed"
