#!/usr/bin/env bash
# vmrsh -w beside Debian's pdsh (-R rsh) and ClusterShell's clush (-R rsh),
# all against the real in.rshd on N hosts: each host a network namespace of
# its own on one bridge, with its own address, hostname (a UTS namespace),
# port space and in.rshd, as N real machines on one network are. Prints
# figures, asserts nothing.
#
#   benchmarks/fanout_bench.sh [N...]        (default: 16 64 256; as root)
#   FANOUT_KEEP=1 keeps the work folder (each client's standard error of the
#   last run of every row) for a look at lost hosts.
#   FANOUT_TIMED=0 skips the timed table (only the back-to-back runs).
#   FANOUT_REQUESTS=0 skips counting Wine's server requests.
#   BENCH_PLOTS=DIR puts the plot elsewhere than docs/plots (fanout.png:
#   seconds against N for each command and client, drawn by plot.sh).
#
# For each N and each command (`true`, `hostname`, 1 MiB of output in lines
# of 100 bytes) the clients run with -f 64, FANOUT_ROUNDS rounds (5) with
# their order rotated each round; the table gives medians in seconds (Wine's
# process start included), the ratios vmrsh/pdsh and vmrsh/clush, vmrsh's
# peak memory and the hosts each client lost (a host lost is one whose
# output did not all arrive). Then Wine's bare start, each client's one-host
# cost and cost per extra host, vmrsh's round trips to Wine's server per
# host, and three back-to-back runs of each client on the largest N that
# count lost hosts again.
#
# Setup: the script's own network and mount namespaces (nothing of the
# machine's network is touched); in them a bridge with the client's address
# 10.77.0.1, and per host a network namespace joined to the bridge by a veth
# pair, its address 10.77.B.H, the hostname fanout-N and one socat with
# in.rshd listening on port 514, with a Debian host's limit of 1024 open
# files (FANOUT_HOST_FILES). A private /etc/hosts (mount namespace)
# names the hosts and the client, and the test user's .rhosts trusts the
# client. The Wine prefix and its wineserver live in the client's namespace
# (Wine makes sockets in the wineserver). Installs what it needs (pdsh,
# clustershell, rsh-client, rsh-server, socat, bc, iproute2) with apt when
# missing; never run by CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) -eq 0 ]] || { echo "fanout_bench.sh: run as root (namespaces, reserved ports)" >&2; exit 1; }
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(16 64 256)
vmrsh_exe=$root/build/bin/vmrsh.exe
[[ -x $vmrsh_exe ]] || { echo "fanout_bench.sh: build vmrsh first (cmake --build build --target vmrsh)" >&2; exit 1; }

if [[ ${1:-} != --inside ]]; then
    missing=()
    for p in pdsh clustershell rsh-client rsh-server socat bc iproute2; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "fanout_bench.sh: installing ${missing[*]}" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    user=${VMRSH_INTEROP_USER:-rshtest}
    id -u "$user" >/dev/null 2>&1 || bash "$root/tests/interop/daemons.sh" start >/dev/null
    work=$(mktemp -d /tmp/vmrsh-fanout-bench.XXXXXX)
    trap 'if [[ -n ${FANOUT_KEEP:-} ]]; then echo "kept $work" >&2; else rm -rf "$work"; fi' EXIT
    export FANOUT_USER=$user FANOUT_WORK=$work
    unshare --net --mount --propagation private "$0" --inside "${counts[@]}"
    exit
fi
shift
counts=("$@")
user=$FANOUT_USER
work=$FANOUT_WORK
fan=${FANOUT_F:-64}
rounds=${FANOUT_ROUNDS:-5}
max=0
for n in "${counts[@]}"; do ((n > max)) && max=$n; done

address() { local i=$(($1 - 1)); echo "10.77.$((1 + i / 250)).$((i % 250 + 1))"; }
client_address=10.77.0.1

# ---------------------------------------------------------------- the hosts
ip link set lo up
ip link add fanout-br type bridge
ip addr add "$client_address/16" dev fanout-br
ip link set fanout-br up
home=$(getent passwd "$user" | cut -d: -f6)
{
    # The machine's own names stay: a lookup of this host's name that misses
    # the file goes to a DNS server the namespace cannot reach.
    grep -v '# vmrsh-interop$' /etc/hosts
    echo "$client_address fanout-client"
    for ((i = 1; i <= max; i++)); do echo "$(address "$i") fanout-$i"; done
} >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
rhosts=$work/rhosts
printf '%s root\nfanout-client root\n' "$client_address" >"$rhosts"
chown "$user": "$rhosts"
chmod 0600 "$rhosts"
touch "$home/.rhosts"
mount --bind "$rhosts" "$home/.rhosts"
pids=()
host_files=${FANOUT_HOST_FILES:-1024}
for ((i = 1; i <= max; i++)); do
    ns=fanout-$i
    ip netns add "$ns"
    ip link add "fanout-v$i" type veth peer name eth0 netns "$ns"
    ip link set "fanout-v$i" master fanout-br up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$(address "$i")/16" dev eth0
    ip -n "$ns" link set eth0 up
    # in.rshd closes every descriptor below its limit before it runs the
    # shell. A Debian host's inetd (a systemd service) gives it systemd's
    # soft limit of 1024; a build machine's 20,000 or more would make each
    # session cost some 6 ms of CPU that, with every host on one machine,
    # the client pays for in CPU it does not get.
    ip netns exec "$ns" unshare --uts sh -c "ulimit -n $host_files; hostname $ns; exec setsid socat TCP4-LISTEN:514,reuseaddr,fork,backlog=128 \
        EXEC:/usr/sbin/in.rshd,nofork,stderr" </dev/null >/dev/null 2>&1 &
    pids+=($!)
done
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    kill "${pids[@]}" 2>/dev/null || true
    for ((i = 1; i <= max; i++)); do ip netns del "fanout-$i" 2>/dev/null || true; done
}
trap cleanup EXIT
for ((i = 1; i <= max; i++)); do
    until ip netns exec "fanout-$i" ss -Hltn "sport = :514" | grep -q LISTEN; do sleep 0.05; done
done
# The prefix and a persistent wineserver in this namespace, before timing.
wineboot -i >/dev/null 2>&1 || true
# Creating the prefix leaves two service managers, which keep the RPC
# service from starting (Wine's desktop process then waits 10 s for it at
# each start): a fresh persistent server starts the services once.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true
cd "$(dirname "$vmrsh_exe")"
for tool in wine_start wine_socket_rate; do
    [[ -x ./$tool.exe ]] || { echo "fanout_bench.sh: build $tool first (cmake --build build --target $tool)" >&2; exit 1; }
done
# Nothing keeps a Wine program running (vmrsh makes no window, so it needs
# no desktop process): warm is a run a moment after a Wine program, cold a
# run after Wine's processes but the persistent wineserver have gone (2 s
# without a Wine program, as between commands typed by hand). Wine's bare
# start is also given with no wineserver at all (`server gone`), which
# costs every Wine program alike.
warm_up() { wineserver -p >/dev/null 2>&1 || true; wine ./wine_start.exe >/dev/null 2>&1 || true; }
cool_down() { wineserver -p >/dev/null 2>&1 || true; sleep 2; }
server_gone() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }
warm_up
wine ./vmrsh.exe --version >/dev/null 2>&1
wine ./vmrsh.exe -l "$user" -w "$(address 1)" true >/dev/null 2>&1 || true

list() { # the clients read the same list
    local n=$1 out="" i
    for ((i = 1; i <= n; i++)); do out+="${out:+,}$(address "$i")"; done
    echo "$out"
}
declare -A commands=(
    [true]="true"
    [hostname]="hostname"
    [1MiB]="yes 012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012 | head -c 1048575; echo"
)
# Lines each host must deliver (an unended last line counts: every client
# puts it out).
declare -A lines
for name in "${!commands[@]}"; do lines[$name]=$(sh -c "${commands[$name]}" | awk 'END { print NR }'); done

now() { date +%s.%N; }
# run CLIENT N COMMAND -> "seconds lost peakKiB"; CLIENT pdsh, clush, warm
# or cold (vmrsh), vmrsh (warm, for the back-to-back runs)
run() {
    local client=$1 n=$2 name=$3 hosts t0 t1 lost peak=0
    hosts=$(list "$n")
    t0=$(now)
    case $client in
    vmrsh | warm | cold)
        if [[ $client == cold ]]; then cool_down; else warm_up; fi
        t0=$(now)
        /usr/bin/time -f %M -o "$work/mem" wine ./vmrsh.exe -l "$user" -f "$fan" -w "$hosts" "${commands[$name]}" \
            >"$work/out" 2>"$work/err" || true
        peak=$(tail -1 "$work/mem")
        ;;
    pdsh)
        pdsh -R rsh -l "$user" -f "$fan" -w "$hosts" "${commands[$name]}" >"$work/out" 2>"$work/err" || true
        ;;
    clush)
        # clush hands -l to ssh only: rsh gets the account through its options.
        clush -R rsh -O rsh_options="-l $user" -f "$fan" -w "$hosts" "${commands[$name]}" >"$work/out" 2>"$work/err" || true
        ;;
    esac
    t1=$(now)
    cp "$work/err" "$work/err-$client-$n-$name"
    # A host is lost unless all its lines arrived (for `true`: unless it
    # reported no error).
    if ((lines[$name] == 0)); then
        lost=$(grep -c . "$work/err" || true)
    else
        lost=$(awk -F': ' -v want="${lines[$name]}" -v n="$n" '{c[$1]++} END {ok=0; for (h in c) if (c[h] >= want) ok++; print n-ok}' "$work/out")
    fi
    echo "$(echo "$t1 - $t0" | bc) $lost $peak"
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Wine's bare start, warm and cold: a program that does nothing.
bare() {
    local kind=$1 t0 t1 samples="" i
    for ((i = 0; i < rounds; i++)); do
        case $kind in
        cold) cool_down ;;
        gone) server_gone ;;
        *) warm_up ;;
        esac
        t0=$(now)
        wine ./wine_start.exe >/dev/null 2>&1 || true
        t1=$(now)
        samples+=" $(echo "$t1 - $t0" | bc)"
    done
    echo "$samples" | median
}
# Round trips to the wineserver per host: its requests (wineserver -d1 logs
# each request as "name( fields )" and its reply as "name() = ...": only the
# first count) for a run of `n` hosts less those for one host.
requests() {
    local n=$1 log=$work/wineserver.log
    server_gone
    wineserver -f -d1 2>"$log" &
    local server=$!
    sleep 0.5
    wine ./wine_start.exe >/dev/null 2>&1 || true
    local before
    before=$(grep -c '^[0-9a-f]*: [a-z_]*( ' "$log" || true)
    wine ./vmrsh.exe -l "$user" -f "$fan" -w "$(list "$n")" true >/dev/null 2>&1 || true
    local after
    after=$(grep -c '^[0-9a-f]*: [a-z_]*( ' "$log" || true)
    grep '^[0-9a-f]*: [a-z_]*( ' "$log" | tail -n +$((before + 1)) | sed 's/^[0-9a-f]*: \([a-z_]*\)(.*/\1/' |
        sort | uniq -c | sort -rn >"$work/requests-$n"
    wineserver -k >/dev/null 2>&1 || true
    wait "$server" 2>/dev/null || true
    echo $((after - before))
}

plots=${BENCH_PLOTS:-$root/docs/plots}
: >"$work/fanout.dat"
clients=(pdsh clush warm cold)
declare -A median_of
if [[ ${FANOUT_TIMED:-1} != 0 ]]; then
    printf 'medians of %s runs, -f %s, seconds; the clients interleaved, their order rotated each round\n' "$rounds" "$fan"
    printf '%-5s %-9s %9s %9s %9s %9s %9s %9s %9s %10s %14s\n' N command "pdsh" "clush" "vm warm" "vm cold" \
        "warm/pdsh" "cold/pdsh" "vm/clush" "vmrsh KiB" "lost p/c/w/c"
    for n in 1 "${counts[@]}"; do
        for name in true hostname 1MiB; do
            declare -A samples=() lost=()
            peak=0
            for ((round = 0; round < rounds; round++)); do
                for ((k = 0; k < ${#clients[@]}; k++)); do
                    client=${clients[$(((k + round) % ${#clients[@]}))]}
                    read -r t l m < <(run "$client" "$n" "$name")
                    samples[$client]+=" $t"
                    ((l > ${lost[$client]:-0})) && lost[$client]=$l
                    ((m > peak)) && peak=$m
                done
            done
            for client in "${clients[@]}"; do
                median_of[$n,$name,$client]=$(echo "${samples[$client]}" | median)
                echo "$n $name $client ${median_of[$n,$name,$client]}" >>"$work/fanout.dat"
            done
            p=${median_of[$n,$name,pdsh]} c=${median_of[$n,$name,clush]}
            w=${median_of[$n,$name,warm]} o=${median_of[$n,$name,cold]}
            printf '%-5s %-9s %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f %9.2f %10s %14s\n' "$n" "$name" "$p" "$c" "$w" "$o" \
                "$(echo "$w / $p" | bc -l)" "$(echo "$o / $p" | bc -l)" "$(echo "$w / $c" | bc -l)" "$peak" \
                "${lost[pdsh]:-0}/${lost[clush]:-0}/${lost[warm]:-0}/${lost[cold]:-0}"
        done
    done
    echo
    bare_warm=$(bare warm)
    printf "Wine's bare start (wine_start.exe, median of %s): warm %.1f ms, cold %.1f ms, server gone %.1f ms\n" \
        "$rounds" "$(echo "$bare_warm * 1000" | bc -l)" "$(echo "$(bare cold) * 1000" | bc -l)" \
        "$(echo "$(bare gone) * 1000" | bc -l)"
    # What one host takes on its side (the daemon's start, the connection
    # back, the shell): pdsh's one-host time less pdsh's own start.
    pdsh_start=""
    for ((i = 0; i < rounds; i++)); do
        t0=$(now)
        pdsh -V >/dev/null 2>&1 || true
        t1=$(now)
        pdsh_start+=" $(echo "$t1 - $t0" | bc)"
    done
    pdsh_start=$(echo "$pdsh_start" | median)
    host_own=$(echo "${median_of[1,true,pdsh]} - $pdsh_start" | bc -l)
    printf "the host's own time for \`true' (pdsh's one-host time %.1f ms less its start %.1f ms): %.1f ms\n" \
        "$(echo "${median_of[1,true,pdsh]} * 1000" | bc -l)" "$(echo "$pdsh_start * 1000" | bc -l)" \
        "$(echo "$host_own * 1000" | bc -l)"
    printf "vmrsh -w's own fixed cost (one host, warm, less Wine's bare start and the host's own time): %.1f ms\n" \
        "$(echo "(${median_of[1,true,warm]} - $bare_warm - $host_own) * 1000" | bc -l)"
    echo "one-host cost and cost per extra host (ms), from the medians at 1 and N hosts:"
    printf '  %-9s %-6s' command client
    for n in "${counts[@]}"; do printf ' %16s' "per host to $n"; done
    printf ' %9s\n' "1 host"
    for name in true hostname 1MiB; do
        for client in "${clients[@]}"; do
            printf '  %-9s %-6s' "$name" "$client"
            for n in "${counts[@]}"; do
                printf ' %16.2f' "$(echo "(${median_of[$n,$name,$client]} - ${median_of[1,$name,$client]}) * 1000 / ($n - 1)" | bc -l)"
            done
            printf ' %9.1f\n' "$(echo "${median_of[1,$name,$client]} * 1000" | bc -l)"
        done
    done
fi
if [[ -s $work/fanout.dat ]]; then
    bash "$root/benchmarks/plot.sh" fanout "$work/fanout.dat" "$plots/fanout.png"
fi
if [[ ${FANOUT_REQUESTS:-1} != 0 ]]; then
    one=$(requests 1)
    many=$(requests "$max")
    echo
    per_host=$(echo "($many - $one) / ($max - 1)" | bc -l)
    printf 'round trips to the wineserver (wineserver -d1, vmrsh -w true): 1 host %s, %s hosts %s, %.1f per extra host\n' \
        "$one" "$max" "$many" "$per_host"
    # What a request costs: its latency on one thread, and the server's
    # ceiling (it is one thread) with eight threads calling.
    warm_up
    latency=$(wine ./wine_socket_rate.exe 1 1000 2>/dev/null | tr -d "\r" | sed 's/.* \([0-9.]*\) us per server request/\1/')
    ceiling=$(wine ./wine_socket_rate.exe 8 500 2>/dev/null | tr -d "\r" | sed 's/.* \([0-9.]*\) us per server request/\1/')
    printf "a request to Wine's server (wine_socket_rate.exe): %.1f us on one thread, %.1f us at its ceiling (8 threads)\n" \
        "$latency" "$ceiling"
    printf "so a host's requests take Wine's server at least %.2f ms, however many threads overlap them\n" \
        "$(echo "$per_host * $ceiling / 1000" | bc -l)"
    echo "  per extra host, by kind (those above 0.5):"
    awk -v d=$((max - 1)) 'FNR == NR {one[$2] = $1; next} {k = ($1 - one[$2]) / d; if (k > 0.5) printf "    %-22s %6.1f\n", $2, k}' \
        "$work/requests-1" "$work/requests-$max" | sort -k2 -rn
    warm_up
fi

echo
echo "three back-to-back runs of $max hosts (hostname), hosts lost per run:"
for client in vmrsh pdsh clush; do
    results=()
    for round in 1 2 3; do
        read -r t l m < <(run "$client" "$max" hostname)
        results+=("$l")
    done
    echo "  $client: ${results[*]}"
done
