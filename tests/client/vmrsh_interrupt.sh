#!/bin/sh
# Ctrl+C at vmrsh against the local in.rshd, as a terminal delivers it: a
# SIGINT to the process, which Wine turns into the console's Ctrl+C event.
# The remote command must stop (checked among the server's processes, which
# run on this machine), vmrsh must exit with 130, never 0; a second Ctrl+C
# within a second must end vmrsh at once even when the command ignores
# SIGINT, and leave no command behind.
#
# usage: vmrsh_interrupt.sh WINE VMRSH_EXE   (RSH_TEST_HOST/USER from daemons.sh)
set -u
wine=$1
vmrsh=$2
if [ -z "${RSH_TEST_HOST:-}" ] || [ -z "${RSH_TEST_USER:-}" ]; then
    if [ -n "${CI:-}" ]; then
        echo "CI must run the interop tests: RSH_TEST_HOST/USER are not set"
        exit 1
    fi
    echo "skipped: the daemons are not running (run scripts/test.sh as root)"
    exit 0
fi
out=$(mktemp)
keys=$(mktemp -u)
trap 'rm -f "$out" "$keys"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Seconds (tenths) until the remote process matching $1 appears (or is gone, with $2 = gone).
wait_remote() {
    for _ in $(seq 1 100); do
        if ps -eo args | grep -q "^$1"; then
            [ "${2:-}" != gone ] && return 0
        else
            [ "${2:-}" = gone ] && return 0
        fi
        sleep 0.1
    done
    return 1
}

# await_end PID TENTHS WHAT: waits up to TENTHS tenths of a second for PID
# to end; fails with "vmrsh still runs WHAT" and kills it otherwise.
await_end() {
    for _ in $(seq 1 "$2"); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    fail "$name: vmrsh still runs $3"
    kill -KILL "$1" 2>/dev/null
}

# run NAME COMMAND MARKER INTERRUPTS [OPTION]
run() {
    name=$1
    command=$2
    marker=$3
    interrupts=$4
    # shellcheck disable=SC2086
    "$wine" "$vmrsh" ${5:-} -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "$command" >"$out" 2>&1 </dev/null &
    pid=$!
    if ! wait_remote "$marker"; then
        fail "$name: the remote command did not start"
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        return
    fi
    sleep 0.5
    kill -INT "$pid"
    if [ "$interrupts" -gt 1 ]; then
        sleep 0.3
        kill -INT "$pid"
    fi
    start=$(date +%s%N)
    # Bounded: vmrsh must end within 5 s of the interrupt.
    await_end "$pid" 50 "5 s after the interrupt"
    wait "$pid"
    status=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    [ "$status" -eq 130 ] || fail "$name: exit status $status, expected 130"
    grep -q done "$out" && fail "$name: the command ran to its end: $(cat "$out")"
    wait_remote "$marker" gone || fail "$name: '$marker' still runs on the server"
    echo "$name: exit $status after ${ms} ms"
}

run "Ctrl+C stops the command" "sleep 28.517; echo done" "sleep 28[.]517" 1
run "a second Ctrl+C ends vmrsh" "trap '' INT; sleep 28.519; echo done" "sleep 28[.]519" 2
# No second channel: no signal reaches the command, which ends at its next
# write to the closed connection; vmrsh still reports the interrupt.
run "Ctrl+C with --merge-stderr" "sleep 3.521; echo done" "sleep 3[.]521" 1 --merge-stderr
# --login: Ctrl+C is a key for the remote side. Wine turns the terminal's
# SIGINT into the console's Ctrl+C event even in raw mode; vmrsh must pass
# it on as the byte 0x03 (the remote terminal then interrupts the command)
# and go on, and the login ends with its shell.
login_ctrl_c() {
    name="--login passes Ctrl+C on"
    mkfifo "$keys"
    "$wine" "$vmrsh" --login -L "$RSH_TEST_USER" -l "$RSH_TEST_USER" "$RSH_TEST_HOST" <"$keys" >"$out" 2>&1 &
    pid=$!
    exec 3>"$keys"
    sleep 3  # the shell's first read: keys typed before it may be dropped
    echo 'sleep 27.525' >&3
    if ! wait_remote "sleep 27[.]525"; then
        fail "$name: the remote command did not start: $(cat "$out")"
    else
        sleep 0.5
        kill -INT "$pid"
        wait_remote "sleep 27[.]525" gone || fail "$name: the remote command was not interrupted"
        kill -0 "$pid" 2>/dev/null || fail "$name: vmrsh ended on Ctrl+C"
    fi
    echo 'exit' >&3
    exec 3>&-
    await_end "$pid" 100 "10 s after exit"
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "$name: exit status $status after the shell's exit, expected 0"
    echo "$name: exit $status"
}
login_ctrl_c
[ "$failures" -eq 0 ]
