# Sourced by the scripts that run long steps (builds, test suites): INT, TERM,
# HUP or QUIT ends the script at once, with the shell's status for it (130,
# 143, 129, 131), after the step that runs has been given the same signal and
# has ended. The EXIT trap of the script runs on the way out.
#
# A shell that waits for a command in the foreground takes a signal only once
# that command has ended, and a Ctrl+C reaches the whole foreground process
# group: the step would end, and the script go on to the next one. So each
# step runs in the background, in a session of its own, and the script waits
# for it with `wait`, which a signal ends at once. Asynchronous commands of a
# script start with INT and QUIT ignored: the step gets their default actions
# back.

# The running step's process id (that of its process group and session too),
# from its fork until it has been waited for.
step=
# Set from just before a step's fork until $step holds its id: a signal that
# comes meanwhile is held in $held, and run_step acts on it then.
forking=
held=

# Takes the signal $1 that ends the script with status $2.
on_signal() {
    if [ -n "$forking" ]; then
        held="$1 $2"
    else
        stop_steps "$1" "$2"
    fi
}

# Sleeps a tenth of a second; fails, without sleeping, once the stop has
# lasted $1 tenths.
tick() {
    [ "$ticks" -lt "$1" ] || return 1
    sleep 0.1
    ticks=$((ticks + 1))
}

# Gives the running step (its whole process group) the signal $1, waits for
# it, and ends the script with status $2; later signals are ignored meanwhile.
# A step that has not made its session yet (it has just been forked) has run
# nothing of its own: it is given TERM. What is left of the group once the
# step's leader has ended (processes that ignore the signal, as a script's
# asynchronous commands do INT), or 10 s after the signal, is given TERM, and
# what is still there 10 s later KILL.
stop_steps() {
    trap '' INT TERM HUP QUIT
    if [ -n "$step" ]; then
        kill -s "$1" -- "-$step" 2>/dev/null || kill -s TERM "$step" 2>/dev/null || :
        ticks=0
        while kill -s 0 "$step" 2>/dev/null && tick 100; do :; done
        kill -s TERM -- "-$step" 2>/dev/null || :
        while kill -s 0 -- "-$step" 2>/dev/null && tick 200; do :; done
        kill -s KILL -- "-$step" 2>/dev/null || :
    fi
    exit "$2"
}
trap 'on_signal INT 130' INT
trap 'on_signal TERM 143' TERM
trap 'on_signal HUP 129' HUP
trap 'on_signal QUIT 131' QUIT

# Runs "$@" as a step; answers its status. A signal held before the fork is
# seen by the forked shell, which then starts nothing.
run_step() {
    forking=1
    { [ -z "$held" ] || exit; exec setsid env --default-signal=INT,QUIT "$@"; } &
    step=$!
    forking=
    [ -z "$held" ] || stop_steps $held
    step_status=0
    wait "$step" || step_status=$?
    step=
    return "$step_status"
}
