# Sourced by the scripts that run long steps (builds, test suites): INT or TERM
# ends the script at once, with the shell's status for it (130, 143), after
# the step that runs has been given the same signal and has ended. The EXIT
# trap of the script runs on the way out.
#
# A shell that waits for a command in the foreground takes a signal only once
# that command has ended, and a Ctrl+C reaches the whole foreground process
# group: the step would end, and the script go on to the next one. So each
# step runs in the background, in a session of its own, and the script waits
# for it with `wait`, which a signal ends at once. Asynchronous commands of a
# script start with INT and QUIT ignored: the step gets their default actions
# back.

stepping=

# Gives the running step (its whole process group) the signal $1, waits for
# it, and ends the script with status $2. What is left of the step's group
# then (processes that ignore INT, as a script's asynchronous commands do) is
# given TERM.
stop_steps() {
    trap - INT TERM
    if [ -n "$stepping" ] && [ -n "${!:-}" ]; then
        kill -s "$1" -- "-$!" 2>/dev/null || :
        wait "$!" 2>/dev/null || :
        kill -s TERM -- "-$!" 2>/dev/null || :
    fi
    exit "$2"
}
trap 'stop_steps INT 130' INT
trap 'stop_steps TERM 143' TERM

# Runs "$@" as a step; answers its status.
run_step() {
    stepping=1
    setsid env --default-signal=INT,QUIT "$@" &
    step_status=0
    wait "$!" || step_status=$?
    stepping=
    return "$step_status"
}
