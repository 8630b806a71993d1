#!/bin/sh
# The test command (scripts/test.sh, given as $1) run as it is, with stand-ins
# for cmake and ctest first on PATH: a configure call returns at once, and each
# build and suite (a step) notes that it ran and whether it leads a session of
# its own. The step a row holds tells it has started and runs, with a child of
# its own as a test program under ctest, until it is ended; a row can instead
# hold a step before it has its session (a stand-in for setsid that waits). On
# INT, TERM, HUP or QUIT the script ends with the shell's status for it (130,
# 143, 129, 131), the held step got the same signal and ended with every
# process of its own, no later step started, and the throwaway home (made in
# TMPDIR, the row's own folder) is gone. INT, HUP and QUIT go to the script's
# whole process group, as a terminal sends them; TERM to the script alone, as
# `kill` does. Without a signal every step runs, and a failed one ends the
# script with its status (a failed suite with 1, once the other suite has
# run). Each wait is bounded by `timeout`.
set -eu
test_sh=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
real_setsid=$(command -v setsid)
bound=90
# A held step's child ends by itself only long after every bound here, in case
# nothing else ends it.
life=$((bound * 3))
# A process ended by QUIT leaves no core file (the steps run in the source
# tree).
ulimit -c 0
work=$(mktemp -d)
work=$(cd "$work" && pwd)
failed=0
script=
dir=
readers=

# Ends what a row left running: the script with what it runs in the
# foreground, and the held steps.
stop_left() {
    kill -s KILL -- "-$script" 2>/dev/null || :
    if [ -f "$dir/pids" ]; then
        while read -r pid; do
            kill -s KILL -- "-$pid" "$pid" 2>/dev/null || :
        done <"$dir/pids"
    fi
}

on_signal() {
    trap '' INT TERM HUP QUIT
    [ -z "$script" ] || stop_left
    [ -z "$readers" ] || kill $readers 2>/dev/null || :
    exit "$1"
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP
trap 'on_signal 131' QUIT
trap 'rm -rf "$work"' EXIT

echo "$life $real_setsid" >"$work/config"
cat >"$work/stand-in" <<'EOF'
#!/bin/sh
# Stands in for cmake, ctest and setsid, as the link to it in the row's bin/
# is named. The row's folder tells: "hold", the held step and how it is held
# (run: until it is ended; stubborn: ignoring every signal but KILL, its child
# too; start: before it has its session); "fail", a failing step and its
# status.
set -eu
dir=$(cd "$(dirname "$0")/.." && pwd)
read -r life real_setsid <"$dir/../config"
read -r hold held <"$dir/hold"
read -r failing status <"$dir/fail"
name=
prev=
for arg; do
    case $prev in
    --build) name=build-${arg##*/} ;;
    --test-dir) name=suite-${arg##*/} ;;
    esac
    prev=$arg
done

if [ "${0##*/}" = setsid ]; then
    if [ "$hold" = start ] && [ "$name" = "$held" ]; then
        echo "$$" >>"$dir/pids"
        echo "$$" >"$dir/started"
        exec sleep "$life"
    fi
    exec "$real_setsid" "$@"
fi
[ "$1" != -S ] || exit 0

# The fields after the command's name: state, parent, process group, session.
read -r stat <"/proc/$$/stat"
set -- ${stat##*) }
if [ "$4" = $$ ]; then
    echo "$name" >>"$dir/steps"
else
    echo "$name(no session of its own)" >>"$dir/steps"
fi
if [ "$name" = "$held" ]; then
    echo "$$" >>"$dir/pids"
    for signal in INT TERM HUP QUIT; do
        if [ "$hold" = stubborn ]; then
            trap "echo $signal >>\"\$dir/signals\"" "$signal"
        else
            trap "echo $signal >>\"\$dir/signals\"; trap - $signal; kill -s $signal \$\$" "$signal"
        fi
    done
    # "alive" is opened before the step tells it has started: the open waits
    # for the test's reader.
    exec 3>"$dir/alive"
    if [ "$hold" = stubborn ]; then
        (trap '' INT TERM HUP QUIT && exec sleep "$life") &
    else
        env --default-signal=INT,QUIT sleep "$life" &
    fi
    child=$!
    echo "$$ $HOME" >"$dir/started"
    # A stubborn step waits on through the signals it takes.
    until wait "$child"; do
        [ $? -gt 128 ] || break
    done
fi
[ "$name" != "$failing" ] || exit "$status"
EOF
chmod +x "$work/stand-in"

fail() {
    echo "FAIL ($name): $1"
    row_failed=1
}

# check NAME SIGNAL TARGET HOW:HELD_STEP|- STATUS STEPS [FAILING_STEP STATUS]
check() {
    name=$1 signal=$2 target=$3 hold=$4 expected=$5 steps=$6
    dir="$work/$name"
    row_failed=0
    mkdir "$dir" "$dir/bin" "$dir/tmp"
    mkfifo "$dir/started" "$dir/alive" "$dir/done"
    ln -s "$work/stand-in" "$dir/bin/cmake"
    ln -s "$work/stand-in" "$dir/bin/ctest"
    case $hold in start:*) ln -s "$work/stand-in" "$dir/bin/setsid" ;; esac
    echo "${hold%%:*} ${hold#*:}" >"$dir/hold"
    echo "${7:--} ${8:-0}" >"$dir/fail"

    # Each reads until every process that holds its file open has ended:
    # "done", the script and all it started; "alive", the held step and its
    # child.
    timeout "$bound" cat "$dir/done" >/dev/null &
    done_reader=$!
    readers=$done_reader
    alive_reader=
    case $hold in run:* | stubborn:*)
        timeout "$bound" cat "$dir/alive" >/dev/null &
        alive_reader=$!
        readers="$readers $alive_reader"
        ;;
    esac
    "$real_setsid" env -u FUZZ_SECONDS --default-signal=INT,QUIT PATH="$dir/bin:$PATH" \
        TMPDIR="$dir/tmp" BUILD_DIR="$dir/asan" MEMCHECK_DIR="$dir/memcheck" \
        sh "$test_sh" 9>"$dir/done" </dev/null >"$dir/output" 2>&1 &
    script=$!

    home=
    if [ "$hold" != - ]; then
        if started=$(timeout "$bound" head -n 1 "$dir/started"); then
            home=${started#* }
            case $target in
            group) kill -s "$signal" -- "-$script" ;;
            script) kill -s "$signal" "$script" ;;
            esac
        else
            fail "the held step did not start"
        fi
    fi

    left=0
    wait "$done_reader" || left=1
    [ "$left" -eq 0 ] || fail "the script, or a process it started, did not end"
    if [ -n "$alive_reader" ] && ! wait "$alive_reader"; then
        fail "a process of the held step is still there"
        left=1
    fi
    [ "$left" -eq 0 ] || stop_left
    status=0
    wait "$script" || status=$?
    script=
    readers=

    [ "$status" -eq "$expected" ] || fail "the script ended with $status, not $expected"
    ran=$(tr '\n' ' ' 2>/dev/null <"$dir/steps" || :)
    [ "$ran" = "$steps " ] || fail "the steps that ran were: ${ran:-none}; not: $steps"
    case $hold in run:* | stubborn:*)
        # A stubborn step gets TERM too, and KILL.
        want=$signal
        [ "${hold%%:*}" != stubborn ] || want="$signal TERM"
        got=$(tr '\n' ' ' 2>/dev/null <"$dir/signals" || :)
        [ "$got" = "$want " ] || fail "the held step got: ${got:-no signal}; not: $want"
        case ${hold#*:} in suite-*)
            case $home in "$dir/tmp/"?*) ;; *) fail "the home $home is not in TMPDIR" ;; esac
            ;;
        esac
        ;;
    esac
    kept=$(ls -A "$dir/tmp")
    [ -z "$kept" ] || fail "left in TMPDIR: $kept"
    if [ "$row_failed" -ne 0 ]; then
        failed=1
        sed 's/^/    /' "$dir/output"
    fi
}

all="build-asan build-memcheck suite-asan suite-memcheck"
check ctrl_c INT group run:build-asan 130 "build-asan"
check term TERM script run:suite-asan 143 "build-asan build-memcheck suite-asan"
check hangup HUP group run:suite-asan 129 "build-asan build-memcheck suite-asan"
check quit QUIT group run:suite-memcheck 131 "$all"
check stubborn INT group stubborn:suite-asan 130 "build-asan build-memcheck suite-asan"
check starting INT group start:suite-asan 130 "build-asan build-memcheck"
check no_signal none none - 0 "$all"
check failed_build none none - 7 "build-asan" build-asan 7
check failed_suite none none - 1 "$all" suite-asan 7

[ "$failed" -eq 0 ] && echo "all passed"
exit "$failed"
