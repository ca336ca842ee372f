#!/usr/bin/env bash
# vmrsh.exe under Wine side by side with Debian's netkit rsh client, both
# against the local in.rshd (started by tests/interop/daemons.sh), in one run
# so that both see the same machine load. Prints figures, asserts nothing.
#
#   set -a; . /tmp/vmrsh-interop/env; set +a; benchmarks/vmrsh_bench.sh [MiB] [runs] [rounds]
#
# MiB (default 64) is the size of the download and of the upload, runs
# (default 50) the number of back-to-back runs of `true`; every figure is the
# best of `rounds` (default 3). The per-run time comes last: `runs` x
# `rounds` runs of each client and of wine_start.exe (a program that does
# nothing: Wine's own start) in turn, one of each at a time, and their
# medians and fastest: this machine's Wine starts vary by a factor of three
# from one minute to the next, and only samples taken side by side compare.
# (vmrsh --help is not that reference: it is vmrsh's own start, with the
# libraries vmrsh loads.) The transfer rates come after it: each client
# moves the file once and five times over in one run, in turn, and the rate
# is the four extra files' bytes over the difference of the medians, so that
# what every run pays once (the program's start, the connection and its end)
# does not count as moving data. VMRSH_BASELINE=<folder with an earlier
# vmrsh.exe and its VMRSHV11.dll> adds that build as a third column, for a
# before/after comparison under the same load. The netkit client (package rsh-client) runs
# as root, so the test account's .rhosts must trust root from 127.0.0.1,
# which daemons.sh sets up; vmrsh sends the Windows login name, which under
# Wine is the Unix user: root here as well. The transfer rates are also
# drawn, against netkit's, into docs/plots/transfer-rates.png (BENCH_PLOTS=DIR
# elsewhere; plot.sh installs gnuplot when it is missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-64}
runs=${2:-50}
rounds=${3:-3}
: "${RSH_TEST_HOST:?source the env file of daemons.sh first}" "${RSH_TEST_USER:?}"
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
netkit=$(command -v netkit-rsh || true)
[[ -n $netkit ]] || { echo "vmrsh_bench.sh: netkit-rsh not found (apt-get install rsh-client)" >&2; exit 1; }
cd "$root/build/bin"
work=$(mktemp -d)
# A persistent wineserver for the whole run, as a Wine session has while its
# programs run: without it every program that starts after a pause brings up
# the server and Wine's services again, which no client should be charged
# with. One this script started is stopped at the end.
own_server=""
wineserver -p >/dev/null 2>&1 && own_server=1
trap 'rm -rf "$work"; [[ -n $own_server ]] && wineserver -k >/dev/null 2>&1; true' EXIT
wine ./vmrsh.exe --version >/dev/null 2>&1 || true
bytes=$((mib << 20))
head -c "$bytes" /dev/urandom >"$work/in.bin"
baseline=${VMRSH_BASELINE:+$(cd "$VMRSH_BASELINE" && pwd)}
export RSH_TEST_HOST RSH_TEST_USER bytes runs work netkit baseline

# The clients as a user types them; the command reaches both the same way.
vmrsh() { wine ./vmrsh.exe -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "$@"; }
nk() { "$netkit" -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "$@"; }
# Wine looks for VMRSHV11.dll beside the program first.
base() { wine "$baseline/vmrsh.exe" -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "$@"; }
export -f vmrsh nk base
clients=(vmrsh)
[[ -n $baseline ]] && clients+=(base)
clients+=(nk)

# Microseconds of one run of a shell snippet.
measure() {
    local s e
    s=$(date +%s%N)
    bash -c "$1"
    e=$(date +%s%N)
    echo $(((e - s) / 1000))
}
declare -A t
keep() { [[ -z ${t[$1]:-} || $2 -lt ${t[$1]} ]] && t[$1]=$2 || true; }
seconds() { printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)); }
rate() { echo "scale=1; $bytes / $1" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

# Each download and upload is checked once for its bytes.
check() {
    local client=$1
    bash -c "$client 'cat $work/in.bin' </dev/null >$work/out.bin"
    cmp -s "$work/in.bin" "$work/out.bin" && echo byte-exact || echo DIFFERENT
    bash -c "$client 'cat >$work/up.bin' <$work/in.bin >/dev/null"
    cmp -s "$work/in.bin" "$work/up.bin" && echo byte-exact || echo DIFFERENT
}
chmod 0644 "$work/in.bin"
chmod 0777 "$work"
# On loopback client and server share one port space: every connection back
# for standard error leaves the server's reserved port in TIME_WAIT for a
# minute (the server closes first), and a bind to such a port fails. Between
# two hosts those ports are the server's own; here they crowd the range the
# client searches. A failed bind costs a native program microseconds and a
# Wine program a hundred times more, so each client's timed rounds start on a
# range that such ports have left, and neither pays for the other's.
reserved_time_wait() {
    ss -Htan state time-wait | awk '{split($3, a, ":"); if (a[2] >= 512 && a[2] < 1024) n++} END {print n + 0}'
}
wait_for_reserved_ports() {
    local waited
    for ((waited = 0; waited < 70 && $(reserved_time_wait) > 0; ++waited)); do
        ((waited == 0)) && echo "waiting up to 70 s for reserved ports in TIME_WAIT to go" >&2
        sleep 1
    done
}
wait_for_reserved_ports
warm_and_check() {
    local client=$1 down_ok up_ok
    $client true </dev/null
    read -r down_ok up_ok < <(check "$client" | paste -sd' ')
    [[ $down_ok == byte-exact && $up_ok == byte-exact ]] ||
        echo "$client: download $down_ok, upload $up_ok" >&2
}
for client in "${clients[@]}"; do
    [[ $client != nk ]] && warm_and_check "$client"
done
wait_for_reserved_ports

# Each figure is the best of its rounds; the rounds of the Wine clients
# take turns, so that a change in the machine's load meets both.
round_of() {
    local client=$1
    keep "$client,down" "$(measure "$client 'cat $work/in.bin' </dev/null >/dev/null")"
    keep "$client,up" "$(measure "$client 'cat >/dev/null' <$work/in.bin >/dev/null")"
    keep "$client,true" "$(measure "for ((i = 0; i < runs; ++i)); do $client true </dev/null; done")"
}
for ((round = 0; round < rounds; ++round)); do
    for client in "${clients[@]}"; do
        [[ $client != nk ]] && round_of "$client"
    done
    # What Wine itself costs per program start: a program that does nothing.
    keep start "$(measure "for ((i = 0; i < runs; ++i)); do wine ./wine_start.exe; done")"
done
wait_for_reserved_ports
warm_and_check nk
wait_for_reserved_ports
for ((round = 0; round < rounds; ++round)); do
    round_of nk
done

# Per-run time, interleaved (see the top). Reserved ports in TIME_WAIT are
# what each client leaves the other here, as on any machine that runs both.
declare -A samples
for ((i = 0; i < runs * rounds; ++i)); do
    samples[start]+=" $(measure "wine ./wine_start.exe")"
    for client in "${clients[@]}"; do
        samples[$client]+=" $(measure "$client true </dev/null")"
    done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR] = $1} END {printf "%.1f", a[int((NR + 1) / 2)] / 1000}'; }
fastest() { tr ' ' '\n' <<<"$1" | grep . | sort -n | head -1 | awk '{printf "%.1f", $1 / 1000}'; }
# The machine's speed changes between minutes, not between the three
# programs of one turn: the median over the turns of what a run of true
# costs beyond Wine's start, against twice the netkit client's run of the
# same turn, compares like with like whatever the machine did meanwhile.
paired() {
    local turns extra budget met n
    turns=$(paste -d' ' <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) <(tr ' ' '\n' <<<"$3" | grep .))
    extra=$(awk '{print $1 - $2}' <<<"$turns" | sort -n | awk '{a[NR] = $1} END {printf "%.1f", a[int((NR + 1) / 2)] / 1000}')
    budget=$(awk '{print 2 * $3}' <<<"$turns" | sort -n | awk '{a[NR] = $1} END {printf "%.1f", a[int((NR + 1) / 2)] / 1000}')
    met=$(awk '$1 - $2 <= 2 * $3 {n++} END {print n + 0}' <<<"$turns")
    n=$(grep -c . <<<"$turns")
    echo "$extra ms against $budget ms, within it in $met of $n turns"
}

# Transfer rates: what moving the data costs, without the program start, the
# connection and its end, which every run pays once whatever it moves (the
# per-run time covers those). Each client downloads and uploads the file
# once and five times over in one run, the clients taking turns; the rate is
# the four extra files' bytes over the difference of the two medians.
cat "$work/in.bin" "$work/in.bin" "$work/in.bin" "$work/in.bin" "$work/in.bin" >"$work/big.bin"
chmod 0644 "$work/big.bin"
flow_rounds=$((rounds < 5 ? 5 : rounds))
declare -A flows
for ((i = 0; i < flow_rounds; ++i)); do
    for client in "${clients[@]}"; do
        flows[$client,down1]+=" $(measure "$client 'cat $work/in.bin' </dev/null >/dev/null")"
        flows[$client,down5]+=" $(measure "$client 'cat $work/big.bin' </dev/null >/dev/null")"
        flows[$client,up1]+=" $(measure "$client 'cat >/dev/null' <$work/in.bin >/dev/null")"
        flows[$client,up5]+=" $(measure "$client 'cat >/dev/null' <$work/big.bin >/dev/null")"
    done
done
# MB/s from the medians (ms) of one and of five files.
flow_rate() { echo "scale=1; 4 * $bytes / 1000 / ($2 - $1)" | bc; }
flow() {
    local c=$1 d=$2
    flow_rate "$(median "${flows[$c,${d}1]}")" "$(median "${flows[$c,${d}5]}")"
}

row() { printf '%-34s %10ss %10ss %8s\n' "$1" "$(seconds "$2")" "$(seconds "$3")" "$(ratio "$2" "$3")"; }
per() { echo "scale=1; $1 / 1000 / $runs" | bc; }
report() {
    local label=$1 c=$2
    echo
    printf '%-34s %11s %11s %8s\n' "$label, $mib MiB, best of $rounds" "$label" netkit-rsh ratio
    row "download (cat file >/dev/null)" "${t[$c,down]}" "${t[nk,down]}"
    row "upload (cat >/dev/null)" "${t[$c,up]}" "${t[nk,up]}"
    row "$runs runs of true" "${t[$c,true]}" "${t[nk,true]}"
    printf '%-34s %10s  %10s\n' "throughput MB/s down / up" "$(rate "${t[$c,down]}")/$(rate "${t[$c,up]}")" \
        "$(rate "${t[nk,down]}")/$(rate "${t[nk,up]}")"
    echo "per run of true, best loop: $label $(per "${t[$c,true]}") ms, netkit $(per "${t[nk,true]}") ms," \
        "Wine starting a program that does nothing $(per "${t[start]}") ms"
    local mine nk start
    mine=$(median "${samples[$c]}") nk=$(median "${samples[nk]}") start=$(median "${samples[start]}")
    echo "per run of true, median of $((runs * rounds)) interleaved: $label $mine ms, netkit $nk ms," \
        "Wine's start $start ms; target 2 x netkit + start = $(echo "2 * $nk + $start" | bc) ms"
    mine=$(fastest "${samples[$c]}") nk=$(fastest "${samples[nk]}") start=$(fastest "${samples[start]}")
    echo "per run of true, fastest of $((runs * rounds)) interleaved: $label $mine ms, netkit $nk ms," \
        "Wine's start $start ms; target 2 x netkit + start = $(echo "2 * $nk + $start" | bc) ms"
    echo "per run of true beyond Wine's start, turn by turn (median): $label" \
        "$(paired "${samples[$c]}" "${samples[start]}" "${samples[nk]}") (target: 2 x netkit)"
    local down up nk_down nk_up
    down=$(flow "$c" down) up=$(flow "$c" up) nk_down=$(flow nk down) nk_up=$(flow nk up)
    echo "transfer rate MB/s down / up, $((4 * mib)) MiB more in one run, medians of $flow_rounds interleaved:" \
        "$label $down/$up, netkit $nk_down/$nk_up; $label/netkit $(ratio "$down" "$nk_down")/$(ratio "$up" "$nk_up")" \
        "(target 0.5)"
}
[[ -n $baseline ]] && report baseline base
report vmrsh vmrsh

# The rates as a plot beside the figures.
{
    echo "vmrsh $(flow vmrsh down) $(flow vmrsh up)"
    [[ -n $baseline ]] && echo "earlier-build $(flow base down) $(flow base up)"
    echo "netkit-rsh $(flow nk down) $(flow nk up)"
} >"$work/rates.dat"
bash "$root/benchmarks/plot.sh" rates "$work/rates.dat" "${BENCH_PLOTS:-$root/docs/plots}/transfer-rates.png"
