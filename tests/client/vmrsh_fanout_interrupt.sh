#!/bin/sh
# Ctrl+C at vmrsh -w against in.rshd on four of the fan-out addresses
# (tests/interop/daemons.sh hosts N), as a terminal delivers it: a SIGINT to
# the Wine process. Once: vmrsh lists the hosts still running and goes on.
# Twice within a second: the commands get SIGINT, vmrsh exits 130 and no
# command is left on the server.
#
# usage: vmrsh_fanout_interrupt.sh WINE VMRSH_EXE   (env file of daemons.sh sourced)
set -u
wine=$1
vmrsh=$2
if [ -z "${RSH_TEST_USER:-}" ] || [ "${RSH_TEST_FANOUT_HOSTS:-0}" -lt 4 ]; then
    if [ -n "${CI:-}" ]; then
        echo "CI must run the interop tests: RSH_TEST_USER/RSH_TEST_FANOUT_HOSTS are not set"
        exit 1
    fi
    echo "skipped: the daemons do not serve the fan-out addresses (daemons.sh hosts 4)"
    exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Waits (at most 10 s) until $1 remote commands match $2.
wait_count() {
    for _ in $(seq 1 100); do
        [ "$(ps -eo args | grep -c "^$2")" -eq "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

marker="sleep 27[.]613"
"$wine" "$vmrsh" -l "$RSH_TEST_USER" -w '127.0.1.[1-4]' "sleep 27.613; echo done" >"$out" 2>&1 </dev/null &
pid=$!
if ! wait_count 4 "$marker"; then
    fail "the four remote commands did not start: $(cat "$out")"
    kill -KILL "$pid" 2>/dev/null
    exit 1
fi
sleep 0.5
kill -INT "$pid"
sleep 1.5
kill -0 "$pid" 2>/dev/null || fail "one Ctrl+C ended vmrsh"
grep -q "still running on 4 host(s): 127.0.1.\[1-4\]" "$out" || fail "no list of the running hosts: $(cat "$out")"
wait_count 4 "$marker" || fail "one Ctrl+C stopped remote commands"
kill -INT "$pid"
sleep 0.3
kill -INT "$pid"
for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    fail "vmrsh still runs 5 s after the second Ctrl+C"
    kill -KILL "$pid" 2>/dev/null
fi
wait "$pid"
status=$?
[ "$status" -eq 130 ] || fail "exit status $status, expected 130"
grep -q done "$out" && fail "a command ran to its end: $(cat "$out")"
wait_count 0 "$marker" || fail "commands still run on the server"
echo "fan-out Ctrl+C: exit $status"
[ "$failures" -eq 0 ]
